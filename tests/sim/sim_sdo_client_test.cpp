// The gateway's SDO client: against a simulated node in the same process
// (every size class both ways), and against hand-made wrong answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/SimNode.h"
#include "sim/SimSdoClient.h"
#include "tests/support/can_frames.h"

using namespace tsim;

namespace {

using tessaro_test::frame_bytes;
using tessaro_test::make_frame;

// Passes frames between client and node until the client is done.
void converse(CSimSdoClient &client, CSimNode &node, std::vector<can_frame> requests)
{
    // The exchange ends when a round leaves the client with nothing more to send. The guard only
    // breaks an endless exchange, which then shows up in the caller's check of done().
    for (int guard = 0; !requests.empty() && guard < 100000; ++guard) {
        std::vector<SimOutFrame> answers;
        for (const can_frame &r : requests)
            node.onFrame(r, 0, answers);
        // Cleared only after every request has been served, since the client appends its next
        // requests to the same list; old ones left in it would be sent to the node again.
        requests.clear();
        for (const SimOutFrame &a : answers)
            client.onFrame(a.frame, 0, requests);
    }
}

TEST(GatewaySdoClient, EverySizeBothWaysWithASimulatedNode)
{
    CSimDictionary d;
    SimEntry e;
    e.index = 0x2013;
    e.dataType = CO_TYPE_DOMAIN;
    d.add(e);
    CSimNode node(9, d);
    std::vector<SimOutFrame> boot;
    // What the node sends on starting goes into a list of its own and is never passed to the
    // client.
    node.start(0, boot);
    // The sizes sit on both sides of the protocol's limits: an expedited transfer holds up to 4
    // bytes, a segment 7, and a block 127 * 7 = 889, so 890 needs a second block.
    for (size_t size : {0, 1, 4, 5, 7, 8, 14, 15, 889, 890, 1000}) {
        std::vector<BYTE> data(size);
        // The pattern depends on the size as well, so a value left over from the previous round
        // does not match: size 4 gives 4, 35, 66, 97 and size 5 starts 5, 36, 67.
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<BYTE>(i * 31 + size);
        CSimSdoClient client;
        std::vector<can_frame> out;
        client.startDownload(9, 0x2013, 0, data, 0, out);
        converse(client, node, out);
        ASSERT_TRUE(client.done()) << size;
        EXPECT_EQ(client.abortCode(), 0u) << size;
        client.reset();
        // converse() works on a copy of the list, so the first download request is still in here
        // and would be replayed ahead of the upload.
        out.clear();
        client.startUpload(9, 0x2013, 0, 0, out);
        converse(client, node, out);
        ASSERT_TRUE(client.done()) << size;
        EXPECT_EQ(client.abortCode(), 0u) << size;
        EXPECT_EQ(client.data(), data) << size;
        // The same as a block upload (blocks of 127 segments, 889 bytes).
        client.reset();
        out.clear();
        client.startBlockUpload(9, 0x2013, 0, 0, out);
        ASSERT_EQ(out.size(), 1u);
        // 0xA4 is the block upload request (0xA0) with the CRC bit (0x04); the index follows low
        // byte first, then the sub-index and the block size.
        EXPECT_EQ(frame_bytes(out[0]), (std::vector<BYTE>{0xA4, 0x13, 0x20, 0x00, 127, 0, 0, 0}));
        converse(client, node, out);
        ASSERT_TRUE(client.done()) << size;
        EXPECT_EQ(client.abortCode(), 0u) << size;
        EXPECT_EQ(client.data(), data) << size;
    }
}

TEST(GatewaySdoClient, BlockUploadAsksAgainForALostSegmentAndEndsOnARefusal)
{
    CSimDictionary d;
    SimEntry e;
    e.index = 0x2013;
    e.dataType = CO_TYPE_DOMAIN;
    // Each byte equals its position, so a gap or a shift shows in the result. The 100 bytes take
    // 15 segments, the last carrying 2.
    for (int i = 0; i < 100; ++i)
        e.defaultValue.push_back(static_cast<BYTE>(i));
    d.add(e);
    CSimNode node(9, d);
    std::vector<SimOutFrame> boot;
    node.start(0, boot);
    CSimSdoClient client;
    std::vector<can_frame> requests;
    client.startBlockUpload(9, 0x2013, 0, 0, requests);
    bool dropped = false;
    for (int guard = 0; !requests.empty() && guard < 1000; ++guard) {
        std::vector<SimOutFrame> answers;
        for (const can_frame &r : requests)
            node.onFrame(r, 0, answers);
        requests.clear();
        for (const SimOutFrame &a : answers) {
            // A segment starts with its sequence number, and numbering restarts at 1 in each
            // block. The flag lets the later segment numbered 3 through, so exactly one is lost.
            if (!dropped && a.frame.data[0] == 3) {
                dropped = true;  // segment 3 of the first block is lost
                continue;
            }
            client.onFrame(a.frame, 0, requests);
        }
    }
    // Without this the test could pass with no segment lost at all.
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(client.done());
    EXPECT_EQ(client.abortCode(), 0u);
    EXPECT_EQ(client.data(), e.defaultValue);

    // A node without block transfers refuses; the client does not fall back.
    CSimNode plain(9, d);
    plain.setBlockTransfer(false);
    plain.start(0, boot);
    client.reset();
    requests.clear();
    client.startBlockUpload(9, 0x2013, 0, 0, requests);
    converse(client, plain, requests);
    ASSERT_TRUE(client.done());
    EXPECT_EQ(client.abortCode(), CO_ABORT_COMMAND);
}

TEST(GatewaySdoClient, RequestsOnTheWire)
{
    CSimSdoClient client;
    std::vector<can_frame> out;
    client.startDownload(5, 0x6040, 2, {0x34, 0x12}, 0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].can_id, 0x605u);
    // 0x2B is 0x23 (expedited download, size given) plus 2 unused bytes shifted left by 2, which
    // adds 8.
    EXPECT_EQ(frame_bytes(out[0]), (std::vector<BYTE>{0x2B, 0x40, 0x60, 0x02, 0x34, 0x12, 0, 0}));
    out.clear();
    // Eight bytes do not fit an expedited request, so this one announces only the length. It
    // replaces the first download, which was never answered.
    client.startDownload(5, 0x6040, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0, out);
    EXPECT_EQ(frame_bytes(out[0]), (std::vector<BYTE>{0x21, 0x40, 0x60, 0x02, 8, 0, 0, 0}));
    out.clear();
    client.onFrame(make_frame(0x585, {0x60, 0x40, 0x60, 0x02, 0, 0, 0, 0}), 0, out);
    client.onFrame(make_frame(0x585, {0x20, 0, 0, 0, 0, 0, 0, 0}), 0, out);
    client.onFrame(make_frame(0x585, {0x30, 0, 0, 0, 0, 0, 0, 0}), 0, out);
    // Three answers give two requests: the first two each release a segment, the third confirms
    // the last one and ends the transfer.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(frame_bytes(out[0]), (std::vector<BYTE>{0x00, 1, 2, 3, 4, 5, 6, 7}));
    // 0x1D combines the toggle bit 0x10, 6 unused bytes shifted left by 1 (0x0C) and the
    // last-segment bit 0x01.
    EXPECT_EQ(frame_bytes(out[1]), (std::vector<BYTE>{0x1D, 8, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(client.done());
    EXPECT_EQ(client.abortCode(), 0u);
}

TEST(GatewaySdoClient, WrongAnswersEndTheTransfer)
{
    struct Case {
        const char *what;
        std::vector<std::vector<BYTE>> answers;  // from 0x585 to an upload of 0x1018 sub 1
        DWORD result;
        // False where the server itself aborted, as an abort is not answered with another, and
        // where the upload succeeds.
        bool abortSent;
    } cases[] = {
        {"server abort", {{0x80, 0x18, 0x10, 0x01, 0x00, 0x00, 0x02, 0x06}}, 0x06020000, false},
        {"abort of another entry is not ours",
         {{0x80, 0x17, 0x10, 0x01, 0x00, 0x00, 0x02, 0x06}, {0x43, 0x18, 0x10, 0x01, 1, 2, 3, 4}},
         0,
         false},
        {"download answer to an upload", {{0x60, 0x18, 0x10, 0x01, 0, 0, 0, 0}}, 0x05040001, true},
        {"short frame", {{0x43, 0x18, 0x10, 0x01, 1, 2, 3}}, 0x08000000, true},
        {"wrong toggle in a segment",
         {{0x41, 0x18, 0x10, 0x01, 20, 0, 0, 0}, {0x10, 1, 2, 3, 4, 5, 6, 7}},
         0x05030000,
         true},
        {"download segment answer in an upload",
         {{0x41, 0x18, 0x10, 0x01, 20, 0, 0, 0}, {0x20, 0, 0, 0, 0, 0, 0, 0}},
         0x05040001,
         true},
    };
    for (const Case &c : cases) {
        CSimSdoClient client;
        std::vector<can_frame> out;
        client.startUpload(5, 0x1018, 1, 0, out);
        out.clear();
        for (const auto &a : c.answers)
            client.onFrame(make_frame(0x585, a), 0, out);
        ASSERT_TRUE(client.done()) << c.what;
        EXPECT_EQ(client.abortCode(), c.result) << c.what;
        // The abort is looked for at the end because in the segment cases the client first asks
        // for a segment after the good opening answer.
        const bool sent = !out.empty() && out.back().data[0] == 0x80;
        EXPECT_EQ(sent, c.abortSent) << c.what;
        if (sent) {
            EXPECT_EQ(frame_bytes(out.back()),
                      (std::vector<BYTE>{0x80, 0x18, 0x10, 0x01, BYTE(c.result), BYTE(c.result >> 8),
                                         BYTE(c.result >> 16), BYTE(c.result >> 24)}))
                << c.what;
        }
    }
}

TEST(GatewaySdoClient, SilenceEndsWithATimeOutAbort)
{
    // Time is passed in as a plain number of milliseconds, so the test does not wait.
    CSimSdoClient client;
    client.setTimeout(300);
    std::vector<can_frame> out;
    client.startUpload(5, 0x1018, 1, 1000, out);
    EXPECT_EQ(client.nextDeadline(), 1300u);
    out.clear();
    client.onTick(1299, out);
    EXPECT_FALSE(client.done());
    // The deadline itself, 1000 + 300, already counts as expired; one millisecond earlier does
    // not.
    client.onTick(1300, out);
    ASSERT_TRUE(client.done());
    EXPECT_EQ(client.abortCode(), 0x05040000u);
    // The list is not cleared between the two ticks, so a single frame also shows that the early
    // tick sent nothing.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(frame_bytes(out[0]), (std::vector<BYTE>{0x80, 0x18, 0x10, 0x01, 0x00, 0x00, 0x04, 0x05}));
}

}  // namespace
