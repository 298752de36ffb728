// Median time of one typed read (UNSIGNED32) of a simulated node:
//  - BM_GatewayRead: through the gateway client over TCP on loopback to
//    tessaro-sim's gateway, which runs the SDO transfer on the virtual bus;
//  - BM_BusRead: the same read by the SDO client of the master library
//    straight over the virtual bus to the same tessaro-sim node.
// The difference is the cost of the command line, the TCP round trip and
// the byte-wise reading of the answer line.  Reported: wall time per read,
// its median in "median_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "tests/support/sim_process.h"
#include "tcp/tcp_open.h"
#include "tests/support/test_bus.h"

namespace {

constexpr BYTE kNode = 5;
constexpr WORD kIndex = 0x1000;  // device type, UNSIGNED32
const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";

// One bus with one simulator process serving node 5 and the gateway.
struct Setup {
    tessaro_test::TestBus bus;
    std::unique_ptr<simtest::SimProcess> sim;
    int port = 0;
    Setup()
    {
        sim.reset(new simtest::SimProcess(
            {"--bus", bus.name(), "--node", std::to_string(kNode) + "=" + kDemo, "--gateway", "127.0.0.1:0"}));
        port = simtest::SimProcess::portOf(sim->waitReady());
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

template <typename Read>
void timeReads(benchmark::State &state, Read read)
{
    std::vector<double> wall;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = read();
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != RC_OK) {
            state.SkipWithError(("read failed: " + std::to_string(rc)).c_str());
            break;
        }
        wall.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    if (!wall.empty()) {
        std::nth_element(wall.begin(), wall.begin() + static_cast<long>(wall.size() / 2), wall.end());
        state.counters["median_us"] = wall[wall.size() / 2];
    }
}

void BM_GatewayRead(benchmark::State &state)
{
    Setup &s = setup();
    if (s.port <= 0 || top_init(0x7F000001, static_cast<WORD>(s.port), nullptr, BAUDRATE_1000K) != RC_OK) {
        state.SkipWithError("no gateway");
        return;
    }
    DWORD value = 0;
    timeReads(state, [&] { return top_read_32bit(kNode, kIndex, 0, &value); });
    top_exit();
}
BENCHMARK(BM_GatewayRead)->UseRealTime();

void BM_BusRead(benchmark::State &state)
{
    Setup &s = setup();
    _can_param param = s.bus.param();
    if (cop_init(-1, &param, BAUDRATE_1000K) != RC_OK) {
        state.SkipWithError("no bus");
        return;
    }
    DWORD value = 0;
    timeReads(state, [&] { return static_cast<int>(sdo_read_32bit(kNode, kIndex, 0, &value)); });
    cop_exit();
}
BENCHMARK(BM_BusRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
