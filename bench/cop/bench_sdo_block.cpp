// SDO block transfer against segmented on the virtual bus: frames and time
// for 1 KiB, 64 KiB and 1 MiB uploads and downloads, against the
// simulator's SDO server (a simulated node in a thread of this program).
//
//   cmake --build <build> --target bench_sdo_block
//   <build>/bench/cop/bench_sdo_block
//
// For each size and direction it prints the frames on the bus (requests and
// answers), the wall time and the client's processor time per KiB of block
// and segmented transfer, and the ratios block / segmented.  The last line
// sets the processor time per KiB of a block transfer against the short
// segmented calls (sdo_read / sdo_write) of 1,000 bytes.  A simulated DOMAIN
// keeps at most 65,536 bytes written over the bus, so the 1 MiB download goes
// into the node's program area (0x1F50:1, written at once); the 1 MiB upload
// is set in the DOMAIN's store directly.  On the kernel's vcan0:
//
//   tests/kernel/kernel_vm.sh --cache <build>/kernel-cache -- <build>/bench/cop/bench_sdo_block
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "cop/sdo_block.h"
#include "tests/support/sim_node_thread.h"
#include "tests/support/test_bus.h"

namespace {

constexpr BYTE kNode = 9;
constexpr WORD kDomain = 0x2200;
constexpr WORD kProgramData = 0x1F50;
using Bytes = tessaro_test::SimNodeThread::Bytes;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    return b;
}

struct Run {
    long rc = 0;
    int frames = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

// One transfer of `data` (download) or of the node's value (upload), timed;
// the median of `repeats` runs by wall time.
template <typename F>
Run measure(tessaro_test::SimNodeThread& node, int repeats, F transfer)
{
    std::vector<Run> runs;
    for (int i = 0; i < repeats; ++i) {
        node.take_count();
        Run r;
        const auto start = std::chrono::steady_clock::now();
        const double cpu = threadCpuMs();
        r.rc = transfer();
        r.cpuMs = threadCpuMs() - cpu;
        r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        r.frames = node.take_count();
        runs.push_back(r);
        if (r.rc != RC_OK)
            break;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wallMs < b.wallMs; });
    return runs[runs.size() / 2];
}

Run transfer(tessaro_test::SimNodeThread& node, bool block, bool download, const Bytes& data, int repeats)
{
    sdo_block_forget();
    sdo_block_enable(block ? 1 : 0);
    Bytes got(data.size() + 1);
    if (!download)
        node.set_value(data);
    // Program data takes what a DOMAIN cannot.
    const bool program = download && data.size() > 65536;
    return measure(node, repeats, [&]() -> long {
        if (download)
            return sdo_block_write(kNode, program ? kProgramData : kDomain, program ? 1 : 0,
                                   static_cast<DWORD>(data.size()), data.data());
        DWORD length = 0;
        const long rc = sdo_block_read(kNode, kDomain, 0, &length, got.data(), static_cast<DWORD>(data.size()));
        return rc == RC_OK && length != data.size() ? RC_INVALID_LENGTH : rc;
    });
}

void report(const char* what, size_t size, const Run& b, const Run& s)
{
    const double kib = size / 1024.0;
    if (b.rc != RC_OK || s.rc != RC_OK) {
        std::printf("%-9s %8zu bytes: refused (block %ld, segmented %ld)\n", what, size, b.rc, s.rc);
        return;
    }
    std::printf("%-9s %8zu bytes: frames %6d block, %6d segmented, ratio %.2f; time %8.1f / %8.1f ms, ratio %.2f; "
                "CPU per KiB %.3f / %.3f ms, ratio %.2f\n",
                what, size, b.frames, s.frames, double(b.frames) / s.frames, b.wallMs, s.wallMs, b.wallMs / s.wallMs,
                b.cpuMs / kib, s.cpuMs / kib, (b.cpuMs / kib) / (s.cpuMs / kib));
}

}  // namespace

int main()
{
    tessaro_test::TestBus bus;
    _can_param param = bus.param();
    if (cop_init(-1, &param, BAUDRATE_500K) != RC_OK) {
        std::fprintf(stderr, "cannot open the virtual bus\n");
        return 1;
    }
    sdo_timeout(3000);
    int status = 0;
    {
        tessaro_test::SimNodeThread node(bus, kNode, kDomain);
        node.set_program_areas(1);
        node.take_count();
        std::printf("SDO block transfer against segmented, bus %s, simulated node %d\n", bus.name().c_str(), kNode);
        const size_t sizes[] = {1024, 65536, 1048576};
        for (size_t size : sizes) {
            const Bytes data = pattern(size);
            const int repeats = size > 100000 ? 1 : size > 4096 ? 3 : 9;
            for (bool download : {false, true}) {
                const Run b = transfer(node, true, download, data, repeats);
                const Run s = transfer(node, false, download, data, repeats);
                report(download ? "download" : "upload", size, b, s);
            }
        }
        // Today's short calls for 1,000 bytes as the yardstick of CPU per KiB.
        const Bytes data = pattern(1000);
        node.set_value(data);
        Bytes got(1001);
        const Run shortRead = measure(node, 9, [&]() -> long {
            short length = 0;
            return sdo_read(kNode, kDomain, 0, &length, got.data(), 1001);
        });
        const Run blockRead = transfer(node, true, false, data, 9);
        Bytes copy = data;
        const Run shortWrite
            = measure(node, 9, [&]() -> long { return sdo_write(kNode, kDomain, 0, 1000, copy.data()); });
        const Run blockWrite = transfer(node, true, true, data, 9);
        const double kib = 1000 / 1024.0;
        std::printf("1,000 bytes, CPU per KiB against sdo_read/sdo_write: upload %.3f / %.3f ms (ratio %.2f), "
                    "download %.3f / %.3f ms (ratio %.2f); frames %d / %d and %d / %d\n",
                    blockRead.cpuMs / kib, shortRead.cpuMs / kib, blockRead.cpuMs / shortRead.cpuMs,
                    blockWrite.cpuMs / kib, shortWrite.cpuMs / kib, blockWrite.cpuMs / shortWrite.cpuMs,
                    blockRead.frames, shortRead.frames, blockWrite.frames, shortWrite.frames);
        if (shortRead.rc != RC_OK || blockRead.rc != RC_OK || shortWrite.rc != RC_OK || blockWrite.rc != RC_OK)
            status = 1;
    }
    sdo_block_enable(1);
    cop_exit();
    return status;
}
