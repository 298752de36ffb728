/*
 * Turns CANopen parameter values from text into little-endian bytes and back again, with a
 * per-type descriptor steering both directions. A caller first gets the descriptor from
 * typeByDataType and hands it to a parser or to formatValue. parseDcfValue adds the file's
 * stricter checks and then relies on parseSheetValue, which leaves the basic conversion to the
 * protocol core and corrects it for 4-byte reals and for date and time types. The descriptor cache
 * is the only state shared between calls, and a mutex guards it.
 */
#include "net/NetValue.h"

#include "access/ParamValue.h"
#include "co/co_protocol.h"
#include "co/co_value.h"

#include <map>
#include <mutex>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tnet {

namespace {

// Strips blanks and tabs at both ends, but a carriage return only at the end, where a CRLF line
// leaves one.
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Shifting rather than copying memory makes the result independent of the host's byte order:
// 0x1234 with size 2 gives 34 12. The vector's old content is replaced.
void putLE(uint64_t v, int size, std::vector<uint8_t> &bytes)
{
    bytes.assign(static_cast<size_t>(size), 0);
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes missing from a short vector count as zero and those past size are ignored, so a length
// mismatch never reads outside the vector.
uint64_t getLE(const std::vector<uint8_t> &bytes, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size && i < static_cast<int>(bytes.size()); ++i)
        v |= static_cast<uint64_t>(bytes[static_cast<size_t>(i)]) << (8 * i);
    return v;
}

bool encodeReal(const ValueType &type, double d, const std::string &text, std::vector<uint8_t> &bytes,
                std::string &error)
{
    if (type.size == 4) {
        float f = 0;
        if (!toReal32(d, f)) {
            error = "value out of range for r32: '" + trim(text) + "'";
            return false;
        }
        // The bit pattern is copied, not the number converted: 1.0 is 0x3F800000 and goes out as
        // 00 00 80 3F.
        uint32_t u;
        std::memcpy(&u, &f, 4);
        putLE(u, 4, bytes);
    } else {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        putLE(u, 8, bytes);
    }
    return true;
}

}  // namespace

// The returned pointer stays good after the lock is released, because a std::map does not move its
// entries on later inserts and nothing here erases or changes one. Types without a value form are
// not cached and are looked up again each time.
const ValueType *typeByDataType(int dataType)
{
    static std::mutex lock;
    static std::map<int, ValueType> known;
    std::lock_guard<std::mutex> guard(lock);
    const auto it = known.find(dataType);
    if (it != known.end())
        return &it->second;
    ValueType t{dataType, CParamValue::gatewayName(dataType), co_type_size(dataType), ValueKind::Unsigned};
    if (!t.name)
        t.name = co_type_name(dataType);
    // Unsigned is what remains when no other kind matches, so it also covers types such as DATE
    // that are not integers. Only these remaining types are held to 1 to 8 bytes, the most a
    // uint64_t can carry.
    if (co_type_is_signed(dataType))
        t.kind = ValueKind::Signed;
    else if (co_type_is_real(dataType))
        t.kind = ValueKind::Real;
    else if (dataType == CO_TYPE_VISIBLE_STRING)
        t.kind = ValueKind::Text;
    else if (dataType == CO_TYPE_OCTET_STRING)
        t.kind = ValueKind::Octets;
    else if (dataType == CO_TYPE_DOMAIN)
        t.kind = ValueKind::Domain;
    else if (t.size == 0 || t.size > 8)
        return nullptr;  // structure types and unknown indexes: no value form
    return &known.emplace(dataType, t).first->second;
}

bool parseSheetValue(const ValueType &type, const std::string &text, int nodeId, std::vector<uint8_t> &bytes,
                     std::string &error)
{
    // Must come before the cast to uint8_t below, which would turn 261 into node 5. Text without
    // $NODEID passes with any nodeId.
    if (co::hasNodeId(text) && (nodeId < 1 || nodeId > 127)) {
        error = "$NODEID without a node-id: '" + text + "'";
        return false;
    }
    if (!co::parseDefaultValue(type.dataType, text, static_cast<uint8_t>(nodeId), bytes)) {
        // The text is parsed again only to choose the message: one that reads as a number, or
        // holds $NODEID, was out of range; anything else was no value at all.
        co::Number n;
        double d = 0;
        if (co::parseNumber(text, n) || co::hasNodeId(text) || (type.kind == ValueKind::Real && co::parseReal(text, d)))
            error = "value out of range for " + std::string(type.name) + ": '" + trim(text) + "'";
        else
            error = "not a " + std::string(type.name) + " value: '" + trim(text) + "'";
        return false;
    }
    // Replaces the bytes already made, so that toReal32 decides the range and rounding of a 4-byte
    // real. If parseReal does not take the text, the earlier bytes stand.
    if (type.kind == ValueKind::Real && type.size == 4) {
        double d = 0;
        if (co::parseReal(text, d))
            return encodeReal(type, d, text, bytes, error);
    }
    // DATE, TIME_OF_DAY and TIME_DIFFERENCE take a number as their bytes:
    // one wider than the type would lose its high bytes.
    if (type.kind == ValueKind::Unsigned && !co_type_is_integer(type.dataType) && type.size > 0 && type.size < 8) {
        co::Number n;
        if (co::parseNumber(text, n) && (n.magnitude >> (8 * type.size)) != 0) {
            error = "value out of range for " + std::string(type.name) + ": '" + trim(text) + "'";
            bytes.assign(static_cast<size_t>(type.size), 0);
            return false;
        }
    }
    return true;
}

std::string tooLongText(size_t bytes)
{
    return "The text is too long: a string parameter takes at most " + std::to_string(kMaxStringBytes)
           + " bytes, this one needs " + std::to_string(bytes) + ".";
}

bool parseDcfValue(const ValueType &type, const std::string &text, int nodeId, std::vector<uint8_t> &bytes,
                   std::string &error, bool &noValue)
{
    noValue = false;
    bytes.clear();
    const std::string t = trim(text);
    if (t.empty()) {
        noValue = true;
        error = "no value in the file (empty ParameterValue): left out";
        return false;
    }
    // Trimming has already removed trailing carriage returns, so one found here lies before other
    // text.
    if (t.find('\r') != std::string::npos || t.find('\0') != std::string::npos) {
        error = "the value holds a carriage return or NUL byte, which a DCF line cannot carry";
        return false;
    }
    if (type.kind == ValueKind::Octets || type.kind == ValueKind::Domain) {
        bool hex = t.size() % 2 == 0;
        // The cast matters: isxdigit is undefined for negative values, which a plain char above
        // 0x7F can be.
        for (char c : t)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (!hex) {
            error = "not hexadecimal bytes: '" + t + "' (a " + std::string(type.name)
                    + " value is an even number of hexadecimal digits without prefix or blanks, 4142 for the bytes "
                      "41 42)";
            return false;
        }
    }
    if (!parseSheetValue(type, t, nodeId, bytes, error))
        return false;
    // The limit is on the encoded bytes, not on characters, so it can only be checked after
    // parsing.
    if (type.kind == ValueKind::Text && bytes.size() > kMaxStringBytes) {
        error = tooLongText(bytes.size());
        return false;
    }
    return true;
}

bool toReal32(double d, float &f)
{
    // The limit is 2^128 - 2^103, halfway between FLT_MAX (2^128 - 2^104) and 2^128. The halfway
    // point itself is refused.
    const double limit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
    if (std::isfinite(d) && std::fabs(d) >= limit)
        return false;
    // Finite values between FLT_MAX and the limit are set to FLT_MAX by hand, as casting a double
    // outside float's range is undefined. Infinities and NaN take the plain cast.
    f = std::fabs(d) > FLT_MAX && std::isfinite(d) ? (d > 0 ? FLT_MAX : -FLT_MAX) : static_cast<float>(d);
    return true;
}

std::string formatValue(const ValueType &type, const std::vector<uint8_t> &bytes)
{
    char buf[64];
    switch (type.kind) {
    case ValueKind::Unsigned:
        // Two digits per byte keep leading zeros: 1000 as a 2-byte value becomes 0x03E8.
        std::snprintf(buf, sizeof buf, "0x%0*llX", type.size * 2,
                      static_cast<unsigned long long>(getLE(bytes, type.size)));
        return buf;
    case ValueKind::Signed: {
        uint64_t v = getLE(bytes, type.size);
        const int bits = type.size * 8;
        // Extends the sign to 64 bits: the single byte FE has bit 7 set, becomes
        // 0xFFFFFFFFFFFFFFFE and prints as -2. An 8-byte value needs no extension, and shifting by
        // 64 would be undefined.
        if (bits < 64 && (v >> (bits - 1)) & 1)
            v |= ~0ULL << bits;
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        return buf;
    }
    case ValueKind::Real:
        if (type.size == 4) {
            const uint32_t u = static_cast<uint32_t>(getLE(bytes, 4));
            float f;
            std::memcpy(&f, &u, 4);
            // Nine significant digits are enough to get the same float back, and 17 do the same
            // for a double below.
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
        } else {
            const uint64_t u = getLE(bytes, 8);
            double d;
            std::memcpy(&d, &u, 8);
            std::snprintf(buf, sizeof buf, "%.17g", d);
        }
        return buf;
    case ValueKind::Text: {
        std::string s(bytes.begin(), bytes.end());
        // The text ends at the first NUL, so padding after a string is not written out.
        const size_t nul = s.find('\0');
        return nul == std::string::npos ? s : s.substr(0, nul);
    }
    case ValueKind::Octets:
    case ValueKind::Domain: {
        std::string s;
        for (uint8_t b : bytes) {
            // Digits are joined without prefix or blanks, the only form parseDcfValue accepts for
            // these kinds.
            std::snprintf(buf, sizeof buf, "%02X", b);
            s += buf;
        }
        return s;
    }
    }
    return std::string();
}

std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        // The blank goes before each byte but the first, so none trails.
        if (i)
            s += ' ';
        s += buf;
    }
    return s;
}

}  // namespace tnet
