/*
 * NMT services: one two-byte frame on identifier 0 per command.
 */
#include "cop/netcontrol.h"
#include "cop/nodelink.h"
#include "cop/netcontrol_vcsid.h"

static long nmt_command(BYTE specifier, BYTE node_id)
{
    /* Node-ids 128 to 255 are negative as a signed byte: no such node. */
    if (node_id > 127) {
        cop_error = RC_ILLEGAL_NODE_ID;
        return cop_error;
    }
    cop_buffer[0] = specifier;
    cop_buffer[1] = node_id;
    cop_error = cop_transmit(0, 2, cop_buffer);
    return cop_error;
}

long nmt_start_remote_node(BYTE node_id)
{
    return nmt_command(NMT_START_REMOTE_NODE, node_id);
}
long nmt_stop_remote_node(BYTE node_id)
{
    return nmt_command(NMT_STOP_REMOTE_NODE, node_id);
}
long nmt_enter_preoperational(BYTE node_id)
{
    return nmt_command(NMT_ENTER_PREOPERATIONAL, node_id);
}
long nmt_reset_node(BYTE node_id)
{
    return nmt_command(NMT_RESET_NODE, node_id);
}
long nmt_reset_communication(BYTE node_id)
{
    return nmt_command(NMT_RESET_COMMUNICATION, node_id);
}

const char *nmt_version(void)
{
    return VCS_ID;
}
