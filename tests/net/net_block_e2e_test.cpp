// tessaro-net moving long values by SDO block transfer, end to end against
// two simulator processes on a virtual bus of the test's own: node 5 does
// block transfer, node 6 (tessaro-sim --no-block) refuses it.  Domains of
// 1,000 and 60,000 bytes written and read back by "write/read ... d" in
// fewer frames than segmented, --no-block and the refusing node going
// segmented with the same bytes, and save reading a long value by block
// transfer after its pipelined uploads, and values beyond 32 KiB either way.  The frames are counted by another
// participant of the bus.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "co/co_base64.h"
#include "tests/net/tool_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

using nettest::contains;
using nettest::run;
using nettest::ToolRun;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";
const char *const kDomain = "0x2013";  // a DOMAIN of the demo data sheet
constexpr uint32_t kMarker = 0x7EE;

std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(i * seed + (i >> 8) + 1);
    return d;
}

std::string base64(const std::vector<uint8_t> &data)
{
    std::vector<char> out(co_base64_encoded_size(data.size()) + 1);
    co_base64_encode(data.data(), data.size(), out.data(), out.size());
    return out.data();
}

std::string hexUpper(const std::vector<uint8_t> &data)
{
    std::string s;
    char b[3];
    for (uint8_t v : data) {
        std::snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

// The SDO frames of one node on the bus: requests and answers, and the
// aborts the client sent.
struct Seen {
    size_t frames = 0;
    std::vector<std::vector<uint8_t>> aborts;
};

class SdoCounter
{
public:
    SdoCounter(const tessaro_test::TestBus &bus, int node)
        : m_peer(bus)
        , m_marker(bus)
        , m_node(static_cast<uint32_t>(node))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SdoCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    // What was seen since the last call; the tool has ended, so a marker
    // sent now comes after all of its frames.
    Seen take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t markers = m_markers;
        EXPECT_TRUE(m_marker.send(kMarker, {}));
        m_changed.wait_for(lock, std::chrono::milliseconds(tessaro_test::kWaitMs), [&] { return m_markers > markers; });
        Seen s = m_seen;
        m_seen = Seen();
        return s;
    }

private:
    void run()
    {
        while (!m_stop) {
            can_frame f;
            if (!m_peer.receive(f, 20))
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (f.can_id == kMarker) {
                ++m_markers;
                m_changed.notify_all();
            } else if (f.can_id == 0x600 + m_node || f.can_id == 0x580 + m_node) {
                ++m_seen.frames;
                if (f.can_id == 0x600 + m_node && f.data[0] == 0x80)
                    m_seen.aborts.emplace_back(f.data, f.data + 8);
            }
        }
    }

    tessaro_test::Peer m_peer, m_marker;
    const uint32_t m_node;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_markers = 0;
    Seen m_seen;
};

// Frames of a segmented transfer of n bytes, and the most a block transfer
// of n bytes takes (initiate, answer and an upload's start, every segment
// once, one acknowledge per sub-block of up to 127 segments, end, answer).
size_t segmentedFrames(size_t n)
{
    return 2 + 2 * ((n + 6) / 7);
}
size_t blockFramesAtMost(size_t n)
{
    const size_t segments = (n + 6) / 7;
    return 5 + segments + (segments + 126) / 127;
}

class NetBlockTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new tessaro_test::TestBus();
        block_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", "5=" + kDemo});
        noBlock_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", "6=" + kDemo, "--no-block"});
        ready_ = block_->waitReady() != "" && noBlock_->waitReady() != "";
    }
    static void TearDownTestSuite()
    {
        delete noBlock_;
        delete block_;
        delete bus_;
    }
    void SetUp() override { ASSERT_TRUE(ready_) << block_->errors() << noBlock_->errors(); }

    static tessaro_test::TestBus *bus_;
    static simtest::SimProcess *block_, *noBlock_;
    static bool ready_;
};

tessaro_test::TestBus *NetBlockTest::bus_ = nullptr;
simtest::SimProcess *NetBlockTest::block_ = nullptr;
simtest::SimProcess *NetBlockTest::noBlock_ = nullptr;
bool NetBlockTest::ready_ = false;

TEST_F(NetBlockTest, DomainsOfAnySizeGoByBlockWhereTheNodeDoesIt)
{
    struct Case {
        int node;
        size_t size;
        bool noBlockOption;
        bool byBlock;  // else segmented, after the node's refusal if it refuses
    };
    const Case cases[] = {
        {5, 1000, false, true},  {5, 60000, false, true}, {5, 1000, true, false},
        {5, 60000, true, false}, {6, 1000, false, false}, {6, 60000, false, false},
    };
    for (const Case &c : cases) {
        SdoCounter counter(*bus_, c.node);
        SCOPED_TRACE("node " + std::to_string(c.node) + ", " + std::to_string(c.size) + " bytes"
                     + (c.noBlockOption ? ", --no-block" : ""));
        const std::vector<uint8_t> data = pattern(c.size, static_cast<unsigned>(c.size + c.node));
        std::vector<std::string> head = {"-i", bus_->name()};
        if (c.noBlockOption)
            head.push_back("--no-block");
        for (const bool writing : {true, false}) {
            SCOPED_TRACE(writing ? "write" : "read");
            std::vector<std::string> args = head;
            for (const char *a : {writing ? "write" : "read", c.node == 5 ? "5" : "6", kDomain, "0", "d"})
                args.push_back(a);
            if (writing)
                args.push_back(base64(data));
            const ToolRun r = run(args);
            ASSERT_EQ(r.rc, 0) << r.err;
            if (!writing) {
                EXPECT_TRUE(r.out == base64(data) + "\n")
                    << "the value read back differs (" << r.out.size() << " characters)";
            }
            const Seen seen = counter.take();
            if (c.byBlock) {
                EXPECT_LE(seen.frames, blockFramesAtMost(c.size));
                EXPECT_LT(seen.frames, segmentedFrames(c.size) * 6 / 10);
            } else {
                // A refusing node is found out anew by each run of the tool:
                // its block initiate and the abort answering it.
                EXPECT_EQ(seen.frames, segmentedFrames(c.size) + (c.node == 6 ? 2 : 0));
            }
            EXPECT_TRUE(seen.aborts.empty());
        }
    }
}

TEST_F(NetBlockTest, SaveReadsALongValueByBlockAfterItsOtherUploads)
{
    struct Case {
        int node;
        bool noBlockOption;
        bool byBlock;
    };
    const std::vector<uint8_t> data = pattern(1000, 17);
    const std::string tail = "ParameterValue=" + hexUpper(data) + "\n";
    std::vector<size_t> framesOf;
    for (const Case c : {Case{5, false, true}, Case{5, true, false}, Case{6, false, false}}) {
        const std::string node = std::to_string(c.node);
        SCOPED_TRACE("node " + node + (c.noBlockOption ? ", --no-block" : ""));
        ASSERT_EQ(run({"-i", bus_->name(), "write", node, kDomain, "0", "d", base64(data)}).rc, 0);
        SdoCounter counter(*bus_, c.node);
        const std::string out = std::string(testing::TempDir()) + "/net_block_" + std::to_string(getpid()) + ".dcf";
        std::vector<std::string> args = {"-i", bus_->name(), "save", node, kDemo, out};
        if (c.noBlockOption)
            args.insert(args.begin() + 2, "--no-block");
        const ToolRun r = run(args);
        ASSERT_EQ(r.rc, 0) << r.err;
        const std::string dcf = nettest::readFile(out);
        const size_t section = dcf.find("[2013]\n");
        ASSERT_NE(section, std::string::npos);
        EXPECT_NE(dcf.find(tail, section), std::string::npos) << "the saved value differs from the one written";
        std::remove(out.c_str());
        const Seen seen = counter.take();
        // Block transfer: the segmented upload the pipeline began is left
        // with one abort, "general error", once its size is announced.
        if (c.byBlock) {
            ASSERT_EQ(seen.aborts.size(), 1u);
            EXPECT_EQ(seen.aborts[0], (std::vector<uint8_t>{0x80, 0x13, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08}));
        } else {
            EXPECT_EQ(seen.aborts.size(), c.node == 6 ? 1u : 0u) << "the refusing node gets an abort only for "
                                                                    "the segmented upload left for block transfer";
        }
        framesOf.push_back(seen.frames);
    }
    // The same entries, read with and without block transfer: the long value
    // alone makes the difference.
    ASSERT_EQ(framesOf.size(), 3u);
    // Left and read by block, the value costs at most three frames more
    // than its block upload (initiate, answer, abort) instead of a whole
    // segmented upload; the refusing node pays for the try on top.
    EXPECT_LE(framesOf[0] + segmentedFrames(1000), framesOf[1] + blockFramesAtMost(1000) + 3);
    EXPECT_GT(framesOf[2], framesOf[1]);
}

TEST_F(NetBlockTest, SaveTakesValuesBeyond32KiBWithAndWithoutBlockTransfer)
{
    const std::vector<uint8_t> data = pattern(60000, 29);
    const std::string value = "ParameterValue=" + hexUpper(data) + "\n";
    for (const int node : {5, 6}) {
        ASSERT_EQ(run({"-i", bus_->name(), "write", std::to_string(node), kDomain, "0", "d", base64(data)}).rc, 0);
        for (const bool noBlockOption : {false, true}) {
            SCOPED_TRACE("node " + std::to_string(node) + (noBlockOption ? ", --no-block" : ""));
            const std::string out
                = std::string(testing::TempDir()) + "/net_block_big_" + std::to_string(getpid()) + ".dcf";
            std::vector<std::string> args = {"-i", bus_->name(), "save", std::to_string(node), kDemo, out};
            if (noBlockOption)
                args.insert(args.begin() + 2, "--no-block");
            const ToolRun r = run(args);
            ASSERT_EQ(r.rc, 0) << r.err;
            const std::string dcf = nettest::readFile(out);
            const size_t section = dcf.find("[2013]\n");
            ASSERT_NE(section, std::string::npos);
            EXPECT_NE(dcf.find(value, section), std::string::npos) << "the saved value differs from the one written";
            std::remove(out.c_str());
        }
    }
}

}  // namespace
