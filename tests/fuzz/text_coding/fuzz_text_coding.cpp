// Fuzz target: the bytes as a text value (a data sheet value, a string read
// from a device).  Decoding never fails; encoding the decoded text for a
// write and decoding that again gives the same text.
#include "dic/TextCoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = textcoding::decode(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray sent = textcoding::encode(text);
    if (textcoding::decode(sent) != text)
        std::abort();
    // Only UTF-8 input can shrink: Latin-1 keeps one character per byte.
    if (text.size() > static_cast<qsizetype>(size))
        std::abort();
    return 0;
}
