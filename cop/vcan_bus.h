/*
 * Virtual CAN bus in user space, and the choice between it and SocketCAN.
 *
 * Many machines have no CAN hardware and a kernel without PF_CAN.  The
 * virtual bus stands in for a vcan interface with default raw-socket
 * options: every frame written by one participant reaches every other
 * participant of the same bus, in the order written, and is not echoed to
 * its writer.  Each participant has its own bounded receive queue
 * (VCAN_QUEUE_FRAMES deep); a participant that stops reading loses the
 * newest frames once that queue is full, and never blocks the bus or the
 * others.  A participant that dies leaves the others running.
 *
 * A bus is a hub thread in some process (the device simulator, a test)
 * listening on a unix SOCK_SEQPACKET socket "<name>.bus" in a per-user
 * directory: $XDG_RUNTIME_DIR/tessaro-vcan when set, else
 * /tmp/tessaro-vcan-<uid> created with mode 0700.  Participants of another
 * user are refused (peer credentials are checked on both sides).
 *
 * A participant descriptor behaves like a raw CAN socket for the controller:
 * select with a zero time-out, read and write of 16-byte struct can_frame
 * records (one record per read or write).  Write with send(..., MSG_NOSIGNAL)
 * or vcan_write_frame so that a vanished hub is an error, not a signal.
 * A participant of vcan_join that was joined again after its hub went reads
 * a 4-byte greeting of the new hub first, no frame; vcan_read_frame skips it.
 *
 * This unit is the participant side; the hub is vcan_hub.h, the trace
 * lines vcan_trace.h.  Plain C, thread-safe.
 */
#ifndef TESSARO_VCAN_BUS_H
#define TESSARO_VCAN_BUS_H

#include <stddef.h>

/* The hub and the trace lines have units of their own; most users of the
 * bus want them too. */
#include "cop/vcan_hub.h"
#include "cop/vcan_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

struct can_frame;

#define VCAN_NAME_MAX 15        /* longest bus / interface name */
#define VCAN_QUEUE_FRAMES 65536 /* frames a participant may fall behind */

/* Opens a bus participant for the interface name with the controller's rule:
 * a SocketCAN socket of the given family/type/protocol bound to the
 * interface; only when socket() fails with EAFNOSUPPORT or no network
 * interface of that name exists, the virtual bus of that name if one is
 * running.  Returns the descriptor, or -1 with errno set (ENAMETOOLONG for a
 * name above 15 characters, ENODEV when neither exists).  No descriptor is
 * left open on failure. */
int vcan_open_socket(const char *ifname, int family, int type, int protocol);

/* vcan_open_socket with PF_CAN, SOCK_RAW, CAN_RAW. */
int vcan_open(const char *ifname);

/* Joins the virtual bus of that name only; -1 with errno when none runs.
 * The participant outlives the hub's process: when the hub goes, a
 * background thread joins again (hosting the hub here when nobody else
 * does) under the same descriptor number; frames in flight are lost and
 * writes fail until then.  Not after this process stopped that hub. */
int vcan_join(const char *name);

/* Joins the bus, and when none runs brings up its hub in this process
 * (*hub set then, else untouched); two processes doing so at once both end
 * up on one hub.  -1 with errno on failure. */
int vcan_join_or_host(const char *name, vcan_hub **hub);

/* Joins again at once for a participant whose hub has gone, as the
 * background thread would.  1 when fd is a live participant afterwards,
 * 0 when it is no watched participant or its bus ended here, -1 when no
 * bus could be had. */
int vcan_rejoin(int fd);

/* 1 when a virtual bus of that name is running, else 0. */
int vcan_bus_running(const char *name);

/* Writes the per-user bus directory (without creating it) into buf;
 * 0 on success, -1 when it does not fit.  $XDG_RUNTIME_DIR/tessaro-vcan
 * when set, else $TMPDIR (or /tmp)/tessaro-vcan-<uid>; when another user
 * has taken that name, ~/.cache/tessaro-vcan, and vcan_bus_dir_problem
 * names the taken path and its owner. */
int vcan_bus_dir(char *buf, size_t size);

/* Why the bus directory is not the usual one (a text naming the path and
 * its owner), or NULL when it is. */
const char *vcan_bus_dir_problem(void);

/* Writes one frame; 1 when all 16 bytes went out, else 0. Never raises SIGPIPE. */
int vcan_write_frame(int fd, const struct can_frame *frame);

/* Waits up to timeout_ms (-1: for ever) for a frame and reads it:
 * 1 frame read, 0 none arrived in time, -1 error or end of the bus.  The
 * greeting of a hub joined again is passed over. */
int vcan_read_frame(int fd, struct can_frame *frame, int timeout_ms);

/* Version-control identification of this module. */
const char *vcan_bus_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_VCAN_BUS_H */
