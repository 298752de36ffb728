// Arbitrary bytes from a gateway client: command lines, garbage, endless
// lines.  The gateway must answer or hang up, never crash or overrun.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/SimGateway.h"

using namespace tsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) < 0)
        return 0;
    {
        CSimGateway gw;
        gw.setBus(-1, "fuzz");
        gw.setIdleTimeout(24u * 3600u * 1000u);  // the clock below runs fast
        gw.adoptClient(sv[0]);
        size_t off = 0;
        uint64_t now = 0;
        char sink[65536];
        while (off < size) {
            // Feed in pieces so that lines are split across reads.
            size_t piece = size - off < 97 ? size - off : 97;
            ssize_t n = write(sv[1], data + off, piece);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
            std::vector<pollfd> fds;
            gw.collectPollFds(fds);
            for (auto &p : fds)
                p.revents = p.events & POLLIN;
            gw.onPoll(fds, now);
            now += 5000;
            gw.onTick(now);
            while (read(sv[1], sink, sizeof sink) > 0) {
            }
            if (gw.clientCount() == 0)
                break;
        }
    }
    close(sv[1]);
    return 0;
}
