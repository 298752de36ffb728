/*
 * Swaps in new file content in one step by preparing a complete sibling and renaming it over the
 * target. replaceFile settles the permissions first, then creates, fills, syncs and renames the
 * temporary. Once that exists, one error number carries the outcome: the first failure stays in
 * it, holds back the later steps except the close, and supplies the message.
 */
#include "net/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tnet {

namespace {

// The process's umask without changing it (umask() would, for a moment,
// for every thread): from /proc, else the usual 022.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is octal and follows a tab: "Umask:\t0022" gives 022.
    while (std::getline(status, line))
        if (line.compare(0, 6, "Umask:") == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    return 022;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string reason(const std::string &path, int err)
{
    return "cannot write " + path + ": " + std::strerror(err);
}

}  // namespace

bool replaceFile(const std::string &path, const std::string &content, std::string &error)
{
    mode_t mode = 0666 & ~currentUmask();
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid()) {
            error = "cannot write " + path + ": it is a symbolic link of another user";
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = reason(path, EISDIR);
            return false;
        }
        // Only a regular file of our own hands on its mode. Other targets, a link included, get
        // the umask's: 0666 with umask 022 gives 0644.
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        error = reason(path, errno);
        return false;
    }
    mode &= ~static_cast<mode_t>(S_IWOTH);

    const std::string folder = folderOf(path);
    const size_t slash = path.rfind('/');
    // A rename works only within one file system, so the temporary sits beside the target:
    // "a/x.dcf" is prepared as "a/.x.dcf." plus six generated characters.
    std::string temp = folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = reason(path, errno);
        return false;
    }
    // mkostemp creates the file with mode 0600, and fchmod sets the wanted mode without the umask
    // cutting it.
    int err = 0;
    if (::fchmod(fd, mode) != 0)
        err = errno;
    // write may take fewer bytes than offered, so the loop continues from done. A result of zero
    // counts as EIO, or the loop could spin forever.
    for (size_t done = 0; !err && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    // The content must be on the disk before the rename, or a crash could leave the target's name
    // on incomplete data.
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.c_str());
        error = reason(path, err);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace tnet
