// SDO client against a scripted node on the bus: every request is checked
// byte by byte, and the node answers correctly or wrongly on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cop/can_ctrl.h"
#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "tests/cop/scripted_peer.h"
#include "tests/support/test_bus.h"

using namespace tessaro_test;

namespace {

// The time-out in force before any test changed it.
const WORD g_initial_timeout = sdo_timeout(500);

// With node 5, requests travel on 0x605 and answers on 0x585, so a frame on 0x586 in the tables
// below belongs to node 6.
constexpr BYTE kNode = 5;
constexpr WORD kIndex = 0x2000;
// A non-zero subindex lets a test send back an answer that differs from the request in the
// subindex alone.
constexpr BYTE kSub = 0x01;
// Generous per-response time-out for exchanges that are meant to succeed;
// short one where the time-out itself is the expected outcome.
constexpr WORD kPatientMs = 3000;
constexpr WORD kShortMs = 30;

// Request (to 0x600 + node) and response (from 0x580 + node) frames.
can_frame req(const Bytes &b)
{
    return make_frame(0x600 + kNode, b);
}
// A dlc other than the default marks a frame that is cut short on purpose, such as the 7-byte
// answer among the write failures. The payload is still built with eight bytes in those cases.
can_frame resp(const Bytes &b, int dlc = -1)
{
    return make_frame(0x580 + kNode, b, dlc);
}

// Command byte, multiplexer of (index, sub) and four more bytes.
Bytes mux(uint8_t cmd, WORD index, BYTE sub, Bytes tail = {0, 0, 0, 0})
{
    // The index goes low byte first: mux(0x2B, 0x2000, 1, {0x34, 0x12}) gives 2B 00 20 01 34 12 00
    // 00.
    Bytes b{cmd, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8), sub};
    b.insert(b.end(), tail.begin(), tail.end());
    // Pads a short tail with zeros and would also cut a long one, so the result has eight bytes
    // whatever the tail.
    b.resize(8, 0);
    return b;
}
// Least significant byte first regardless of the host's byte order: 0x06020000 becomes 00 00 02
// 06.
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Used in both directions: as a request it is the abort the client must send when it gives up, as
// a reply it is the server refusing the transfer.
Bytes abort_frame(WORD index, BYTE sub, uint32_t code)
{
    return mux(0x80, index, sub, le32(code));
}
// A segment: command byte and up to seven data bytes, zero-padded.
Bytes seg(uint8_t cmd, Bytes data = {})
{
    // The caller supplies the toggle, the unused-byte count and the last flag already packed in
    // cmd. For example seg(0x1D, {8}) is toggle 0x10, six unused bytes (6 << 1) and last flag 1,
    // followed by 08 and six zeros.
    Bytes b{cmd};
    b.insert(b.end(), data.begin(), data.end());
    b.resize(8, 0);
    return b;
}
// Consecutive values make a lost, repeated or misplaced byte visible in a comparison. Values wrap
// after 255, so longer blocks repeat.
Bytes iota_bytes(size_t n, uint8_t first = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}
// The end is clipped to the data but the start is not, so from must not exceed b.size(). Taking 7
// bytes from offset 7 of a 10-byte block yields 3.
Bytes slice(const Bytes &b, size_t from, size_t n)
{
    return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
}

// One request and the frames sent back (none: no answer).
struct Exchange {
    // Payload only, since script() puts it on the request identifier. The replies are whole frames
    // instead, because some cases need a different identifier or a short length.
    Bytes request;
    std::vector<can_frame> replies;
};

// Gives each test its own bus and a freshly initialized controller. A test scripts the node's side
// first, then calls the client, then turns whatever finish() returns into failures.
class SdoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        param_ = bus_.param();
        // A fatal failure here makes GoogleTest skip the test body, so no SDO call runs on a
        // controller that did not come up.
        ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
        // The time-out outlives a single call, and several tests change it. Setting it here keeps
        // a 30 ms value left by one test from making the next one fail on a slow machine.
        sdo_timeout(kPatientMs);
    }
    // Also runs after the test that has already called cop_exit() itself, so there it is the
    // second call in a row.
    void TearDown() override { cop_exit(); }

    void script(ScriptedPeer &peer, const std::vector<Exchange> &exchanges)
    {
        // The exchanges are queued in table order and before start(), so the whole script is in
        // place when the client sends its first request.
        for (const Exchange &e : exchanges)
            peer.expect(req(e.request), e.replies);
        peer.start();
    }

    // Both message objects of the client are free again.
    static void expect_objects_free()
    {
        BYTE b[8] = {0};
        short len = 0;
        // A free object is recognized by the refusal: sending on object 0 and receiving on object
        // 1 must both report an illegal parameter. This tells free from occupied only while the
        // controller runs, since a stopped one answers with a different code.
        EXPECT_EQ(can_transmit(0, 0, b), RC_ILLEGAL_PARAMETER) << "object 0 still configured";
        EXPECT_EQ(can_receive(1, &len, b), RC_ILLEGAL_PARAMETER) << "object 1 still configured";
    }

    // As a fixture member the bus outlives the peers, which are locals of the test bodies and hold
    // on to it by construction.
    TestBus bus_;
    _can_param param_;
};

// ---------------------------------------------------------------- writing

struct WriteCase {
    // Shown through SCOPED_TRACE, so a failure in the shared loop can be traced to its table row.
    const char *name;
    Bytes data;
    std::vector<Exchange> exchanges;
};

// Checks which download form the client picks by length: one to four bytes fit into the initiate
// request, while zero or more than four are announced with 0x21 and sent in segments. In the
// expedited command, bits 2 and 3 count the unused bytes, so one byte gives 0x23 | 3 << 2 = 0x2F
// and three give 0x23 | 1 << 2 = 0x27.
TEST_F(SdoTest, WritesSendTheFramesOfEachDownloadForm)
{
    // Fifteen bytes split into 7 + 7 + 1, the shortest length that brings the toggle back to 0.
    // The last command is therefore 0x0D: toggle 0, six unused bytes, last flag set.
    const Bytes b15 = iota_bytes(15);
    // A segment answer is 0x20 plus the toggle of its request. The 0xFF bytes behind one of the
    // 0x30 answers show that the rest of that frame must not be examined. In the last row three
    // frames that do not match come first: another index, another subindex, and an abort from node
    // 6. The client has to keep waiting for the fourth.
    const WriteCase cases[] = {
        {"1 byte, expedited 0x2F", {0xAB}, {{mux(0x2F, kIndex, kSub, {0xAB}), {resp(mux(0x60, kIndex, kSub))}}}},
        {"2 bytes, expedited 0x2B",
         {0x34, 0x12},
         {{mux(0x2B, kIndex, kSub, {0x34, 0x12}), {resp(mux(0x60, kIndex, kSub))}}}},
        {"3 bytes, expedited 0x27", {1, 2, 3}, {{mux(0x27, kIndex, kSub, {1, 2, 3}), {resp(mux(0x60, kIndex, kSub))}}}},
        {"4 bytes, expedited 0x23",
         {1, 2, 3, 4},
         {{mux(0x23, kIndex, kSub, {1, 2, 3, 4}), {resp(mux(0x60, kIndex, kSub))}}}},
        {"0 bytes: size 0 and one empty last segment",
         {},
         {{mux(0x21, kIndex, kSub, le32(0)), {resp(mux(0x60, kIndex, kSub))}}, {seg(0x0F), {resp(seg(0x20))}}}},
        {"7 bytes: one full last segment",
         iota_bytes(7),
         {{mux(0x21, kIndex, kSub, le32(7)), {resp(mux(0x60, kIndex, kSub))}},
          {seg(0x01, iota_bytes(7)), {resp(seg(0x20))}}}},
        {"8 bytes: seven, then one with toggle",
         iota_bytes(8),
         {{mux(0x21, kIndex, kSub, le32(8)), {resp(mux(0x60, kIndex, kSub))}},
          {seg(0x00, iota_bytes(7)), {resp(seg(0x20))}},
          {seg(0x1D, {8}), {resp(seg(0x30))}}}},
        {"15 bytes: toggle alternates over three segments",
         b15,
         {{mux(0x21, kIndex, kSub, le32(15)), {resp(mux(0x60, kIndex, kSub))}},
          {seg(0x00, slice(b15, 0, 7)), {resp(seg(0x20))}},
          {seg(0x10, slice(b15, 7, 7)), {resp(seg(0x30, {0xFF, 0xFF, 0xFF}))}},
          {seg(0x0D, slice(b15, 14, 1)), {resp(seg(0x20))}}}},
        {"a late answer for another entry and a frame of another node are ignored",
         {0x55},
         {{mux(0x2F, kIndex, kSub, {0x55}),
           {resp(mux(0x60, 0x1018, kSub)), resp(mux(0x60, kIndex, 0x02)),
            make_frame(0x586, mux(0x80, kIndex, kSub, le32(0x06020000))), resp(mux(0x60, kIndex, kSub))}}}},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(bus_);
        script(peer, c.exchanges);
        Bytes data = c.data;
        data.push_back(0);  // never an empty buffer: a null pointer would be refused
        // The length comes from c.data, not from data, which is one byte longer because of the
        // padding.
        long rc = sdo_write(kNode, kIndex, kSub, static_cast<short>(c.data.size()), data.data());
        EXPECT_EQ(rc, RC_OK);
        // The global error variable must mirror the return value on success as well, so a stale
        // error from an earlier call cannot remain.
        EXPECT_EQ(cop_error, rc);
        for (const std::string &p : peer.finish())
            ADD_FAILURE() << p;
        // Both objects must be released after each transfer, or the next one would start with them
        // still configured.
        expect_objects_free();
    }
}

// An exchange without replies is either a silent node or the client's own abort, which gets no
// answer. Because the peer checks requests, listing the abort also checks its code.
struct WriteFailure {
    const char *name;
    WORD index;
    Bytes data;
    WORD timeout_ms;
    std::vector<Exchange> exchanges;
    long expected;
};

// Separates answers that are skipped from answers that end the transfer. A confirmation for
// another index is skipped, so the wait runs into the time-out. A frame that fits the transfer but
// has a bad command, length or toggle ends it with an abort to the node. After an abort from the
// server the client must send nothing more, which is why those rows stop at the server's frame.
TEST_F(SdoTest, WriteFailuresFollowTheWaitRules)
{
    // The neighbouring index 0x1018 used in the first row differs only in the low byte, so a
    // comparison of the high byte alone would not pass.
    const WORD x = 0x1017;
    const BYTE s = 0;
    // Nine bytes need two segments, so the failing first segment is not also the last. The first
    // carries toggle 0 and must be confirmed with 0x20; a 0x30 has the toggle bit set and leads to
    // abort 0x05030000. Segment answers carry no index, so a 0x60 there counts as an unknown
    // command instead of being skipped, and an abort with index 0 is still taken as meant for this
    // transfer.
    const WriteFailure cases[] = {
        {"answer for index 0x1018 is ignored: time-out",
         x,
         {1, 2},
         kShortMs,
         {{mux(0x2B, x, s, {1, 2}), {resp(mux(0x60, 0x1018, s))}}, {abort_frame(x, s, 0x05040000), {}}},
         RC_TIMEOUT},
        {"no answer to the initiate: time-out",
         x,
         iota_bytes(9),
         kShortMs,
         {{mux(0x21, x, s, le32(9)), {}}, {abort_frame(x, s, 0x05040000), {}}},
         RC_TIMEOUT},
        {"no answer to a segment: time-out",
         x,
         iota_bytes(9),
         kShortMs,
         {{mux(0x21, x, s, le32(9)), {resp(mux(0x60, x, s))}},
          {seg(0x00, iota_bytes(7)), {}},
          {abort_frame(x, s, 0x05040000), {}}},
         RC_TIMEOUT},
        {"0x61 to an expedited download: unknown command",
         x,
         {7},
         kPatientMs,
         {{mux(0x2F, x, s, {7}), {resp(mux(0x61, x, s))}}, {abort_frame(x, s, 0x05040001), {}}},
         RC_FORMAT_ERROR},
        {"0x81 to an initiate is no abort: unknown command",
         x,
         {7},
         kPatientMs,
         {{mux(0x2F, x, s, {7}), {resp(mux(0x81, x, s, le32(0x06020000)))}}, {abort_frame(x, s, 0x05040001), {}}},
         RC_FORMAT_ERROR},
        {"7-byte answer: general error",
         x,
         {7},
         kPatientMs,
         {{mux(0x2F, x, s, {7}), {resp(mux(0x60, x, s), 7)}}, {abort_frame(x, s, 0x08000000), {}}},
         RC_INVALID_LENGTH},
        {"server abort is returned as its code",
         x,
         {7},
         kPatientMs,
         {{mux(0x2F, x, s, {7}), {resp(abort_frame(x, s, 0x06020000))}}},
         0x06020000L},
        {"server abort with code 0 is a malformed answer",
         x,
         {7},
         kPatientMs,
         {{mux(0x2F, x, s, {7}), {resp(abort_frame(x, s, 0))}}},
         RC_FORMAT_ERROR},
        {"segment answered with the wrong toggle",
         x,
         iota_bytes(9),
         kPatientMs,
         {{mux(0x21, x, s, le32(9)), {resp(mux(0x60, x, s))}},
          {seg(0x00, iota_bytes(7)), {resp(seg(0x30))}},
          {abort_frame(x, s, 0x05030000), {}}},
         RC_FORMAT_ERROR},
        {"segment answered with an initiate response",
         x,
         iota_bytes(9),
         kPatientMs,
         {{mux(0x21, x, s, le32(9)), {resp(mux(0x60, x, s))}},
          {seg(0x00, iota_bytes(7)), {resp(mux(0x60, x, s))}},
          {abort_frame(x, s, 0x05040001), {}}},
         RC_FORMAT_ERROR},
        {"segment aborted by the server",
         x,
         iota_bytes(9),
         kPatientMs,
         {{mux(0x21, x, s, le32(9)), {resp(mux(0x60, x, s))}},
          {seg(0x00, iota_bytes(7)), {resp(abort_frame(x, s, 0x08000020))}}},
         0x08000020L},
        {"segment abort with code 0 is a malformed answer",
         x,
         iota_bytes(9),
         kPatientMs,
         {{mux(0x21, x, s, le32(9)), {resp(mux(0x60, x, s))}},
          {seg(0x00, iota_bytes(7)), {resp(mux(0x80, 0, 0, le32(0)))}}},
         RC_FORMAT_ERROR},
    };
    for (const WriteFailure &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that expect a protocol error use the long time-out, so a slowly scheduled peer does
        // not turn the result into RC_TIMEOUT.
        sdo_timeout(c.timeout_ms);
        ScriptedPeer peer(bus_);
        script(peer, c.exchanges);
        Bytes data = c.data;
        long rc = sdo_write(kNode, c.index, s, static_cast<short>(data.size()), data.data());
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(cop_error, rc);
        for (const std::string &p : peer.finish())
            ADD_FAILURE() << p;
        // The failure paths have to release the objects too, including those that leave in the
        // middle of a segmented transfer.
        expect_objects_free();
    }
}

// The three calls share one peer, so their order must match the script. The value 0x12345678 has
// four different bytes and must appear as 78 56 34 12; any swapped pair would show.
TEST_F(SdoTest, TypedWritesSendLittleEndianValues)
{
    ScriptedPeer peer(bus_);
    script(peer, {{mux(0x2F, kIndex, kSub, {0xA5}), {resp(mux(0x60, kIndex, kSub))}},
                  {mux(0x2B, kIndex, kSub, {0x34, 0x12}), {resp(mux(0x60, kIndex, kSub))}},
                  {mux(0x23, kIndex, kSub, {0x78, 0x56, 0x34, 0x12}), {resp(mux(0x60, kIndex, kSub))}}});
    EXPECT_EQ(sdo_write_8bit(kNode, kIndex, kSub, 0xA5), RC_OK);
    EXPECT_EQ(sdo_write_16bit(kNode, kIndex, kSub, 0x1234), RC_OK);
    EXPECT_EQ(sdo_write_32bit(kNode, kIndex, kSub, 0x12345678), RC_OK);
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;
}

TEST_F(SdoTest, DeadlineIsRestartedAfterEveryRequest)
{
    // Each answer comes after 30% of the time-out; together they take
    // longer than one time-out, which must not matter.
    const WORD timeout = 1000;
    // Four answers at 300 ms add up to 1200 ms, beyond the 1000 ms limit, while each single wait
    // keeps a margin of 700 ms. A deadline set once for the whole transfer would expire before the
    // last answer.
    const int delay = 300;
    sdo_timeout(timeout);
    // Three full segments. The last has no unused bytes, so its command is just the last flag,
    // 0x01.
    const Bytes data = iota_bytes(21);
    ScriptedPeer peer(bus_);
    peer.expect(req(mux(0x21, kIndex, kSub, le32(21))), {resp(mux(0x60, kIndex, kSub))}, delay)
        .expect(req(seg(0x00, slice(data, 0, 7))), {resp(seg(0x20))}, delay)
        .expect(req(seg(0x10, slice(data, 7, 7))), {resp(seg(0x30))}, delay)
        .expect(req(seg(0x01, slice(data, 14, 7))), {resp(seg(0x20))}, delay);
    peer.start();
    Bytes copy = data;
    EXPECT_EQ(sdo_write(kNode, kIndex, kSub, 21, copy.data()), RC_OK);
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;
}

// ---------------------------------------------------------------- reading

constexpr uint8_t kCanary = 0xEE;

// Describes both the outcome and the exact memory footprint: what is stored, whether a zero
// follows, and by implication that the remaining bytes stay untouched.
struct ReadCase {
    const char *name;
    short max;
    std::vector<Exchange> exchanges;
    long expected;
    Bytes result;     // the bytes stored, *length is their number
    bool terminated;  // a zero byte follows them
};

// Segment frames of an upload answer for the given data, from toggle 0.
std::vector<Exchange> upload_segments(const Bytes &data)
{
    std::vector<Exchange> out;
    uint8_t toggle = 0;
    size_t off = 0;
    // The loop body runs once even for empty data, because an empty upload still needs one closing
    // segment, here 0x0F: seven unused bytes and the last flag.
    do {
        size_t k = std::min<size_t>(7, data.size() - off);
        bool last = off + k == data.size();
        // For ten bytes the first pass gives k = 7 and command 0x00, the second k = 3 and 0x10 | 4
        // << 1 | 1 = 0x19. With fourteen bytes the second segment is full and last, 0x11, and no
        // empty one follows.
        uint8_t cmd = static_cast<uint8_t>(toggle | (7 - k) << 1 | (last ? 1 : 0));
        out.push_back({seg(static_cast<uint8_t>(0x60 | toggle)), {resp(seg(cmd, slice(data, off, k)))}});
        off += k;
        toggle ^= 0x10;
    } while (off < data.size());
    return out;
}

// The announced size is separate from the data so that a test can make the node state a wrong one.
std::vector<Exchange> segmented_upload(const Bytes &data, uint32_t announced)
{
    std::vector<Exchange> out{{mux(0x40, kIndex, kSub), {resp(mux(0x41, kIndex, kSub, le32(announced)))}}};
    // The range-for keeps the returned vector alive for the whole loop, so its elements can be
    // moved out instead of copied.
    for (Exchange &e : upload_segments(data))
        out.push_back(std::move(e));
    return out;
}

// Covers the rules for storing an answer. Data beyond the room is dropped and the call still
// succeeds, and the client must fetch the remaining segments even when the room is full. A zero is
// appended after segmented data if there is space: ten bytes into room for 12 get one, into room
// for 10 they do not. Expedited data gets none, even with space left.
TEST_F(SdoTest, ReadsTakeExpeditedAndSegmentedAnswers)
{
    const Bytes ten = iota_bytes(10, 0x41);
    const Bytes fourteen = iota_bytes(14, 0x61);
    // The size bits work as for writes: 0x47 means one unused byte, so the filler 9 must not be
    // stored. Command 0x42 gives no size and counts as four bytes. The row that announces 3 but
    // sends 10 expects all ten, so the end comes from the last flag.
    const ReadCase cases[] = {
        {"expedited, 4 bytes (0x43)",
         8,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x43, kIndex, kSub, {1, 2, 3, 4}))}}},
         RC_OK,
         {1, 2, 3, 4},
         false},
        {"expedited, 3 bytes (0x47)",
         8,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x47, kIndex, kSub, {1, 2, 3, 9}))}}},
         RC_OK,
         {1, 2, 3},
         false},
        {"expedited, 2 bytes (0x4B)",
         8,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x4B, kIndex, kSub, {1, 2, 9, 9}))}}},
         RC_OK,
         {1, 2},
         false},
        {"expedited, 1 byte (0x4F)",
         8,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x4F, kIndex, kSub, {1, 9, 9, 9}))}}},
         RC_OK,
         {1},
         false},
        {"expedited without size (0x42): four bytes",
         8,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x42, kIndex, kSub, {5, 6, 7, 8}))}}},
         RC_OK,
         {5, 6, 7, 8},
         false},
        {"expedited cut to the room",
         2,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x43, kIndex, kSub, {1, 2, 3, 4}))}}},
         RC_OK,
         {1, 2},
         false},
        {"segmented, 10 bytes into room for 6", 6, segmented_upload(ten, 10), RC_OK, slice(ten, 0, 6), false},
        {"segmented, 10 bytes into room for 12", 12, segmented_upload(ten, 10), RC_OK, ten, true},
        {"segmented, 10 bytes into room for 10", 10, segmented_upload(ten, 10), RC_OK, ten, false},
        {"segmented, 14 bytes: full last segment", 20, segmented_upload(fourteen, 14), RC_OK, fourteen, true},
        {"segmented, announced size is not used", 20, segmented_upload(ten, 3), RC_OK, ten, true},
        {"segmented, empty", 4, segmented_upload({}, 0), RC_OK, {}, true},
        {"late answer for another entry is ignored",
         8,
         {{mux(0x40, kIndex, kSub),
           {resp(mux(0x43, kIndex + 1, kSub, {9, 9, 9, 9})), resp(mux(0x43, kIndex, kSub, {1, 2, 3, 4}))}}},
         RC_OK,
         {1, 2, 3, 4},
         false},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(bus_);
        script(peer, c.exchanges);
        // Four bytes more than the room passed to the client, so a write past the end changes a
        // canary rather than foreign memory.
        Bytes buf(static_cast<size_t>(c.max) + 4, kCanary);
        // Starts at a value no case expects, so a call that never sets the length is noticed.
        short length = -1;
        long rc = sdo_read(kNode, kIndex, kSub, &length, buf.data(), c.max);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(cop_error, rc);
        // Fatal, because the checks that follow take the expected length as given; a mismatch ends
        // the test without running the remaining rows.
        ASSERT_EQ(length, static_cast<short>(c.result.size()));
        EXPECT_EQ(slice(buf, 0, c.result.size()), c.result);
        size_t after = c.result.size();
        if (c.terminated) {
            // The increment moves the canary check past the terminator. For the empty upload byte
            // 0 must be zero and the check starts at byte 1.
            EXPECT_EQ(buf[after++], 0);
        }
        for (size_t i = after; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], kCanary) << "byte " << i << " written";
        for (const std::string &p : peer.finish())
            ADD_FAILURE() << p;
        expect_objects_free();
    }
}

// After a failure the reported length must be 0, even if some data had already arrived. The write
// rules apply here as well: protocol errors and time-outs are followed by the client's abort,
// server aborts are not.
TEST_F(SdoTest, ReadFailuresLeaveLengthZero)
{
    const Bytes ten = iota_bytes(10);
    // Common start of the segment failures: the node accepts the upload and delivers seven valid
    // bytes, then answers the second request, 0x70, with the frame under test. Callers append the
    // abort where the client is expected to send one.
    auto first_segment_answer = [&](const can_frame &answer) {
        return std::vector<Exchange>{{mux(0x40, kIndex, kSub), {resp(mux(0x41, kIndex, kSub, le32(10)))}},
                                     {seg(0x60), {resp(seg(0x00, iota_bytes(7)))}},
                                     {seg(0x70), {answer}}};
    };
    struct ReadFailure {
        const char *name;
        WORD timeout_ms;
        std::vector<Exchange> exchanges;
        long expected;
    };
    const ReadFailure cases[] = {
        {"server abort at the initiate",
         kPatientMs,
         {{mux(0x40, kIndex, kSub), {resp(abort_frame(kIndex, kSub, 0x06020000))}}},
         0x06020000L},
        {"server abort 0 at the initiate",
         kPatientMs,
         {{mux(0x40, kIndex, kSub), {resp(abort_frame(kIndex, kSub, 0))}}},
         RC_FORMAT_ERROR},
        {"download response to an upload",
         kPatientMs,
         {{mux(0x40, kIndex, kSub), {resp(mux(0x60, kIndex, kSub))}}, {abort_frame(kIndex, kSub, 0x05040001), {}}},
         RC_FORMAT_ERROR},
        {"no answer to the initiate",
         kShortMs,
         {{mux(0x40, kIndex, kSub), {}}, {abort_frame(kIndex, kSub, 0x05040000), {}}},
         RC_TIMEOUT},
        {"wrong toggle in a segment", kPatientMs,
         [&] {
             // The request had the toggle set, so an answer with command 0x00 repeats the old
             // toggle.
             auto e = first_segment_answer(resp(seg(0x00, {8, 9, 10})));
             e.push_back({abort_frame(kIndex, kSub, 0x05030000), {}});
             return e;
         }(),
         RC_FORMAT_ERROR},
        {"download segment response to an upload segment", kPatientMs,
         [&] {
             // 0x30 carries the right toggle but is the confirmation of a download segment, so the
             // command is wrong and not the toggle.
             auto e = first_segment_answer(resp(seg(0x30)));
             e.push_back({abort_frame(kIndex, kSub, 0x05040001), {}});
             return e;
         }(),
         RC_FORMAT_ERROR},
        {"segment of 5 bytes", kPatientMs,
         [&] {
             // The command 0x15 is valid here, with toggle set, two unused bytes and the last
             // flag, which leaves the frame length of 5 as the reason for the refusal.
             auto e = first_segment_answer(resp(seg(0x15, {8, 9, 10}), 5));
             e.push_back({abort_frame(kIndex, kSub, 0x08000000), {}});
             return e;
         }(),
         RC_INVALID_LENGTH},
        {"server abort in a segment", kPatientMs, first_segment_answer(resp(abort_frame(0, 0, 0x06060000))),
         0x06060000L},
        {"server abort 0 in a segment", kPatientMs, first_segment_answer(resp(abort_frame(kIndex, kSub, 0))),
         RC_FORMAT_ERROR},
        {"no answer to a segment request", kShortMs,
         [&] {
             // Written out in full because the helper always supplies an answer, whereas here the
             // second request must stay unanswered.
             std::vector<Exchange> e{{mux(0x40, kIndex, kSub), {resp(mux(0x41, kIndex, kSub, le32(10)))}},
                                     {seg(0x60), {resp(seg(0x00, iota_bytes(7)))}},
                                     {seg(0x70), {}},
                                     {abort_frame(kIndex, kSub, 0x05040000), {}}};
             return e;
         }(),
         RC_TIMEOUT},
    };
    for (const ReadFailure &c : cases) {
        SCOPED_TRACE(c.name);
        sdo_timeout(c.timeout_ms);
        ScriptedPeer peer(bus_);
        script(peer, c.exchanges);
        Bytes buf(16, kCanary);
        short length = -1;
        long rc = sdo_read(kNode, kIndex, kSub, &length, buf.data(), 12);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(cop_error, rc);
        // The seven bytes of a first segment must not be reported as a partial result.
        EXPECT_EQ(length, 0);
        for (const std::string &p : peer.finish())
            ADD_FAILURE() << p;
        expect_objects_free();
    }
}

TEST_F(SdoTest, LongUploadNeverWritesPastTheRoom)
{
    // 40,000 bytes exceed a 16-bit signed counter; the copy must stop at the
    // room given, whether that is small or the largest the interface allows.
    const Bytes data = [] {
        Bytes d(40000);
        // The factor 7 is odd, so the pattern repeats only after 256 bytes, and data displaced by
        // one 7-byte segment differs in each position.
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<uint8_t>(i * 7 + 3);
        return d;
    }();
    // Room for 100 ends inside a segment (14 * 7 + 2), while 32767 is exactly 4681 segments. Both
    // runs still fetch all 40,000 bytes, which takes 5715 segments.
    for (short max : {short(100), short(32767)}) {
        SCOPED_TRACE(max);
        ScriptedPeer peer(bus_);
        script(peer, segmented_upload(data, static_cast<uint32_t>(data.size())));
        Bytes buf(static_cast<size_t>(max) + 64, kCanary);
        short length = 0;
        EXPECT_EQ(sdo_read(kNode, kIndex, kSub, &length, buf.data(), max), RC_OK);
        // The length reports what was stored, not what the node sent, and the cut is not an error.
        EXPECT_EQ(length, max);
        EXPECT_EQ(slice(buf, 0, static_cast<size_t>(max)), slice(data, 0, static_cast<size_t>(max)));
        EXPECT_TRUE(std::all_of(buf.begin() + max, buf.end(), [](uint8_t b) { return b == kCanary; }));
        for (const std::string &p : peer.finish())
            ADD_FAILURE() << p;
    }
}

// A typed read takes the low bytes of a longer answer and refuses a shorter one, since the missing
// bytes would have to be invented.
TEST_F(SdoTest, TypedReadsTakeLongerAnswersAndRefuseShorterOnes)
{
    ScriptedPeer peer(bus_);
    const Bytes four{0x78, 0x56, 0x34, 0x12};
    // One frame serves the five initiates because an upload request does not say how many bytes
    // the caller wants.
    const can_frame ask = req(mux(0x40, kIndex, kSub));
    peer.expect(ask, {resp(mux(0x43, kIndex, kSub, four))})     // 8-bit read, 4 bytes sent
        .expect(ask, {resp(mux(0x43, kIndex, kSub, four))})     // 16-bit read, 4 bytes sent
        .expect(ask, {resp(mux(0x43, kIndex, kSub, four))})     // 32-bit read
        .expect(ask, {resp(mux(0x4B, kIndex, kSub, {1, 2}))})   // 32-bit read, 2 bytes sent
        .expect(ask, {resp(mux(0x41, kIndex, kSub, le32(0)))})  // 8-bit read, empty segmented
        .expect(req(seg(0x60)), {resp(seg(0x0F))});
    peer.start();
    BYTE b = 0;
    WORD w = 0;
    DWORD d = 0;
    EXPECT_EQ(sdo_read_8bit(kNode, kIndex, kSub, &b), RC_OK);
    EXPECT_EQ(b, 0x78);
    EXPECT_EQ(sdo_read_16bit(kNode, kIndex, kSub, &w), RC_OK);
    // The first two bytes sent, 78 56, form the low half of the value in little-endian order.
    EXPECT_EQ(w, 0x5678);
    EXPECT_EQ(sdo_read_32bit(kNode, kIndex, kSub, &d), RC_OK);
    EXPECT_EQ(d, 0x12345678u);
    EXPECT_EQ(sdo_read_32bit(kNode, kIndex, kSub, &d), RC_INVALID_LENGTH);
    EXPECT_EQ(cop_error, RC_INVALID_LENGTH);
    // The segmented answer closes with 0x0F and no data, so even a one-byte read comes up short.
    EXPECT_EQ(sdo_read_8bit(kNode, kIndex, kSub, &b), RC_INVALID_LENGTH);
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;
}

// ------------------------------------------------- arguments and controller

TEST_F(SdoTest, BadArgumentsAreRefusedWithoutTouchingTheBus)
{
    ScriptedPeer peer(bus_);  // expects nothing at all
    peer.start();
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    short length = 0;
    // Node numbers run from 1 to 127; 0 and 128 lie just outside, and 255 is the largest a BYTE
    // can hold.
    for (BYTE node : {BYTE(0), BYTE(128), BYTE(200), BYTE(255)}) {
        SCOPED_TRACE(int(node));
        EXPECT_EQ(sdo_write(node, kIndex, kSub, 4, data), RC_ILLEGAL_NODE_ID);
        EXPECT_EQ(cop_error, RC_ILLEGAL_NODE_ID);
        EXPECT_EQ(sdo_read(node, kIndex, kSub, &length, data, 8), RC_ILLEGAL_NODE_ID);
        EXPECT_EQ(sdo_write_32bit(node, kIndex, kSub, 1), RC_ILLEGAL_NODE_ID);
    }
    // Null pointers and bad numbers have different codes: a missing buffer is RC_FATAL, a negative
    // length RC_ILLEGAL_PARAMETER.
    EXPECT_EQ(sdo_write(kNode, kIndex, kSub, 4, nullptr), RC_FATAL);
    EXPECT_EQ(sdo_read(kNode, kIndex, kSub, nullptr, data, 8), RC_FATAL);
    EXPECT_EQ(sdo_read(kNode, kIndex, kSub, &length, nullptr, 8), RC_FATAL);
    EXPECT_EQ(sdo_read_8bit(kNode, kIndex, kSub, nullptr), RC_FATAL);
    EXPECT_EQ(sdo_write(kNode, kIndex, kSub, -1, data), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(cop_error, RC_ILLEGAL_PARAMETER);
    // The procedures behind them, called on their own.
    EXPECT_EQ(sdo_expedited(kNode, kIndex, kSub, 0, data), RC_ILLEGAL_PARAMETER);
    // Together with the 0 above this brackets the expedited range of one to four bytes.
    EXPECT_EQ(sdo_expedited(kNode, kIndex, kSub, 5, data), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(sdo_expedited(kNode, kIndex, kSub, 1, nullptr), RC_FATAL);
    EXPECT_EQ(sdo_segmented(kNode, kIndex, kSub, -7, data), RC_ILLEGAL_PARAMETER);
    // A null buffer is refused even for zero bytes, so an empty write still needs a valid pointer.
    EXPECT_EQ(sdo_segmented(kNode, kIndex, kSub, 0, nullptr), RC_FATAL);
    EXPECT_EQ(sdo_receive(kNode, kIndex, kSub, nullptr, data, 8), RC_FATAL);
    EXPECT_EQ(sdo_receive(kNode, kIndex, kSub, &length, nullptr, 8), RC_FATAL);
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;
}

// No peer is needed because each transfer has to fail before an answer could matter. The code from
// the controller must reach the caller unchanged instead of ending as a time-out.
TEST_F(SdoTest, ControllerErrorsArePassedThrough)
{
    BYTE data[4] = {1, 2, 3, 4};
    short length = 0;
    ASSERT_EQ(can_reset(), RC_OK);  // stopped
    EXPECT_EQ(sdo_write(kNode, kIndex, kSub, 4, data), RC_NOT_STARTED);
    EXPECT_EQ(sdo_write(kNode, kIndex, kSub, 8, data), RC_NOT_STARTED);
    EXPECT_EQ(sdo_read(kNode, kIndex, kSub, &length, data, 4), RC_NOT_STARTED);
    ASSERT_EQ(can_start(BAUDRATE_500K), RC_OK);  // objects can only be probed while running
    expect_objects_free();
    // From here on the expected code changes from not started to not initialized, so the two
    // states remain distinguishable through the SDO calls.
    cop_exit();
    EXPECT_EQ(sdo_write(kNode, kIndex, kSub, 4, data), RC_NOT_INITIALIZED);
    EXPECT_EQ(sdo_read(kNode, kIndex, kSub, &length, data, 4), RC_NOT_INITIALIZED);
    EXPECT_EQ(cop_error, RC_NOT_INITIALIZED);
}

TEST(SdoTimeout, DefaultIs500AndTheSetterReturnsThePreviousValue)
{
    // The value was captured during static initialization, before any test body could change the
    // setting, so it does not depend on test order.
    EXPECT_EQ(g_initial_timeout, 500);
    WORD before = sdo_timeout(1000);
    // One call does two jobs: it restores the earlier value and, by returning 1000, shows that the
    // previous call took effect.
    EXPECT_EQ(sdo_timeout(before), 1000);
}

TEST(SdoVersion, NamesItsSourceUnit)
{
    // Only the unit name is searched for, so the rest of the version text can change freely.
    EXPECT_NE(std::string(sdo_version()).find("sdo.c"), std::string::npos);
}

}  // namespace
