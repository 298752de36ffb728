// CPU time of the simulator's SDO server (and the gateway's SDO client) per
// transfer, frames passed in memory: what the simulator itself adds to a
// round trip on the bus.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/SimNode.h"
#include "sim/SimSdoClient.h"

using namespace tsim;

namespace {

// Starts the node here, outside any timing, and drops the frames that start puts in boot, so that
// the first transfer begins with empty frame lists.
CSimNode makeNode()
{
    CSimDictionary d;
    SimEntry u32;
    u32.index = 0x1000;
    u32.dataType = CO_TYPE_UNSIGNED32;
    u32.access = acRO;
    u32.defaultValue = {0x91, 0x01, 0x02, 0x00};
    d.add(u32);
    SimEntry dom;
    dom.index = 0x2013;
    dom.dataType = CO_TYPE_DOMAIN;
    // Added without a default value; BM_Segmented4KiB fills this entry by a download before it
    // times anything.
    d.add(dom);
    CSimNode node(5, d);
    std::vector<SimOutFrame> boot;
    node.start(0, boot);
    return node;
}

// Expects the client's first request to be in requests already. Each round carries all requests to
// the node and all answers back, until the client asks for nothing more; requests is therefore
// empty on return and the caller can reuse it.
void converse(CSimSdoClient &client, CSimNode &node, std::vector<can_frame> &requests)
{
    std::vector<SimOutFrame> answers;
    while (!requests.empty()) {
        answers.clear();
        for (const can_frame &r : requests)
            node.onFrame(r, 0, answers);
        // Must come before the client sees the answers, because client.onFrame puts its next
        // requests in this same vector.
        requests.clear();
        for (const SimOutFrame &a : answers)
            client.onFrame(a.frame, 0, requests);
    }
}

void BM_ExpeditedRead(benchmark::State &state)
{
    CSimNode node = makeNode();
    CSimSdoClient client;
    std::vector<can_frame> out;
    for (auto _ : state) {
        client.reset();
        client.startUpload(5, 0x1000, 0, 0, out);
        converse(client, node, out);
        benchmark::DoNotOptimize(client.data().data());
    }
}
BENCHMARK(BM_ExpeditedRead);

void BM_Segmented4KiB(benchmark::State &state)
{
    CSimNode node = makeNode();
    CSimSdoClient client;
    std::vector<BYTE> data(4096, 0x5A);
    std::vector<can_frame> out;
    const bool upload = state.range(0) != 0;
    // Untimed first download, so that the upload case has 4096 bytes to read back.
    client.startDownload(5, 0x2013, 0, data, 0, out);
    converse(client, node, out);
    for (auto _ : state) {
        client.reset();
        if (upload)
            client.startUpload(5, 0x2013, 0, 0, out);
        else
            client.startDownload(5, 0x2013, 0, data, 0, out);
        converse(client, node, out);
        if (client.abortCode())
            state.SkipWithError("transfer aborted");
    }
    // Counts payload bytes only, not the SDO command bytes around them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Segmented4KiB)->Arg(0)->Arg(1)->ArgName("upload");

}  // namespace

BENCHMARK_MAIN();
