// A device access facade opened on tessaro-sim as the Initialize command
// would open it: on the test's own bus (SocketCAN or the virtual bus), or on
// the simulator's gateway at the port of its ready line, on loopback.
#ifndef TESSARO_TESTS_SIM_FACADE_H
#define TESSARO_TESTS_SIM_FACADE_H

#include "access/CANopenAccess.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <string>

namespace simtest {

// Opens access on the bus, or (gateway) on the gateway named in the
// simulator's ready line; false when that fails or the line names no port.
inline bool openFacade(CCANopenAccess &access, tessaro_test::TestBus &bus, const std::string &ready, bool gateway)
{
    if (!gateway) {
        _can_param can = bus.param();
        return access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K);
    }
    const int port = SimProcess::portOf(ready);
    _top_param top = {0x7F000001UL, static_cast<unsigned short>(port), {1, 1, 255}};
    return port > 0 && access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &top, BAUDRATE_250K);
}

}  // namespace simtest

#endif
