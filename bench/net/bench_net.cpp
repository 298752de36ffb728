// Figures of the commissioning library against tessaro-sim:
//   scan of 127 node-ids with nodes 5, 7 and 9 present (bus and gateway),
//   save of the largest field sheet's dictionary from node 9 (time per entry),
//   apply of the saved file to node 9.
// Usage: bench_net [REPEATS]   (default 5; the gateway scan runs once)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/CANopenAccess.h"
#include "access/InterfaceName.h"
#include "cop/vcan_bus.h"
#include "net/Commissioning.h"
#include "net/DataSheet.h"
#include "net/Network.h"
#include "tests/support/sim_process.h"

using namespace tnet;

namespace {

// Seconds as a double from the monotonic clock, so a change of the system's date cannot distort a
// difference between two calls. Only differences mean anything.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Stats {
    std::vector<double> s;
    // Sorts a copy, so the samples keep their order. With an even count it takes the upper of the
    // two middle values: for 4 samples, index 2, the third smallest. No samples give 0.
    double median() const
    {
        std::vector<double> v = s;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return s.empty() ? 0 : *std::min_element(s.begin(), s.end()); }
};

bool open(CCANopenAccess &access, const std::string &name)
{
    _can_param can;
    _top_param top;
    presetInterfaceParams(&can, &top);
    const short lib = classifyInterfaceName(name.c_str(), &can, &top);
    // initialize() takes an untyped pointer, so the structure handed over has to match the library
    // that was chosen from the name.
    void *param = lib == CCANopenAccess::libSocketCAN ? static_cast<void *>(&can) : static_cast<void *>(&top);
    if (!access.initialize(lib, -1, param, BAUDRATE_250K)) {
        std::fprintf(stderr, "cannot open %s: %s\n", name.c_str(), access.getErrorText());
        return false;
    }
    return true;
}

// Times scan, save and apply over one connection. Node 9 must be simulated from the same sheet
// that is passed in here, since save reads the node by that sheet's entries.
void runBackEnd(const char *label, const std::string &iface, bool gateway, int repeats, const DataSheet &sheet,
                const std::string &dcf)
{
    CCANopenAccess access;
    if (!open(access, iface))
        return;
    Network net(access, gateway);

    const int scanTimeout = gateway ? 100 : 200;
    const int scans = gateway ? 1 : repeats;
    Stats scan;
    size_t found = 0;
    for (int i = 0; i < scans; ++i) {
        const double t0 = now();
        found = net.scan(scanTimeout).size();
        scan.s.push_back(now() - t0);
    }
    // The last figure expresses the median in units of the time-out: 0.5 s at 200 ms prints as 2.5
    // time-outs.
    std::printf("%-8s scan 127 node-ids, %zu found, time-out %d ms: median %.3f s, min %.3f s (%.1f time-outs)\n",
                label, found, scanTimeout, scan.median(), scan.min(), scan.median() * 1000.0 / scanTimeout);

    Stats save, apply;
    size_t entries = 0, written = 0, failed = 0;
    // Each round saves first and then applies the file it has just written, so the two steps
    // cannot be swapped or split into separate loops.
    for (int i = 0; i < repeats; ++i) {
        SaveResult r;
        double t0 = now();
        saveConfiguration(net, 9, sheet, dcf, 500, r);
        save.s.push_back(now() - t0);
        entries = r.entries.size();
        // Assigned here and added to after the apply, so the count printed at the end covers the
        // last round only.
        failed = r.failed;

        DataSheet saved;
        std::string error;
        if (!saved.load(dcf, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        ApplyResult a;
        // The clock starts again here to keep the parsing of the saved file out of the apply time.
        t0 = now();
        applyConfiguration(net, 9, saved, ApplyOptions(), a);
        apply.s.push_back(now() - t0);
        written = a.entries.size();
        failed += a.failed;
    }
    // With no entries the divisor becomes 1, which avoids a division by zero. A median of 0.5 s
    // over 1,000 entries gives 500 us per entry.
    std::printf("%-8s save  %zu entries: median %.3f s = %.1f us per entry\n", label, entries, save.median(),
                save.median() * 1e6 / double(entries ? entries : 1));
    std::printf("%-8s apply %zu entries: median %.3f s = %.1f us per entry (PDO procedure included)\n", label, written,
                apply.median(), apply.median() * 1e6 / double(written ? written : 1));
    if (failed)
        std::printf("%-8s %zu entries failed\n", label, failed);
}

}  // namespace

int main(int argc, char **argv)
{
    // atoi yields 0 for text that is not a number; the lower bound of 1 keeps at least one sample
    // per figure.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The process id keeps the buses of simultaneous runs apart.
    const std::string busName = "bn" + std::to_string(getpid());
    vcan_hub *hub = vcan_hub_start(busName.c_str());
    if (!hub) {
        std::perror("virtual bus");
        return 1;
    }
    const std::string eds = TESSARO_EDS_DIR;
    const std::string largest = eds + "/rosc-technosoft.eds";
    simtest::SimProcess sim(
        {"--bus", busName, "--node", "5=" + std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds", "--node",
         "7=" + eds + "/canopennode-ds301-profile.eds", "--node", "9=" + largest, "--gateway", "0"});
    // The ready line also carries the gateway's port, which the second back end needs for its
    // address.
    const std::string ready = sim.waitReady();
    if (ready.empty()) {
        std::fprintf(stderr, "simulator not ready: %s\n", sim.errors().c_str());
        vcan_hub_stop(hub);
        return 1;
    }
    DataSheet sheet;
    std::string error;
    if (!sheet.load(largest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string dcf = "/tmp/bench_net_" + std::to_string(getpid()) + ".dcf";
    std::printf("data sheet %s: %zu entries\n", largest.c_str(), sheet.entries.size());
    runBackEnd("bus", busName, false, repeats, sheet, dcf);
    runBackEnd("gateway", "localhost:" + std::to_string(simtest::SimProcess::portOf(ready)), true, repeats, sheet, dcf);
    std::remove(dcf.c_str());
    // The simulator ends before the hub whose bus it is attached to.
    sim.stop();
    vcan_hub_stop(hub);
    return 0;
}
