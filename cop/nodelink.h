/*
 * Master API of the CANopen master library (SocketCAN back end).
 *
 * Opens and closes the CAN controller with a bit-rate index, sends single
 * standard data frames, waits for the answer frame of a remote request and
 * gives access to the controller's receive queue and identification texts.
 * The SDO client (sdo.h) and the NMT services (netcontrol.h) share its state:
 * cop_error holds the result of the most recent library call and cop_buffer
 * is the scratch frame they build and receive in.
 *
 * Message objects used: 0 transmits (single frames, NMT, SDO requests),
 * 1 receives (SDO responses, remote-request answers).  Every call frees the
 * objects it configured before it returns.
 *
 * Plain C with C linkage; this unit is also delivered on its own as the
 * relocatable object module nodelink.o.  Not reentrant, single-threaded.
 */
#ifndef TESSARO_COP_NODELINK_H
#define TESSARO_COP_NODELINK_H

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of the most recent call of the master API, SDO client or NMT services. */
extern long cop_error;
/* Scratch frame buffer shared by the master API, SDO client and NMT services. */
extern BYTE cop_buffer[8];
/* Bit-rate index of the open controller (7, 20 kbit/s, before the first cop_init). */
extern BYTE cop_baudrate;

/* Closes the controller if open, opens it on the record's interface and starts
 * it at the bit-rate index; a failure leaves it closed. */
long cop_init(long board, void *param, BYTE baudrate);
/* Closes the controller; always RC_OK. */
long cop_exit(void);
/* Stops the controller, waits 100 ms and starts it at a new bit-rate index;
 * a failed start leaves it initialised and stopped. */
long cop_reset(BYTE baudrate);
/* Sends one standard data frame (cob_id 0..0x7FF, length 0..8). */
long cop_transmit(long cob_id, short length, BYTE *data);
/* Waits for the next frame carrying cob_id (no remote frame is sent); the wait
 * depends on the bit rate (20 to 200 ms).  *length: in, expected data length;
 * out, received length. */
long cop_request(long cob_id, short *length, BYTE *data);
/* Bus load and status; RC_NOT_SUPPORTED on SocketCAN, outputs never written. */
long cop_status(BYTE *status, BYTE *load);
/* Oldest frame of the controller's receive queue, or RC_RX_EMPTY. */
long cop_queue_read(long *cob_id, short *length, BYTE *data);
/* As cop_queue_read, for every frame: 29-bit identifiers too (which
 * cop_queue_read passes over), with the frame's kind in *flags
 * (CAN_QUE_EXTENDED, CAN_QUE_REMOTE of cop/can_ctrl.h). */
long cop_queue_read_frame(long *cob_id, BYTE *flags, short *length, BYTE *data);
/* Empties the receive queue; RC_RX_EMPTY when it was already empty. */
long cop_queue_clear(void);
/* Sleeps until a frame waits in the receive queue or timeout ms have passed,
 * whichever comes first (at once when a frame already waits): RC_OK when one
 * waits, RC_TIMEOUT when none came.  Costs no processor time while waiting. */
long cop_queue_wait(WORD timeout);
/* Stores the bus-load answer in cop_error and returns the queue event
 * (0, RC_RX_EMPTY or RC_QUEUE_OVERRUN), which is cleared by reading it. */
long cop_queue_status(BYTE *status, BYTE *load);
/* Identification texts of the controller. */
char *cop_hardware(void);
char *cop_software(void);
/* Version-control identification of this module. */
const char *cop_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_COP_NODELINK_H */
