// SDO block transfer against a scripted node on the bus: every request is
// checked byte by byte, and the node answers correctly or wrongly on
// purpose.  The CRCs the node sends and expects come from the simulator's
// own CRC routine, not from the client's.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cop/can_ctrl.h"
#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "cop/sdo_block.h"
#include "cop/sdo_crc.h"
#include "sim/SimSdoServer.h"
#include "tests/cop/scripted_peer.h"
#include "tests/support/test_bus.h"

using namespace tessaro_test;

namespace {

// The node number fixes the identifiers in use: req() builds frames for 0x605 and resp() for
// 0x585. The burst test below writes 0x585 and the heartbeat's 0x705 out as literals, so a change
// here has to be made there as well.
constexpr BYTE kNode = 5;
constexpr WORD kIndex = 0x2100;
constexpr BYTE kSub = 0x02;
// Used wherever the scripted node is expected to answer, so that a slow machine does not turn an
// answer into a time-out. The short limit below is for cases whose script leaves a request
// unanswered on purpose and which therefore wait it out in full.
constexpr WORD kPatientMs = 3000;
constexpr WORD kShortMs = 30;

can_frame req(const Bytes &b)
{
    return make_frame(0x600 + kNode, b);
}
// The node's side of the exchange. Only the case of a seven-byte segment passes a dlc; the other
// callers leave it at -1.
can_frame resp(const Bytes &b, int dlc = -1)
{
    return make_frame(0x580 + kNode, b, dlc);
}
// Index and sub-index follow the command byte, the index low byte first, and the frame is filled
// with zeros to eight bytes. mux(0xC6, le32(50)) gives C6 00 21 02 32 00 00 00. The tail has room
// for four bytes; the resize would cut off more.
Bytes mux(uint8_t cmd, Bytes tail = {})
{
    Bytes b{cmd, static_cast<uint8_t>(kIndex & 0xFF), static_cast<uint8_t>(kIndex >> 8), kSub};
    b.insert(b.end(), tail.begin(), tail.end());
    b.resize(8, 0);
    return b;
}
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Serves both directions: wrapped in resp() it is the node giving up, and as the request of an
// Exchange it is the abort the client has to send. Code 0x05040001 travels as 01 00 04 05 in the
// last four bytes.
Bytes abort_frame(uint32_t code)
{
    return mux(0x80, le32(code));
}
// A frame of a command byte and up to seven more bytes, zero-padded.
Bytes seg(uint8_t cmd, Bytes data = {})
{
    Bytes b{cmd};
    b.insert(b.end(), data.begin(), data.end());
    b.resize(8, 0);
    return b;
}
// Repeatable test data: the same n and seed give the same bytes, so a failure can be run again.
// The unsigned arithmetic wraps by definition, and the byte is taken from bits 16 to 23 because
// the low bits of such a generator repeat after a short period.
Bytes pattern(size_t n, unsigned seed = 1)
{
    Bytes b(n);
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}
// Both ends are clamped to the data, so a start at or past the end gives an empty result.
// sub_block() relies on this for empty data and for the short last segment, and read() for a
// length larger than its buffer.
Bytes slice(const Bytes &b, size_t from, size_t n)
{
    from = std::min(from, b.size());
    return Bytes(b.begin() + from, b.begin() + std::min(b.size(), from + n));
}
WORD crc_of(const Bytes &b)
{
    return tsim::sdoBlockCrc(b.data(), b.size());
}
// Unused bytes of the last segment: 0 bytes still take one empty segment.
uint8_t unused_of(size_t n)
{
    // The outer % 7 turns the 7 that full segments would give into 0. 20 bytes leave 20 % 7 = 6 in
    // the last segment, so 1 is unused; 50 bytes leave 1, so 6 are unused. The end frame carries
    // the number from bit 2 upwards: 0xC1 | 6 << 2 is 0xD9.
    return n == 0 ? 7 : static_cast<uint8_t>((7 - n % 7) % 7);
}

// One request and the frames sent back (none: no answer).
struct Exchange {
    Bytes request;
    std::vector<can_frame> replies;
};
using Script = std::vector<Exchange>;

void append(Script &to, const Script &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// ------------------------------------------------------- script builders

// The segments of one sub-block carrying data[from, from + segs * 7), the
// last one marked when it ends the data.
std::vector<Bytes> sub_block(const Bytes &data, size_t from, size_t segs)
{
    std::vector<Bytes> out;
    // Numbers start at 1 in each sub-block, wherever in the data it begins, because 0 is not a
    // valid segment number.
    for (size_t i = 1; i <= segs; ++i) {
        size_t at = from + (i - 1) * 7;
        // With 20 bytes the third segment starts at 14, and 14 + 7 >= 20 marks it, so its command
        // is 0x83 and it holds six bytes and a zero. Empty data is marked at once and gives the
        // single frame 0x81 with seven zeros. With 889 bytes the mark falls on segment 127, giving
        // 0xFF, and no empty segment follows.
        bool last = at + 7 >= data.size();
        out.push_back(seg(static_cast<uint8_t>(i | (last ? 0x80 : 0)), slice(data, at, 7)));
        if (last)
            break;
    }
    return out;
}

// A block download the server accepts: blksizes gives the block size it
// asks for at the initiate and in each acknowledge (the last one repeats).
Script download_script(const Bytes &data, std::vector<uint8_t> blksizes)
{
    // Past the end of the list the last size is used again. The list must hold at least one entry,
    // and no entry may be 0, since an empty sub-block would leave segs.back() below without an
    // element.
    auto blk = [&](size_t i) { return blksizes[std::min(i, blksizes.size() - 1)]; };
    Script s{{mux(0xC6, le32(static_cast<uint32_t>(data.size()))), {resp(mux(0xA4, {blk(0)}))}}};
    size_t from = 0, block = 0;
    for (;;) {
        std::vector<Bytes> segs = sub_block(data, from, blk(block));
        for (size_t i = 0; i + 1 < segs.size(); ++i)
            s.push_back({segs[i], {}});
        // Counted up before the acknowledge is built, because an acknowledge names the size of the
        // sub-block that follows it, not of the one it confirms.
        ++block;
        // Only the last segment of a sub-block is answered. The client must send the others
        // without waiting, and then hold back until this acknowledge has arrived.
        s.push_back({segs.back(), {resp(seg(0xA2, {static_cast<uint8_t>(segs.size()), blk(block)}))}});
        from += segs.size() * 7;
        if (segs.back()[0] & 0x80)
            break;
    }
    // The CRC covers the data bytes alone, without the zeros that pad the last segment. It is sent
    // low byte first, right after the command byte.
    WORD crc = crc_of(data);
    s.push_back({seg(static_cast<uint8_t>(0xC1 | unused_of(data.size()) << 2),
                     {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}),
                 {resp(seg(0xA1))}});
    return s;
}

std::vector<can_frame> answers(const std::vector<Bytes> &frames)
{
    std::vector<can_frame> out;
    for (const Bytes &b : frames)
        out.push_back(resp(b));
    return out;
}

// The CRC is a parameter of its own so that a case can send one that does not belong to the data.
// The count of unused bytes still comes from the whole data, even if the last sub-block was a
// repeated part of it.
Bytes upload_end(const Bytes &data, WORD crc)
{
    return seg(static_cast<uint8_t>(0xC1 | unused_of(data.size()) << 2),
               {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
}

// A block upload the server serves in sub-blocks of 127 segments; the
// end carries crc.
Script upload_script(const Bytes &data, WORD crc, uint8_t response = 0xC6)
{
    Script s{{mux(0xA4, {127, SDO_BLOCK_SWITCH_THRESHOLD}),
              {resp(mux(response, le32(static_cast<uint32_t>(data.size()))))}}};
    // The frame that asks for a sub-block is carried from one round to the next: 0xA3 starts the
    // first, and after that the acknowledge of one sub-block is also the request for the next. The
    // last acknowledge is answered by the end frame instead, which is why it is pushed after the
    // loop.
    Bytes request = seg(0xA3);
    size_t from = 0;
    for (;;) {
        std::vector<Bytes> segs = sub_block(data, from, 127);
        s.push_back({request, answers(segs)});
        request = seg(0xA2, {static_cast<uint8_t>(segs.size()), 127});
        from += segs.size() * 7;
        if (segs.back()[0] & 0x80)
            break;
    }
    s.push_back({request, {resp(upload_end(data, crc))}});
    // The client's closing confirmation gets no reply, yet it has to be in the script because the
    // client sends it.
    s.push_back({seg(0xA1), {}});
    return s;
}
Script upload_script(const Bytes &data)
{
    return upload_script(data, crc_of(data));
}

// The segmented download sdo.c sends for data longer than four bytes.
Script segmented_download(const Bytes &data)
{
    Script s{{mux(0x21, le32(static_cast<uint32_t>(data.size()))), {resp(mux(0x60))}}};
    uint8_t toggle = 0;
    size_t off = 0;
    // The command byte holds the toggle bit 0x10, the unused bytes from bit 1 upwards, and bit 0
    // on the last segment. 20 bytes go out as 0x00, 0x10 and 0x03, the last with six bytes, and
    // are answered with 0x20, 0x30 and 0x20.
    do {
        size_t k = std::min<size_t>(7, data.size() - off);
        bool last = off + k == data.size();
        s.push_back({seg(static_cast<uint8_t>(toggle | (7 - k) << 1 | (last ? 1 : 0)), slice(data, off, k)),
                     {resp(seg(static_cast<uint8_t>(0x20 | toggle)))}});
        off += k;
        toggle ^= 0x10;
    } while (off < data.size());
    return s;
}

Script segmented_upload(const Bytes &data)
{
    Script s{{mux(0x40), {resp(mux(0x41, le32(static_cast<uint32_t>(data.size()))))}}};
    uint8_t toggle = 0;
    size_t off = 0;
    // Here the client's requests carry only the toggle and the data comes in the replies. For 20
    // bytes the requests are 0x60, 0x70, 0x60 and the replies start with 0x00, 0x10, 0x03.
    do {
        size_t k = std::min<size_t>(7, data.size() - off);
        bool last = off + k == data.size();
        s.push_back({seg(static_cast<uint8_t>(0x60 | toggle)),
                     {resp(seg(static_cast<uint8_t>(toggle | (7 - k) << 1 | (last ? 1 : 0)), slice(data, off, k)))}});
        off += k;
        toggle ^= 0x10;
    } while (off < data.size());
    return s;
}

// --------------------------------------------------------------- fixture

class SdoBlockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        param_ = bus_.param();
        ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
        // Time-out, memory of refusing nodes and the on/off switch belong to the client, not to
        // this object, and would otherwise reach from one test into the next. That is why they are
        // set here and put back in TearDown.
        previous_timeout_ = sdo_timeout(kPatientMs);
        sdo_block_forget();
        sdo_block_enable(1);
    }
    void TearDown() override
    {
        sdo_timeout(previous_timeout_);
        sdo_block_forget();
        sdo_block_enable(1);
        cop_exit();
    }

    // The whole script is laid down before the peer starts, and it must be running before the
    // client call, since that call blocks until the transfer has ended one way or the other.
    void run_script(ScriptedPeer &peer, const Script &script)
    {
        for (const Exchange &e : script)
            peer.expect(req(e.request), e.replies);
        peer.start();
    }
    // Call this after the client has returned, once per peer. Besides the script it looks at
    // controller objects 0 and 1: both must be refused as not configured, which shows that the
    // client released them on its way out, on failure paths too.
    static void check(ScriptedPeer &peer)
    {
        for (const std::string &p : peer.finish())
            ADD_FAILURE() << p;
        BYTE b[8] = {0};
        short len = 0;
        EXPECT_EQ(can_transmit(0, 0, b), RC_ILLEGAL_PARAMETER) << "object 0 still configured";
        EXPECT_EQ(can_receive(1, &len, b), RC_ILLEGAL_PARAMETER) << "object 1 still configured";
    }

    long write(const Bytes &data)
    {
        return sdo_block_write(kNode, kIndex, kSub, static_cast<DWORD>(data.size()), data.data());
    }
    long read(Bytes &into, size_t room)
    {
        // The spare byte and the 0xEE filling expose a wrong length. If the client reports more
        // than the room, the slice takes in filler and the comparison fails; if it never writes
        // the length, 0xFFFFFFFF is clamped and the whole buffer comes back.
        Bytes buf(room + 1, 0xEE);
        DWORD length = 0xFFFFFFFF;
        long rc = sdo_block_read(kNode, kIndex, kSub, &length, buf.data(), static_cast<DWORD>(room));
        into = slice(buf, 0, length);
        return rc;
    }

    TestBus bus_;
    _can_param param_;
    // 500 matters only if cop_init fails: the assertion then leaves SetUp before the old time-out
    // is read, and TearDown still runs and sets this value.
    WORD previous_timeout_ = 500;
};

// ------------------------------------------------------------------- CRC

TEST(SdoCrc, KnownVectorsAndPiecewiseComputation)
{
    struct Case {
        const char *text;
        WORD crc;
    } cases[] = {
        {"", 0x0000},
        {"A", 0x58E5},
        {"123456789", 0x31C3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sdo_crc16(reinterpret_cast<const BYTE *>(c.text), std::string(c.text).size(), 0), c.crc);
    }
    // Starting from 0, zero bytes leave the CRC at 0, so this case shows that no other start value
    // or final inversion is mixed in. Two 0xFF bytes under the same start give 0x1D0F.
    const BYTE zeros[2] = {0, 0};
    EXPECT_EQ(sdo_crc16(zeros, 2, 0), 0x0000);
    const BYTE ff[2] = {0xFF, 0xFF};
    EXPECT_EQ(sdo_crc16(ff, 2, 0), 0x1D0F);
    // In pieces as in one go, and the same as the simulator's.
    const Bytes data = pattern(1000);
    // The CRC of the first piece is the start value for the second. A cut at 0 makes the first
    // piece empty, which must hand the start value back unchanged; 7 is the length of a full
    // segment.
    for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(500), size_t(999)}) {
        WORD crc = sdo_crc16(data.data(), cut, 0);
        EXPECT_EQ(sdo_crc16(data.data() + cut, data.size() - cut, crc), crc_of(data)) << cut;
    }
}

// The segments of a block upload arrive back to back; the controller must
// hand them over one by one instead of keeping only the newest.
TEST_F(SdoBlockTest, ControllerHandsOverABurstFrameByFrame)
{
    Peer node(bus_);
    ASSERT_EQ(can_config(1, 0x585, 0x0800 | MSG_RECEIVE), RC_OK);
    // All 40 frames are sent before the first one is read, so a controller object that keeps just
    // one frame would lose most of them. Each frame carries its own number, so both a gap and a
    // change of order show up below.
    for (uint8_t i = 1; i <= 40; ++i) {
        ASSERT_TRUE(node.send(resp(seg(i, {i}))));
        // A frame with another identifier in the middle of the burst must neither break the
        // sequence of object 1 nor get lost itself.
        if (i == 20) {
            ASSERT_TRUE(node.send(make_frame(0x705, {0x7F})));
        }
    }
    for (uint8_t i = 1; i <= 40; ++i) {
        BYTE data[8] = {0};
        short length = 0;
        long rc = RC_RX_EMPTY;
        // Only an empty object is tried again, with a short wait between tries; any other result
        // ends the loop at once. The limit on tries makes a lost frame a failed assertion instead
        // of a test that hangs.
        for (int tries = 0; rc == RC_RX_EMPTY && tries < 10000; ++tries) {
            rc = can_receive_next(1, &length, data);
            if (rc == RC_RX_EMPTY) {
                can_start_timer(10);
                can_wait();
            }
        }
        ASSERT_EQ(rc, RC_OK) << int(i);
        EXPECT_EQ(length, 8);
        EXPECT_EQ(data[0], i);
    }
    // The heartbeat among them went to the receive ring as always.
    long id = 0;
    short length = 0;
    BYTE data[8];
    bool heartbeat = false;
    for (int tries = 0; !heartbeat && tries < 1000; ++tries) {
        if (cop_queue_read(&id, &length, data) == RC_OK) {
            heartbeat = id == 0x705;
        } else {
            cop_queue_wait(10);
        }
    }
    EXPECT_TRUE(heartbeat);
    // This test configured the object itself, without a client call that would release it.
    can_delete(1);
}

// --------------------------------------------------------------- sizes

TEST_F(SdoBlockTest, SizesTravelInSubBlocksBothWays)
{
    // The sizes sit on the edges: 0 takes one empty segment, 7 fills one and 8 needs a second, 889
    // = 127 * 7 fills exactly one sub-block and 890 puts a single byte into the next. 100000 bytes
    // take 14286 segments in 113 sub-blocks and a length that does not fit in 16 bits.
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(889), size_t(890), size_t(100000)}) {
        SCOPED_TRACE(n);
        const Bytes data = pattern(n, static_cast<unsigned>(n));
        {
            ScriptedPeer peer(bus_);
            run_script(peer, download_script(data, {127}));
            EXPECT_EQ(write(data), RC_OK);
            EXPECT_EQ(cop_error, RC_OK);
            check(peer);
        }
        {
            ScriptedPeer peer(bus_);
            run_script(peer, upload_script(data));
            Bytes got;
            EXPECT_EQ(read(got, n + 16), RC_OK);
            EXPECT_EQ(got, data);
            check(peer);
        }
    }
}

// 200 bytes are 29 segments. The list 1, 2, 3 gives sub-blocks of 1, 2, eight times 3, and a last
// one of 2. With 10, 3, 127 they are 10, 3 and 16. With 127, 1 everything fits in the first, and
// the 1 comes only in the final acknowledge, where nothing is left to send.
TEST_F(SdoBlockTest, DownloadFollowsTheBlockSizeOfEachAcknowledge)
{
    const Bytes data = pattern(200, 7);
    for (const std::vector<uint8_t> &sizes :
         {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{10, 3, 127}, std::vector<uint8_t>{127, 1}}) {
        SCOPED_TRACE(sizes.size());
        ScriptedPeer peer(bus_);
        run_script(peer, download_script(data, sizes));
        EXPECT_EQ(write(data), RC_OK);
        check(peer);
    }
}

TEST_F(SdoBlockTest, DownloadSendsAgainWhatTheAcknowledgeLeftOut)
{
    // 50 bytes in blocks of 5: the server takes 3 of the first 5 segments;
    // the next sub-block starts with the fourth, numbered 1 again.
    const Bytes d = pattern(50, 3);
    Script s{{mux(0xC6, le32(50)), {resp(mux(0xA4, {5}))}}};
    std::vector<Bytes> first = sub_block(d, 0, 5);
    for (size_t i = 0; i < 4; ++i)
        s.push_back({first[i], {}});
    s.push_back({first[4], {resp(seg(0xA2, {3, 5}))}});
    // Three accepted segments are 21 bytes, so the client has to go back to offset 21 although it
    // had already sent up to 35. The remaining 29 bytes are exactly five segments, the fifth with
    // only one byte. That gives the command 0x85 checked below and the six unused bytes in the end
    // frame.
    std::vector<Bytes> second = sub_block(d, 21, 5);
    for (size_t i = 0; i < 4; ++i)
        s.push_back({second[i], {}});
    s.push_back({second[4], {resp(seg(0xA2, {5, 5}))}});
    ASSERT_EQ(second[4][0], 0x85);
    WORD crc = crc_of(d);
    s.push_back({seg(0xC1 | 6 << 2, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}), {resp(seg(0xA1))}});
    ScriptedPeer peer(bus_);
    run_script(peer, s);
    EXPECT_EQ(write(d), RC_OK);
    check(peer);
}

// --------------------------------------------------------------- upload

TEST_F(SdoBlockTest, UploadAcknowledgesTheLastSegmentInSequence)
{
    const Bytes d = pattern(40, 9);  // six segments
    auto s6 = sub_block(d, 0, 127);
    ASSERT_EQ(s6.size(), 6u);
    struct Case {
        const char *name;
        Script script;
    };
    const Bytes init = mux(0xA4, {127, SDO_BLOCK_SWITCH_THRESHOLD});
    const can_frame ok = resp(mux(0xC6, le32(40)));
    // The client acknowledges the last segment it got in sequence, and it does so only when the
    // sub-block is over. With segment 3 lost it still listens to 4, 5 and 6, then acknowledges 2;
    // the node resumes at byte 14 and the remaining 26 bytes come as segments 1 to 4. In the third
    // case four are in sequence, so it resumes at byte 28 with two. The server without CRC answers
    // 0xC2, which lacks the bit 0x04 of 0xC6, so the value 0x1234 goes unchecked.
    const Case cases[] = {
        {"segment 3 lost: acknowledge 2, the rest comes again",
         {{init, {ok}},
          {seg(0xA3), answers({s6[0], s6[1], s6[3], s6[4], s6[5]})},
          {seg(0xA2, {2, 127}), answers(sub_block(d, 14, 127))},
          {seg(0xA2, {4, 127}), {resp(upload_end(d, crc_of(d)))}},
          {seg(0xA1), {}}}},
        {"segment 2 repeated: passed over",
         {{init, {ok}},
          {seg(0xA3), answers({s6[0], s6[1], s6[1], s6[2], s6[3], s6[4], s6[5]})},
          {seg(0xA2, {6, 127}), {resp(upload_end(d, crc_of(d)))}},
          {seg(0xA1), {}}}},
        {"last segment out of sequence: acknowledge 4",
         {{init, {ok}},
          {seg(0xA3), answers({s6[0], s6[1], s6[2], s6[3], s6[5]})},
          {seg(0xA2, {4, 127}), answers(sub_block(d, 28, 127))},
          {seg(0xA2, {2, 127}), {resp(upload_end(d, crc_of(d)))}},
          {seg(0xA1), {}}}},
        {"the server switches to an expedited upload", {{init, {resp(mux(0x4B, {0x11, 0x22}))}}}},
        {"the server switches to a segmented upload", segmented_upload(slice(d, 0, 20))},
        {"a server without CRC: the CRC field is not checked",
         {{init, {resp(mux(0xC2, le32(40)))}},
          {seg(0xA3), answers(s6)},
          {seg(0xA2, {6, 127}), {resp(upload_end(d, 0x1234))}},
          {seg(0xA1), {}}}},
    };
    // Matched to the cases by position. A case added or moved above needs the same change here,
    // and the test for i == 4 below has to follow the segmented switch.
    const Bytes expected[] = {d, d, d, {0x11, 0x22}, slice(d, 0, 20), d};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        Script script = cases[i].script;
        if (i == 4)  // the switch answers the block initiate with the plain one
            script[0].request = init;
        ScriptedPeer peer(bus_);
        run_script(peer, script);
        Bytes got;
        EXPECT_EQ(read(got, 64), RC_OK);
        EXPECT_EQ(got, expected[i]);
        check(peer);
    }
}

// ------------------------------------------------------- failures

struct Failure {
    const char *name;
    bool upload;
    Bytes data;  // download: the data written
    WORD timeout_ms;
    Script script;
    // Either the RC_ code for a fault the client found itself, or the node's abort code, which the
    // client returns unchanged.
    long expected;
};

// One rule runs through the table: after an abort from the node the client sends nothing more, so
// the script ends there, while for a fault it finds itself it must send an abort. The codes are
// 0x05040000 for a time-out, 0x05040001 for an unexpected command, 0x05040002 for a bad block
// size, 0x05040003 for a bad segment number, 0x05040004 for the CRC and 0x08000000 for a frame of
// the wrong length.
TEST_F(SdoBlockTest, AbortsAndTimeOutsInEachPhase)
{
    const Bytes d = pattern(20, 5);  // three segments
    const WORD crc = crc_of(d);
    const Bytes dinit = mux(0xC6, le32(20));
    const can_frame dok = resp(mux(0xA4, {127}));
    auto dsegs = sub_block(d, 0, 127);
    const Bytes dend = seg(0xC1 | 1 << 2, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    const Bytes uinit = mux(0xA4, {127, SDO_BLOCK_SWITCH_THRESHOLD});
    const can_frame uok = resp(mux(0xC6, le32(20)));
    auto usegs = answers(sub_block(d, 0, 127));
    const Bytes uack = seg(0xA2, {3, 127});
    // Supplies the accepted initiate and the first two of the three segments. The tail has to
    // begin with the third, as that is the one whose answer differs between the cases.
    auto down = [&](std::initializer_list<Exchange> tail) {
        Script s{{dinit, {dok}}, {dsegs[0], {}}, {dsegs[1], {}}};
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    // Supplies only the accepted initiate, so each tail begins with the client's 0xA3.
    auto up = [&](std::initializer_list<Exchange> tail) {
        Script s{{uinit, {uok}}};
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    const Failure cases[] = {
        // download
        {"download: server abort at the initiate",
         false,
         d,
         kPatientMs,
         {{dinit, {resp(abort_frame(0x06010002))}}},
         0x06010002L},
        {"download: block size 0 offered",
         false,
         d,
         kPatientMs,
         {{dinit, {resp(mux(0xA4, {0}))}}, {abort_frame(0x05040002), {}}},
         RC_FORMAT_ERROR},
        {"download: initiate answered with a segmented response",
         false,
         d,
         kPatientMs,
         {{dinit, {resp(mux(0x60))}}, {abort_frame(0x05040001), {}}},
         RC_FORMAT_ERROR},
        {"download: server abort at the acknowledge", false, d, kPatientMs,
         down({{dsegs[2], {resp(abort_frame(0x06070010))}}}), 0x06070010L},
        {"download: no acknowledge", false, d, kShortMs, down({{dsegs[2], {}}, {abort_frame(0x05040000), {}}}),
         RC_TIMEOUT},
        {"download: acknowledge of more segments than sent", false, d, kPatientMs,
         down({{dsegs[2], {resp(seg(0xA2, {4, 127}))}}, {abort_frame(0x05040003), {}}}), RC_FORMAT_ERROR},
        {"download: acknowledge with block size 128", false, d, kPatientMs,
         down({{dsegs[2], {resp(seg(0xA2, {3, 128}))}}, {abort_frame(0x05040002), {}}}), RC_FORMAT_ERROR},
        {"download: end answered in place of the acknowledge", false, d, kPatientMs,
         down({{dsegs[2], {resp(seg(0xA1))}}, {abort_frame(0x05040001), {}}}), RC_FORMAT_ERROR},
        {"download: the server finds the CRC wrong", false, d, kPatientMs,
         down({{dsegs[2], {resp(seg(0xA2, {3, 127}))}}, {dend, {resp(abort_frame(0x05040004))}}}), 0x05040004L},
        {"download: no end answer", false, d, kShortMs,
         down({{dsegs[2], {resp(seg(0xA2, {3, 127}))}}, {dend, {}}, {abort_frame(0x05040000), {}}}), RC_TIMEOUT},
        {"download: end answered with an acknowledge", false, d, kPatientMs,
         down({{dsegs[2], {resp(seg(0xA2, {3, 127}))}},
               {dend, {resp(seg(0xA2, {3, 127}))}},
               {abort_frame(0x05040001), {}}}),
         RC_FORMAT_ERROR},
        // upload
        {"upload: server abort at the initiate",
         true,
         {},
         kPatientMs,
         {{uinit, {resp(abort_frame(0x06020000))}}},
         0x06020000L},
        {"upload: initiate answered with a download response",
         true,
         {},
         kPatientMs,
         {{uinit, {resp(mux(0xA4, {127}))}}, {abort_frame(0x05040001), {}}},
         RC_FORMAT_ERROR},
        {"upload: server abort in the sub-block",
         true,
         {},
         kPatientMs,
         up({{seg(0xA3), {usegs[0], resp(abort_frame(0x08000020))}}}),
         0x08000020L},
        {"upload: the sub-block stops",
         true,
         {},
         kShortMs,
         up({{seg(0xA3), {usegs[0], usegs[1]}}, {abort_frame(0x05040000), {}}}),
         RC_TIMEOUT},
        {"upload: segment number 0",
         true,
         {},
         kPatientMs,
         up({{seg(0xA3), {usegs[0], resp(seg(0x00))}}, {abort_frame(0x05040003), {}}}),
         RC_FORMAT_ERROR},
        {"upload: a seven-byte segment",
         true,
         {},
         kPatientMs,
         up({{seg(0xA3), {usegs[0], resp(seg(0x02), 7)}}, {abort_frame(0x08000000), {}}}),
         RC_INVALID_LENGTH},
        {"upload: server abort at the end",
         true,
         {},
         kPatientMs,
         up({{seg(0xA3), usegs}, {uack, {resp(abort_frame(0x05040000))}}}),
         0x05040000L},
        {"upload: no end",
         true,
         {},
         kShortMs,
         up({{seg(0xA3), usegs}, {uack, {}}, {abort_frame(0x05040000), {}}}),
         RC_TIMEOUT},
        {"upload: end with a wrong command",
         true,
         {},
         kPatientMs,
         up({{seg(0xA3), usegs}, {uack, {resp(seg(0xC2))}}, {abort_frame(0x05040001), {}}}),
         RC_FORMAT_ERROR},
        {"upload: CRC does not match",
         true,
         {},
         kPatientMs,
         up({{seg(0xA3), usegs},
             {uack, {resp(upload_end(d, static_cast<WORD>(crc ^ 0x0100)))}},
             {abort_frame(0x05040004), {}}}),
         RC_CHECKSUM_ERROR},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.name);
        sdo_timeout(c.timeout_ms);
        ScriptedPeer peer(bus_);
        run_script(peer, c.script);
        long rc;
        if (c.upload) {
            // Empty afterwards only if the client set the length to 0, even where segments had
            // already arrived before the failure.
            Bytes got{1};
            rc = read(got, 64);
            EXPECT_TRUE(got.empty());
        } else {
            rc = write(c.data);
        }
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(cop_error, rc);
        check(peer);
        // An abort or time-out after the initiate is no refusal.
        EXPECT_EQ(sdo_block_supported(kNode), 1);
    }
}

// ------------------------------------------------------------ fallback

TEST_F(SdoBlockTest, ARefusingNodeIsServedSegmentedAndRemembered)
{
    const Bytes d = pattern(20, 11);
    const Bytes dinit = mux(0xC6, le32(20));
    const Bytes uinit = mux(0xA4, {127, SDO_BLOCK_SWITCH_THRESHOLD});
    struct Case {
        const char *name;
        bool upload;
        WORD timeout_ms;
        Script refusal;
    } cases[] = {
        {"download refused with 0x05040001", false, kPatientMs, {{dinit, {resp(abort_frame(0x05040001))}}}},
        {"download initiate unanswered", false, kShortMs, {{dinit, {}}, {abort_frame(0x05040000), {}}}},
        {"upload refused with 0x05040001", true, kPatientMs, {{uinit, {resp(abort_frame(0x05040001))}}}},
        {"upload initiate unanswered", true, kShortMs, {{uinit, {}}, {abort_frame(0x05040000), {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has left the node marked as refusing. Without this the client would skip
        // the block initiate with which each script begins.
        sdo_block_forget();
        sdo_timeout(c.timeout_ms);
        Script s = c.refusal;
        Script plain = c.upload ? segmented_upload(d) : segmented_download(d);
        append(s, plain);
        append(s, plain);  // the second call goes straight to it
        ScriptedPeer peer(bus_);
        run_script(peer, s);
        for (int call = 0; call < 2; ++call) {
            if (c.upload) {
                Bytes got;
                EXPECT_EQ(read(got, 64), RC_OK);
                EXPECT_EQ(got, d);
            } else {
                EXPECT_EQ(write(d), RC_OK);
            }
            EXPECT_EQ(sdo_block_supported(kNode), 0);
            // The memory is kept per node: a neighbour that was never asked still counts as
            // supporting block transfer.
            EXPECT_EQ(sdo_block_supported(kNode + 1), 1);
        }
        check(peer);
    }
    sdo_block_forget();
    EXPECT_EQ(sdo_block_supported(kNode), 1);
}

// The script follows the order of the calls below. Longer data goes segmented in both directions;
// four bytes fit into the initiate itself, as 0x23, and the one-byte read comes back as 0x4F.
// sdo_block_enable() returns the setting it replaces, hence 1 here and 0 at the end.
TEST_F(SdoBlockTest, SwitchedOffEveryCallIsSegmentedAndFourBytesExpedited)
{
    const Bytes d = pattern(40000, 13);  // beyond the 16-bit lengths of sdo.h
    EXPECT_EQ(sdo_block_enable(0), 1);
    Script s = segmented_download(d);
    append(s, segmented_upload(d));
    append(s, {{mux(0x23, {1, 2, 3, 4}), {resp(mux(0x60))}}});
    append(s, {{mux(0x40), {resp(mux(0x4F, {9}))}}});
    ScriptedPeer peer(bus_);
    run_script(peer, s);
    EXPECT_EQ(write(d), RC_OK);
    Bytes got;
    EXPECT_EQ(read(got, d.size()), RC_OK);
    EXPECT_EQ(got, d);
    EXPECT_EQ(write({1, 2, 3, 4}), RC_OK);
    EXPECT_EQ(read(got, 8), RC_OK);
    EXPECT_EQ(got, Bytes{9});
    check(peer);
    EXPECT_EQ(sdo_block_enable(1), 0);
}

// ------------------------------------------------------ streaming, cancel

struct Progress {
    std::vector<std::pair<DWORD, DWORD>> calls;
    size_t stop_at = SIZE_MAX;  // call number that asks to stop
    Bytes source;
    size_t offset = 0;
    Bytes sink;
};

long read_chunks(void *user, BYTE *buffer, DWORD max)
{
    auto *p = static_cast<Progress *>(user);
    // Odd chunk sizes, so that sub-blocks are filled from several calls.
    DWORD n = std::min<DWORD>({max, 5, static_cast<DWORD>(p->source.size() - p->offset)});
    std::copy_n(p->source.begin() + static_cast<long>(p->offset), n, buffer);
    p->offset += n;
    return static_cast<long>(n);
}
long take_chunks(void *user, const BYTE *data, DWORD length)
{
    auto *p = static_cast<Progress *>(user);
    p->sink.insert(p->sink.end(), data, data + length);
    return RC_OK;
}
int note_progress(void *user, DWORD done, DWORD total)
{
    auto *p = static_cast<Progress *>(user);
    p->calls.emplace_back(done, total);
    // The call is recorded before it is compared, so stop_at counts from 1. With the default the
    // comparison does not match and the transfer runs to its end.
    return p->calls.size() == p->stop_at ? 1 : 0;
}

TEST_F(SdoBlockTest, StreamsReportProgressPerSubBlockAndCanBeCancelled)
{
    const Bytes d = pattern(2000, 17);  // 286 segments: sub-blocks of 127, 127, 32
    using Calls = std::vector<std::pair<DWORD, DWORD>>;
    {
        Progress p;
        p.source = d;
        ScriptedPeer peer(bus_);
        run_script(peer, download_script(d, {127}));
        EXPECT_EQ(sdo_block_download(kNode, kIndex, kSub, 2000, read_chunks, note_progress, &p), RC_OK);
        EXPECT_EQ(p.calls, (Calls{{889, 2000}, {1778, 2000}, {2000, 2000}}));
        check(peer);
    }
    {
        Progress p;
        DWORD size = 0;
        ScriptedPeer peer(bus_);
        run_script(peer, upload_script(d));
        // The third report stands at 1995, not 2000: the last sub-block has 31 full segments, 31 *
        // 7 = 217 bytes, and a final one with five. How many of its seven bytes are valid is known
        // only from the end frame, and no further report follows that. The size returned does
        // include them.
        EXPECT_EQ(sdo_block_upload(kNode, kIndex, kSub, take_chunks, note_progress, &p, &size), RC_OK);
        EXPECT_EQ(size, 2000u);
        EXPECT_EQ(p.sink, d);
        // The last segment's bytes count once the end has said how many.
        EXPECT_EQ(p.calls, (Calls{{889, 2000}, {1778, 2000}, {1778 + 217, 2000}}));
        check(peer);
    }
    {
        Progress p;
        p.source = d;
        p.stop_at = 1;
        Script s = download_script(d, {127});
        // Keeps the initiate and the 127 segments of the first sub-block, the last with its
        // acknowledge. Progress is reported after that acknowledge, so the next frame must be the
        // abort and not segment 1 of the second sub-block.
        s.resize(1 + 127);
        s.push_back({abort_frame(0x08000000), {}});
        ScriptedPeer peer(bus_);
        run_script(peer, s);
        EXPECT_EQ(sdo_block_download(kNode, kIndex, kSub, 2000, read_chunks, note_progress, &p), RC_CANCELLED);
        EXPECT_EQ(cop_error, RC_CANCELLED);
        check(peer);
    }
    {
        Progress p;
        p.stop_at = 2;
        Script s = upload_script(d);
        // Keeps the initiate, the 0xA3 with the first sub-block, and the acknowledge that brings
        // the second. The second report then cancels, and the abort takes the place of the next
        // acknowledge.
        s.resize(3);
        s.push_back({abort_frame(0x08000000), {}});
        ScriptedPeer peer(bus_);
        run_script(peer, s);
        // Starts at a value other than 0, so the check below shows that a cancelled upload resets
        // the size.
        DWORD size = 99;
        EXPECT_EQ(sdo_block_upload(kNode, kIndex, kSub, take_chunks, note_progress, &p, &size), RC_CANCELLED);
        EXPECT_EQ(size, 0u);
        check(peer);
    }
}

// A small buffer does not shorten the transfer: all 100 bytes and the end with its CRC still cross
// the bus, and the call succeeds with the first 30. The calls with bad arguments come before
// check(), while the peer is still running.
TEST_F(SdoBlockTest, ReadCutsToTheRoomAndBadArgumentsStayOffTheBus)
{
    const Bytes d = pattern(100, 19);
    ScriptedPeer peer(bus_);
    run_script(peer, upload_script(d));
    Bytes got;
    EXPECT_EQ(read(got, 30), RC_OK);
    EXPECT_EQ(got, slice(d, 0, 30));
    BYTE buf[8];
    DWORD length = 5;
    EXPECT_EQ(sdo_block_read(0, kIndex, kSub, &length, buf, 8), RC_ILLEGAL_NODE_ID);
    // The length is cleared even when the node number is rejected, so the caller is not left with
    // the old 5.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(sdo_block_read(128, kIndex, kSub, &length, buf, 8), RC_ILLEGAL_NODE_ID);
    EXPECT_EQ(sdo_block_read(kNode, kIndex, kSub, nullptr, buf, 8), RC_FATAL);
    EXPECT_EQ(sdo_block_read(kNode, kIndex, kSub, &length, nullptr, 8), RC_FATAL);
    EXPECT_EQ(sdo_block_write(0, kIndex, kSub, 1, buf), RC_ILLEGAL_NODE_ID);
    EXPECT_EQ(sdo_block_write(kNode, kIndex, kSub, 1, nullptr), RC_FATAL);
    EXPECT_EQ(sdo_block_download(kNode, kIndex, kSub, 1, nullptr, nullptr, nullptr), RC_FATAL);
    EXPECT_EQ(sdo_block_upload(kNode, kIndex, kSub, nullptr, nullptr, nullptr, nullptr), RC_FATAL);
    EXPECT_EQ(cop_error, RC_FATAL);
    check(peer);
}

// A plain TEST, since asking for the version needs neither a bus nor an initialised client.
TEST(SdoBlockVersion, NamesItsSourceUnit)
{
    EXPECT_NE(std::string(sdo_block_version()).find("sdo_block.c"), std::string::npos);
}

}  // namespace
