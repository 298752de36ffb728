/*
 * What the participant side and the hub of the virtual CAN bus share: bus
 * names, the per-user directory with its socket and lock paths, the peer
 * check and the greeting a hub sends to each participant it registers.
 * Private to the bus's own sources.
 */
#ifndef TESSARO_VCAN_LOCAL_H
#define TESSARO_VCAN_LOCAL_H

#include <stddef.h>
#include <sys/un.h>

#define VCAN_FRAME_SIZE ((ssize_t)sizeof(struct can_frame))
#define VCAN_WELCOME "TVCB" /* first packet to a registered participant */
#define VCAN_WELCOME_SIZE 4

/* 1 for a usable bus name, else 0 with errno (EINVAL, ENAMETOOLONG). */
int vcan_valid_name(const char *name);

/* The directory must be ours and closed to everybody else. With create set it
 * is made (mode 0700) when missing. */
int vcan_check_dir(const char *dir, int create);

/* Socket and lock file paths of a bus; -1 when they do not fit. */
int vcan_bus_paths(const char *name, struct sockaddr_un *addr, char *lock, size_t lock_size, char *dir,
                   size_t dir_size);

/* 1 when the peer of the connected unix socket runs as our user. */
int vcan_peer_is_us(int s);

/* Connects to the running hub of a bus as a participant (greeted, send
 * time-out set), without watching it; -1 with errno (ENODEV: none runs).
 * With leave_welcome the hub's greeting stays queued as the first packet
 * to read (vcan_read_frame passes over it). */
int vcan_connect(const char *name, int leave_welcome);

/* Keeps the participant fd of bus `name` joined when its hub goes. */
void vcan_watch(int fd, const char *name);

/* The hub of a bus was stopped (started) by this process: its participants
 * here are not (again) joined once it has gone. */
void vcan_note_hub_stopped(const char *name);
void vcan_note_hub_started(const char *name);

#endif
