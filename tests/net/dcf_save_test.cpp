// Saving never loses the old file: the file writer on its own (links,
// permissions) and tessaro-net save against a full file system, a
// read-only folder and a file size limit, each time with the old file
// checked byte for byte and no temporary left beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "net/AtomicFile.h"
#include "tests/net/tool_run.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

namespace {

using namespace nettest;

// Checks that replacing a file either completes or leaves the old one as it was. The ReplaceFile
// tests call tnet::replaceFile directly for links, modes and error texts. The DcfSaveTest cases
// run the tool in a child process against a simulated node 5 that the whole suite shares; saveOver
// writes the old file, prepares the folder, saves, and sums up the outcome as text. Cases that
// need a mount run saveOver inside inOwnMounts, whose child sends that text back through a pipe,
// so the expectations are checked in the test process.
const std::string kDevice = std::string(TESSARO_SOURCE_DIR) + "/tests/net/dcf_device.eds";
const std::string kOld = "[FileInfo]\nFileName=node5.dcf\n; the configuration commissioned last year\n";

// The folder name holds the process id, so call this before inOwnMounts forks: in the child it
// would give another folder. Folders inside name are not created.
std::string scratch(const std::string &name)
{
    const std::string dir = std::string(testing::TempDir()) + "/dcf_save_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    return dir + "/" + name;
}

mode_t modeOf(const std::string &path)
{
    struct stat st;
    // lstat looks at a link itself; a missing path gives 0, which no case expects.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(ReplaceFile, ReplacesALinkInsteadOfWritingWhereItPoints)
{
    const std::string victim = scratch("profile"), link = scratch("link.dcf");
    writeFile(victim, "victim\n");
    std::remove(link.c_str());
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    std::string error;
    ASSERT_TRUE(tnet::replaceFile(link, "new\n", error)) << error;
    EXPECT_FALSE(isLink(link));
    EXPECT_EQ(readFile(link), "new\n");
    EXPECT_EQ(readFile(victim), "victim\n");
    EXPECT_EQ(temporariesBeside(link), 0u);
}

TEST(ReplaceFile, RefusesALinkOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    const std::string victim = scratch("profile2"), link = scratch("planted.dcf");
    writeFile(victim, "victim\n");
    std::remove(link.c_str());
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // lchown changes the link; chown would follow it and give away the victim.
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(tnet::replaceFile(link, "new\n", error));
    EXPECT_EQ(error, "cannot write " + link + ": it is a symbolic link of another user");
    EXPECT_TRUE(isLink(link));
    EXPECT_EQ(readFile(victim), "victim\n");
    EXPECT_EQ(temporariesBeside(link), 0u);
}

TEST(ReplaceFile, NewFilesTakeTheUmaskAndAreNeverWritableByOthers)
{
    // Expected is 0666 without the umask bits and without write for others: umask 0 gives 0664,
    // 027 gives 0640.
    const struct {
        mode_t umask, fresh;
    } cases[] = {{022, 0644}, {002, 0664}, {0, 0664}, {077, 0600}, {027, 0640}};
    const std::string path = scratch("mode.dcf");
    for (const auto &c : cases) {
        std::remove(path.c_str());
        const mode_t old = umask(c.umask);
        std::string error;
        EXPECT_TRUE(tnet::replaceFile(path, "x\n", error)) << error;
        // The umask belongs to the whole process; the check above is not fatal, so this line is
        // reached even after a failure.
        umask(old);
        EXPECT_EQ(modeOf(path), c.fresh) << std::oct << c.umask;
    }
    // A file of ours that others may write keeps its mode, but not that.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    std::string error;
    EXPECT_TRUE(tnet::replaceFile(path, "y\n", error)) << error;
    EXPECT_EQ(modeOf(path), mode_t(0664));
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_TRUE(tnet::replaceFile(path, "z\n", error)) << error;
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(readFile(path), "z\n");
}

TEST(ReplaceFile, NamesTheReasonOfAFailure)
{
    std::string error;
    EXPECT_FALSE(tnet::replaceFile(scratch("no/such/folder.dcf"), "x\n", error));
    EXPECT_EQ(error, "cannot write " + scratch("no/such/folder.dcf") + ": No such file or directory");
    const std::string dir = scratch("a-folder");
    mkdir(dir.c_str(), 0700);
    EXPECT_FALSE(tnet::replaceFile(dir, "x\n", error));
    EXPECT_EQ(error, "cannot write " + dir + ": Is a directory");
}

// Runs body in a child process with a mount namespace of its own (and a
// user namespace where the test is not root), so it may mount a small
// tmpfs; its result text comes back, or "skip: why".
std::string inOwnMounts(const std::function<std::string()> &body)
{
    int p[2];
    if (pipe(p) != 0)
        return "skip: no pipe";
    // Read before unshare: in a new user namespace without a map, geteuid gives the overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string result;
        // A new user namespace gives the process the capabilities a mount needs. The network
        // namespace stays the same.
        const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER;
        if (unshare(flags) != 0) {
            result = std::string("skip: no mount namespace: ") + strerror(errno);
        } else {
            if (uid != 0) {
                // The same ids inside, so paths and peers stay as they were.
                writeFile("/proc/self/setgroups", "deny");
                writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
                // An unprivileged process may write gid_map only after setgroups is denied, hence
                // the order. The line reads inside id, outside id, count: 1000 1000 1 keeps group
                // 1000.
                writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
            }
            // Keeps the mounts made here from propagating to the rest of the system.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                result = std::string("skip: mounts not private: ") + strerror(errno);
            else
                result = body();
        }
        if (write(p[1], result.data(), result.size()) < 0)
            _exit(1);
        // _exit, so that the child does not return into the test runner or run its exit handlers.
        _exit(0);
    }
    // While this end stays open here, read would never report the end of the data.
    close(p[1]);
    std::string result;
    char buf[4096];
    // Reads to the end before waitpid, because a child with more text than the pipe holds blocks
    // until someone reads.
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

class DcfSaveTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new tessaro_test::TestBus();
        sim_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", "5=" + kDevice});
        ready_ = sim_->waitReady();
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        delete bus_;
    }
    // An empty ready line counts as a failed start; the fatal failure here keeps the test body
    // from running.
    void SetUp() override { ASSERT_NE(ready_, "") << sim_->errors(); }

    // tessaro-net save of node 5 to path in a child process with a file
    // size limit (0: none); "rc=N" and stderr.
    static std::string save(const std::string &path, rlim_t sizeLimit)
    {
        int e[2];
        if (pipe(e) != 0)
            return "no pipe";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(e[1], 2);
            close(e[0]);
            if (sizeLimit) {
                // The limit survives exec. A write past it raises SIGXFSZ, which kills by default;
                // the expected rc=1 therefore needs the tool to outlive the signal and report the
                // error.
                const rlimit r{sizeLimit, sizeLimit};
                setrlimit(RLIMIT_FSIZE, &r);
            }
            execl(TESSARO_NET_PATH, TESSARO_NET_PATH, "-i", bus_->name().c_str(), "save", "5", kDevice.c_str(),
                  path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(e[1]);
        std::string err;
        char buf[4096];
        for (ssize_t n; (n = read(e[0], buf, sizeof buf)) > 0;)
            err.append(buf, static_cast<size_t>(n));
        close(e[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return "rc=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n" + err;
    }

    // The save into folder (the old file written first); then the folder
    // set up by prepare.  Result: the tool's, "old intact" or not, the
    // temporaries left.
    static std::string saveOver(const std::string &folder, const std::function<void()> &prepare, rlim_t limit = 0)
    {
        const std::string path = folder + "/node5.dcf";
        // Comes before prepare, since a read-only folder would refuse it.
        writeFile(path, kOld);
        if (prepare)
            prepare();
        std::string r = save(path, limit);
        // Read here and not by the caller: a tmpfs mounted inside inOwnMounts is not visible
        // outside its child.
        r += readFile(path) == kOld ? "old intact\n" : "old changed\n";
        r += "temporaries " + std::to_string(temporariesBeside(path)) + "\n";
        return r;
    }

    static tessaro_test::TestBus *bus_;
    static simtest::SimProcess *sim_;
    static std::string ready_;
};

tessaro_test::TestBus *DcfSaveTest::bus_ = nullptr;
simtest::SimProcess *DcfSaveTest::sim_ = nullptr;
std::string DcfSaveTest::ready_;

TEST_F(DcfSaveTest, AFullFileSystemKeepsTheOldFile)
{
    const std::string folder = scratch("full");
    mkdir(folder.c_str(), 0700);
    // 8 KiB: the old file takes one page, the new one (about 6 KiB) finds
    // only one more.
    const std::string r = inOwnMounts([&] {
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
            return std::string("skip: no tmpfs: ") + strerror(errno);
        return saveOver(folder, nullptr);
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r;
    EXPECT_TRUE(contains(r, "rc=1\n")) << r;
    EXPECT_TRUE(contains(r, "cannot write " + folder + "/node5.dcf: No space left on device")) << r;
    EXPECT_TRUE(contains(r, "old intact\ntemporaries 0\n")) << r;
}

TEST_F(DcfSaveTest, AReadOnlyFolderKeepsTheOldFile)
{
    const std::string folder = scratch("readonly");
    mkdir(folder.c_str(), 0700);
    const std::string r = inOwnMounts([&] {
        // Roomy enough for the old and the new file, so lack of space cannot be the reason for the
        // failure.
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            return std::string("skip: no tmpfs: ") + strerror(errno);
        // The remount has to follow the writing of the old file. If it did not take effect, the
        // save would go through and the rc=1 check would fail.
        return saveOver(folder, [&] { mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); });
    });
    if (r.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << r;
    EXPECT_TRUE(contains(r, "rc=1\n")) << r;
    EXPECT_TRUE(contains(r, "cannot write " + folder + "/node5.dcf: Read-only file system")) << r;
    EXPECT_TRUE(contains(r, "old intact\ntemporaries 0\n")) << r;
}

TEST_F(DcfSaveTest, AFileSizeLimitKeepsTheOldFile)
{
    const std::string folder = scratch("limited");
    mkdir(folder.c_str(), 0700);
    // Only the tool gets the limit of 1024 bytes; the test process writes kOld without it. No
    // mount is needed, so this case runs where namespaces are unavailable too.
    const std::string r = saveOver(folder, nullptr, 1024);
    EXPECT_TRUE(contains(r, "rc=1\n")) << r;
    EXPECT_TRUE(contains(r, "cannot write " + folder + "/node5.dcf: File too large")) << r;
    EXPECT_TRUE(contains(r, "old intact\ntemporaries 0\n")) << r;
    // Without the limit the same save replaces it.
    const std::string ok = save(folder + "/node5.dcf", 0);
    EXPECT_TRUE(contains(ok, "rc=0\n")) << ok;
    // The one m in Comissioning is the format's own spelling. kOld has no such section, so finding
    // it shows the new content.
    EXPECT_TRUE(contains(readFile(folder + "/node5.dcf"), "[DeviceComissioning]\nNodeID=0x05\n"));
}

}  // namespace
