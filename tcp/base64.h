/*
 * Base64 codec of the gateway client.
 *
 * Domain data travels in the gateway's command and answer lines as Base64
 * text (standard alphabet A-Z a-z 0-9 + /, "=" for padding).  Each call
 * codes exactly one group: up to three bytes to four characters, or up to
 * four characters back to bytes.  The callers walk through their data group
 * by group and place each group themselves.  Pure functions on caller
 * buffers: no allocation, no state.
 */
#ifndef TESSARO_TCP_BASE64_H
#define TESSARO_TCP_BASE64_H

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes the first min(length, 3) bytes of input into one group of four
 * characters, padded with "=".  Writes at most nbyte characters (none when
 * nbyte <= 0) and no terminating zero.  Returns the number of characters
 * that carry data (4, 3 or 2 for three or more, two or one input bytes, 0
 * for none), never more than nbyte. */
int base64_encode(const unsigned char *input, int length, unsigned char *output, int nbyte);

/* Decodes one group of length (1 to 4) Base64 alphabet characters into at
 * most nbyte (capped at 3) bytes.  Returns the number of valid bytes. */
int base64_decode(const unsigned char *input, int length, unsigned char *output, int nbyte);

/* Version-control identification string of this module. */
const char *base64_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_TCP_BASE64_H */
