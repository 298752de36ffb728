/*
 * Virtual CAN bus: names, the per-user directory and the peer check that
 * the participant side and the hub share.
 */
#define _GNU_SOURCE
#include "vcan_bus.h"
#include "vcan_local.h"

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
        unsigned char c = (unsigned char)name[i];
        if (c == '/' || c <= ' ' || c == 0x7F) {
            errno = EINVAL;
            return 0;
        }
    }
    return 1;
}

int vcan_bus_dir(char *buf, size_t size)
{
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    int n;

    if (xdg != NULL && xdg[0] == '/')
        n = snprintf(buf, size, "%s/tessaro-vcan", xdg);
    else
        n = snprintf(buf, size, "/tmp/tessaro-vcan-%lu", (unsigned long)geteuid());
    return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

int vcan_check_dir(const char *dir, int create)
{
    struct stat st;

    if (create && mkdir(dir, 0700) != 0 && errno != EEXIST)
        return -1;
    if (lstat(dir, &st) != 0) {
        if (errno == ENOENT)
            errno = ENODEV;
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int vcan_bus_paths(const char *name, struct sockaddr_un *addr, char *lock, size_t lock_size,
                     char *dir, size_t dir_size)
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

    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return 0;
    return cred.uid == geteuid();
}


const char *vcan_path_version(void)
{
    return VCS_ID;
}
