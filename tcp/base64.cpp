/*
 * Base64 codec: one group per call, standard alphabet, "=" padding.
 */
#include "tcp/base64.h"
#include "tcp/base64_vcsid.h"

#include "co/co_base64.h"

namespace {

// The alphabet and its positions are the protocol core's.
const char *const kAlphabet = co_base64_alphabet;

/* Alphabet position of c; -1 for a character outside the alphabet. */
int position(unsigned char c)
{
    return co_base64_value(c);
}

}  // namespace

extern "C" int base64_encode(const unsigned char *input, int length, unsigned char *output, int nbyte)
{
    if (!input)
        length = 0;
    const unsigned b0 = length >= 1 ? input[0] : 0u;
    const unsigned b1 = length >= 2 ? input[1] : 0u;
    const unsigned b2 = length >= 3 ? input[2] : 0u;

    unsigned char group[4];
    group[0] = length < 1 ? '=' : kAlphabet[b0 / 4];
    group[1] = length < 1 ? '=' : kAlphabet[(b0 & 3) * 16 + b1 / 16];
    group[2] = length < 2 ? '=' : kAlphabet[(b1 & 15) * 4 + b2 / 64];
    group[3] = length < 3 ? '=' : kAlphabet[b2 & 63];

    int written = 0;
    if (output) {
        for (; written < 4 && written < nbyte; ++written)
            output[written] = group[written];
    }
    int carried = length >= 3 ? 4 : length == 2 ? 3 : length == 1 ? 2 : 0;
    if (carried > written)
        carried = written;
    return carried;
}

extern "C" int base64_decode(const unsigned char *input, int length, unsigned char *output, int nbyte)
{
    if (!input || !output || length <= 0 || nbyte <= 0)
        return 0;
    if (length > 4)
        length = 4;
    if (nbyte > 3)
        nbyte = 3;

    int pos[4];
    bool inAlphabet[4];
    for (int i = 0; i < 4; ++i) {
        const int p = i < length ? position(input[i]) : -1;
        inAlphabet[i] = p >= 0;
        pos[i] = p >= 0 ? p : 0;
    }

    int count = 0;
    output[0] = static_cast<unsigned char>((pos[0] * 4 + pos[1] / 16) & 255);
    if (inAlphabet[0])
        ++count;
    if (nbyte >= 2) {
        output[1] = static_cast<unsigned char>((pos[1] * 16 + pos[2] / 4) & 255);
        /* In a group of two characters the second one only carries padding
         * bits unless its low four bits are set. */
        if (inAlphabet[1] && (length != 2 || (pos[1] & 15) != 0))
            ++count;
    }
    if (nbyte >= 3) {
        output[2] = static_cast<unsigned char>((pos[2] * 64 + pos[3]) & 255);
        if (inAlphabet[2] && (length != 3 || (pos[2] & 3) != 0))
            ++count;
    }
    return count;
}

extern "C" const char *base64_version(void)
{
    return VCS_ID;
}
