// A gateway's answer of any bytes and any length through the gateway client:
// the answer line is read into the buffer that grows with it (up to its
// limit, longer lines are no answer) and evaluated as a domain read into a
// room picked by the input.  The body is repeated as the first byte says, so
// lines far beyond one input's size are explored; the peer closes after its
// answer, which ends every wait without a time-out.  Checks: the reported
// length stays within the room and the bytes beyond it are untouched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tcp/tcp_open.h"

namespace {

// The played gateway's listening socket on loopback, made once.
struct Listener {
    int fd = -1;
    unsigned short port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            __builtin_trap();
        port = ntohs(a.sin_port);
    }
};

long g_sequence = 1;  // the client numbers its commands from 1 on

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const Listener listener;
    const size_t repeat = 1 + data[0] / 4;  // up to 64 copies of the body
    const short room = static_cast<short>(data[0] % 2 ? 32767 : data[0]);
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string answer = "[" + std::to_string(g_sequence) + "] ";
    for (size_t i = 0; i < repeat; ++i)
        answer += body;
    answer += "\r\n";

    top_set_answer_timeout(5000);  // a guard only: the peer closes after its answer
    std::thread gateway([&answer] {
        const int c = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        size_t off = 0;
        while (off < answer.size()) {
            const ssize_t n = send(c, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
        shutdown(c, SHUT_WR);
        char sink[256];
        while (recv(c, sink, sizeof sink, 0) > 0) {
        }
        close(c);
    });
    if (top_init(0x7F000001UL, listener.port, nullptr, 0) == RC_OK) {
        std::vector<BYTE> buffer(static_cast<size_t>(room) + 16, 0xA5);
        short length = -1;
        const int rc = top_read(5, 0x2000, 0, &length, buffer.data(), room);
        ++g_sequence;
        if (rc == RC_OK && (length < 0 || length > room))
            __builtin_trap();
        for (size_t i = static_cast<size_t>(room); i < buffer.size(); ++i)
            if (buffer[i] != 0xA5)
                __builtin_trap();
        top_exit();
    }
    gateway.join();
    return 0;
}
