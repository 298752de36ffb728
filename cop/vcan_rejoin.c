/*
 * Virtual CAN bus: participants outlive the process that hosts their hub.
 *
 * A hub is a thread of some process; when that process ends, its
 * participants' connections end with it.  Every participant joined through
 * vcan_join is watched by one background thread per process: when the
 * connection ends, the thread joins the bus again (hosting its hub in this
 * process when nobody else does) and puts the new connection under the
 * same descriptor number (dup3), so the CAN controller, which knows only
 * that number, goes on without a new Initialize.  Frames in flight are lost
 * and writes fail while the bus is away, as with a kernel interface that
 * goes down and up again.  A hub this process stopped itself ends its bus
 * for this process's participants: they are not joined again.
 *
 * The first packet on a connection joined again is the new hub's greeting,
 * not a frame: it wakes a thread of the owner that waits in poll or select
 * on the descriptor (see rejoin_locked), and vcan_read_frame passes over it.
 */
#define _GNU_SOURCE
#include "cop/vcan_bus.h"
#include "cop/vcan_local.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "cop/vcan_rejoin_vcsid.h"

#define RACE_WAIT_MS 3000 /* how long a joiner waits for another one's new hub */

typedef struct {
    int fd;
    dev_t dev;
    ino_t ino;
    uint64_t tag; /* its registration in the watcher's epoll set */
    char name[VCAN_NAME_MAX + 1];
} watched;

/* Recursive: a rejoin under the lock may start a hub, which notes its name. */
static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static watched *list;
static size_t count, cap;
/* The watcher waits in epoll rather than poll: a registration holds no
 * reference to the connection, so a descriptor its owner closes is closed
 * at once (its hub sees the participant leave), and a number taken over by
 * another file is never held open by the watcher.  Each registration is
 * one-shot and tagged with a number never reused, so one left behind by a
 * connection that lives on elsewhere reports at most once, and finds
 * nothing. */
static int epoll_set = -1;
static uint64_t next_tag = 1;
static int started;
/* Buses whose hub this process stopped itself. */
static char stopped[256][VCAN_NAME_MAX + 1];
static size_t nstopped, stopped_next;

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int stopped_here(const char *name)
{
    size_t i;
    for (i = 0; i < nstopped; ++i)
        if (strcmp(stopped[i], name) == 0)
            return 1;
    return 0;
}

void vcan_note_hub_stopped(const char *name)
{
    pthread_mutex_lock(&lock);
    if (!stopped_here(name)) {
        /* When full, the oldest name makes room. */
        const size_t slots = sizeof stopped / sizeof stopped[0];
        size_t at = nstopped < slots ? nstopped++ : stopped_next++ % slots;
        strncpy(stopped[at], name, VCAN_NAME_MAX);
        stopped[at][VCAN_NAME_MAX] = 0;
    }
    pthread_mutex_unlock(&lock);
}

void vcan_note_hub_started(const char *name)
{
    size_t i;
    pthread_mutex_lock(&lock);
    for (i = 0; i < nstopped; ++i)
        if (strcmp(stopped[i], name) == 0) {
            memmove(stopped[i], stopped[nstopped - 1], sizeof stopped[i]);
            nstopped--;
            break;
        }
    pthread_mutex_unlock(&lock);
}

static int join_or_host(const char *name, vcan_hub **hub, int leave_welcome)
{
    long long deadline = now_ms() + RACE_WAIT_MS;

    for (;;) {
        vcan_hub *h;
        int s = vcan_connect(name, leave_welcome);
        if (s >= 0 || errno != ENODEV)
            return s;
        h = vcan_hub_start(name);
        if (h != NULL) {
            if (hub != NULL)
                *hub = h;
            continue;
        }
        /* EEXIST: another process holds the bus's lock and is bringing its
         * hub up at this moment; its socket appears in a moment. */
        if (errno != EEXIST || now_ms() > deadline) {
            if (errno == EEXIST)
                errno = ENODEV;
            return -1;
        }
        poll(NULL, 0, 5);
    }
}

int vcan_join_or_host(const char *name, vcan_hub **hub)
{
    return join_or_host(name, hub, 0);
}

/* True when the descriptor is still the watched participant's socket. */
static int same_socket(const watched *w)
{
    struct stat st;
    return fstat(w->fd, &st) == 0 && st.st_dev == w->dev && st.st_ino == w->ino;
}

static int ended(int fd)
{
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

/* Watches the connection the participant's descriptor stands for now, for
 * its end; lock held.  0, or -1 when it cannot be watched. */
static int arm(watched *w)
{
    struct epoll_event ev;

    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = w->tag = next_tag++;
    if (epoll_ctl(epoll_set, EPOLL_CTL_ADD, w->fd, &ev) == 0)
        return 0;
    return errno == EEXIST ? epoll_ctl(epoll_set, EPOLL_CTL_MOD, w->fd, &ev) : -1;
}

/* Joins again for an ended participant; lock held.  1 rejoined, 0 left
 * alone, -1 failed (the descriptor stays at the ended connection). */
static int rejoin_locked(watched *w)
{
    struct stat st;
    int s;

    if (!same_socket(w) || !ended(w->fd) || stopped_here(w->name))
        return 0;
    /* Hubs started here for others are never stopped: they serve the bus
     * for as long as this process lives.
     *
     * The new connection keeps its hub's greeting queued.  A thread of the
     * owner may be asleep in poll or select on this descriptor: woken by
     * the end of the old connection, it looks at the descriptor again, but
     * only at what it refers to then, and it stays queued on the old
     * connection only.  Were the new connection silent at that moment, the
     * thread would sleep on for as long as the bus carries frames; the
     * greeting makes it readable until the owner reads it. */
    s = join_or_host(w->name, NULL, 1);
    if (s < 0)
        return -1;
    /* Joining takes a moment: the owner may have closed the descriptor
     * meanwhile, and its number may stand for something else now. */
    if (!same_socket(w) || dup3(s, w->fd, O_CLOEXEC) < 0) {
        close(s);
        return -1;
    }
    close(s);
    if (fstat(w->fd, &st) == 0) {
        w->dev = st.st_dev;
        w->ino = st.st_ino;
    }
    if (arm(w) != 0)
        return -1;
    return 1;
}

static void *watcher(void *arg)
{
    (void)arg;
    for (;;) {
        struct epoll_event ev[16];
        int n = epoll_wait(epoll_set, ev, 16, -1), i;

        if (n < 0) {
            if (errno != EINTR)
                poll(NULL, 0, 100);
            continue;
        }
        pthread_mutex_lock(&lock);
        for (i = 0; i < n; ++i) {
            size_t k;
            int r;
            for (k = 0; k < count && list[k].tag != ev[i].data.u64; ++k)
                ;
            if (k == count)
                continue; /* a registration left behind */
            r = !same_socket(&list[k]) || stopped_here(list[k].name) ? -1 : rejoin_locked(&list[k]);
            if (r == 0 && arm(&list[k]) == 0)
                continue; /* still the live connection */
            if (r != 1) {
                /* Closed, reused, ended for good here, or no bus to be
                 * had: not watched any more. */
                if (same_socket(&list[k]))
                    epoll_ctl(epoll_set, EPOLL_CTL_DEL, list[k].fd, NULL);
                list[k] = list[--count];
            }
        }
        pthread_mutex_unlock(&lock);
    }
    return NULL;
}

/* A fork while the watcher holds the lock must not leave the child with a
 * lock nobody will release; the child has no watcher thread and starts its
 * own when it joins a bus. */
static void before_fork(void)
{
    pthread_mutex_lock(&lock);
}
static void after_fork_parent(void)
{
    pthread_mutex_unlock(&lock);
}
static void after_fork_child(void)
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock, &a);
    pthread_mutexattr_destroy(&a);
    /* The parent's epoll set is shared with the child; the child makes one
     * of its own. */
    if (epoll_set >= 0)
        close(epoll_set);
    epoll_set = -1;
    started = 0;
    count = 0;
}

void vcan_watch(int fd, const char *name)
{
    static int atfork_set;
    struct stat st;
    size_t i;

    if (fstat(fd, &st) != 0)
        return;
    pthread_mutex_lock(&lock);
    if (!atfork_set) {
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        atfork_set = 1;
    }
    if (!started) {
        pthread_t t;
        pthread_attr_t attr;
        epoll_set = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_set < 0) {
            pthread_mutex_unlock(&lock);
            return;
        }
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&t, &attr, watcher, NULL) != 0) {
            pthread_attr_destroy(&attr);
            close(epoll_set);
            epoll_set = -1;
            pthread_mutex_unlock(&lock);
            return;
        }
        pthread_attr_destroy(&attr);
        started = 1;
    }
    for (i = 0; i < count && list[i].fd != fd; ++i)
        ;
    if (i == count) {
        if (count == cap) {
            size_t c = cap ? cap * 2 : 8;
            watched *l = realloc(list, c * sizeof *l);
            if (l == NULL) {
                pthread_mutex_unlock(&lock);
                return;
            }
            list = l;
            cap = c;
        }
        count++;
    }
    list[i].fd = fd;
    list[i].dev = st.st_dev;
    list[i].ino = st.st_ino;
    strncpy(list[i].name, name, VCAN_NAME_MAX);
    list[i].name[VCAN_NAME_MAX] = 0;
    if (arm(&list[i]) != 0)
        list[i] = list[--count];
    pthread_mutex_unlock(&lock);
}

int vcan_rejoin(int fd)
{
    size_t i;
    int r = 0;

    pthread_mutex_lock(&lock);
    for (i = 0; i < count; ++i)
        if (list[i].fd == fd) {
            if (!same_socket(&list[i]))
                break;
            r = ended(fd) ? rejoin_locked(&list[i]) : 1;
            break;
        }
    pthread_mutex_unlock(&lock);
    return r;
}

const char *vcan_rejoin_version(void)
{
    return VCS_ID;
}
