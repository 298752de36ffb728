/*
 * Base64 of RFC 4648 (standard alphabet A-Z a-z 0-9 + /, "=" padding) for
 * whole buffers: domain and octet string data in gateway lines and files.
 * Decoding is strict: a character outside the alphabet, padding anywhere but
 * at the end, a wrong amount of padding, a lone last character or set bits
 * below the last byte are errors, so a corrupted text is never taken for
 * data.  Unpadded text is accepted.  Plain C, no state.
 */
#ifndef TESSARO_CO_BASE64_H
#define TESSARO_CO_BASE64_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 64 characters of the alphabet in order, with a terminating zero. */
extern const char co_base64_alphabet[65];

/* Position of c in the alphabet (0 to 63); -1 for any other character. */
int co_base64_value(unsigned char c);

/* Characters that n bytes encode to, padding included. */
size_t co_base64_encoded_size(size_t n);

/* Encodes n bytes into out (room for `room` characters) and ends the text
 * with a zero byte.  Returns the number of characters written without the
 * zero, or -1 (and writes nothing) when room is less than the encoded size
 * plus one. */
long co_base64_encode(const uint8_t *in, size_t n, char *out, size_t room);

#define CO_BASE64_INVALID -1 /* not Base64 text */
#define CO_BASE64_NO_ROOM -2 /* the decoded bytes do not fit */

/* Decodes the n characters at in into out (room for `room` bytes).  Returns
 * the number of bytes, CO_BASE64_INVALID or CO_BASE64_NO_ROOM. */
long co_base64_decode(const char *in, size_t n, uint8_t *out, size_t room);

const char *co_base64_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_CO_BASE64_H */
