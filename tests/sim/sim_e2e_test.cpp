// End to end: the master library (cop_, sdo_, nmt_) against tessaro-sim
// processes on one bus: every integer width, a visible string and a
// 1,000-byte domain both ways, each standard abort, NMT, a silent node and
// a slow one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cop/netcontrol.h"
#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

using simtest::SimProcess;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";
const std::string kDatatypes = std::string(TESSARO_EDS_DIR) + "/pycanopen-datatypes.eds";

// The bus, both simulators and the library's connection serve all tests of the suite, so what one
// test writes stays in the nodes until SetUp() resets nodes 5 and 6. Nodes 7 and 8 are not reset,
// so tests should only read from them.
class SimEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus = new tessaro_test::TestBus;
        // Node 5 from a data sheet of the field, node 6 from our demo sheet;
        // a second simulator process serves node 7, which never answers.
        sim = new SimProcess({"--bus", bus->name(), "--node", "5=" + kDatatypes, "--node", "6=" + kDemo});
        // The outcome of each start is kept here and asserted in SetUp(), where a failure shows
        // the simulator's own error output.
        ready = sim->waitReady();
        mute = new SimProcess(
            {"--bus", bus->name(), "--node", "7=" + kDemo, "--mute", "7", "--node", "8=" + kDemo, "--delay", "200"});
        muteReady = mute->waitReady();
        _can_param p = bus->param();
        initResult = cop_init(-1, &p, BAUDRATE_250K);
    }
    static void TearDownTestSuite()
    {
        // The teardown goes backwards: the library leaves the bus first, then the simulators end,
        // and the bus they all use goes last.
        cop_exit();
        delete mute;
        delete sim;
        delete bus;
    }
    void SetUp() override
    {
        ASSERT_NE(ready, "") << sim->errors();
        ASSERT_NE(muteReady, "") << mute->errors();
        ASSERT_EQ(initResult, RC_OK);
        // Some tests choose 100, 200 or 10000 ms, and the setting outlasts them, so each test
        // starts from 500 ms again.
        sdo_timeout(500);
        // Every test starts from the data sheet's defaults.
        ASSERT_EQ(nmt_reset_node(5), RC_OK);
        ASSERT_EQ(nmt_reset_node(6), RC_OK);
    }

    static tessaro_test::TestBus *bus;
    static SimProcess *sim, *mute;
    static std::string ready, muteReady;
    static long initResult;
};
tessaro_test::TestBus *SimEndToEnd::bus;
SimProcess *SimEndToEnd::sim, *SimEndToEnd::mute;
std::string SimEndToEnd::ready, SimEndToEnd::muteReady;
long SimEndToEnd::initResult;

TEST_F(SimEndToEnd, EveryIntegerWidthReadsItsDefaultAndKeepsAWrite)
{
    // The values are bit patterns of the entry's width, extended with zeros, because they are
    // compared with unsigned variables. INTEGER8 -5 is therefore 256 - 5 = 0xFB; written as
    // 0xFFFFFFFB it would not equal the byte read back.
    struct Case {
        WORD index;
        int width;
        DWORD initial, written;
    } cases[] = {
        {0x2002, 8, 12, 0xFB},                // INTEGER8 -5
        {0x2003, 16, 34, 0xFED4},             // INTEGER16 -300
        {0x2004, 32, 45, 0xFFFEEE90},         // INTEGER32 -70000
        {0x2005, 8, 56, 250},                 // UNSIGNED8
        {0x2006, 16, 8198, 65000},            // UNSIGNED16
        {0x2007, 32, 537337864, 0xFEDCBA98},  // UNSIGNED32
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.index);
        BYTE b = 0;
        WORD w = 0;
        DWORD d = 0;
        // Each width uses the library's call for that size. The first read checks the data sheet's
        // default, and the second shows that the write reached the node.
        switch (c.width) {
        case 8:
            ASSERT_EQ(sdo_read_8bit(5, c.index, 0, &b), RC_OK);
            EXPECT_EQ(b, c.initial);
            ASSERT_EQ(sdo_write_8bit(5, c.index, 0, BYTE(c.written)), RC_OK);
            ASSERT_EQ(sdo_read_8bit(5, c.index, 0, &b), RC_OK);
            EXPECT_EQ(b, c.written);
            break;
        case 16:
            ASSERT_EQ(sdo_read_16bit(5, c.index, 0, &w), RC_OK);
            EXPECT_EQ(w, c.initial);
            ASSERT_EQ(sdo_write_16bit(5, c.index, 0, WORD(c.written)), RC_OK);
            ASSERT_EQ(sdo_read_16bit(5, c.index, 0, &w), RC_OK);
            EXPECT_EQ(w, c.written);
            break;
        default:
            ASSERT_EQ(sdo_read_32bit(5, c.index, 0, &d), RC_OK);
            EXPECT_EQ(d, c.initial);
            ASSERT_EQ(sdo_write_32bit(5, c.index, 0, c.written), RC_OK);
            ASSERT_EQ(sdo_read_32bit(5, c.index, 0, &d), RC_OK);
            EXPECT_EQ(d, c.written);
        }
    }
}

TEST_F(SimEndToEnd, VisibleStringExpeditedAndSegmented)
{
    BYTE text[100];
    short len = 0;
    // Four characters fit into the single frame of an expedited transfer, so this read needs no
    // segments.
    ASSERT_EQ(sdo_read(5, 0x2009, 0, &len, text, sizeof text), RC_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), static_cast<size_t>(len)), "ABCD");

    // These 40 bytes exceed the four of an expedited transfer and take six segments, five of seven
    // bytes and one of five.
    const std::string written = "A visible string longer than seven bytes";
    std::vector<BYTE> out(written.begin(), written.end());
    ASSERT_EQ(sdo_write(5, 0x2009, 0, static_cast<short>(out.size()), out.data()), RC_OK);
    // Filled with a value other than zero, the buffer can pass the string comparison only if the
    // read itself puts a zero after the 40 bytes.
    memset(text, 0xAA, sizeof text);
    ASSERT_EQ(sdo_read(5, 0x2009, 0, &len, text, sizeof text), RC_OK);
    ASSERT_EQ(len, static_cast<short>(written.size()));
    EXPECT_STREQ(reinterpret_cast<char *>(text), written.c_str());  // zero-terminated by the client
}

TEST_F(SimEndToEnd, ThousandByteDomainSegmentedBothWays)
{
    std::vector<BYTE> domain(1000);
    // The pattern makes a lost, repeated or swapped segment visible. 1000 bytes take 143 segments,
    // and from one to the next the values move by 7 * 7 = 49. Modulo 256 that returns to the start
    // only after 256 segments, so no two full segments are alike.
    for (size_t i = 0; i < domain.size(); ++i)
        domain[i] = static_cast<BYTE>(i * 7 + 3);
    ASSERT_EQ(sdo_write(5, 0x200F, 0, 1000, domain.data()), RC_OK);
    // The buffer has room for 24 bytes more than were written, so an answer that is too long shows
    // in len instead of being cut to the expected size.
    std::vector<BYTE> back(1024, 0);
    short len = 0;
    ASSERT_EQ(sdo_read(5, 0x200F, 0, &len, back.data(), static_cast<short>(back.size())), RC_OK);
    ASSERT_EQ(len, 1000);
    back.resize(1000);
    EXPECT_EQ(back, domain);
}

TEST_F(SimEndToEnd, StandardAbortsReachTheCaller)
{
    BYTE two[2] = {1, 2}, one[1] = {1}, five[5] = {1, 2, 3, 4, 5};
    BYTE buf[16];
    short len;
    // The transfers run while the table is filled, one after the other in the order of its rows;
    // the loop below only compares. The library hands the node's abort code back as the call's
    // result, so no separate query is needed.
    struct Case {
        const char *what;
        long result;
        DWORD abort;
    } cases[] = {
        {"read of a missing object", sdo_read(5, 0x3000, 0, &len, buf, sizeof buf), 0x06020000},
        {"read of a missing sub-index", sdo_read(5, 0x1018, 9, &len, buf, sizeof buf), 0x06090011},
        {"read of a write-only entry", sdo_read(6, 0x2022, 0, &len, buf, sizeof buf), 0x06010001},
        {"write to a read-only entry", sdo_write_32bit(5, 0x1018, 1, 7), 0x06010002},
        {"write to a constant entry", sdo_write_16bit(6, 0x2021, 0, 7), 0x06010002},
        {"two bytes into an UNSIGNED8", sdo_write(5, 0x2005, 0, 2, two), 0x06070012},
        {"one byte into an UNSIGNED32", sdo_write(5, 0x2007, 0, 1, one), 0x06070013},
        {"five bytes into an UNSIGNED32", sdo_write(5, 0x2007, 0, 5, five), 0x06070012},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, static_cast<long>(c.abort)) << c.what;
}

// Aborts the library's own protocol never provokes, sent frame by frame.
TEST_F(SimEndToEnd, ProtocolAbortsOnTheWire)
{
    // A participant of its own sends raw frames beside the library, which would not produce these
    // sequences.
    tessaro_test::Peer peer(*bus);
    // Frames from other senders are skipped. The result is false once receive() gives nothing
    // more, so a node that stays silent fails the assertion.
    auto answer = [&](can_frame &f) {
        while (peer.receive(f))
            if (f.can_id == 0x585)
                return true;
        return false;
    };
    // The code is in bytes 4 to 7, low byte first: 01 00 04 05 becomes 0x05040001. Each byte is
    // widened before its shift so that the top one cannot run into a sign bit.
    auto abortCode = [](const can_frame &f) {
        return DWORD(f.data[4]) | DWORD(f.data[5]) << 8 | DWORD(f.data[6]) << 16 | DWORD(f.data[7]) << 24;
    };
    can_frame f;
    // A command specifier CANopen does not define.
    ASSERT_TRUE(peer.send(0x605, {0xE0, 0x09, 0x20, 0x00, 10, 0, 0, 0}));
    // The specifier is in the top three bits of the first byte, and 0xE0 gives 7. The answer's
    // 0x80 marks an abort.
    ASSERT_TRUE(answer(f));
    EXPECT_EQ(f.data[0], 0x80);
    EXPECT_EQ(abortCode(f), 0x05040001u) << tessaro_test::frame_text(f);

    // A segment with the wrong toggle bit.
    ASSERT_TRUE(peer.send(0x605, {0x21, 0x09, 0x20, 0x00, 20, 0, 0, 0}));
    // 0x21 opens a segmented download of 20 bytes and 0x60 accepts it. The first segment must then
    // have toggle bit 0, but 0x10 sets it. The abort ends this transfer, so the next case can open
    // a new one.
    ASSERT_TRUE(answer(f));
    EXPECT_EQ(f.data[0], 0x60);
    ASSERT_TRUE(peer.send(0x605, {0x10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}));
    ASSERT_TRUE(answer(f));
    EXPECT_EQ(abortCode(f), 0x05030000u) << tessaro_test::frame_text(f);

    // A segmented download the client leaves waiting is aborted by the node.
    ASSERT_TRUE(peer.send(0x605, {0x21, 0x09, 0x20, 0x00, 20, 0, 0, 0}));
    ASSERT_TRUE(answer(f));
    EXPECT_EQ(f.data[0], 0x60);
    // Nothing is sent between these two answers: the second is the abort that the node sends by
    // itself, so receive() has to wait longer than the node does.
    ASSERT_TRUE(answer(f));
    EXPECT_EQ(f.data[0], 0x80);
    EXPECT_EQ(abortCode(f), 0x05040000u) << tessaro_test::frame_text(f);
}

TEST_F(SimEndToEnd, NmtStopsStartsAndResetsTheNode)
{
    // The peer joins before the resets below, so their boot-up messages wait in its queue until
    // they are counted at the end.
    tessaro_test::Peer peer(*bus);
    // One read below is meant to time out, and the shorter limit keeps that wait to 200 ms.
    sdo_timeout(200);
    BYTE b = 0;
    ASSERT_EQ(nmt_stop_remote_node(5), RC_OK);
    EXPECT_EQ(sdo_read_8bit(5, 0x2005, 0, &b), RC_TIMEOUT);  // a stopped node does not answer SDO
    ASSERT_EQ(nmt_start_remote_node(5), RC_OK);
    // The value 99 differs from the default of 56, so the reads after the two resets tell a kept
    // value from a restored one.
    ASSERT_EQ(sdo_write_8bit(5, 0x2005, 0, 99), RC_OK);
    ASSERT_EQ(nmt_reset_communication(5), RC_OK);  // keeps the application values
    ASSERT_EQ(sdo_read_8bit(5, 0x2005, 0, &b), RC_OK);
    EXPECT_EQ(b, 99);
    ASSERT_EQ(nmt_reset_node(5), RC_OK);  // restores the defaults
    ASSERT_EQ(sdo_read_8bit(5, 0x2005, 0, &b), RC_OK);
    EXPECT_EQ(b, 56);

    // Both resets announced themselves with a boot-up message.
    int bootUps = 0;
    can_frame f;
    // Other frames of the bus are passed over. The loop ends at the second boot-up or when no
    // frame comes any more, so a missing message fails the count and does not hang the test.
    while (bootUps < 2 && peer.receive(f))
        if (f.can_id == 0x705 && f.can_dlc == 1 && f.data[0] == 0)
            ++bootUps;
    EXPECT_EQ(bootUps, 2);
}

TEST_F(SimEndToEnd, NodesOfSeveralProcessesAndASilentNode)
{
    // Node 7 never answers, so its read takes the whole time-out.
    sdo_timeout(200);
    DWORD vendor = 0;
    EXPECT_EQ(sdo_read_32bit(6, 0x1018, 1, &vendor), RC_OK);
    EXPECT_EQ(vendor, 0x0A5Eu);
    DWORD cobId = 0;
    // The data sheet gives this value relative to the node-id, so 0x606 shows that the simulator
    // added 6 to 0x600.
    EXPECT_EQ(sdo_read_32bit(6, 0x1200, 1, &cobId), RC_OK);
    EXPECT_EQ(cobId, 0x606u);  // $NODEID+0x600
    EXPECT_EQ(sdo_read_32bit(7, 0x1018, 1, &vendor), RC_TIMEOUT);
}

TEST_F(SimEndToEnd, DelayedAnswersOutlastAShortTimeOut)
{
    DWORD vendor = 0;
    sdo_timeout(100);  // node 8 holds every answer back for 200 ms
    EXPECT_EQ(sdo_read_32bit(8, 0x1018, 1, &vendor), RC_TIMEOUT);
    // The answer to the first request may still be on its way when the second is sent. Both ask
    // for the same entry, so the value is the same whichever of the two arrives first.
    sdo_timeout(10000);
    EXPECT_EQ(sdo_read_32bit(8, 0x1018, 1, &vendor), RC_OK);
    EXPECT_EQ(vendor, 0x0A5Eu);
}

}  // namespace
