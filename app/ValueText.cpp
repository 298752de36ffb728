/*
 * Turns parameter values and raw bytes into text for a display mode, with one snprintf helper
 * doing the printing. Unsigned, octal and hexadecimal integers are first cut to the width of their
 * type, while byte dumps join one printed byte after another.
 */
#include "ValueText.h"
#include "app/ValueText_vcsid.h"

#include <cstdio>

namespace {
template <typename... Args>
QString printed(const char* format, Args... args)
{
    char text[32];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromLatin1(text);
}
}  // namespace

QString formatIntegerValue(bool isSigned, int bits, int64_t value, int mode)
{
    // The printf forms the window has always shown, per width and mode.
    const auto u8 = static_cast<unsigned>(static_cast<uint8_t>(value));
    // A 16-bit -1 becomes 65535 here and so reads 0xFFFF, or 177777 in octal.
    const auto u16 = static_cast<unsigned>(static_cast<uint16_t>(value));
    const auto u32 = static_cast<unsigned long>(static_cast<uint32_t>(value));
    if (mode == displayDecimal) {
        // Signed decimals carry a sign: 5 reads +5. The value must come in sign-extended, as 255
        // for an 8-bit type would read +255, not -1.
        if (isSigned)
            return bits == 32 ? printed("%+li", static_cast<long>(value)) : printed("%+i", static_cast<int>(value));
        return bits == 8 ? printed("%u", u8) : bits == 16 ? printed("%u", u16) : printed("%lu", u32);
    }
    if (mode == displayOctal)
        return bits == 8 ? printed("%03o", u8) : bits == 16 ? printed("%06o", u16) : printed("%011lo", u32);
    return bits == 8 ? printed("0x%02X", u8) : bits == 16 ? printed("0x%04X", u16) : printed("0x%08lX", u32);
}

QString formatByteDump(const uint8_t* data, int length, int mode)
{
    QString text;
    for (int i = 0; i < length; ++i) {
        if (mode == displayDecimal)
            text += printed("%u ", static_cast<unsigned>(data[i]));
        else if (mode == displayOctal)
            text += printed("%03o ", static_cast<unsigned>(data[i]));
        else
            text += printed("0x%02X ", static_cast<unsigned>(data[i]));
    }
    return text;
}

QString formatTimeBytes(const uint8_t* data, int length, int mode)
{
    // Mode 0 falls through to the hexadecimal form.
    return formatByteDump(data, length, mode == displayOctal ? displayOctal : 0);
}

const char* valueText_version()
{
    return VCS_ID;
}
