// Whole answer lines (any bytes, NUL-terminated copy) into the evaluators.
// The first input byte picks the room of the output buffers, so short rooms
// are explored as well; every buffer is exactly as large as its room, so the
// sanitizers see any write beyond it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tcp/base64.h"
#include "tcp/tcp_eval.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const short room = static_cast<short>(data[0] % 64);
    std::vector<char> line(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
    line.push_back('\0');
    const char *l = line.data();

    long abort = 0;
    tcp_eval_response(l);
    tcp_eval_sdo_response(l, &abort);
    tcp_eval_sdo_response(l, nullptr);

    BYTE u8;
    WORD u16;
    DWORD u32;
    char i8;
    short i16;
    long i32;
    tcp_eval_sdo_unsigned8(l, &u8, &abort);
    tcp_eval_sdo_unsigned16(l, &u16, &abort);
    tcp_eval_sdo_unsigned32(l, &u32, nullptr);
    tcp_eval_sdo_integer8(l, &i8, &abort);
    tcp_eval_sdo_integer16(l, &i16, nullptr);
    tcp_eval_sdo_integer32(l, &i32, &abort);
    tcp_eval_sdo_unsigned8(l, nullptr, nullptr);

    std::vector<BYTE> bytes(static_cast<size_t>(room));
    std::vector<char> text(static_cast<size_t>(room));
    short length = 0;
    tcp_eval_sdo_domain(l, &length, bytes.data(), room, &abort);
    if (length < 0 || length > room)
        __builtin_trap();
    tcp_eval_sdo_string(l, &length, text.data(), room, &abort);
    if (length < 0 || (room > 0 && length >= room) || (room == 0 && length != 0))
        __builtin_trap();

    BYTE frame[8];
    WORD cob = 0;
    tcp_eval_can_message(l, &cob, &length, frame);
    length = static_cast<short>(data[0] % 9);
    tcp_eval_rtr_message(l, &length, frame);
    length = 0;
    tcp_eval_rtr_message(l, &length, nullptr);  // must never write through null

    // The scanner and the parsers from every position.
    for (int start = 0; start < static_cast<int>(line.size()) - 1 && start < 64; ++start) {
        int pos = start;
        token(l, &pos);
        pos = start;
        unsigned long ul;
        ascii2unsigned32(l, &pos, &ul);
        pos = start;
        ascii2integer32(l, &pos, &i32);
        pos = start;
        int n = 0;
        ascii2domain(l, &pos, bytes.data(), &n, room);
        pos = start;
        ascii2string(l, &pos, text.data(), &n, room);
    }

    // Base64 groups straight from the input.
    unsigned char out[3];
    base64_decode(reinterpret_cast<const unsigned char *>(l), static_cast<int>(std::strlen(l) % 5), out, data[0] % 4);
    unsigned char enc[4];
    base64_encode(data, static_cast<int>(size), enc, data[0] % 5);
    return 0;
}
