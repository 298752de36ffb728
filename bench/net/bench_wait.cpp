// What waiting costs: processor time per second of tessaro-net while it
// waits on a quiet virtual bus of its own.
//   monitor  monitor --seconds S on a bus where nothing is sent
//   scan     scan --timeout T of an idle bus: 127 requests, then the wait
//   save     save of a node that never answers (--timeout T): one wait
// Each figure is the child's user + system time divided by the wall time
// it ran, in percent of one core, the median of REPEATS runs.
// Usage: bench_wait [--tool PATH] [REPEATS]  (default the tool of this
// build and 3 repeats; --tool measures another build of tessaro-net)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cop/vcan_hub.h"

extern char **environ;

namespace {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Cost {
    double wall = 0, cpu = 0;
    int status = -1;
};

// Runs the tool to its end with its output thrown away.
Cost measure(const std::string &tool, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {tool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Cost c;
    pid_t pid = -1;
    const double start = now();
    if (posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return c;
    }
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    c.wall = now() - start;
    c.cpu = double(ru.ru_utime.tv_sec) + double(ru.ru_utime.tv_usec) / 1e6 + double(ru.ru_stime.tv_sec)
            + double(ru.ru_stime.tv_usec) / 1e6;
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return c;
}

void report(const char *label, const std::string &tool, const std::vector<std::string> &args, int repeats)
{
    std::vector<double> percent;
    double wall = 0;
    int status = 0;
    for (int i = 0; i < repeats; ++i) {
        const Cost c = measure(tool, args);
        status = c.status;
        wall = c.wall;
        percent.push_back(c.wall > 0 ? 100.0 * c.cpu / c.wall : 0);
    }
    std::sort(percent.begin(), percent.end());
    std::printf("%-8s %6.2f %% of a core (%.1f ms CPU per second of waiting; run of %.2f s, exit %d)\n", label,
                percent[percent.size() / 2], 10.0 * percent[percent.size() / 2], wall, status);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string tool = TESSARO_NET_PATH;
    int repeats = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tool") == 0 && i + 1 < argc)
            tool = argv[++i];
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }
    const std::string bus = "bw" + std::to_string(getpid());
    vcan_hub *hub = vcan_hub_start(bus.c_str());
    if (!hub) {
        std::fprintf(stderr, "bench_wait: cannot start the virtual bus %s: %s\n", bus.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string out = "/tmp/bench_wait_" + std::to_string(getpid()) + ".dcf";
    std::printf("tool %s, quiet virtual bus %s, median of %d\n", tool.c_str(), bus.c_str(), repeats);
    report("monitor", tool, {"-i", bus, "monitor", "--seconds", "3"}, repeats);
    report("scan", tool, {"-i", bus, "scan", "--timeout", "2000"}, repeats);
    report("save", tool,
           {"-i", bus, "save", "42", std::string(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds", out, "--timeout",
            "2000"},
           repeats);
    std::remove(out.c_str());
    vcan_hub_stop(hub);
    return 0;
}
