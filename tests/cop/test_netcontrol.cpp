// NMT services: the exact frame of each command, node-id checks and the
// controller's state passed through.
#include <gtest/gtest.h>

#include <string>

#include "cop/can_ctrl.h"
#include "cop/netcontrol.h"
#include "cop/nodelink.h"
#include "tests/cop/scripted_peer.h"
#include "tests/support/test_bus.h"

using namespace tessaro_test;

namespace {

using NmtFunction = long (*)(BYTE);

// Runs the NMT commands from one table against a controller opened on a test bus. NmtTest opens it
// before each test and closes it afterwards, while a ScriptedPeer compares the frames that arrive
// with its script. Results appear both as return value and in the global cop_error. finish() sends
// its marker through the library, so the controller must still be running at that point.
struct NmtCase {
    const char *name;
    NmtFunction send;
    uint8_t specifier;
};

const NmtCase kCommands[] = {
    {"start remote node", nmt_start_remote_node, 0x01},        {"stop remote node", nmt_stop_remote_node, 0x02},
    {"enter pre-operational", nmt_enter_preoperational, 0x80}, {"reset node", nmt_reset_node, 0x81},
    {"reset communication", nmt_reset_communication, 0x82},
};

class NmtTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        param_ = bus_.param();
        ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_250K), RC_OK);
    }
    void TearDown() override { cop_exit(); }
    TestBus bus_;
    _can_param param_;
};

TEST_F(NmtTest, EachCommandSendsSpecifierAndNodeIdOnIdentifierZero)
{
    for (const NmtCase &c : kCommands) {
        // 0 addresses all nodes and 127 is the highest node-id.
        for (BYTE node : {BYTE(0), BYTE(5), BYTE(127)}) {
            SCOPED_TRACE(std::string(c.name) + ", node " + std::to_string(node));
            ScriptedPeer peer(bus_);
            peer.expect(make_frame(0x000, {c.specifier, node}));
            peer.start();
            // Preset to an error, so that the RC_OK below proves the command wrote it.
            cop_error = RC_FATAL;
            EXPECT_EQ(c.send(node), RC_OK);
            EXPECT_EQ(cop_error, RC_OK);
            for (const std::string &p : peer.finish())
                ADD_FAILURE() << p;
        }
    }
}

TEST_F(NmtTest, NodeIdsAbove127AreRefusedAndNothingIsSent)
{
    ScriptedPeer peer(bus_);  // expects no frame
    peer.start();
    for (const NmtCase &c : kCommands) {
        for (BYTE node : {BYTE(128), BYTE(200), BYTE(255)}) {
            SCOPED_TRACE(std::string(c.name) + ", node " + std::to_string(node));
            EXPECT_EQ(c.send(node), RC_ILLEGAL_NODE_ID);
            EXPECT_EQ(cop_error, RC_ILLEGAL_NODE_ID);
        }
    }
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;
}

TEST_F(NmtTest, StoppedOrClosedControllerIsReported)
{
    // can_reset() stops the controller but leaves it open, hence a different code than after
    // cop_exit().
    ASSERT_EQ(can_reset(), RC_OK);
    for (const NmtCase &c : kCommands)
        EXPECT_EQ(c.send(1), RC_NOT_STARTED) << c.name;
    // TearDown() calls cop_exit() again, on a controller that is already closed.
    cop_exit();
    for (const NmtCase &c : kCommands)
        EXPECT_EQ(c.send(1), RC_NOT_INITIALIZED) << c.name;
    EXPECT_EQ(cop_error, RC_NOT_INITIALIZED);
}

TEST(NmtVersion, NamesItsSourceUnit)
{
    EXPECT_NE(std::string(nmt_version()).find("netcontrol.c"), std::string::npos);
}

}  // namespace
