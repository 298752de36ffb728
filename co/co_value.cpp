// CANopen values as bytes.  See co_value.h.
#include "co/co_value.h"
#include "co/co_value_vcsid.h"

#include "co/co_protocol.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace co {

namespace {

// Converts between number text and the little-endian bytes of CANopen data types. Text is trimmed
// and turned by parseNumber or parseNodeIdSum into a Number, which encodeInteger checks against
// the type's range before putLittleEndian writes the bytes; unsignedValue, signedValue and
// integerText go the other way. parseDefaultValue ties the text side together and picks the
// reading by data type. No state is kept between calls: results come back through reference
// parameters, and the bool returned tells whether they may be used.
std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

// Takes digits only, with no sign or blanks. On failure v may hold the digits read so far, so
// callers must check the result first.
bool parseUnsigned(const std::string& s, uint64_t& v, bool& pattern)
{
    v = 0;
    pattern = false;
    if (s.empty())
        return false;
    unsigned base = 10;
    size_t i = 0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
        if (i == s.size())
            return false;
    } else if (s[0] == '0' && s.size() > 1) {
        // A lone "0" stays decimal and so is no pattern; "010" gives 8, and "08" fails at the
        // digit check below.
        base = 8;
        i = 1;
    }
    pattern = base != 10;
    for (; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (static_cast<unsigned>(d) >= base)
            return false;
        // Tests before multiplying, since unsigned overflow would wrap silently. In decimal,
        // 1844674407370955161 may be followed by 5 but not by 6.
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
            return false;
        v = v * base + static_cast<uint64_t>(d);
    }
    return true;
}

bool iequalsNodeId(const std::string& s, size_t at)
{
    static const char kNodeId[] = "$NODEID";
    if (s.size() < at + 7)
        return false;
    for (size_t i = 0; i < 7; ++i)
        if (std::toupper(static_cast<unsigned char>(s[at + i])) != kNodeId[i])
            return false;
    return true;
}

// A sum of terms, each $NODEID or an unsigned number.
bool parseNodeIdSum(const std::string& s, uint8_t nodeId, Number& n)
{
    // The pattern flag stays false for a sum, even with hexadecimal terms, so encodeInteger holds
    // sums for signed types to the positive range.
    n = Number();
    size_t start = 0;
    for (;;) {
        const size_t plus = s.find('+', start);
        // An empty term, as in "5+", reaches parseUnsigned and is refused there.
        const std::string term = trim(s.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        uint64_t v = 0;
        if (term.size() == 7 && iequalsNodeId(term, 0)) {
            // For node 5, "$NODEID+0x180" adds 5 and 0x180 to 0x185.
            v = nodeId;
        } else {
            bool pattern;
            if (!parseUnsigned(term, v, pattern))
                return false;
        }
        if (n.magnitude > UINT64_MAX - v)
            return false;
        n.magnitude += v;
        if (plus == std::string::npos)
            return true;
        start = plus + 1;
    }
}

bool hexBytes(const std::string& s, Bytes& out)
{
    if (s.empty() || s.size() % 2)
        return false;
    // Collected locally so that out is untouched when a later pair is bad; parseDefaultValue then
    // stores the text as characters.
    Bytes bytes;
    bytes.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        uint8_t b = 0;
        const auto r = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + i + 2)
            return false;
        bytes.push_back(b);
    }
    out = bytes;
    return true;
}

void putLittleEndian(uint64_t raw, size_t size, Bytes& out)
{
    // Bytes beyond the eighth stay zero, as a shift by 64 or more is undefined. 0x185 in two bytes
    // becomes 85 01.
    out.assign(size, 0);
    for (size_t i = 0; i < size && i < 8; ++i)
        out[i] = static_cast<uint8_t>(raw >> (8 * i));
}

}  // namespace

bool parseNumber(const std::string& text, Number& n)
{
    n = Number();
    std::string s = trim(text);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        n.negative = s[0] == '-';
        // The text is not trimmed again, so a blank or second sign after the first makes
        // parseUnsigned fail.
        s = s.substr(1);
    }
    return parseUnsigned(s, n.magnitude, n.pattern);
}

bool encodeInteger(int t, const Number& n, Bytes& out)
{
    const int size = co_type_size(t);
    out.assign(static_cast<size_t>(size), 0);
    if (!co_type_is_integer(t))
        return false;
    const int bits = size * 8;
    // A 64-bit type needs its own case because shifting by the full width is undefined.
    const uint64_t umax = bits == 64 ? UINT64_MAX : ((uint64_t(1) << bits) - 1);
    uint64_t raw;
    if (t == CO_TYPE_BOOLEAN) {
        if ((n.negative && n.magnitude != 0) || n.magnitude > 1)
            return false;
        raw = n.magnitude;
    } else if (co_type_is_signed(t)) {
        const uint64_t pmax = umax >> 1;
        if (n.negative) {
            // The negative side reaches one further than the positive: INTEGER8 takes -128 but not
            // 128.
            if (n.magnitude > pmax + 1)
                return false;
            // Two's complement cut to the type's width: -1 as INTEGER8 gives 0xFF.
            raw = (~n.magnitude + 1) & umax;
        } else {
            // 0xFF passes for INTEGER8 as a bit pattern, while decimal 255 exceeds 127 and is
            // refused.
            if (n.magnitude > (n.pattern ? umax : pmax))
                return false;
            raw = n.magnitude;
        }
    } else {
        if ((n.negative && n.magnitude != 0) || n.magnitude > umax)
            return false;
        raw = n.magnitude;
    }
    putLittleEndian(raw, static_cast<size_t>(size), out);
    return true;
}

uint64_t unsignedValue(const Bytes& bytes)
{
    uint64_t raw = 0;
    const size_t size = bytes.size() < 8 ? bytes.size() : 8;
    for (size_t i = 0; i < size; ++i)
        raw |= uint64_t(bytes[i]) << (8 * i);
    return raw;
}

int64_t signedValue(const Bytes& bytes)
{
    uint64_t raw = unsignedValue(bytes);
    const size_t size = bytes.size() < 8 ? bytes.size() : 8;
    // Copies the sign bit into the unused upper bytes: the single byte FF becomes -1. Sizes 0 and
    // 8 are left out because their shifts would be out of range.
    if (size > 0 && size < 8 && ((raw >> (size * 8 - 1)) & 1))
        raw |= ~uint64_t(0) << (size * 8);
    return static_cast<int64_t>(raw);
}

std::string integerText(int t, const Bytes& bytes)
{
    char buf[32];
    if (co_type_is_signed(t))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(signedValue(bytes)));
    else
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(unsignedValue(bytes)));
    return buf;
}

bool parseReal(const std::string& text, double& value)
{
    const std::string s = trim(text);
    if (s.empty())
        return false;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (*first == '+') {
        ++first;  // from_chars takes no plus sign
        // Without this check "+-5" would be read as -5.
        if (first == last || *first == '+' || *first == '-')
            return false;
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d, std::chars_format::general);
    // Requires the whole text to be consumed, so "1.5x" fails; value is written only on success.
    if (r.ec != std::errc() || r.ptr != last)
        return false;
    value = d;
    return true;
}

bool hasNodeId(const std::string& s)
{
    // Adding to i instead of subtracting from the size avoids unsigned wrap-around on texts
    // shorter than seven characters.
    for (size_t i = 0; i + 7 <= s.size(); ++i)
        if (iequalsNodeId(s, i))
            return true;
    return false;
}

bool parseDefaultValue(int t, const std::string& text, uint8_t nodeId, Bytes& out)
{
    const std::string s = trim(text);
    const int size = co_type_size(t);
    // Set before any parsing, so that an empty text or a failed number leaves the type's zero
    // behind.
    out.assign(static_cast<size_t>(size), 0);
    switch (t) {
    case CO_TYPE_VISIBLE_STRING: out.assign(s.begin(), s.end()); return true;
    case CO_TYPE_OCTET_STRING:
    case CO_TYPE_DOMAIN:
        // Only an even, unbroken run of digits counts: "12AB" gives two bytes, "12A" three
        // characters.
        if (!hexBytes(s, out))
            out.assign(s.begin(), s.end());
        return true;
    case CO_TYPE_REAL32:
    case CO_TYPE_REAL64: {
        if (s.empty())
            return true;
        // Must come before parseReal, which would stop at the x. For REAL32, 0x3F800000 is 1.0,
        // stored as 00 00 80 3F.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            // The bit pattern of the floating-point value.
            Number n;
            if (!parseNumber(s, n) || (size == 4 && n.magnitude > 0xFFFFFFFFu))
                return false;
            putLittleEndian(n.magnitude, static_cast<size_t>(size), out);
            return true;
        }
        double d = 0;
        if (!parseReal(s, d))
            return false;
        if (t == CO_TYPE_REAL32) {
            const float f = static_cast<float>(d);
            std::memcpy(out.data(), &f, 4);
        } else {
            std::memcpy(out.data(), &d, 8);
        }
        return true;
    }
    default: break;
    }
    // Catches types without a fixed size that the switch does not name, before the number parsing
    // below.
    if (size == 0) {
        out.assign(s.begin(), s.end());
        return true;
    }
    if (s.empty())
        return true;
    Number n;
    // A $NODEID anywhere selects the sum reading, which takes no minus sign in its terms.
    if (!(hasNodeId(s) ? parseNodeIdSum(s, nodeId, n) : parseNumber(s, n)))
        return false;
    if (co_type_is_integer(t)) {
        if (!encodeInteger(t, n, out)) {
            out.assign(static_cast<size_t>(size), 0);
            return false;
        }
        return true;
    }
    // DATE, TIME_OF_DAY, TIME_DIFFERENCE: the number as little-endian bytes.
    if (n.negative)
        return false;
    putLittleEndian(n.magnitude, static_cast<size_t>(size), out);
    return true;
}

const char* valueVersion()
{
    return VCS_ID;
}

}  // namespace co
