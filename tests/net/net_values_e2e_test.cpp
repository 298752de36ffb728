// tessaro-net read and write as a person or a script meets them: a typed read
// of an object of another size fails, strings end at their first zero byte,
// long values pass a gateway, a silent or refusing gateway and an interface
// that cannot be opened are told in words, and --json always gives one
// object.  The tool runs as a process against a simulator on a virtual bus of
// the test's own and its gateway, and against small gateways played here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "co/co_base64.h"
#include "tests/net/tool_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

using nettest::contains;
using nettest::run;
using nettest::ToolRun;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";

std::string base64(const std::vector<uint8_t> &data)
{
    std::vector<char> out(co_base64_encoded_size(data.size()) + 1);
    co_base64_encode(data.data(), data.size(), out.data(), out.size());
    return out.data();
}

// A gateway played here: accepts one client on loopback, sends greeting
// (may be empty), then either closes or stays silent until the test ends.
class PlayedGateway
{
public:
    PlayedGateway(std::string greeting, bool closeAfter)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(m_listener, 4) == 0
            && getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, greeting, closeAfter] {
            std::vector<int> clients;
            while (!m_stop) {
                pollfd p{m_listener, POLLIN, 0};
                if (poll(&p, 1, 20) != 1)
                    continue;
                const int c = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                if (!greeting.empty() && send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL) < 0) {
                }
                if (closeAfter)
                    close(c);
                else
                    clients.push_back(c);  // read nothing, answer nothing
            }
            for (int c : clients)
                close(c);
        });
    }
    ~PlayedGateway()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class NetValuesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new tessaro_test::TestBus();
        sim_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", "5=" + kDemo, "--gateway", "0"});
        const std::string ready = sim_->waitReady();
        gateway_ = "localhost:" + std::to_string(simtest::SimProcess::portOf(ready));
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        delete bus_;
        sim_ = nullptr;
        bus_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(gateway_, "localhost:0") << "simulator not ready: " << sim_->errors(); }
    static std::vector<std::string> interfaces() { return {bus_->name(), gateway_}; }

    static tessaro_test::TestBus *bus_;
    static simtest::SimProcess *sim_;
    static std::string gateway_;
};

tessaro_test::TestBus *NetValuesTest::bus_ = nullptr;
simtest::SimProcess *NetValuesTest::sim_ = nullptr;
std::string NetValuesTest::gateway_;

// A typed read takes exactly the type's bytes, over both back ends: an
// object of another size is no value of that type.
TEST_F(NetValuesTest, TypedReadOfAnotherSizeFails)
{
    struct {
        const char *index, *type, *message;
    } cases[] = {
        {"0x1000", "u16", "the object holds 4 bytes, a u16 has 2"},
        {"0x1000", "u8", "the object holds 4 bytes, a u8 has 1"},
        {"0x2003", "u32", "the object holds 1 byte, a u32 has 4"},
        {"0x2001", "r64", "the object holds 2 bytes, a r64 has 8"},
    };
    for (const std::string &iface : interfaces()) {
        for (const auto &c : cases) {
            SCOPED_TRACE(iface + " " + c.index + " " + c.type);
            const ToolRun r = run({"-i", iface, "read", "5", c.index, "0", c.type});
            EXPECT_EQ(r.rc, 1) << r.out;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(contains(r.err, std::string("of node 5: ") + c.message)) << r.err;
            const ToolRun j = run({"-i", iface, "--json", "read", "5", c.index, "0", c.type});
            EXPECT_EQ(j.rc, 1);
            EXPECT_EQ(j.out, "{\"node\":5,\"object\":\"" + std::string(c.index) + ":00\",\"ok\":false,\"error\":\""
                                 + c.message + "\"}\n");
        }
        // The right size still reads.
        const ToolRun ok = run({"-i", iface, "read", "5", "0x1018", "1", "u32"});
        EXPECT_EQ(ok.rc, 0) << ok.err;
        EXPECT_EQ(ok.out, "2654\n");
    }
}

// Devices pad strings with zero bytes: the text ends at the first.  JSON
// gives the text itself, not the quoted gateway form.
TEST_F(NetValuesTest, StringsEndAtTheirFirstZeroByte)
{
    const std::string padded = base64({'D', 'e', 'm', 'o', ' ', '"', '1', '"', 0, 0, 0, 'x'});
    for (const std::string &iface : interfaces()) {
        SCOPED_TRACE(iface);
        const ToolRun w = run({"-i", iface, "write", "5", "0x2010", "0", "d", padded});
        ASSERT_EQ(w.rc, 0) << w.err;
        const ToolRun r = run({"-i", iface, "read", "5", "0x2010", "0", "vs"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, "\"Demo \"\"1\"\"\"\n");
        const ToolRun j = run({"-i", iface, "--json", "read", "5", "0x2010", "0", "vs"});
        EXPECT_EQ(j.rc, 0) << j.err;
        EXPECT_TRUE(contains(j.out, "\"value\":\"Demo \\\"1\\\"\",")) << j.out;
    }
    const ToolRun restore = run({"-i", bus_->name(), "write", "5", "0x2010", "0", "vs", "Hello from Tessaro"});
    EXPECT_EQ(restore.rc, 0) << restore.err;
}

// Strings above 256 bytes are refused with the window's words before
// anything is sent; 256 bytes pass.
TEST_F(NetValuesTest, StringsAboveTheLimitAreRefused)
{
    const ToolRun tooLong = run({"-i", bus_->name(), "write", "5", "0x2010", "0", "vs", std::string(257, 's')});
    EXPECT_EQ(tooLong.rc, 2);
    EXPECT_TRUE(
        contains(tooLong.err, "The text is too long: a string parameter takes at most 256 bytes, this one needs 257."))
        << tooLong.err;
    const ToolRun json = run({"-i", bus_->name(), "--json", "write", "5", "0x2010", "0", "vs", std::string(300, 's')});
    EXPECT_EQ(json.rc, 2);
    EXPECT_EQ(json.out, "{\"node\":5,\"object\":\"0x2010:00\",\"ok\":false,\"error\":\"The text is too long: a string "
                        "parameter takes at most 256 bytes, this one needs 300.\"}\n");
    const ToolRun fits = run({"-i", bus_->name(), "write", "5", "0x2010", "0", "vs", std::string(256, 's')});
    EXPECT_EQ(fits.rc, 0) << fits.err;
    run({"-i", bus_->name(), "write", "5", "0x2010", "0", "vs", "Hello from Tessaro"});
}

// Values of several KiB come through a gateway whole; a write that cannot
// fit one command line is refused with the limit in bytes.
TEST_F(NetValuesTest, LongValuesThroughTheGateway)
{
    for (const size_t size : {size_t(1600), size_t(4096), size_t(16384)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> value(size);
        for (size_t i = 0; i < size; ++i)
            value[i] = static_cast<uint8_t>(i * 29 + size);
        const std::string text = base64(value);
        const ToolRun w = run({"-i", bus_->name(), "write", "5", "0x2013", "0", "d", text});
        ASSERT_EQ(w.rc, 0) << w.err;
        const ToolRun r = run({"-i", gateway_, "read", "5", "0x2013", "0", "d"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.out, text + "\n");
    }
    const std::string big = base64(std::vector<uint8_t>(900, 0x41));
    const ToolRun w = run({"-i", gateway_, "write", "5", "0x2013", "0", "d", big});
    EXPECT_EQ(w.rc, 1);
    EXPECT_TRUE(contains(w.err, "write 0x2013:00 of node 5: a gateway command line carries at most ")) << w.err;
    EXPECT_TRUE(contains(w.err, " bytes of a value, this one has 900")) << w.err;
    run({"-i", bus_->name(), "write", "5", "0x2013", "0", "d", "VGVzc2FyaXVt"});
}

// Interfaces that cannot be used are told in words, with exit status 3 and,
// with --json, one object: a name that names nothing, a refused connection,
// a gateway that accepts and never answers (bounded by --timeout), one that
// refuses this client; scan through the latter fails instead of finding
// nothing.
TEST_F(NetValuesTest, InterfacesThatCannotBeUsedSayWhy)
{
    const std::string missing = "nobus" + std::to_string(getpid() % 100000);
    PlayedGateway silent("", false);
    PlayedGateway refusing("[0] ERROR:102 #Request not processed due to internal state.\r\n", true);
    // A port where nobody listens: bound once, then closed.
    std::string closed;
    {
        PlayedGateway gone("", true);
        closed = gone.name();
    }
    const struct {
        std::vector<std::string> args;
        std::string name, reason;
    } cases[] = {
        {{"read", "5", "0x1000", "0"}, missing, "no CAN interface or virtual bus named " + missing},
        {{"read", "5", "0x1000", "0"}, closed, "connection to " + closed + " refused"},
        {{"--timeout", "300", "read", "5", "0x1000", "0"}, silent.name(), "the gateway did not answer within 0.3 s"},
        {{"scan"},
         refusing.name(),
         "the gateway refused this client: ERROR:102 #Request not processed due to internal state."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-i", c.name};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.rc, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tessaro-net: cannot open " + c.name + ": " + c.reason + "\n");
        args.insert(args.begin() + 2, "--json");
        const ToolRun j = run(args);
        EXPECT_EQ(j.rc, 3);
        EXPECT_EQ(j.out, "{\"interface\":\"" + c.name + "\",\"ok\":false,\"error\":\"" + c.reason + "\"}\n");
    }
}

// --timeout before the command bounds the wait for a gateway's answer; after
// read, write or nmt it bounds that command.  Bad values are refused.
TEST_F(NetValuesTest, TimeOutOption)
{
    for (const char *bad : {"0", "-5", "70000", "x"}) {
        const ToolRun r = run({"-i", gateway_, "--json", "--timeout", bad, "read", "5", "0x1000", "0"});
        EXPECT_EQ(r.rc, 2) << bad;
        EXPECT_TRUE(contains(r.err, "--timeout needs a number of milliseconds (1 to 65535)")) << r.err;
        EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"--timeout needs a number of milliseconds (1 to 65535)\"}\n");
    }
    const ToolRun ok
        = run({"-i", gateway_, "--timeout", "2000", "read", "5", "0x1018", "1", "u32", "--timeout", "1000"});
    EXPECT_EQ(ok.rc, 0) << ok.err;
    EXPECT_EQ(ok.out, "2654\n");
}

// A file that cannot be read is named with the system's reason.
TEST_F(NetValuesTest, FileErrorsGiveTheirReason)
{
    const std::string path = std::string(testing::TempDir()) + "/no-such-dir-" + std::to_string(getpid()) + "/x.eds";
    const ToolRun r = run({"-i", bus_->name(), "diff", "5", path});
    EXPECT_EQ(r.rc, 2);
    EXPECT_TRUE(contains(r.err, "cannot open " + path + ": No such file or directory")) << r.err;
    const ToolRun j = run({"-i", bus_->name(), "--json", "diff", "5", path});
    EXPECT_EQ(j.out, "{\"ok\":false,\"error\":\"cannot open " + path + ": No such file or directory\"}\n");
    // apply names the reason too, and says that nothing was written.
    const ToolRun a = run({"-i", bus_->name(), "--json", "apply", "5", path});
    EXPECT_EQ(a.rc, 2);
    EXPECT_EQ(a.out, "{\"ok\":false,\"error\":\"cannot open " + path
                         + ": No such file or directory; nothing was written\"}\n");
}

}  // namespace
