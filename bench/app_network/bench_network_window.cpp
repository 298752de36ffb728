// The network window keeps the window responsive while it scans: the longest
// gap between two turns of the event loop during a scan of node-ids 1 to 127
// (ten simulated nodes, each sending a heartbeat every 10 ms, so the list is
// busy too, or every 100 ms), and the time from Cancel to the scan's end set against the
// scan's answer time of one read.  Over the bus (the simulator on a virtual
// bus of this process) and over the gateway (the simulator's gateway on
// loopback, where a scan is one read per node-id).
//
//   bench_network_window [--benchmark_filter=...]
//
// Counters: max_gap_ms (longest event loop gap while the scan ran), nodes
// (found), cancel_ms (Cancel to the end of the scan; over the gateway only,
// where a scan lasts long enough to be cancelled; it includes the scan's
// last step, which empties the gateway's frame queue one frame per command).
#include "access/CANopenAccess.h"
#include "app/NetSession.h"
#include "app/NetworkWindow.h"
#include "tests/support/sim_facade.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

enum { overBus = 0, overGateway = 1 };

std::string g_folder;

// The demo sheet with a heartbeat every periodMs.
std::string heartbeatSheet(int periodMs)
{
    QFile in(TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds");
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return "";
    QString text = QString::fromLatin1(in.readAll());
    const qsizetype section = text.indexOf("[1017]");
    const qsizetype value = text.indexOf("DefaultValue=0", section);
    if (section < 0 || value < 0)
        return "";
    text.replace(value, 14, QString("DefaultValue=%1").arg(periodMs));
    const std::string path = g_folder + "/heartbeat" + std::to_string(periodMs) + ".eds";
    QFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return "";
    out.write(text.toLatin1());
    return path;
}

// Turns the event loop until done() holds, noting the longest gap between
// two turns; false after a guard of 60 s.
bool runUntil(const std::function<bool()>& done, qint64& maxGapMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (!done()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = clock.elapsed();
        maxGapMs = std::max(maxGapMs, now - last);
        last = now;
        if (now > 60000)
            return false;
    }
    return true;
}

void BM_ScanKeepsTheWindowResponsive(benchmark::State& state)
{
    const std::string sheet = heartbeatSheet(static_cast<int>(state.range(1)));
    tessaro_test::TestBus bus;
    std::vector<std::string> args = {"--bus", bus.name(), "--gateway", "127.0.0.1:0"};
    for (int node = 1; node <= 10; ++node) {
        args.push_back("--node");
        args.push_back(std::to_string(node * 3) + "=" + sheet);
    }
    simtest::SimProcess sim(args);
    const std::string ready = sim.waitReady();
    if (sheet.empty() || ready.empty()) {
        state.SkipWithError("tessaro-sim did not start");
        return;
    }
    const bool gateway = state.range(0) == overGateway;
    CCANopenAccess access;
    if (!simtest::openFacade(access, bus, ready, gateway)) {
        state.SkipWithError("the facade could not be initialised");
        return;
    }
    qint64 maxGap = 0, cancelMs = 0;
    size_t found = 0;
    {
        CNetSession session(access, gateway, QString::fromStdString(gateway ? "gateway" : bus.name()));
        CNetworkWindow window;
        window.setSession(&session);
        window.show();
        for (auto _ : state) {
            window.scanNodes();
            if (!runUntil([&] { return !window.isScanning(); }, maxGap)) {
                state.SkipWithError("the scan did not end");
                break;
            }
            found = static_cast<size_t>(window.nodes().size());
            if (gateway) {
                // Cancelled among the absent node-ids.
                window.scanNodes();
                qint64 ignored = 0;
                QElapsedTimer wait;
                wait.start();
                while (wait.elapsed() < 1500)
                    QApplication::processEvents(QEventLoop::AllEvents, 5);
                QElapsedTimer clock;
                clock.start();
                window.findChild<QPushButton*>("cancel push button")->click();
                runUntil([&] { return !window.isScanning(); }, ignored);
                cancelMs = std::max(cancelMs, clock.elapsed());
            }
        }
    }
    access.terminate();
    state.counters["max_gap_ms"] = static_cast<double>(maxGap);
    state.counters["nodes"] = static_cast<double>(found);
    if (gateway) {
        state.counters["cancel_ms"] = static_cast<double>(cancelMs);
        state.counters["cancel_per_read_timeout"] = static_cast<double>(cancelMs) / 100.0;
    }
}

BENCHMARK(BM_ScanKeepsTheWindowResponsive)
    ->ArgNames({"gateway", "heartbeat_ms"})
    ->Args({overBus, 10})
    ->Args({overGateway, 10})
    ->Args({overGateway, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/tessaro-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    g_folder = folder;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
