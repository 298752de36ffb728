// The parameter value unit through the facade against tessaro-sim serving a
// data sheet with every data type: each gateway type written from its value
// text and read back gives the same text, over the bus and over the
// simulator's gateway alike.
#include "access/CANopenAccess.h"
#include "access/ParamValue.h"
#include "co/co_protocol.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using simtest::SimProcess;

namespace {

// TESSARO_EDS_DIR has to be defined by the build as a string literal.
const std::string kDatatypes = std::string(TESSARO_EDS_DIR) + "/pycanopen-datatypes.eds";
// Must agree with the number in the simulator's "5=" argument below, or the requests go to a node
// that is not served.
const BYTE kNode = 5;

// The text read back has its own field because values return in canonical form: 0x8000 written as
// i16 comes back as -32768. The index must name an entry of that type in the data sheet; the test
// uses subindex 0 throughout.
struct Case {
    const char* type;
    WORD index;
    const char* text;
    const char* readBack;
};

// Several values sit at the end of their range, such as -8388608 for i24 or 1099511627775, which
// is 2^40 - 1, for u40. A lost byte or a wrong sign extension changes the text read back.
const Case kCases[] = {
    {"i8", 0x2002, "-5", "-5"},
    {"i16", 0x2003, "0x8000", "-32768"},
    {"i32", 0x2004, "-70000", "-70000"},
    {"u8", 0x2005, "250", "250"},
    {"u16", 0x2006, "65000", "65000"},
    {"u32", 0x2007, "0xFEDCBA98", "4275878552"},
    {"r32", 0x2008, "-1.25", "-1.25"},
    {"vs", 0x2009, "\"two words\"", "\"two words\""},
    {"os", 0x200A, "AQID", "AQID"},
    {"d", 0x200F, "eHl6", "eHl6"},
    {"i24", 0x2010, "-8388608", "-8388608"},
    {"r64", 0x2011, "3.141592653589793", "3.141592653589793"},
    {"i40", 0x2012, "-549755813888", "-549755813888"},
    {"i48", 0x2013, "140737488355327", "140737488355327"},
    {"i56", 0x2014, "-2", "-2"},
    {"i64", 0x2015, "-9223372036854775808", "-9223372036854775808"},
    {"u24", 0x2016, "16777215", "16777215"},
    {"u40", 0x2018, "1099511627775", "1099511627775"},
    {"u48", 0x2019, "0x123456789ABC", "20015998343868"},
    {"u56", 0x201A, "72057594037927935", "72057594037927935"},
    {"u64", 0x201B, "18446744073709551615", "18446744073709551615"},
};

// The parameter picks the way to the simulator: true for its TCP gateway, false for the bus.
// GoogleTest builds a new fixture per test, so each run has its own simulator and no value carries
// over.
class ParamValueEndToEnd : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_sim.reset(new SimProcess({"--bus", m_bus.name(), "--node", "5=" + kDatatypes, "--gateway", "127.0.0.1:0"}));
        // Port 0 lets the system choose a free port, so the real number is known only from the
        // ready line. Waiting for that line also keeps the facade from connecting before the
        // simulator answers.
        const std::string ready = m_sim->waitReady();
        ASSERT_NE(ready, "") << m_sim->errors();
        const int port = SimProcess::portOf(ready);
        ASSERT_GT(port, 0) << ready;
        if (GetParam()) {
            _top_param gateway = {0x7F000001UL, static_cast<unsigned short>(port), {1, 1, 255}};
            ASSERT_TRUE(m_access.initialize(CCANopenAccess::libCANopenOverTcpIp, -1, &gateway, BAUDRATE_250K));
        } else {
            _can_param can = m_bus.param();
            ASSERT_TRUE(m_access.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K));
        }
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so terminate can run on a
    // facade that was not initialized.
    void TearDown() override { m_access.terminate(); }

    // Members are destroyed in reverse order, so the bus declared first outlives both the
    // simulator and the facade that use it.
    tessaro_test::TestBus m_bus;
    std::unique_ptr<SimProcess> m_sim;
    CCANopenAccess m_access;
};

TEST_P(ParamValueEndToEnd, EveryGatewayTypeWrittenAndReadBack)
{
    for (const Case& c : kCases) {
        const int type = CParamValue::gatewayType(QLatin1String(c.type));
        ASSERT_NE(type, 0) << c.type;
        QByteArray value;
        ASSERT_TRUE(CParamValue::parseGateway(type, QString::fromLatin1(c.text), value)) << c.type;
        // The assertions end the test at the first type that fails, so the error and abort codes
        // printed belong to that transfer.
        ASSERT_TRUE(CParamValue::write(m_access, kNode, c.index, 0, type, value))
            << c.type << ": error " << m_access.getLastError() << ", abort 0x" << std::hex << m_access.getLastAbort();
        QByteArray back;
        ASSERT_TRUE(CParamValue::read(m_access, kNode, c.index, 0, type, back)) << c.type;
        EXPECT_EQ(CParamValue::formatGateway(type, back).toStdString(), c.readBack) << c.type;
    }
}

// The window's types go through the facade's typed calls and show in the
// display modes; a failed transfer leaves its code in the facade.
TEST_P(ParamValueEndToEnd, WindowTypesAndFailures)
{
    QByteArray value;
    ASSERT_EQ(CParamValue::parseInput(CO_TYPE_INTEGER16, QStringLiteral("-2"), value), CParamValue::inputOk);
    ASSERT_TRUE(CParamValue::write(m_access, kNode, 0x2003, 0, CO_TYPE_INTEGER16, value));
    QByteArray back;
    ASSERT_TRUE(CParamValue::read(m_access, kNode, 0x2003, 0, CO_TYPE_INTEGER16, back));
    EXPECT_EQ(CParamValue::format(CO_TYPE_INTEGER16, back, CParamValue::displayOct), QStringLiteral("177776"));
    EXPECT_EQ(CParamValue::format(CO_TYPE_INTEGER16, back, CParamValue::displayDec), QStringLiteral("-2"));

    // An INTEGER64 entry read as a window type without a text form: bytes.
    ASSERT_TRUE(CParamValue::read(m_access, kNode, 0x2015, 0, CO_TYPE_INTEGER64, back));
    // Eight bytes arrive although the type table calls INTEGER64 not sendable: that flag does not
    // keep a value from being read.
    EXPECT_EQ(back.size(), 8);

    EXPECT_FALSE(CParamValue::read(m_access, kNode, 0x5FFF, 0, CO_TYPE_UNSIGNED8, back));
    EXPECT_TRUE(m_access.isSDOAborted());
    EXPECT_EQ(static_cast<unsigned long>(m_access.getLastAbort()), CO_ABORT_NO_OBJECT);
    // The buffer still held the eight bytes of the previous read, so this shows that a failed read
    // empties it.
    EXPECT_TRUE(back.isEmpty());
    EXPECT_FALSE(CParamValue::write(m_access, kNode, 0x5FFF, 0, CO_TYPE_VISIBLE_STRING, QByteArray("x")));
    EXPECT_EQ(static_cast<unsigned long>(m_access.getLastAbort()), CO_ABORT_NO_OBJECT);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ParamValueEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The returned word becomes the end of the test name; it has to be
                             // unique and made of letters, digits or underscores.
                             return info.param ? "Gateway" : "SocketCAN";
                         });

}  // namespace
