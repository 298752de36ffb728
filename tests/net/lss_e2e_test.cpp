// tessaro-net lss end to end: the tool as a process against a simulator
// process with unconfigured devices and one with a node-id, on a virtual
// bus of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

extern char **environ;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";

struct ToolRun {
    int rc = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs tessaro-net to its end; output through files in the test's temp dir.
ToolRun run(const std::vector<std::string> &args)
{
    const std::string base = std::string(testing::TempDir()) + "/lss_e2e_" + std::to_string(getpid());
    const std::string outPath = base + ".out", errPath = base + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {TESSARO_NET_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ToolRun r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The stdout of a --json run, one object a line; a line that is no JSON
// object comes back as an empty object, which no expectation matches.
std::vector<QJsonObject> jsonLines(const std::string &out)
{
    std::vector<QJsonObject> objects;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        objects.push_back(doc.isObject() ? doc.object() : QJsonObject());
    }
    return objects;
}

std::string shown(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

TEST(LssTool, AssignGivesNodeIdsThatScanFindsAndBitTimingIsAccepted)
{
    tessaro_test::TestBus bus;
    simtest::SimProcess sim({"--bus", bus.name(), "--node", "255=" + kDemo, "--serial", "0x300", "--node",
                             "255=" + kDemo, "--serial", "0x100", "--node", "255=" + kDemo, "--serial", "0x200",
                             "--node", "5=" + kDemo});
    const std::string ready = sim.waitReady();
    ASSERT_TRUE(contains(ready, "nodes 5, unconfigured 3")) << ready << sim.errors();
    const std::string b = bus.name();

    // Before: only node 5 is there; three devices without a node-id.
    ToolRun r = run({"-i", b, "scan"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("node 10"), std::string::npos) << r.out;
    EXPECT_EQ(run({"-i", b, "lss", "identify", "non-configured", "--timeout", "50"}).rc, 0);

    r = run({"-i", b, "lss", "assign", "10", "--timeout", "50"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const char *const id = "vendor 0x00000A5E product 0x00001D05 revision ";
    std::istringstream lines(r.out);
    std::string line;
    const char *const serials[]
        = {"serial 0x00000100 -> node 10", "serial 0x00000200 -> node 11", "serial 0x00000300 -> node 12"};
    for (const char *s : serials) {
        ASSERT_TRUE(std::getline(lines, line)) << r.out;
        EXPECT_TRUE(contains(line, id) && contains(line, s)) << line;
    }

    // After the reset they boot up with their node-ids and answer SDO.
    r = run({"-i", b, "scan"});
    ASSERT_EQ(r.rc, 0) << r.err;
    for (const char *n : {"node 5  ", "node 10  ", "node 11  ", "node 12  "})
        EXPECT_TRUE(contains(r.out, std::string(n) + "type 0x00000000  vendor 0x00000A5E  product 0x00001D05"))
            << n << "\n"
            << r.out;
    r = run({"-i", b, "read", "11", "0x1018", "4", "u32"});
    EXPECT_EQ(r.out, "512\n") << r.err;
    // Nobody unconfigured is left.
    r = run({"-i", b, "lss", "fastscan", "--timeout", "50"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(contains(r.out, "no unconfigured device answered")) << r.out;

    // A configured device still answers: selective switch, bit rate, store.
    // (revision 0x00020001 from the data sheet; a wrong one is not answered)
    r = run({"-i", b, "lss", "switch", "0xA5E", "0x1D05", "0x00020000", "0x200", "--timeout", "50"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(contains(r.err, "no device with")) << r.err;
    r = run({"-i", b, "lss", "switch", "0xA5E", "0x1D05", "0x00020001", "0x200"});
    ASSERT_EQ(r.rc, 0) << r.err;
    r = run({"-i", b, "lss", "inquire"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "serial 0x00000200 node-id 11")) << r.out;
    r = run({"-i", b, "lss", "bit-timing", "3"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "250 kbit/s")) << r.out;
    EXPECT_EQ(run({"-i", b, "lss", "activate", "100"}).rc, 0);
    EXPECT_EQ(run({"-i", b, "lss", "store"}).rc, 0);

    // Bad input: a clear error, non-zero, nothing sent to the device.
    struct Bad {
        std::vector<std::string> args;
        const char *text;
    } bad[] = {
        {{"configure", "0"}, "out of range"},
        {{"configure", "128"}, "out of range"},
        {{"bit-timing", "9"}, "not in the standard table"},
        {{"assign", "0"}, "assign needs the first node-id"},
    };
    for (const Bad &c : bad) {
        std::vector<std::string> args = {"-i", b, "lss"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = run(args);
        EXPECT_NE(r.rc, 0) << c.text;
        EXPECT_TRUE(contains(r.err, c.text)) << r.err;
    }
    r = run({"-i", b, "lss", "inquire"});
    EXPECT_TRUE(contains(r.out, "node-id 11")) << r.out;
    EXPECT_EQ(run({"-i", b, "lss", "switch", "waiting"}).rc, 0);
}

TEST(LssTool, JsonAnswersFindAndAssignUnconfiguredDevices)
{
    tessaro_test::TestBus bus;
    simtest::SimProcess sim({"--bus", bus.name(), "--node", "255=" + kDemo, "--serial", "0x300", "--node",
                             "255=" + kDemo, "--serial", "0x100", "--node", "255=" + kDemo, "--serial", "0x200"});
    const std::string ready = sim.waitReady();
    ASSERT_TRUE(contains(ready, "unconfigured 3")) << ready << sim.errors();

    using Pairs = std::vector<std::pair<const char *, QJsonValue>>;
    const QJsonValue vendor(0xA5E), product(0x1D05), revision(0x20001);
    auto device = [&](int serial, const char *text) {
        return Pairs{{"vendorId", vendor},
                     {"productCode", product},
                     {"revision", revision},
                     {"serial", serial},
                     {"identity", text}};
    };
    auto with = [](Pairs p, const Pairs &more) {
        p.insert(p.end(), more.begin(), more.end());
        return p;
    };
    const char *const id100 = "vendor 0x00000A5E product 0x00001D05 revision 0x00020001 serial 0x00000100";
    const char *const id200 = "vendor 0x00000A5E product 0x00001D05 revision 0x00020001 serial 0x00000200";
    const char *const id300 = "vendor 0x00000A5E product 0x00001D05 revision 0x00020001 serial 0x00000300";

    // In order: each step finds the devices as the one before left them.
    // Every line must hold the pairs given; "ok" and "error" are checked
    // against the exit status for every line.
    struct Step {
        std::vector<std::string> args;
        int rc;
        std::vector<Pairs> lines;
        std::vector<const char *> absent;
    } steps[] = {
        // Everybody waits: nobody answers an inquiry.
        {{"inquire"}, 1, {{}}, {"vendorId", "node"}},
        // The lowest identity first; it is left in configuration.
        {{"fastscan"}, 0, {with(device(0x100, id100), {{"found", true}, {"state", "configuration"}})}, {}},
        {{"inquire"}, 0, {with(device(0x100, id100), {{"node", 255}, {"unconfigured", true}})}, {}},
        {{"switch", "waiting"}, 0, {{{"state", "waiting"}}}, {}},
        {{"assign", "10"},
         0,
         {with(device(0x100, id100), {{"node", 10}}), with(device(0x200, id200), {{"node", 11}}),
          with(device(0x300, id300), {{"node", 12}})},
         {"first"}},
        // Nobody unconfigured is left.
        {{"fastscan"}, 1, {{{"found", false}, {"error", "no unconfigured device answered"}}}, {"vendorId"}},
        {{"identify", "non-configured"}, 1, {{{"nonConfigured", true}, {"found", false}}}, {}},
        {{"assign", "20"}, 1, {{{"first", 20}, {"found", false}}}, {"node"}},
    };
    for (const Step &step : steps) {
        std::vector<std::string> args = {"-i", bus.name(), "--json", "lss"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        args.insert(args.end(), {"--timeout", "50"});
        const std::string what = step.args[0] + (step.args.size() > 1 ? " " + step.args[1] : "");
        const ToolRun r = run(args);
        EXPECT_EQ(r.rc, step.rc) << what << "\n" << r.out << r.err;
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), step.lines.size()) << what << "\n" << r.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const QJsonObject &o = lines[i];
            EXPECT_EQ(o.value("service"), QJsonValue(QString::fromStdString(step.args[0]))) << what << shown(o);
            EXPECT_EQ(o.value("ok"), QJsonValue(step.rc == 0)) << what << shown(o);
            for (const auto &pair : step.lines[i])
                EXPECT_EQ(o.value(pair.first), pair.second) << what << ": " << pair.first << " in " << shown(o);
            for (const char *key : step.absent)
                EXPECT_FALSE(o.contains(key)) << what << ": " << key << " in " << shown(o);
            if (step.rc == 0) {
                EXPECT_FALSE(o.contains("error")) << what << shown(o);
            } else {
                // The failure's text in the object and, as always, on stderr.
                const std::string error = o.value("error").toString().toStdString();
                EXPECT_FALSE(error.empty()) << what << shown(o);
                EXPECT_TRUE(contains(r.err, error)) << what << "\n" << r.err;
            }
        }
        if (step.rc == 0) {
            EXPECT_EQ(r.err, "") << what;
        }
    }
}

// Every frame on the bus from its start until stop(): a participant of its own.
class Recorder
{
public:
    explicit Recorder(const tessaro_test::TestBus &bus)
        : m_peer(bus)
        , m_thread([this] {
            can_frame f;
            while (!m_stop)
                if (m_peer.receive(f, 20))
                    m_frames.push_back(f);
        })
    { }
    ~Recorder() { stop(); }
    const std::vector<can_frame> &stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_frames;
    }

private:
    tessaro_test::Peer m_peer;
    std::atomic<bool> m_stop{false};
    std::vector<can_frame> m_frames;
    std::thread m_thread;
};

bool bootUp(const std::vector<can_frame> &frames, int node)
{
    for (const can_frame &f : frames)
        if (f.can_id == canid_t(0x700 + node) && f.can_dlc == 1 && f.data[0] == 0)
            return true;
    return false;
}

TEST(LssTool, AssignSendsNoNmtAndGivesTwoDevicesOfOneIdentityNothing)
{
    // Node 10 runs; three devices without a node-id, two of them of one
    // identity (the same serial number).
    tessaro_test::TestBus bus;
    simtest::SimProcess sim({"--bus", bus.name(), "--node", "10=" + kDemo, "--node", "255=" + kDemo, "--serial",
                             "0x200", "--node", "255=" + kDemo, "--serial", "0x100", "--node", "255=" + kDemo,
                             "--serial", "0x200"});
    const std::string ready = sim.waitReady();
    ASSERT_TRUE(contains(ready, "nodes 10, unconfigured 3")) << ready << sim.errors();
    const std::string b = bus.name();

    Recorder recorder(bus);
    ToolRun r = run({"-i", b, "lss", "assign", "10", "--timeout", "50"});
    const std::vector<can_frame> frames = recorder.stop();
    // The one device of its own identity gets node 11 (10 is taken) and
    // boots up with it; the two alike get nothing, and the command fails
    // saying so.
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "vendor 0x00000A5E product 0x00001D05 revision 0x00020001 serial 0x00000100 -> node 11\n");
    EXPECT_TRUE(contains(r.err, "serial 0x00000200")) << r.err;
    EXPECT_TRUE(contains(r.err, "2 devices answered the vendor-id inquiry")) << r.err;
    EXPECT_TRUE(contains(r.err, "more than one device")) << r.err;
    // No NMT command at all; node 10 did not restart.
    for (const can_frame &f : frames)
        EXPECT_NE(f.can_id, 0u) << tessaro_test::frame_text(f);
    EXPECT_TRUE(bootUp(frames, 11));
    EXPECT_FALSE(bootUp(frames, 10));
    EXPECT_FALSE(bootUp(frames, 12));

    r = run({"-i", b, "scan"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "node 10  ")) << r.out;
    EXPECT_TRUE(contains(r.out, "node 11  ")) << r.out;
    EXPECT_FALSE(contains(r.out, "node 12  ")) << r.out;
    // The two are still waiting without a node-id, and configure finds
    // them both in the configuration state: nothing is configured.
    r = run({"-i", b, "lss", "identify", "non-configured", "--timeout", "50"});
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(run({"-i", b, "lss", "switch", "config"}).rc, 0);
    for (const std::vector<std::string> &service :
         {std::vector<std::string>{"configure", "11"}, {"store"}, {"bit-timing", "3"}}) {
        std::vector<std::string> args = {"-i", b, "--json", "lss"};
        args.insert(args.end(), service.begin(), service.end());
        r = run(args);
        EXPECT_EQ(r.rc, 1) << service[0];
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0].value("ok"), QJsonValue(false));
        EXPECT_TRUE(contains(lines[0].value("error").toString().toStdString(), "answered the node-id inquiry before"))
            << shown(lines[0]);
    }
    EXPECT_EQ(run({"-i", b, "lss", "switch", "waiting"}).rc, 0);
    r = run({"-i", b, "lss", "identify", "non-configured", "--timeout", "50"});
    EXPECT_EQ(r.rc, 0) << "still unconfigured: " << r.out << r.err;
}

}  // namespace
