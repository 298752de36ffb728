/*
 * Base64 codec for whole buffers.  See co_base64.h.
 */
#include "co/co_base64.h"
#include "co/co_base64_vcsid.h"

/* Converts whole buffers to and from Base64 text in one pass, with all working state in locals.
   Encoding indexes this alphabet with 6-bit pieces of each three-byte group, while decoding maps
   characters back through co_base64_value, whose ranges must agree with the order here. Both check
   the room before the first write, but a bad character found midway leaves the bytes decoded so
   far in out. */
const char co_base64_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int co_base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

size_t co_base64_encoded_size(size_t n)
{
    /* Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters, 0 bytes give 0. */
    return (n + 2) / 3 * 4;
}

long co_base64_encode(const uint8_t *in, size_t n, char *out, size_t room)
{
    const size_t size = co_base64_encoded_size(n);
    size_t i, o = 0;
    if (!out || room < size + 1 || (n && !in))
        return -1;
    for (i = 0; i < n; i += 3) {
        const size_t left = n - i;
        uint32_t v = (uint32_t)in[i] << 16;
        if (left > 1)
            v |= (uint32_t)in[i + 1] << 8;
        if (left > 2)
            v |= in[i + 2];
        out[o++] = co_base64_alphabet[(v >> 18) & 63];
        out[o++] = co_base64_alphabet[(v >> 12) & 63];
        out[o++] = left > 1 ? co_base64_alphabet[(v >> 6) & 63] : '=';
        out[o++] = left > 2 ? co_base64_alphabet[v & 63] : '=';
    }
    out[o] = '\0';
    return (long)o;
}

long co_base64_decode(const char *in, size_t n, uint8_t *out, size_t room)
{
    size_t end = n, i, count = 0, needed;
    uint32_t acc = 0;
    int bits = 0;
    if (n && !in)
        return CO_BASE64_INVALID;
    while (end > 0 && in[end - 1] == '=')
        --end;
    /* Padding only completes the last group of four. */
    if (end < n && (n - end > 2 || n % 4 != 0))
        return CO_BASE64_INVALID;
    /* One character carries only 6 bits, too few for a byte. */
    if (end % 4 == 1)
        return CO_BASE64_INVALID;
    /* A short group of 2 or 3 characters yields 1 or 2 bytes, so 7 characters need 3 + 2 = 5. */
    needed = end / 4 * 3 + (end % 4 ? end % 4 - 1 : 0);
    if (needed > room || (needed && !out))
        return CO_BASE64_NO_ROOM;
    for (i = 0; i < end; ++i) {
        const int v = co_base64_value((unsigned char)in[i]);
        if (v < 0)
            return CO_BASE64_INVALID;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[count++] = (uint8_t)(acc >> bits);
            /* Keeps only the bits not yet written, so the test after the loop sees just the
               leftovers: "QUI" leaves 00 and passes, "QUJ" leaves 01 and is refused. */
            acc &= (1u << bits) - 1u;
        }
    }
    /* The bits below the last byte of a short group must be zero. */
    if (acc != 0)
        return CO_BASE64_INVALID;
    return (long)count;
}

const char *co_base64_version(void)
{
    return VCS_ID;
}
