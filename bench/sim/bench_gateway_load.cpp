// The simulator's gateway under abandoned and idle connections: the time of a
// good read (connect, one typed read, answer) on a quiet gateway, and again
// each time right after 100 clients each left a read of an absent node behind
// while 32 silent connections hold every client slot.  Prints both medians
// and their ratio.
//
//   bench_gateway_load [ROUNDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

namespace {

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One line from fd, up to 30 s; "" on failure.
std::string readLine(int fd)
{
    std::string line;
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1 || read(fd, &c, 1) != 1)
            return "";
        if (c == '\n')
            return line;
        if (c != '\r')
            line += c;
    }
}

// Connect, read node 5's UNSIGNED8 at 0x2005, close: microseconds taken.
double goodRead(int port)
{
    const auto t0 = std::chrono::steady_clock::now();
    int fd = connectTo(port);
    const char *cmd = "[1] 5 read 0x2005 0 u8\r\n";
    std::string answer;
    if (fd >= 0 && send(fd, cmd, strlen(cmd), MSG_NOSIGNAL) > 0)
        answer = readLine(fd);
    const auto t1 = std::chrono::steady_clock::now();
    if (fd >= 0)
        close(fd);
    if (answer.rfind("[1] ", 0) != 0) {
        fprintf(stderr, "bench_gateway_load: unexpected answer \"%s\"\n", answer.c_str());
        exit(1);
    }
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const std::string bus = "bgw" + std::to_string(getpid() % 100000);
    const std::string node = "5=" + std::string(TESSARO_EDS_DIR) + "/pycanopen-datatypes.eds";
    int out[2];
    if (pipe(out) != 0)
        return 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char *args[] = {TESSARO_SIM_PATH, "--bus", bus.c_str(), "--node", node.c_str(), "--gateway", "0", nullptr};
    pid_t pid;
    if (posix_spawn(&pid, TESSARO_SIM_PATH, &fa, nullptr, const_cast<char **>(args), environ) != 0)
        return 1;
    close(out[1]);
    const std::string ready = readLine(out[0]);
    const size_t colon = ready.rfind(':');
    const int port = colon == std::string::npos ? 0 : atoi(ready.c_str() + colon + 1);
    if (port <= 0) {
        fprintf(stderr, "bench_gateway_load: simulator not ready: %s\n", ready.c_str());
        kill(pid, SIGTERM);
        return 1;
    }

    goodRead(port);  // warm-up
    std::vector<double> quiet;
    for (int i = 0; i < rounds; ++i)
        quiet.push_back(goodRead(port));

    std::vector<int> idle;
    // 32 connections that never say a word hold every client slot; those the
    // gateway let go for a newcomer are opened again.
    auto topUpIdle = [&]() {
        for (auto it = idle.begin(); it != idle.end();) {
            char c;
            if (recv(*it, &c, 1, MSG_DONTWAIT) == 0) {
                close(*it);
                it = idle.erase(it);
            } else {
                ++it;
            }
        }
        while (idle.size() < 32)
            idle.push_back(connectTo(port));
    };
    // 100 clients ask node 9 (absent) and leave without their answer.
    auto abandon = [&]() {
        for (int k = 0; k < 100; ++k) {
            int fd = connectTo(port);
            const std::string cmd = "[" + std::to_string(k) + "] 9 read 0x1000 0 u32\r\n";
            if (fd >= 0) {
                send(fd, cmd.data(), cmd.size(), MSG_NOSIGNAL);
                close(fd);
            }
        }
    };

    // Steady: the 100 abandoned requests were made, the idle connections
    // stay; good reads follow one after the other.
    abandon();
    topUpIdle();
    std::vector<double> loaded;
    for (int i = 0; i < rounds; ++i) {
        loaded.push_back(goodRead(port));
        topUpIdle();
    }
    // Burst: each good read right behind a fresh batch of 100 abandoned
    // requests, which the gateway still has to take and drop.
    std::vector<double> burst;
    for (int i = 0; i < rounds; ++i) {
        abandon();
        topUpIdle();
        burst.push_back(goodRead(port));
    }
    const double q = median(quiet), l = median(loaded), b = median(burst);
    printf("good read (connect + u8 read), quiet gateway:             %8.0f us (median of %d)\n", q, rounds);
    printf("after 100 abandoned absent-node reads, 32 idle links:     %8.0f us (median of %d)\n", l, rounds);
    printf("right behind each new batch of 100 abandoned reads:       %8.0f us (median of %d)\n", b, rounds);
    printf("slowest of those:                                         %8.0f us\n",
           std::max(*std::max_element(loaded.begin(), loaded.end()), *std::max_element(burst.begin(), burst.end())));
    printf("ratio after / quiet: %.2f (goal: at most 2); behind a batch / quiet: %.2f\n", l / q, b / q);

    for (int fd : idle)
        if (fd >= 0)
            close(fd);
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    return 0;
}
