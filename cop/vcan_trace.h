/*
 * Trace lines of CAN frames in the candump style, for the simulator's
 * --trace and for test diagnostics.
 */
#ifndef TESSARO_VCAN_TRACE_H
#define TESSARO_VCAN_TRACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct can_frame;

#define VCAN_LINE_MAX 64 /* enough for one vcan_format_frame line */

/* Formats a frame as one trace line without newline, e.g.
 * "vcan0  605   [8]  40 18 10 01 00 00 00 00"; returns the length written
 * (as snprintf). */
int vcan_format_frame(char *buf, size_t size, const char *ifname, const struct can_frame *frame);

/* Version-control identification of this module. */
const char *vcan_trace_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_VCAN_TRACE_H */
