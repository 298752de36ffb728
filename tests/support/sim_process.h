// tessaro-sim as a child process of a test: start it with arguments, wait
// for its ready line, read what it prints, stop it with a signal and get its
// exit status.  Waits are guarded against hanging (kGuardMs), never timed.
#ifndef TESSARO_TESTS_SIM_PROCESS_H
#define TESSARO_TESTS_SIM_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace simtest {

constexpr int kGuardMs = 20000;

class SimProcess
{
public:
    explicit SimProcess(const std::vector<std::string> &args) { start(args); }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Reads stdout lines until one starts with "tessaro-sim ready"; returns
    // it, or "" when the process ended or printed nothing of the kind.
    std::string waitReady()
    {
        std::string line;
        while (readLine(out_, outBuf_, line))
            if (line.rfind("tessaro-sim ready", 0) == 0)
                return line;
        return "";
    }
    // The next line on stdout ("" at the end or after the guard).
    std::string nextLine()
    {
        std::string line;
        return readLine(out_, outBuf_, line) ? line : "";
    }
    // The gateway port from the ready line (0 when none).
    static int portOf(const std::string &ready)
    {
        size_t p = ready.rfind(':');
        return p == std::string::npos ? 0 : std::atoi(ready.c_str() + p + 1);
    }

    // Sends a signal and returns the exit code (-1 for a death by signal).
    int stop(int sig = SIGTERM)
    {
        if (pid_ <= 0)
            return status_;
        kill(pid_, sig);
        return wait();
    }
    // Waits for the process to end by itself and returns its exit code.
    int wait()
    {
        if (pid_ > 0) {
            int st = 0;
            waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
            drain(err_, errText_);
            ::close(out_);
            ::close(err_);
        }
        return status_;
    }
    // What it wrote to stderr (complete after wait/stop).
    const std::string &errors() const { return errText_; }
    pid_t pid() const { return pid_; }

private:
    void start(const std::vector<std::string> &args)
    {
        int o[2], e[2];
        if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        std::vector<std::string> all = {TESSARO_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TESSARO_SIM_PATH, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out_ = o[0];
        err_ = e[0];
    }
    static bool readLine(int fd, std::string &buf, std::string &line)
    {
        for (;;) {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos) {
                line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (fd < 0 || ::poll(&p, 1, kGuardMs) != 1)
                return false;
            char tmp[4096];
            ssize_t n = ::read(fd, tmp, sizeof tmp);
            if (n <= 0)
                return false;
            buf.append(tmp, static_cast<size_t>(n));
        }
    }
    static void drain(int fd, std::string &to)
    {
        char tmp[4096];
        ssize_t n;
        while ((n = ::read(fd, tmp, sizeof tmp)) > 0)
            to.append(tmp, static_cast<size_t>(n));
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
    std::string outBuf_, errText_;
};

}  // namespace simtest

#endif
