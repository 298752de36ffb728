#include "net/NetValue.h"

#include "co/co_value.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace tnet {

namespace {

const ValueType kTypes[] = {
    {0x0001, "b", 1, ValueKind::Unsigned},   {0x0002, "i8", 1, ValueKind::Signed},
    {0x0003, "i16", 2, ValueKind::Signed},   {0x0004, "i32", 4, ValueKind::Signed},
    {0x0005, "u8", 1, ValueKind::Unsigned},  {0x0006, "u16", 2, ValueKind::Unsigned},
    {0x0007, "u32", 4, ValueKind::Unsigned}, {0x0008, "r32", 4, ValueKind::Real},
    {0x0009, "vs", 0, ValueKind::Text},      {0x000A, "os", 0, ValueKind::Octets},
    {0x000C, "t", 6, ValueKind::Unsigned},   {0x000D, "td", 6, ValueKind::Unsigned},
    {0x000F, "d", 0, ValueKind::Domain},     {0x0010, "i24", 3, ValueKind::Signed},
    {0x0011, "r64", 8, ValueKind::Real},     {0x0012, "i40", 5, ValueKind::Signed},
    {0x0013, "i48", 6, ValueKind::Signed},   {0x0014, "i56", 7, ValueKind::Signed},
    {0x0015, "i64", 8, ValueKind::Signed},   {0x0016, "u24", 3, ValueKind::Unsigned},
    {0x0018, "u40", 5, ValueKind::Unsigned}, {0x0019, "u48", 6, ValueKind::Unsigned},
    {0x001A, "u56", 7, ValueKind::Unsigned}, {0x001B, "u64", 8, ValueKind::Unsigned},
};

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

bool parseHex(const std::string &text, std::vector<uint8_t> &bytes, std::string &error)
{
    std::string digits;
    std::string s = trim(text);
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2);
    for (char c : s) {
        if (c == ' ' || c == '\t')
            continue;
        if (!isxdigit(static_cast<unsigned char>(c))) {
            error = "not hexadecimal bytes: '" + text + "'";
            return false;
        }
        digits += c;
    }
    if (digits.size() % 2) {
        error = "odd number of hexadecimal digits: '" + text + "'";
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

void putLE(uint64_t v, int size, std::vector<uint8_t> &bytes)
{
    bytes.assign(static_cast<size_t>(size), 0);
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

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
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
            error = "value out of range for r32: '" + trim(text) + "'";
            return false;
        }
        const float f = static_cast<float>(d);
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

const ValueType *typeByName(const std::string &name)
{
    for (const auto &t : kTypes)
        if (strcasecmp(t.name, name.c_str()) == 0)
            return &t;
    return nullptr;
}

const ValueType *typeByDataType(int dataType)
{
    for (const auto &t : kTypes)
        if (t.dataType == dataType)
            return &t;
    return nullptr;
}

bool parseValue(const ValueType &type, const std::string &text, std::vector<uint8_t> &bytes, std::string &error)
{
    switch (type.kind) {
    case ValueKind::Unsigned:
    case ValueKind::Signed: {
        co::Number n;
        if (!co::parseNumber(text, n)) {
            error = "not a number: '" + text + "'";
            return false;
        }
        const bool fits = type.dataType == 0x000C || type.dataType == 0x000D
                              ? !n.negative && (n.magnitude >> 48) == 0
                              : co::encodeInteger(type.dataType, n, bytes);
        if (!fits) {
            error = "value out of range for " + std::string(type.name) + ": '" + trim(text) + "'";
            return false;
        }
        if (type.dataType == 0x000C || type.dataType == 0x000D)
            putLE(n.magnitude, type.size, bytes);
        return true;
    }
    case ValueKind::Real: {
        double d = 0;
        if (!co::parseReal(text, d)) {
            error = "not a number: '" + text + "'";
            return false;
        }
        return encodeReal(type, d, text, bytes, error);
    }
    case ValueKind::Text:
        bytes.assign(text.begin(), text.end());
        return true;
    case ValueKind::Octets:
    case ValueKind::Domain:
        return parseHex(text, bytes, error);
    }
    return false;
}

bool parseSheetValue(const ValueType &type, const std::string &text, int nodeId, std::vector<uint8_t> &bytes,
                     std::string &error)
{
    if (co::hasNodeId(text) && (nodeId < 1 || nodeId > 127)) {
        error = "$NODEID without a node-id: '" + text + "'";
        return false;
    }
    if (!co::parseDefaultValue(type.dataType, text, static_cast<uint8_t>(nodeId), bytes)) {
        co::Number n;
        double d = 0;
        if (co::parseNumber(text, n) || co::hasNodeId(text) || (type.kind == ValueKind::Real && co::parseReal(text, d)))
            error = "value out of range for " + std::string(type.name) + ": '" + trim(text) + "'";
        else
            error = "not a " + std::string(type.name) + " value: '" + trim(text) + "'";
        return false;
    }
    if (type.kind == ValueKind::Real && type.size == 4) {
        double d = 0;
        if (co::parseReal(text, d))
            return encodeReal(type, d, text, bytes, error);
    }
    return true;
}

std::string formatValue(const ValueType &type, const std::vector<uint8_t> &bytes)
{
    char buf[64];
    switch (type.kind) {
    case ValueKind::Unsigned:
        std::snprintf(buf, sizeof buf, "0x%0*llX", type.size * 2,
                      static_cast<unsigned long long>(getLE(bytes, type.size)));
        return buf;
    case ValueKind::Signed: {
        uint64_t v = getLE(bytes, type.size);
        const int bits = type.size * 8;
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
        const size_t nul = s.find('\0');
        return nul == std::string::npos ? s : s.substr(0, nul);
    }
    case ValueKind::Octets:
    case ValueKind::Domain: {
        std::string s;
        for (uint8_t b : bytes) {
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
        if (i)
            s += ' ';
        s += buf;
    }
    return s;
}

}  // namespace tnet
