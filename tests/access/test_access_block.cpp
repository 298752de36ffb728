// The facade's streaming transfers end to end: values of 1,000 and 60,000
// bytes written and read back by SDO block transfer in far fewer frames than
// segmented, the segmented form when block transfer is switched off in the
// facade or refused by the node (tessaro-sim --no-block), a stop asked for
// by a callback aborting the transfer on the bus, and a gateway refusing a
// write longer than its command line before anything is taken from its
// source or sent.  The frames are counted by another participant of the
// test's own bus.
#include "access/CANopenAccess.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using simtest::SimProcess;

namespace {

const std::string kDatatypes = std::string(TESSARO_EDS_DIR) + "/pycanopen-datatypes.eds";
const BYTE kBlockNode = 5;    // a simulated node that does block transfer
const BYTE kNoBlockNode = 6;  // one that refuses it
const WORD kDomain = 0x200F;
const WORD kMarker = 0x7EE;  // ends a count: every frame before it was seen

std::vector<BYTE> pattern(size_t n, unsigned seed)
{
    std::vector<BYTE> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<BYTE>(i * seed + (i >> 8) + 1);
    return d;
}

// Frames of one SDO conversation, as another participant of the bus saw them.
struct Seen {
    size_t frames = 0;                      // requests and answers of the node
    std::vector<std::vector<BYTE>> aborts;  // abort frames the client sent
};

// Counts the SDO frames of a node on the bus from a thread of its own.
class SdoCounter
{
public:
    SdoCounter(const tessaro_test::TestBus& bus, BYTE node)
        : m_peer(bus)
        , m_node(node)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~SdoCounter()
    {
        m_stop = true;
        m_thread.join();
    }

    // What was seen since the last call: a marker frame sent through access
    // after the transfer comes after all of its frames on the bus.
    Seen take(CCANopenAccess& access)
    {
        BYTE none[1] = {0};
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t markers = m_markers;
        lock.unlock();
        EXPECT_TRUE(access.transmitMessage(kMarker, 0, none));
        lock.lock();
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
            } else if (f.can_id == 0x600u + m_node || f.can_id == 0x580u + m_node) {
                ++m_seen.frames;
                if (f.can_id == 0x600u + m_node && f.data[0] == 0x80)
                    m_seen.aborts.emplace_back(f.data, f.data + 8);
            }
        }
    }

    tessaro_test::Peer m_peer;
    const BYTE m_node;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_markers = 0;
    Seen m_seen;
};

// The frames of a segmented transfer of n bytes: initiate and answer, then a
// segment and its answer per seven bytes.
size_t segmentedFrames(size_t n)
{
    return 2 + 2 * ((n + 6) / 7);
}

// The most frames a block transfer of n bytes takes: initiate and answer
// (and the start of an upload), every segment once, one acknowledge per
// sub-block of up to 127 segments, end and answer.
size_t blockFramesAtMost(size_t n)
{
    const size_t segments = (n + 6) / 7;
    return 5 + segments + (segments + 126) / 127;
}

class BlockTransfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_sim.reset(new SimProcess({"--bus", m_bus.name(), "--node", std::to_string(kBlockNode) + "=" + kDatatypes,
                                    "--gateway", "127.0.0.1:0"}));
        const std::string ready = m_sim->waitReady();
        ASSERT_NE(ready, "") << m_sim->errors();
        m_port = SimProcess::portOf(ready);
        m_noBlockSim.reset(new SimProcess(
            {"--bus", m_bus.name(), "--node", std::to_string(kNoBlockNode) + "=" + kDatatypes, "--no-block"}));
        ASSERT_NE(m_noBlockSim->waitReady(), "") << m_noBlockSim->errors();
    }

    // Writes data with writeLarge.
    static void writeAll(CCANopenAccess& access, BYTE node, const std::vector<BYTE>& data)
    {
        size_t at = 0;
        EXPECT_TRUE(access.writeLarge(node, kDomain, 0, static_cast<DWORD>(data.size()), [&](BYTE* buffer, DWORD max) {
            const size_t n = std::min<size_t>(max, data.size() - at);
            std::memcpy(buffer, data.data() + at, n);
            at += n;
            return static_cast<long>(n);
        })) << access.getErrorMessage();
    }
    // The value as readLarge gets it.
    static std::vector<BYTE> readAll(CCANopenAccess& access, BYTE node)
    {
        std::vector<BYTE> back;
        DWORD size = 0;
        EXPECT_TRUE(access.readLarge(
            node, kDomain, 0,
            [&](const BYTE* bytes, DWORD length) {
                back.insert(back.end(), bytes, bytes + length);
                return true;
            },
            CCANopenAccess::TransferProgress(), &size))
            << access.getErrorMessage();
        EXPECT_EQ(size, back.size());
        return back;
    }

    tessaro_test::TestBus m_bus;
    std::unique_ptr<SimProcess> m_sim, m_noBlockSim;
    int m_port = 0;
};

TEST_F(BlockTransfer, LongValuesGoByBlockUnlessSwitchedOffOrRefused)
{
    struct Case {
        const char* what;
        BYTE node;
        bool blockOn;
        size_t size;
        bool writeByBlock, readByBlock;  // else segmented
    };
    // In this order: the first transfer with the refusing node finds out.
    const Case cases[] = {
        {"1,000 bytes", kBlockNode, true, 1000, true, true},
        {"60,000 bytes", kBlockNode, true, 60000, true, true},
        {"a write of 64 bytes is short enough for segmented", kBlockNode, true, 64, false, true},
        {"block transfer switched off", kBlockNode, false, 1000, false, false},
        {"60,000 bytes, block transfer switched off", kBlockNode, false, 60000, false, false},
        {"the node refuses block transfer", kNoBlockNode, true, 1000, false, false},
        {"the refusing node is remembered", kNoBlockNode, true, 60000, false, false},
    };
    _can_param can = m_bus.param();
    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K));
    SdoCounter block(m_bus, kBlockNode), noBlock(m_bus, kNoBlockNode);
    bool refusalSeen = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        access.setBlockTransfer(c.blockOn);
        SdoCounter& counter = c.node == kBlockNode ? block : noBlock;
        const std::vector<BYTE> data = pattern(c.size, static_cast<unsigned>(c.size));
        for (const bool writing : {true, false}) {
            SCOPED_TRACE(writing ? "write" : "read");
            if (writing)
                writeAll(access, c.node, data);
            else
                EXPECT_TRUE(readAll(access, c.node) == data) << "the value read back differs from the one written";
            const Seen seen = counter.take(access);
            if (writing ? c.writeByBlock : c.readByBlock) {
                EXPECT_LE(seen.frames, blockFramesAtMost(c.size));
                EXPECT_LT(seen.frames, segmentedFrames(c.size));
            } else {
                // The node's refusal of the first block initiate costs two
                // frames once; from then on it is asked segmented only.
                const size_t refusal = c.node == kNoBlockNode && !refusalSeen ? 2 : 0;
                EXPECT_EQ(seen.frames, segmentedFrames(c.size) + refusal);
                refusalSeen = refusalSeen || c.node == kNoBlockNode;
            }
            EXPECT_TRUE(seen.aborts.empty());
        }
        EXPECT_EQ(access.blockTransferUsable(c.node), c.blockOn && c.node == kBlockNode);
    }
    access.setBlockTransfer(true);
}

TEST_F(BlockTransfer, AStopAbortsTheTransferOnTheBus)
{
    _can_param can = m_bus.param();
    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K));
    SdoCounter counter(m_bus, kBlockNode);
    const std::vector<BYTE> data = pattern(60000, 3);
    writeAll(access, kBlockNode, data);
    counter.take(access);

    const size_t stopAt = 2000;  // bytes; within the value, after a sub-block
    enum Way { writeProgress, readProgress, readSink };
    for (Way way : {writeProgress, readProgress, readSink}) {
        SCOPED_TRACE(way);
        size_t at = 0;
        DWORD lastDone = 0;
        auto progress = [&](DWORD done, DWORD) {
            lastDone = done;
            return way == readSink || done < stopAt;
        };
        bool ok;
        if (way == writeProgress) {
            ok = access.writeLarge(
                kBlockNode, kDomain, 0, static_cast<DWORD>(data.size()),
                [&](BYTE* buffer, DWORD max) {
                    std::memset(buffer, 0xEE, max);
                    return static_cast<long>(max);
                },
                progress);
        } else {
            ok = access.readLarge(
                kBlockNode, kDomain, 0,
                [&](const BYTE*, DWORD length) {
                    at += length;
                    return way != readSink || at < stopAt;
                },
                progress);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(access.getLastError(), RC_CANCELLED);
        EXPECT_FALSE(access.isSDOAborted());
        EXPECT_STREQ(access.getErrorText(), "Transfer cancelled.");
        EXPECT_LT(lastDone, data.size());
        const Seen seen = counter.take(access);
        ASSERT_EQ(seen.aborts.size(), 1u);
        const std::vector<BYTE> abort = {0x80, 0x0F, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08};
        EXPECT_EQ(seen.aborts[0], abort);
        EXPECT_LT(seen.frames, blockFramesAtMost(data.size()) / 2);
    }
    // The node answers again at once, and the stopped write left it the
    // value it had.
    EXPECT_TRUE(readAll(access, kBlockNode) == data);
}

TEST_F(BlockTransfer, AGatewayTakesWhatFitsItsLineAndRefusesTheRestUnsent)
{
    _can_param can = m_bus.param();
    CCANopenAccess bus;
    ASSERT_TRUE(bus.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K));
    const std::vector<BYTE> large = pattern(20000, 5);
    writeAll(bus, kBlockNode, large);

    _top_param gateway = {0x7F000001UL, static_cast<unsigned short>(m_port), {1, 1, 255}};
    CCANopenAccess access;
    ASSERT_TRUE(access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &gateway, 2));
    // Reading is not bound by the command line.
    std::vector<BYTE> back;
    DWORD done = 0;
    ASSERT_TRUE(access.readLarge(
        kBlockNode, kDomain, 0,
        [&](const BYTE* bytes, DWORD length) {
            back.insert(back.end(), bytes, bytes + length);
            return true;
        },
        [&](DWORD d, DWORD) {
            done = d;
            return true;
        }))
        << access.getErrorMessage();
    EXPECT_TRUE(back == large);
    EXPECT_EQ(done, large.size());

    struct Case {
        size_t size;
        bool fits;
    };
    const std::vector<BYTE> fits(700, 0x5A);
    for (const size_t size : {size_t(700), size_t(1000), size_t(70000)}) {
        SCOPED_TRACE(size);
        bool asked = false;
        const bool ok = access.writeLarge(kBlockNode, kDomain, 0, static_cast<DWORD>(size), [&](BYTE* b, DWORD max) {
            asked = true;
            std::memset(b, 0x5A, max);
            return static_cast<long>(max);
        });
        EXPECT_EQ(ok, size <= fits.size()) << access.getErrorMessage();
        EXPECT_EQ(asked, ok) << "a value too long for the line is not even taken from its source";
        if (!ok) {
            EXPECT_EQ(access.getLastError(), RC_INVALID_LENGTH);
            EXPECT_EQ(access.getErrorMessage().rfind("a gateway command line carries at most ", 0), 0u)
                << access.getErrorMessage();
            EXPECT_NE(access.getErrorMessage().find("this one has " + std::to_string(size)), std::string::npos);
        }
        // The node holds the one value that fitted.  (Read through the
        // gateway: its SDO client shares the node's SDO channel with the bus
        // facade's, so the two take turns by back end, not by transfer.)
        EXPECT_TRUE(readAll(access, kBlockNode) == fits);
    }
}

}  // namespace
