// tessaro-net end to end: the tool as a process against simulator processes
// on a virtual bus of the test's own, and over the simulator's gateway.
// Nodes: 5 the demo sheet, 7 and 9 field sheets, 11 present but silent.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dic/CANopen.h"
#include "dic/CANopenReader.h"
#include "net/DataSheet.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"
#include "tests/net/tool_run.h"

namespace {

using namespace nettest;

const std::string kEds = TESSARO_EDS_DIR;
const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";

// One bus and one simulator process serve the whole suite, so what a test writes to a node is
// still there for the next one. The dry run in the apply test expects 0x1017 of node 9 to be 0,
// for example, so a test that changes that object has to come after it.
class NetToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new tessaro_test::TestBus();
        // Node 11 is on the bus but muted, which gives the tests a node that exists and never
        // answers. The gateway's port is not fixed here: it is taken from the line the simulator
        // prints when ready.
        sim_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", "5=" + kDemo, "--node",
                                        "7=" + kEds + "/canopennode-ds301-profile.eds", "--node",
                                        "9=" + kEds + "/rosc-technosoft.eds", "--node",
                                        "11=" + kEds + "/pycanopen-sample.eds", "--mute", "11", "--gateway", "0"});
        const std::string ready = sim_->waitReady();
        // A port of 0 is what SetUp takes as the sign that the simulator did not come up.
        gateway_ = "localhost:" + std::to_string(simtest::SimProcess::portOf(ready));
    }
    static void TearDownTestSuite()
    {
        // The simulator uses the bus, so it has to go first.
        delete sim_;
        delete bus_;
        sim_ = nullptr;
        bus_ = nullptr;
    }
    // A fatal failure here skips the test body, so a simulator that did not start shows up with
    // its own error output instead of as a series of odd tool failures.
    void SetUp() override { ASSERT_NE(gateway_, "localhost:0") << "simulator not ready: " << sim_->errors(); }
    static std::string bus() { return bus_->name(); }
    static std::string temp(const char *name)
    {
        // The process id keeps two runs of this binary in the same directory apart. Within one run
        // the tests must pass different names.
        return std::string(testing::TempDir()) + "/net_e2e_" + std::to_string(getpid()) + "_" + name;
    }

    static tessaro_test::TestBus *bus_;
    static simtest::SimProcess *sim_;
    static std::string gateway_;
};

tessaro_test::TestBus *NetToolTest::bus_ = nullptr;
simtest::SimProcess *NetToolTest::sim_ = nullptr;
std::string NetToolTest::gateway_;

TEST_F(NetToolTest, ScanFindsTheAnsweringNodesOverTheBusAndTheGateway)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-i", bus(), "scan"}, {"-i", gateway_, "scan", "--timeout", "50"}}) {
        const ToolRun r = run(args);
        ASSERT_EQ(r.rc, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        // Four nodes are simulated and three are expected, as the muted node 11 must not be
        // listed.
        ASSERT_EQ(lines.size(), 3u) << r.out;
        // rfind with position 0 can match at the start only, so this is a "starts with" check;
        // whatever the tool prints after the name stays open.
        EXPECT_EQ(lines[0].rfind("node 5  type 0x00000000  vendor 0x00000A5E  product 0x00001D05  name "
                                 "\"Tessaro Demo Drive\"",
                                 0),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[1].rfind("node 7  ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("node 9  type 0x00060192  vendor 0x000001A3", 0), 0u) << lines[2];
    }
    const ToolRun j = run({"-i", bus(), "--json", "scan"});
    ASSERT_EQ(j.rc, 0) << j.err;
    // The JSON form gives numbers in decimal: 2654 is 0xA5E and 7429 is 0x1D05, the same identity
    // as in the text form above.
    EXPECT_TRUE(contains(j.out, "{\"node\":5,\"deviceType\":0,\"vendorId\":2654,\"productCode\":7429,"
                                "\"name\":\"Tessaro Demo Drive\""))
        << j.out;
    EXPECT_FALSE(contains(j.out, "\"node\":11")) << j.out;
}

TEST_F(NetToolTest, ReadAndWriteTypedValuesOverBothBackEnds)
{
    struct Case {
        // The value as typed on the command line and as a read prints it. They differ only for the
        // u32, which goes in as hexadecimal and comes back in decimal: 0x12345678 is 305419896.
        const char *index, *type, *value, *shown;
    } cases[] = {
        {"0x2003", "u8", "77", "77"},
        {"0x2001", "i16", "-300", "-300"},
        {"0x2005", "u32", "0x12345678", "305419896"},
        {"0x2010", "vs", "\"a new label for the drive\"", "\"a new label for the drive\""},
        {"0x2013", "d", "AQIDBAUGBwgJCg==", "AQIDBAUGBwgJCg=="},
    };
    for (const std::string &iface : {bus(), gateway_}) {
        for (const auto &c : cases) {
            const ToolRun w = run({"-i", iface, "write", "5", c.index, "0", c.type, c.value});
            ASSERT_EQ(w.rc, 0) << iface << " " << c.index << ": " << w.err;
            // The read is a tool process of its own, so it cannot reuse anything the writing
            // process held in memory.
            const ToolRun r = run({"-i", iface, "read", "5", c.index, "0", c.type});
            ASSERT_EQ(r.rc, 0) << iface << " " << c.index << ": " << r.err;
            EXPECT_EQ(r.out, std::string(c.shown) + "\n") << iface << " " << c.index;
        }
    }
    // Without a type the bytes are printed in hexadecimal. This relies on the 77 the loop left in
    // 0x2003: 77 is 0x4D.
    const ToolRun raw = run({"-i", bus(), "read", "5", "0x2003", "0"});
    EXPECT_EQ(raw.out, "4D\n");
    const ToolRun json = run({"-i", bus(), "--json", "read", "5", "0x2001", "0", "i16"});
    // -300 as a 16-bit value is 0xFED4, and CANopen sends the low byte first, hence D4 FE.
    EXPECT_TRUE(contains(json.out, "\"value\":\"-300\",\"bytes\":\"D4 FE\"")) << json.out;
}

// The exit status tells the kinds of failure apart: 1 when the node refuses or does not answer, 2
// when the command line itself is wrong, 3 when the interface cannot be opened.
TEST_F(NetToolTest, FailuresReportTheFacadeTextAndExitNonZero)
{
    const ToolRun missing = run({"-i", bus(), "read", "5", "0x6666", "0", "u32"});
    EXPECT_EQ(missing.rc, 1);
    EXPECT_TRUE(contains(missing.err, "0x06020000 Object does not exist in the object dictionary.")) << missing.err;

    const ToolRun viaGateway = run({"-i", gateway_, "read", "5", "0x6666", "0", "u32"});
    EXPECT_EQ(viaGateway.rc, 1);
    // Over the gateway only the abort code is compared, not the text after it.
    EXPECT_TRUE(contains(viaGateway.err, "0x06020000 ")) << viaGateway.err;

    const ToolRun readOnly = run({"-i", bus(), "write", "5", "0x2020", "0", "u32", "1"});
    EXPECT_EQ(readOnly.rc, 1);
    // 0x06010002 is the SDO abort code for writing a read-only object.
    EXPECT_TRUE(contains(readOnly.err, "0x06010002 ")) << readOnly.err;

    // Nothing comes back from the muted node, so the tool has to give up by itself. The message
    // must name the node; the reason after it is left open.
    const ToolRun silent = run({"-i", bus(), "read", "11", "0x1000", "0", "u32"});
    EXPECT_EQ(silent.rc, 1);
    EXPECT_TRUE(contains(silent.err, "of node 11: ")) << silent.err;

    // Command lines to be turned down with status 2. Several sit just past a limit: node-ids 0 and
    // 128 around the valid 1 to 127, index 0x10000 one above 16 bits, and a text of 257 bytes
    // where 256 are allowed. 300 does not fit a u8 (255) and 40000 does not fit an i16 (32767).
    const struct {
        std::vector<std::string> args;
        const char *message;
    } usage[] = {
        {{"write", "5", "0x2003", "0", "u8", "300"}, "300 is out of range for u8"},
        {{"write", "5", "0x2001", "0", "i16", "40000"}, "40000 is out of range for i16"},
        {{"write", "5", "0x2003", "0", "x7", "1"}, "unknown type 'x7'"},
        {{"read", "0", "0x1000", "0"}, "'0' is not a node-id"},
        {{"read", "128", "0x1000", "0"}, "'128' is not a node-id"},
        {{"read", "5", "0x10000", "0"}, "is not an index"},
        {{"nmt", "jump", "5"}, "unknown NMT command 'jump'"},
        {{"nmt", "start", "300"}, "'300' is not a node-id"},
        {{"fly"}, "unknown command 'fly'"},
        {{"write", "5", "0x2010", "0", "vs", std::string(257, 'a')},
         "The text is too long: a string parameter takes at most 256 bytes, this one needs 257."},
    };
    for (const auto &u : usage) {
        std::vector<std::string> args = {"-i", bus()};
        args.insert(args.end(), u.args.begin(), u.args.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.rc, 2) << u.message;
        EXPECT_TRUE(contains(r.err, u.message)) << r.err;
    }
    // The process id makes it unlikely that an interface of this name exists on the machine.
    const ToolRun noBus = run({"-i", "nobus" + std::to_string(getpid()), "scan"});
    EXPECT_EQ(noBus.rc, 3);
    EXPECT_TRUE(contains(noBus.err, "cannot open nobus")) << noBus.err;
}

TEST_F(NetToolTest, MonitorDecodesNmtCommandsAndBootUp)
{
    // The monitor has to run beside the commands that produce its frames, so it is a Tool object
    // instead of a call of run(), which returns only once the tool has ended. With --count 2 it
    // ends by itself, and that is what stops the loop below.
    Tool monitor({"-i", bus(), "monitor", "--count", "2"});
    // The monitor joins the bus at some moment: repeat the command until it
    // has seen two frames (a guard, not a timing requirement).
    for (int i = 0; i < 200 && monitor.running(); ++i) {
        ASSERT_EQ(run({"-i", bus(), "nmt", "reset-comm", "7"}).rc, 0);
        // 200 rounds of 50 ms bound the wait at somewhat more than 10 seconds if the monitor never
        // gets its two frames.
        usleep(50 * 1000);
    }
    ASSERT_EQ(monitor.finish(), 0) << monitor.err;
    // An NMT command has COB-ID 0 and two data bytes: 0x82 is "reset communication" and 07 is the
    // node addressed.
    EXPECT_TRUE(contains(monitor.out, " 000   [2]  82 07")) << monitor.out;
    EXPECT_TRUE(contains(monitor.out, "NMT Reset communication, node 7")) << monitor.out;

    // The gateway keeps what it saw in its frame queue.
    const ToolRun gw = run({"-i", gateway_, "--json", "monitor", "--count", "1"});
    EXPECT_EQ(gw.rc, 0) << gw.err;
    EXPECT_TRUE(contains(gw.out, "\"meaning\":")) << gw.out;
}

TEST_F(NetToolTest, MonitorOverAGatewayWithoutFrameServiceSaysSo)
{
    // A gateway that answers every command line with an error.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zero initialisation leaves the port at 0, so bind picks a free one. getsockname below writes
    // the chosen port back into addr, where the tool's command line takes it from.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    // Serves a single connection and answers line by line until the tool closes it. The descriptor
    // is captured by value, and the listener stays open until the thread has been joined.
    std::thread gateway([listener] {
        const int c = accept(listener, nullptr, nullptr);
        std::string line;
        char ch;
        // Reading one byte at a time needs no buffer for partial lines. When the tool exits, read
        // returns 0 and the loop ends.
        while (c >= 0 && ::read(c, &ch, 1) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            // The answer has to carry the sequence number of its request. From "[7] ..." this
            // keeps "[7]", giving "[7] ERROR: 100". A line without a bracket gives an empty
            // prefix, since npos + 1 wraps to 0.
            const std::string seq = line.substr(0, line.find(']') + 1);
            const std::string answer = seq + " ERROR: 100\r\n";
            if (::write(c, answer.data(), answer.size()) < 0)
                break;
            line.clear();
        }
        if (c >= 0)
            ::close(c);
    });
    const ToolRun r
        = run({"-i", "localhost:" + std::to_string(ntohs(addr.sin_port)), "--json", "monitor", "--count", "1"});
    // The tool has ended by now and its connection is closed, so the thread is leaving its read
    // loop and the join returns.
    gateway.join();
    ::close(listener);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(contains(r.err, "the gateway offers no frame service")) << r.err;
    // With --json the failure is one object on stdout as well.
    EXPECT_TRUE(contains(r.out, "{\"ok\":false,\"error\":\"the gateway offers no frame service")) << r.out;
}

// Saves node 9 and loads the file with two independent readers, DataSheet and CCANopenReader, so
// that a file only one of them accepts is noticed.
TEST_F(NetToolTest, SaveWritesADcfThatBothReadersLoad)
{
    const std::string out = temp("node9.dcf");
    const ToolRun r = run({"-i", bus(), "save", "9", kEds + "/rosc-technosoft.eds", out});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "saved ")) << r.out;

    tnet::DataSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.load(out, error)) << error;
    EXPECT_EQ(sheet.nodeId, 9);
    // Every readable entry has its value, but the error history's fields
    // above its count: the device has no data there, and says so.
    size_t withValue = 0, readable = 0;
    for (const auto &e : sheet.entries) {
        // Subindex 0 of 0x1003 is the number of errors and can be read even when it is 0, so it
        // still counts as readable; only the fields above it are exempt.
        const bool noData = e.index == 0x1003 && e.sub > 0;
        // Adding a bool counts 1 or 0.
        readable += e.readable() && !noData;
        withValue += e.hasParameterValue;
        if (noData) {
            EXPECT_FALSE(e.hasParameterValue) << e.sub;
        }
    }
    // The exempt entries were checked above to have no value, so equal totals mean that no
    // readable entry was left out.
    EXPECT_EQ(withValue, readable);
    // An entry left out for lack of data is only a note: the exit status above is still 0.
    EXPECT_TRUE(contains(r.err, "note: 0x1003:01 Standard error field: no data available, left out")) << r.err;
    // A PDO mapping entry packs index, subindex and length in bits: 0x6041, subindex 0x00, 0x10 =
    // 16 bits.
    EXPECT_EQ(sheet.find(0x1A00, 1)->parameterValue, "0x60410010");
    EXPECT_EQ(sheet.find(0x1800, 1)->parameterValue, "0x00000189");  // $NODEID+0x180 on node 9
    const std::string text = readFile(out);
    // The section name is spelled with a single m in the CANopen file format itself. Correcting it
    // would make the section unknown to readers.
    EXPECT_TRUE(contains(text, "[DeviceComissioning]\nNodeID=0x09\n"));
    // No line of the saved file may start with a semicolon, that is, be a comment.
    EXPECT_FALSE(contains(text, "\n;"));

    CCANopen doc;
    EXPECT_EQ(CCANopenReader(&doc, CCANopen::typeDCF).load(out.c_str()), 1);
    EXPECT_GT(doc.m_objectArray.size(), 0);
    std::remove(out.c_str());
}

// A save that read nothing, or whose node went away, replaces nothing: the
// old file stays byte for byte, and no temporary file is left beside it.
TEST_F(NetToolTest, SaveOfASilentNodeListsEveryEntryAndReplacesNothing)
{
    const std::string out = temp("node11.dcf");
    // A file left by an earlier run would spoil the check below that this save created none.
    std::remove(out.c_str());
    const ToolRun fresh = run({"-i", bus(), "save", "11", kEds + "/pycanopen-sample.eds", out, "--timeout", "100"});
    EXPECT_EQ(fresh.rc, 1);
    EXPECT_TRUE(contains(fresh.err, "0x1000:00 ")) << fresh.err;
    EXPECT_TRUE(contains(fresh.err, out + " was not written")) << fresh.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);

    // Second half: the same failing save, now with a file already in place, which must survive
    // unchanged.
    const std::string old = "[FileInfo]\nFileName=kept.dcf\n";
    writeFile(out, old);
    const ToolRun r = run({"-i", bus(), "save", "11", kEds + "/pycanopen-sample.eds", out, "--timeout", "100"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(readFile(out), old);
    EXPECT_EQ(temporariesBeside(out), 0u);
    std::remove(out.c_str());
}

TEST_F(NetToolTest, SaveOfANodeThatDisappearsKeepsTheOldFile)
{
    // A second simulator that answers slowly and is killed mid-save.
    simtest::SimProcess slow(
        {"--bus", bus(), "--node", "12=" + kEds + "/rosc-technosoft.eds", "--delay", "10", "--trace"});
    ASSERT_NE(slow.waitReady(), "");
    const std::string out = temp("node12.dcf");
    const std::string old = "[FileInfo]\nFileName=the configuration of last year\n";
    writeFile(out, old);
    // The save runs in the background while this thread follows the simulator's trace to find the
    // moment to kill it.
    Tool save({"-i", bus(), "save", "12", kEds + "/rosc-technosoft.eds", out, "--timeout", "200"});
    int answers = 0;
    // Node 12 answers SDO requests with COB-ID 0x580 + 12 = 0x58C. After 20 answers the save is
    // under way but not finished. An empty line means that the trace gave nothing more, which the
    // assertion after the loop reports.
    for (std::string line = slow.nextLine(); !line.empty(); line = slow.nextLine())
        if (contains(line, " 58C ") && ++answers == 20)
            break;
    ASSERT_EQ(answers, 20);
    // SIGKILL cannot be handled, so the node vanishes without any closing frame, as if it had lost
    // power.
    slow.stop(SIGKILL);
    EXPECT_EQ(save.finish(), 1);
    EXPECT_TRUE(contains(save.err, "node 12 did not answer")) << save.err;
    EXPECT_TRUE(contains(save.err, out + " was left as it was")) << save.err;
    EXPECT_EQ(readFile(out), old);
    EXPECT_EQ(temporariesBeside(out), 0u);
    std::remove(out.c_str());
}

// The node goes away while the values are written: the writes stop at the
// first failure and the tool names what was written and what not.
TEST_F(NetToolTest, ApplyToANodeThatDisappearsStopsAndNamesTheRest)
{
    const std::string saved = temp("gone9.dcf");
    ASSERT_EQ(run({"-i", bus(), "save", "9", kEds + "/rosc-technosoft.eds", saved}).rc, 0);
    simtest::SimProcess slow(
        {"--bus", bus(), "--node", "12=" + kEds + "/rosc-technosoft.eds", "--delay", "10", "--trace"});
    ASSERT_NE(slow.waitReady(), "");
    // Saved from node 9, the PDO COB-IDs ($NODEID+...) differ on node 12.
    Tool apply({"-i", bus(), "apply", "12", saved, "--force"});
    int answers = 0;
    // 0x60 is the answer to an SDO download, so only confirmed writes count here, not the reads
    // the tool does before. Stopping after three leaves some values written and many not.
    for (std::string line = slow.nextLine(); !line.empty(); line = slow.nextLine())
        if (contains(line, " 58C   [8]  60 ") && ++answers == 3)
            break;
    ASSERT_EQ(answers, 3);
    slow.stop(SIGKILL);
    EXPECT_EQ(apply.finish(), 1);
    EXPECT_TRUE(contains(apply.err, "writing stopped; ")) << apply.err;
    // Counts the lines that start with an object's address and say it was not written. The exact
    // number depends on how far the tool got before the kill, hence only a lower limit.
    size_t notWritten = 0;
    std::istringstream in(apply.err);
    for (std::string l; std::getline(in, l);)
        notWritten += l.rfind("0x", 0) == 0 && contains(l, ": not written: stopped after 0x");
    EXPECT_GT(notWritten, 10u) << apply.err;
    std::remove(saved.c_str());
}

// Changes a plain value and the mapping of TPDO1, applies the file to node 9 and checks both the
// values on the device and the order of the writes on the bus. A PDO may be remapped only while it
// is disabled and its mapping count is 0.
TEST_F(NetToolTest, ApplyWritesValuesAndPdosInTheDeviceOrderAndDiffAgrees)
{
    const std::string saved = temp("apply9.dcf");
    ASSERT_EQ(run({"-i", bus(), "save", "9", kEds + "/rosc-technosoft.eds", saved}).rc, 0);
    std::string text = readFile(saved);
    // 0x01F4 is 500, the decimal value read back after the apply.
    text = withValue(text, "1017", "0x01F4");
    text = withValue(text, "1A00sub0", "0x02");
    // Maps object 0x6064, subindex 0, with 0x20 = 32 bits as a second entry. It takes effect only
    // with the count in subindex 0 raised to 2, as done above.
    text = withValue(text, "1A00sub2", "0x60640020");
    text = withValue(text, "1800sub2", "0x01");
    const std::string changed = temp("apply9b.dcf");
    writeFile(changed, text);

    const ToolRun dry = run({"-i", bus(), "apply", "9", changed, "--dry-run"});
    ASSERT_EQ(dry.rc, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "0x1017:00 Producer Heartbeat Time: 0x0000 -> 0x01F4")) << dry.out;
    // The dry run showed the change but must leave the device at 0.
    EXPECT_EQ(run({"-i", bus(), "read", "9", "0x1017", "0", "u16"}).out, "0\n");

    const ToolRun diffBefore = run({"-i", bus(), "diff", "9", changed});
    EXPECT_EQ(diffBefore.rc, 1) << diffBefore.err;  // differences, as diff(1)
    EXPECT_TRUE(contains(diffBefore.out, "0x1A00:02 Mapped object #2: file 0x60640020, device 0x00000000"))
        << diffBefore.out;

    // A participant that keeps reading while the tool writes (a reader that
    // falls behind would lose frames).
    tessaro_test::Peer peer(*bus_);
    // Needs no lock: only the reader thread touches it until the join, and only this thread
    // afterwards.
    std::vector<can_frame> seen;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        can_frame g;
        // The 20 ms limit on receive lets the loop look at the stop flag even when the bus is
        // quiet.
        while (!stop)
            if (peer.receive(g, 20))
                seen.push_back(g);
    });
    const ToolRun r = run({"-i", bus(), "apply", "9", changed});
    stop = true;
    reader.join();
    // Fetches frames that were still queued when the reader stopped; without this the last writes
    // could be missing from the order check.
    for (can_frame g; peer.pending() && peer.receive(g, 0);)
        seen.push_back(g);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(run({"-i", bus(), "read", "9", "0x1017", "0", "u16"}).out, "500\n");
    EXPECT_EQ(run({"-i", bus(), "read", "9", "0x1A00", "2", "u32"}).out, "1617166368\n");  // 0x60640020
    EXPECT_EQ(run({"-i", bus(), "read", "9", "0x1A00", "0", "u8"}).out, "2\n");
    EXPECT_EQ(run({"-i", bus(), "read", "9", "0x1800", "1", "u32"}).out, "393\n");  // 0x189

    // The writes of TPDO1 as the node received them.
    std::vector<std::string> writes;
    const size_t frames = seen.size();
    for (const can_frame &f : seen) {
        // Requests to node 9 have COB-ID 0x600 + 9. The top three bits of the first byte are the
        // command, and 001 starts a download: 0x2F, 0x2B and 0x23 for 1, 2 and 4 bytes all give
        // 0x20 under the mask.
        if (f.can_id != 0x609 || (f.data[0] & 0xE0) != 0x20)
            continue;
        // The index is sent low byte first: the bytes 00 1A give 0x1A00.
        const unsigned index = f.data[1] | (f.data[2] << 8);
        if (index != 0x1800 && index != 0x1A00)
            continue;
        char buf[48];
        // The value is little-endian too. The top byte is made unsigned before the shift because
        // 0x80 << 24 would reach the sign bit of an int, which is just the case of the disabled
        // COB-ID 80000189. Shorter values appear padded, so a count of 2 is 00000002.
        std::snprintf(buf, sizeof buf, "%04X:%u=%08X", index, f.data[3],
                      unsigned(f.data[4] | f.data[5] << 8 | f.data[6] << 16 | unsigned(f.data[7]) << 24));
        writes.push_back(buf);
    }
    ASSERT_GE(writes.size(), 5u) << frames << " frames seen";
    // Bit 31 of the COB-ID marks the PDO as not valid. It is set first, with the identifier 0x189
    // kept.
    EXPECT_EQ(writes.front(), "1800:1=80000189");
    EXPECT_EQ(writes[1], "1A00:0=00000000");
    // The write that makes the PDO valid again must be the very last, after mapping and
    // parameters.
    EXPECT_EQ(writes.back(), "1800:1=00000189");
    // Position of the first such write, or -1 if there was none.
    const auto pos = [&](const std::string &w) {
        for (size_t i = 0; i < writes.size(); ++i)
            if (writes[i] == w)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(pos("1A00:2=60640020"), pos("1A00:0=00000002"));
    EXPECT_LT(pos("1A00:0=00000002"), pos("1800:2=00000001"));
    // Position 0 disables the PDO and position 1 clears the count, so the mapping entry comes
    // after both. This also rules out -1, with which the first order check above could pass
    // although the entry was never written.
    EXPECT_GT(pos("1A00:2=60640020"), 1);

    const ToolRun diffAfter = run({"-i", bus(), "diff", "9", changed});
    EXPECT_EQ(diffAfter.rc, 0) << diffAfter.err;
    // With the file and the device in agreement, diff prints nothing and exits with 0.
    EXPECT_EQ(diffAfter.out, "");
    // Against the data sheet itself: what differs from the defaults.
    const ToolRun diffEds = run({"-i", bus(), "diff", "9", kEds + "/rosc-technosoft.eds"});
    EXPECT_TRUE(contains(diffEds.out, "0x1017:00 Producer Heartbeat Time: file 0x0000, device 0x01F4")) << diffEds.out;
    std::remove(saved.c_str());
    std::remove(changed.c_str());
}

// Goes through the ways an apply can be turned down, from the wrong device to a single refused
// object, and reads 0x1017 back to see whether anything reached node 9.
TEST_F(NetToolTest, ApplyRefusesAnotherDeviceBadValuesAndMalformedFiles)
{
    const std::string saved = temp("refuse9.dcf");
    ASSERT_EQ(run({"-i", bus(), "save", "9", kEds + "/rosc-technosoft.eds", saved}).rc, 0);
    std::string text = withValue(readFile(saved), "2091", "0x07");
    const std::string other = temp("refuse9b.dcf");
    writeFile(other, text);

    // Node 5 is another device: nothing written without --force.
    const ToolRun refused = run({"-i", bus(), "apply", "5", other});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_TRUE(contains(refused.err, "warning: vendor-id of node 5 is 0x00000A5E, the file's is 0x000001A3"))
        << refused.err;
    EXPECT_TRUE(contains(refused.err, "nothing was written")) << refused.err;

    // A node that is not there.
    const ToolRun absent = run({"-i", bus(), "apply", "20", saved});
    EXPECT_EQ(absent.rc, 1);
    EXPECT_TRUE(contains(absent.err, "node 20 does not answer: ")) << absent.err;

    // A value out of range stops the whole apply before anything is written.
    const std::string bad = temp("refuse9c.dcf");
    // 0x3E8 = 1000 is a good value for 0x1017, while 300 does not fit the u8 at 0x2091. The good
    // one must not be written either, which the read of 0x1017 below confirms.
    writeFile(bad, withValue(withValue(text, "1017", "0x3E8"), "2091", "300"));
    const ToolRun badValue = run({"-i", bus(), "apply", "9", bad});
    EXPECT_EQ(badValue.rc, 1);
    EXPECT_TRUE(contains(badValue.err, "0x2091:00 Lock EEPROM: value out of range for u8")) << badValue.err;
    EXPECT_TRUE(contains(badValue.err, "nothing was written")) << badValue.err;
    EXPECT_NE(run({"-i", bus(), "read", "9", "0x1017", "0", "u16"}).out, "1000\n");

    // A malformed file names its line.
    const std::string broken = temp("refuse9d.dcf");
    // The broken text is the fourth line, hence ":4:" in the message. A file that cannot be parsed
    // counts as wrong usage and gives status 2, not 1.
    writeFile(broken, "[1000]\nDataType=0x0007\nAccessType=ro\nthis line is broken\n");
    const ToolRun malformed = run({"-i", bus(), "apply", "9", broken});
    EXPECT_EQ(malformed.rc, 2);
    EXPECT_TRUE(contains(malformed.err, ":4: neither a section header nor a key line")) << malformed.err;

    // An entry the device refuses is reported; the others are written.
    const std::string partly = temp("refuse9e.dcf");
    std::string p = withValue(text, "1017", "0x0064");
    // An object the file describes completely but the node does not have, so the refusal comes
    // from the device (0x06020000, object does not exist) and not from the parser.
    p += "[5FFF]\nParameterName=Not on the device\nObjectType=0x7\nDataType=0x0005\nAccessType=rw\n"
         "ParameterValue=1\n";
    writeFile(partly, p);
    const ToolRun whole = run({"-i", bus(), "apply", "9", partly});
    EXPECT_EQ(whole.rc, 1);
    EXPECT_TRUE(contains(whole.err, "0x5FFF:00 Not on the device: 0x06020000 ")) << whole.err;
    EXPECT_TRUE(contains(whole.err, "nothing was written")) << whole.err;
    // 0x0064 is 100. Without --continue-on-error one unknown object holds back the good values as
    // well.
    EXPECT_NE(run({"-i", bus(), "read", "9", "0x1017", "0", "u16"}).out, "100\n");
    const ToolRun part = run({"-i", bus(), "apply", "9", partly, "--continue-on-error"});
    // Even when the other values were written, an entry that failed keeps the exit status at 1.
    EXPECT_EQ(part.rc, 1);
    EXPECT_TRUE(contains(part.err, "0x5FFF:00 Not on the device: 0x06020000 ")) << part.err;
    EXPECT_EQ(run({"-i", bus(), "read", "9", "0x1017", "0", "u16"}).out, "100\n");
    for (const std::string &f : {saved, other, bad, broken, partly})
        std::remove(f.c_str());
}

}  // namespace
