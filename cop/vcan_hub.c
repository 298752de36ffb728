/*
 * Virtual CAN bus hub: a thread relaying 16-byte CAN frames between the
 * participants connected to its unix SOCK_SEQPACKET socket.
 */
#define _GNU_SOURCE
#include "cop/vcan_hub.h"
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
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/file.h>

#include "cop/vcan_hub_vcsid.h"

#define READ_BURST 64       /* frames taken from one participant per call */
#define ACCEPT_PAUSE_MS 200 /* rest after running out of descriptors */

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
    uint64_t tag; /* its epoll tag, never reused */
    int fd;
    int dead;
    int want_out;            /* registered for EPOLLOUT */
    struct can_frame *queue; /* frames waiting for this participant, ring */
    size_t qhead, qcount, qcap;
} participant;

struct vcan_hub {
    pthread_t thread;
    char name[VCAN_NAME_MAX + 1];
    int listen_fd;
    int lock_fd;
    int epoll_fd;
    int wake[2];
    struct sockaddr_un addr;
    char lock_path[sizeof(((struct sockaddr_un *)0)->sun_path) + 16];
    participant **parts;
    uint64_t next_tag; /* participants are tagged from TAG_FIRST_PARTICIPANT up */
    size_t nparts, capparts;
    atomic_ulong dropped;
    atomic_ulong accept_failures;
    int accept_paused; /* the listening socket is out of the epoll set */
    /* Receive and send batches, used by the hub thread only. */
    struct can_frame rx[READ_BURST];
    struct mmsghdr rx_msg[READ_BURST];
    struct iovec rx_iov[READ_BURST];
    struct mmsghdr tx_msg[READ_BURST];
    struct iovec tx_iov[READ_BURST];
};

/* epoll tags.  Participants carry a number of their own, never a pointer:
 * a registration can outlive the participant (its socket stays open while
 * another descriptor refers to it), and a stale event must find nothing
 * rather than freed memory. */
enum { TAG_WAKE = 1, TAG_LISTEN = 2, TAG_FIRST_PARTICIPANT = 3 };

static participant *find_tagged(vcan_hub *hub, uint64_t tag)
{
    for (size_t i = 0; i < hub->nparts; ++i)
        if (hub->parts[i]->tag == tag)
            return hub->parts[i];
    return NULL;
}

static void watch_output(vcan_hub *hub, participant *p, int on)
{
    struct epoll_event ev;

    if (p->want_out == on || p->dead)
        return;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0);
    ev.data.u64 = p->tag;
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

    if (s < 0) {
        /* Out of descriptors (or memory), the waiting connection keeps the
         * listening socket readable: it leaves the epoll set for a while
         * instead of waking the thread again and again. */
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            atomic_fetch_add(&hub->accept_failures, 1);
            if (epoll_ctl(hub->epoll_fd, EPOLL_CTL_DEL, hub->listen_fd, NULL) == 0)
                hub->accept_paused = 1;
        }
        return;
    }
    if (!vcan_peer_is_us(s)) {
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
    p->tag = hub->next_tag++;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.u64 = p->tag;
    if (epoll_ctl(hub->epoll_fd, EPOLL_CTL_ADD, s, &ev) != 0
        || send(s, VCAN_WELCOME, VCAN_WELCOME_SIZE, MSG_DONTWAIT | MSG_NOSIGNAL) != VCAN_WELCOME_SIZE) {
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
        if (hub->rx_msg[i].msg_len == VCAN_FRAME_SIZE && !(hub->rx_msg[i].msg_hdr.msg_flags & MSG_TRUNC))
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
            /* Leave the epoll set explicitly: closing alone does not remove
             * the registration while another descriptor (a forked child's
             * copy, say) still refers to the socket, and later events would
             * carry the freed pointer. */
            epoll_ctl(hub->epoll_fd, EPOLL_CTL_DEL, p->fd, NULL);
            close(p->fd);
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
        int r = epoll_wait(hub->epoll_fd, events, READ_BURST, hub->accept_paused ? ACCEPT_PAUSE_MS : -1);
        int i, stop = 0, joiner = 0, died = 0;

        if (r == 0 && hub->accept_paused) {
            /* Try the waiting joiners again. */
            struct epoll_event ev;
            memset(&ev, 0, sizeof ev);
            ev.events = EPOLLIN;
            ev.data.u64 = TAG_LISTEN;
            if (epoll_ctl(hub->epoll_fd, EPOLL_CTL_ADD, hub->listen_fd, &ev) == 0)
                hub->accept_paused = 0;
            continue;
        }

        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (i = 0; i < r; ++i) {
            uint64_t tag = events[i].data.u64;
            participant *p;
            if (tag == TAG_WAKE) {
                stop = 1;
                continue;
            }
            if (tag == TAG_LISTEN) {
                joiner = 1;
                continue;
            }
            /* Dead participants stay in the list until remove_dead below;
             * an event of one removed earlier finds nothing. */
            p = find_tagged(hub, tag);
            if (p == NULL || p->dead)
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

static int watch(int epoll_fd, int fd, uint64_t tag)
{
    struct epoll_event ev;

    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

vcan_hub *vcan_hub_start(const char *name)
{
    char dir[sizeof(((struct sockaddr_un *)0)->sun_path)];
    vcan_hub *hub;
    int e;

    if (!vcan_valid_name(name))
        return NULL;
    hub = calloc(1, sizeof *hub);
    if (hub == NULL)
        return NULL;
    hub->listen_fd = hub->lock_fd = hub->epoll_fd = hub->wake[0] = hub->wake[1] = -1;
    hub->next_tag = TAG_FIRST_PARTICIPANT;
    if (vcan_bus_paths(name, &hub->addr, hub->lock_path, sizeof hub->lock_path, dir, sizeof dir) != 0)
        goto fail;
    if (vcan_check_dir(dir, 1) != 0)
        goto fail;
    hub->lock_fd = take_lock(hub->lock_path);
    if (hub->lock_fd < 0)
        goto fail;
    unlink(hub->addr.sun_path); /* left over from a hub that died */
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
    if (hub->epoll_fd < 0 || watch(hub->epoll_fd, hub->wake[0], TAG_WAKE) != 0
        || watch(hub->epoll_fd, hub->listen_fd, TAG_LISTEN) != 0)
        goto fail_unlink;
    atomic_init(&hub->dropped, 0);
    atomic_init(&hub->accept_failures, 0);
    strncpy(hub->name, name, VCAN_NAME_MAX);
    vcan_note_hub_started(name);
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
    vcan_note_hub_stopped(hub->name);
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

unsigned long vcan_hub_accept_failures(const vcan_hub *hub)
{
    return hub ? atomic_load(&((vcan_hub *)hub)->accept_failures) : 0;
}

const char *vcan_hub_version(void)
{
    return VCS_ID;
}
