// The simulator's main loop on a socket pair standing in for the bus, with a
// clock the test moves: heartbeat rhythm, delayed answers, control lines and
// the end of the bus, without a process and without waiting.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cop/vcan_bus.h"
#include "sim/SimRunner.h"

using namespace tsim;

namespace {

// Builds one read-write entry whose current value equals its default. The text is parsed as a data
// sheet default, with 5 as the node id, the same id the fixture's node gets.
SimEntry entry(WORD index, BYTE sub, int type, const char *def)
{
    SimEntry e;
    e.index = index;
    e.subIndex = sub;
    e.dataType = type;
    e.access = acRW;
    EXPECT_TRUE(co::parseDefaultValue(type, def, 5, e.defaultValue));
    return e;
}

class RunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SEQPACKET keeps message boundaries, so each write on one end is read as one whole frame
        // on the other.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        CSimDictionary d;
        d.add(entry(0x1001, 0, CO_TYPE_UNSIGNED8, "0"));
        d.add(entry(0x1017, 0, CO_TYPE_UNSIGNED16, "100"));
        d.add(entry(0x2000, 0, CO_TYPE_UNSIGNED8, "7"));
        // The clock captures the fixture and reads `now` at each call, so assigning `now` is
        // enough to move the runner's time.
        runner = std::make_unique<CSimRunner>(fds[0], "vbus", [this] { return now; });
        auto n = std::make_unique<CSimNode>(5, d);
        n->setResponseDelay(30);
        runner->addNode(std::move(n));
        // Set before start(), because the boot-up at 1000 is what the first heartbeat is counted
        // from: 1000 + 100 = 1100.
        now = 1000;
        runner->start();
    }
    void TearDown() override
    {
        // The runner goes first, while the descriptor it was given is still open. A descriptor of
        // -1 was not opened or is already closed.
        runner.reset();
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    // What reached the far end of the bus so far, as "ID#BYTES".
    std::vector<std::string> seen()
    {
        std::vector<std::string> out;
        can_frame f;
        while (vcan_read_frame(fds[1], &f, 0) == 1) {
            char buf[40];
            int n = snprintf(buf, sizeof buf, "%03X#", f.can_id);
            for (int i = 0; i < f.can_dlc; ++i)
                n += snprintf(buf + n, sizeof buf - size_t(n), "%02X", f.data[i]);
            out.push_back(buf);
        }
        return out;
    }
    // Moves the clock to `t` and runs one pass of the loop, which must report that it goes on.
    void at(uint64_t t)
    {
        now = t;
        ASSERT_TRUE(runner->runOnce(0));
    }
    // Only queues the frame, at most eight bytes; the node handles it in the next pass, at the
    // time given to at().
    void put(canid_t id, std::vector<BYTE> bytes)
    {
        can_frame f{};
        f.can_id = id;
        f.can_dlc = static_cast<BYTE>(bytes.size());
        memcpy(f.data, bytes.data(), bytes.size());
        ASSERT_EQ(vcan_write_frame(fds[1], &f), 1);
    }

    int fds[2] = {-1, -1};
    uint64_t now = 0;
    std::unique_ptr<CSimRunner> runner;
};

TEST_F(RunnerTest, BootUpThenHeartbeatAtItsPeriodInEveryState)
{
    EXPECT_EQ(seen(), std::vector<std::string>{"705#00"});
    at(1099);
    EXPECT_TRUE(seen().empty());
    at(1100);
    EXPECT_EQ(seen(), std::vector<std::string>{"705#7F"});
    put(0x000, {0x01, 0x05});
    at(1150);
    at(1200);
    EXPECT_EQ(seen(), std::vector<std::string>{"705#05"});
    // Node id 0 addresses all nodes, so node 5 stops as well.
    put(0x000, {0x02, 0x00});
    at(1250);
    at(1300);
    EXPECT_EQ(seen(), std::vector<std::string>{"705#04"});
    // Reset communication: boot-up, the period kept, rhythm from the boot-up.
    put(0x000, {0x82, 0x05});
    at(1310);
    EXPECT_EQ(seen(), std::vector<std::string>{"705#00"});
    // The old rhythm would have sent a heartbeat at 1400; the new one counts from the boot-up,
    // 1310 + 100 = 1410.
    at(1400);
    EXPECT_TRUE(seen().empty());
    at(1410);
    EXPECT_EQ(seen(), std::vector<std::string>{"705#7F"});
}

TEST_F(RunnerTest, DelayedAnswerLeavesAtItsDueTime)
{
    seen();
    put(0x605, {0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0});
    // The request is taken in at 1010, and the 30 ms delay counts from there, so the answer is due
    // at 1040.
    at(1010);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(runner->pendingFrames(), 1u);
    at(1039);
    EXPECT_TRUE(seen().empty());
    at(1040);
    EXPECT_EQ(seen(), std::vector<std::string>{"585#4F00200007000000"});
}

TEST_F(RunnerTest, ControlLinesRaiseEmergencies)
{
    seen();
    std::string why;
    EXPECT_TRUE(runner->controlLine("emcy 5 0x8110 0x11 1 2", why)) << why;
    // The code goes out low byte first (0x8110 as 10 81), then the register 11 and the data 01 02,
    // padded with zeros.
    EXPECT_EQ(seen(), std::vector<std::string>{"085#1081110102000000"});
    EXPECT_TRUE(runner->controlLine("emcy 5 0x1000", why)) << why;
    // With no register given, 01 is sent.
    EXPECT_EQ(seen(), std::vector<std::string>{"085#0010010000000000"});
    EXPECT_FALSE(runner->controlLine("emcy 6 0x1000", why));
    EXPECT_EQ(why, "no node 6");
    // 0x10000 does not fit the 16-bit emergency code.
    EXPECT_FALSE(runner->controlLine("emcy 5 0x10000", why));
    EXPECT_FALSE(runner->controlLine("launch 5", why));
    EXPECT_TRUE(runner->controlLine("# a comment", why));

    // Through a descriptor, as the process reads its standard input.
    int ctl[2];
    ASSERT_EQ(pipe(ctl), 0);
    FILE *answers = tmpfile();
    runner->setControl(ctl[0], answers);
    const char line[] = "emcy 5 0x5000 0x81\n";
    // The size less one leaves out the terminating null.
    ASSERT_EQ(write(ctl[1], line, sizeof line - 1), ssize_t(sizeof line - 1));
    at(1001);
    EXPECT_EQ(seen(), std::vector<std::string>{"085#0050810000000000"});
    rewind(answers);
    char text[80] = "";
    ASSERT_NE(fgets(text, sizeof text, answers), nullptr);
    EXPECT_STREQ(text, "tessaro-sim: ok\n");
    fclose(answers);
    close(ctl[1]);
    at(1002);  // end of the control input: the loop goes on
    close(ctl[0]);
}

TEST_F(RunnerTest, LoopEndsWhenTheBusGoesAway)
{
    close(fds[1]);
    // Keeps TearDown from closing the same descriptor twice.
    fds[1] = -1;
    EXPECT_FALSE(runner->runOnce(0));
    EXPECT_EQ(runner->exitReason(), "the bus vbus went away");
}

}  // namespace
