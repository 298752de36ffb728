// The relocatable object modules nodelink.o and netcontrol.o linked into a
// plain C program, run as a separate process on this test's bus.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "tests/cop/scripted_peer.h"
#include "tests/support/test_bus.h"

extern char **environ;

using namespace tessaro_test;

namespace {

TEST(ObjectModules, CProgramLinkedFromThemTalksOnTheBus)
{
    TestBus bus;
    Peer peer(bus);
    std::string name = bus.name();
    std::vector<char *> argv{const_cast<char *>(C_PROGRAM), name.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, C_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);

    const can_frame expected[] = {
        make_frame(0x000, {0x01, 0x00}),        // start all nodes
        make_frame(0x000, {0x81, 0x05}),        // reset node 5
        make_frame(0x123, {0x11, 0x22, 0x33}),  // the raw frame
    };
    for (const can_frame &e : expected) {
        can_frame f;
        ASSERT_TRUE(peer.receive(f)) << "missing " << describe(e);
        EXPECT_TRUE(same_frame(f, e)) << "expected " << describe(e) << ", got " << describe(f);
    }
    // The program waits for 0x1A5 in windows of 200 ms; keep offering it.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; ++i) {
        peer.send(0x1A5, {0xCA, 0xFE});
        usleep(5000);
        done = waitpid(child, &status, WNOHANG);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the C program did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
