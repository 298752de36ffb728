// Command lines of the gateway client against a scripted gateway on
// loopback: the exact bytes of every command, sequence numbers, answer
// matching, result mapping, and gateways that answer wrongly, late, with
// foreign numbers, not at all, or with hostile bytes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/tcp/scripted_gateway.h"
#include "tcp/tcp_open.h"
#include "tcp/tcp_open_hook.h"

namespace {

using tessaro_test::GatewayStep;
using tessaro_test::ScriptedGateway;

constexpr DWORD kLoopback = 0x7F000001;

// Standard Base64 of a whole buffer, written independently of the client.
std::string base64(const std::vector<BYTE> &data)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < data.size())
            v |= data[i + 1] << 8;
        if (i + 2 < data.size())
            v |= data[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < data.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? a[v & 63] : '=';
    }
    return out;
}

class GatewayClient : public ::testing::Test
{
protected:
    void SetUp() override { top_set_answer_timeout(10000); }
    void TearDown() override
    {
        top_exit();
        top_set_answer_timeout(0);
    }

    // Runs the script against the calls: connects, makes each call in turn,
    // closes, and checks what the gateway saw.
    static void connect(ScriptedGateway &gw) { ASSERT_EQ(RC_OK, top_init(kLoopback, gw.port(), nullptr, 0)); }
    static void finish(ScriptedGateway &gw)
    {
        top_exit();
        gw.finish();
        for (const std::string &f : gw.failures())
            ADD_FAILURE() << f;
    }
};

// One command, its exact line, an answer, and what the caller gets.
struct CommandCase {
    std::string name;
    std::function<int()> call;
    std::string line;
    std::string answer;
    int rc;
    std::function<void()> check;
};

TEST_F(GatewayClient, EveryCommandLineAndItsAnswer)
{
    BYTE u8 = 0;
    WORD u16 = 0, oldTimeout = 99;
    DWORD u32 = 0;
    short length = 0;
    BYTE data[16] = {};
    long cob = 0;
    char text[32] = {};
    BYTE five[5] = {1, 2, 3, 4, 5};
    BYTE frame[2] = {0x11, 0x22};

    const std::vector<CommandCase> cases = {
        {"write u16", [] { return top_write_16bit(5, 0x6040, 0, 0x1234); }, "5 write 0x6040 0x0 u16 0x1234",
         "[{n}] OK\r\n", RC_OK, nullptr},
        {"write u8", [] { return top_write_8bit(127, 0x2000, 0xFF, 0xAB); }, "127 write 0x2000 0xFF u8 0xAB",
         "[{n}] OK\r\n", RC_OK, nullptr},
        {"write u32", [] { return top_write_32bit(1, 0x1017, 0, 0xDEADBEEF); }, "1 write 0x1017 0x0 u32 0xDEADBEEF",
         "[{n}] OK\r\n", RC_OK, nullptr},
        {"write u32 zero", [] { return top_write_32bit(1, 0x1017, 0, 0); }, "1 write 0x1017 0x0 u32 0x0",
         "[{n}] OK\r\n", RC_OK, nullptr},
        {"write abort", [] { return top_write_16bit(5, 0x6040, 0, 1); }, "5 write 0x6040 0x0 u16 0x1",
         "[{n}] ERROR:0x06020000 #Object does not exist in the object dictionary.\r\n", 0x06020000, nullptr},
        {"write gateway error", [] { return top_write_8bit(5, 0x6040, 0, 1); }, "5 write 0x6040 0x0 u8 0x1",
         "[{n}] ERROR:100 #Request not supported.\r\n", -700, nullptr},
        {"write error -600", [] { return top_write_8bit(5, 0x6040, 0, 1); }, "5 write 0x6040 0x0 u8 0x1",
         "[{n}] ERROR: -600\r\n", RC_FORMAT_ERROR, nullptr},
        {"read u8", [&] { return top_read_8bit(5, 0x1001, 0, &u8); }, "5 read 0x1001 0x0 u8", "[{n}] 255\r\n", RC_OK,
         [&] { EXPECT_EQ(255, u8); }},
        {"read u16", [&] { return top_read_16bit(5, 0x6041, 0, &u16); }, "5 read 0x6041 0x0 u16", "[{n}] 0x1234\r\n",
         RC_OK, [&] { EXPECT_EQ(0x1234, u16); }},
        {"read u32", [&] { return top_read_32bit(5, 0x1018, 1, &u32); }, "5 read 0x1018 0x1 u32", "[{n}] 305419896\r\n",
         RC_OK, [&] { EXPECT_EQ(0x12345678u, u32); }},
        {"read u32 abort", [&] { return top_read_32bit(5, 0x1018, 9, &u32); }, "5 read 0x1018 0x9 u32",
         "[{n}] ERROR:0x06090011\r\n", 0x06090011, nullptr},
        {"read OK is no value", [&] { return top_read_8bit(5, 0x1001, 0, &u8); }, "5 read 0x1001 0x0 u8",
         "[{n}] OK\r\n", RC_FORMAT_ERROR, nullptr},
        {"write domain", [&] { return top_write(5, 0x2001, 1, 5, five); },
         "5 write 0x2001 0x1 d AQIDBAU=", "[{n}] OK\r\n", RC_OK, nullptr},
        {"write empty domain", [&] { return top_write(5, 0x2001, 1, 0, nullptr); }, "5 write 0x2001 0x1 d ",
         "[{n}] OK\r\n", RC_OK, nullptr},
        {"read domain", [&] { return top_read(5, 0x1008, 0, &length, data, sizeof data); }, "5 read 0x1008 0x0 d",
         "[{n}] AQIDBAU=\r\n", RC_OK,
         [&] {
             EXPECT_EQ(5, length);
             EXPECT_EQ(0, std::memcmp(data, five, 5));
         }},
        {"read domain abort", [&] { return top_read(5, 0x1008, 0, &length, data, sizeof data); }, "5 read 0x1008 0x0 d",
         "[{n}] ERROR:0x06010001\r\n", 0x06010001, nullptr},
        {"timeout", [&] { return top_timeout(1000, &oldTimeout); }, "set sdo_timeout 1000", "[{n}] OK\r\n", RC_OK,
         [&] { EXPECT_EQ(0, oldTimeout); }},
        {"reset ignores the answer", [] { return top_reset(3); }, "init 3", "[{n}] ERROR: 100\r\n", RC_OK, nullptr},
        {"start", [] { return top_start_remote_node(5); }, "5 start", "[{n}] OK\r\n", RC_OK, nullptr},
        {"stop", [] { return top_stop_remote_node(5); }, "5 stop", "[{n}] OK\r\n", RC_OK, nullptr},
        {"preop", [] { return top_enter_preoperational(5); }, "5 preoperational", "[{n}] OK\r\n", RC_OK, nullptr},
        {"reset node", [] { return top_reset_node(5); }, "5 reset node", "[{n}] OK\r\n", RC_OK, nullptr},
        {"reset comm", [] { return top_reset_communication(5); }, "5 reset communication", "[{n}] ERROR: 103\r\n", -703,
         nullptr},
        {"transmit", [&] { return top_transmit(0x181, 2, frame); }, "send 0x181 2 0x11 0x22", "[{n}] OK\r\n", RC_OK,
         nullptr},
        {"transmit short id", [] { return top_transmit(0x5, 0, nullptr); }, "send 0x005 0", "[{n}] OK\r\n", RC_OK,
         nullptr},
        {"request",
         [&] {
             length = 2;
             return top_request(0x281, &length, data);
         },
         "send 0x281 rtr 2", "[{n}] 2 0x11 0x22\r\n", RC_OK,
         [&] {
             EXPECT_EQ(2, length);
             EXPECT_EQ(0x11, data[0]);
             EXPECT_EQ(0x22, data[1]);
         }},
        {"receive", [&] { return top_queue_read(&cob, &length, data); }, "receive", "[{n}] 0x181 2 0x33 0x44\r\n",
         RC_OK,
         [&] {
             EXPECT_EQ(0x181, cob);
             EXPECT_EQ(2, length);
             EXPECT_EQ(0x33, data[0]);
             EXPECT_EQ(0x44, data[1]);
         }},
        {"receive empty", [&] { return top_queue_read(&cob, &length, data); }, "receive", "[{n}] OK\r\n", RC_RX_EMPTY,
         nullptr},
        {"hardware", [&] { return top_hardware(text, sizeof text); }, "info hardware", "[{n}] \"GW \"\"A\"\" 1.0\"\r\n",
         RC_OK, [&] { EXPECT_STREQ("GW \"A\" 1.0", text); }},
        {"software", [&] { return top_software(text, sizeof text); }, "info software", "[{n}] 2.4.1\r\n", RC_OK,
         [&] { EXPECT_STREQ("2.4.1", text); }},
        {"copyright", [&] { return top_copyright(text, 8); }, "info copyright",
         "[{n}] \"(c) a long copyright text\"\r\n", RC_OK, [&] { EXPECT_STREQ("(c) a l", text); }},
        // The info commands pass an abort on as its positive code; commands
        // other than SDO transfers read every error number as a gateway error.
        {"hardware abort", [&] { return top_hardware(text, sizeof text); }, "info hardware",
         "[{n}] ERROR:0x06010001\r\n", 0x06010001, nullptr},
        {"start with abort-sized number", [] { return top_start_remote_node(5); }, "5 start",
         "[{n}] ERROR: 0x06020000\r\n", -600 - 0x06020000, nullptr},
        {"receive with abort-sized number", [&] { return top_queue_read(&cob, &length, data); }, "receive",
         "[{n}] ERROR: 0x06020000\r\n", -600 - 0x06020000, nullptr},
    };

    std::vector<GatewayStep> script;
    for (const CommandCase &c : cases)
        script.push_back({c.line, c.answer});
    ScriptedGateway gw(script);
    connect(gw);
    for (const CommandCase &c : cases) {
        EXPECT_EQ(c.rc, c.call()) << c.name;
        if (c.check) {
            SCOPED_TRACE(c.name);
            c.check();
        }
    }
    finish(gw);
}

// Answers to other requests, lines of other shapes, and numbers that merely
// begin like the request's own are skipped; a late answer still counts.
TEST_F(GatewayClient, ForeignAndLateAnswersAreSkipped)
{
    BYTE value = 0;
    ScriptedGateway gw({
        {"5 read 0x1001 0x0 u8", "[{p}] 17\r\nnoise without number\r\n[{n}0] 9\r\n\r\n[{n}] 42\r\n"},
        {"5 read 0x1001 0x0 u8", "[{n}] 43\r\n", false, 100},
    });
    connect(gw);
    EXPECT_EQ(RC_OK, top_read_8bit(5, 0x1001, 0, &value));
    EXPECT_EQ(42, value);
    EXPECT_EQ(RC_OK, top_read_8bit(5, 0x1001, 0, &value));
    EXPECT_EQ(43, value);
    finish(gw);
}

// A gateway that does not answer: the read fails with a time-out that says
// so, the value stays, and the late answer is discarded by the next command.
TEST_F(GatewayClient, SilentGatewayGivesTimeOutAndValueStays)
{
    top_set_answer_timeout(200);
    BYTE value = 0x5A;
    ScriptedGateway gw({
        {"5 read 0x1001 0x0 u8", ""},
        {"5 start", "[{p}] 17\r\n[{n}] OK\r\n"},
    });
    connect(gw);
    EXPECT_EQ(RC_TIMEOUT, top_read_8bit(5, 0x1001, 0, &value));
    EXPECT_STREQ("the gateway did not answer within 0.2 s", top_error_text());
    EXPECT_EQ(0x5A, value);
    top_set_answer_timeout(10000);
    EXPECT_EQ(RC_OK, top_start_remote_node(5));
    finish(gw);
}

// A line cut off by a closed connection is no answer, whatever it held.
TEST_F(GatewayClient, LineCutByCloseIsNoAnswer)
{
    WORD value = 0x5A5A;
    ScriptedGateway gw({{"5 read 0x6041 0x0 u16", "[{n}] 0x12", true}});
    connect(gw);
    EXPECT_EQ(RC_FORMAT_ERROR, top_read_16bit(5, 0x6041, 0, &value));
    EXPECT_EQ(0x5A5A, value);
    // The connection is gone: every further command fails until a new init.
    const int rc = top_read_16bit(5, 0x6041, 0, &value);
    EXPECT_TRUE(rc == RC_SEND_ERROR || rc == RC_FORMAT_ERROR) << rc;
    finish(gw);
}

// Hostile answers: endless lines, binary bytes, NUL bytes.  The client stays
// inside its buffers (checked under the sanitizers) and reports the
// documented codes.
TEST_F(GatewayClient, HostileGatewayAnswers)
{
    std::string binary;
    for (int i = 0; i < 2000; ++i)
        binary += static_cast<char>((i * 37 + 11) % 256 == '\n' ? 0 : (i * 37 + 11) % 256);
    const std::string endless(64 * 1024, '7');

    // Only the endless line waits for the time-out; it is shortened there so
    // the test does not wait long.  The other answers arrive whole.
    struct {
        std::string answer;
        int rc;
        BYTE value;
        bool timesOut = false;
    } cases[] = {
        // a line longer than the buffer may grow: cut, so no complete answer
        {"[{n}] 0x" + std::string(TOP_ANSWER_MAX, '0') + "12\r\n", RC_FORMAT_ERROR, 0x5A},
        // binary noise, then the answer
        {binary + "\r\n[{n}] 42\r\n", RC_OK, 42},
        // a line feed alone does not end the answer: one line, no value
        {"[{n}] 42\n[{n}] 43\r\n", RC_FORMAT_ERROR, 0x5A},
        // binary bytes as the value
        {std::string("[{n}] \x01\xff\x80\r\n"), RC_FORMAT_ERROR, 0x5A},
        // the evaluation ends at a NUL byte
        {std::string("[{n}] 42\0\xff 17\r\n", sizeof "[{n}] 42\0\xff 17\r\n" - 1), RC_OK, 42},
        {std::string("\0\0\0\r\n[{n}] 43\r\n", sizeof "\0\0\0\r\n[{n}] 43\r\n" - 1), RC_OK, 43},
        // no line end at all: the time-out ends the wait
        {"[{n}] " + endless, RC_TIMEOUT, 0x5A, true},
    };
    std::vector<GatewayStep> script;
    for (const auto &c : cases)
        script.push_back({"5 read 0x1001 0x0 u8", c.answer});
    ScriptedGateway gw(script);
    connect(gw);
    for (const auto &c : cases) {
        top_set_answer_timeout(c.timesOut ? 300 : 10000);
        BYTE value = 0x5A;
        EXPECT_EQ(c.rc, top_read_8bit(5, 0x1001, 0, &value)) << c.answer.substr(0, 40);
        EXPECT_EQ(c.value, value) << c.answer.substr(0, 40);
    }
    finish(gw);
}

// A gateway that keeps sending answers to other requests, for ever: the
// wait for the own answer still ends at the time-out.
TEST_F(GatewayClient, EndlessForeignAnswersEndAtTheTimeOut)
{
    GatewayStep flood{"5 read 0x1001 0x0 u8", "[{p}] 17\r\n"};
    flood.flood = true;
    ScriptedGateway gw(std::vector<GatewayStep>{flood});
    connect(gw);
    top_set_answer_timeout(300);
    BYTE value = 0x5A;
    EXPECT_EQ(RC_TIMEOUT, top_read_8bit(5, 0x1001, 0, &value));
    EXPECT_EQ(0x5A, value);
    finish(gw);
}

// A domain whose Base64 text does not fit the command line is refused before
// anything is sent; the largest domain that fits goes out whole.
TEST_F(GatewayClient, DomainThatDoesNotFitTheLineIsRefused)
{
    // Learn the next sequence number from a first command.
    ScriptedGateway probe(std::vector<GatewayStep>{{"5 start", "[{n}] OK\r\n"}});
    connect(probe);
    ASSERT_EQ(RC_OK, top_start_remote_node(5));
    const long next = probe.lastSequence() + 1;
    finish(probe);

    const std::string head = "[" + std::to_string(next) + "] 5 write 0x2001 0x0 d ";
    const size_t room = TOP_LINE_SIZE - 1 - 2 - head.size();  // zero and CR LF
    const size_t largest = room / 4 * 3;
    std::vector<BYTE> data(largest + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 131 + 7);
    const std::vector<BYTE> fits(data.begin(), data.begin() + static_cast<long>(largest));

    ScriptedGateway gw({{"5 write 0x2001 0x0 d " + base64(fits), "[{n}] OK\r\n"}});
    connect(gw);
    EXPECT_EQ(static_cast<int>(largest), top_write_room(5, 0x2001, 0));
    EXPECT_EQ(RC_INVALID_LENGTH, top_write(5, 0x2001, 0, static_cast<short>(data.size()), data.data()));
    EXPECT_EQ("a gateway command line carries at most " + std::to_string(largest) + " bytes of a value, this one has "
                  + std::to_string(largest + 1),
              top_error_text());
    EXPECT_EQ(RC_INVALID_LENGTH, top_write(5, 0x2001, 0, 1000, data.data()));
    EXPECT_EQ(RC_OK, top_write(5, 0x2001, 0, static_cast<short>(fits.size()), data.data()));
    finish(gw);
    ASSERT_EQ(1u, gw.lines().size());
    EXPECT_EQ(next, std::stol(gw.lines()[0].substr(1)));  // the refusals used no number
    EXPECT_LE(gw.lines()[0].size(), static_cast<size_t>(TOP_LINE_SIZE - 1));
    RecordProperty("largest_domain", static_cast<int>(largest));
}

// Commands answered without traffic, and refusals before sending.
TEST_F(GatewayClient, CommandsWithoutTraffic)
{
    ScriptedGateway gw({{"5 start", "[{n}] OK\r\n"}, {"5 stop", "[{n}] OK\r\n"}});
    connect(gw);
    ASSERT_EQ(RC_OK, top_start_remote_node(5));
    BYTE status = 0x11, load = 0x22;
    EXPECT_EQ(RC_NOT_SUPPORTED, top_status(&status, &load));
    EXPECT_EQ(RC_NOT_SUPPORTED, top_queue_status(&status, &load));
    EXPECT_EQ(RC_NOT_SUPPORTED, top_status(nullptr, nullptr));
    EXPECT_EQ(RC_NOT_SUPPORTED, top_queue_clear());
    EXPECT_EQ(0x11, status);
    EXPECT_EQ(0x22, load);
    EXPECT_EQ(RC_NULL_POINTER, top_request(0x181, nullptr, nullptr));
    EXPECT_EQ(RC_NULL_POINTER, top_transmit(0x181, 2, nullptr));
    BYTE nine[9] = {};
    EXPECT_EQ(RC_ILLEGAL_PARAMETER, top_transmit(0x181, 9, nine));
    EXPECT_EQ(RC_ILLEGAL_PARAMETER, top_transmit(0x181, -1, nine));
    EXPECT_EQ(RC_NULL_POINTER, top_write(5, 0x2001, 0, 3, nullptr));
    EXPECT_EQ(RC_INVALID_LENGTH, top_write(5, 0x2001, 0, -1, nine));
    ASSERT_EQ(RC_OK, top_stop_remote_node(5));  // numbered right after "start"
    finish(gw);
}

// A command into a connection the gateway has reset fails with
// RC_SEND_ERROR; the process is not ended by SIGPIPE.
TEST_F(GatewayClient, SendingIntoClosedConnectionFails)
{
    ScriptedGateway gw({{"5 start", "", true, 0, true}});
    connect(gw);
    EXPECT_EQ(RC_FORMAT_ERROR, top_start_remote_node(5));
    int rc = RC_OK;
    for (int i = 0; i < 50 && rc != RC_SEND_ERROR; ++i) {
        rc = top_stop_remote_node(5);
        ASSERT_TRUE(rc == RC_SEND_ERROR || rc == RC_FORMAT_ERROR) << rc;
    }
    EXPECT_EQ(RC_SEND_ERROR, rc);
    finish(gw);
}

TEST_F(GatewayClient, ConnectAndCloseStates)
{
    // A bound but not listening socket refuses connections.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len));
    EXPECT_EQ(RC_CONNECT_ERROR, top_init(kLoopback, ntohs(sa.sin_port), nullptr, 0));
    close(fd);
    EXPECT_EQ(RC_NOT_INITIALIZED, top_exit());
    EXPECT_EQ(RC_SEND_ERROR, top_start_remote_node(5));
    BYTE value = 0x5A;
    EXPECT_EQ(RC_SEND_ERROR, top_read_8bit(5, 0x1000, 0, &value));
    EXPECT_EQ(0x5A, value);

    ScriptedGateway gw({});
    const _top_settings settings = {2, 3, 4};
    EXPECT_EQ(RC_OK, top_init(kLoopback, gw.port(), &settings, 2));
    EXPECT_EQ(RC_OK, top_exit());
    EXPECT_EQ(RC_NOT_INITIALIZED, top_exit());
    finish(gw);
    EXPECT_TRUE(gw.lines().empty());  // connecting sends nothing
}

// The first command of a process carries number 1, also when it could not be
// sent, and the numbers run on across connections.  Run in a fresh process.
void firstNumbersOfAProcess()
{
    if (top_start_remote_node(5) != RC_SEND_ERROR)
        _exit(10);
    int bad = 0;
    for (int round = 0; round < 2; ++round) {
        ScriptedGateway gw(std::vector<GatewayStep>{{"5 start", "[{n}] OK\r\n"}});
        if (top_init(kLoopback, gw.port(), nullptr, 0) != RC_OK || top_start_remote_node(5) != RC_OK)
            bad = 11;
        top_exit();
        gw.finish();
        const std::string expected = round == 0 ? "[2] 5 start\r\n" : "[3] 5 start\r\n";
        if (!gw.failures().empty() || gw.lines().size() != 1 || gw.lines()[0] != expected)
            bad = 12 + round;
    }
    _exit(bad);
}

TEST(GatewayClientProcess, SequenceNumbersStartAtOneAndNeverReset)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstNumbersOfAProcess(), ::testing::ExitedWithCode(0), "");
}

// ---- answers in the forms real gateways send ----

std::vector<BYTE> pattern(size_t n)
{
    std::vector<BYTE> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<BYTE>(i * 7 + 3);
    return data;
}

TEST_F(GatewayClient, AnswersInTheFormsOfRealGateways)
{
    const std::vector<BYTE> large = pattern(TOP_VALUE_MAX);
    const std::vector<BYTE> thousand = pattern(1000);
    std::vector<BYTE> buf(TOP_VALUE_MAX, 0xEE);
    WORD u16 = 0x5A5A;
    BYTE u8 = 0x5A;
    DWORD u32 = 0;
    short length = -1;
    char text[64] = "";
    const std::vector<CommandCase> cases = {
        // A typed read whose size differs from the object's: a byte dump, no value.
        {"u16 read of a 4-byte object", [&] { return top_read_16bit(6, 0x1000, 0, &u16); }, "6 read 0x1000 0x0 u16",
         "[{n}] 91 01 0F 00\r\n", RC_FORMAT_ERROR, [&] { EXPECT_EQ(0x5A5A, u16); }},
        {"u8 read of a 4-byte object", [&] { return top_read_8bit(4, 0x1018, 1, &u8); }, "4 read 0x1018 0x1 u8",
         "[{n}] 00 00 00 00\r\n", RC_FORMAT_ERROR, [&] { EXPECT_EQ(0x5A, u8); }},
        {"the same object read as u32", [&] { return top_read_32bit(6, 0x1000, 0, &u32); }, "6 read 0x1000 0x0 u32",
         "[{n}] 983441\r\n", RC_OK, [&] { EXPECT_EQ(0x000F0191u, u32); }},
        {"decimal whatever base was written", [&] { return top_read_16bit(5, 0x1017, 0, &u16); },
         "5 read 0x1017 0x0 u16", "[{n}] 1000\r\n", RC_OK, [&] { EXPECT_EQ(1000, u16); }},
        {"abort with its text", [&] { return top_write_8bit(6, 0x2000, 0, 1); }, "6 write 0x2000 0x0 u8 0x1",
         "[{n}] ERROR:0x06020000 #Object does not exist.\r\n", 0x06020000, nullptr},
        {"gateway error in decimal", [&] { return top_hardware(text, sizeof text); }, "info hardware",
         "[{n}] ERROR:100 #Request not supported.\r\n", -700, nullptr},
        {"quoted string", [&] { return top_software(text, sizeof text); }, "info software",
         "[{n}] \"CANopen \"\"Demo\"\" Linux\"\r\n", RC_OK, [&] { EXPECT_STREQ("CANopen \"Demo\" Linux", text); }},
        {"SDO time-out of the gateway", [&] { return top_read_8bit(7, 0x1001, 0, &u8); }, "7 read 0x1001 0x0 u8",
         "[{n}] ERROR:0x05040000 #SDO protocol timed out.\r\n", 0x05040000, nullptr},
        {"OK is the whole answer", [&] { return top_start_remote_node(5); }, "5 start", "[{n}] OKAY\r\n",
         RC_FORMAT_ERROR, nullptr},
        {"[0] and out-of-range numbers are skipped", [&] { return top_stop_remote_node(0); }, "0 stop",
         "[0] OK\r\n[99999999999] OK\r\n[{n}] OK\r\n", RC_OK, nullptr},
        {"Base64 with a foreign character", [&] { return top_read(5, 0x2000, 1, &length, buf.data(), 16); },
         "5 read 0x2000 0x1 d", "[{n}] eHl6*eHl6\r\n", RC_FORMAT_ERROR, [&] { EXPECT_EQ(-1, length); }},
        {"1,000-byte domain", [&] { return top_read(5, 0x2000, 1, &length, buf.data(), TOP_VALUE_MAX); },
         "5 read 0x2000 0x1 d", "[{n}] " + base64(thousand) + "\r\n", RC_OK,
         [&] {
             ASSERT_EQ(1000, length);
             EXPECT_EQ(thousand, std::vector<BYTE>(buf.begin(), buf.begin() + 1000));
         }},
        {"largest value the program reads", [&] { return top_read(5, 0x2000, 2, &length, buf.data(), TOP_VALUE_MAX); },
         "5 read 0x2000 0x2 d", "[{n}] " + base64(large) + "\r\n", RC_OK,
         [&] {
             ASSERT_EQ(TOP_VALUE_MAX, length);
             EXPECT_EQ(large, buf);
         }},
    };
    std::vector<GatewayStep> script;
    for (const CommandCase &c : cases)
        script.push_back({c.line, c.answer});
    ScriptedGateway gw(script);
    connect(gw);
    for (const CommandCase &c : cases) {
        length = -1;
        EXPECT_EQ(c.rc, c.call()) << c.name;
        if (c.check)
            c.check();
    }
    finish(gw);
}

// A long answer streams in several pieces; an abort after streaming began
// ends the line with the error report.  The caller gets that abort code,
// never the partial value.
TEST_F(GatewayClient, StreamedAnswerEndedByAnAbortGivesTheAbortCode)
{
    const std::string partial = base64(pattern(600)).substr(0, 500);
    std::vector<BYTE> buf(TOP_VALUE_MAX, 0xEE);
    short length = -1;
    ScriptedGateway gw({
        {"5 read 0x2000 0x1 d", "[{n}] " + partial.substr(0, 200)},
        {"", partial.substr(200), false, 30},
        {"", "\n...ERROR:0x08000000 #General error.\r\n", false, 30},
        {"5 read 0x2000 0x1 d", "[{n}] " + partial.substr(0, 8)},
        {"", "\n...ERROR:101 #Syntax error.\r\n", false, 30},
    });
    connect(gw);
    EXPECT_EQ(0x08000000, top_read(5, 0x2000, 1, &length, buf.data(), TOP_VALUE_MAX));
    EXPECT_EQ(-1, length);
    EXPECT_EQ(-701, top_read(5, 0x2000, 1, &length, buf.data(), TOP_VALUE_MAX));
    EXPECT_EQ(-1, length);
    finish(gw);
}

// Values far longer than the window reads come through whole: the answer
// line grows with them, in whatever pieces the gateway sends them.
TEST_F(GatewayClient, LongValuesComeThroughWhole)
{
    for (const size_t size : {size_t(1531), size_t(4096), size_t(32767)}) {
        SCOPED_TRACE(size);
        const std::vector<BYTE> value = pattern(size);
        const std::string text = base64(value);
        ScriptedGateway gw({
            {"5 read 0x2010 0x0 d", "[{n}] " + text.substr(0, text.size() / 3)},
            {"", text.substr(text.size() / 3) + "\r\n", false, 20},
        });
        connect(gw);
        std::vector<BYTE> buf(32767, 0xEE);
        short length = -1;
        EXPECT_EQ(RC_OK, top_read(5, 0x2010, 0, &length, buf.data(), static_cast<short>(buf.size())));
        ASSERT_EQ(static_cast<short>(size), length);
        EXPECT_EQ(value, std::vector<BYTE>(buf.begin(), buf.begin() + length));
        finish(gw);
    }
}

// How long a command waits for its answer: by default the gateway's SDO
// time-out plus a margin (5 s), following a new SDO time-out; or a fixed
// time.
TEST_F(GatewayClient, AnswerTimeOutFollowsTheSdoTimeOut)
{
    top_set_answer_timeout(0);
    ScriptedGateway gw({
        {"set sdo_timeout 1000", "[{n}] OK\r\n"},
        {"set sdo_timeout 2000", "[{n}] ERROR:101 #Syntax error.\r\n"},
    });
    connect(gw);
    EXPECT_EQ(5000, top_answer_timeout());
    ASSERT_EQ(RC_OK, top_timeout(1000, nullptr));
    EXPECT_EQ(5500, top_answer_timeout());
    EXPECT_EQ(-701, top_timeout(2000, nullptr));  // refused: the wait stays
    EXPECT_EQ(5500, top_answer_timeout());
    EXPECT_EQ(0, top_set_answer_timeout(1500));
    EXPECT_EQ(1500, top_answer_timeout());
    EXPECT_EQ(1500, top_set_answer_timeout(0));
    EXPECT_EQ(5500, top_answer_timeout());
    finish(gw);
    // A new connection starts from the gateways' usual 500 ms.
    ScriptedGateway next(std::vector<GatewayStep>{});
    connect(next);
    EXPECT_EQ(5000, top_answer_timeout());
    finish(next);
}

// Every failure says in words what went wrong.
TEST_F(GatewayClient, FailuresSayWhatWentWrong)
{
    WORD u16 = 0;
    BYTE u8 = 0;
    const std::vector<CommandCase> cases = {
        {"answer not understood", [&] { return top_read_16bit(6, 0x1000, 0, &u16); }, "6 read 0x1000 0x0 u16",
         "[{n}] 91 01 0F 00\r\n", RC_FORMAT_ERROR,
         [] {
             const std::string why = top_error_text();
             EXPECT_EQ(0u, why.find("the gateway's answer is not understood: [")) << why;
             EXPECT_NE(std::string::npos, why.find("] 91 01 0F 00")) << why;
         }},
        {"gateway error", [&] { return top_read_8bit(6, 0x1000, 0, &u8); }, "6 read 0x1000 0x0 u8",
         "[{n}] ERROR:107 #Unsupported node.\r\n", -707,
         [] { EXPECT_STREQ("the gateway answered ERROR:107 #Unsupported node.", top_error_text()); }},
        {"abort: the code says it", [&] { return top_read_8bit(6, 0x1000, 0, &u8); }, "6 read 0x1000 0x0 u8",
         "[{n}] ERROR:0x06020000 #Object does not exist.\r\n", 0x06020000, [] { EXPECT_STREQ("", top_error_text()); }},
        {"success clears it", [&] { return top_start_remote_node(6); }, "6 start", "[{n}] OK\r\n", RC_OK,
         [] { EXPECT_STREQ("", top_error_text()); }},
        {"closed before the answer", [&] { return top_stop_remote_node(6); }, "6 stop", "[{n}] O", RC_FORMAT_ERROR,
         [] { EXPECT_STREQ("the gateway closed the connection in the middle of an answer", top_error_text()); }},
    };
    std::vector<GatewayStep> script;
    for (const CommandCase &c : cases)
        script.push_back({c.line, c.answer});
    script.back().closeAfter = true;
    ScriptedGateway gw(script);
    connect(gw);
    for (const CommandCase &c : cases) {
        EXPECT_EQ(c.rc, c.call()) << c.name;
        c.check();
    }
    finish(gw);

    // A connection attempt that is refused names the address.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len));
    close(listener);  // bound once, nobody listens there now
    const WORD port = ntohs(sa.sin_port);
    EXPECT_EQ(RC_CONNECT_ERROR, top_init(kLoopback, port, nullptr, 0));
    EXPECT_EQ("connection to 127.0.0.1:" + std::to_string(port) + " refused", std::string(top_error_text()));
}

// A gateway that will not serve this client says so on a line of its own
// ("[0] ERROR:102 ...") and closes: the client is told it was refused, with
// the gateway's error, instead of a format error; so is every later command.
TEST_F(GatewayClient, ClientRefusedByTheGatewayIsToldSo)
{
    GatewayStep refuse{"", "[0] ERROR:102 #Request not processed due to internal state.\r\n", true};
    ScriptedGateway gw(std::vector<GatewayStep>{refuse});
    connect(gw);
    gw.finish();
    BYTE u8 = 0x5A;
    const std::string why = "the gateway refused this client: ERROR:102 #Request not processed due to internal state.";
    EXPECT_EQ(RC_GATEWAY_ERROR_BASE - 102, top_read_8bit(5, 0x1000, 0, &u8));
    EXPECT_EQ(why, top_error_text());
    EXPECT_EQ(RC_GATEWAY_ERROR_BASE - 102, top_start_remote_node(5));
    EXPECT_EQ(why, top_error_text());
    EXPECT_EQ(0x5A, u8);
}

// A real gateway serves one client at a time: a second connection is
// accepted, and its commands are answered once the first client has gone.
TEST_F(GatewayClient, SecondConnectionIsServedWhenTheFirstCloses)
{
    ScriptedGateway gw({{"5 read 0x1001 0x0 u8", "[{n}] 7\r\n"}}, true);
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(gw.port());
    ASSERT_EQ(0, ::connect(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    connect(gw);
    // The holder goes once the scripted gateway has the client's command.
    std::thread release([&] {
        while (gw.lastSequence() < 0)
            std::this_thread::yield();
        close(holder);
    });
    BYTE value = 0x5A;
    EXPECT_EQ(RC_OK, top_read_8bit(5, 0x1001, 0, &value));
    release.join();
    EXPECT_EQ(7, value);
    EXPECT_TRUE(gw.commandWaitedForHolder());
    finish(gw);
}

// An address that does not answer the connection attempt (a listener whose
// backlog is full drops the SYN, as a vanished host would): Initialize ends
// with RC_CONNECT_ERROR after the connection bound instead of the system's
// two-minute SYN retries.
TEST_F(GatewayClient, UnansweredConnectionAttemptEnds)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, listen(listener, 0));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len));
    // Fill the backlog until a connection attempt stays unanswered.
    std::vector<int> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fillers.push_back(c);
        ::connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        pollfd pfd = {c, POLLOUT, 0};
        full = poll(&pfd, 1, 300) == 0;
    }
    if (full) {
        const long previous = top_set_connect_timeout(300);
        EXPECT_EQ(RC_CONNECT_ERROR, top_init(kLoopback, ntohs(sa.sin_port), nullptr, 0));
        EXPECT_EQ(RC_NOT_INITIALIZED, top_exit());
        EXPECT_EQ(300, top_set_connect_timeout(previous));
    }
    for (int c : fillers)
        close(c);
    close(listener);
    if (!full)
        GTEST_SKIP() << "this system answers every connection attempt on loopback";
}

// ---- the line reader on its own ----

struct LineCase {
    std::string name;
    std::string bytes;  // what the peer sends
    bool closeAfter;
    size_t room;
    int result;
    std::string stored;
};

TEST(LineReader, StaysInsideItsBuffer)
{
    const std::vector<LineCase> cases = {
        {"plain line", "[1] OK\r\n", false, 64, 8, "[1] OK\r\n"},
        {"only the first line", "[1] OK\r\n[2] OK\r\n", false, 64, 8, "[1] OK\r\n"},
        {"a line feed alone is text", "[1] \"a\nb\"\r\n[2] OK\r\n", false, 64, 11, "[1] \"a\nb\"\r\n"},
        {"streamed answer cut by an abort", "[3] QUJD\n...ERROR:0x08000000 #General error.\r\n", false, 64, 46,
         "[3] QUJD\n...ERROR:0x08000000 #General error.\r\n"},
        {"cut to the room", "abcdefgh\r\n", false, 5, 4, "abcd"},
        {"room for the zero only", "abc\r\n", false, 1, 0, ""},
        {"no room", "abc\r\n", false, 0, 0, ""},
        {"NUL bytes are stored", std::string("a\0b\r\n", 5), false, 16, 5, std::string("a\0b\r\n", 5)},
        {"closed in mid-line", "[1] 0x12", true, 64, 8, "[1] 0x12"},
        {"closed before a byte", "", true, 64, 0, ""},
        {"no line end, time-out", "[1] 0x12", false, 64, 0, "[1] 0x12"},
        {"line feeds alone, time-out", "[1] 0x12\n\n", false, 64, 0, "[1] 0x12\n\n"},
        {"endless line", std::string(100000, 'x'), false, 32, 0, std::string(31, 'x')},
    };
    for (const LineCase &c : cases) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        std::thread writer([&] {
            size_t off = 0;
            while (off < c.bytes.size()) {
                const ssize_t n = send(sv[1], c.bytes.data() + off, c.bytes.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            if (c.closeAfter)
                shutdown(sv[1], SHUT_WR);
        });
        // Only lines without end wait for the time-out, shortened here.
        const bool ends = c.closeAfter || c.bytes.find("\r\n") != std::string::npos;
        top_set_answer_timeout(ends ? 10000 : 200);
        std::vector<char> buf(c.room + 16, '#');
        const int rc = readline(sv[0], buf.data(), c.room);
        close(sv[0]);  // unblocks a writer of an endless line
        writer.join();
        close(sv[1]);
        EXPECT_EQ(c.result, rc) << c.name;
        if (c.room > 0) {
            EXPECT_EQ(c.stored, std::string(buf.data(), c.stored.size())) << c.name;
            EXPECT_EQ('\0', buf[c.stored.size()]) << c.name;
        }
        const size_t end = c.room > 0 ? c.stored.size() + 1 : 0;
        for (size_t i = end; i < buf.size(); ++i)
            ASSERT_EQ('#', buf[i]) << c.name << " wrote at " << i;
    }
    top_set_answer_timeout(0);
}

TEST(LineReader, NullBufferOnlyConsumesTheLine)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    ASSERT_EQ(8, send(sv[1], "abc\r\nd\r\n", 8, 0));
    EXPECT_EQ(0, readline(sv[0], nullptr, 16));
    char buf[8];
    EXPECT_EQ(3, readline(sv[0], buf, sizeof buf));
    EXPECT_STREQ("d\r\n", buf);
    close(sv[0]);
    close(sv[1]);
}

TEST(GatewayClientModule, VersionIdentifiesTheModule)
{
    EXPECT_NE(std::string::npos, std::string(top_version()).find("tcp_open.cpp"));
}

}  // namespace
