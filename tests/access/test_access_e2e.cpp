// End to end through the device access facade: the same sequence of calls
// (initialise, typed reads and writes of every width and sign, a string,
// domains, aborts, NMT commands, terminate) runs once over the SocketCAN back
// end on the test's virtual bus and once over the gateway back end against
// tessaro-sim's CiA 309-3 gateway on loopback.  Both runs must give the same
// results, values and abort codes.
#include "access/CANopenAccess.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using simtest::SimProcess;

namespace {

const std::string kDatatypes = std::string(TESSARO_EDS_DIR) + "/pycanopen-datatypes.eds";
const BYTE kNode = 5;

// One facade call and what came of it.
struct Step {
    std::string call;
    bool ok;
    int lastError;
    long lastAbort;
    std::string value;

    bool operator==(const Step& o) const
    {
        return call == o.call && ok == o.ok && lastError == o.lastError && lastAbort == o.lastAbort && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << s.call << ": " << (s.ok ? "ok" : "failed") << ", error " << s.lastError << ", abort 0x" << std::hex
              << s.lastAbort << std::dec << ", value \"" << s.value << "\"";
}

class Transcript
{
public:
    explicit Transcript(CCANopenAccess& access)
        : m_access(access)
    { }

    void add(const std::string& call, bool ok, const std::string& value = "")
    {
        m_steps.push_back({call, ok, m_access.getLastError(), m_access.getLastAbort(), value});
    }
    const std::vector<Step>& steps() const { return m_steps; }

private:
    CCANopenAccess& m_access;
    std::vector<Step> m_steps;
};

std::vector<BYTE> pattern(size_t n, unsigned seed)
{
    std::vector<BYTE> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<BYTE>(i * seed + 3);
    return d;
}

// The sequence both back ends run, and what each call gave.
std::vector<Step> runSequence(CCANopenAccess& a, short library, void* param)
{
    Transcript t(a);
    bool ok;  // each call is made before its value is taken
    t.add("initialize", a.initialize(library, -1, param, BAUDRATE_250K));
    t.add("setSDOTimeout", a.setSDOTimeout(500));
    t.add("resetNode", a.resetNode(kNode));  // the data sheet's defaults

    // Every width and sign: the default, a write, the value read back.
    SDO_t_INTEGER8 i8 = 0;
    SDO_t_INTEGER16 i16 = 0;
    SDO_t_INTEGER32 i32 = 0;
    SDO_t_UNSIGNED8 u8 = 0;
    SDO_t_UNSIGNED16 u16 = 0;
    SDO_t_UNSIGNED32 u32 = 0;
    ok = a.readInteger8(kNode, 0x2002, 0, &i8);
    t.add("readInteger8", ok, std::to_string(i8));
    ok = a.readInteger16(kNode, 0x2003, 0, &i16);
    t.add("readInteger16", ok, std::to_string(i16));
    ok = a.readInteger32(kNode, 0x2004, 0, &i32);
    t.add("readInteger32", ok, std::to_string(i32));
    ok = a.readUnsigned8(kNode, 0x2005, 0, &u8);
    t.add("readUnsigned8", ok, std::to_string(u8));
    ok = a.readUnsigned16(kNode, 0x2006, 0, &u16);
    t.add("readUnsigned16", ok, std::to_string(u16));
    ok = a.readUnsigned32(kNode, 0x2007, 0, &u32);
    t.add("readUnsigned32", ok, std::to_string(u32));
    t.add("writeInteger8", a.writeInteger8(kNode, 0x2002, 0, -5));
    t.add("writeInteger16", a.writeInteger16(kNode, 0x2003, 0, -300));
    t.add("writeInteger32", a.writeInteger32(kNode, 0x2004, 0, -70000));
    t.add("writeUnsigned8", a.writeUnsigned8(kNode, 0x2005, 0, 250));
    t.add("writeUnsigned16", a.writeUnsigned16(kNode, 0x2006, 0, 65000));
    t.add("writeUnsigned32", a.writeUnsigned32(kNode, 0x2007, 0, 0xFEDCBA98u));
    ok = a.readInteger8(kNode, 0x2002, 0, &i8);
    t.add("readInteger8", ok, std::to_string(i8));
    ok = a.readInteger16(kNode, 0x2003, 0, &i16);
    t.add("readInteger16", ok, std::to_string(i16));
    ok = a.readInteger32(kNode, 0x2004, 0, &i32);
    t.add("readInteger32", ok, std::to_string(i32));
    ok = a.readUnsigned8(kNode, 0x2005, 0, &u8);
    t.add("readUnsigned8", ok, std::to_string(u8));
    ok = a.readUnsigned16(kNode, 0x2006, 0, &u16);
    t.add("readUnsigned16", ok, std::to_string(u16));
    ok = a.readUnsigned32(kNode, 0x2007, 0, &u32);
    t.add("readUnsigned32", ok, std::to_string(u32));
    // The signed value's bit pattern through the unsigned read of its width.
    ok = a.readUnsigned8(kNode, 0x2002, 0, &u8);
    t.add("readUnsigned8 of INTEGER8", ok, std::to_string(u8));

    // A visible string: the default, then a segmented write and read.
    BYTE text[128];
    short length = 0;
    ok = a.read(kNode, 0x2009, 0, &length, text, sizeof text);
    t.add("read string", ok, ok ? std::string(reinterpret_cast<char*>(text), length) : "");
    std::string written = "A visible string longer than seven bytes";
    ok = a.write(kNode, 0x2009, 0, static_cast<short>(written.size()), reinterpret_cast<BYTE*>(&written[0]));
    t.add("write string", ok);
    ok = a.read(kNode, 0x2009, 0, &length, text, sizeof text);
    t.add("read string", ok, ok ? std::string(reinterpret_cast<char*>(text), length) : "");

    // A domain of 700 bytes both ways.
    std::vector<BYTE> domain = pattern(700, 7);
    t.add("write domain", a.write(kNode, 0x200F, 0, static_cast<short>(domain.size()), domain.data()));
    std::vector<BYTE> back(1024, 0);
    length = 0;
    ok = a.read(kNode, 0x200F, 0, &length, back.data(), static_cast<short>(back.size()));
    back.resize(length > 0 ? static_cast<size_t>(length) : 0);
    t.add("read domain", ok, back == domain ? "700 bytes as written" : "differs");

    // Aborts, each with its code; a later success clears the code.
    t.add("read missing object", a.readUnsigned32(kNode, 0x3000, 0, &u32));
    t.add("write read-only entry", a.writeUnsigned32(kNode, 0x1018, 1, 7));
    t.add("read missing sub-index", a.read(kNode, 0x1018, 9, &length, text, sizeof text));
    ok = a.isSDOAborted();
    t.add("isSDOAborted", ok, a.getAbortText(0));
    ok = a.readUnsigned32(kNode, 0x1018, 1, &u32);
    t.add("readUnsigned32 vendor", ok, std::to_string(u32));

    // NMT: stop and start; a communication reset keeps the application
    // values, a node reset restores the defaults.
    t.add("stopRemoteNode", a.stopRemoteNode(kNode));
    t.add("startRemoteNode", a.startRemoteNode(kNode));
    t.add("writeUnsigned8", a.writeUnsigned8(kNode, 0x2005, 0, 99));
    t.add("resetCommunication", a.resetCommunication(kNode));
    ok = a.readUnsigned8(kNode, 0x2005, 0, &u8);
    t.add("readUnsigned8", ok, std::to_string(u8));
    t.add("enterPreOperationalState", a.enterPreOperationalState(kNode));
    t.add("resetNode", a.resetNode(kNode));
    ok = a.readUnsigned8(kNode, 0x2005, 0, &u8);
    t.add("readUnsigned8", ok, std::to_string(u8));

    t.add("terminate", a.terminate());
    t.add("readUnsigned8 after terminate", a.readUnsigned8(kNode, 0x2005, 0, &u8));
    return t.steps();
}

// Every run twice: against the simulator's gateway with its extra services
// and against one that behaves strictly like real gateways.
class FacadeEndToEnd : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        std::vector<std::string> args
            = {"--bus", m_bus.name(), "--node", "5=" + kDatatypes, "--gateway", "127.0.0.1:0"};
        if (GetParam())
            args.push_back("--strict-gateway");
        m_sim.reset(new SimProcess(args));
        const std::string ready = m_sim->waitReady();
        ASSERT_NE(ready, "") << m_sim->errors();
        m_port = SimProcess::portOf(ready);
        ASSERT_GT(m_port, 0) << ready;
    }

    tessaro_test::TestBus m_bus;
    std::unique_ptr<SimProcess> m_sim;
    int m_port = 0;
};

TEST_P(FacadeEndToEnd, BothBackEndsGiveTheSameResults)
{
    _can_param can = m_bus.param();
    _top_param gateway = {0x7F000001UL, static_cast<unsigned short>(m_port), {1, 1, 255}};

    std::vector<Step> overCAN, overGateway;
    {
        CCANopenAccess access;
        overCAN = runSequence(access, CCANopenAccess::libSocketCAN, &can);
    }
    {
        CCANopenAccess access;
        overGateway = runSequence(access, CCANopenAccess::libCANopenOverTcpIp, &gateway);
    }

    ASSERT_EQ(overCAN.size(), overGateway.size());
    for (size_t i = 0; i < overCAN.size(); ++i)
        EXPECT_EQ(overCAN[i], overGateway[i]) << "step " << i;

    // And the results are the right ones.
    const std::vector<Step> expected = {
        {"initialize", true, 0, 0, ""},
        {"setSDOTimeout", true, 0, 0, ""},
        {"resetNode", true, 0, 0, ""},
        {"readInteger8", true, 0, 0, "12"},
        {"readInteger16", true, 0, 0, "34"},
        {"readInteger32", true, 0, 0, "45"},
        {"readUnsigned8", true, 0, 0, "56"},
        {"readUnsigned16", true, 0, 0, "8198"},
        {"readUnsigned32", true, 0, 0, "537337864"},
        {"writeInteger8", true, 0, 0, ""},
        {"writeInteger16", true, 0, 0, ""},
        {"writeInteger32", true, 0, 0, ""},
        {"writeUnsigned8", true, 0, 0, ""},
        {"writeUnsigned16", true, 0, 0, ""},
        {"writeUnsigned32", true, 0, 0, ""},
        {"readInteger8", true, 0, 0, "-5"},
        {"readInteger16", true, 0, 0, "-300"},
        {"readInteger32", true, 0, 0, "-70000"},
        {"readUnsigned8", true, 0, 0, "250"},
        {"readUnsigned16", true, 0, 0, "65000"},
        {"readUnsigned32", true, 0, 0, "4275878552"},
        {"readUnsigned8 of INTEGER8", true, 0, 0, "251"},
        {"read string", true, 0, 0, "ABCD"},
        {"write string", true, 0, 0, ""},
        {"read string", true, 0, 0, "A visible string longer than seven bytes"},
        {"write domain", true, 0, 0, ""},
        {"read domain", true, 0, 0, "700 bytes as written"},
        {"read missing object", false, RC_TRANSFER_ABORTED, 0x06020000L, ""},
        {"write read-only entry", false, RC_TRANSFER_ABORTED, 0x06010002L, ""},
        {"read missing sub-index", false, RC_TRANSFER_ABORTED, 0x06090011L, ""},
        {"isSDOAborted", true, RC_TRANSFER_ABORTED, 0x06090011L, "Sub-index does not exist."},
        {"readUnsigned32 vendor", true, 0, 0, "0"},
        {"stopRemoteNode", true, 0, 0, ""},
        {"startRemoteNode", true, 0, 0, ""},
        {"writeUnsigned8", true, 0, 0, ""},
        {"resetCommunication", true, 0, 0, ""},
        {"readUnsigned8", true, 0, 0, "99"},
        {"enterPreOperationalState", true, 0, 0, ""},
        {"resetNode", true, 0, 0, ""},
        {"readUnsigned8", true, 0, 0, "56"},
        {"terminate", true, 0, 0, ""},
        {"readUnsigned8 after terminate", false, RC_NOT_INITIALIZED, 0, ""},
    };
    ASSERT_EQ(overCAN.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(overCAN[i], expected[i]) << "step " << i;
}

// A domain of 1,000 bytes goes both ways over the bus and is read through
// the gateway.  Its Base64 text does not fit one gateway command line, so
// the gateway back end refuses the write without sending anything rather
// than cutting the data.
TEST_P(FacadeEndToEnd, ThousandByteDomain)
{
    _can_param can = m_bus.param();
    _top_param gateway = {0x7F000001UL, static_cast<unsigned short>(m_port), {1, 1, 255}};
    const std::vector<BYTE> domain = pattern(1000, 11);
    std::vector<BYTE> copy = domain;

    {
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K));
        ASSERT_TRUE(access.write(kNode, 0x200F, 0, 1000, copy.data())) << access.getLastError();
        std::vector<BYTE> back(1024, 0);
        short length = 0;
        ASSERT_TRUE(access.read(kNode, 0x200F, 0, &length, back.data(), 1024));
        ASSERT_EQ(length, 1000);
        back.resize(1000);
        EXPECT_EQ(back, domain);
    }
    {
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &gateway, 2));
        std::vector<BYTE> other = pattern(1000, 13);
        EXPECT_FALSE(access.write(kNode, 0x200F, 0, 1000, other.data()));
        EXPECT_EQ(access.getLastError(), RC_INVALID_LENGTH);
        EXPECT_FALSE(access.isSDOAborted());
        // Reading is not bound by the command line: the answer holds the
        // Base64 text of the largest value the program reads.
        std::vector<BYTE> back(1024, 0);
        short length = 0;
        ASSERT_TRUE(access.read(kNode, 0x200F, 0, &length, back.data(), 1024)) << access.getLastError();
        ASSERT_EQ(length, 1000);
        back.resize(1000);
        EXPECT_EQ(back, domain);
    }
    {
        // The node still holds what the bus wrote.
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K));
        std::vector<BYTE> back(1024, 0);
        short length = 0;
        ASSERT_TRUE(access.read(kNode, 0x200F, 0, &length, back.data(), 1024));
        ASSERT_EQ(length, 1000);
        back.resize(1000);
        EXPECT_EQ(back, domain);
    }
}

// A typed read whose width differs from the object's (an UNSIGNED32 read
// as 16 bits).  The bus back end's SDO client uploads the object and keeps
// the bytes the type holds; a gateway answers with a dump of the object's
// bytes, which is no value of the type and reads as a failure, never as its
// first byte.
TEST_P(FacadeEndToEnd, MismatchedTypedRead)
{
    _can_param can = m_bus.param();
    _top_param gateway = {0x7F000001UL, static_cast<unsigned short>(m_port), {1, 1, 255}};
    struct {
        short library;
        void* param;
        bool ok;
        int error;
        WORD value;
    } backEnds[] = {
        {CCANopenAccess::libSocketCAN, &can, true, RC_OK, 0x2008},
        {CCANopenAccess::libCANopenOverTcpIp, &gateway, false, RC_FORMAT_ERROR, 0x5A5A},
    };
    for (const auto& b : backEnds) {
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(b.library, -1, b.param, BAUDRATE_250K));
        ASSERT_TRUE(access.resetNode(kNode));
        WORD u16 = 0x5A5A;
        EXPECT_EQ(access.readUnsigned16(kNode, 0x2007, 0, &u16), b.ok) << b.library;
        EXPECT_EQ(access.getLastError(), b.error) << b.library;
        EXPECT_FALSE(access.isSDOAborted()) << b.library;
        EXPECT_EQ(u16, b.value) << b.library;
        DWORD u32 = 0;
        EXPECT_TRUE(access.readUnsigned32(kNode, 0x2007, 0, &u32)) << b.library;
        EXPECT_EQ(u32, 0x20072008u) << b.library;
    }
}

// Text with characters beyond ASCII, as the window sends it (UTF-8 when
// Latin-1 cannot hold it), comes back byte for byte over both back ends.
TEST_P(FacadeEndToEnd, Utf8TextRoundTripsOnBothBackEnds)
{
    _can_param can = m_bus.param();
    _top_param gateway = {0x7F000001UL, static_cast<unsigned short>(m_port), {1, 1, 255}};
    const std::string text = "Gr\xc3\xbc\xc3\x9f"
                             "e \xe2\x82\xac";  // "Grüße €"
    struct {
        short library;
        void* param;
    } backEnds[] = {
        {CCANopenAccess::libSocketCAN, &can},
        {CCANopenAccess::libCANopenOverTcpIp, &gateway},
    };
    for (const auto& b : backEnds) {
        CCANopenAccess access;
        ASSERT_TRUE(access.initialize(b.library, -1, b.param, BAUDRATE_250K));
        std::string copy = text;
        ASSERT_TRUE(access.write(kNode, 0x2009, 0, static_cast<short>(copy.size()), reinterpret_cast<BYTE*>(&copy[0])))
            << access.getLastError();
        BYTE back[257] = {};
        short length = 0;
        ASSERT_TRUE(access.read(kNode, 0x2009, 0, &length, back, 256)) << access.getLastError();
        EXPECT_EQ(text, std::string(reinterpret_cast<char*>(back), static_cast<size_t>(length))) << b.library;
    }
}

INSTANTIATE_TEST_SUITE_P(GatewayModes, FacadeEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Strict" : "Extended"; });

}  // namespace
