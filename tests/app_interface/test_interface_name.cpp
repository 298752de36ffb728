// Which back end and parameter record an interface name typed by the user selects.
#include "access/CANopenAccess.h"
#include "access/InterfaceName.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct NameCase {
    const char* name;
    short selector;
    unsigned long addr;   // gateway cases
    unsigned short port;  // gateway cases
};

class InterfaceNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(InterfaceNameTest, SelectsBackEndAndRecord)
{
    const NameCase& c = GetParam();
    _can_param can;
    _top_param top;
    // The presets must go in before classifying, because the checks below also cover fields that
    // classification has to leave alone.
    presetInterfaceParams(&can, &top);
    const short selector = classifyInterfaceName(c.name, &can, &top);
    EXPECT_EQ(selector, c.selector) << c.name;
    if (selector == CCANopenAccess::libCANopenOverTcpIp) {
        EXPECT_EQ(top.addr, c.addr) << c.name;
        EXPECT_EQ(top.port, c.port) << c.name;
        // A gateway name goes into the address record only; the CAN record keeps its preset name.
        EXPECT_STREQ(can.ifname, "nul");
    } else {
        // Compares pointers, not text: no copy is made, so the caller's string must outlive the
        // record.
        EXPECT_EQ(can.ifname, c.name) << "the record points at the name itself";
        EXPECT_EQ(top.addr, 0x7F000001UL);
        EXPECT_EQ(top.port, 60000);
    }
    EXPECT_EQ(top.settings.net, 1);
    EXPECT_EQ(top.settings.node, 1);
    EXPECT_EQ(top.settings.master, 255);
    EXPECT_EQ(can.family, 29);
    EXPECT_EQ(can.type, 3);
    EXPECT_EQ(can.protocol, 1);
}

const short GW = CCANopenAccess::libCANopenOverTcpIp;
const short SC = CCANopenAccess::libSocketCAN;

INSTANTIATE_TEST_SUITE_P(
    Names, InterfaceNameTest,
    ::testing::Values(NameCase{"192.168.1.10:5000", GW, 0xC0A8010AUL, 5000},
                      NameCase{"localhost:55555", GW, 0x7F000001UL, 55555},
                      NameCase{"localhost:60000", GW, 0x7F000001UL, 60000}, NameCase{"can0", SC, 0, 0},
                      NameCase{"vcan0", SC, 0, 0}, NameCase{"localhost", SC, 0, 0},  // no port: an interface name
                      NameCase{"1.2.3.4", SC, 0, 0},                                 // no port: an interface name
                      NameCase{"010.0.0.1:100", GW, 0x08000001UL, 100},              // leading 0 is octal
                      NameCase{"0x7f.0.0.1:0x10", GW, 0x7F000001UL, 16},             // hexadecimal forms
                      NameCase{"1.2.3.300:1", GW, 0x0102042CUL, 1},                  // 300 carries into the third byte
                      NameCase{"127.0.0.1:65537", GW, 0x7F000001UL, 1},              // port cut to 16 bits
                      NameCase{"127.0.0.1:5000 trailing", GW, 0x7F000001UL, 5000},
                      NameCase{"localhost:0x10", GW, 0x7F000001UL, 16},
                      NameCase{"08.0.0.1:1", SC, 0, 0}));  // 08 is no octal number

TEST(InterfaceName, NoNameLeavesSelectorUndefined)
{
    _can_param can;
    _top_param top;
    presetInterfaceParams(&can, &top);
    EXPECT_EQ(classifyInterfaceName(nullptr, &can, &top), CCANopenAccess::libUndefined);
    EXPECT_STREQ(can.ifname, "nul");
}

TEST(InterfaceName, AddressIsComputedIn64Bits)
{
    _can_param can;
    _top_param top;
    presetInterfaceParams(&can, &top);
    ASSERT_EQ(classifyInterfaceName("1.0.0.0.:7", &can, &top), SC);  // fifth number missing
    ASSERT_EQ(classifyInterfaceName("4294967296.0.0.1:7", &can, &top), GW);
    // 4294967296 is 2^32, so shifted by 24 it sets bit 56; 32-bit arithmetic would leave just 1.
    EXPECT_EQ(top.addr, (4294967296UL << 24) + 1);
}

}  // namespace
