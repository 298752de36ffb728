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

#define VCAN_FRAME_SIZE   ((ssize_t)sizeof(struct can_frame))
#define VCAN_WELCOME      "TVCB"      /* first packet to a registered participant */
#define VCAN_WELCOME_SIZE 4

/* 1 for a usable bus name, else 0 with errno (EINVAL, ENAMETOOLONG). */
int vcan_valid_name(const char *name);

/* The directory must be ours and closed to everybody else. With create set it
 * is made (mode 0700) when missing. */
int vcan_check_dir(const char *dir, int create);

/* Socket and lock file paths of a bus; -1 when they do not fit. */
int vcan_bus_paths(const char *name, struct sockaddr_un *addr, char *lock, size_t lock_size,
                   char *dir, size_t dir_size);

/* 1 when the peer of the connected unix socket runs as our user. */
int vcan_peer_is_us(int s);

#endif
