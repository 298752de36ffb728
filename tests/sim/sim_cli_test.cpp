// tessaro-sim's command line: refusals with clear messages and exit codes,
// the ready line, clean ends on SIGINT/SIGTERM, a bus of its own, the trace.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "cop/vcan_bus.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

using simtest::SimProcess;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";

// A bus name of this test process that nobody else uses.
std::string uniqueBus(const char *tag)
{
    // The process id keeps test processes running at once apart, and the tag does so for the tests
    // within one. Tags must stay short, since a name of 16 characters is refused as a bus: tag "r"
    // with process 12345 gives "cr12345".
    return std::string("c") + tag + std::to_string(static_cast<long>(getpid()));
}

// A directory of its own for each object, removed with everything in it, including what a
// simulator created there.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tessaro-sim-cli-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string &name, const std::string &text) const
    {
        std::string p = path_ + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is on file
        // before the path is returned. The same name again overwrites the file and gives the same
        // path.
        std::ofstream(p) << text;
        return p;
    }

private:
    std::string path_;
};

TEST(SimCli, RefusesBadInvocationsWithMessageAndExitCode)
{
    TempDir dir;
    // Line 3 is indented: a syntax error of the strict data sheet reader.
    const std::string bad = dir.file("bad.eds", "[FileInfo]\nFileName=bad.eds\n  EDSVersion=4.0\n");
    // This file opens but has no content, which must be told apart from one that cannot be opened;
    // both end with code 2 but with different messages.
    const std::string empty = dir.file("empty.eds", "");
    const std::string bus = uniqueBus("r");
    // The exit code tells the kind of refusal: 1 for the command line, 2 for a data sheet, 3 for
    // the bus and 4 for the gateway address. The message is only a part of what stderr must hold,
    // so the wording around it may change.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *message;
    } cases[] = {
        {{"--node", "5=" + kDemo}, 1, "--bus NAME is required"},
        {{"--bus", bus, "--node", "0=" + kDemo}, 1, "bad node-id \"0\""},
        {{"--bus", bus, "--node", "128=" + kDemo}, 1, "bad node-id \"128\""},
        {{"--bus", bus, "--node", "x=" + kDemo}, 1, "bad node-id \"x\""},
        {{"--bus", bus, "--node", "5=" + kDemo, "--node", "5=" + kDemo}, 1, "node-id 5 given twice"},
        {{"--bus", bus, "--node", "5=" + kDemo, "--mute", "6"}, 1, "--mute 6: no such node"},
        {{"--bus", bus, "--frobnicate", "1"}, 1, "unknown option --frobnicate"},
        {{"--bus", bus, "--gateway", "127.0.0.1:99999"}, 1, "bad port"},
        {{"--bus", bus, "--program-area", "1"}, 1, "--program-area 1: expected 1 to 254 program areas after a --node"},
        {{"--bus", bus, "--node", "5=" + kDemo, "--program-area", "0"}, 1, "--program-area 0: expected 1 to 254"},
        {{"--bus", bus, "--node", "5=" + kDemo, "--program-area", "255"}, 1, "--program-area 255: expected"},
        {{"--bus", bus, "--flash-rate", "0"}, 1, "--flash-rate 0: expected bytes per second"},
        {{"--bus", bus, "--flash-rate", "fast"}, 1, "--flash-rate fast: expected bytes per second"},
        {{"--bus", bus, "--node", "5=" + dir.file("none", "") + "x"}, 2, "cannot open"},
        {{"--bus", bus, "--node", "5=" + bad}, 2, "bad.eds:3: syntax error"},
        {{"--bus", bus, "--node", "5=" + empty}, 2, "holds no objects"},
        {{"--bus", "a_name_of_16_chr", "--node", "5=" + kDemo}, 3, "cannot join bus a_name_of_16_chr"},
        {{"--bus", bus, "--gateway", "1.2.3.999:0"}, 4, "not an IPv4 address"},
    };
    // Every case ends by itself, so no signal is sent and wait() gives the simulator's own exit
    // code.
    for (const Case &c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.wait(), c.exitCode) << c.message;
        EXPECT_NE(sim.errors().find(c.message), std::string::npos) << "stderr was: " << sim.errors();
    }
}

TEST(SimCli, VersionNamesEveryModule)
{
    SimProcess sim({"--version"});
    std::string all;
    // The first empty line ends the collection, so the version text must have no blank line before
    // its last module.
    for (std::string line = sim.nextLine(); !line.empty(); line = sim.nextLine())
        all += line + "\n";
    EXPECT_EQ(sim.wait(), 0);
    // The space after the name makes the match cover the whole file name.
    for (const char *unit : {"main.cpp", "SimDictionary.cpp", "SimNode.cpp", "SimSdoClient.cpp", "SimGateway.cpp",
                             "SimEdsLoad.cpp", "SimProgram.cpp"})
        EXPECT_NE(all.find(std::string("$Id: ") + unit + " "), std::string::npos) << unit << " in\n" << all;
}

TEST(SimCli, EndsCleanlyOnSigintAndSigterm)
{
    // A port alone means loopback.
    for (int sig : {SIGINT, SIGTERM}) {
        // The two runs also cover the two ways to give the address. Port 0 lets the system pick a
        // free port, so the real number has to come from the ready line.
        SimProcess sim(
            {"--bus", uniqueBus("s"), "--node", "5=" + kDemo, "--gateway", sig == SIGINT ? "0" : "127.0.0.1:0"});
        const std::string ready = sim.waitReady();
        ASSERT_NE(ready, "") << sim.errors();
        EXPECT_NE(ready.find("nodes 5, gateway 127.0.0.1:"), std::string::npos) << ready;
        EXPECT_GT(SimProcess::portOf(ready), 0) << ready;
        EXPECT_EQ(sim.stop(sig), 0) << sig;
        EXPECT_NE(sim.errors().find("stopped"), std::string::npos) << sim.errors();
    }
}

TEST(SimCli, BringsUpItsOwnBusAndTracesEveryFrame)
{
    if (std::getenv("TESSARO_TEST_BUS"))
        GTEST_SKIP() << "a kernel interface needs no virtual bus of the simulator";
    const std::string bus = uniqueBus("t");
    // The name must be free at first, otherwise the check after the keeper's start would prove
    // nothing.
    ASSERT_EQ(vcan_bus_running(bus.c_str()), 0);
    // No nodes: the simulator only keeps the bus up (and traces it).
    SimProcess keeper({"--bus", bus, "--trace"});
    ASSERT_NE(keeper.waitReady(), "") << keeper.errors();
    EXPECT_EQ(vcan_bus_running(bus.c_str()), 1);

    // A second simulator joins that bus instead of starting another one.
    SimProcess node({"--bus", bus, "--node", "5=" + kDemo});
    // The keeper's trace is read line by line in the order of the frames, so each expected frame
    // has to be taken before the next. The boot-up's id is 0x700 plus node 5.
    ASSERT_NE(node.waitReady(), "") << node.errors();
    EXPECT_EQ(keeper.nextLine(), bus + "  705   [1]  00");  // its boot-up

    // The request goes to 0x600 plus the node-id and the answer comes from 0x580 plus the node-id.
    // Bytes 18 10 01 name 0x1018 sub-index 1, low byte first, and 5E 0A 00 00 is the value
    // 0x00000A5E. The trace must show both frames, although the keeper serves no node.
    tessaro_test::Peer peer(bus);
    ASSERT_TRUE(peer.send(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}));
    can_frame f;
    ASSERT_TRUE(peer.receive(f));
    EXPECT_EQ(tessaro_test::frame_text(f), "bus  585   [8]  43 18 10 01 5E 0A 00 00");
    EXPECT_EQ(keeper.nextLine(), bus + "  605   [8]  40 18 10 01 00 00 00 00");
    EXPECT_EQ(keeper.nextLine(), bus + "  585   [8]  43 18 10 01 5E 0A 00 00");

    // The last participant gone, the keeper takes its bus down with it.
    peer.close();
    // The order matters: with the peer closed and the node stopped first, no participant is left
    // that could carry the bus on after the keeper.
    EXPECT_EQ(node.stop(), 0);
    EXPECT_EQ(keeper.stop(), 0);
    EXPECT_EQ(vcan_bus_running(bus.c_str()), 0);
}

// An SDO read of node 6's 0x1018/1 through the participant, asked again
// until answered: the bus may be away for a moment.
bool nodeAnswers(const tessaro_test::Peer &peer)
{
    // The number of attempts bounds the wait: 200 sends that fail with 20 ms after each take about
    // four seconds, and 200 requests without any frame in return about twenty.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // A send that fails means the bus is not there just now; poll without descriptors is a
        // plain 20 ms sleep.
        if (!peer.send(0x606, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0})) {
            poll(nullptr, 0, 20);
            continue;
        }
        can_frame f;
        // Frames of others are skipped until 100 ms pass without one, then the request is sent
        // again. Only 0x43, an upload answer carrying four bytes, counts; an abort does not.
        while (peer.receive(f, 100))
            if (f.can_id == 0x586 && f.data[0] == 0x43)
                return true;
    }
    return false;
}

TEST(SimBus, HubOutlivesTheProcessThatHostsIt)
{
    if (std::getenv("TESSARO_TEST_BUS"))
        GTEST_SKIP() << "a kernel interface has no hub";
    const std::string bus = uniqueBus("h");
    // The host is ready before anyone else joins, so the hub is in this process and stopping it
    // really takes the hub away.
    SimProcess host({"--bus", bus});
    ASSERT_NE(host.waitReady(), "") << host.errors();
    SimProcess node({"--bus", bus, "--node", "6=" + kDemo});
    ASSERT_NE(node.waitReady(), "") << node.errors();
    tessaro_test::Peer peer(bus);
    ASSERT_TRUE(nodeAnswers(peer));

    // The host goes: the others rejoin under the same descriptors, one of
    // them hosting the hub now; no one starts anything anew.
    const int fd = peer.fd();
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(nodeAnswers(peer));
    EXPECT_EQ(peer.fd(), fd);
    EXPECT_EQ(vcan_bus_running(bus.c_str()), 1);

    // And again when the new host is the simulator and it goes too.
    EXPECT_EQ(node.stop(), 0);
    // The node-id is used again only after its former owner has stopped, and nodeAnswers() asks
    // for node 6, so a true result now comes from this new process over the peer's old descriptor.
    SimProcess second({"--bus", bus, "--node", "6=" + kDemo});
    ASSERT_NE(second.waitReady(), "") << second.errors();
    EXPECT_TRUE(nodeAnswers(peer));
}

TEST(SimBus, TwoSimulatorsStartedAtOnceBothJoin)
{
    if (std::getenv("TESSARO_TEST_BUS"))
        GTEST_SKIP() << "a kernel interface needs no virtual bus of the simulator";
    // Each round has a new name, so both simulators find no bus and compete to start it. Neither
    // is waited for before the other is started, or there would be no race. EXPECT lets later
    // rounds run after a failed one.
    for (int round = 0; round < 10; ++round) {
        const std::string bus = uniqueBus("r") + "_" + std::to_string(round);
        SimProcess a({"--bus", bus, "--node", "5=" + kDemo});
        SimProcess b({"--bus", bus, "--node", "6=" + kDemo});
        EXPECT_NE(a.waitReady(), "") << "round " << round << ": " << a.errors();
        EXPECT_NE(b.waitReady(), "") << "round " << round << ": " << b.errors();
    }
}

TEST(SimBus, TakenBusDirectoryIsNamedAndAPrivateOneServes)
{
    if (std::getenv("TESSARO_TEST_BUS"))
        GTEST_SKIP() << "a kernel interface needs no bus directory";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    TempDir tmp, home;
    // TempDir does not give out its path, so it is cut from the path of a dummy file. For root and
    // "/tmp/tessaro-sim-cli-Ab12Cd/x" the result is "/tmp/tessaro-sim-cli-Ab12Cd/tessaro-vcan-0".
    const std::string taken
        = tmp.file("x", "").substr(0, tmp.file("x", "").rfind('/')) + "/tessaro-vcan-" + std::to_string(geteuid());
    // The directory must exist under its foreign owner before the simulator starts, or the
    // simulator would find the name free.
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    const std::string homeDir = home.file("y", "").substr(0, home.file("y", "").rfind('/'));

    // The simulator and this test look for the bus with the same settings.
    struct Env {
        // The old value is copied, since the pointer from getenv may not survive a setenv. The
        // flag keeps a variable that was unset apart from one that was empty.
        std::string name, old;
        bool had;
        Env(const char *n, const char *v)
            : name(n)
            , had(getenv(n) != nullptr)
        {
            if (had)
                old = getenv(n);
            if (v)
                setenv(n, v, 1);
            else
                unsetenv(n);
        }
        // Restoring in the destructor also covers an ASSERT that leaves the test early, so later
        // tests see the former environment.
        ~Env()
        {
            if (had)
                setenv(name.c_str(), old.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    };
    const std::string tmpDir = taken.substr(0, taken.rfind('/'));
    // These stand after the two directories and before the simulator and peer. Destruction runs
    // backwards, so the variables hold while either is in use and are restored before the
    // directories are removed.
    Env xdg("XDG_RUNTIME_DIR", nullptr), tmpdir("TMPDIR", tmpDir.c_str()), h("HOME", homeDir.c_str());

    const std::string bus = uniqueBus("d");
    SimProcess sim({"--bus", bus, "--node", "6=" + kDemo});
    ASSERT_NE(sim.waitReady(), "") << sim.errors();
    tessaro_test::Peer peer(bus);
    EXPECT_TRUE(nodeAnswers(peer));
    peer.close();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.errors().find(taken + " belongs to user 65534; using " + homeDir + "/.cache/tessaro-vcan"),
              std::string::npos)
        << sim.errors();
    // The mask drops the file type bits. What remains must be 0700, access for the owner alone.
    struct stat st;
    ASSERT_EQ(stat((homeDir + "/.cache/tessaro-vcan").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
