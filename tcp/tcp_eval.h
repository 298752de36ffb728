/*
 * Answer evaluation of the gateway client.
 *
 * The gateway answers every command line with one text line: the request's
 * sequence number in square brackets followed by "OK", an error report
 * ("ERROR: n") or the requested data.  This module reads such a line with a
 * small hand-written scanner and turns it into a result code, an SDO abort
 * code and the values the command asked for.  It keeps no state; every
 * function works on the line it is given and on a position inside it.
 *
 * Scanning functions take the line and a pointer to the position (an index
 * into the line) and advance the position past what they consumed.  Blanks
 * are space and tab; the line ends at its terminating zero.
 */
#ifndef TESSARO_TCP_EVAL_H
#define TESSARO_TCP_EVAL_H

#include "common/tessaro_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Token numbers of the two keywords the evaluators act upon. */
#define TOKEN_ERROR 7
#define TOKEN_OK 29

/* Error numbers at or above this value in an error report are SDO abort
 * codes; below it they are the gateway's own error numbers. */
#define TCP_ABORT_CODE_MIN 0x05000000L

/* ---- scanner ---- */

/* Skips blanks; returns the character now at the position (as a signed char
 * value) without consuming it, or -1 at the end of the line or for null
 * arguments. */
int lookahead(const char *line, int *pos);

/* Returns the character at the position and advances by one, or -1 (no
 * advance) at the end of the line or for null arguments. */
int character(const char *line, int *pos);

/* Skips blanks; returns the token number of the first keyword of the
 * keyword table that the text begins with (letter case ignored) and advances
 * past the keyword, or -1 (nothing consumed beyond the blanks). */
int token(const char *line, int *pos);

/* 1 when string begins with keyword, ignoring letter case; 0 otherwise or
 * for null arguments. */
int compare(const char *string, const char *keyword);

/* ---- value parsers: 1 = success, 0 = failure ----
 * Each skips blanks, sets the value to 0 first (when the pointer is given)
 * and reads decimal, octal (leading 0) or hexadecimal (0x, 0X).  A number
 * that is too long or too large is stored all the same and fails. */
int ascii2unsigned8(const char *line, int *pos, unsigned char *value);
int ascii2integer8(const char *line, int *pos, char *value);
int ascii2unsigned16(const char *line, int *pos, unsigned short *value);
int ascii2integer16(const char *line, int *pos, short *value);
int ascii2unsigned32(const char *line, int *pos, unsigned long *value);
int ascii2integer32(const char *line, int *pos, long *value);

/* Base64 text into buffer (room nbyte bytes, the rest is dropped); the
 * number of bytes into *length.  Trailing "=" padding is consumed. */
int ascii2domain(const char *line, int *pos, unsigned char *buffer, int *length, int nbyte);

/* Quoted ("" stands for one quote) or bare text into buffer: at most
 * nbyte - 1 characters and a terminating zero; nothing at all when
 * nbyte <= 0.  The number of characters stored into *length.  Inside quotes
 * tabs, line feeds and bytes from 0x80 up are text, as gateways pass them;
 * a bare text ends at a blank or control character. */
int ascii2string(const char *line, int *pos, char *buffer, int *length, int nbyte);

/* ---- evaluators ----
 * An answer holds exactly what was asked for: "OK", one value, or an error
 * report ("ERROR:0x06020000 #Object does not exist."), then only blanks and
 * the line end.  Anything more, such as the byte dump a gateway sends for a
 * typed read of an object of another size ("91 01 0F 00"), or Base64 with
 * characters outside its alphabet, is RC_FORMAT_ERROR, never a value.  A
 * domain or string answer cut short by a failed transfer
 * ("<partial data>\n...ERROR:0x08000000 #General error.") gives that error.
 * Results: 0 success, RC_FORMAT_ERROR for any deviation from the grammar,
 * RC_NULL_POINTER for a missing output, RC_GATEWAY_ERROR_BASE - n for the
 * gateway's own error n, and for SDO answers RC_TRANSFER_ABORTED with the
 * abort code stored through abort_code (optional, may be null). */
int tcp_eval_response(const char *line);
int tcp_eval_sdo_response(const char *line, long *abort_code);
int tcp_eval_sdo_unsigned8(const char *line, BYTE *value, long *abort_code);
int tcp_eval_sdo_unsigned16(const char *line, WORD *value, long *abort_code);
int tcp_eval_sdo_unsigned32(const char *line, DWORD *value, long *abort_code);
int tcp_eval_sdo_integer8(const char *line, char *value, long *abort_code);
int tcp_eval_sdo_integer16(const char *line, short *value, long *abort_code);
int tcp_eval_sdo_integer32(const char *line, long *value, long *abort_code);
int tcp_eval_sdo_domain(const char *line, short *length, BYTE *data, short nbyte, long *abort_code);
int tcp_eval_sdo_string(const char *line, short *length, char *data, short nbyte, long *abort_code);
/* A received CAN frame "id length b0 b1 ..."; "OK" (nothing waiting) gives
 * RC_RX_EMPTY.  At most eight data bytes are read. */
int tcp_eval_can_message(const char *line, WORD *cob_id, short *length, BYTE *data);
/* The answer frame of a remote request "length b0 b1 ..."; *length is the
 * expected length on entry and the answered length on return. */
int tcp_eval_rtr_message(const char *line, short *length, BYTE *data);

/* Version-control identification string of this module. */
const char *tcp_eval_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_TCP_EVAL_H */
