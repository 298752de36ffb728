// Load time of the EDS loader.
//
// Loads the largest data sheet of the field collection and two generated
// sheets (5,000 and 10,000 manufacturer objects with 10 sub-index entries
// each, written into a temporary folder) and reports the time per file and
// per entry.  Afterwards it times each generated sheet a few more times on
// its own and prints the median load times and their ratio, which shows
// whether loading grows linearly with the file.
#include "dic/CANopen.h"
#include "dic/CANopenReader.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Writes a sheet of `objects` record objects from 0x2000 on, each with the
// sub-indexes 0 to 9; returns the number of entries.
int writeSheet(const std::string& path, int objects)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(f,
                 "[FileInfo]\nFileName=generated.eds\nFileVersion=1\nEDSVersion=4.0\n"
                 "Description=Generated for the load benchmark\nCreatedBy=bench\n\n"
                 "[DeviceInfo]\nVendorName=Bench\nVendorNumber=0x1\nProductName=Generated\n"
                 "BaudRate_250=1\nNrOfRXPDO=4\nNrOfTXPDO=4\n\n"
                 "[ManufacturerObjects]\nSupportedObjects=%d\n",
                 objects);
    for (int i = 0; i < objects; ++i)
        std::fprintf(f, "%d=0x%04X\n", i + 1, 0x2000 + i);
    for (int i = 0; i < objects; ++i) {
        const int index = 0x2000 + i;
        std::fprintf(f, "\n[%04X]\nParameterName=Parameter block %d\nObjectType=0x9\nSubNumber=10\n", index, i);
        std::fprintf(f,
                     "\n[%04Xsub0]\nParameterName=Highest sub-index supported\nObjectType=0x7\n"
                     "DataType=0x0005\nAccessType=ro\nDefaultValue=9\nPDOMapping=0\n"
                     "LowLimit=0x01\nHighLimit=0x09\n",
                     index);
        for (int s = 1; s < 10; ++s)
            std::fprintf(f,
                         "\n[%04Xsub%X]\nParameterName=Value %d of block %d\nObjectType=0x7\n"
                         "DataType=0x0007\nAccessType=rw\nDefaultValue=0x%08X\nPDOMapping=1\n"
                         "LowLimit=0\nHighLimit=0xFFFFFFFF\n",
                         index, s, s, i, s * 0x1111);
    }
    std::fclose(f);
    return objects * 10;
}

int countEntries(const CCANopen& doc)
{
    int entries = 0;
    for (int i = 0; i < doc.m_objectArray.count(); ++i)
        entries += doc.m_objectArray[i]->m_objectEntryArray.count();
    return entries;
}

int loadOnce(const std::string& path)
{
    CCANopen doc;
    CCANopenReader reader(&doc, CCANopen::typeEDS);
    reader.load(path.c_str());  // the field sheet that fails still counts what it loaded
    const int entries = countEntries(doc);
    benchmark::DoNotOptimize(entries);
    return entries;
}

void BM_Load(benchmark::State& state, std::string path)
{
    int entries = 0;
    for (auto _ : state)
        entries = loadOnce(path);
    state.counters["entries"] = entries;
    state.counters["bytes"] = static_cast<double>(QFileInfo(QString::fromStdString(path)).size());
    // Seconds per entry, shown by the reporter in its own time unit.
    state.counters["per_entry"]
        = benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double medianSeconds(const std::string& path, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        loadOnce(path);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string largestFieldSheet()
{
    const QDir dir(QString::fromUtf8(TESSARO_EDS_DIR));
    const QFileInfoList files = dir.entryInfoList({"*.eds"}, QDir::Files, QDir::Size);
    return files.isEmpty() ? std::string() : files.first().absoluteFilePath().toStdString();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = "/tmp/tessaro-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string sheet5k = dir + "/objects5000.eds";
    const std::string sheet10k = dir + "/objects10000.eds";
    writeSheet(sheet5k, 5000);
    writeSheet(sheet10k, 10000);

    const std::string field = largestFieldSheet();
    if (!field.empty())
        benchmark::RegisterBenchmark(
            ("load/" + QFileInfo(QString::fromStdString(field)).fileName().toStdString()).c_str(), BM_Load, field)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/generated_5000x10", BM_Load, sheet5k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load/generated_10000x10", BM_Load, sheet10k)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double t5 = medianSeconds(sheet5k, 5);
    const double t10 = medianSeconds(sheet10k, 5);
    std::printf("median load 5000x10: %.1f ms (%.0f ns per entry, %lld bytes)\n", t5 * 1e3, t5 * 1e9 / 50000,
                static_cast<long long>(QFileInfo(QString::fromStdString(sheet5k)).size()));
    std::printf("median load 10000x10: %.1f ms (%.0f ns per entry)\n", t10 * 1e3, t10 * 1e9 / 100000);
    std::printf("ratio 10000/5000: %.2f\n", t10 / t5);

    QDir(QString::fromStdString(dir)).removeRecursively();
    return 0;
}
