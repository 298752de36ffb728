// SDO client throughput and latency on the virtual bus.
//
// A thread of this program answers as node 5: entry 0x1000/0 expedited with
// four bytes, entry 0x2000/1 as a 4 KiB segmented upload, and any segmented
// download.  Reported per benchmark: wall time per transfer (and its median
// in "median_us"), the client's CPU time per transfer (the "CPU" column and
// "client_cpu_us"; the client sleeps in poll while it waits), and for the
// 4 KiB transfers the throughput.  BM_ReadTimeOut gives the CPU time of one
// whole SDO time-out.  "bus_cpu_us" is the CPU time the bus hub and the
// answering thread spend per transfer.  BM_BareBusRoundTrip gives the bus's
// own share.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "tests/support/test_bus.h"

namespace {

constexpr BYTE kNode = 5;
constexpr size_t kBlock = 4096;

class Server
{
public:
    explicit Server(const tessaro_test::TestBus &bus)
        : peer_(bus)
        , upload_(kBlock)
    {
        for (size_t i = 0; i < upload_.size(); ++i)
            upload_[i] = static_cast<uint8_t>(i * 13);
        thread_ = std::thread([this] { run(); });
    }
    ~Server()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        while (!stop_) {
            can_frame rq;
            if (vcan_read_frame(peer_.fd(), &rq, 50) != 1 || rq.can_id != 0x600u + kNode)
                continue;
            can_frame f;
            std::memset(&f, 0, sizeof f);
            f.can_id = 0x580 + kNode;
            f.can_dlc = 8;
            const uint8_t cmd = rq.data[0];
            std::memcpy(f.data + 1, rq.data + 1, 3);
            if (cmd == 0x40 && rq.data[1] == 0x00 && rq.data[2] == 0x10) {
                f.data[0] = 0x43;
                f.data[4] = 0x91;
                f.data[5] = 0x01;
            } else if (cmd == 0x40) {
                f.data[0] = 0x41;
                f.data[4] = kBlock & 0xFF;
                f.data[5] = kBlock >> 8;
                offset_ = 0;
            } else if ((cmd & 0xE0) == 0x60) {
                size_t k = std::min<size_t>(7, upload_.size() - offset_);
                bool last = offset_ + k == upload_.size();
                std::memset(f.data + 1, 0, 7);
                f.data[0] = static_cast<uint8_t>((cmd & 0x10) | (7 - k) << 1 | (last ? 1 : 0));
                std::memcpy(f.data + 1, upload_.data() + offset_, k);
                offset_ += k;
            } else if ((cmd & 0xE0) == 0x20) {
                f.data[0] = 0x60;
            } else if ((cmd & 0xE0) == 0x00) {
                std::memset(f.data + 1, 0, 7);
                f.data[0] = static_cast<uint8_t>(0x20 | (cmd & 0x10));
            } else {
                continue;
            }
            vcan_write_frame(peer_.fd(), &f);
        }
    }

    tessaro_test::Peer peer_;
    std::vector<uint8_t> upload_;
    size_t offset_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double cpu_us(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

double thread_cpu_us()
{
    return cpu_us(CLOCK_THREAD_CPUTIME_ID);
}

// CPU time of the whole process: the client, the bus hub and the answering
// node, which all run in this program.
double process_cpu_us()
{
    return cpu_us(CLOCK_PROCESS_CPUTIME_ID);
}

// Runs one transfer per iteration and adds the median wall time, the mean
// client CPU time per transfer, and the mean CPU time the bus hub and the
// answering node spend per transfer ("bus_cpu_us").  The CPU figures depend
// far less on other load of the machine than the wall times do.
template <typename Transfer>
void run_transfers(benchmark::State &state, Transfer transfer, size_t bytes)
{
    tessaro_test::TestBus bus;
    _can_param param = bus.param();
    if (cop_init(-1, &param, BAUDRATE_1000K) != RC_OK) {
        state.SkipWithError("cop_init failed");
        return;
    }
    {
        Server server(bus);
        std::vector<double> wall;
        double cpu = 0, others = 0;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            double c0 = thread_cpu_us(), p0 = process_cpu_us();
            long rc = transfer();
            double client = thread_cpu_us() - c0;
            cpu += client;
            others += process_cpu_us() - p0 - client;
            wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            if (rc != RC_OK) {
                static std::string error;
                error = "transfer failed with result " + std::to_string(rc);
                state.SkipWithError(error.c_str());
                break;
            }
        }
        if (!wall.empty()) {
            std::nth_element(wall.begin(), wall.begin() + static_cast<long>(wall.size() / 2), wall.end());
            state.counters["median_us"] = wall[wall.size() / 2];
            state.counters["client_cpu_us"] = cpu / static_cast<double>(wall.size());
            state.counters["bus_cpu_us"] = others / static_cast<double>(wall.size());
        }
        if (bytes)
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    }
    cop_exit();
}

void BM_ExpeditedRead(benchmark::State &state)
{
    run_transfers(
        state,
        [] {
            DWORD v = 0;
            return sdo_read_32bit(kNode, 0x1000, 0, &v);
        },
        0);
}
BENCHMARK(BM_ExpeditedRead)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_SegmentedUpload4KiB(benchmark::State &state)
{
    std::vector<BYTE> buf(kBlock + 1);
    run_transfers(
        state,
        [&] {
            short length = 0;
            long rc = sdo_read(kNode, 0x2000, 1, &length, buf.data(), static_cast<short>(buf.size()));
            return rc == RC_OK && length == static_cast<short>(kBlock) ? RC_OK : RC_FORMAT_ERROR;
        },
        kBlock);
}
BENCHMARK(BM_SegmentedUpload4KiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_SegmentedDownload4KiB(benchmark::State &state)
{
    std::vector<BYTE> data(kBlock, 0x5A);
    run_transfers(
        state, [&] { return sdo_write(kNode, 0x2000, 2, static_cast<short>(data.size()), data.data()); }, kBlock);
}
BENCHMARK(BM_SegmentedDownload4KiB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A read from a node that never answers: the whole SDO time-out (100 ms
// here) is spent waiting; "client_cpu_us" is what the wait costs the client.
void BM_ReadTimeOut(benchmark::State &state)
{
    const WORD previous = sdo_timeout(100);
    run_transfers(
        state,
        [] {
            DWORD v = 0;
            const long rc = sdo_read_32bit(kNode + 1, 0x1000, 0, &v);
            return rc == RC_TIMEOUT ? RC_OK : rc;
        },
        0);
    sdo_timeout(previous);
}
BENCHMARK(BM_ReadTimeOut)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The floor under every figure above: one frame there and one back between
// two bare participants of the bus, through the same answering thread, with
// no controller and no SDO client involved.
void BM_BareBusRoundTrip(benchmark::State &state)
{
    tessaro_test::TestBus bus;
    tessaro_test::Peer client(bus);
    Server server(bus);
    can_frame rq;
    std::memset(&rq, 0, sizeof rq);
    rq.can_id = 0x600 + kNode;
    rq.can_dlc = 8;
    rq.data[0] = 0x40;
    rq.data[2] = 0x10;
    std::vector<double> wall;
    double others = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = thread_cpu_us(), p0 = process_cpu_us();
        can_frame answer;
        if (!client.send(rq) || !client.receive(answer)) {
            state.SkipWithError("no answer");
            break;
        }
        others += process_cpu_us() - p0 - (thread_cpu_us() - c0);
        wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!wall.empty()) {
        std::nth_element(wall.begin(), wall.begin() + static_cast<long>(wall.size() / 2), wall.end());
        state.counters["median_us"] = wall[wall.size() / 2];
        state.counters["bus_cpu_us"] = others / static_cast<double>(wall.size());
    }
}
BENCHMARK(BM_BareBusRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
