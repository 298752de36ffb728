// tessaro-sim's CiA 309-3 gateway seen by a plain TCP client, line by line:
// typed reads and writes, strings, a Base64 domain, aborts and gateway
// errors, NMT, raw frames and remote requests, several clients at once with
// garbage and endless lines.  Nodes of a second simulator process are
// reached over the bus.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

using simtest::SimProcess;

namespace {

const std::string kDemo = std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";
const std::string kDatatypes = std::string(TESSARO_EDS_DIR) + "/pycanopen-datatypes.eds";

// A TCP client of the gateway on loopback.
class LineClient
{
public:
    explicit LineClient(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LineClient() { close(); }
    bool ok() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool sendRaw(const std::string &s)
    {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // One answer line without its CR LF; "<closed>" when the gateway hung up.
    std::string readLine()
    {
        for (;;) {
            size_t nl = buf_.find("\r\n");
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 2);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, simtest::kGuardMs) != 1)
                return "<no answer>";
            char tmp[4096];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0)
                return "<closed>";
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }
    // True when the gateway closes the connection within ms; what it sends
    // meanwhile is kept for readLine.
    bool closedWithin(int ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return false;
        char tmp[4096];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0)
            return true;
        buf_.append(tmp, static_cast<size_t>(n));
        return false;
    }
    // Sends "[seq] command" and returns the answer after "[seq] ".
    std::string ask(const std::string &command)
    {
        const std::string seq = "[" + std::to_string(++seq_) + "] ";
        if (!sendRaw(seq + command + "\r\n"))
            return "<send failed>";
        std::string line = readLine();
        if (line.rfind(seq, 0) != 0)
            return "<wrong answer: " + line + ">";
        return line.substr(seq.size());
    }

private:
    int fd_ = -1;
    long seq_ = 0;
    std::string buf_;
};

std::string base64(const std::vector<uint8_t> &d)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < d.size(); i += 3) {
        uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < d.size() ? uint32_t(d[i + 1]) << 8 : 0)
                     | (i + 2 < d.size() ? d[i + 2] : 0);
        s += a[v >> 18 & 63];
        s += a[v >> 12 & 63];
        s += i + 1 < d.size() ? a[v >> 6 & 63] : '=';
        s += i + 2 < d.size() ? a[v & 63] : '=';
    }
    return s;
}

class SimGateway : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus = new tessaro_test::TestBus;
        gateway = new SimProcess({"--bus", bus->name(), "--node", "5=" + kDatatypes, "--gateway", "127.0.0.1:0"});
        ready = gateway->waitReady();
        other = new SimProcess({"--bus", bus->name(), "--node", "6=" + kDemo});
        otherReady = other->waitReady();
        port = SimProcess::portOf(ready);
    }
    static void TearDownTestSuite()
    {
        delete other;
        delete gateway;
        delete bus;
    }
    void SetUp() override
    {
        ASSERT_NE(ready, "") << gateway->errors();
        ASSERT_NE(otherReady, "") << other->errors();
        ASSERT_GT(port, 0) << ready;
        client = std::make_unique<LineClient>(port);
        ASSERT_TRUE(client->ok());
        ASSERT_EQ(client->ask("5 reset node"), "OK");
        ASSERT_EQ(client->ask("6 reset node"), "OK");
    }
    // Runs command/answer pairs in order on the test's client.
    void script(const std::vector<std::pair<std::string, std::string>> &steps)
    {
        for (const auto &s : steps)
            EXPECT_EQ(client->ask(s.first), s.second) << s.first;
    }

    static tessaro_test::TestBus *bus;
    static SimProcess *gateway, *other;
    static std::string ready, otherReady;
    static int port;
    std::unique_ptr<LineClient> client;
};
tessaro_test::TestBus *SimGateway::bus;
SimProcess *SimGateway::gateway, *SimGateway::other;
std::string SimGateway::ready, SimGateway::otherReady;
int SimGateway::port;

TEST_F(SimGateway, TypedReadsAndWritesOfEveryWidthAndStrings)
{
    script({
        {"5 read 0x2002 0 i8", "12"},
        {"5 read 0x2003 0 i16", "34"},
        {"5 read 0x2004 0 i32", "45"},
        {"5 read 0x2005 0 u8", "56"},
        {"5 read 0x2006 0 u16", "8198"},
        {"5 read 0x2007 0 u32", "537337864"},
        {"5 write 0x2002 0 i8 -5", "OK"},
        {"5 read 0x2002 0 i8", "-5"},
        {"5 write 0x2003 0 i16 0xFED4", "OK"},
        {"5 read 0x2003 0 i16", "-300"},
        {"5 write 0x2004 0 i32 -70000", "OK"},
        {"5 read 0x2004 0 i32", "-70000"},
        {"5 write 0x2005 0 u8 0xFA", "OK"},
        {"5 read 0x2005 0 u8", "250"},
        {"5 write 0x2006 0 u16 0x1234", "OK"},
        {"5 read 0x2006 0 u16", "4660"},
        {"5 write 0x2007 0 u32 0xFEDCBA98", "OK"},
        {"5 read 0x2007 0 u32", "4275878552"},
        // A type of another size than the object's: the object's bytes.
        {"5 read 0x2007 0 u16", "98 BA DC FE"},
        {"5 read 0x2005 0 u32", "FA"},
        {"5 read 0x2009 0 vs", "\"ABCD\""},
        {"5 write 0x2009 0 vs \"two \"\"quoted\"\" words\"", "OK"},
        {"5 read 0x2009 0 vs", "\"two \"\"quoted\"\" words\""},
        {"5 write 0x2009 0 vs bare", "OK"},
        {"5 read 0x2009 0 vs", "\"bare\""},
        // Node 6 lives in another simulator process on the same bus.
        {"6 read 0x1008 0 vs", "\"Tessaro Demo Drive\""},
        {"6 read 0x1200 2 u32", "1414"},
        {"1 6 read 0x2030 2 i16", "-200"},
    });
}

TEST_F(SimGateway, ThousandByteDomainInBase64)
{
    std::vector<uint8_t> domain(1000);
    for (size_t i = 0; i < domain.size(); ++i)
        domain[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(client->ask("5 write 0x200F 0 d " + base64(domain)), "OK");
    EXPECT_EQ(client->ask("5 read 0x200F 0 d"), base64(domain));
    EXPECT_EQ(client->ask("6 read 0x2013 0 d"), "VGVzc2FyaXVt");  // "Tessarium"
    // No data at all is a syntax error, as on real gateways; the domain keeps
    // its value.
    EXPECT_EQ(client->ask("6 write 0x2013 0 d "), "ERROR:101 #Syntax error.");
    EXPECT_EQ(client->ask("6 read 0x2013 0 d"), "VGVzc2FyaXVt");
}

TEST_F(SimGateway, AbortsAndGatewayErrors)
{
    script({
        {"5 read 0x3000 0 u8", "ERROR:0x06020000 #Object does not exist."},
        {"5 read 0x1018 9 u32", "ERROR:0x06090011 #Sub-index does not exist."},
        {"6 read 0x2022 0 u32", "ERROR:0x06010001 #Attempt to read a write only object."},
        {"5 write 0x1018 1 u32 7", "ERROR:0x06010002 #Attempt to write a read only object."},
        {"5 write 0x2005 0 u16 7", "ERROR:0x06070012 #Data type does not match, length of service parameter too high."},
        {"5 write 0x2007 0 u8 7", "ERROR:0x06070013 #Data type does not match, length of service parameter too low."},
        {"5 read 0x2005 0 u99", "ERROR:101 #Syntax error."},
        {"5 write 0x2005 0 u8 256", "ERROR:101 #Syntax error."},
        {"5 write 0x2005 0 u8", "ERROR:101 #Syntax error."},
        {"5 read 0x10000 0 u8", "ERROR:101 #Syntax error."},
        {"5 fly", "ERROR:100 #Request not supported."},
        {"5 read 0x1000 0 t", "ERROR:100 #Request not supported."},
        {"sync", "ERROR:100 #Request not supported."},
        {"info firmware", "ERROR:100 #Request not supported."},
        {"256 5 read 0x2005 0 u8", "ERROR:106 #Unsupported net."},
        {"200 read 0x1000 0 u32", "ERROR:107 #Unsupported node."},
        {"init 9", "ERROR:101 #Syntax error."},
        {"init 3", "OK"},
    });
    EXPECT_EQ(client->ask("info hardware"), "\"Tessaro simulated gateway on bus " + bus->name() + "\"");
    EXPECT_NE(client->ask("info software"), "");
    EXPECT_NE(client->ask("info copyright").find("Copyright"), std::string::npos);
}

TEST_F(SimGateway, NmtCommandsAndSdoTimeOut)
{
    script({
        {"set sdo_timeout 200", "OK"},
        {"5 stop", "OK"},
        {"5 read 0x2005 0 u8", "ERROR:0x05040000 #SDO protocol timed out."},  // a stopped node does not answer
        {"5 start", "OK"},
        {"5 write 0x2005 0 u8 1", "OK"},
        {"5 preop", "OK"},
        {"5 reset communication", "OK"},
        {"5 read 0x2005 0 u8", "1"},
        {"5 reset node", "OK"},
        {"5 read 0x2005 0 u8", "56"},
        {"set sdo_timeout 1000", "OK"},
    });
}

TEST_F(SimGateway, RawFramesReceiveAndRemoteRequests)
{
    tessaro_test::Peer peer(*bus);
    can_frame f;
    EXPECT_EQ(client->ask("send 0x181 2 0x11 0x22"), "OK");
    bool seen = false;
    while (!seen && peer.receive(f))
        seen = f.can_id == 0x181;
    ASSERT_TRUE(seen);
    EXPECT_EQ(tessaro_test::frame_text(f), "bus  181   [2]  11 22");

    // A frame nobody asked for is kept for "receive"; older frames (boot-ups)
    // come first, and "OK" means none has arrived yet.
    ASSERT_TRUE(peer.send(0x182, {1, 2, 3}));
    std::string got;
    for (int i = 0; i < 100000 && got.rfind("0x182", 0) != 0; ++i)
        got = client->ask("receive");
    EXPECT_EQ(got, "0x182 3 0x01 0x02 0x03");

    // A remote request is answered with the next frame of that identifier.
    ASSERT_TRUE(client->sendRaw("[900] send 0x183 rtr 2\r\n"));
    seen = false;
    while (!seen && peer.receive(f))
        seen = f.can_id == (0x183 | CAN_RTR_FLAG);
    ASSERT_TRUE(seen);
    EXPECT_EQ(f.can_dlc, 2);
    ASSERT_TRUE(peer.send(0x183, {0xAB, 0xCD}));
    EXPECT_EQ(client->readLine(), "[900] 2 0xAB 0xCD");

    EXPECT_EQ(client->ask("set sdo_timeout 100"), "OK");
    EXPECT_EQ(client->ask("send 0x184 rtr 1"), "ERROR:103 #Time-out.");
    EXPECT_EQ(client->ask("set sdo_timeout 1000"), "OK");
}

TEST_F(SimGateway, SeveralClientsEachWithItsOwnLine)
{
    LineClient a(port), b(port);
    ASSERT_TRUE(a.ok() && b.ok());
    // Half a line from a does not disturb b.
    ASSERT_TRUE(a.sendRaw("[1] 5 rea"));
    EXPECT_EQ(b.ask("5 read 0x2005 0 u8"), "56");
    ASSERT_TRUE(a.sendRaw("d 0x2006 0 u16\r\n"));
    EXPECT_EQ(a.readLine(), "[1] 8198");

    // Two lines in one packet are answered in order.
    ASSERT_TRUE(a.sendRaw("[2] 5 read 0x2005 0 u8\r\n[3] 6 read 0x2030 0 u8\r\n"));
    EXPECT_EQ(a.readLine(), "[2] 56");
    EXPECT_EQ(a.readLine(), "[3] 4");

    // Garbage: binary bytes, a NUL inside a command, no sequence number.
    ASSERT_TRUE(a.sendRaw(std::string("\x01\x02\xff\x00zz\r\n", 8)));
    EXPECT_EQ(a.readLine(), "[0] ERROR:101 #Syntax error.");
    ASSERT_TRUE(a.sendRaw(std::string("[4] 5 read 0x2005\x00 0 u8\r\n", 25)));
    EXPECT_EQ(a.readLine(), "[4] ERROR:101 #Syntax error.");
    ASSERT_TRUE(a.sendRaw("5 read 0x2005 0 u8\r\n"));
    EXPECT_EQ(a.readLine(), "[0] ERROR:101 #Syntax error.");

    // An endless line gets its client told and disconnected; b goes on being
    // served.
    std::string endless(20000, 'x');
    a.sendRaw("[5] " + endless);
    EXPECT_EQ(a.readLine(), "[5] ERROR:600 #Running out of memory.");
    EXPECT_EQ(a.readLine(), "<closed>");
    EXPECT_EQ(b.ask("5 read 0x2006 0 u16"), "8198");

    // A client that leaves in the middle of a request harms nobody.
    {
        LineClient c(port);
        ASSERT_TRUE(c.sendRaw("[1] 5 read 0x200F 0 d\r\n"));
    }
    EXPECT_EQ(b.ask("5 read 0x2007 0 u32"), "537337864");
}

TEST_F(SimGateway, AnswersInTheFormsOfRealGateways)
{
    script({
        // Decimal whatever base was written; a network number is ignored.
        {"5 write 0x2006 0 u16 0x0010", "OK"},
        {"5 read 0x2006 0 u16", "16"},
        {"2 5 read 0x2006 0 u16", "16"},
        {"5 READ 0x2006 0 U16", "16"},
        // A type that does not fit the object, or none: the object's bytes.
        {"5 read 0x2007 0 u8", "08 20 07 20"},
        {"5 read 0x2005 0 u32", "38"},
        {"5 read 0x2005 0", "38"},
        {"5 read 0x2009 0 u16", "41 42 43 44"},
        // Strings always quoted.
        {"5 write 0x2009 0 vs x", "OK"},
        {"5 read 0x2009 0 vs", "\"x\""},
    });
    // Empty and comment lines: an empty line back; LF alone ends a line too.
    ASSERT_TRUE(client->sendRaw("\r\n# a comment\r\n   \n[77] 5 read 0x2005 0 u8\n"));
    EXPECT_EQ(client->readLine(), "");
    EXPECT_EQ(client->readLine(), "");
    EXPECT_EQ(client->readLine(), "");
    EXPECT_EQ(client->readLine(), "[77] 56");
}

TEST_F(SimGateway, CommandLinesAnswerAsTheRealGateway)
{
    const std::string syntax = "ERROR:101 #Syntax error.", unsupported = "ERROR:100 #Request not supported.";
    script({
        // An unknown command word, and "info" with nothing to tell.
        {"5 reed 0x2007 0 u32", unsupported},
        {"5 sync", unsupported},
        {"info", unsupported},
        // A comment after a complete command is ignored; inside quotes it is
        // text, and before the command is complete the command is short.
        {"5 read 0x2007 0 u32 # note", "537337864"},
        {"5 read 0x2007 0 u32 #", "537337864"},
        {"5 read 0x2007 # 0 u32", syntax},
        // Hexadecimal integer types: 0x and the type's width in upper case.
        {"5 read 0x2005 0 x8", "0x38"},
        {"5 read 0x2006 0 x16", "0x2006"},
        {"5 read 0x2007 0 x32", "0x20072008"},
        {"5 read 0x201B 0 x64", "0x0000000000000040"},
        {"5 read 0x2007 0 x16", "08 20 07 20"},  // another size: the bytes
        {"5 write 0x2006 0 x16 0xbeef", "OK"},
        {"5 read 0x2006 0 x16", "0xBEEF"},
        {"5 read 0x2006 0 u16", "48879"},
        {"5 write 0x2005 0 X8 10", "OK"},
        {"5 read 0x2005 0 x8", "0x0A"},
        {"5 write 0x2005 0 x8 0x100", syntax},
        // "hex": the object's bytes, whatever the size; written as pairs.
        {"5 read 0x2007 0 hex", "08 20 07 20"},
        {"5 read 0x2009 0 hex", "41 42 43 44"},
        {"5 write 0x200A 0 hex C8 3D BB", "OK"},
        {"5 read 0x200A 0 os", "yD27"},
        {"5 write 0x200A 0 hex c83dbb00", "OK"},
        {"5 read 0x200A 0 hex", "C8 3D BB 00"},
        {"5 write 0x200A 0 hex C8 3", syntax},
        {"5 write 0x200A 0 hex zz", syntax},
        // Texts with blanks are quoted; an empty domain is not written.
        {"5 write 0x2009 0 vs two words", syntax},
        {"5 write 0x2009 0 vs \"two # words\" # a note", "OK"},
        {"5 read 0x2009 0 vs", "\"two # words\""},
        {"5 write 0x2009 0 vs \"open", syntax},
        {"5 write 0x2009 0 vs \"a\"b", syntax},
        {"5 write 0x200F 0 d", syntax},
        {"5 write 0x200F 0 d # nothing", syntax},
        // Settings and services of the real gateway.
        {"set sdo_block 1", "OK"},
        {"set sdo_block 0", "OK"},
        {"set sdo_block 2", syntax},
        {"lss_switch_glob 0", "OK"},
        {"lss_switch_glob 2", syntax},
        {"5 set sdo_block 1", syntax},
        // The simulator's own better choices: real numbers without loss, and
        // an integer out of range refused instead of clipped.
        {"5 write 0x2011 0 r64 123456789.123", "OK"},
        {"5 read 0x2011 0 r64", "123456789.123"},
        {"5 write 0x2008 0 r32 0.1", "OK"},
        {"5 read 0x2008 0 r32", "0.100000001"},
        {"5 write 0x2004 0 i32 -2147483649", syntax},
        {"5 read 0x2004 0 i32", "45"},
    });
    // A sequence number is answered as written, the largest too; a larger
    // one is no sequence number.
    ASSERT_TRUE(client->sendRaw("[4294967295] 5 read 0x2002 0 i8\r\n[ 8 ] 5 read 0x2002 0 i8\r\n"
                                "[007] 5 read 0x2002 0 i8\r\n[4294967296] 5 read 0x2002 0 i8\r\n"));
    EXPECT_EQ(client->readLine(), "[4294967295] 12");
    EXPECT_EQ(client->readLine(), "[8] 12");
    EXPECT_EQ(client->readLine(), "[007] 12");
    EXPECT_EQ(client->readLine(), "[0] ERROR:101 #Syntax error.");
}

TEST_F(SimGateway, HelpIsOneAnswerOfSeveralLinesAndLssSwitchGoesOnTheBus)
{
    const std::string help = client->ask("help");
    EXPECT_EQ(help.rfind("Command lines:", 0), 0u) << help;
    for (const char *line : {"\n[[NET] NODE] read|r INDEX SUB [TYPE]", "\nset sdo_timeout MS", "\nlss_switch_glob 0|1",
                             "\nsend ID LEN BYTE...", "x8 x16 x32 x64"})
        EXPECT_NE(help.find(line), std::string::npos) << line << " in\n" << help;
    EXPECT_EQ(client->ask("5 read 0x2005 0 u8"), "56");  // the next answer in its place

    tessaro_test::Peer peer(*bus);
    EXPECT_EQ(client->ask("lss_switch_glob 1"), "OK");
    can_frame f;
    bool seen = false;
    while (!seen && peer.receive(f))
        seen = f.can_id == 0x7E5;
    ASSERT_TRUE(seen);
    EXPECT_EQ(tessaro_test::frame_text(f), "bus  7E5   [8]  04 01 00 00 00 00 00 00");
    EXPECT_EQ(client->ask("lss_switch_glob 0"), "OK");
}

TEST_F(SimGateway, EveryClientGetsEveryFrame)
{
    std::vector<std::unique_ptr<LineClient>> monitors;
    for (int i = 0; i < 3; ++i) {
        monitors.push_back(std::make_unique<LineClient>(port));
        ASSERT_EQ(monitors.back()->ask("set sdo_timeout 500"), "OK");  // served: connected
    }
    tessaro_test::Peer peer(*bus);
    for (uint8_t i = 0; i < 10; ++i)
        ASSERT_TRUE(peer.send(0x190, {i}));
    for (auto &m : monitors) {
        std::vector<std::string> got;
        for (int i = 0; i < 100000 && got.size() < 10; ++i) {
            const std::string frame = m->ask("receive");
            if (frame.rfind("0x190 ", 0) == 0)
                got.push_back(frame);
        }
        ASSERT_EQ(got.size(), 10u);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], "0x190 1 0x0" + std::to_string(i));
    }
}

TEST_F(SimGateway, PipelinedInputOverflowIsAnsweredBeforeTheClientIsClosed)
{
    // The first read waits on the bus for an absent node; the lines behind
    // it pile up beyond what a client may queue.
    LineClient flood(port);
    ASSERT_EQ(flood.ask("set sdo_timeout 10000"), "OK");
    std::string lines;
    for (int i = 2; lines.size() < 20000; ++i)
        lines += "[" + std::to_string(i) + "] 9 read 0x1000 0 u32\r\n";
    ASSERT_TRUE(flood.sendRaw(lines));
    EXPECT_EQ(flood.readLine(), "[3] ERROR:600 #Running out of memory.");
    EXPECT_EQ(flood.readLine(), "<closed>");
    // Its request on the bus went with it: the others are served at once.
    EXPECT_EQ(client->ask("5 read 0x2005 0 u8"), "56");
}

TEST_F(SimGateway, SdoBlockMakesEveryReadABlockUpload)
{
    std::vector<uint8_t> domain(1000);
    for (size_t i = 0; i < domain.size(); ++i)
        domain[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(client->ask("5 write 0x200F 0 d " + base64(domain)), "OK");
    tessaro_test::Peer peer(*bus);
    // The command specifier of the request that opens the transfer of
    // 0x20xx on node 5, as seen on the bus (the frames of earlier transfers
    // carry no index).
    auto firstRequest = [&](LineClient &c, const std::string &command, const std::string &answer) {
        EXPECT_EQ(c.ask(command), answer) << command;
        const uint8_t index
            = static_cast<uint8_t>(std::stoul(command.substr(command.find("0x20") + 4, 2), nullptr, 16));
        can_frame f;
        while (peer.receive(f))
            if (f.can_id == 0x605 && f.data[1] == index && f.data[2] == 0x20)
                return f.data[0];
        return uint8_t(0);
    };
    ASSERT_EQ(client->ask("set sdo_block 1"), "OK");
    EXPECT_EQ(firstRequest(*client, "5 read 0x2005 0 u8", "56"), 0xA4);  // even one byte
    EXPECT_EQ(firstRequest(*client, "5 read 0x200F 0 d", base64(domain)), 0xA4);
    EXPECT_EQ(client->ask("6 read 0x1008 0 vs"), "\"Tessaro Demo Drive\"");
    // Only this client's reads; writes stay as they were.
    LineClient other(port);
    EXPECT_EQ(firstRequest(other, "5 read 0x2005 0 u8", "56"), 0x40);
    EXPECT_EQ(firstRequest(*client, "5 write 0x2005 0 u8 57", "OK"), 0x2F);
    ASSERT_EQ(client->ask("set sdo_block 0"), "OK");
    EXPECT_EQ(firstRequest(*client, "5 read 0x2005 0 u8", "57"), 0x40);
}

TEST_F(SimGateway, SdoTimeOutIsPerClientAndCapped)
{
    LineClient other(port);
    ASSERT_TRUE(other.ok());
    // One client's long time-out is capped and does not reach the others:
    // their reads of an absent node still end after the default 500 ms.
    EXPECT_EQ(client->ask("set sdo_timeout 65535"), "OK");
    EXPECT_EQ(other.ask("9 read 0x1000 0 u32"), "ERROR:0x05040000 #SDO protocol timed out.");
    EXPECT_EQ(client->ask("set sdo_timeout 100"), "OK");
    EXPECT_EQ(client->ask("9 read 0x1000 0 u32"), "ERROR:0x05040000 #SDO protocol timed out.");
}

TEST_F(SimGateway, RequestsOfADepartedClientAreDropped)
{
    // A client pipelines reads of an absent node and leaves; the one on the
    // bus is aborted and the rest dropped, so the next client is answered
    // long before 40 time-outs could pass (the guard of readLine is 20 s).
    {
        LineClient gone(port);
        std::string lines;
        for (int i = 0; i < 60; ++i)
            lines += "[" + std::to_string(i) + "] 9 read 0x1000 0 u32\r\n";
        ASSERT_TRUE(gone.sendRaw(lines));
    }
    LineClient next(port);
    EXPECT_EQ(next.ask("5 read 0x2005 0 u8"), "56");
}

TEST(SimGatewayModes, StrictGatewayOffersOnlyWhatRealOnesDo)
{
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--gateway", "0", "--strict-gateway"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    LineClient c(SimProcess::portOf(ready));
    ASSERT_TRUE(c.ok());
    const std::string unsupported = "ERROR:100 #Request not supported.";
    EXPECT_EQ(c.ask("init 3"), unsupported);
    EXPECT_EQ(c.ask("info hardware"), unsupported);
    EXPECT_EQ(c.ask("send 0x181 1 0x01"), unsupported);
    EXPECT_EQ(c.ask("receive"), unsupported);
    EXPECT_EQ(c.ask("5 write 0x200F 0 d "), "ERROR:101 #Syntax error.");
    EXPECT_EQ(c.ask("5 read 0x2005 0 u8"), "56");
    EXPECT_EQ(c.ask("5 start"), "OK");
}

TEST(SimGatewayModes, TricklingClientIsClosedAfterTheIdleTime)
{
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--gateway", "0", "--gateway-idle", "300"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    // One byte every 50 ms of a line that never ends: the idle time counts
    // from the line's first byte, so the gateway hangs up long before the
    // 400 bytes are through (each byte once reset the timer).
    LineClient slow(SimProcess::portOf(ready));
    ASSERT_TRUE(slow.ok());
    const std::string line = "[1] 5 read 0x2005 0 u8 " + std::string(377, ' ');
    bool closed = false;
    for (size_t i = 0; i < line.size() && !closed; ++i)
        closed = !slow.sendRaw(line.substr(i, 1)) || slow.closedWithin(50);
    EXPECT_TRUE(closed);
    // A client with complete lines is served as before.
    LineClient quick(SimProcess::portOf(ready));
    EXPECT_EQ(quick.ask("5 read 0x2005 0 u8"), "56");
}

TEST(SimGatewayModes, FixedStringsAreRefusedAsTheRealDeviceDoes)
{
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--gateway", "0", "--fixed-strings"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    LineClient c(SimProcess::portOf(ready));
    ASSERT_TRUE(c.ok());
    // 0x2009 VISIBLE_STRING "ABCD", 0x200A OCTET_STRING AB CD.
    EXPECT_EQ(c.ask("5 write 0x2009 0 vs \"ABCDE\""),
              "ERROR:0x06070012 #Data type does not match, length of service parameter too high.");
    EXPECT_EQ(c.ask("5 write 0x2009 0 vs xy"), "OK");
    EXPECT_EQ(c.ask("5 read 0x2009 0 vs"), "\"xy\"");
    EXPECT_EQ(c.ask("5 write 0x200A 0 hex 01"),
              "ERROR:0x06070013 #Data type does not match, length of service parameter too low.");
    EXPECT_EQ(c.ask("5 write 0x200A 0 hex 01 02 03"),
              "ERROR:0x06070012 #Data type does not match, length of service parameter too high.");
    EXPECT_EQ(c.ask("5 write 0x200A 0 hex 01 02"), "OK");
    EXPECT_EQ(c.ask("5 read 0x200A 0 hex"), "01 02");
}

// CRC-16 of CiA 301 (polynomial 0x1021, start 0): the identification the
// simulator gives a program.
uint32_t crc16(const std::vector<uint8_t> &d)
{
    uint16_t crc = 0;
    for (uint8_t b : d) {
        crc = static_cast<uint16_t>(crc ^ (b << 8));
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

TEST(SimGatewayModes, ProgramAreasOfTheCommandLineTakeAProgram)
{
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--program-area", "2", "--node", "6=" + kDemo,
                    "--flash-rate", "200000", "--gateway", "0"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    LineClient c(SimProcess::portOf(ready));
    ASSERT_TRUE(c.ok());
    std::vector<uint8_t> program(3000);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string refused = "ERROR:0x08000022 #";
    EXPECT_EQ(c.ask("5 read 0x1F51 0 u8"), "2");
    EXPECT_EQ(c.ask("5 read 0x1F51 2 u8"), "3");  // no program
    EXPECT_EQ(c.ask("5 write 0x1F50 2 d " + base64(program)), "OK");
    EXPECT_EQ(c.ask("5 read 0x1F56 2 u32"), std::to_string(crc16(program)));
    EXPECT_EQ(c.ask("5 read 0x1F57 2 u32"), "0");
    EXPECT_EQ(c.ask("5 read 0x1F50 2 d"), base64(program));
    EXPECT_EQ(c.ask("5 write 0x1F51 2 u8 1"), "OK");
    EXPECT_EQ(c.ask("5 read 0x1F51 2 u8"), "1");
    EXPECT_EQ(c.ask("5 write 0x1F50 2 d " + base64(program)).rfind(refused, 0), 0u);
    EXPECT_EQ(c.ask("5 write 0x1F51 1 u8 1").rfind(refused, 0), 0u);  // area 1 is empty
    // Node 6 has neither the option nor the objects in its data sheet.
    EXPECT_EQ(c.ask("6 read 0x1F50 0 u8"), "ERROR:0x06020000 #Object does not exist.");
}

TEST(SimGatewayModes, BlockReadOfANodeWithoutBlocksFailsWithoutFallingBack)
{
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--gateway", "0", "--no-block"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    LineClient c(SimProcess::portOf(ready));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.ask("set sdo_block 1"), "OK");
    EXPECT_EQ(c.ask("5 read 0x2005 0 u8"), "ERROR:0x05040001 #Command specifier not valid or unknown.");
    EXPECT_EQ(c.ask("set sdo_block 0"), "OK");
    EXPECT_EQ(c.ask("5 read 0x2005 0 u8"), "56");
}

TEST(SimGatewayModes, NonLoopbackAddressOnlyWhenAskedForWithAWarning)
{
    tessaro_test::TestBus bus;
    SimProcess refused({"--bus", bus.name(), "--gateway", "0.0.0.0:0"});
    EXPECT_EQ(refused.wait(), 4);
    EXPECT_NE(refused.errors().find("--gateway-open"), std::string::npos) << refused.errors();
    // Asked for explicitly, it listens and warns (no traffic goes there).
    SimProcess open({"--bus", bus.name(), "--gateway", "0.0.0.0:0", "--gateway-open"});
    EXPECT_NE(open.waitReady(), "");
    EXPECT_EQ(open.stop(), 0);
    EXPECT_NE(open.errors().find("warning: the gateway listens on 0.0.0.0"), std::string::npos) << open.errors();
}

TEST(SimGatewayModes, LoopbackPeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--gateway", "0"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    const int port = SimProcess::portOf(ready);
    // A child process as user nobody connects and asks to write.
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(answer[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        LineClient intruder(port);
        std::string line = intruder.ok() ? intruder.ask("5 write 0x2005 0 u8 99") : "<no connection>";
        ssize_t w = write(answer[1], line.data(), line.size());
        _exit(w >= 0 ? 0 : 3);
    }
    close(answer[1]);
    char buf[256];
    ssize_t n = read(answer[0], buf, sizeof buf);
    close(answer[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got.find("OK"), std::string::npos) << got;
    // The owner's value is unchanged, and the refusal is in the log.
    LineClient owner(port);
    EXPECT_EQ(owner.ask("5 read 0x2005 0 u8"), "56");
    sim.stop();
    EXPECT_NE(sim.errors().find("its socket belongs to user 65534"), std::string::npos) << sim.errors();
}

TEST(SimGatewayModes, IdleClientsTimeOutAndTheIdlestMakesRoom)
{
    tessaro_test::TestBus bus;
    SimProcess sim({"--bus", bus.name(), "--node", "5=" + kDatatypes, "--gateway", "0", "--gateway-idle", "300"});
    const std::string ready = sim.waitReady();
    ASSERT_NE(ready, "") << sim.errors();
    const int port = SimProcess::portOf(ready);
    // A half-sent line is cut off after the idle time-out.
    LineClient half(port);
    ASSERT_TRUE(half.sendRaw("[1] 5 rea"));
    EXPECT_EQ(half.readLine(), "<closed>");
    // All 32 slots taken by silent clients: a new one is still served.
    std::vector<std::unique_ptr<LineClient>> silent;
    for (int i = 0; i < 32; ++i)
        silent.push_back(std::make_unique<LineClient>(port));
    LineClient late(port);
    EXPECT_EQ(late.ask("5 read 0x2005 0 u8"), "56");
    EXPECT_EQ(silent.front()->readLine(), "<closed>");
}

}  // namespace
