/*
 * Virtual CAN bus: names, the per-user directory and the peer check that
 * the participant side and the hub share.
 */
#define _GNU_SOURCE
#include "cop/vcan_bus.h"
#include "cop/vcan_local.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/can.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cop/vcan_path_vcsid.h"

/* ---- names and the per-user directory ---------------------------------- */

int vcan_valid_name(const char *name)
{
    size_t len, i;

    if (name == NULL) {
        errno = EINVAL;
        return 0;
    }
    /* Looks at no more than 16 bytes, so 15 characters pass and any longer name yields 16 and is
       refused. */
    len = strnlen(name, VCAN_NAME_MAX + 1);
    if (len > VCAN_NAME_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    if (len == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        errno = EINVAL;
        return 0;
    }
    for (i = 0; i < len; ++i) {
        /* Unsigned, so that bytes from 0x80 up (UTF-8 names) are not negative and caught by the
           test against the space. A slash is refused because the name becomes a file name inside
           the bus directory. */
        unsigned char c = (unsigned char)name[i];
        if (c == '/' || c <= ' ' || c == 0x7F) {
            errno = EINVAL;
            return 0;
        }
    }
    return 1;
}

/* Empty as long as vcan_bus_dir has not found the usual name taken. Callers get a pointer to this
   buffer and must not free it. */
static char dir_problem[512];

const char *vcan_bus_dir_problem(void)
{
    return dir_problem[0] ? dir_problem : NULL;
}

int vcan_bus_dir(char *buf, size_t size)
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    const char *tmp = getenv("TMPDIR");
    const char *home = getenv("HOME");
    struct stat st;
    int n;

    /* A relative path is ignored, as it would name a different directory in each working
       directory. Ownership is not looked at here; vcan_check_dir does that. */
    if (xdg != NULL && xdg[0] == '/') {
        n = snprintf(buf, size, "%s/tessaro-vcan", xdg);
        return (n < 0 || (size_t)n >= size) ? -1 : 0;
    }
    if (tmp == NULL || tmp[0] != '/')
        tmp = "/tmp";
    n = snprintf(buf, size, "%s/tessaro-vcan-%lu", tmp, (unsigned long)geteuid());
    if (n < 0 || (size_t)n >= size)
        return -1;
    /* The shared temporary directory lets anybody take the name first.  A
     * name taken by another user (or not a directory) is left alone; the
     * bus goes to the user's own home instead. */
    if (lstat(buf, &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())) {
        char taken[256];
        /* Keeps the taken path for the message, since buf is overwritten with the replacement
           below. */
        snprintf(taken, sizeof taken, "%s", buf);
        if (home == NULL || home[0] != '/') {
            snprintf(dir_problem, sizeof dir_problem,
                     "%s belongs to user %lu%s, and there is no home directory to use instead", taken,
                     (unsigned long)st.st_uid, S_ISDIR(st.st_mode) ? "" : " and is no directory");
            return 0; /* checking the directory refuses it */
        }
        n = snprintf(buf, size, "%s/.cache/tessaro-vcan", home);
        if (n < 0 || (size_t)n >= size)
            return -1;
        snprintf(dir_problem, sizeof dir_problem, "%s belongs to user %lu%s; using %s instead", taken,
                 (unsigned long)st.st_uid, S_ISDIR(st.st_mode) ? "" : " and is no directory", buf);
    }
    return 0;
}

int vcan_check_dir(const char *dir, int create)
{
    struct stat st;

    /* ENOENT means the parent is missing. Only that one level is made, and its result is ignored
       because the second mkdir reports any failure. When this first mkdir succeeds, the second one
       gets EEXIST, which counts as success. */
    if (create && mkdir(dir, 0700) != 0 && errno == ENOENT) {
        /* The home's cache directory may not exist yet. */
        char parent[512];
        char *slash;
        snprintf(parent, sizeof parent, "%s", dir);
        slash = strrchr(parent, '/');
        if (slash != NULL && slash != parent) {
            *slash = 0;
            mkdir(parent, 0700);
        }
    }
    if (create && mkdir(dir, 0700) != 0 && errno != EEXIST)
        return -1;
    /* lstat does not follow a symbolic link, so a link fails the directory test below even if it
       points to a directory of ours. */
    if (lstat(dir, &st) != 0) {
        /* Without the directory no bus can be running, hence the errno for a missing bus. */
        if (errno == ENOENT)
            errno = ENODEV;
        return -1;
    }
    /* Any group or other permission bit refuses the directory: 0700 & 077 is 0, but 0750 & 077 is
       050. An existing directory's mode is never corrected here. */
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int vcan_bus_paths(const char *name, struct sockaddr_un *addr, char *lock, size_t lock_size, char *dir, size_t dir_size)
{
    int n;

    if (vcan_bus_dir(dir, dir_size) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    n = snprintf(addr->sun_path, sizeof addr->sun_path, "%s/%s.bus", dir, name);
    if (n < 0 || (size_t)n >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    /* A caller that needs only the socket address passes NULL. */
    if (lock != NULL) {
        n = snprintf(lock, lock_size, "%s/%s.lock", dir, name);
        if (n < 0 || (size_t)n >= lock_size) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    return 0;
}

int vcan_peer_is_us(int s)
{
    struct ucred cred;
    socklen_t len = sizeof cred;

    /* The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts
       as a stranger. */
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return 0;
    return cred.uid == geteuid();
}

const char *vcan_path_version(void)
{
    return VCS_ID;
}
