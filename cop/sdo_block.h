/*
 * SDO block transfer of the CANopen master library (CiA 301), beside the
 * expedited and segmented transfers of sdo.h.
 *
 * Moves values of any size up to 4 GiB - 1 to and from a remote node's
 * object dictionary: block download (write) and block upload (read) in
 * sub-blocks of up to 127 segments of seven bytes, each sub-block answered
 * by one acknowledge of the receiver, both ends checked by the CRC-16 of
 * sdo_crc.h.  The data comes from a reader callback and goes to a writer
 * callback chunk by chunk, so that no value has to fit in memory at once;
 * two convenience calls work on a memory buffer.  A progress callback
 * learns the bytes done after each sub-block (segment, in the segmented
 * form) and can stop the transfer.
 *
 * A node that refuses block transfer (it answers the block initiate with
 * abort 0x05040001, command specifier not valid) or does not answer it at
 * all within the time-out is served by the segmented transfer at once,
 * and remembered: later calls for that node-id go straight to the
 * segmented transfer until sdo_block_forget().  sdo_block_enable(0) sends
 * every call the segmented way.  The segmented form here has the same
 * frames as sdo.h's but 32-bit sizes; values of 1 to 4 bytes go expedited.
 *
 * A block upload offers the server the protocol switch threshold
 * SDO_BLOCK_SWITCH_THRESHOLD: a value that short may come back as an
 * expedited or segmented upload instead, which is taken as well.
 *
 * Requests go to 0x600 + node-id through controller object 0, responses
 * come from 0x580 + node-id through object 1, both freed before a call
 * returns; each single response is awaited at most sdo_timeout()
 * milliseconds.  Results as in sdo.h: 0 success; negative, a result code
 * (RC_*); positive, the SDO abort code with which the server aborted.
 * When the client gives up it sends the abort frame first: 0x05040000 on a
 * time-out (RC_TIMEOUT), 0x05040001 on an answer that does not belong in
 * the phase (RC_FORMAT_ERROR), 0x05040002 on a block size out of 1..127,
 * 0x05040003 on a sequence number out of range (RC_FORMAT_ERROR), 0x05030000
 * on a toggle error (RC_FORMAT_ERROR), 0x05040004 on a CRC that does not
 * match the data received (RC_CHECKSUM_ERROR), 0x08000000 when a callback
 * asked to stop (RC_CANCELLED, or the callback's own negative result).
 *
 * Plain C with C linkage; single-threaded, shares cop_error and cop_buffer
 * with the master API.
 */
#ifndef TESSARO_COP_SDO_BLOCK_H
#define TESSARO_COP_SDO_BLOCK_H

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Segments per sub-block the client asks for in a block upload. */
#define SDO_BLOCK_SIZE_MAX 127
/* Largest value (bytes) the server may send as an expedited or segmented
 * upload instead of a block upload: up to four segments the block form
 * takes more frames than the segmented one. */
#define SDO_BLOCK_SWITCH_THRESHOLD 28

/* Gives the next bytes of a download: stores 1 to max bytes at buffer and
 * returns how many.  Called until the size given to the download has been
 * delivered; 0 before that (the source ran dry) ends the transfer with
 * RC_INVALID_LENGTH, a negative result ends it with that result code. */
typedef long (*sdo_block_reader)(void *user, BYTE *buffer, DWORD max);
/* Takes the next length bytes of an upload, in order; 0 to go on, a
 * negative result code to end the transfer with it. */
typedef long (*sdo_block_writer)(void *user, const BYTE *data, DWORD length);
/* Bytes done so far and the total (0 while an upload's size is not
 * known); a non-zero result stops the transfer with RC_CANCELLED. */
typedef int (*sdo_block_progress)(void *user, DWORD done, DWORD total);

/* Writes size bytes taken from reader.  progress may be null. */
long sdo_block_download(BYTE node_id, WORD index, BYTE subindex, DWORD size, sdo_block_reader reader,
                        sdo_block_progress progress, void *user);
/* Reads the value, handing it to writer; *size (may be null) receives the
 * number of bytes received, 0 on failure.  progress may be null. */
long sdo_block_upload(BYTE node_id, WORD index, BYTE subindex, sdo_block_writer writer, sdo_block_progress progress,
                      void *user, DWORD *size);

/* Writes length bytes of data (data may be null for 0 bytes). */
long sdo_block_write(BYTE node_id, WORD index, BYTE subindex, DWORD length, const BYTE *data);
/* Reads into data, which has room for max bytes; *length receives the
 * number of bytes stored (the value is cut to max, as sdo_read does).  A
 * shorter value is followed by a zero byte when there is room for it. */
long sdo_block_read(BYTE node_id, WORD index, BYTE subindex, DWORD *length, BYTE *data, DWORD max);

/* Block transfer on (1, the default) or off (0: every call takes the
 * segmented form); returns the previous setting. */
int sdo_block_enable(int on);
/* 1 unless the node-id has been found not to do block transfer. */
int sdo_block_supported(BYTE node_id);
/* Forgets which nodes refused block transfer: every node is tried again. */
void sdo_block_forget(void);

/* Version-control identification of this module. */
const char *sdo_block_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_COP_SDO_BLOCK_H */
