// The bus as the monitor and the scan meet it, end to end on a virtual bus
// of the test's own: the frames a scan puts on the bus (counted by another
// participant), tessaro-net monitor writing a candump -l log while it shows
// frames and decoding logs offline, and those logs read by can-utils'
// log2asc and written back by asc2log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/CANopenAccess.h"
#include "net/CanLog.h"
#include "net/Network.h"
#include "tests/support/test_bus.h"

extern char **environ;

using tessaro_test::Peer;
using tessaro_test::TestBus;

namespace {

constexpr uint32_t kMarker = 0x7EE;

std::string temp(const char *name)
{
    return std::string(testing::TempDir()) + "/monitor_e2e_" + std::to_string(getpid()) + "_" + name;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// A program as a child process with stdout and stderr in files.
class Child
{
public:
    Child(const std::string &program, const std::vector<std::string> &args, const std::string &out)
        : m_out(out)
        , m_err(out + ".err")
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            finish();
        }
        std::remove(m_out.c_str());
        std::remove(m_err.c_str());
    }
    bool running()
    {
        int st = 0;
        if (m_pid > 0 && waitpid(m_pid, &st, WNOHANG) == m_pid) {
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            m_pid = -1;
        }
        return m_pid > 0;
    }
    int finish()
    {
        int st = 0;
        if (m_pid > 0 && waitpid(m_pid, &st, 0) == m_pid)
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        m_pid = -1;
        return m_status;
    }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    int m_status = -1;
};

struct ToolRun {
    int rc;
    std::string out, err;
};

ToolRun run(const std::string &program, const std::vector<std::string> &args)
{
    static int serial = 0;
    Child c(program, args, temp(("run" + std::to_string(serial++)).c_str()));
    const int rc = c.finish();
    return {rc, c.out(), c.err()};
}

ToolRun tool(const std::vector<std::string> &args)
{
    return run(TESSARO_NET_PATH, args);
}

// A frame line as the monitor prints it after its time: the candump-style
// part, then the meaning.
std::string lineOf(const std::string &candump, const std::string &meaning)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-40s %s\n", candump.c_str(), meaning.c_str());
    return buf;
}

bool haveCanUtils()
{
    return access("/usr/bin/log2asc", X_OK) == 0 && access("/usr/bin/asc2log", X_OK) == 0;
}

can_frame le(uint32_t id, std::initializer_list<uint8_t> d)
{
    return Peer::frame(id, d);
}

}  // namespace

// An idle bus but node 5, whose vendor-id answer is late the first time:
// the scan sends one request per node-id and no abort to the nodes that
// never answered, and asks node 5 once more for its identity.
TEST(ScanOnTheBus, SendsOneRequestPerNodeNoAbortsAndAsksAgainAfterATimeOut)
{
    TestBus bus;
    Peer node(bus);
    std::vector<can_frame> sent;
    std::atomic<int> vendorAsked{0};
    std::thread peer([&] {
        for (;;) {
            can_frame f;
            if (!node.receive(f) || f.can_id == kMarker)
                return;
            sent.push_back(f);
            if (f.can_id != 0x605 || f.data[0] != 0x40)
                continue;
            const uint16_t index = static_cast<uint16_t>(f.data[1] | f.data[2] << 8);
            const uint8_t sub = f.data[3];
            if (index == 0x1000)
                node.send(le(0x585, {0x43, 0x00, 0x10, 0x00, 0x91, 0x01, 0x0F, 0x00}));
            else if (index == 0x1018 && sub == 1 && vendorAsked++ > 0)
                node.send(le(0x585, {0x43, 0x18, 0x10, 0x01, 0x5E, 0x0A, 0x00, 0x00}));
            else if (index == 0x1018 && sub == 2)
                node.send(le(0x585, {0x43, 0x18, 0x10, 0x02, 0x05, 0x1D, 0x00, 0x00}));
            else if (index == 0x1008)
                node.send(le(0x585, {0x80, 0x08, 0x10, 0x00, 0x00, 0x00, 0x02, 0x06}));
        }
    });
    CCANopenAccess access;
    _can_param p = bus.param();
    ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &p, BAUDRATE_250K)) << access.getErrorText();
    tnet::Network net(access, false);
    const std::vector<tnet::NodeInfo> nodes = net.scan(100);
    BYTE none[1] = {0};
    access.transmitMessage(kMarker, 0, none);
    peer.join();
    access.terminate();

    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].node, 5);
    EXPECT_EQ(nodes[0].deviceType, 0x000F0191u);
    EXPECT_TRUE(nodes[0].hasVendor);
    EXPECT_EQ(nodes[0].vendorId, 0xA5Eu);
    EXPECT_TRUE(nodes[0].hasProduct);
    EXPECT_EQ(nodes[0].productCode, 0x1D05u);
    EXPECT_EQ(vendorAsked.load(), 2);

    // 127 device type requests; node 5: the vendor-id (no answer: the node
    // counts as gone for this round), then all three identity reads again.
    EXPECT_EQ(sent.size(), 127u + 1u + 3u);
    int aborts = 0, toNode5 = 0;
    for (const can_frame &f : sent) {
        aborts += f.data[0] == 0x80;
        toNode5 += f.can_id == 0x605;
    }
    EXPECT_EQ(aborts, 0);
    EXPECT_EQ(toNode5, 5);
}

// The live monitor writes each frame it shows to the log at once; can-utils
// read that log, and a log written by can-utils reads back in ours.
TEST(MonitorLog, WrittenWhileShownAndReadByCanUtilsBothWays)
{
    TestBus bus;
    Peer peer(bus);
    const std::string log = temp("live.log");
    Child monitor(TESSARO_NET_PATH, {"-i", bus.name(), "monitor", "--count", "3", "--log", log}, temp("live.out"));
    // The monitor joins the bus at some moment: the frames go again until it
    // has seen three (a guard, not a timing requirement).
    for (int i = 0; i < 400 && monitor.running(); ++i) {
        peer.send(le(0x000, {0x82, 0x07}));
        peer.send(le(0x707, {0x00}));
        peer.send(le(0x080, {}));
        usleep(25 * 1000);
    }
    ASSERT_EQ(monitor.finish(), 0) << monitor.err();
    const std::string shown = monitor.out();
    const std::string written = readFile(log);
    // Three lines, each a frame the monitor showed.
    std::vector<tnet::LogRecord> records;
    const tnet::LogReadResult read = tnet::readLogFile(log, [&](const tnet::LogRecord &r) {
        records.push_back(r);
        return true;
    });
    ASSERT_TRUE(read.ok) << read.error << "\n" << written;
    ASSERT_EQ(records.size(), 3u) << written;
    for (const tnet::LogRecord &r : records) {
        EXPECT_EQ(r.ifname, bus.name());
        EXPECT_TRUE(contains(shown, tnet::candumpLine(bus.name(), r.frame))) << shown;
    }

    if (!haveCanUtils())
        GTEST_SKIP() << "can-utils (log2asc, asc2log) are not installed; scripts/deps.sh installs them";
    // Our log, with a 29-bit frame and remote requests added, through
    // log2asc; the ASC file back through asc2log, and that log into ours.
    const std::string mixed = temp("mixed.log");
    {
        tnet::LogWriter w;
        ASSERT_TRUE(w.open(mixed));
        for (tnet::LogRecord r : records)
            ASSERT_TRUE(w.write(r));
        tnet::LogRecord r = records.back();
        r.frame = tnet::Frame{0x18FF1234, 2, {0x11, 0x22}, true, false};
        ASSERT_TRUE(w.write(r));
        r.frame = tnet::Frame{0x705, 0, {}, false, true};
        ASSERT_TRUE(w.write(r));
        r.frame = tnet::Frame{0x185, 4, {}, false, true};
        ASSERT_TRUE(w.write(r));
    }
    const std::string asc = temp("mixed.asc");
    const ToolRun toAsc = run("/usr/bin/log2asc", {"-I", mixed, "-O", asc, bus.name()});
    ASSERT_EQ(toAsc.rc, 0) << toAsc.err;
    const std::string ascText = readFile(asc);
    EXPECT_TRUE(contains(ascText, "18FF1234x       Rx   d 2 11 22")) << ascText;
    EXPECT_TRUE(contains(ascText, "705             Rx   r")) << ascText;
    EXPECT_TRUE(contains(ascText, "185             Rx   r 4")) << ascText;
    EXPECT_TRUE(contains(ascText, "0               Rx   d 2 82 07")) << ascText;

    const std::string back = temp("back.log");
    const ToolRun toLog = run("/usr/bin/asc2log", {"-I", asc, "-O", back});
    ASSERT_EQ(toLog.rc, 0) << toLog.err;
    const ToolRun offline = tool({"monitor", "--read", back});
    EXPECT_EQ(offline.rc, 0) << offline.err << readFile(back);
    const std::string name = "can0";  // asc2log names channel 1 so
    EXPECT_TRUE(contains(offline.out, lineOf(name + "  000   [2]  82 07", "NMT Reset communication, node 7")))
        << offline.out;
    EXPECT_TRUE(contains(offline.out, lineOf(name + "  707   [1]  00", "boot-up node 7"))) << offline.out;
    EXPECT_TRUE(contains(offline.out, lineOf(name + "  18FF1234   [2]  11 22", ""))) << offline.out;
    EXPECT_TRUE(contains(offline.out, lineOf(name + "  705   [0]  R", "node guarding request node 5"))) << offline.out;
    EXPECT_TRUE(contains(offline.out, lineOf(name + "  185   [4]  R", "TPDO1 node 5, remote request"))) << offline.out;
    for (const std::string &f : {log, mixed, asc, back})
        std::remove(f.c_str());
}

// A log decoded offline, no interface needed: a block download followed
// from initiate to end, 29-bit and remote frames, in text and JSON; a bad
// line ends the command with its number.
TEST(MonitorLog, ReadOfflineDecodesBlockTransfersAndNamesABadLine)
{
    const std::string log = temp("offline.log");
    std::ofstream(log) << "(1734355200.000001) can0 605#C614200014000000\n"
                          "(1734355200.000002) can0 585#A41420007F000000\n"
                          "(1734355200.000003) can0 605#0101020304050607\n"
                          "(1734355200.000004) can0 605#0208090A0B0C0D0E\n"
                          "(1734355200.000005) can0 605#830F101112131400\n"
                          "(1734355200.000006) can0 585#A2037F0000000000\n"
                          "(1734355200.000007) can0 605#C534120000000000\n"
                          "(1734355200.000008) can0 585#A100000000000000\n"
                          "(1734355200.000009) can1 0CF00400#F0FF7D\n"
                          "(1734355200.000010) can1 705#R\n";
    const ToolRun text = tool({"monitor", "--read", log});
    ASSERT_EQ(text.rc, 0) << text.err;
    const std::string expected[] = {
        "(1734355200.000001) can0  605   [8]  C6 14 20 00 14 00 00 00 SDO request node 5: block download 0x2014:00, "
        "20 bytes, CRC",
        "SDO answer node 5: block download 0x2014:00 confirmed, block size 127, CRC",
        "SDO request node 5: block download segment 1\n",
        "SDO request node 5: block download segment 2\n",
        "SDO request node 5: block download segment 3 (last)\n",
        "SDO answer node 5: block download acknowledge, sequence 3, block size 127\n",
        "SDO request node 5: block download end, 6 bytes in the last segment, CRC 0x1234\n",
        "SDO answer node 5: block download end confirmed\n",
        "(1734355200.000009) " + lineOf("can1  0CF00400   [3]  F0 FF 7D", ""),
        "(1734355200.000010) " + lineOf("can1  705   [0]  R", "node guarding request node 5"),
    };
    size_t at = 0;
    for (const std::string &e : expected) {
        const size_t p = text.out.find(e, at);
        ASSERT_NE(p, std::string::npos) << e << "\n" << text.out;
        at = p;
    }

    const ToolRun json = tool({"--json", "monitor", "--read", log, "--count", "9"});
    ASSERT_EQ(json.rc, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "{\"time\":1734355200.000009,\"id\":217056256,\"extended\":true,\"rtr\":false,"
                                   "\"length\":3,\"data\":[240,255,125],\"meaning\":\"\"}"))
        << json.out;
    EXPECT_FALSE(contains(json.out, "\"rtr\":true")) << "--count 9 stops before the remote request";
    EXPECT_TRUE(contains(json.out, "\"extended\":false,\"rtr\":false")) << json.out;

    std::ofstream(log) << "(1734355200.000001) can0 705#05\n(1734355200.000002) can0 705#0G\n";
    const ToolRun bad = tool({"monitor", "--read", log});
    EXPECT_EQ(bad.rc, 2);
    EXPECT_TRUE(contains(bad.out, "heartbeat node 5: operational")) << bad.out;
    EXPECT_TRUE(contains(bad.err, "line 2: ")) << bad.err;

    const ToolRun missing = tool({"monitor", "--read", temp("none.log")});
    EXPECT_EQ(missing.rc, 2);
    EXPECT_TRUE(contains(missing.err, "No such file or directory")) << missing.err;
    std::remove(log.c_str());
}

// The facade's wait: at once when a frame is waiting, false at the deadline
// of a quiet bus, and no wait at all without a CAN interface.
TEST(ScanOnTheBus, WaitForFrameWakesForAFrameAndEndsAtTheDeadline)
{
    TestBus bus;
    Peer peer(bus);
    CCANopenAccess access;
    EXPECT_FALSE(access.waitForFrame(10));
    EXPECT_EQ(access.getLastError(), RC_NOT_INITIALIZED);
    _can_param p = bus.param();
    ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &p, BAUDRATE_250K)) << access.getErrorText();
    EXPECT_FALSE(access.waitForFrame(20));
    EXPECT_EQ(access.getLastError(), RC_OK);
    ASSERT_TRUE(peer.send(le(0x705, {0x05})));
    // However long the deadline, a frame ends the wait (a guard, not a timing).
    EXPECT_TRUE(access.waitForFrame(65535));
    WORD id = 0;
    short length = 0;
    BYTE data[8] = {};
    ASSERT_TRUE(access.readQueue(&id, &length, data));
    EXPECT_EQ(id, 0x705);
    access.terminate();
}

// A 29-bit data frame and a remote request from another participant reach
// the live monitor with their kind: eight hex digits and R in the text,
// "extended" and "rtr" in JSON.  The standard frame after them shows that
// nothing was lost on the way.
TEST(MonitorLive, ShowsExtendedAndRemoteFrames)
{
    TestBus bus;
    Peer peer(bus);
    can_frame extended = le(CAN_EFF_FLAG | 0x1ABCDEF, {0x11, 0x22, 0x33});
    can_frame remote = le(CAN_RTR_FLAG | 0x705, {});
    remote.can_dlc = 1;
    const can_frame standard = le(0x123, {0x44});
    tnet::Frame ext;
    ext.id = 0x1ABCDEF;
    ext.extended = true;
    ext.length = 3;
    ext.data[0] = 0x11, ext.data[1] = 0x22, ext.data[2] = 0x33;
    tnet::Frame rtr;
    rtr.id = 0x705;
    rtr.rtr = true;
    rtr.length = 1;
    struct Case {
        bool json;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false,
         {tnet::candumpLine(bus.name(), ext), bus.name() + "  01ABCDEF   [3]  11 22 33",
          tnet::candumpLine(bus.name(), rtr), bus.name() + "  705   [1]  R", bus.name() + "  123   [1]  44"}},
        {true,
         {"\"id\":28036591,\"extended\":true,\"rtr\":false,\"length\":3,\"data\":[17,34,51]",
          "\"id\":1797,\"extended\":false,\"rtr\":true,\"length\":1,\"data\":[]",
          "\"id\":291,\"extended\":false,\"rtr\":false,\"length\":1,\"data\":[68]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json ? "json" : "text");
        std::vector<std::string> args = {"-i", bus.name()};
        if (c.json)
            args.push_back("--json");
        for (const char *a : {"monitor", "--count", "6"})
            args.push_back(a);
        Child monitor(TESSARO_NET_PATH, args, temp(c.json ? "kinds.json" : "kinds.out"));
        // The monitor joins the bus at some moment: the three frames go
        // again until it has seen six, so each of them at least once.
        for (int i = 0; i < 400 && monitor.running(); ++i) {
            peer.send(extended);
            peer.send(remote);
            peer.send(standard);
            usleep(25 * 1000);
        }
        ASSERT_EQ(monitor.finish(), 0) << monitor.err();
        const std::string shown = monitor.out();
        for (const std::string &e : c.expected)
            EXPECT_TRUE(contains(shown, e)) << e << "\n" << shown;
        // Never the 29-bit identifier cut to eleven bits as a standard frame.
        EXPECT_FALSE(contains(shown, bus.name() + "  5EF ")) << shown;
        EXPECT_FALSE(contains(shown, "\"id\":1519,")) << shown;
    }
}

// The facade's frame reading gives every frame with its kind; the 11-bit
// reading passes over a 29-bit frame, which it has no room for, and still
// gives the remote request as a data frame of its length code.
TEST(ScanOnTheBus, QueueFramesKeepTheirKindAndTheElevenBitReadingPassesOverExtendedOnes)
{
    TestBus bus;
    Peer peer(bus);
    CCANopenAccess access;
    _can_param p = bus.param();
    ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &p, BAUDRATE_250K)) << access.getErrorText();
    can_frame remote = le(CAN_RTR_FLAG | 0x705, {});
    remote.can_dlc = 1;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(peer.send(le(CAN_EFF_FLAG | 0x1ABCDEF, {0x11, 0x22})));
        ASSERT_TRUE(peer.send(remote));
        ASSERT_TRUE(peer.send(le(0x123, {0x44})));
    }
    // Round 1 by the frame reading.
    struct Expect {
        DWORD id;
        bool extended, rtr;
        short length;
    };
    const Expect all[] = {{0x1ABCDEF, true, false, 2}, {0x705, false, true, 1}, {0x123, false, false, 1}};
    for (const Expect &e : all) {
        DWORD id = 0;
        bool extended = false, rtr = false;
        short length = -1;
        BYTE data[8] = {};
        for (int i = 0; i < 200 && !access.readQueueFrame(&id, &extended, &rtr, &length, data); ++i)
            access.waitForFrame(100);
        EXPECT_EQ(id, e.id);
        EXPECT_EQ(extended, e.extended);
        EXPECT_EQ(rtr, e.rtr);
        EXPECT_EQ(length, e.length);
    }
    // Round 2 by the 11-bit reading: the remote request, then the standard frame.
    const WORD standardIds[] = {0x705, 0x123};
    for (WORD expected : standardIds) {
        WORD id = 0;
        short length = -1;
        BYTE data[8] = {};
        for (int i = 0; i < 200 && !access.readQueue(&id, &length, data); ++i)
            access.waitForFrame(100);
        EXPECT_EQ(id, expected);
    }
    WORD id = 0;
    short length = 0;
    BYTE data[8] = {};
    EXPECT_FALSE(access.readQueue(&id, &length, data));
    EXPECT_EQ(access.getLastError(), RC_RX_EMPTY);
    bool extended = false, rtr = false;
    DWORD wide = 0;
    EXPECT_FALSE(access.readQueueFrame(nullptr, &extended, &rtr, &length, data));
    EXPECT_EQ(access.getLastError(), RC_NULL_POINTER);
    EXPECT_FALSE(access.readQueueFrame(&wide, &extended, &rtr, &length, data));
    EXPECT_EQ(access.getLastError(), RC_RX_EMPTY);
    access.terminate();
}
