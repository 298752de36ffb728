/*
 * SDO client of the CANopen master library (CiA 301).
 *
 * Reads and writes one entry (index, sub-index) of a remote node's object
 * dictionary: expedited and segmented download (write) and upload (read),
 * no block transfer.  Requests go to 0x600 + node-id through controller
 * object 0, responses come from 0x580 + node-id through object 1; both are
 * configured for each transfer and freed before it returns.  Every call runs
 * one complete transfer and blocks (sleeping in poll) until it ends; each single
 * response is awaited at most sdo_timeout milliseconds (500 by default).
 *
 * Results: 0 success; negative, a result code (RC_*); positive, the SDO abort
 * code with which the server aborted.  When the client aborts by itself
 * (time-out, bad answer, toggle error) it sends the abort frame to the server
 * and returns a negative result code.  A server abort frame carrying the
 * code 0 is a malformed answer and gives RC_FORMAT_ERROR.
 *
 * A write of 0 bytes runs a segmented download announcing size 0 followed by
 * one empty last segment.  Plain C with C linkage; single-threaded, shares
 * cop_error and cop_buffer with the master API.
 */
#ifndef TESSARO_COP_SDO_H
#define TESSARO_COP_SDO_H

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Abort codes the client itself sends. */
#define SDO_ABORT_TOGGLE          0x05030000UL
#define SDO_ABORT_TIMEOUT         0x05040000UL
#define SDO_ABORT_COMMAND         0x05040001UL
#define SDO_ABORT_GENERAL         0x08000000UL

/* Writes length bytes (0..32767) of data. */
long sdo_write(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data);
/* Reads into data, which has room for max bytes; *length receives the number
 * of bytes stored (the answer is cut to max).  A shorter answer is followed
 * by a zero byte when there is room for it. */
long sdo_read(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max);
/* Sets the per-response time-out in milliseconds; returns the previous one. */
WORD sdo_timeout(WORD milliseconds);

long sdo_write_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE value);
long sdo_write_16bit(BYTE node_id, WORD index, BYTE subindex, WORD value);
long sdo_write_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD value);
/* Typed reads: a longer answer gives its first bytes, a shorter one
 * RC_INVALID_LENGTH. */
long sdo_read_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE *value);
long sdo_read_16bit(BYTE node_id, WORD index, BYTE subindex, WORD *value);
long sdo_read_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD *value);

/* The download and upload procedures behind sdo_write and sdo_read.  They
 * do not check the node-id; a missing buffer gives RC_FATAL, a length that
 * does not fit the procedure (expedited: 1 to 4, segmented: 0 or more)
 * RC_ILLEGAL_PARAMETER. */
long sdo_expedited(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data);
long sdo_segmented(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data);
long sdo_receive(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max);

/* Version-control identification of this module. */
const char *sdo_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_COP_SDO_H */
