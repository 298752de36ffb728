/*
 * NMT services of the CANopen master library.
 *
 * Sends the five network-management commands of CiA 301 that change the
 * state of remote nodes: one unconfirmed frame on identifier 0 with the
 * command specifier and the node-id (0 addresses every node).  Nothing is
 * awaited.  Built on the master API (nodelink.h), whose cop_buffer and
 * cop_error it shares.
 *
 * Plain C with C linkage; this unit is also delivered on its own as the
 * relocatable object module netcontrol.o.  Single-threaded.
 */
#ifndef TESSARO_COP_NETCONTROL_H
#define TESSARO_COP_NETCONTROL_H

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command specifiers of the NMT frame. */
#define NMT_START_REMOTE_NODE 0x01
#define NMT_STOP_REMOTE_NODE 0x02
#define NMT_ENTER_PREOPERATIONAL 0x80
#define NMT_RESET_NODE 0x81
#define NMT_RESET_COMMUNICATION 0x82

/* Each returns RC_OK, RC_ILLEGAL_NODE_ID for node-ids 128 to 255 (nothing is
 * sent), or the transmission result (RC_NOT_INITIALIZED, RC_NOT_STARTED,
 * RC_TX_BUSY).  Node-id 0 addresses all nodes. */
long nmt_start_remote_node(BYTE node_id);
long nmt_stop_remote_node(BYTE node_id);
long nmt_enter_preoperational(BYTE node_id);
long nmt_reset_node(BYTE node_id);
long nmt_reset_communication(BYTE node_id);

/* Version-control identification of this module. */
const char *nmt_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_COP_NETCONTROL_H */
