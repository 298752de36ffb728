// The simulated node's SDO server and NMT slave, driven frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/SimNode.h"
#include "tests/support/can_frames.h"

using namespace tsim;

namespace {

// Feeds CAN frames to a simulated CANopen node and checks the answer bytes, abort codes, NMT state
// and next deadline. Most tests use one fixture, which builds a small object dictionary, starts
// node 5 on it and passes requests down through ask, sdo and send to the node's onFrame. Time is a
// plain number handed in with each call, so timeouts and heartbeats are tested without waiting.
// The node keeps open transfers and written values between requests, so the order of calls inside
// a test matters. The tests at the end of the chain also call the default-value parser and the
// block CRC directly.
SimEntry entry(WORD index, BYTE sub, int type, int access, const char *def, BYTE node = 5)
{
    SimEntry e;
    e.index = index;
    e.subIndex = sub;
    e.dataType = type;
    e.access = access;
    // `$NODEID` is resolved here, so `node` must be the number of the node that will use the
    // entry: "$NODEID+0x200" becomes 0x205 for node 5. A text that does not parse fails the test
    // but still yields an entry.
    EXPECT_TRUE(co::parseDefaultValue(type, def, node, e.defaultValue)) << def;
    e.value = e.defaultValue;
    return e;
}

using tessaro_test::frame_bytes;
using tessaro_test::make_frame;

// Bytes 4 to 7 hold the code low byte first, so 00 00 04 05 reads as 0x05040000. Each byte is
// widened before the shift because a byte of 0x80 or more shifted by 24 would not fit a signed
// int. blockUpload uses this too, for the size that sits in the same four bytes.
DWORD abortCodeOf(const can_frame &f)
{
    return DWORD(f.data[4]) | DWORD(f.data[5]) << 8 | DWORD(f.data[6]) << 16 | DWORD(f.data[7]) << 24;
}

// GoogleTest makes a new fixture object for each test, so values written and transfers left open
// in one test cannot reach another.
class NodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSimDictionary d;
        d.add(entry(0x1000, 0, CO_TYPE_UNSIGNED32, acRO, "0x00020192"));
        d.add(entry(0x1001, 0, CO_TYPE_UNSIGNED8, acRO, "0"));
        // A producer time of 0 means no heartbeat. Tests rely on this when they expect
        // nextDeadline() to be UINT64_MAX once no transfer is open.
        d.add(entry(0x1017, 0, CO_TYPE_UNSIGNED16, acRW, "0"));
        // Gives COB-ID 0x205 with bit 31 clear, so this PDO is valid from the start and its
        // mapping at 0x1600 is locked.
        d.add(entry(0x1400, 1, CO_TYPE_UNSIGNED32, acRW, "$NODEID+0x200"));
        d.add(entry(0x1600, 0, CO_TYPE_UNSIGNED8, acRW, "1"));
        // A mapping entry packs index, sub-index and bit length: 0x20000008 is object 0x2000,
        // sub-index 0, 8 bits.
        d.add(entry(0x1600, 1, CO_TYPE_UNSIGNED32, acRW, "0x20000008"));
        // Bit 31 is set, so this PDO starts out invalid and its mapping at 0x1A00 can be written
        // at once.
        d.add(entry(0x1800, 1, CO_TYPE_UNSIGNED32, acRW, "0x80000180"));
        d.add(entry(0x1A00, 0, CO_TYPE_UNSIGNED8, acRW, "0"));
        d.add(entry(0x1A00, 1, CO_TYPE_UNSIGNED32, acRW, "0"));
        d.add(entry(0x1200, 1, CO_TYPE_UNSIGNED32, acRO, "$NODEID+0x600"));
        d.add(entry(0x2000, 0, CO_TYPE_UNSIGNED8, acRW, "7"));
        d.add(entry(0x2001, 0, CO_TYPE_INTEGER16, acRW, "-2"));
        d.add(entry(0x2002, 0, CO_TYPE_UNSIGNED32, acConst, "0x12345678"));
        d.add(entry(0x2003, 0, CO_TYPE_UNSIGNED32, acWO, "0"));
        d.add(entry(0x2004, 0, CO_TYPE_VISIBLE_STRING, acRW, "Hello"));
        d.add(entry(0x2005, 0, CO_TYPE_DOMAIN, acRW, ""));
        d.add(entry(0x2006, 0, CO_TYPE_INTEGER64, acRW, "-1"));
        node = std::make_unique<CSimNode>(5, d);
        std::vector<SimOutFrame> out;
        node->start(0, out);
        // The boot-up frame is taken here and dropped, so tests see only what they cause
        // themselves. A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_EQ(out.size(), 1u);
    }

    // Sends one SDO request and returns the answers.
    std::vector<can_frame> sdo(std::vector<BYTE> bytes, uint64_t now = 0)
    {
        // Requests to node 5 go to 0x600 + 5; its answers come back on 0x580 + 5 = 0x585.
        return send(make_frame(0x605, bytes), now);
    }
    // Keeps the frames and drops their due times. A test that needs the due time has to call
    // onFrame itself.
    std::vector<can_frame> send(const can_frame &f, uint64_t now = 0)
    {
        std::vector<SimOutFrame> out;
        node->onFrame(f, now, out);
        std::vector<can_frame> frames;
        for (auto &o : out)
            frames.push_back(o.frame);
        return frames;
    }
    // One request that must be answered by exactly one frame on 0x585.
    std::vector<BYTE> ask(std::vector<BYTE> bytes)
    {
        auto r = sdo(bytes);
        EXPECT_EQ(r.size(), 1u);
        // The size check above records the failure without stopping, so this return is what keeps
        // r[0] from being read when no answer came.
        if (r.empty())
            return {};
        EXPECT_EQ(r[0].can_id, 0x585u);
        EXPECT_EQ(r[0].can_dlc, 8);
        return frame_bytes(r[0]);
    }

    std::unique_ptr<CSimNode> node;
};

// 42 is 0x2A, so the boot-up message is due on 0x700 + 0x2A = 0x72A with the single data byte 0.
// The dictionary is empty, which shows that starting needs no entries.
TEST_F(NodeTest, BootUpOnStartAndPreOperational)
{
    CSimDictionary d;
    CSimNode n(42, d);
    std::vector<SimOutFrame> out;
    n.start(0, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame.can_id, 0x72Au);
    EXPECT_EQ(frame_bytes(out[0].frame), std::vector<BYTE>{0});
    EXPECT_EQ(n.state(), CSimNode::nmtPreOperational);
}

// The first answer byte is 0x43 with the number of unused data bytes added at bits 2 and 3. Four
// bytes leave none unused and give 0x43, two bytes give 0x4B and one byte gives 0x4F. Values
// travel low byte first, so the INTEGER16 -2 appears as FE FF.
TEST_F(NodeTest, ExpeditedUploads)
{
    struct Case {
        WORD index;
        BYTE sub;
        std::vector<BYTE> answer;
    } cases[] = {
        {0x1000, 0, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}},
        {0x1200, 1, {0x43, 0x00, 0x12, 0x01, 0x05, 0x06, 0x00, 0x00}},  // $NODEID+0x600
        {0x2000, 0, {0x4F, 0x00, 0x20, 0x00, 0x07, 0x00, 0x00, 0x00}},
        {0x2001, 0, {0x4B, 0x01, 0x20, 0x00, 0xFE, 0xFF, 0x00, 0x00}},
        {0x2002, 0, {0x43, 0x02, 0x20, 0x00, 0x78, 0x56, 0x34, 0x12}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask({0x40, BYTE(c.index), BYTE(c.index >> 8), c.sub, 0, 0, 0, 0}), c.answer) << std::hex << c.index;
}

// One node serves all rows in turn. The rows for a segment or block end "without transfer"
// therefore also depend on the earlier segmented and block requests having been refused without
// leaving a transfer open. In the row with 0x22 the expedited bit is set but the size bit is not,
// so the four bytes come with no stated length.
TEST_F(NodeTest, StandardAborts)
{
    struct Case {
        const char *what;
        std::vector<BYTE> request;
        DWORD code;
    } cases[] = {
        {"read missing object", {0x40, 0x00, 0x30, 0x00, 0, 0, 0, 0}, CO_ABORT_NO_OBJECT},
        {"read missing sub-index", {0x40, 0x00, 0x20, 0x05, 0, 0, 0, 0}, CO_ABORT_NO_SUBINDEX},
        {"read write-only", {0x40, 0x03, 0x20, 0x00, 0, 0, 0, 0}, CO_ABORT_READ_WRITE_ONLY},
        {"write read-only", {0x23, 0x00, 0x10, 0x00, 1, 2, 3, 4}, CO_ABORT_WRITE_READ_ONLY},
        {"write constant", {0x23, 0x02, 0x20, 0x00, 1, 2, 3, 4}, CO_ABORT_WRITE_READ_ONLY},
        {"write missing object", {0x2F, 0x00, 0x30, 0x00, 1, 0, 0, 0}, CO_ABORT_NO_OBJECT},
        {"two bytes into UNSIGNED8", {0x2B, 0x00, 0x20, 0x00, 1, 2, 0, 0}, CO_ABORT_LENGTH_HIGH},
        {"one byte into INTEGER16", {0x2F, 0x01, 0x20, 0x00, 1, 0, 0, 0}, CO_ABORT_LENGTH_LOW},
        {"segmented 5 bytes into UNSIGNED8", {0x21, 0x00, 0x20, 0x00, 5, 0, 0, 0}, CO_ABORT_LENGTH_HIGH},
        {"segmented 7 bytes into INTEGER64", {0x21, 0x06, 0x20, 0x00, 7, 0, 0, 0}, CO_ABORT_LENGTH_LOW},
        {"expedited, size unstated, into INTEGER64", {0x22, 0x06, 0x20, 0x00, 1, 2, 3, 4}, CO_ABORT_LENGTH},
        {"block download 5 bytes into UNSIGNED8", {0xC2, 0x00, 0x20, 0x00, 5, 0, 0, 0}, CO_ABORT_LENGTH_HIGH},
        {"block upload with block size 0", {0xA4, 0x00, 0x20, 0x00, 0, 0, 0, 0}, CO_ABORT_BLOCK_SIZE},
        {"block upload start without initiate", {0xA3, 0, 0, 0, 0, 0, 0, 0}, CO_ABORT_COMMAND},
        {"block download end without transfer", {0xC1, 0, 0, 0, 0, 0, 0, 0}, CO_ABORT_COMMAND},
        {"undefined command specifier", {0xE0, 0x00, 0x20, 0x00, 0, 0, 0, 0}, CO_ABORT_COMMAND},
        {"segment without transfer", {0x00, 1, 2, 3, 4, 5, 6, 7}, CO_ABORT_COMMAND},
        {"upload segment without transfer", {0x60, 0, 0, 0, 0, 0, 0, 0}, CO_ABORT_COMMAND},
    };
    for (const Case &c : cases) {
        std::vector<BYTE> r = ask(c.request);
        // Must be fatal: the lines below index into the answer, which is empty when the node said
        // nothing.
        ASSERT_EQ(r.size(), 8u) << c.what;
        EXPECT_EQ(r[0], 0x80) << c.what;
        can_frame f = make_frame(0x585, r);
        EXPECT_EQ(abortCodeOf(f), c.code) << c.what << std::hex << " got 0x" << abortCodeOf(f);
    }
    // The written values did not change.
    EXPECT_EQ(ask({0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0})[4], 7);
}

// The request byte follows the same rule as in uploads, from a base of 0x23: 0x2F carries one
// byte, 0x2B two and 0x23 four. The confirmation is 0x60 with the index and sub-index repeated and
// the data bytes zero.
TEST_F(NodeTest, ExpeditedDownloadIsKept)
{
    EXPECT_EQ(ask({0x2F, 0x00, 0x20, 0x00, 0x99, 0, 0, 0}), (std::vector<BYTE>{0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x2B, 0x01, 0x20, 0x00, 0x34, 0x12, 0, 0}), (std::vector<BYTE>{0x60, 0x01, 0x20, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0})[4], 0x99);
    EXPECT_EQ(ask({0x40, 0x01, 0x20, 0x00, 0, 0, 0, 0}), (std::vector<BYTE>{0x4B, 0x01, 0x20, 0x00, 0x34, 0x12, 0, 0}));
    // The write-only entry takes writes.
    EXPECT_EQ(ask({0x23, 0x03, 0x20, 0x00, 1, 2, 3, 4})[0], 0x60);
}

TEST_F(NodeTest, SegmentedDownloadThenUploadBothWays)
{
    const std::string text = "A string of twenty b";  // 20 bytes: segments of 7, 7, 6
    ASSERT_EQ(ask({0x21, 0x04, 0x20, 0x00, 20, 0, 0, 0}), (std::vector<BYTE>{0x60, 0x04, 0x20, 0x00, 0, 0, 0, 0}));
    BYTE toggle = 0;
    // The offsets run 0, 7, 14 and the lengths 7, 7, 6. Each segment is confirmed before the next
    // is sent.
    for (size_t off = 0; off < text.size(); off += 7) {
        size_t k = std::min<size_t>(7, text.size() - off);
        bool last = off + k == text.size();
        std::vector<BYTE> seg(8, 0);
        // Toggle is bit 4, the count of unused bytes sits in bits 1 to 3 and bit 0 marks the last
        // segment. The three segments get 0x00, 0x10 and 0x03, the last from one unused byte (2)
        // plus the end mark (1).
        seg[0] = BYTE(toggle | ((7 - k) << 1) | (last ? 1 : 0));
        memcpy(seg.data() + 1, text.data() + off, k);
        EXPECT_EQ(ask(seg), (std::vector<BYTE>{BYTE(0x20 | toggle), 0, 0, 0, 0, 0, 0, 0}));
        toggle ^= 0x10;
    }
    // Twenty bytes do not fit into one answer, so the node replies 0x41: not expedited, with the
    // size in bytes 4 to 7.
    EXPECT_EQ(ask({0x40, 0x04, 0x20, 0x00, 0, 0, 0, 0}), (std::vector<BYTE>{0x41, 0x04, 0x20, 0x00, 20, 0, 0, 0}));
    std::string back;
    // The toggle starts again at 0 for each transfer, whatever it was at the end of the download.
    toggle = 0;
    for (int i = 0; i < 3; ++i) {
        std::vector<BYTE> r = ask({BYTE(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[0] & 0x10, toggle);
        // Reverses the packing used for the download: a last answer of 0x03 has one unused byte,
        // so k is 6.
        size_t k = 7 - ((r[0] >> 1) & 7);
        back.append(reinterpret_cast<const char *>(r.data() + 1), k);
        EXPECT_EQ(r[0] & 1, i == 2 ? 1 : 0);
        toggle ^= 0x10;
    }
    EXPECT_EQ(back, text);
}

// Too much data is refused as soon as it arrives, even when the segment is not marked last; too
// little can only be seen at the last segment. Each abort also ends the transfer, which lets the
// next row start a new one on the same node.
TEST_F(NodeTest, SegmentedDownloadMustDeliverTheAnnouncedSize)
{
    struct Case {
        BYTE announced;
        BYTE segment;
        DWORD code;
    } cases[] = {
        {10, 0x01, CO_ABORT_LENGTH_LOW},  // 7 bytes, last, where 10 were announced
        {3, 0x00, CO_ABORT_LENGTH_HIGH},  // 7 bytes where 3 were announced
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ask({0x21, 0x04, 0x20, 0x00, c.announced, 0, 0, 0})[0], 0x60);
        std::vector<BYTE> r = ask({c.segment, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});
        EXPECT_EQ(r[0], 0x80);
        EXPECT_EQ(abortCodeOf(make_frame(0x585, r)), c.code);
    }
    // Nothing at all: size 0 and one empty last segment empty the string.
    ASSERT_EQ(ask({0x21, 0x04, 0x20, 0x00, 0, 0, 0, 0})[0], 0x60);
    // 0x0F is seven unused bytes (7 << 1 = 14) plus the end mark, so the segment carries no data.
    EXPECT_EQ(ask({0x0F, 0, 0, 0, 0, 0, 0, 0})[0], 0x20);
    EXPECT_EQ(ask({0x40, 0x04, 0x20, 0x00, 0, 0, 0, 0}), (std::vector<BYTE>{0x41, 0x04, 0x20, 0x00, 0, 0, 0, 0}));
}

// With fixed strings, a string or octet string holds the size of its default
// value, as in devices with buffers of that size; an entry without a default
// value takes any size, and without the switch every entry does.
TEST(FixedStrings, LongerStringsAndOctetStringsOfAnotherSizeAreRefused)
{
    CSimDictionary d;
    d.add(entry(0x2100, 0, CO_TYPE_VISIBLE_STRING, acRW, "Hello"));     // 5 bytes
    d.add(entry(0x2101, 0, CO_TYPE_OCTET_STRING, acRW, "0102030405"));  // 5 bytes
    d.add(entry(0x2102, 0, CO_TYPE_VISIBLE_STRING, acRW, ""));
    // Writes `value` expedited (up to 4 bytes) or segmented, the size
    // announced or not; the abort code, 0 when taken.
    auto write = [](CSimNode &n, WORD index, const std::string &value, bool announce) -> DWORD {
        std::vector<SimOutFrame> out;
        // When there is not exactly one answer, eight bytes of 0xFF stand in for it. That matches
        // neither confirmation pattern, so the segment loop below ends.
        auto request = [&](std::vector<BYTE> b) {
            out.clear();
            n.onFrame(make_frame(0x605, b), 0, out);
            return out.size() == 1 ? frame_bytes(out[0].frame) : std::vector<BYTE>(8, 0xFF);
        };
        const BYTE lo = BYTE(index), hi = BYTE(index >> 8);
        std::vector<BYTE> r;
        // An expedited request is used only when the size is announced; a short value with no
        // announced size goes through segments instead.
        if (value.size() <= 4 && announce) {
            // "Hi" has two bytes, leaving two unused: 0x23 | 2 << 2 = 0x2B.
            std::vector<BYTE> b = {BYTE(0x23 | ((4 - value.size()) << 2)), lo, hi, 0, 0, 0, 0, 0};
            memcpy(b.data() + 4, value.data(), value.size());
            r = request(b);
        } else {
            // With 0x20 the size bit is clear, so the number in byte 4 does not count as an
            // announcement and a wrong length can only show up while segments arrive. One byte is
            // enough for the size because the longest value here is 40.
            r = request({BYTE(announce ? 0x21 : 0x20), lo, hi, 0, BYTE(value.size()), 0, 0, 0});
            BYTE toggle = 0;
            // Runs on while the node confirms, with 0x60 for the start and 0x20 or 0x30 for a
            // segment, so an abort at either stage ends it. The break after the last segment is
            // needed as well, since otherwise `off` would pass the size and the unsigned
            // subtraction would wrap.
            for (size_t off = 0; r[0] == 0x60 || (r[0] & 0xE0) == 0x20; off += 7) {
                const size_t k = std::min<size_t>(7, value.size() - off);
                const bool last = off + k == value.size();
                std::vector<BYTE> seg(8, 0);
                seg[0] = BYTE(toggle | ((7 - k) << 1) | (last ? 1 : 0));
                memcpy(seg.data() + 1, value.data() + off, k);
                r = request(seg);
                toggle ^= 0x10;
                if (last)
                    break;
            }
        }
        return r[0] == 0x80 ? abortCodeOf(make_frame(0x585, r)) : 0;
    };
    // The two types differ in the expected results: a visible string may be shorter than its
    // default ("Hi" for "Hello"), while an octet string must match the size exactly, so three
    // bytes for five are refused as too short.
    struct Case {
        WORD index;
        std::string value;
        DWORD fixed;  // answer with fixed strings; without them always 0
    } cases[] = {
        {0x2100, "Hi", 0},
        {0x2100, "Hello", 0},
        {0x2100, "Hello!", CO_ABORT_LENGTH_HIGH},
        {0x2100, std::string(40, 'x'), CO_ABORT_LENGTH_HIGH},
        {0x2101, "\x01\x02\x03", CO_ABORT_LENGTH_LOW},
        {0x2101, "\x05\x04\x03\x02\x01", 0},
        {0x2101, "\x01\x02\x03\x04\x05\x06", CO_ABORT_LENGTH_HIGH},
        {0x2102, std::string(40, 'y'), 0},
    };
    for (bool fixed : {true, false}) {
        for (bool announce : {true, false}) {
            for (const Case &c : cases) {
                // A new node for each of the 32 combinations, so the value before every write is
                // known to be the default.
                CSimNode n(5, d);
                n.setFixedStrings(fixed);
                std::vector<SimOutFrame> boot;
                n.start(0, boot);
                const DWORD want = fixed ? c.fixed : 0;
                EXPECT_EQ(write(n, c.index, c.value, announce), want)
                    << std::hex << c.index << " " << c.value.size() << " bytes, fixed " << fixed << " announced "
                    << announce;
                // A refused value leaves the old one in place.
                const std::vector<BYTE> &kept = n.dictionary().find(c.index, 0)->value;
                // `d` is never written by the test, so it still holds the defaults to compare
                // with.
                const std::vector<BYTE> &before = d.find(c.index, 0)->value;
                EXPECT_EQ(kept, want ? before : std::vector<BYTE>(c.value.begin(), c.value.end()));
            }
        }
    }
}

// An expedited answer can state only zero to three unused bytes and so holds at least one. An
// empty value therefore goes as size 0 followed by one last segment with seven unused bytes, 0x0F.
TEST_F(NodeTest, EmptyValueUploadsAsOneEmptySegment)
{
    EXPECT_EQ(ask({0x40, 0x05, 0x20, 0x00, 0, 0, 0, 0}), (std::vector<BYTE>{0x41, 0x05, 0x20, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x60, 0, 0, 0, 0, 0, 0, 0}), (std::vector<BYTE>{0x0F, 0, 0, 0, 0, 0, 0, 0}));
}

// The first segment of a transfer must carry toggle 0, so 0x10 in a download and 0x70 in an upload
// are both wrong. The abort closes the transfer, which is why a new upload can begin right after
// it.
TEST_F(NodeTest, ToggleErrorsAbortBothWays)
{
    ASSERT_EQ(ask({0x21, 0x04, 0x20, 0x00, 20, 0, 0, 0})[0], 0x60);
    std::vector<BYTE> r = ask({0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'});  // first segment must carry toggle 0
    EXPECT_EQ(r[0], 0x80);
    EXPECT_EQ(abortCodeOf(make_frame(0x585, r)), CO_ABORT_TOGGLE);
    EXPECT_EQ(ask({0x40, 0x04, 0x20, 0x00, 0, 0, 0, 0})[0], 0x41);  // value unchanged: "Hello" is 5 bytes
    ASSERT_EQ(ask({0x60, 0, 0, 0, 0, 0, 0, 0})[0], 0x05);           // 5 bytes, last, toggle 0
    ASSERT_EQ(ask({0x40, 0x04, 0x20, 0x00, 0, 0, 0, 0})[0], 0x41);
    r = ask({0x70, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r[0], 0x80);
    EXPECT_EQ(abortCodeOf(make_frame(0x585, r)), CO_ABORT_TOGGLE);
}

// The request at time 100 with a timeout of 1000 sets the deadline to 1100. A tick at 1099 does
// nothing and the tick at 1100 sends the abort. With the transfer gone and no heartbeat running,
// no deadline is left.
TEST_F(NodeTest, StalledSegmentedTransferIsAborted)
{
    node->setStallTimeout(1000);
    ASSERT_EQ(sdo({0x21, 0x04, 0x20, 0x00, 20, 0, 0, 0}, 100).size(), 1u);
    EXPECT_EQ(node->nextDeadline(), 1100u);
    std::vector<SimOutFrame> out;
    node->onTick(1099, out);
    EXPECT_TRUE(out.empty());
    node->onTick(1100, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame.data[0], 0x80);
    EXPECT_EQ(abortCodeOf(out[0].frame), CO_ABORT_TIMEOUT);
    EXPECT_EQ(node->nextDeadline(), UINT64_MAX);
}

// An NMT command goes to CAN ID 0 with the command byte first and the node number second, where 0
// addresses every node. These commands get no reply, so the test reads the state directly.
TEST_F(NodeTest, NmtStatesAndStoppedNodeIsSilent)
{
    EXPECT_EQ(node->state(), CSimNode::nmtPreOperational);
    EXPECT_TRUE(send(make_frame(0x000, {0x01, 0x05})).empty());
    EXPECT_EQ(node->state(), CSimNode::nmtOperational);
    EXPECT_TRUE(send(make_frame(0x000, {0x02, 0x06})).empty());  // addressed to another node
    EXPECT_EQ(node->state(), CSimNode::nmtOperational);
    send(make_frame(0x000, {0x02, 0x00}));  // all nodes
    EXPECT_EQ(node->state(), CSimNode::nmtStopped);
    EXPECT_TRUE(sdo({0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}).empty());
    send(make_frame(0x000, {0x80, 0x05}));
    EXPECT_EQ(node->state(), CSimNode::nmtPreOperational);
    EXPECT_EQ(ask({0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0})[0], 0x43);
}

TEST_F(NodeTest, ResetsRestoreDefaultsAndBootUp)
{
    ASSERT_EQ(ask({0x2F, 0x00, 0x20, 0x00, 0x99, 0, 0, 0})[0], 0x60);     // application area
    ASSERT_EQ(ask({0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0})[0], 0x60);  // communication area
    // Leaves pre-operational first; otherwise the state check after the reset would pass without
    // any change having happened.
    send(make_frame(0x000, {0x01, 0x05}));

    // Makes the PDO valid with 0x00000185. After the reset, byte 7 reading 0x80 shows that the
    // default 0x80000180 is back.
    ASSERT_EQ(ask({0x23, 0x00, 0x18, 0x01, 0x85, 0x01, 0, 0})[0], 0x60);     // communication area
    std::vector<can_frame> r = send(make_frame(0x000, {0x82, 0x05}), 5000);  // reset communication
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].can_id, 0x705u);
    EXPECT_EQ(frame_bytes(r[0]), std::vector<BYTE>{0});
    EXPECT_EQ(node->state(), CSimNode::nmtPreOperational);
    // The heartbeat producer time stays; the rest of the area is reset.
    EXPECT_EQ(ask({0x40, 0x17, 0x10, 0x00, 0, 0, 0, 0})[4], 0xE8);
    EXPECT_EQ(ask({0x40, 0x00, 0x18, 0x01, 0, 0, 0, 0})[7], 0x80);
    // 5000 from the reset plus the producer time of 0x03E8 = 1000. The reads just before pass time
    // 0 and must not move the deadline.
    EXPECT_EQ(node->nextDeadline(), 6000u);  // the heartbeat one period after boot-up
    // A communication reset leaves the application area alone, so 0x99 survives here; only the
    // node reset below brings back 7.
    EXPECT_EQ(ask({0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0})[4], 0x99);

    r = send(make_frame(0x000, {0x81, 0x00}));  // reset node, all nodes
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].can_id, 0x705u);
    EXPECT_EQ(ask({0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0})[4], 7);
}

TEST_F(NodeTest, MutedNodeIsSilentAndDelayHoldsAnswersBack)
{
    node->setMuted(true);
    EXPECT_TRUE(sdo({0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}).empty());
    node->setMuted(false);
    node->setResponseDelay(250);
    std::vector<SimOutFrame> out;
    node->onFrame(make_frame(0x605, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}), 1000, out);
    ASSERT_EQ(out.size(), 1u);
    // The answer is handed over at once, marked with the time it is due: 1000 + 250. Holding it
    // until then is up to the caller.
    EXPECT_EQ(out[0].due, 1250u);
}

TEST_F(NodeTest, FramesThatAreNoRequestsAreIgnored)
{
    EXPECT_TRUE(sdo({0x40, 0x00, 0x10, 0x00}).empty());  // short frame
    // The flag makes this an extended 29-bit identifier. The low bits still read 0x605, so the
    // node has to look at the flags and not just the number.
    can_frame ext = make_frame(0x605 | CAN_EFF_FLAG, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0});
    EXPECT_TRUE(send(ext).empty());
    can_frame rtr = make_frame(0x605 | CAN_RTR_FLAG, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0});
    EXPECT_TRUE(send(rtr).empty());
    EXPECT_TRUE(send(make_frame(0x606, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0})).empty());
    // A client abort ends a transfer silently.
    ASSERT_EQ(ask({0x21, 0x04, 0x20, 0x00, 20, 0, 0, 0})[0], 0x60);
    EXPECT_TRUE(sdo({0x80, 0x04, 0x20, 0x00, 0, 0, 0x04, 0x05}).empty());
    // A transfer still open would show up here as a stall deadline.
    EXPECT_EQ(node->nextDeadline(), UINT64_MAX);
}

// Frames the node sends when its time comes, with their due times.
std::vector<SimOutFrame> tick(CSimNode &n, uint64_t now)
{
    std::vector<SimOutFrame> out;
    n.onTick(now, out);
    return out;
}

// Each NMT command is sent one millisecond before a heartbeat is due, at 1199, 2199 and 3199, so
// the very next heartbeat must show the new state. A stopped node answers no SDO request but still
// sends heartbeats. The steps end in pre-operational because the write that turns the heartbeat
// off needs an answer.
TEST_F(NodeTest, HeartbeatFollowsProducerTimeAndState)
{
    EXPECT_EQ(node->nextDeadline(), UINT64_MAX);  // 0x1017 = 0: no heartbeat
    // Setting 1000 ms starts the heartbeat at once, then every second.
    ASSERT_EQ(sdo({0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0}, 200).size(), 1u);
    EXPECT_EQ(node->nextDeadline(), 200u);
    auto out = tick(*node, 200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame.can_id, 0x705u);
    EXPECT_EQ(frame_bytes(out[0].frame), std::vector<BYTE>{0x7F});
    EXPECT_EQ(node->nextDeadline(), 1200u);
    EXPECT_TRUE(tick(*node, 1199).empty());
    struct Step {
        BYTE command;
        BYTE state;
    } steps[] = {{0x01, 0x05}, {0x02, 0x04}, {0x80, 0x7F}};
    uint64_t t = 1200;
    for (const Step &st : steps) {
        send(make_frame(0x000, {st.command, 0x05}), t - 1);
        out = tick(*node, t);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(frame_bytes(out[0].frame), std::vector<BYTE>{st.state});
        t += 1000;
    }
    // Zero stops it.
    ASSERT_EQ(sdo({0x2B, 0x17, 0x10, 0x00, 0, 0, 0, 0}, t).size(), 1u);
    EXPECT_EQ(node->nextDeadline(), UINT64_MAX);
}

TEST_F(NodeTest, EmergencyKeepsErrorRegisterAndHoldsNodePreOperational)
{
    std::vector<SimOutFrame> out;
    // The code goes out low byte first (30 55), then the error register, then up to five further
    // bytes; the three given here are padded with zeros. The frame uses 0x80 + 5 = 0x85.
    ASSERT_TRUE(node->raiseEmergency(0x5530, 0x81, {1, 2, 3}, 10, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame.can_id, 0x85u);
    EXPECT_EQ(frame_bytes(out[0].frame), (std::vector<BYTE>{0x30, 0x55, 0x81, 1, 2, 3, 0, 0}));
    // The register passed with the emergency is also readable as object 0x1001. While it is not
    // zero, the start command below has no effect.
    EXPECT_EQ(ask({0x40, 0x01, 0x10, 0x00, 0, 0, 0, 0})[4], 0x81);
    send(make_frame(0x000, {0x01, 0x05}));
    EXPECT_EQ(node->state(), CSimNode::nmtPreOperational);
    // Error reset: register clear, start works; a stopped node stays silent.
    out.clear();
    // Code 0 means error reset, so the register becomes 0 although 0x81 is passed along with it.
    ASSERT_TRUE(node->raiseEmergency(0x0000, 0x81, {}, 20, out));
    EXPECT_EQ(out[0].frame.data[2], 0);
    send(make_frame(0x000, {0x01, 0x05}));
    EXPECT_EQ(node->state(), CSimNode::nmtOperational);
    send(make_frame(0x000, {0x02, 0x05}));
    // Emptied again so that the last check proves that the refused emergency added no frame.
    out.clear();
    EXPECT_FALSE(node->raiseEmergency(0x1000, 0x01, {}, 30, out));
    EXPECT_TRUE(out.empty());
}

// Whether a mapping may be written depends on bit 31 of the COB-ID in the matching communication
// object: 0x1400 for 0x1600, and 0x1800 for 0x1A00. The check comes at the first frame of every
// transfer kind. The first row writes the value the entry already has, and even that is refused.
TEST_F(NodeTest, PdoMappingChangesOnlyWhileThePdoIsInvalid)
{
    // RPDO 1 is valid (COB-ID 0x205): neither entries nor count change.
    struct Case {
        const char *what;
        std::vector<BYTE> request;
    } refused[] = {
        {"mapping entry", {0x23, 0x00, 0x16, 0x01, 0x08, 0x00, 0x00, 0x20}},
        {"mapping count", {0x2F, 0x00, 0x16, 0x00, 0, 0, 0, 0}},
        {"mapping entry, segmented", {0x21, 0x00, 0x16, 0x01, 4, 0, 0, 0}},
        {"mapping entry, block", {0xC6, 0x00, 0x16, 0x01, 4, 0, 0, 0}},
    };
    for (const Case &c : refused) {
        auto r = ask(c.request);
        ASSERT_EQ(r.size(), 8u) << c.what;
        EXPECT_EQ(abortCodeOf(make_frame(0x585, r)), CO_ABORT_DATA_STATE) << c.what;
    }
    // Invalidated (bit 31 set), the mapping is free; TPDO 1 starts invalid.
    ASSERT_EQ(ask({0x23, 0x00, 0x14, 0x01, 0x05, 0x02, 0x00, 0x80})[0], 0x60);
    EXPECT_EQ(ask({0x2F, 0x00, 0x16, 0x00, 0, 0, 0, 0})[0], 0x60);
    // Maps 0x20010010, which is object 0x2001, sub-index 0, 16 bits. The low byte 0x10 is what the
    // final read looks for.
    EXPECT_EQ(ask({0x23, 0x00, 0x16, 0x01, 0x10, 0x00, 0x01, 0x20})[0], 0x60);
    EXPECT_EQ(ask({0x2F, 0x00, 0x1A, 0x00, 1, 0, 0, 0})[0], 0x60);
    // Reading is never refused.
    EXPECT_EQ(ask({0x40, 0x00, 0x16, 0x01, 0, 0, 0, 0})[4], 0x10);
}

// A block upload as a client runs it: initiate, start, blocks with
// acknowledgements, end.  Returns the data; the CRC is checked.
std::vector<BYTE> blockUpload(CSimNode &n, WORD index, BYTE blkSize, bool dropSecond = false)
{
    auto run = [&](std::vector<BYTE> req) {
        std::vector<SimOutFrame> out;
        can_frame f{};
        f.can_id = 0x605;
        f.can_dlc = 8;
        memcpy(f.data, req.data(), 8);
        n.onFrame(f, 0, out);
        std::vector<can_frame> frames;
        for (auto &o : out)
            frames.push_back(o.frame);
        return frames;
    };
    auto init = run({0xA4, static_cast<BYTE>(index), static_cast<BYTE>(index >> 8), 0, blkSize, 0, 0, 0});
    EXPECT_EQ(init.size(), 1u);
    // 0xC6 is the answer to a block upload request with both the size and CRC bits set; anything
    // else, such as an abort, gives an empty result.
    if (init.empty() || init[0].data[0] != 0xC6)
        return {};
    // Reads the total size, not an abort code; both occupy bytes 4 to 7.
    const size_t size = abortCodeOf(init[0]);
    std::vector<BYTE> data;
    auto segs = run({0xA3, 0, 0, 0, 0, 0, 0, 0});
    // Starting as true when no loss is wanted keeps the drop branch from ever being taken.
    bool dropped = !dropSecond;
    // The limit keeps the test from hanging if the node never marks a segment as last.
    for (int rounds = 0; rounds < 1000; ++rounds) {
        BYTE ack = 0;
        bool last = false;
        for (const can_frame &s : segs) {
            if ((s.data[0] & 0x7F) == 2 && !dropped) {
                dropped = true;  // lost on the way: later ones do not count
                // `ack` stays at 1, so the acknowledgement below tells the node to go on from the
                // second segment. `last` stays false as well, which keeps the loop running.
                break;
            }
            EXPECT_EQ(s.data[0] & 0x7F, ack + 1);
            ack = s.data[0] & 0x7F;
            // Takes all seven bytes, padding included, because the number of unused bytes is known
            // only from the end frame.
            data.insert(data.end(), s.data + 1, s.data + 8);
            last = s.data[0] & 0x80;
        }
        // Also needed after the last segment: the answer to that acknowledgement is the end frame,
        // which is read from `segs` after the loop.
        segs = run({0xA2, ack, blkSize, 0, 0, 0, 0, 0});
        if (last)
            break;
    }
    EXPECT_EQ(segs.size(), 1u);
    if (segs.empty())
        return {};
    const can_frame end = segs[0];
    // The mask 0xE3 removes bits 2 to 4, which hold the number of unused bytes. For 300 bytes, 43
    // segments carry 301, so one byte is cut off and the frame starts with 0xC5.
    EXPECT_EQ(end.data[0] & 0xE3, 0xC1);
    data.resize(data.size() - ((end.data[0] >> 2) & 7));
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(sdoBlockCrc(data.data(), data.size()), WORD(end.data[1] | end.data[2] << 8));
    // The client's final confirmation closes the transfer and gets no answer; the deadline check
    // after it holds only while no heartbeat is running.
    EXPECT_TRUE(run({0xA1, 0, 0, 0, 0, 0, 0, 0}).empty());
    EXPECT_EQ(n.nextDeadline(), UINT64_MAX);
    return data;
}

// The other tests calculate the CRC with the same function on both sides and would agree even on a
// wrong one. 0x31C3 is the published check value for CRC-16 with polynomial 0x1021 and start value
// 0.
TEST(SdoBlockCrc, KnownCheckValue)
{
    const char *text = "123456789";
    EXPECT_EQ(sdoBlockCrc(reinterpret_cast<const BYTE *>(text), 9), 0x31C3);
}

TEST_F(NodeTest, BlockDownloadAndUploadWithCrcAndALostSegment)
{
    std::vector<BYTE> value(300);
    // Since 7 is odd, the pattern repeats only after 256 bytes, so a segment that is missing or in
    // the wrong place changes the result.
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<BYTE>(i * 7 + 1);
    const DWORD size = static_cast<DWORD>(value.size());
    std::vector<BYTE> r = ask({0xC6, 0x05, 0x20, 0x00, static_cast<BYTE>(size), static_cast<BYTE>(size >> 8), 0, 0});
    ASSERT_EQ(r[0], 0xA4);
    // In a download the node chooses the block size, and the client must not send more segments
    // than this before waiting.
    const BYTE blk = r[4];
    ASSERT_GE(blk, 1);
    // Segments 1..n; segment 3 of the first block goes missing once.
    size_t offset = 0;
    bool lost = false;
    while (offset < value.size()) {
        size_t blockStart = offset;
        std::vector<can_frame> answers;
        for (BYTE seq = 1; seq <= blk && offset < value.size(); ++seq) {
            std::vector<BYTE> seg(8, 0);
            const bool last = offset + 7 >= value.size();
            seg[0] = static_cast<BYTE>(seq | (last ? 0x80 : 0));
            for (size_t k = 0; k < 7 && offset + k < value.size(); ++k)
                seg[1 + k] = value[offset + k];
            offset += 7;
            // The segment is counted as sent but never reaches the node. The following ones still
            // go out, and the node must stay silent until the block ends.
            if (seq == 3 && !lost) {
                lost = true;
                continue;
            }
            answers = sdo(seg);
            if (!last && seq < blk) {
                EXPECT_TRUE(answers.empty());
            }
        }
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(answers[0].data[0], 0xA2);
        // With segment 3 lost the node acknowledges 2, so sending resumes at byte 14. After a
        // complete last block the product reaches or passes 300 and the loop ends.
        offset = blockStart + answers[0].data[1] * 7u;  // again from the first lost one
    }
    // 300 % 7 is 6, which leaves one unused byte. The outer % 7 turns 7 into 0 when the size is an
    // exact multiple of seven.
    const BYTE unused = static_cast<BYTE>((7 - value.size() % 7) % 7);
    const WORD crc = sdoBlockCrc(value.data(), value.size());
    EXPECT_EQ(ask({static_cast<BYTE>(0xC1 | unused << 2), static_cast<BYTE>(crc), static_cast<BYTE>(crc >> 8), 0, 0, 0,
                   0, 0})[0],
              0xA1);
    EXPECT_EQ(blockUpload(*node, 0x2005, 127), value);
    // Blocks of four segments make the 43 segments need many rounds, with one segment lost in the
    // first. The block size of 127 above has room for all of them in one block.
    EXPECT_EQ(blockUpload(*node, 0x2005, 4, true), value);
    EXPECT_EQ(blockUpload(*node, 0x2004, 127), (std::vector<BYTE>{'H', 'e', 'l', 'l', 'o'}));
}

TEST_F(NodeTest, BlockDownloadWithBadCrcIsAbortedAndStoresNothing)
{
    ASSERT_EQ(ask({0xC6, 0x04, 0x20, 0x00, 3, 0, 0, 0})[0], 0xA4);
    // 0x81 is segment 1 marked as last. It is still confirmed, because the CRC arrives only with
    // the end request.
    EXPECT_EQ(ask({0x81, 'a', 'b', 'c', 0, 0, 0, 0})[0], 0xA2);
    // 4 << 2 states four unused bytes, leaving the three announced, so the length is right and
    // only the CRC can be the reason for the abort.
    auto r = ask({0xC1 | 4 << 2, 0x12, 0x34, 0, 0, 0, 0, 0});
    EXPECT_EQ(abortCodeOf(make_frame(0x585, r)), CO_ABORT_CRC);
    EXPECT_EQ(blockUpload(*node, 0x2004, 127), (std::vector<BYTE>{'H', 'e', 'l', 'l', 'o'}));
}

// Both directions must be refused at the first frame with the index repeated in the abort, and no
// transfer may stay open, as the missing deadline shows.
TEST_F(NodeTest, RefusedBlockTransferIsACleanAbort)
{
    node->setBlockTransfer(false);
    for (std::vector<BYTE> init : {std::vector<BYTE>{0xC6, 0x04, 0x20, 0x00, 3, 0, 0, 0},
                                   std::vector<BYTE>{0xA4, 0x04, 0x20, 0x00, 127, 0, 0, 0}}) {
        auto r = ask(init);
        EXPECT_EQ(r[0], 0x80);
        EXPECT_EQ(abortCodeOf(make_frame(0x585, r)), CO_ABORT_COMMAND);
        EXPECT_EQ(r[1], 0x04);
        EXPECT_EQ(r[2], 0x20);
        EXPECT_EQ(node->nextDeadline(), UINT64_MAX);
    }
    // The node goes on with ordinary transfers.
    EXPECT_EQ(ask({0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0})[4], 7);
}

// Numbers follow C notation, so "010" is 8 and "089" fails as octal. For INTEGER8, "0xFF" is taken
// as a bit pattern while decimal "200" is out of range. A DOMAIN text of hex pairs becomes bytes,
// and "@AB" is kept as characters. An empty number counts as zero.
TEST(SimDefaults, ValueTextsOfDataSheets)
{
    struct Case {
        int type;
        const char *text;
        bool ok;
        std::vector<BYTE> bytes;
    } cases[] = {
        {CO_TYPE_UNSIGNED32, "$NODEID+0x180", true, {0x85, 0x01, 0, 0}},
        {CO_TYPE_UNSIGNED32, "0x200+$NODEID", true, {0x05, 0x02, 0, 0}},
        {CO_TYPE_UNSIGNED32, "$nodeid + 0x80000000", true, {0x05, 0, 0, 0x80}},
        {CO_TYPE_UNSIGNED8, "$NODEID", true, {0x05}},
        {CO_TYPE_UNSIGNED16, "010", true, {8, 0}},
        {CO_TYPE_UNSIGNED16, "0X1F", true, {0x1F, 0}},
        {CO_TYPE_UNSIGNED16, " 65535 ", true, {0xFF, 0xFF}},
        {CO_TYPE_UNSIGNED16, "65536", false, {0, 0}},
        {CO_TYPE_UNSIGNED8, "-1", false, {0}},
        {CO_TYPE_INTEGER8, "-128", true, {0x80}},
        {CO_TYPE_INTEGER8, "-129", false, {0}},
        {CO_TYPE_INTEGER8, "0xFF", true, {0xFF}},
        {CO_TYPE_INTEGER8, "200", false, {0}},
        {CO_TYPE_INTEGER64, "-2", true, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {CO_TYPE_UNSIGNED24, "0x123456", true, {0x56, 0x34, 0x12}},
        {CO_TYPE_BOOLEAN, "1", true, {1}},
        {CO_TYPE_BOOLEAN, "2", false, {0}},
        {CO_TYPE_UNSIGNED32, "", true, {0, 0, 0, 0}},
        {CO_TYPE_UNSIGNED32, "abc", false, {0, 0, 0, 0}},
        {CO_TYPE_UNSIGNED32, "089", false, {0, 0, 0, 0}},
        {CO_TYPE_VISIBLE_STRING, "Hello world", true, {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {CO_TYPE_VISIBLE_STRING, "", true, {}},
        {CO_TYPE_DOMAIN, "0102FF", true, {1, 2, 0xFF}},
        {CO_TYPE_DOMAIN, "@AB", true, {'@', 'A', 'B'}},
        {CO_TYPE_REAL32, "1.5", true, {0x00, 0x00, 0xC0, 0x3F}},
        {CO_TYPE_DATE, "0", true, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        std::vector<BYTE> out;
        EXPECT_EQ(co::parseDefaultValue(c.type, c.text, 5, out), c.ok) << c.text;
        // Checked for refused texts too: the output is then zeros in the size of the type, such as
        // two bytes for "65536" as UNSIGNED16.
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

}  // namespace
