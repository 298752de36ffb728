// The monitor window under a flood of frames, with its ring full: how long
// the window's event processing stalls at worst (the gaps between the ticks
// of a 5 ms timer, against the 100 ms the window may never stall) and how
// many frames a second reach the log.
//
//   bench_monitor [FRAMES]      (default 300000)
//
// Two runs:
//   feed  the session's frame signal is fed batches of 500 frames as fast as
//         the window takes them: the window's own cost, no bus in the way;
//   bus   a participant of a virtual bus of this process sends FRAMES frames
//         as fast as it can, read by a real session on a facade initialised
//         on that bus (frames the receive queues could not hold are counted
//         as lost, they never reach the window).
#include "access/CANopenAccess.h"
#include "app/MonitorWindow.h"
#include "app/NetSession.h"
#include "tests/support/test_bus.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kAllowedGapMs = 100;

/* Records the gaps between the ticks of a 5 ms timer on the window's thread. */
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last)
                m_gaps.push_back(now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_gaps.clear();
        m_last = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double maxMs() const { return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end()) / 1e6; }
    double percentileMs(double p) const
    {
        if (m_gaps.empty())
            return 0;
        std::vector<qint64> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))] / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<qint64> m_gaps;
};

void report(const char* run, const CMonitorWindow& window, qulonglong sent, double seconds, const GapMeter& gaps)
{
    const qulonglong seen = window.framesSeen();
    std::printf("%-5s frames sent %llu, in the log %llu (lost before the window %llu), %.2f s, %.0f frames/s\n", run,
                sent, seen, sent - seen, seconds, seconds > 0 ? static_cast<double>(seen) / seconds : 0.0);
    std::printf("      rows kept %d of %d, let go %llu; event gaps: median %.1f ms, 99%% %.1f ms, max %.1f ms "
                "(max / %lld ms = %.2f)\n",
                window.findChild<QTableView*>()->model()->rowCount(), window.rowLimit(), window.rowsDropped(),
                gaps.percentileMs(0.5), gaps.percentileMs(0.99), gaps.maxMs(), static_cast<long long>(kAllowedGapMs),
                gaps.maxMs() / kAllowedGapMs);
}

bool waitFor(const std::function<bool()>& done, int guardMs)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > guardMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int runFeed(qulonglong frames, CCANopenAccess& access, const QString& busName)
{
    CNetSession session(access, false, busName);
    CMonitorWindow window;
    window.setSession(&session);
    window.resize(1000, 600);
    window.show();
    GapMeter gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    qulonglong sent = 0;
    QVector<CNetFrame> batch(500);
    while (sent < frames) {
        for (int i = 0; i < batch.size(); ++i) {
            batch[i].frame.id = 0x181 + (i & 0x3F);
            batch[i].frame.length = 8;
            batch[i].frame.data[0] = static_cast<uint8_t>(sent + i);
            batch[i].time = QDateTime::currentMSecsSinceEpoch();
        }
        emit session.framesArrived(batch);
        sent += static_cast<qulonglong>(batch.size());
        QApplication::processEvents();
    }
    // Until every frame is in the log or let go.
    waitFor(
        [&] {
            return window.rowsDropped() + static_cast<qulonglong>(window.findChild<QTableView*>()->model()->rowCount())
                   == sent;
        },
        10000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    gaps.stop();
    report("feed", window, sent, seconds, gaps);
    return gaps.maxMs() <= kAllowedGapMs ? 0 : 1;
}

int runBus(qulonglong frames, CCANopenAccess& access, const tessaro_test::TestBus& bus)
{
    CNetSession session(access, false, QString::fromStdString(bus.name()));
    CMonitorWindow window;
    window.setSession(&session);
    window.resize(1000, 600);
    window.show();
    GapMeter gaps;
    std::atomic<bool> done{false};
    tessaro_test::Peer peer(bus);
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        for (qulonglong i = 0; i < frames; ++i)
            peer.send(0x181 + (i & 0x3F), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0});
        done = true;
    });
    waitFor([&] { return done.load(); }, 120000);
    sender.join();
    // Until nothing more arrives for half a second.
    qulonglong seen = 0;
    do {
        seen = window.framesSeen();
        waitFor([] { return false; }, 500);
    } while (window.framesSeen() != seen);
    const double seconds = clock.nsecsElapsed() / 1e9 - 0.5;
    gaps.stop();
    report("bus", window, frames, seconds, gaps);
    return gaps.maxMs() <= kAllowedGapMs ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/tessaro-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const qulonglong frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300000;

    tessaro_test::TestBus bus;
    CCANopenAccess access;
    _can_param can = bus.param();
    if (!access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K)) {
        std::fprintf(stderr, "bench_monitor: the facade could not be initialised on %s\n", bus.name().c_str());
        return 1;
    }
    std::printf("monitor under a flood of %llu frames, ring of %d rows (limit for event gaps: %lld ms)\n", frames,
                CMonitorWindow::defaultRowLimit, static_cast<long long>(kAllowedGapMs));
    int rc = runFeed(frames, access, QString::fromStdString(bus.name()));
    rc |= runBus(frames, access, bus);
    access.terminate();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}
