// Fastscan on the virtual bus: the time to find one unconfigured device and
// to give three of them node-ids (lss assign), against the simulator's
// device logic on a bus participant of its own.  Only a step without an
// answer waits a whole LSS time-out, so the figures are shown next to
// frames sent x time-out (the time when every request waited one) and
// next to the steps without an answer.  Then the processor time of the
// master's thread per second of waiting: during the runs and while it waits
// for answers that never come (identify non-configured on an empty bus).
//
//   bench_lss [TIMEOUT_MS]      (20 by default; the tool's default is 100)
#include <linux/can.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/CANopenAccess.h"
#include "access/InterfaceName.h"
#include "net/Lss.h"
#include "sim/SimLss.h"
#include "tests/support/test_bus.h"

namespace {

constexpr uint32_t kMarker = 0x7EE;

// The devices, answering on their own participant until the marker comes.
class Devices
{
public:
    Devices(const tessaro_test::TestBus &bus, int count)
        : m_peer(bus)
    {
        for (int i = 0; i < count; ++i) {
            const uint32_t id[4] = {0x00000A5E, 0x00001D05, 0x00020001, 0x1000u + uint32_t(i) * 0x111u};
            m_slaves.emplace_back(id, tsim::CSimLssSlave::unconfigured);
        }
        m_thread = std::thread([this] {
            can_frame f;
            while (m_peer.receive(f) && f.can_id != kMarker) {
                std::vector<can_frame> out;
                for (auto &s : m_slaves)
                    s.onFrame(f, out);
                for (const can_frame &o : out)
                    m_peer.send(o);
            }
        });
    }
    void stop(CCANopenAccess &access)
    {
        BYTE none[1] = {0};
        access.transmitMessage(kMarker, 0, none);
        m_thread.join();
    }

private:
    tessaro_test::Peer m_peer;
    std::vector<tsim::CSimLssSlave> m_slaves;
    std::thread m_thread;
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of the calling thread (s).
double threadCpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    const int timeout = argc > 1 ? std::atoi(argv[1]) : 20;
    if (timeout < 1) {
        std::fprintf(stderr, "usage: bench_lss [TIMEOUT_MS]\n");
        return 2;
    }
    tessaro_test::TestBus bus;
    CCANopenAccess access;
    _can_param canParam;
    _top_param topParam;
    presetInterfaceParams(&canParam, &topParam);
    const std::string name = bus.name();
    const short library = classifyInterfaceName(name.c_str(), &canParam, &topParam);
    if (!access.initialize(library, -1, &canParam, BAUDRATE_250K)) {
        std::fprintf(stderr, "bench_lss: cannot open %s: %s\n", name.c_str(), access.getErrorText());
        return 1;
    }
    std::printf("LSS time-out %d ms, virtual bus\n", timeout);
    for (int count : {1, 3}) {
        Devices devices(bus, count);
        tnet::Lss lss(access, timeout);
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = threadCpu();
        bool ok = true;
        size_t found = 0;
        if (count == 1) {
            tnet::LssIdentity id;
            bool any = false;
            ok = lss.fastscan(id, any).ok && any;
            found = any ? 1 : 0;
        } else {
            std::vector<tnet::LssAssigned> done;
            ok = lss.assign(1, done).ok;
            found = done.size();
        }
        const double s = seconds(start);
        const double cpu = threadCpu() - cpu0;
        devices.stop(access);
        const double bound = double(lss.framesSent()) * timeout / 1000.0;
        std::printf("%s of %d device%s: %.3f s, %ld frames sent, %zu found%s; "
                    "frames x time-out %.3f s, ratio %.3f; CPU %.1f ms (%.1f ms per second)\n",
                    count == 1 ? "fastscan" : "assign", count, count == 1 ? "" : "s", s, lss.framesSent(), found,
                    ok ? "" : " (FAILED)", bound, s / bound, cpu * 1000, cpu * 1000 / s);
        if (!ok)
            return 1;
    }
    {
        // Nobody answers: every request waits its whole time-out.
        tnet::Lss lss(access, timeout);
        const int requests = std::max(1, 1000 / timeout);
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = threadCpu();
        for (int i = 0; i < requests; ++i) {
            bool found = false;
            lss.identifyNonConfigured(found);
        }
        const double s = seconds(start), cpu = threadCpu() - cpu0;
        std::printf("waiting for no answer: %d requests, %.3f s, CPU %.2f ms (%.2f ms per second of waiting)\n",
                    requests, s, cpu * 1000, cpu * 1000 / s);
    }
    access.terminate();
    return 0;
}
