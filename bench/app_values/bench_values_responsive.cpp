// How responsive the dictionary window stays while its Values tool bar works
// on the bus: a timer ticks every 5 ms on the window's thread, and the
// longest time between two ticks while Read All (every readable entry of
// the demonstration sheet) or Apply DCF (dry run, confirmation, writes) runs
// is the figure "max_gap_ms" (the goal: under 100 ms).  tessaro-sim holds
// every SDO answer back by 10 ms, so a transfer made on the window's thread
// would show as a gap of at least that.  Over the bus and over the gateway.
//
//   bench_values_responsive [--benchmark_filter=...]
#include "app/ApplyDcfDialog.h"
#include "app/MDIWindow.h"
#include "app/NetSession.h"
#include "access/CANopenAccess.h"
#include "tests/support/modal_driver.h"
#include "tests/support/sim_facade.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

enum { overBus = 0, overGateway = 1 };
enum { readAll = 0, applyDcf = 1 };

/* Runs the event loop until the window's job has ended; gives the longest
 * time between two ticks of a 5 ms timer while a job of the window ran at
 * both ticks (the file and confirmation dialogs in between are the user's
 * time, not the bus's). */
double runAndMeasureGaps(CMDIWindow& window, const std::function<void()>& start)
{
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    bool wasRunning = false;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const bool running = window.isValuesJobRunning();
        if (running && wasRunning)
            longest = std::max(longest, now - last);
        wasRunning = running;
        last = now;
    });
    QEventLoop loop;
    QTimer done;
    done.setInterval(5);
    bool begun = false;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (begun && !window.isValuesJobRunning())
            loop.quit();
    });
    clock.start();
    ticker.start();
    done.start();
    QTimer::singleShot(0, [&] {
        start();
        begun = true;
    });
    loop.exec();
    return longest / 1e6;
}

void BM_ValuesResponsiveness(benchmark::State& state)
{
    const std::string sheet = TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds";
    tessaro_test::TestBus bus;
    simtest::SimProcess sim({"--bus", bus.name(), "--node", "5=" + sheet, "--gateway", "127.0.0.1:0", "--delay", "10"});
    const std::string ready = sim.waitReady();
    if (ready.empty()) {
        state.SkipWithError("tessaro-sim did not start");
        return;
    }
    CCANopenAccess access;
    if (!simtest::openFacade(access, bus, ready, state.range(0) == overGateway)) {
        state.SkipWithError("the facade could not be initialised");
        return;
    }
    {
        CNetSession session(access, state.range(0) == overGateway, "bench");
        CMDIWindow window;
        window.resize(1000, 600);
        window.show();
        {
            ModalDriver driver;
            driver.expect([](QWidget* modal) {
                modal->findChild<QSpinBox*>("Node-Id. spin box")->setValue(5);
                modal->findChild<QPushButton*>("Connect push button")->click();
            });
            if (!window.openDocument(QString::fromStdString(sheet), &access)) {
                state.SkipWithError("the demonstration sheet could not be opened");
                return;
            }
        }
        QAction* read = window.findChild<QAction*>("values read all");
        QAction* apply = window.findChild<QAction*>("values apply dcf");
        QAction* save = window.findChild<QAction*>("values save as dcf");
        const QString dcf = QString("/tmp/tessaro-bench-values-%1.dcf").arg(getpid());
        if (state.range(1) == applyDcf) {
            runAndMeasureGaps(window, [read] { read->trigger(); });
            ModalDriver driver;
            driver.expect([dcf](QWidget* w) {
                qobject_cast<QFileDialog*>(w)->selectFile(dcf);
                static_cast<QDialog*>(w)->accept();
            });
            save->trigger();
        }

        double worst = 0;
        for (auto _ : state) {
            ModalDriver driver;
            if (state.range(1) == applyDcf) {
                driver.expect([dcf](QWidget* w) {
                    qobject_cast<QFileDialog*>(w)->selectFile(dcf);
                    static_cast<QDialog*>(w)->accept();
                });
                driver.expect([](QWidget* w) { w->findChild<QPushButton*>("apply push button")->click(); });
            }
            QAction* action = state.range(1) == readAll ? read : apply;
            const double gap = runAndMeasureGaps(window, [action] { action->trigger(); });
            worst = std::max(worst, gap);
            if (!driver.unexpected().isEmpty()) {
                state.SkipWithError("an unexpected box appeared");
                break;
            }
        }
        state.counters["max_gap_ms"] = worst;
        std::remove(dcf.toLocal8Bit().constData());
    }
    access.terminate();
}

BENCHMARK(BM_ValuesResponsiveness)
    ->ArgNames({"gateway", "apply"})
    ->Args({overBus, readAll})
    ->Args({overGateway, readAll})
    ->Args({overBus, applyDcf})
    ->Args({overGateway, applyDcf})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // A private settings folder: the window reads the display mode from it.
    char folder[] = "/tmp/tessaro-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
