// Value store of a simulated node: default values, data type sizes and the
// number syntax of data sheets.
#include "sim/SimDictionary.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "sim/SimDictionary_vcsid.h"

namespace tsim {

int typeSize(int t)
{
    switch (t) {
    case dtBoolean: case dtInteger8: case dtUnsigned8: return 1;
    case dtInteger16: case dtUnsigned16: return 2;
    case dtInteger24: case dtUnsigned24: return 3;
    case dtInteger32: case dtUnsigned32: case dtReal32: return 4;
    case dtInteger40: case dtUnsigned40: return 5;
    case dtInteger48: case dtUnsigned48: case dtTimeOfDay: case dtTimeDifference: return 6;
    case dtInteger56: case dtUnsigned56: case dtDate: return 7;
    case dtInteger64: case dtUnsigned64: case dtReal64: return 8;
    default: return 0;
    }
}

bool isSignedType(int t)
{
    return t == dtInteger8 || t == dtInteger16 || t == dtInteger24 || t == dtInteger32 ||
           t == dtInteger40 || t == dtInteger48 || t == dtInteger56 || t == dtInteger64;
}

bool isIntegerType(int t)
{
    return t == dtBoolean || isSignedType(t) || t == dtUnsigned8 || t == dtUnsigned16 ||
           t == dtUnsigned24 || t == dtUnsigned32 || t == dtUnsigned40 || t == dtUnsigned48 ||
           t == dtUnsigned56 || t == dtUnsigned64;
}

static std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

static bool parseUnsigned(const std::string &s, uint64_t &v, bool &pattern)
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
        base = 8;
        i = 1;
    }
    pattern = base != 10;
    for (; i < s.size(); ++i) {
        int c = static_cast<unsigned char>(s[i]), d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        if (static_cast<unsigned>(d) >= base)
            return false;
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
            return false;
        v = v * base + static_cast<uint64_t>(d);
    }
    return true;
}

bool parseInteger(const std::string &text, SimNumber &n)
{
    n = SimNumber();
    std::string s = trim(text);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        n.negative = s[0] == '-';
        s = s.substr(1);
    }
    return parseUnsigned(s, n.magnitude, n.pattern);
}

bool encodeInteger(int t, const SimNumber &n, std::vector<BYTE> &out)
{
    int size = typeSize(t);
    out.assign(static_cast<size_t>(size), 0);
    if (!isIntegerType(t))
        return false;
    const int bits = size * 8;
    const uint64_t umax = bits == 64 ? UINT64_MAX : ((uint64_t(1) << bits) - 1);
    uint64_t raw;
    if (t == dtBoolean) {
        if (n.negative && n.magnitude != 0) return false;
        if (n.magnitude > 1) return false;
        raw = n.magnitude;
    } else if (isSignedType(t)) {
        const uint64_t pmax = umax >> 1;
        if (n.negative) {
            if (n.magnitude > pmax + 1) return false;
            raw = (~n.magnitude + 1) & umax;
        } else {
            if (n.magnitude > (n.pattern ? umax : pmax)) return false;
            raw = n.magnitude;
        }
    } else {
        if (n.negative && n.magnitude != 0) return false;
        if (n.magnitude > umax) return false;
        raw = n.magnitude;
    }
    for (int i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = static_cast<BYTE>(raw >> (8 * i));
    return true;
}

std::string integerText(int t, const std::vector<BYTE> &bytes)
{
    uint64_t raw = 0;
    const size_t size = bytes.size() < 8 ? bytes.size() : 8;
    for (size_t i = 0; i < size; ++i)
        raw |= uint64_t(bytes[i]) << (8 * i);
    if (isSignedType(t) && size > 0 && size < 8 && (raw >> (size * 8 - 1)) & 1)
        raw |= ~uint64_t(0) << (size * 8);
    char buf[32];
    if (isSignedType(t))
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(raw));
    else
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(raw));
    return buf;
}

/* A sum of terms, each $NODEID or an unsigned number, as CiA 306 allows for
 * default values that depend on the node-id. */
static bool parseNodeIdSum(const std::string &s, BYTE nodeId, SimNumber &n)
{
    n = SimNumber();
    size_t start = 0;
    while (start <= s.size()) {
        size_t plus = s.find('+', start);
        std::string term = trim(s.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        uint64_t v = 0;
        if (strcasecmp(term.c_str(), "$NODEID") == 0) {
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
            break;
        start = plus + 1;
    }
    return true;
}

static bool hasNodeId(const std::string &s)
{
    for (size_t i = 0; i + 7 <= s.size(); ++i)
        if (strncasecmp(s.c_str() + i, "$NODEID", 7) == 0)
            return true;
    return false;
}

static bool hexBytes(const std::string &s, std::vector<BYTE> &out)
{
    if (s.empty() || s.size() % 2)
        return false;
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < s.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(s[i])) || !isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        bytes.push_back(static_cast<BYTE>(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    }
    out = bytes;
    return true;
}

bool parseDefault(int t, const std::string &text, BYTE nodeId, std::vector<BYTE> &out)
{
    const std::string s = trim(text);
    const int size = typeSize(t);
    out.assign(static_cast<size_t>(size), 0);
    switch (t) {
    case dtVisibleString:
        out.assign(s.begin(), s.end());
        return true;
    case dtOctetString:
    case dtDomain:
        if (!hexBytes(s, out))
            out.assign(s.begin(), s.end());
        return true;
    case dtReal32:
    case dtReal64: {
        if (s.empty())
            return true;
        char *end = nullptr;
        double d = strtod(s.c_str(), &end);
        if (!end || *end)
            return false;
        if (t == dtReal32) {
            float f = static_cast<float>(d);
            memcpy(out.data(), &f, 4);
        } else {
            memcpy(out.data(), &d, 8);
        }
        return true;
    }
    default:
        break;
    }
    if (size == 0) {
        // A type the simulator does not know: keep the text as bytes.
        out.assign(s.begin(), s.end());
        return true;
    }
    if (s.empty())
        return true;
    SimNumber n;
    bool ok = hasNodeId(s) ? parseNodeIdSum(s, nodeId, n) : parseInteger(s, n);
    if (!ok)
        return false;
    if (isIntegerType(t)) {
        if (!encodeInteger(t, n, out)) {
            out.assign(static_cast<size_t>(size), 0);
            return false;
        }
        return true;
    }
    // DATE, TIME_OF_DAY, TIME_DIFFERENCE: the number as little-endian bytes.
    if (n.negative)
        return false;
    for (int i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = i < 8 ? static_cast<BYTE>(n.magnitude >> (8 * i)) : 0;
    return true;
}

void CSimDictionary::add(const SimEntry &e)
{
    m_entries[{e.index, e.subIndex}] = e;
}

SimEntry *CSimDictionary::find(WORD index, BYTE subIndex)
{
    auto it = m_entries.find({index, subIndex});
    return it == m_entries.end() ? nullptr : &it->second;
}

bool CSimDictionary::hasObject(WORD index) const
{
    auto it = m_entries.lower_bound({index, 0});
    return it != m_entries.end() && it->first.first == index;
}

void CSimDictionary::restoreDefaults(WORD first, WORD last)
{
    for (auto &kv : m_entries)
        if (kv.first.first >= first && kv.first.first <= last)
            kv.second.value = kv.second.defaultValue;
}

const char *CSimDictionary::version()
{
    return VCS_ID;
}

} // namespace tsim
