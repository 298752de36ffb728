// The program download's steps against the simulator's node logic in this
// process, where the test decides what the device does not do: a device
// that never boots up after the start, and a stop asked for between the
// steps.  The node answers on its own participant of a test bus (a kernel
// vcan0 when TESSARO_TEST_BUS names one).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// The simulator's node first: it has a member named like a keyword of Qt,
// whose headers the commissioning library brings in.
#include "tests/support/sim_node_thread.h"
#include "tests/support/test_bus.h"

#include "access/CANopenAccess.h"
#include "net/Network.h"
#include "net/Program.h"

namespace {

constexpr BYTE kNode = 9;

class ProgramSteps : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _can_param p = bus_.param();
        ASSERT_TRUE(access_.initialize(CCANopenAccess::libSocketCAN, -1, &p, BAUDRATE_250K)) << access_.getErrorText();
        node_.set_program_areas(1);
        ASSERT_GE(node_.take_count(), 0);
    }
    void TearDown() override { access_.terminate(); }

    std::vector<std::string> stepNames(const tnet::ProgramResult &r)
    {
        std::vector<std::string> names;
        for (const tnet::ProgramStep &s : r.steps)
            names.push_back(s.name + (s.state == tnet::ProgramStep::failed ? " failed" : ""));
        return names;
    }

    tessaro_test::TestBus bus_;
    CCANopenAccess access_;
    tessaro_test::SimNodeThread node_{bus_, kNode, 0x2200};
    std::vector<uint8_t> image_ = std::vector<uint8_t>(3000, 0x5A);
};

TEST_F(ProgramSteps, ADeviceThatDoesNotBootUpFailsThatStepAfterTheStart)
{
    node_.drop_frames(0x700u + kNode);
    tnet::Network net(access_, false);
    tnet::ProgramOptions options;
    options.bootUpTimeoutMs = 300;
    tnet::ProgramResult result;
    EXPECT_FALSE(tnet::downloadProgram(net, kNode, image_, options, result));
    EXPECT_EQ(stepNames(result), (std::vector<std::string>{"stop", "clear", "download", "start", "boot-up failed"}));
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.error, "boot-up: no boot-up within 300 ms");
}

TEST_F(ProgramSteps, AStopBetweenTheStepsSendsNoMore)
{
    tnet::Network net(access_, false);
    std::atomic<bool> cancel{false};
    tnet::ProgramResult result;
    // Asked to stop once the image is written: the program is not started.
    const bool ok = tnet::downloadProgram(
        net, kNode, image_, tnet::ProgramOptions(), result,
        [&cancel](uint64_t done, uint64_t total) {
            if (done == total)
                cancel = true;
            return true;
        },
        &cancel);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(stepNames(result), (std::vector<std::string>{"stop", "clear", "download", "cancel failed"}));
    std::vector<uint8_t> state;
    ASSERT_TRUE(net.read(kNode, 0x1F51, 1, state).ok);
    EXPECT_EQ(state, std::vector<uint8_t>{0});  // a program, stopped
}

}  // namespace
