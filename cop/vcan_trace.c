/*
 * Trace lines of CAN frames in the style of candump.
 */
#include "cop/vcan_trace.h"

#include <linux/can.h>
#include <stdio.h>
#include <string.h>

#include "cop/vcan_trace_vcsid.h"

/* Builds a candump-style line in a local buffer, identifier first, then length and data bytes or
   the remote mark, and copies it out with one last snprintf. */
int vcan_format_frame(char *buf, size_t size, const char *ifname, const struct can_frame *frame)
{
    char text[VCAN_LINE_MAX + 32];
    int n, i, len;

    /* Error frames keep their flag bit in the output, so 0x20000004 prints as 20000004; extended
       identifiers lose theirs. */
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
        /* A length of 12 prints as [12], but data holds only 8 bytes. */
        len = frame->can_dlc > 8 ? 8 : frame->can_dlc;
        for (i = 0; i < len; ++i)
            n += snprintf(text + n, sizeof text - (size_t)n, " %02X", frame->data[i]);
    }
    /* A result of size or more means buf received a cut line. */
    return snprintf(buf, size, "%s", text);
}

const char *vcan_trace_version(void)
{
    return VCS_ID;
}
