// Feeds the CAN controller arbitrary frames from a second bus participant,
// interleaved with arbitrary controller calls.  Every output buffer is exactly
// as large as the interface promises, so any write past it is caught.
//
// Input: a sequence of records, each an operation byte and its operands.
#include <linux/can.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cop/can_ctrl.h"
#include "tests/support/test_bus.h"

namespace {

tessaro_test::TestBus *bus;
tessaro_test::Peer *peer;

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(void *out, size_t k)
    {
        if (n < k)
            return false;
        std::memcpy(out, p, k);
        p += k;
        n -= k;
        return true;
    }
    template <class T>
    T get()
    {
        T v{};
        take(&v, sizeof v);
        return v;
    }
};

// Lets the controller read every frame the peer sent so far, so that the
// outcome does not depend on how fast the bus relays them.
void settle(int &pending)
{
    for (int spins = 0; pending > 0 && spins < 2000000; ++spins)
        pending -= can_read_queue(CAN_DRAIN_COUNT);
    pending = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!bus) {
        bus = new tessaro_test::TestBus;
        peer = new tessaro_test::Peer(*bus);
        // Take the bus down at exit so no socket file is left behind.
        std::atexit([] {
            can_exit();
            delete peer;
            delete bus;
        });
    }
    _can_param param = bus->param();
    if (can_init(-1, &param) != RC_OK)
        std::abort();
    can_queue_clear();
    can_queue_status();

    std::unique_ptr<BYTE[]> buf(new BYTE[8]);
    short length = 0;
    long id = 0;
    int pending = 0;
    Input in{data, size};
    while (in.n > 0) {
        uint8_t op = in.get<uint8_t>();
        switch (op % 12) {
        case 0:
        case 1:
        case 2: {  // a frame as it comes: identifier word with flags, any length code
            can_frame f;
            std::memset(&f, 0, sizeof f);
            in.take(&f, sizeof f);
            if (peer->send(f))
                ++pending;
            break;
        }
        case 3: {  // a packet that is not a whole frame
            uint8_t junk[32] = {};
            size_t k = in.get<uint8_t>() % sizeof junk;
            in.take(junk, k);
            if (k != sizeof(can_frame))
                send(peer->fd(), junk, k, MSG_NOSIGNAL | MSG_DONTWAIT);
            break;
        }
        case 4: {
            short index = in.get<int8_t>();
            long cob = in.get<int16_t>();
            WORD service = in.get<WORD>();
            can_config(index, cob, service);
            break;
        }
        case 5:
            settle(pending);
            can_receive(in.get<int8_t>(), &length, buf.get());
            break;
        case 6:
            settle(pending);
            can_receive_id(in.get<int8_t>(), &length, buf.get(), &id);
            break;
        case 7:
            settle(pending);
            can_data(in.get<int8_t>());
            if (op & 0x80) {
                // Every frame with its kind: the identifier fits the kind.
                BYTE flags = 0;
                if (can_queue_get_frame(&id, &flags, &length, buf.get()) == RC_OK
                    && ((flags & ~(CAN_QUE_EXTENDED | CAN_QUE_REMOTE))
                        || id > ((flags & CAN_QUE_EXTENDED) ? 0x1FFFFFFFL : 0x7FFL) || id < 0))
                    std::abort();
            } else if (can_queue_get_message(&id, &length, buf.get()) == RC_OK && (id < 0 || id > 0x7FF)) {
                std::abort();  // the 11-bit reading gives 11-bit identifiers alone
            }
            break;
        case 8: {
            short index = in.get<int8_t>();
            short len = in.get<int8_t>();
            can_transmit(index, len, (op & 0x80) ? nullptr : buf.get());
            break;
        }
        case 9: can_delete(in.get<int8_t>()); break;
        case 10:
            switch (in.get<uint8_t>() % 6) {
            case 0: can_queue_enable(); break;
            case 1: can_queue_disable(); break;
            case 2: can_queue_clear(); break;
            case 3: can_queue_status(); break;
            case 4: can_reset(); break;
            default: can_start(in.get<uint8_t>()); break;
            }
            break;
        default: can_start(BAUDRATE_500K); break;
        }
        if (length < 0 || length > 8)
            std::abort();
    }
    settle(pending);
    can_queue_enable();
    can_exit();
    // What the controller sent is of no interest.
    can_frame f;
    while (peer->pending() && peer->receive(f, 0)) {
    }
    return 0;
}
