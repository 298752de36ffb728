// Frame round trip through the CAN controller and frame throughput of the bus
// (the virtual bus, or a kernel interface named by TESSARO_TEST_BUS).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "cop/can_ctrl.h"
#include "tests/support/test_bus.h"

using tessaro_test::Peer;
using tessaro_test::TestBus;

// The controller sends a frame on object 0; a peer thread answers each one
// with identifier + 1, which the controller polls for on object 1.
static void BM_ControllerRoundTrip(benchmark::State &state)
{
    TestBus bus;
    Peer echo(bus);
    std::atomic<bool> stop{false};
    std::thread answer([&] {
        can_frame f;
        while (!stop.load()) {
            if (echo.receive(f, 50) && f.can_id == 0x601) {
                f.can_id = 0x581;
                echo.send(f);
            }
        }
    });
    _can_param p = bus.param();
    if (can_init(-1, &p) != RC_OK || can_start(BAUDRATE_1000K) != RC_OK || can_config(0, 0x601, MSG_TRANSMIT) != RC_OK
        || can_config(1, 0x581, MSG_RECEIVE) != RC_OK) {
        state.SkipWithError("controller does not open");
    } else {
        BYTE data[8] = {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0};
        short length = 0;
        for (auto _ : state) {
            can_transmit(0, 8, data);
            while (can_receive(1, &length, data) != RC_OK) {
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
    can_exit();
    stop = true;
    answer.join();
}
BENCHMARK(BM_ControllerRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One participant writes batches of frames, another reads them all.
static void BM_BusThroughput(benchmark::State &state)
{
    TestBus bus;
    Peer writer(bus), reader(bus);
    const int batch = static_cast<int>(state.range(0));
    can_frame f = Peer::frame(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            writer.send(f);
        for (int i = 0; i < batch; ++i)
            reader.receive(f);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * 8);
}
BENCHMARK(BM_BusThroughput)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
