// The virtual CAN bus: vcan semantics, bounded queues, the per-user directory,
// and the choice between a kernel interface and the virtual bus.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/can.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cop/can_ctrl.h"
#include "cop/vcan_bus.h"
#include "tests/support/test_bus.h"

using tessaro_test::Peer;
using tessaro_test::TestBus;

namespace {

can_frame numbered(uint32_t id, uint32_t seq)
{
    return Peer::frame(id, {BYTE(seq), BYTE(seq >> 8), BYTE(seq >> 16), BYTE(seq >> 24)});
}

uint32_t number_of(const can_frame &f)
{
    return f.data[0] | f.data[1] << 8 | f.data[2] << 16 | uint32_t(f.data[3]) << 24;
}

std::string bus_dir()
{
    char dir[108];
    EXPECT_EQ(vcan_bus_dir(dir, sizeof dir), 0);
    return dir;
}

// Points the bus directory at a fresh private folder for this test only.
class PrivateRuntimeDir
{
public:
    PrivateRuntimeDir()
    {
        char templ[] = "/tmp/tessaro-rt-XXXXXX";
        if (!mkdtemp(templ))
            throw std::runtime_error("mkdtemp");
        dir_ = templ;
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    ~PrivateRuntimeDir()
    {
        if (had_)
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
    }
    const std::string &path() const { return dir_; }

private:
    std::string dir_, old_;
    bool had_ = false;
};

// True while a unix socket of that inode exists anywhere on the machine.
bool unix_socket_exists(ino_t inode)
{
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode [Path]
        std::istringstream fields(line);
        std::string skip;
        unsigned long long ino = 0;
        for (int i = 0; i < 6; ++i)
            fields >> skip;
        if (fields >> ino && ino == inode)
            return true;
    }
    return false;
}

// The scheduling state of one thread of this process ('S': asleep).
char thread_state(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

}  // namespace

// Every frame reaches every other participant, in order, never its writer.
// Runs on a kernel vcan interface as well: the virtual bus must behave alike.
TEST(VcanBus, EveryOtherParticipantGetsEveryFrameInOrder)
{
    TestBus bus;
    Peer a(bus), b(bus), c(bus);
    constexpr uint32_t kFrames = 2000;
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(a.send(numbered(0x100 + (i % 0x100), i)));
        if (i % 100 == 99) {  // keep within a kernel socket's receive buffer
            for (const Peer *p : {&b, &c})
                for (uint32_t k = i - 99; k <= i; ++k) {
                    can_frame f;
                    ASSERT_TRUE(p->receive(f));
                    ASSERT_EQ(number_of(f), k);
                    ASSERT_EQ(f.can_id, 0x100 + (k % 0x100));
                    ASSERT_EQ(f.can_dlc, 4);
                }
        }
    }
    // The writer sees only what others write.
    ASSERT_TRUE(b.send(0x7FF, {0x55}));
    can_frame f;
    ASSERT_TRUE(a.receive(f));
    EXPECT_EQ(tessaro_test::frame_text(f), "bus  7FF   [1]  55");
    ASSERT_TRUE(c.receive(f));
    EXPECT_EQ(f.can_id, 0x7FFu);
    EXPECT_FALSE(b.pending());
}

// A participant that stops reading loses the newest frames once its queue is
// full; the bus and the other participants go on undisturbed.
TEST(VcanBus, StalledParticipantLosesNewestFramesOnly)
{
    TestBus bus;
    if (bus.kernel())
        GTEST_SKIP() << "queue depth of the virtual bus";
    Peer writer(bus), reader(bus), stalled(bus);
    constexpr uint32_t kFrames = VCAN_QUEUE_FRAMES + 30000;
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(writer.send(numbered(0x200, i)));
        if (i % 1000 == 999 || i == kFrames - 1) {
            for (uint32_t k = i - (i % 1000); k <= i; ++k) {
                can_frame f;
                ASSERT_TRUE(reader.receive(f));
                ASSERT_EQ(number_of(f), k);
            }
        }
    }
    // Every frame passed the hub; the stalled one kept the oldest, in order.
    uint32_t kept = 0;
    can_frame f;
    for (; kept < VCAN_QUEUE_FRAMES; ++kept) {
        ASSERT_TRUE(stalled.receive(f));
        ASSERT_EQ(number_of(f), kept);
    }
    ASSERT_TRUE(writer.send(0x201, {}));  // end marker: the queue has room again
    for (;;) {
        ASSERT_TRUE(stalled.receive(f));
        if (f.can_id == 0x201)
            break;
        ASSERT_EQ(number_of(f), kept);
        ++kept;
    }
    EXPECT_LT(kept, kFrames);
    EXPECT_EQ(vcan_hub_dropped(bus.hub()), kFrames - kept);
    ASSERT_TRUE(reader.receive(f));
    EXPECT_EQ(f.can_id, 0x201u);
}

TEST(VcanBus, ParticipantThatDiesLeavesTheOthersRunning)
{
    TestBus bus;
    Peer a(bus), b(bus);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Joins, writes one frame and dies without closing anything.
        int fd = vcan_open(bus.name().c_str());
        can_frame f = Peer::frame(0x123, {0xDE, 0xAD});
        _exit(fd >= 0 && vcan_write_frame(fd, &f) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    can_frame f;
    ASSERT_TRUE(a.receive(f));
    EXPECT_EQ(f.can_id, 0x123u);
    ASSERT_TRUE(b.receive(f));
    // A participant that stops in the middle of things, with frames queued.
    {
        Peer c(bus);
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(a.send(numbered(0x300, i)));
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(b.receive(f));
        ASSERT_EQ(number_of(f), uint32_t(i));
    }
    ASSERT_TRUE(b.send(0x301, {1}));
    ASSERT_TRUE(a.receive(f));
    EXPECT_EQ(f.can_id, 0x301u);
    if (!bus.kernel()) {
        EXPECT_EQ(vcan_bus_running(bus.name().c_str()), 1);
    }
}

// Two writers flood the bus at once: the hub takes frames in batches, and
// still every reader sees each writer's frames complete and in order.
TEST(VcanBus, BurstsFromTwoWritersArriveCompleteAndInOrder)
{
    TestBus bus;
    // 6,000 unread frames exceed a kernel socket's receive buffer.
    if (bus.kernel())
        GTEST_SKIP() << "queue depth of the virtual bus";
    Peer a(bus), b(bus), reader(bus);
    constexpr uint32_t kFrames = 3000;
    std::thread second([&] {
        for (uint32_t i = 0; i < kFrames; ++i)
            b.send(numbered(0x200, i));
    });
    for (uint32_t i = 0; i < kFrames; ++i)
        ASSERT_TRUE(a.send(numbered(0x100, i)));
    second.join();
    uint32_t next_a = 0, next_b = 0, from_b_at_a = 0;
    can_frame f;
    while (next_a + next_b < 2 * kFrames) {
        ASSERT_TRUE(reader.receive(f)) << next_a << " " << next_b;
        uint32_t &next = f.can_id == 0x100 ? next_a : next_b;
        ASSERT_EQ(number_of(f), next) << std::hex << f.can_id;
        ++next;
    }
    // Each writer got the other's frames, never its own.
    for (; from_b_at_a < kFrames; ++from_b_at_a) {
        ASSERT_TRUE(a.receive(f));
        ASSERT_EQ(f.can_id, 0x200u);
        ASSERT_EQ(number_of(f), from_b_at_a);
    }
    for (uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(b.receive(f));
        ASSERT_EQ(f.can_id, 0x100u);
    }
    EXPECT_FALSE(a.pending());
    EXPECT_FALSE(b.pending());
}

// A zero time-out read: 1 with the frame when one waits, 0 when none does,
// -1 once the bus has gone; on a descriptor that is not a socket it reads
// records all the same.
TEST(VcanBus, ZeroTimeoutReadTellsFrameNoneAndEnd)
{
    TestBus bus;
    if (bus.kernel())
        GTEST_SKIP() << "ends the virtual bus";
    Peer a(bus), b(bus);
    ASSERT_TRUE(a.send(numbered(0x321, 77)));
    pollfd p{b.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, tessaro_test::kWaitMs), 1);
    can_frame f;
    ASSERT_EQ(vcan_read_frame(b.fd(), &f, 0), 1);
    EXPECT_EQ(f.can_id, 0x321u);
    EXPECT_EQ(number_of(f), 77u);
    EXPECT_EQ(vcan_read_frame(b.fd(), &f, 0), 0);
    bus.stop_hub();
    p.revents = 0;
    ASSERT_EQ(poll(&p, 1, tessaro_test::kWaitMs), 1);
    EXPECT_EQ(vcan_read_frame(b.fd(), &f, 0), -1);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    can_frame sent = numbered(0x42, 5);
    ASSERT_EQ(write(pipe_fds[1], &sent, sizeof sent), ssize_t(sizeof sent));
    EXPECT_EQ(vcan_read_frame(pipe_fds[0], &f, 0), 1);
    EXPECT_EQ(number_of(f), 5u);
    EXPECT_EQ(vcan_read_frame(pipe_fds[0], &f, 0), 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(VcanBus, HubLifeCycleAndNames)
{
    PrivateRuntimeDir rt;
    std::string name = "h" + std::to_string(getpid());
    EXPECT_EQ(vcan_bus_running(name.c_str()), 0);
    errno = 0;
    EXPECT_EQ(vcan_join(name.c_str()), -1);
    EXPECT_EQ(errno, ENODEV);

    vcan_hub *hub = vcan_hub_start(name.c_str());
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(vcan_bus_running(name.c_str()), 1);
    errno = 0;
    EXPECT_EQ(vcan_hub_start(name.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);

    // Private directory, owner-only socket.
    struct stat st;
    std::string dir = bus_dir();
    EXPECT_EQ(dir, rt.path() + "/tessaro-vcan");
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/" + name + ".bus").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    vcan_hub_stop(hub);
    EXPECT_EQ(vcan_bus_running(name.c_str()), 0);

    // A socket left behind by a hub that died does not stop the next one.
    int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s.bus", dir.c_str(), name.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(s);
    hub = vcan_hub_start(name.c_str());
    ASSERT_NE(hub, nullptr);
    {
        Peer a(name), b(name);
        ASSERT_TRUE(a.send(0x10, {1}));
        can_frame f;
        ASSERT_TRUE(b.receive(f));
    }
    vcan_hub_stop(hub);

    struct {
        const char *name;
        int err;
    } bad[] = {{"abcdefghijklmnop", ENAMETOOLONG}, {"", EINVAL}, {"a/b", EINVAL}, {"..", EINVAL}, {"a b", EINVAL}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        errno = 0;
        EXPECT_EQ(vcan_hub_start(b.name), nullptr);
        EXPECT_EQ(errno, b.err);
        EXPECT_EQ(vcan_join(b.name), -1);
    }
}

TEST(VcanBus, DirectoryOpenToOthersIsRefused)
{
    PrivateRuntimeDir rt;
    std::string name = "p" + std::to_string(getpid());
    vcan_hub *hub = vcan_hub_start(name.c_str());
    ASSERT_NE(hub, nullptr);
    std::string dir = bus_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(vcan_join(name.c_str()), -1);
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    int fd = vcan_join(name.c_str());
    EXPECT_GE(fd, 0);
    close(fd);
    vcan_hub_stop(hub);
}

// The hub checks who connects: a process of another user is sent away even
// when it gets through to the socket.
TEST(VcanBus, ParticipantOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    PrivateRuntimeDir rt;
    std::string name = "u" + std::to_string(getpid());
    vcan_hub *hub = vcan_hub_start(name.c_str());
    ASSERT_NE(hub, nullptr);
    std::string dir = bus_dir();
    std::string path = dir + "/" + name + ".bus";
    // Open the way deliberately, so only the credential check is left.
    ASSERT_EQ(chmod(rt.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        // Through the library: the directory is not this user's.
        if (vcan_join(name.c_str()) >= 0)
            _exit(11);
        // Straight to the socket: connected, but never welcomed, then closed.
        int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(12);
        char buf[16];
        ssize_t n = recv(s, buf, sizeof buf, 0);  // ends when the hub hangs up
        _exit(n == 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(dir.c_str(), 0700);
    vcan_hub_stop(hub);
}

// A kernel interface of the name wins; the virtual bus only stands in where
// the kernel has no CAN support or no such interface.
TEST(VcanBus, OpenPrefersTheKernelInterface)
{
    TestBus bus;
    errno = 0;
    EXPECT_EQ(vcan_open("nosuchbus0"), -1);
    EXPECT_EQ(errno, ENODEV);
    errno = 0;
    EXPECT_EQ(vcan_open("abcdefghijklmnop"), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    if (!bus.kernel())
        return;
    // A virtual bus of the same name as the kernel interface is ignored.
    PrivateRuntimeDir rt;
    vcan_hub *hub = vcan_hub_start(bus.name().c_str());
    ASSERT_NE(hub, nullptr);
    Peer kernel_peer(bus);
    int virtual_peer = vcan_join(bus.name().c_str());
    ASSERT_GE(virtual_peer, 0);
    _can_param p = bus.param();
    ASSERT_EQ(can_init(-1, &p), RC_OK);
    ASSERT_EQ(can_start(BAUDRATE_500K), RC_OK);
    ASSERT_EQ(can_config(0, 0x77, MSG_TRANSMIT), RC_OK);
    BYTE data[1] = {0x42};
    ASSERT_EQ(can_transmit(0, 1, data), RC_OK);
    can_frame f;
    ASSERT_TRUE(kernel_peer.receive(f));
    EXPECT_EQ(f.can_id, 0x77u);
    EXPECT_EQ(vcan_read_frame(virtual_peer, &f, 0), 0);
    can_exit();
    close(virtual_peer);
    vcan_hub_stop(hub);

    // A kernel with CAN support but no interface of the name: the virtual bus.
    std::string name = "k" + std::to_string(getpid());
    hub = vcan_hub_start(name.c_str());
    ASSERT_NE(hub, nullptr);
    {
        Peer a(name), b(name);
        std::vector<char> ifname(name.begin(), name.end());
        ifname.push_back('\0');
        _can_param vp{ifname.data(), 29, 3, 1};
        ASSERT_EQ(can_init(-1, &vp), RC_OK);
        ASSERT_EQ(can_start(BAUDRATE_500K), RC_OK);
        ASSERT_EQ(can_config(0, 0x78, MSG_TRANSMIT), RC_OK);
        ASSERT_EQ(can_transmit(0, 1, data), RC_OK);
        ASSERT_TRUE(a.receive(f));
        EXPECT_EQ(f.can_id, 0x78u);
        ASSERT_TRUE(b.receive(f));
        can_exit();
    }
    vcan_hub_stop(hub);
}

// Out of descriptors, a hub does not spin on the joiner it cannot take: it
// rests between attempts, and takes the joiner once descriptors are free.
TEST(VcanBus, HubOutOfDescriptorsRestsInsteadOfSpinning)
{
    PrivateRuntimeDir rt;
    std::string name = "f" + std::to_string(getpid());
    vcan_hub *hub = vcan_hub_start(name.c_str());
    ASSERT_NE(hub, nullptr);
    sockaddr_un addr{};
    char dir[sizeof addr.sun_path - 16];
    ASSERT_EQ(vcan_bus_dir(dir, sizeof dir), 0);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s.bus", dir, name.c_str());

    // No descriptor left once the joiner has its socket (the lowest free
    // number): the hub cannot accept it.
    int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(s + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    for (int i = 0; i < 1000 && vcan_hub_accept_failures(hub) == 0; ++i)
        poll(nullptr, 0, 10);
    poll(nullptr, 0, 500);  // time for thousands of attempts if it spun
    const unsigned long failures = vcan_hub_accept_failures(hub);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 10u);

    // With descriptors back, the joiner is greeted.
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, tessaro_test::kWaitMs), 1);
    char hello[8];
    EXPECT_EQ(recv(s, hello, sizeof hello, 0), 4);
    close(s);
    vcan_hub_stop(hub);
}

TEST(VcanBus, TraceLines)
{
    struct {
        can_frame frame;
        const char *line;
    } cases[] = {
        {Peer::frame(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}), "vcan0  605   [8]  40 18 10 01 00 00 00 00"},
        {Peer::frame(0x000, {0x01, 0x05}), "vcan0  000   [2]  01 05"},
        {Peer::frame(0x705, {}), "vcan0  705   [0] "},
        {Peer::frame(CAN_EFF_FLAG | 0x1ABCDEF, {0xFF}), "vcan0  01ABCDEF   [1]  FF"},
        {Peer::frame(CAN_RTR_FLAG | 0x185, {}), "vcan0  185   [0]  remote request"},
        {Peer::frame(0x181, {1, 2, 3, 4, 5, 6, 7, 8, 9}), "vcan0  181   [9]  01 02 03 04 05 06 07 08"},
    };
    for (const auto &c : cases) {
        char line[VCAN_LINE_MAX];
        int n = vcan_format_frame(line, sizeof line, "vcan0", &c.frame);
        EXPECT_EQ(std::string(line), c.line);
        EXPECT_EQ(n, int(std::string(c.line).size()));
    }
    EXPECT_EQ(std::string(vcan_bus_version()).rfind("$Id: vcan_bus.c ", 0), 0u);
}

// A thread asleep in poll on a participant when the hub's process ends must
// wake for the frames of the hub that follows, though the descriptor now
// stands for another connection.  The end of the old connection wakes the
// thread, and the kernel looks at the descriptor again when the thread runs,
// then only at what the descriptor stands for by then: when the thread runs
// only after the new connection is in place, and that connection is silent,
// it sleeps on for good.  Where real-time priority may be had, this thread
// makes that order certain: it holds the waiting thread's processor (all
// other threads and the hub's process moved off it) until both participants
// are joined again.
TEST(VcanBus, ThreadWaitingInPollWakesOnTheBusJoinedAgain)
{
    if (std::getenv("TESSARO_TEST_BUS"))
        GTEST_SKIP() << "a kernel interface has no hub";
    PrivateRuntimeDir rt;
    cpu_set_t all, held, rest;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&held);
    rest = all;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &held);
            CPU_CLR(cpu, &rest);
            break;
        }
    // Every thread of this process, and the given process, on these
    // processors (the test's threads excepted).
    const auto place = [](const cpu_set_t &cpus, pid_t other, std::vector<pid_t> keep) {
        DIR *tasks = opendir("/proc/self/task");
        for (dirent *e; tasks != nullptr && (e = readdir(tasks)) != nullptr;) {
            const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid > 0 && std::find(keep.begin(), keep.end(), tid) == keep.end())
                sched_setaffinity(tid, sizeof cpus, &cpus);
        }
        if (tasks != nullptr)
            closedir(tasks);
        if (other > 0)
            sched_setaffinity(other, sizeof cpus, &cpus);
    };
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "w" + std::to_string(getpid()) + "_" + std::to_string(round);

        // The hub lives in a child process that ends when told (or when
        // this process does), without stopping its hub.
        int go[2], up[2], stop[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(go[1]);
            char c = vcan_hub_start(name.c_str()) != nullptr;
            if (write(up[1], &c, 1) != 1 || read(go[0], &c, 1) < 0)
                _exit(1);
            _exit(0);
        }
        close(go[0]);
        close(up[1]);
        char hosted = 0;
        ASSERT_EQ(read(up[0], &hosted, 1), 1);
        close(up[0]);
        ASSERT_EQ(hosted, 1);
        const int waited = vcan_join(name.c_str()), writer = vcan_join(name.c_str());
        ASSERT_GE(waited, 0);
        ASSERT_GE(writer, 0);
        struct stat before_waited, before_writer;
        ASSERT_EQ(fstat(waited, &before_waited), 0);
        ASSERT_EQ(fstat(writer, &before_writer), 0);

        // Waits for one frame as the simulator's loop does: poll, read, and
        // join again at once when the read finds the bus gone.  Told to
        // stop, it has slept through the frame.
        std::atomic<pid_t> tid{0};
        std::promise<std::string> outcome;
        std::future<std::string> result = outcome.get_future();
        std::thread waiter([&] {
            pthread_setaffinity_np(pthread_self(), sizeof held, &held);
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            for (;;) {
                pollfd p[2] = {{stop[0], POLLIN, 0}, {waited, POLLIN, 0}};
                if (poll(p, 2, -1) < 0 || p[0].revents) {
                    outcome.set_value("asleep in poll though a frame waits");
                    return;
                }
                can_frame f;
                const int r = vcan_read_frame(waited, &f, 0);
                if (r == 1 && f.can_id == 0x7E5) {
                    outcome.set_value("frame");
                    return;
                }
                if (r < 0 && vcan_rejoin(waited) != 1) {
                    outcome.set_value("bus lost");
                    return;
                }
            }
        });
        // Asleep in poll: the only place it sleeps once its number is out.
        for (int i = 0; i < tessaro_test::kWaitMs && (tid == 0 || thread_state(tid) != 'S'); ++i)
            poll(nullptr, 0, 1);

        sched_param fifo{};
        fifo.sched_priority = 1;
        const bool hold = CPU_COUNT(&rest) > 0 && sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
        if (hold) {
            place(rest, child, {self, tid});
            sched_setaffinity(0, sizeof held, &held);
        }
        EXPECT_EQ(write(go[1], "x", 1), 1);
        close(go[1]);
        const auto joined_again = [](int fd, const struct stat &before) {
            struct stat now;
            return fstat(fd, &now) == 0 && (now.st_ino != before.st_ino || now.st_dev != before.st_dev);
        };
        const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(tessaro_test::kWaitMs);
        while (!(joined_again(waited, before_waited) && joined_again(writer, before_writer))
               && std::chrono::steady_clock::now() < guard)
            if (!hold)
                poll(nullptr, 0, 1);
        if (hold) {
            sched_param other{};
            sched_setscheduler(0, SCHED_OTHER, &other);
            place(all, 0, {});
        }
        if (std::chrono::steady_clock::now() >= guard)
            kill(child, SIGKILL);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(joined_again(waited, before_waited));
        EXPECT_TRUE(joined_again(writer, before_writer));

        const can_frame f = Peer::frame(0x7E5, {uint8_t(round)});
        EXPECT_EQ(vcan_write_frame(writer, &f), 1);
        if (result.wait_for(std::chrono::milliseconds(tessaro_test::kWaitMs)) != std::future_status::ready) {
            EXPECT_EQ(write(stop[1], "x", 1), 1);
        }
        waiter.join();
        EXPECT_EQ(result.get(), "frame");
        close(waited);
        close(writer);
        close(stop[0]);
        close(stop[1]);
        if (HasFailure())
            break;
    }
}

// A participant whose owner closes its descriptor is closed at once: the
// background thread that keeps participants joined holds no reference to
// the connection, so its hub sees it leave, and a file that takes over the
// number is not held open either.
TEST(VcanBus, ClosedParticipantIsClosedAtOnce)
{
    TestBus bus;
    if (bus.kernel())
        GTEST_SKIP() << "a kernel interface has no hub";
    const int fd = vcan_join(bus.name().c_str());
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(unix_socket_exists(st.st_ino));
    // Another join wakes that thread; a moment for it to look at both.
    const int other = vcan_join(bus.name().c_str());
    ASSERT_GE(other, 0);
    poll(nullptr, 0, 50);
    close(fd);
    EXPECT_FALSE(unix_socket_exists(st.st_ino));
    close(other);
}
