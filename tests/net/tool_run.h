// tessaro-net as a child process for the end-to-end tests, and the file
// helpers they share: DCF text edits, whole-file reads and writes, the
// temporaries a save leaves beside its target.
#ifndef TESSARO_TESTS_NET_TOOL_RUN_H
#define TESSARO_TESTS_NET_TOOL_RUN_H

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sim_process.h"

// The spawned tool gets this process's environment through this array, so a variable a test sets
// before a run reaches the tool too.
extern char **environ;

namespace nettest {

// The tool as a child process: output collected until it ends.
class Tool
{
public:
    // Starting can fail without an exception: pid_ then stays -1, and finish() returns the initial
    // status of -1.
    explicit Tool(const std::vector<std::string> &args) { start(args); }
    ~Tool()
    {
        // A child still there, as when an ASSERT left the test early, is killed and then collected
        // by finish(), so that neither the process nor its pipes outlive the object.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }
    // Waits for the end (guarded against hanging); returns the exit code.
    int finish()
    {
        // A second call finds pid_ at -1 and returns the stored result, so the destructor does
        // nothing after an explicit finish().
        if (pid_ <= 0)
            return status_;
        // Both pipes are watched together: if one were read to its end first, a child writing much
        // to the other would block on a full pipe and never finish.
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        while (p[0].fd >= 0 || p[1].fd >= 0) {
            if (::poll(p, 2, simtest::kGuardMs) <= 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(p[i].fd);
                    // poll() ignores a negative descriptor, and the loop ends when both entries
                    // are -1, which means both streams have been read to their end.
                    p[i].fd = -1;
                } else {
                    (i ? err : out).append(buf, static_cast<size_t>(n));
                }
            }
        }
        // Only the early break leaves a descriptor open here; the normal end has closed both.
        for (auto &q : p)
            if (q.fd >= 0)
                ::close(q.fd);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        // An ordinary exit gives its own code, such as 130, while a child ended by a signal gives
        // -1.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    pid_t pid() const { return pid_; }
    bool running()
    {
        int st = 0;
        return pid_ > 0 && waitpid(pid_, &st, WNOHANG) == 0;
    }
    std::string out, err;

private:
    void start(const std::vector<std::string> &args)
    {
        int o[2], e[2];
        // O_CLOEXEC keeps these ends out of other children started meanwhile, which would
        // otherwise hold the write ends open and delay the end of file. The copies made as 1 and 2
        // do not carry the flag, so the tool keeps them.
        if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        std::vector<std::string> all = {TESSARO_NET_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers refer to the strings in all, which therefore must not change or go away
        // before the spawn.
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // posix_spawn returns an error number and may leave pid_ unspecified on failure, so it is
        // set back to -1.
        if (posix_spawn(&pid_, TESSARO_NET_PATH, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // The parent's write ends are closed below, or the reads in finish() would never see the
        // end of file.
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out_ = o[0];
        err_ = e[0];
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
};

struct ToolRun {
    int rc;
    std::string out, err;
};

inline ToolRun run(const std::vector<std::string> &args)
{
    Tool t(args);
    const int rc = t.finish();
    return {rc, t.out, t.err};
}

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the ParameterValue of one section in DCF text.
inline std::string withValue(std::string text, const std::string &section, const std::string &value)
{
    // The section is looked for with its brackets and line end, so "2000" does not match
    // "[2000sub1]". It ends at the next line that begins with a bracket, and a ParameterValue
    // beyond that belongs to another section.
    const size_t s = text.find("[" + section + "]\n");
    EXPECT_NE(s, std::string::npos) << section;
    const size_t end = text.find("\n[", s + 1);
    const size_t p = text.find("ParameterValue=", s);
    if (p != std::string::npos && p < end) {
        const size_t nl = text.find('\n', p);
        return text.replace(p, nl - p, "ParameterValue=" + value);
    }
    return text.insert(end == std::string::npos ? text.size() : end + 1, "ParameterValue=" + value + "\n");
}

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Files beside path whose name begins with "." and path's name: what a
// save writes before it renames.
inline size_t temporariesBeside(const std::string &path)
{
    // The path must contain a slash. For "/tmp/a.dcf" the folder is "/tmp" and the prefix
    // ".a.dcf", so ".a.dcf.1" counts and "a.dcf" itself does not. A folder that cannot be opened
    // counts as 0.
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash), prefix = "." + path.substr(slash + 1);
    size_t n = 0;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            n += std::string(e->d_name).rfind(prefix, 0) == 0;
        closedir(d);
    }
    return n;
}

}  // namespace nettest

#endif
