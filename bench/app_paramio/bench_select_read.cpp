// Time from pressing an entry of the object tree to its value in the output
// line: the automatic read of a connected document, one SDO upload through the
// facade, over the SocketCAN back end (the simulator on a virtual bus of this
// process) and over the gateway back end (the simulator's gateway on
// loopback).  Two entries are pressed in turn so every press changes the
// selection: two integers (expedited transfers) or two texts (segmented).
//
//   bench_select_read [--benchmark_filter=...]
#include "app/MDIWindow.h"
#include "access/CANopenAccess.h"
#include "tests/support/modal_driver.h"
#include "tests/support/sim_facade.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

enum { overBus = 0, overGateway = 1 };
enum { integers = 0, texts = 1 };

QTreeWidgetItem* item(QTreeWidget* tree, const char* text)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void BM_SelectToValue(benchmark::State& state)
{
    const std::string sheet = TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds";
    tessaro_test::TestBus bus;
    simtest::SimProcess sim({"--bus", bus.name(), "--node", "5=" + sheet, "--gateway", "127.0.0.1:0"});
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

    CMDIWindow window;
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
    QTreeWidget* tree = window.findChild<QTreeWidget*>("object dictionary list view");
    QLineEdit* output = window.findChild<QLineEdit*>("actual value line edit");
    QTreeWidgetItem* entries[2]
        = {item(tree, state.range(1) == integers ? "2003: Fan duty cycle" : "2010: Device label"),
           item(tree, state.range(1) == integers ? "2005: Serial key" : "1008: Manufacturer device name")};

    ModalDriver unexpected;  // a failed read's box would otherwise wait forever
    int turn = 0;
    for (auto _ : state) {
        output->clear();
        emit tree->itemPressed(entries[turn], 0);
        turn ^= 1;
        if (output->text().isEmpty()) {
            state.SkipWithError("no value shown");
            break;
        }
    }
    QApplication::processEvents();
    if (!unexpected.unexpected().isEmpty())
        state.SkipWithError("a read failed");
    access.terminate();
}

BENCHMARK(BM_SelectToValue)
    ->ArgNames({"gateway", "text"})
    ->Args({overBus, integers})
    ->Args({overGateway, integers})
    ->Args({overBus, texts})
    ->Args({overGateway, texts})
    ->Unit(benchmark::kMicrosecond);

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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
