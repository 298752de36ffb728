// Start-up costs of the shell on the offscreen platform:
//   - unpacking one embedded icon (first lookup) and a cached lookup,
//   - unpacking all ten icons,
//   - constructing the main window with its actions, menus and tool bar.
// Run: QT_QPA_PLATFORM=offscreen <build>/bench/app_shell/bench_shell
#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/EmbeddedImages.h"
#include "app/MainFrame.h"

namespace {

const char* const names[] = {"program.png", "document.png",   "fileopen.png", "fileprint.png",   "fileclose.png",
                             "exit.png",    "deviceinfo.png", "contents.png", "contexthelp.png", "quellwerk.png"};

void BM_FirstLookup(benchmark::State& state)
{
    for (auto _ : state) {
        MimeSourceFactory_Tessaro factory;
        benchmark::DoNotOptimize(factory.data("fileopen.png"));
    }
}
BENCHMARK(BM_FirstLookup);

void BM_CachedLookup(benchmark::State& state)
{
    MimeSourceFactory_Tessaro factory;
    factory.data("fileopen.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(factory.data("fileopen.png"));
}
BENCHMARK(BM_CachedLookup);

void BM_UnpackAllIcons(benchmark::State& state)
{
    for (auto _ : state) {
        MimeSourceFactory_Tessaro factory;
        for (const char* name : names)
            benchmark::DoNotOptimize(factory.data(name));
    }
}
BENCHMARK(BM_UnpackAllIcons);

void BM_ConstructMainWindow(benchmark::State& state)
{
    for (auto _ : state) {
        CMainFrame frame;
        benchmark::DoNotOptimize(&frame);
    }
}
BENCHMARK(BM_ConstructMainWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
