// Time from openDocument to the filled object tree, and the memory that open
// documents cost against an empty main window.
//
//   cmake --build <build> --target bench_open_document
//   QT_QPA_PLATFORM=offscreen <build>/bench/app/bench_open_document
//
// The memory figures are printed first (resident set and its peak from
// /proc/self/status), then how opening grows: generated sheets of 1,000 and
// 10,000 objects opened connected (with the value column), each against the
// loader alone, and the growth from 1,000 to 10,000 objects; then the
// timings.  "load only" is the loader without a window, to show what the
// tree adds.
#include "app/MDIWindow.h"
#include "access/CANopenAccess.h"
#include "app/MainFrame.h"
#include "dic/CANopenReader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

QString g_largest;
QString g_generated;

/* The biggest data sheet of the field collection that the loader accepts
 * (a sheet it refuses would only time the error box). */
QString largestSheet()
{
    const QFileInfoList files = QDir(TESSARO_EDS_DIR).entryInfoList(QStringList{"*.eds"}, QDir::Files, QDir::Size);
    for (const QFileInfo& file : files) {
        CCANopen dictionary;
        CCANopenReader reader(&dictionary, CCANopen::typeEDS);
        if (reader.load(file.absoluteFilePath().toLocal8Bit().constData()) != 0)
            return file.absoluteFilePath();
        std::printf("skipped (the loader refuses it): %s (%lld bytes)\n", qPrintable(file.absoluteFilePath()),
                    file.size());
    }
    return QString();
}

/* A sheet of `objects` manufacturer objects: every fifth an ARRAY of four
 * entries, the others VAR objects. */
QString generateSheet(const QString& dir, int objects)
{
    const QString path = dir + QString("/generated-%1.eds").arg(objects);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray text = "[FileInfo]\nFileName=generated.eds\nEDSVersion=4.0\n\n[ManufacturerObjects]\n";
    text += "SupportedObjects=" + QByteArray::number(objects) + "\n";
    for (int i = 0; i < objects; ++i)
        text += QByteArray::number(i + 1) + "=0x" + QByteArray::number(0x2000 + i, 16) + "\n";
    for (int i = 0; i < objects; ++i) {
        const QByteArray index = QByteArray::number(0x2000 + i, 16).toUpper();
        if (i % 5 == 0) {
            text += "\n[" + index + "]\nParameterName=Generated array " + QByteArray::number(i)
                    + "\nObjectType=0x8\nSubNumber=4\n";
            for (int sub = 0; sub < 4; ++sub)
                text += "\n[" + index + "sub" + QByteArray::number(sub) + "]\nParameterName=Element "
                        + QByteArray::number(sub) + "\nObjectType=0x7\nDataType=0x0007\nAccessType=rw\n";
        } else {
            text += "\n[" + index + "]\nParameterName=Generated value " + QByteArray::number(i)
                    + "\nObjectType=0x7\nDataType=0x0006\nAccessType=rw\nDefaultValue=0\n";
        }
    }
    file.write(text);
    return path;
}

/* "VmRSS" or "VmHWM" of this process in KiB. */
long statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

int treeItems(QTreeWidgetItem* item)
{
    int n = 1;
    for (int i = 0; i < item->childCount(); ++i)
        n += treeItems(item->child(i));
    return n;
}

void openDocument(benchmark::State& state, const QString& path)
{
    int items = 0;
    for (auto _ : state) {
        CMDIWindow window;
        QElapsedTimer timer;
        timer.start();
        const bool opened = window.openDocument(path, nullptr);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!opened) {
            state.SkipWithError("openDocument failed");
            return;
        }
        auto* tree = window.findChild<QTreeWidget*>("object dictionary list view");
        items = treeItems(tree->topLevelItem(0));
    }
    state.counters["tree items"] = items;
}

void loadOnly(benchmark::State& state, const QString& path)
{
    for (auto _ : state) {
        CCANopen dictionary;
        CCANopenReader reader(&dictionary, CCANopen::typeEDS);
        benchmark::DoNotOptimize(reader.load(path.toLocal8Bit().constData()));
    }
}

void BM_OpenLargestRealSheet(benchmark::State& state)
{
    openDocument(state, g_largest);
}
void BM_OpenGenerated5000(benchmark::State& state)
{
    openDocument(state, g_generated);
}
void BM_LoadOnlyLargestRealSheet(benchmark::State& state)
{
    loadOnly(state, g_largest);
}
void BM_LoadOnlyGenerated5000(benchmark::State& state)
{
    loadOnly(state, g_generated);
}

BENCHMARK(BM_OpenLargestRealSheet)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenGenerated5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOnlyLargestRealSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOnlyGenerated5000)->Unit(benchmark::kMillisecond);

/* The median of `runs` timings of `what`, in milliseconds; `what` returns
 * the nanoseconds it measured itself. */
template <typename F>
double medianMs(int runs, F what)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(what() / 1e6);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/* Opening against loading for generated sheets of 1,000 and 10,000 objects,
 * the document connected to node 5 so that the value column is there too
 * (no interface is opened: nothing is read). */
void reportGrowth(const QString& folder)
{
    CCANopenAccess facade;
    double open[2] = {0, 0}, load[2] = {0, 0};
    const int objects[2] = {1000, 10000};
    for (int i = 0; i < 2; ++i) {
        const QString path = generateSheet(folder, objects[i]);
        load[i] = medianMs(5, [&] {
            QElapsedTimer timer;
            timer.start();
            CCANopen dictionary;
            CCANopenReader(&dictionary, CCANopen::typeEDS).load(path.toLocal8Bit().constData());
            return timer.nsecsElapsed();
        });
        open[i] = medianMs(5, [&] {
            CMDIWindow window;
            QElapsedTimer timer;
            timer.start();
            window.openDocument(path, &facade, 5);
            return timer.nsecsElapsed();
        });
        std::printf("growth: %5d objects: load %8.1f ms, open to tree with values %8.1f ms, ratio %.2f\n", objects[i],
                    load[i], open[i], open[i] / load[i]);
    }
    std::printf("growth: 10,000 / 1,000 objects: open %.2fx, load %.2fx (linear: 10x)\n", open[1] / open[0],
                load[1] / load[0]);
}

/* Opens a document in the shown main window and reports what it cost. */
void reportMemory(CMainFrame& frame, const QString& path, const char* what, long baseRss)
{
    CMDIWindow* document = nullptr;
    QMetaObject::invokeMethod(&frame, "newDocument", Qt::DirectConnection, Q_RETURN_ARG(CMDIWindow*, document));
    if (!document || !document->openDocument(path, nullptr)) {
        std::printf("memory: %s: could not be opened\n", what);
        return;
    }
    QApplication::processEvents();
    const long rss = statusKiB("VmRSS");
    std::printf("memory: + %-34s RSS %7ld KiB (+%6ld KiB), peak %7ld KiB\n", what, rss, rss - baseRss,
                statusKiB("VmHWM"));
}

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/tessaro-bench-app-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string config = std::string(folder) + "/config";
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);

    g_largest = largestSheet();
    g_generated = generateSheet(folder, 5000);
    std::printf("largest field sheet: %s (%lld bytes)\n", qPrintable(g_largest), QFileInfo(g_largest).size());
    std::printf("generated sheet: %s (%lld bytes)\n", qPrintable(g_generated), QFileInfo(g_generated).size());

    int result = 0;
    {
        CMainFrame frame;
        frame.resize(1100, 700);
        frame.show();
        QApplication::processEvents();
        const long base = statusKiB("VmRSS");
        std::printf("memory: empty main window                    RSS %7ld KiB, peak %7ld KiB\n", base,
                    statusKiB("VmHWM"));
        reportMemory(frame, g_largest, "largest field sheet opened", base);
        // The dictionary alone, for what the window adds on top of it.
        const long beforeDictionary = statusKiB("VmRSS");
        auto* dictionary = new CCANopen;
        CCANopenReader(dictionary, CCANopen::typeEDS).load(g_generated.toLocal8Bit().constData());
        const long dictionaryKiB = statusKiB("VmRSS") - beforeDictionary;
        std::printf("memory:   (5,000-object dictionary alone      +%6ld KiB)\n", dictionaryKiB);
        const long beforeDocument = statusKiB("VmRSS");
        reportMemory(frame, g_generated, "5,000-object sheet opened", base);
        std::printf("memory:   (5,000-object document window       +%6ld KiB)\n", statusKiB("VmRSS") - beforeDocument);
        delete dictionary;
        reportGrowth(folder);
        std::fflush(stdout);

        ::benchmark::Initialize(&argc, argv);
        ::benchmark::RunSpecifiedBenchmarks();
        ::benchmark::Shutdown();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
