/*
 * Virtual CAN bus: a hub thread relaying 16-byte CAN frames between the
 * participants connected to its unix SOCK_SEQPACKET socket, and the rule
 * that picks a kernel SocketCAN interface or such a bus for a name.
 */
#define _GNU_SOURCE
#include "vcan_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cop/vcan_bus_vcsid.h"

#define FRAME_SIZE      ((ssize_t)sizeof(struct can_frame))
#define WELCOME         "TVCB"      /* first packet to a registered participant */
#define WELCOME_SIZE    4
#define JOIN_WAIT_MS    5000        /* how long a joiner waits for the hub's welcome */
#define SEND_TIMEOUT_S  3           /* a participant's write gives up after this */
#define READ_BURST      64          /* frames taken from one participant per call */

/* ---- names and the per-user directory ---------------------------------- */

static int valid_name(const char *name)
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

/* The directory must be ours and closed to everybody else. With create set it
 * is made (mode 0700) when missing. */
static int check_dir(const char *dir, int create)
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

/* Socket and lock file paths of a bus; -1 when they do not fit. */
static int bus_paths(const char *name, struct sockaddr_un *addr, char *lock, size_t lock_size,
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

static int peer_is_us(int s)
{
    struct ucred cred;
    socklen_t len = sizeof cred;

    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return 0;
    return cred.uid == geteuid();
}

/* ---- joining a bus ------------------------------------------------------ */

static int connect_bus(const char *name, int wait_welcome)
{
    struct sockaddr_un addr;
    char dir[sizeof addr.sun_path];
    int s, e;

    if (!valid_name(name))
        return -1;
    if (bus_paths(name, &addr, NULL, 0, dir, sizeof dir) != 0)
        return -1;
    if (check_dir(dir, 0) != 0)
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
    if (!peer_is_us(s)) {
        close(s);
        errno = EPERM;
        return -1;
    }
    if (wait_welcome) {
        /* The hub greets a participant once it relays frames to it, so a
         * frame written after the join returns always reaches it. */
        char hello[16];
        struct pollfd p = { s, POLLIN, 0 };
        struct timeval tv = { SEND_TIMEOUT_S, 0 };
        ssize_t n = -1;
        if (poll(&p, 1, JOIN_WAIT_MS) == 1)
            n = recv(s, hello, sizeof hello, 0);
        if (n != WELCOME_SIZE || memcmp(hello, WELCOME, WELCOME_SIZE) != 0) {
            close(s);
            errno = ENODEV;
            return -1;
        }
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return s;
}

int vcan_join(const char *name)
{
    return connect_bus(name, 1);
}

int vcan_bus_running(const char *name)
{
    int s = connect_bus(name, 0);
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
    return send(fd, frame, sizeof *frame, MSG_NOSIGNAL) == FRAME_SIZE ? 1 : 0;
}

int vcan_read_frame(int fd, struct can_frame *frame, int timeout_ms)
{
    struct pollfd p = { fd, POLLIN, 0 };
    int r;

    if (timeout_ms == 0) {
        /* A pure poll: one non-blocking receive tells as much as poll and
         * read together, at half the system calls. */
        ssize_t n;
        do
            n = recv(fd, frame, sizeof *frame, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n == FRAME_SIZE)
            return 1;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (!(n < 0 && errno == ENOTSOCK))
            return -1;
        /* Not a socket: poll and read as below. */
    }
    do
        r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    if (!(p.revents & POLLIN))
        return -1;
    return read(fd, frame, sizeof *frame) == FRAME_SIZE ? 1 : -1;
}

int vcan_format_frame(char *buf, size_t size, const char *ifname, const struct can_frame *frame)
{
    char text[VCAN_LINE_MAX + 32];
    int n, i, len;

    if (frame->can_id & CAN_ERR_FLAG)
        n = snprintf(text, sizeof text, "%s  %08X", ifname, frame->can_id & (CAN_ERR_MASK | CAN_ERR_FLAG));
    else if (frame->can_id & CAN_EFF_FLAG)
        n = snprintf(text, sizeof text, "%s  %08X", ifname, frame->can_id & CAN_EFF_MASK);
    else
        n = snprintf(text, sizeof text, "%s  %03X", ifname, frame->can_id & CAN_SFF_MASK);
    if (n < 0 || (size_t)n >= sizeof text)
        n = (int)strlen(text);
    n += snprintf(text + n, sizeof text - (size_t)n, "   [%d] ", frame->can_dlc);
    if (frame->can_id & CAN_RTR_FLAG) {
        n += snprintf(text + n, sizeof text - (size_t)n, " remote request");
    } else {
        len = frame->can_dlc > 8 ? 8 : frame->can_dlc;
        for (i = 0; i < len; ++i)
            n += snprintf(text + n, sizeof text - (size_t)n, " %02X", frame->data[i]);
    }
    return snprintf(buf, size, "%s", text);
}

/* ---- the hub ------------------------------------------------------------ */

/*
 * Every system call costs several microseconds on a virtual machine, and an
 * SDO transfer is a chain of single frames going back and forth, so the hub
 * spends as few calls per frame as it can: one epoll_wait to learn which
 * participants have frames, one recvmmsg that takes all frames a participant
 * has written, and one sendmmsg per other participant that hands the whole
 * batch straight to its socket.  Only what that socket cannot take waits in
 * the participant's queue in user space until the socket is writable again.
 */

typedef struct {
    int fd;
    int dead;
    int want_out;             /* registered for EPOLLOUT */
    struct can_frame *queue;  /* frames waiting for this participant, ring */
    size_t qhead, qcount, qcap;
} participant;

struct vcan_hub {
    pthread_t thread;
    int listen_fd;
    int lock_fd;
    int epoll_fd;
    int wake[2];
    struct sockaddr_un addr;
    char lock_path[sizeof(((struct sockaddr_un *)0)->sun_path) + 16];
    participant **parts;      /* stable pointers: epoll events refer to them */
    size_t nparts, capparts;
    atomic_ulong dropped;
    /* Receive and send batches, used by the hub thread only. */
    struct can_frame rx[READ_BURST];
    struct mmsghdr rx_msg[READ_BURST];
    struct iovec rx_iov[READ_BURST];
    struct mmsghdr tx_msg[READ_BURST];
    struct iovec tx_iov[READ_BURST];
};

/* epoll tags of the hub's own descriptors; participants are tagged with
 * their participant pointer. */
static char tag_wake, tag_listen;

static void watch_output(vcan_hub *hub, participant *p, int on)
{
    struct epoll_event ev;

    if (p->want_out == on || p->dead)
        return;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0);
    ev.data.ptr = p;
    if (epoll_ctl(hub->epoll_fd, EPOLL_CTL_MOD, p->fd, &ev) == 0)
        p->want_out = on;
    else
        p->dead = 1;
}

static void enqueue(vcan_hub *hub, participant *p, const struct can_frame *f)
{
    if (p->qcount == p->qcap) {
        size_t cap, i;
        struct can_frame *q;
        if (p->qcap >= VCAN_QUEUE_FRAMES) {
            atomic_fetch_add(&hub->dropped, 1);
            return;
        }
        cap = p->qcap ? p->qcap * 2 : 256;
        if (cap > VCAN_QUEUE_FRAMES)
            cap = VCAN_QUEUE_FRAMES;
        q = malloc(cap * sizeof *q);
        if (q == NULL) {
            atomic_fetch_add(&hub->dropped, 1);
            return;
        }
        for (i = 0; i < p->qcount; ++i)
            q[i] = p->queue[(p->qhead + i) % p->qcap];
        free(p->queue);
        p->queue = q;
        p->qhead = 0;
        p->qcap = cap;
    }
    p->queue[(p->qhead + p->qcount) % p->qcap] = *f;
    p->qcount++;
}

/* Sends up to count frames to one participant in a single call; returns how
 * many its socket took.  A socket that failed for good marks it dead. */
static size_t send_batch(vcan_hub *hub, participant *p, const struct can_frame *frames, size_t count)
{
    size_t i;
    int n;

    if (count > READ_BURST)
        count = READ_BURST;
    for (i = 0; i < count; ++i) {
        hub->tx_iov[i].iov_base = (void *)&frames[i];
        hub->tx_iov[i].iov_len = sizeof frames[i];
        memset(&hub->tx_msg[i], 0, sizeof hub->tx_msg[i]);
        hub->tx_msg[i].msg_hdr.msg_iov = &hub->tx_iov[i];
        hub->tx_msg[i].msg_hdr.msg_iovlen = 1;
    }
    do
        n = sendmmsg(p->fd, hub->tx_msg, (unsigned)count, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
            p->dead = 1;
        return 0;
    }
    return (size_t)n;
}

/* Sends queued frames until the participant's socket is full. */
static void flush(vcan_hub *hub, participant *p)
{
    while (p->qcount > 0 && !p->dead) {
        /* The ring's oldest frames up to its end, in one batch. */
        size_t run = p->qcap - p->qhead < p->qcount ? p->qcap - p->qhead : p->qcount;
        size_t sent = send_batch(hub, p, &p->queue[p->qhead], run);
        p->qhead = (p->qhead + sent) % p->qcap;
        p->qcount -= sent;
        if (sent < (run < READ_BURST ? run : READ_BURST))
            break;
    }
    watch_output(hub, p, p->qcount > 0);
}

/* Hands a batch written by one participant to every other one, in order:
 * straight to its socket when nothing of it is queued, else behind its
 * queue. */
static void deliver(vcan_hub *hub, const participant *from, const struct can_frame *frames, size_t count)
{
    size_t i, k;

    for (i = 0; i < hub->nparts; ++i) {
        participant *p = hub->parts[i];
        size_t sent = 0;
        if (p == from || p->dead)
            continue;
        if (p->qcount == 0)
            sent = send_batch(hub, p, frames, count);
        if (p->dead)
            continue;
        for (k = sent; k < count; ++k)
            enqueue(hub, p, &frames[k]);
        if (p->qcount > 0)
            watch_output(hub, p, 1);
    }
}

static void accept_participant(vcan_hub *hub)
{
    int s = accept4(hub->listen_fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    participant *p;
    struct epoll_event ev;

    if (s < 0)
        return;
    if (!peer_is_us(s)) {
        close(s);
        return;
    }
    if (hub->nparts == hub->capparts) {
        size_t cap = hub->capparts ? hub->capparts * 2 : 8;
        participant **parts = realloc(hub->parts, cap * sizeof *parts);
        if (parts == NULL) {
            close(s);
            return;
        }
        hub->parts = parts;
        hub->capparts = cap;
    }
    p = calloc(1, sizeof *p);
    if (p == NULL) {
        close(s);
        return;
    }
    p->fd = s;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.ptr = p;
    if (epoll_ctl(hub->epoll_fd, EPOLL_CTL_ADD, s, &ev) != 0 ||
        send(s, WELCOME, WELCOME_SIZE, MSG_DONTWAIT | MSG_NOSIGNAL) != WELCOME_SIZE) {
        close(s);
        free(p);
        return;
    }
    hub->parts[hub->nparts++] = p;
}

/* Takes what the participant has written (up to one batch) and relays it. */
static void read_participant(vcan_hub *hub, participant *p)
{
    struct can_frame frames[READ_BURST];
    size_t count = 0;
    int n, i;

    for (i = 0; i < READ_BURST; ++i) {
        hub->rx_iov[i].iov_base = &hub->rx[i];
        hub->rx_iov[i].iov_len = sizeof hub->rx[i];
        memset(&hub->rx_msg[i], 0, sizeof hub->rx_msg[i]);
        hub->rx_msg[i].msg_hdr.msg_iov = &hub->rx_iov[i];
        hub->rx_msg[i].msg_hdr.msg_iovlen = 1;
    }
    do
        n = recvmmsg(p->fd, hub->rx_msg, READ_BURST, MSG_DONTWAIT, NULL);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            p->dead = 1;
        return;
    }
    for (i = 0; i < n; ++i) {
        /* An empty packet is the end of the connection.  A raw CAN socket
         * takes whole frames only; other sizes are dropped. */
        if (hub->rx_msg[i].msg_len == 0) {
            p->dead = 1;
            break;
        }
        if (hub->rx_msg[i].msg_len == FRAME_SIZE && !(hub->rx_msg[i].msg_hdr.msg_flags & MSG_TRUNC))
            frames[count++] = hub->rx[i];
    }
    if (n == 0)
        p->dead = 1;
    if (count > 0)
        deliver(hub, p, frames, count);
}

static void remove_dead(vcan_hub *hub)
{
    size_t i = 0;

    while (i < hub->nparts) {
        participant *p = hub->parts[i];
        if (p->dead) {
            close(p->fd);  /* also leaves the epoll set */
            free(p->queue);
            free(p);
            hub->parts[i] = hub->parts[hub->nparts - 1];
            hub->nparts--;
        } else {
            ++i;
        }
    }
}

static void *hub_main(void *arg)
{
    vcan_hub *hub = arg;
    struct epoll_event events[READ_BURST];

    for (;;) {
        int r = epoll_wait(hub->epoll_fd, events, READ_BURST, -1);
        int i, stop = 0, joiner = 0, died = 0;

        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (i = 0; i < r; ++i) {
            void *tag = events[i].data.ptr;
            participant *p;
            if (tag == &tag_wake) {
                stop = 1;
                continue;
            }
            if (tag == &tag_listen) {
                joiner = 1;
                continue;
            }
            /* A participant removed in this round is not in the list any
             * more, but its event may still be in this batch: the pointer
             * stays valid until remove_dead below. */
            p = tag;
            if (p->dead)
                continue;
            if (events[i].events & EPOLLOUT)
                flush(hub, p);
            if (events[i].events & EPOLLIN)
                read_participant(hub, p);
            else if (events[i].events & (EPOLLHUP | EPOLLERR))
                p->dead = 1;
        }
        if (stop)
            break;
        for (i = 0; i < (int)hub->nparts; ++i)
            died |= hub->parts[i]->dead;
        if (died)
            remove_dead(hub);
        if (joiner)
            accept_participant(hub);
    }
    return NULL;
}

/* Takes the bus's lock file; the holder is the one hub of that name. */
static int take_lock(const char *path)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat a, b;
        int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            errno = EEXIST;
            return -1;
        }
        /* The previous holder may have removed the file meanwhile. */
        if (fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

static int watch(int epoll_fd, int fd, void *tag)
{
    struct epoll_event ev;

    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.ptr = tag;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

vcan_hub *vcan_hub_start(const char *name)
{
    char dir[sizeof(((struct sockaddr_un *)0)->sun_path)];
    vcan_hub *hub;
    int e;

    if (!valid_name(name))
        return NULL;
    hub = calloc(1, sizeof *hub);
    if (hub == NULL)
        return NULL;
    hub->listen_fd = hub->lock_fd = hub->epoll_fd = hub->wake[0] = hub->wake[1] = -1;
    if (bus_paths(name, &hub->addr, hub->lock_path, sizeof hub->lock_path, dir, sizeof dir) != 0)
        goto fail;
    if (check_dir(dir, 1) != 0)
        goto fail;
    hub->lock_fd = take_lock(hub->lock_path);
    if (hub->lock_fd < 0)
        goto fail;
    unlink(hub->addr.sun_path);  /* left over from a hub that died */
    hub->listen_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (hub->listen_fd < 0)
        goto fail;
    if (bind(hub->listen_fd, (struct sockaddr *)&hub->addr, sizeof hub->addr) != 0)
        goto fail;
    /* Only the owner may connect (the directory is private as well). */
    if (chmod(hub->addr.sun_path, 0600) != 0 || listen(hub->listen_fd, 64) != 0)
        goto fail_unlink;
    if (pipe2(hub->wake, O_CLOEXEC) != 0)
        goto fail_unlink;
    hub->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (hub->epoll_fd < 0 || watch(hub->epoll_fd, hub->wake[0], &tag_wake) != 0 ||
        watch(hub->epoll_fd, hub->listen_fd, &tag_listen) != 0)
        goto fail_unlink;
    atomic_init(&hub->dropped, 0);
    e = pthread_create(&hub->thread, NULL, hub_main, hub);
    if (e != 0) {
        errno = e;
        goto fail_unlink;
    }
    return hub;

fail_unlink:
    e = errno;
    unlink(hub->addr.sun_path);
    errno = e;
fail:
    e = errno;
    if (hub->epoll_fd >= 0)
        close(hub->epoll_fd);
    if (hub->wake[0] >= 0)
        close(hub->wake[0]);
    if (hub->wake[1] >= 0)
        close(hub->wake[1]);
    if (hub->listen_fd >= 0)
        close(hub->listen_fd);
    if (hub->lock_fd >= 0)
        close(hub->lock_fd);
    free(hub);
    errno = e;
    return NULL;
}

void vcan_hub_stop(vcan_hub *hub)
{
    size_t i;
    ssize_t w;

    if (hub == NULL)
        return;
    w = write(hub->wake[1], "x", 1);
    (void)w;
    pthread_join(hub->thread, NULL);
    unlink(hub->addr.sun_path);
    close(hub->listen_fd);
    /* The lock file goes while still held, so the next hub starts clean. */
    unlink(hub->lock_path);
    close(hub->lock_fd);
    for (i = 0; i < hub->nparts; ++i) {
        close(hub->parts[i]->fd);
        free(hub->parts[i]->queue);
        free(hub->parts[i]);
    }
    free(hub->parts);
    close(hub->epoll_fd);
    close(hub->wake[0]);
    close(hub->wake[1]);
    free(hub);
}

unsigned long vcan_hub_dropped(const vcan_hub *hub)
{
    return hub ? atomic_load(&((vcan_hub *)hub)->dropped) : 0;
}

const char *vcan_bus_version(void)
{
    return VCS_ID;
}
