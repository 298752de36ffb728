// What the monitor shows of frames beyond the plain ones: SDO block
// transfers followed frame by frame, 29-bit identifiers and remote
// requests, and CAN logs in the format of candump -l read and written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/CanLog.h"
#include "net/FrameDecoder.h"

using namespace tnet;

namespace {

// Builds a standard data frame whose length is the number of bytes given. Counting up in length
// needs a default Frame to start at zero, and callers keep to the eight data bytes of a classic
// CAN frame. For a 29-bit or remote frame the caller sets the flag afterwards; a remote frame that
// asks for bytes also gets its length set by hand, since it has none to list here.
Frame frame(uint32_t id, std::initializer_list<int> bytes)
{
    Frame f;
    f.id = id;
    for (int b : bytes)
        f.data[f.length++] = static_cast<uint8_t>(b);
    return f;
}

// The process id keeps test programs running side by side from writing the same file. The same
// name gives the same path within one process, so each test uses its own name and removes what it
// wrote.
std::string tempPath(const char *name)
{
    return std::string(testing::TempDir()) + "/monitor_frames_" + std::to_string(getpid()) + "_" + name;
}

// One frame of a conversation and the complete text the decoder must give for it, not just a part
// of it.
struct Step {
    Frame frame;
    const char *text;
};

// Feeds all steps through one decoder in order, because the meaning of a block segment depends on
// the frames before it. Each call starts with a fresh decoder, so no transfer leaks from one test
// into the next. A mismatch doesn't stop the loop; the index in the message counts from 0.
void expectStream(const std::vector<Step> &steps)
{
    FrameDecoder decoder;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(decoder.decode(steps[i].frame), steps[i].text) << "frame " << i;
}

}  // namespace

// A block download of 20 bytes in one sub-block of three segments, as the
// simulator's nodes and real devices run it; the last segment's first byte
// (0x83) would read as an abort without the transfer around it, and the
// end (0xC5) as a segment numbered 0x45 with its last flag.
TEST(SdoBlockTracker, FollowsABlockDownloadToItsEnd)
{
    // The 20 bytes travel as 7 + 7 + 6. In the end command 0xC5, bits 2 to 4 give the unused bytes
    // of the last segment: (0xC5 >> 2) & 7 = 1, so 7 - 1 = 6 bytes were used. Index and CRC are
    // little-endian: 0x22 0x21 reads as 0x2122, and 0x34 0x12 as 0x1234.
    expectStream({
        {frame(0x605, {0xC6, 0x22, 0x21, 0x00, 20, 0, 0, 0}),
         "SDO request node 5: block download 0x2122:00, 20 bytes, CRC"},
        {frame(0x585, {0xA4, 0x22, 0x21, 0x00, 127, 0, 0, 0}),
         "SDO answer node 5: block download 0x2122:00 confirmed, block size 127, CRC"},
        {frame(0x605, {0x01, 1, 2, 3, 4, 5, 6, 7}), "SDO request node 5: block download segment 1"},
        {frame(0x605, {0x02, 8, 9, 10, 11, 12, 13, 14}), "SDO request node 5: block download segment 2"},
        {frame(0x605, {0x83, 15, 16, 17, 18, 19, 20, 0}), "SDO request node 5: block download segment 3 (last)"},
        {frame(0x585, {0xA2, 3, 127, 0, 0, 0, 0, 0}),
         "SDO answer node 5: block download acknowledge, sequence 3, block size 127"},
        {frame(0x605, {0xC5, 0x34, 0x12, 0, 0, 0, 0, 0}),
         "SDO request node 5: block download end, 6 bytes in the last segment, CRC 0x1234"},
        {frame(0x585, {0xA1, 0, 0, 0, 0, 0, 0, 0}), "SDO answer node 5: block download end confirmed"},
        // Afterwards the node's frames are commands again.
        {frame(0x605, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x05}),
         "SDO request node 5: abort 0x2000:00 code 0x05040000"},
    });
}

// A block upload with two sub-blocks (block size 2), the second one sent
// again after a partial acknowledge, and another node's frames in between.
TEST(SdoBlockTracker, FollowsABlockUploadAcrossSubBlocksAndRepeats)
{
    // Segment numbers start at 1 again after each acknowledge. The acknowledge of sequence 1 after
    // segment 2 (last) must keep the transfer open, because the last segment is not yet confirmed;
    // it comes again as 0x81. Only when that one is acknowledged is 0xD5 the end command and not a
    // segment numbered 0x55: (0xD5 >> 2) & 7 = 5 unused, so 2 bytes. The frame from node 5 in
    // between must neither be taken for a segment nor disturb the count of node 6.
    expectStream({
        {frame(0x606, {0xA4, 0x08, 0x10, 0x00, 2, 0, 0, 0}),
         "SDO request node 6: block upload 0x1008:00, block size 2, switch threshold 0, CRC"},
        {frame(0x586, {0xC6, 0x08, 0x10, 0x00, 30, 0, 0, 0}),
         "SDO answer node 6: block upload 0x1008:00, 30 bytes, CRC"},
        {frame(0x606, {0xA3, 0, 0, 0, 0, 0, 0, 0}), "SDO request node 6: block upload start"},
        {frame(0x586, {0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}), "SDO answer node 6: block upload segment 1"},
        {frame(0x585, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}),
         "SDO answer node 5: upload 0x1000:00, expedited 4 bytes"},
        {frame(0x586, {0x02, 'h', 'i', 'j', 'k', 'l', 'm', 'n'}), "SDO answer node 6: block upload segment 2"},
        {frame(0x606, {0xA2, 2, 2, 0, 0, 0, 0, 0}),
         "SDO request node 6: block upload acknowledge, sequence 2, block size 2"},
        {frame(0x586, {0x01, 'o', 'p', 'q', 'r', 's', 't', 'u'}), "SDO answer node 6: block upload segment 1"},
        {frame(0x586, {0x82, 'v', 'w', 'x', 'y', 'z', '0', '1'}), "SDO answer node 6: block upload segment 2 (last)"},
        // Segment 2 was lost: the client asks again from there.
        {frame(0x606, {0xA2, 1, 2, 0, 0, 0, 0, 0}),
         "SDO request node 6: block upload acknowledge, sequence 1, block size 2"},
        {frame(0x586, {0x81, 'v', 'w', 'x', 'y', 'z', '0', '1'}), "SDO answer node 6: block upload segment 1 (last)"},
        {frame(0x606, {0xA2, 1, 2, 0, 0, 0, 0, 0}),
         "SDO request node 6: block upload acknowledge, sequence 1, block size 2"},
        {frame(0x586, {0xD5, 0xCD, 0xAB, 0, 0, 0, 0, 0}),
         "SDO answer node 6: block upload end, 2 bytes in the last segment, CRC 0xABCD"},
        {frame(0x606, {0xA1, 0, 0, 0, 0, 0, 0, 0}), "SDO request node 6: block upload end confirmed"},
        {frame(0x586, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}),
         "SDO answer node 6: upload 0x1000:00, expedited 4 bytes"},
    });
}

// An abort ends the transfer from either side, and a server that answers
// a block upload with a plain upload (the switch threshold) never sends
// segments.
TEST(SdoBlockTracker, AbortsAndProtocolSwitchEndTheTransfer)
{
    // Bit 2 is clear in 0xC2 and 0xA0, so neither text mentions a CRC. During the download 0x80
    // would be a segment numbered 0, which doesn't exist, so it can be told from a segment and
    // reads as an abort; the 0x40 after it must be a command again. In the second half 0x43
    // answers the block upload request as a plain expedited upload, so the following 0x01 is an
    // ordinary upload segment with toggle 0, not block segment 1.
    expectStream({
        {frame(0x605, {0xC2, 0x22, 0x21, 0x00, 20, 0, 0, 0}), "SDO request node 5: block download 0x2122:00, 20 bytes"},
        {frame(0x585, {0xA0, 0x22, 0x21, 0x00, 4, 0, 0, 0}),
         "SDO answer node 5: block download 0x2122:00 confirmed, block size 4"},
        {frame(0x605, {0x01, 1, 2, 3, 4, 5, 6, 7}), "SDO request node 5: block download segment 1"},
        {frame(0x605, {0x80, 0x22, 0x21, 0x00, 0x00, 0x00, 0x04, 0x05}),
         "SDO request node 5: abort 0x2122:00 code 0x05040000"},
        {frame(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}), "SDO request node 5: upload 0x1018:01"},
        {frame(0x605, {0xA0, 0x18, 0x10, 0x01, 127, 8, 0, 0}),
         "SDO request node 5: block upload 0x1018:01, block size 127, switch threshold 8"},
        {frame(0x585, {0x43, 0x18, 0x10, 0x01, 0x5E, 0x0A, 0, 0}),
         "SDO answer node 5: upload 0x1018:01, expedited 4 bytes"},
        {frame(0x585, {0x01, 'x', 0, 0, 0, 0, 0, 0}), "SDO answer node 5: upload segment, toggle 0 (last)"},
    });
}

// Uses the functions that look at a single frame, without a decoder that remembers earlier ones.
// CANopen meanings belong to 11-bit identifiers, so a 29-bit frame has no kind, no node (-1) and
// an empty text.
TEST(FrameDecoder, ShowsExtendedIdentifiersAndRemoteRequests)
{
    Frame ext = frame(0x18FF1234, {0x11, 0x22});
    ext.extended = true;
    EXPECT_EQ(candumpLine("can0", ext), "can0  18FF1234   [2]  11 22");
    EXPECT_EQ(frameKind(ext), FrameKind::Other);
    EXPECT_EQ(frameNode(ext), -1);
    // A 29-bit identifier whose low bits look like an SDO request is none.
    Frame extSdo = frame(0x605, {0x40, 0x18, 0x10, 0x01});
    extSdo.extended = true;
    EXPECT_EQ(decodeFrame(extSdo), "");
    // The identifier is padded to eight digits even though its value fits in three: the width is
    // what tells this frame from the standard 605 in the text and in a log.
    EXPECT_EQ(candumpLine("can0", extSdo), "can0  00000605   [4]  40 18 10 01");

    // As a data frame 0x705 would be the heartbeat or boot-up of node 5 (0x700 + 5); the remote
    // flag alone turns it into the guarding request.
    Frame guard = frame(0x705, {});
    guard.rtr = true;
    EXPECT_EQ(decodeFrame(guard), "node guarding request node 5");
    EXPECT_EQ(candumpLine("vcan0", guard), "vcan0  705   [0]  R");
    Frame pdo = frame(0x185, {});
    pdo.rtr = true;
    pdo.length = 4;  // a remote request's length asks for 4 bytes; it carries none
    EXPECT_EQ(decodeFrame(pdo), "TPDO1 node 5, remote request");
    EXPECT_EQ(candumpLine("can0", pdo), "can0  185   [4]  R");
    // With both flags set, the text still says that it is a remote request, but names no node or
    // service.
    Frame extRtr = frame(0x1ABCDE, {});
    extRtr.extended = extRtr.rtr = true;
    EXPECT_EQ(decodeFrame(extRtr), "remote request");
}

// Lines as the CAN utilities write them, and as hand-written logs have them.
TEST(CanLog, ReadsTheLinesOfCandumpLogs)
{
    // The fields after kind are compared for LogLine::Frame only; in the other rows they are just
    // fillers.
    struct Case {
        const char *line;
        LogLine kind;
        uint32_t id;
        bool extended, rtr;
        std::vector<int> data;
        // Kept apart from the size of data because a remote request has a length but no bytes:
        // "#R4" means length 4 with data empty.
        int length;
    };
    // The number of identifier digits decides the kind: 00000123 is a 29-bit frame though its
    // value is small, 1234 with four digits is malformed, and 800 is above the 11-bit maximum 7FF.
    // CAN FD lines (##) and error frames (flag 0x20000000) are valid but skipped. A suffix like _C
    // is accepted only after eight data bytes. Direction marks and a carriage return at the end
    // are tolerated, while other trailing text, half a byte, a ninth byte or a time without a
    // fraction is malformed.
    const Case cases[] = {
        {"(1734355200.123456) can0 605#4018100100000000",
         LogLine::Frame,
         0x605,
         false,
         false,
         {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0},
         8},
        {"(0000000001.000001) vcan0 080#", LogLine::Frame, 0x080, false, false, {}, 0},
        {"(1734355200.5) vcan0 18FF1234#1122", LogLine::Frame, 0x18FF1234, true, false, {0x11, 0x22}, 2},
        {"(1734355200.123456) can1 705#R", LogLine::Frame, 0x705, false, true, {}, 0},
        {"(1734355200.123456) can1 00000123#R4", LogLine::Frame, 0x123, true, true, {}, 4},
        {"(1734355200.123456) can0 123#de.ad.be.ef", LogLine::Frame, 0x123, false, false, {0xDE, 0xAD, 0xBE, 0xEF}, 4},
        {"(1734355200.123456) can0 123#1122334455667788_C",
         LogLine::Frame,
         0x123,
         false,
         false,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         8},
        {"(1734355200.123456) can0 705#7F R\r", LogLine::Frame, 0x705, false, false, {0x7F}, 1},
        {"  (1734355200.123456)  can0  705#05  T", LogLine::Frame, 0x705, false, false, {0x05}, 1},
        {"", LogLine::Blank, 0, false, false, {}, 0},
        {"   \t", LogLine::Blank, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 123##311223344", LogLine::Skipped, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 20000080#0000000000000000", LogLine::Skipped, 0, false, false, {}, 0},
        {"can0 123#11", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200) can0 123#11", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 1234#11", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 800#11", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 123#112", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 123#112233445566778899", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 123#11_C", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 123#R9", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0 123#11zz", LogLine::Malformed, 0, false, false, {}, 0},
        {"(1734355200.123456) can0", LogLine::Malformed, 0, false, false, {}, 0},
    };
    for (const Case &c : cases) {
        LogRecord r;
        std::string why;
        const LogLine kind = parseLogLine(c.line, r, &why);
        ASSERT_EQ(kind, c.kind) << c.line;
        // A malformed line must come with a reason, since a failed read of a log passes an error
        // text to the user.
        if (kind == LogLine::Malformed) {
            EXPECT_FALSE(why.empty()) << c.line;
        }
        if (kind != LogLine::Frame)
            continue;
        EXPECT_EQ(r.frame.id, c.id) << c.line;
        EXPECT_EQ(r.frame.extended, c.extended) << c.line;
        EXPECT_EQ(r.frame.rtr, c.rtr) << c.line;
        EXPECT_EQ(r.frame.length, c.length) << c.line;
        // Runs over the expected bytes, so for a remote request no data is compared.
        for (size_t i = 0; i < c.data.size(); ++i)
            EXPECT_EQ(r.frame.data[i], c.data[i]) << c.line;
    }
    LogRecord r;
    // The digits after the point are a decimal fraction, not a count of microseconds: .5 is
    // 500000, not 5.
    ASSERT_EQ(parseLogLine("(1734355200.5) vcan0 705#05", r), LogLine::Frame);
    EXPECT_EQ(r.seconds, 1734355200);
    EXPECT_EQ(r.micros, 500000);
    EXPECT_EQ(r.ifname, "vcan0");
}

// What the writer writes reads back as the same frames, and the lines are
// those candump -l writes.
TEST(CanLog, WritesLinesThatReadBackTheSame)
{
    // Four records for the four edge cases of the format: a small microsecond value, a name with a
    // space, an empty name, and a remote request with a length. Fields not set here, such as the
    // microseconds of the second record, are expected to be zero.
    std::vector<LogRecord> records(4);
    records[0].seconds = 1734355200;
    records[0].micros = 7;
    records[0].ifname = "vcan0";
    records[0].frame = frame(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0});
    records[1].seconds = 1734355201;
    // A space separates the fields of a log line, so the name is written as can_1; left as it is,
    // it would split into two fields.
    records[1].ifname = "can 1";
    records[1].frame = frame(0x18FF1234, {0xAB});
    records[1].frame.extended = true;
    records[2].seconds = 1734355202;
    records[2].micros = 999999;
    // The line needs an interface field, so an empty name is written as "can".
    records[2].ifname = "";
    records[2].frame = frame(0x705, {});
    records[2].frame.rtr = true;
    records[3].seconds = 5;
    records[3].ifname = "vcan0";
    records[3].frame = frame(0x185, {});
    records[3].frame.rtr = true;
    records[3].frame.length = 2;

    // The zeros before the 7 matter: written as .7 the time would read back as 700000
    // microseconds.
    EXPECT_EQ(formatLogLine(records[0]), "(1734355200.000007) vcan0 605#4018100100000000");
    EXPECT_EQ(formatLogLine(records[1]), "(1734355201.000000) can_1 18FF1234#AB");
    // Length 0 of a remote request is written as a bare R; the next record's length 2 becomes R2.
    EXPECT_EQ(formatLogLine(records[2]), "(1734355202.999999) can 705#R");
    EXPECT_EQ(formatLogLine(records[3]), "(0000000005.000000) vcan0 185#R2");

    const std::string path = tempPath("roundtrip.log");
    {
        // The writer lives only in this block, so it is closed before the file is read back as a
        // whole below.
        LogWriter writer;
        std::string why;
        ASSERT_TRUE(writer.open(path, &why)) << why;
        for (const LogRecord &r : records)
            ASSERT_TRUE(writer.write(r, &why)) << why;
        // Written as it goes: the lines are in the file before it is closed.
        std::ifstream in(path);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, formatLogLine(records[0]));
    }
    std::vector<LogRecord> back;
    // Returning true asks for the next record.
    const LogReadResult result = readLogFile(path, [&](const LogRecord &r) {
        back.push_back(r);
        return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < back.size(); ++i) {
        // Compares the formatted lines and not the names, because "can 1" and the empty name come
        // back as "can_1" and "can". Formatting maps both forms to the same text.
        EXPECT_EQ(formatLogLine(back[i]), formatLogLine(records[i]));
        EXPECT_EQ(back[i].frame.extended, records[i].frame.extended);
        EXPECT_EQ(back[i].frame.rtr, records[i].frame.rtr);
    }
    std::remove(path.c_str());
}

TEST(CanLog, AReadStopsAtTheFirstBadLineAndNamesIt)
{
    const std::string path = tempPath("bad.log");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "(1.000000) can0 701#05\n\n(2.000000) can0 123##0112\n(3.000000) can0 7012#05\n"
                           "(4.000000) can0 702#05\n";
    unsigned long seen = 0;
    const LogReadResult result = readLogFile(path, [&](const LogRecord &) {
        ++seen;
        return true;
    });
    EXPECT_FALSE(result.ok);
    // A search from the end limited to position 0 is a test for the prefix; the reason after it is
    // left open.
    EXPECT_EQ(result.error.rfind("line 4: ", 0), 0u) << result.error;
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(result.skipped, 1u);
    std::remove(path.c_str());

    // A file that can't be opened gives the system's error text alone, with no line number in
    // front.
    const LogReadResult missing = readLogFile(tempPath("missing.log"), [](const LogRecord &) { return true; });
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "No such file or directory");
}
