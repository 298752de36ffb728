/*
 * Gateway client: the second back end of the device access facade.
 *
 * Instead of driving a CAN interface itself, this module connects over
 * TCP/IPv4 to a CANopen gateway and sends it one ASCII command line per
 * request ("[seq] node read 0x1018 0x1 u32").  The gateway performs the SDO
 * transfer, NMT command or CAN frame on its own network and answers with one
 * line, which tcp_eval reads.  Domain data travels as Base64.
 *
 * One gateway connection per process (module-level state); every call blocks
 * until the answer has been read or the answer time-out has expired (the
 * gateway's SDO time-out plus a margin, 5 s unless set otherwise).  Not safe
 * for concurrent use.
 *
 * Results: 0 success; negative result codes (common/tessaro_defs.h):
 * RC_SEND_ERROR when the line could not be sent (also with no connection),
 * RC_TIMEOUT when the gateway did not answer within the answer time-out,
 * RC_FORMAT_ERROR when the connection closed before the answer or the answer
 * is malformed, RC_GATEWAY_ERROR_BASE - n for the gateway's own error n (also
 * when the gateway refused this client with error n and closed the
 * connection); the SDO commands return the positive SDO abort code when the
 * transfer was aborted.  top_error_text() says what went wrong in words.
 */
#ifndef TESSARO_TCP_OPEN_H
#define TESSARO_TCP_OPEN_H

#include <stddef.h>

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the command line buffer, terminating zero included. */
#define TOP_LINE_SIZE 1024
/* Largest value in bytes that the window reads in one go. */
#define TOP_VALUE_MAX 1024
/* The answer line buffer grows with the answer up to this many bytes: room
 * for the Base64 text of the largest value a read takes (32,767 bytes) with
 * the sequence number and an error report after it.  A longer line is no
 * answer. */
#define TOP_ANSWER_MAX (64 * 1024)
/* Answer time-out by default: the margin above the gateway's SDO time-out
 * (500 ms until set_sdo_timeout changes it), 5 s in all. */
#define TOP_ANSWER_MARGIN_MS 4500

/* Connects to addr:port (IPv4, host byte order) and keeps a copy of the
 * settings (may be null).  No command is sent.  RC_OK or RC_CONNECT_ERROR,
 * also when the address does not answer the connection attempt within a
 * few seconds.  An open connection is closed first. */
int top_init(DWORD addr, WORD port, const struct _top_settings *settings, BYTE baudrate);
/* Closes the connection: RC_OK, or RC_NOT_INITIALIZED when none is open. */
int top_exit(void);
/* Ends a command's wait for its answer at once; it returns RC_TIMEOUT.  The
 * only function that may be called from another thread while a command
 * waits: it shuts the connection down, and the next command connects again
 * to the same gateway.  Nothing happens while no connection is open. */
void top_interrupt(void);

/* "init <bit-rate index>": RC_OK once the line was sent, whatever the answer. */
int top_reset(BYTE baudrate);
/* "set sdo_timeout <ms>"; *old_value (optional) := 0, the gateway does not
 * report the previous value. */
int top_timeout(WORD new_value, WORD *old_value);

/* SDO domain write and read.  A write whose Base64 text does not fit the
 * command line (more than top_write_room bytes, about 740), or with a
 * negative length, is refused with RC_INVALID_LENGTH before anything is
 * sent.  A read takes answers of up to 32,767 bytes (bytes beyond max are
 * dropped); a failed read leaves *length as it was. */
int top_write(BYTE node_id, WORD index, BYTE subindex, short length, BYTE *data);
int top_read(BYTE node_id, WORD index, BYTE subindex, short *length, BYTE *data, short max);
/* The most data bytes a domain write of this entry carries in one command
 * line (with the next sequence number). */
int top_write_room(BYTE node_id, WORD index, BYTE subindex);

/* Typed SDO writes and reads. */
int top_write_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE value);
int top_read_8bit(BYTE node_id, WORD index, BYTE subindex, BYTE *value);
int top_write_16bit(BYTE node_id, WORD index, BYTE subindex, WORD value);
int top_read_16bit(BYTE node_id, WORD index, BYTE subindex, WORD *value);
int top_write_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD value);
int top_read_32bit(BYTE node_id, WORD index, BYTE subindex, DWORD *value);

/* NMT commands. */
int top_start_remote_node(BYTE node_id);
int top_stop_remote_node(BYTE node_id);
int top_enter_preoperational(BYTE node_id);
int top_reset_node(BYTE node_id);
int top_reset_communication(BYTE node_id);

/* CAN frames.  top_transmit sends one data frame (length 0 to 8, else
 * RC_ILLEGAL_PARAMETER without traffic); top_request asks for the answer
 * frame of a remote request (*length: expected length in, received out);
 * top_queue_read fetches the oldest received frame (RC_RX_EMPTY when none). */
int top_transmit(long cob_id, short length, BYTE *data);
int top_request(long cob_id, short *length, BYTE *data);
int top_queue_read(long *cob_id, short *length, BYTE *data);

/* Not offered by the gateway: RC_NOT_SUPPORTED, no traffic, nothing written. */
int top_status(BYTE *status, BYTE *load);
int top_queue_status(BYTE *status, BYTE *load);
int top_queue_clear(void);

/* Asks the gateway whether it answers this client: "info version", whose
 * answer, whatever it says (an error report included), shows that the
 * gateway serves us.  RC_OK, or the failure of the command (RC_TIMEOUT for a
 * silent gateway, the gateway's error when it refused this client). */
int top_probe(void);

/* The gateway's hardware, software and copyright texts into a buffer of
 * size bytes (zero-terminated). */
int top_hardware(char *version, short size);
int top_software(char *version, short size);
int top_copyright(char *string, short size);

/* The answer time-out in milliseconds: how long a command waits for its
 * answer line.  A value > 0 fixes it; 0 or less restores the default, the
 * gateway's SDO time-out (as last set by top_timeout, else 500 ms) plus
 * TOP_ANSWER_MARGIN_MS.  Returns the previous setting (0: the default). */
long top_set_answer_timeout(long milliseconds);
/* The answer time-out in force, in milliseconds. */
long top_answer_timeout(void);

/* What went wrong in the last connection attempt or command, in words
 * ("connection to 127.0.0.1:60999 refused", "the gateway did not answer
 * within 5 s", "the gateway refused this client: ERROR:102 #..."); empty
 * after a success and for an SDO abort, whose code says it all. */
const char *top_error_text(void);

/* Reads one answer line from fd into buf (room nbyte, always zero-
 * terminated when nbyte > 0; bytes beyond the room are dropped up to the
 * line end).  A line ends with CR LF; a line feed alone belongs to the line.
 * Returns the number of bytes stored (CR LF included), the count so far
 * when the peer closed in mid-line, 0 on time-out or failure. */
int readline(int fd, char *buf, size_t nbyte);

/* Version-control identification string of this module. */
const char *top_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_TCP_OPEN_H */
