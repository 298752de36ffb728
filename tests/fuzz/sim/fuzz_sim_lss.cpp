// The simulator's layer-setting slave fed arbitrary frames: every ten input
// bytes are one frame (identifier choice, length code, eight data bytes) for
// an unconfigured and a configured device.  Checks that answers go out only
// on 0x7E4 with eight bytes and that node-ids stay valid.
#include <linux/can.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/SimLss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t identity[4] = {0x1A3, 0x20304, 0x10000, 0x8000FFFF};
    tsim::CSimLssSlave slaves[2]
        = {tsim::CSimLssSlave(identity, tsim::CSimLssSlave::unconfigured), tsim::CSimLssSlave(identity, 5)};
    std::vector<can_frame> out;
    for (size_t at = 0; at + 10 <= size; at += 10) {
        can_frame f;
        std::memset(&f, 0, sizeof f);
        f.can_id = (data[at] & 1) ? 0x7E5 : (data[at] & 2) ? 0x000 : 0x7E4;
        f.can_dlc = data[at + 1] & 0x0F;
        std::memcpy(f.data, data + at + 2, 8);
        for (auto &s : slaves) {
            out.clear();
            s.onFrame(f, out);
            for (const can_frame &a : out)
                if (a.can_id != 0x7E4 || a.can_dlc != 8)
                    std::abort();
            const uint8_t p = s.pendingNodeId();
            if (p != tsim::CSimLssSlave::unconfigured && (p < 1 || p > 127))
                std::abort();
            if (s.pendingBitTiming() > 8)
                std::abort();
        }
    }
    return 0;
}
