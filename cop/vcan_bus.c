/*
 * Virtual CAN bus, participant side: joining a bus, reading and writing its
 * frames, and the rule that picks a kernel SocketCAN interface or such a
 * bus for a name.  The hub is in vcan_hub.c, trace lines in vcan_trace.c.
 */
#define _GNU_SOURCE
#include "cop/vcan_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "cop/vcan_bus_vcsid.h"
#include "cop/vcan_local.h"

#define JOIN_WAIT_MS 5000 /* how long a joiner waits for the hub's welcome */
#define SEND_TIMEOUT_S 3  /* a participant's write gives up after this */

/* ---- joining a bus ------------------------------------------------------ */

/* What a joiner does with the hub's greeting. */
enum { WELCOME_IGNORE, WELCOME_TAKE, WELCOME_LEAVE };

static int is_welcome(const void *packet, ssize_t n)
{
    return n == VCAN_WELCOME_SIZE && memcmp(packet, VCAN_WELCOME, VCAN_WELCOME_SIZE) == 0;
}

static int connect_bus(const char *name, int welcome)
{
    struct sockaddr_un addr;
    char dir[sizeof addr.sun_path];
    int s, e;

    if (!vcan_valid_name(name))
        return -1;
    if (vcan_bus_paths(name, &addr, NULL, 0, dir, sizeof dir) != 0)
        return -1;
    if (vcan_check_dir(dir, 0) != 0)
        return -1;
    s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (connect(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
        e = errno;
        close(s);
        errno = (e == ENOENT || e == ECONNREFUSED) ? ENODEV : e;
        return -1;
    }
    if (!vcan_peer_is_us(s)) {
        close(s);
        errno = EPERM;
        return -1;
    }
    if (welcome != WELCOME_IGNORE) {
        /* The hub greets a participant once it relays frames to it, so a
         * frame written after the join returns always reaches it.  Left
         * queued, the greeting is what the reader sees first. */
        char hello[16];
        struct pollfd p = {s, POLLIN, 0};
        struct timeval tv = {SEND_TIMEOUT_S, 0};
        ssize_t n = -1;
        if (poll(&p, 1, JOIN_WAIT_MS) == 1)
            n = recv(s, hello, sizeof hello, welcome == WELCOME_LEAVE ? MSG_PEEK : 0);
        if (!is_welcome(hello, n)) {
            close(s);
            errno = ENODEV;
            return -1;
        }
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return s;
}

int vcan_connect(const char *name, int leave_welcome)
{
    return connect_bus(name, leave_welcome ? WELCOME_LEAVE : WELCOME_TAKE);
}

int vcan_join(const char *name)
{
    int s = connect_bus(name, WELCOME_TAKE);
    if (s >= 0)
        vcan_watch(s, name);
    return s;
}

int vcan_bus_running(const char *name)
{
    int s = connect_bus(name, WELCOME_IGNORE);
    if (s < 0)
        return 0;
    close(s);
    return 1;
}

int vcan_open_socket(const char *ifname, int family, int type, int protocol)
{
    struct ifreq ifr;
    struct sockaddr_can addr;
    int s, e;

    if (ifname == NULL) {
        errno = EINVAL;
        return -1;
    }
    if (strnlen(ifname, IFNAMSIZ) >= IFNAMSIZ) {
        errno = ENAMETOOLONG;
        return -1;
    }
    s = socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) {
        if (errno == EAFNOSUPPORT)
            return vcan_join(ifname);
        return -1;
    }
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, ifname, strlen(ifname) + 1);
    if (ioctl(s, SIOCGIFINDEX, &ifr) != 0) {
        e = errno;
        close(s);
        if (e == ENODEV)
            return vcan_join(ifname);
        errno = e;
        return -1;
    }
    memset(&addr, 0, sizeof addr);
    addr.can_family = (sa_family_t)family;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
        e = errno;
        close(s);
        errno = e;
        return -1;
    }
    return s;
}

int vcan_open(const char *ifname)
{
    return vcan_open_socket(ifname, PF_CAN, SOCK_RAW, CAN_RAW);
}

/* ---- frames ------------------------------------------------------------- */

int vcan_write_frame(int fd, const struct can_frame *frame)
{
    return send(fd, frame, sizeof *frame, MSG_NOSIGNAL) == VCAN_FRAME_SIZE ? 1 : 0;
}

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int vcan_read_frame(int fd, struct can_frame *frame, int timeout_ms)
{
    const long long deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
    ssize_t n;
    int r;

    if (timeout_ms == 0) {
        /* A pure poll: one non-blocking receive tells as much as poll and
         * read together, at half the system calls. */
        do
            n = recv(fd, frame, sizeof *frame, MSG_DONTWAIT);
        while ((n < 0 && errno == EINTR) || is_welcome(frame, n));
        if (n == VCAN_FRAME_SIZE)
            return 1;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (!(n < 0 && errno == ENOTSOCK))
            return -1;
        /* Not a socket: poll and read as below. */
    }
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int wait = timeout_ms;
        if (timeout_ms > 0) {
            long long left = deadline - now_ms();
            wait = left > 0 ? (int)left : 0;
        }
        do
            r = poll(&p, 1, wait);
        while (r < 0 && errno == EINTR);
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        if (!(p.revents & POLLIN))
            return -1;
        n = read(fd, frame, sizeof *frame);
        /* The greeting of a hub joined again is no frame. */
        if (!is_welcome(frame, n))
            return n == VCAN_FRAME_SIZE ? 1 : -1;
    }
}
const char *vcan_bus_version(void)
{
    return VCS_ID;
}
