/*
 * Answer evaluation of the gateway client: scanner, keyword table, value
 * parsers and one evaluator per kind of answer.
 */
#include "tcp/tcp_eval.h"
#include "tcp/tcp_eval_vcsid.h"

#include "tcp/base64.h"

#include <climits>
#include <cstdint>

namespace {

struct Keyword {
    const char *text;
    int token;
};

/* Tested in this order; the first keyword the text begins with wins, so the
 * longer spellings stand before their prefixes ("comm" after
 * "communication", "e" after every other word beginning with e). */
const Keyword kKeywords[] = {
    {"b", 0},
    {"communication", 1},
    {"comm", 1},
    {"copyright", 2},
    {"disable", 3},
    {"d", 4},
    {"emcy", 5},
    {"enable", 6},
    {"error", 7},
    {"event", 8},
    {"execute", 9},
    {"exec", 9},
    {"exit", 10},
    {"e", 7},
    {"firmware", 11},
    {"guarding", 12},
    {"hardware", 13},
    {"heartbeat", 14},
    {"i8", 18},
    {"i16", 19},
    {"i24", 20},
    {"i32", 21},
    {"i40", 22},
    {"i48", 23},
    {"i56", 24},
    {"i64", 25},
    {"id", 15},
    {"info", 16},
    {"init", 17},
    {"network", 26},
    {"node", 27},
    {"ok", 29},
    {"os", 28},
    {"pdo", 30},
    {"preoperational", 31},
    {"preop", 31},
    {"p", 30},
    {"r32", 33},
    {"r64", 34},
    {"read", 32},
    {"receive", 35},
    {"recv", 35},
    {"restore", 37},
    {"reset", 36},
    {"rpdo", 38},
    {"rtr", 39},
    {"r", 32},
    {"sdo_timeout", 40},
    {"set", 42},
    {"send", 41},
    {"software", 43},
    {"start", 44},
    {"stop", 45},
    {"store", 46},
    {"sync", 47},
    {"td", 49},
    {"tpdo", 50},
    {"t", 48},
    {"u8", 52},
    {"u16", 53},
    {"u24", 54},
    {"u32", 55},
    {"u40", 56},
    {"u48", 57},
    {"u56", 58},
    {"u64", 59},
    {"user", 60},
    {"us", 51},
    {"version", 61},
    {"vs", 62},
    {"wait", 63},
    {"write", 64},
    {"w", 64},
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 73, "keyword table");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool valid(const char *line, const int *pos)
{
    return line && pos && *pos >= 0;
}

void skipBlanks(const char *line, int *pos)
{
    while (isBlank(line[*pos]))
        ++*pos;
}

/* Digit value of c in the given base, or -1. */
int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

/* The limits of one numeric parser. */
struct NumberRule {
    bool isSigned;
    int decDigits;
    uint64_t decMaxPositive;
    uint64_t decMaxNegative;
    int octDigits;
    uint64_t octMax;
    int hexDigits;
};

const NumberRule kU8 = {false, 3, 255, 0, 3, 0377, 2};
const NumberRule kI8 = {true, 3, 127, 128, 3, 0377, 2};
const NumberRule kU16 = {false, 5, 65535, 0, 6, 0177777, 4};
const NumberRule kI16 = {true, 5, 32767, 32768, 6, 0177777, 4};
const NumberRule kU32 = {false, 10, 4294967295u, 0, 11, 037777777777, 8};
const NumberRule kI32 = {true, 10, 2147483647u, 2147483648u, 11, 037777777777, 8};

struct Number {
    uint64_t magnitude = 0; /* modulo 2^64 when far too long; then it fails anyway */
    bool negative = false;
    bool ok = false;
};

/* Reads a number by the common syntax: a leading 0 selects octal, 0x or 0X
 * hexadecimal, anything else starting with a digit is decimal (with an
 * optional sign for the signed parsers).  Leading zeros do not count as
 * significant digits.  Stops at the first character that cannot continue the
 * number. */
Number parseNumber(const char *line, int *pos, const NumberRule &rule)
{
    Number n;
    if (!valid(line, pos))
        return n;
    skipBlanks(line, pos);
    int p = *pos;
    int base = 10;
    int maxDigits = rule.decDigits;
    uint64_t max = rule.decMaxPositive;

    if (rule.isSigned && (line[p] == '+' || line[p] == '-')) {
        n.negative = line[p] == '-';
        if (n.negative)
            max = rule.decMaxNegative;
        ++p;
        if (!isDigit(line[p])) {
            *pos = p;
            return n;
        }
    } else if (line[p] == '0') {
        ++p;
        if (line[p] == 'x' || line[p] == 'X') {
            ++p;
            base = 16;
            maxDigits = rule.hexDigits;
            max = UINT64_MAX; /* the digit count bounds it */
        } else {
            base = 8;
            maxDigits = rule.octDigits;
            max = rule.octMax;
        }
    } else if (!isDigit(line[p])) {
        *pos = p;
        return n;
    }

    while (line[p] == '0')
        ++p;
    int digits = 0;
    for (int d; (d = digitValue(line[p], base)) >= 0; ++p) {
        n.magnitude = n.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        ++digits;
    }
    *pos = p;
    n.ok = digits <= maxDigits && n.magnitude <= max;
    return n;
}

/* The number as a two's complement pattern of 64 bits (decimal negatives
 * negated, octal and hexadecimal taken as they are). */
uint64_t pattern(const Number &n)
{
    return n.negative ? (0 - n.magnitude) : n.magnitude;
}

/* Whether only blanks and the line end (CR LF, either alone, or nothing)
 * follow the position: an answer holds exactly what was asked for. */
bool atAnswerEnd(const char *line, int pos)
{
    skipBlanks(line, &pos);
    if (line[pos] == '\r')
        ++pos;
    if (line[pos] == '\n')
        ++pos;
    return line[pos] == '\0';
}

/* The rest of an error report after its number: nothing, or blanks and the
 * gateway's text after "#" ("ERROR:0x06020000 #Object does not exist."). */
bool errorReportEnd(const char *line, int pos)
{
    skipBlanks(line, &pos);
    return line[pos] == '#' || atAnswerEnd(line, pos);
}

/* Reads an error report "error : n" after the sequence prefix.  Returns 0
 * when a part is missing. */
bool errorReport(const char *line, int *pos, long *number)
{
    if (token(line, pos) != TOKEN_ERROR)
        return false;
    if (lookahead(line, pos) != ':')
        return false;
    character(line, pos);
    return ascii2integer32(line, pos, number) == 1 && errorReportEnd(line, *pos);
}

/* A gateway error n as result code -600 - n.  A number that would make the
 * result zero or positive, or not representable, is no valid error report:
 * an error report must never read as success or as an abort. */
int gatewayError(long n)
{
    const long long rc = static_cast<long long>(RC_GATEWAY_ERROR_BASE) - static_cast<long long>(n);
    if (rc >= 0 || rc < INT_MIN)
        return RC_FORMAT_ERROR;
    return static_cast<int>(rc);
}

/* Error report of an SDO answer: abort codes are stored and reported as
 * RC_TRANSFER_ABORTED, smaller numbers are the gateway's own errors. */
int sdoError(const char *line, int *pos, long *abort_code)
{
    long n = 0;
    if (!errorReport(line, pos, &n))
        return RC_FORMAT_ERROR;
    if (n >= TCP_ABORT_CODE_MIN) {
        if (abort_code)
            *abort_code = n;
        return RC_TRANSFER_ABORTED;
    }
    return gatewayError(n);
}

/* A long answer that the gateway had begun to stream when the transfer
 * failed ends in a line feed, "..." and the error report:
 * "<partial data>\n...ERROR:0x08000000 #General error.\r\n".  True when
 * such a tail starts at the position. */
bool abortTail(const char *line, int pos)
{
    if (line[pos] != '\n' || line[pos + 1] != '.' || line[pos + 2] != '.' || line[pos + 3] != '.')
        return false;
    pos += 4;
    long n = 0;
    return errorReport(line, &pos, &n);
}

/* Error report of a non-SDO answer: always -600 - n. */
int plainError(const char *line, int *pos)
{
    long n = 0;
    if (!errorReport(line, pos, &n))
        return RC_FORMAT_ERROR;
    return gatewayError(n);
}

/* "[" number "]" at the start of every answer. */
bool prefix(const char *line, int *pos)
{
    if (lookahead(line, pos) != '[')
        return false;
    character(line, pos);
    if (!ascii2unsigned32(line, pos, nullptr))
        return false;
    if (lookahead(line, pos) != ']')
        return false;
    character(line, pos);
    return true;
}

/* Common frame of the typed reads: a value starting with a digit (or a sign
 * for the signed ones) is parsed by parse; anything else must be an error
 * report. */
template <typename T, typename Parse>
int typedRead(const char *line, T *value, long *abort_code, bool allowSign, Parse parse)
{
    int pos = 0;
    if (!line || !prefix(line, &pos))
        return RC_FORMAT_ERROR;
    const int c = lookahead(line, &pos);
    if (isDigit(c) || (allowSign && (c == '+' || c == '-'))) {
        if (!value)
            return RC_NULL_POINTER;
        if (abort_code)
            *abort_code = 0;
        /* Exactly one value: a gateway answers a read whose type size
         * differs from the object's with a dump of the object's bytes
         * ("91 01 0F 00"), whose first byte is no value of the type. */
        return parse(line, &pos, value) && atAnswerEnd(line, pos) ? RC_OK : RC_FORMAT_ERROR;
    }
    return sdoError(line, &pos, abort_code);
}

/* Common frame of the domain and string reads.  parse reads the value and
 * tells whether it is complete (a quoted text needs its closing quote).
 * After the value only the line end may follow, or the tail of a transfer
 * that failed after the gateway had begun to stream the answer: then the
 * result is that error, and the partial value is no value. */
template <typename T, typename Parse>
int bufferRead(const char *line, short *length, T *data, short nbyte, long *abort_code, Parse parse)
{
    int pos = 0;
    if (!line || !prefix(line, &pos))
        return RC_FORMAT_ERROR;
    lookahead(line, &pos);
    if (compare(line + pos, "error:"))
        return sdoError(line, &pos, abort_code);
    if (!length || !data)
        return RC_NULL_POINTER;
    int count = 0;
    bool complete = false;
    if (!parse(line, &pos, data, &count, nbyte, &complete))
        return RC_FORMAT_ERROR;
    if (abortTail(line, pos)) {
        pos += 4;
        return sdoError(line, &pos, abort_code);
    }
    if (!complete || !atAnswerEnd(line, pos))
        return RC_FORMAT_ERROR;
    if (abort_code)
        *abort_code = 0;
    *length = static_cast<short>(count);
    return RC_OK;
}

/* Reads count (at most eight) data bytes into data; data may be null only
 * to check the syntax. */
bool dataBytes(const char *line, int *pos, short count, BYTE *data)
{
    const int n = count < 8 ? count : 8;
    for (int i = 0; i < n; ++i) {
        unsigned char b = 0;
        if (!ascii2unsigned8(line, pos, &b))
            return false;
        if (data)
            data[i] = b;
    }
    return true;
}

}  // namespace

/* ---- scanner ---- */

extern "C" int lookahead(const char *line, int *pos)
{
    if (!valid(line, pos))
        return -1;
    skipBlanks(line, pos);
    const char c = line[*pos];
    return c == '\0' ? -1 : static_cast<signed char>(c);
}

extern "C" int character(const char *line, int *pos)
{
    if (!valid(line, pos))
        return -1;
    const char c = line[*pos];
    if (c == '\0')
        return -1;
    ++*pos;
    return static_cast<signed char>(c);
}

extern "C" int token(const char *line, int *pos)
{
    if (!valid(line, pos))
        return -1;
    skipBlanks(line, pos);
    for (const Keyword &k : kKeywords) {
        if (compare(line + *pos, k.text)) {
            int len = 0;
            while (k.text[len])
                ++len;
            *pos += len;
            return k.token;
        }
    }
    return -1;
}

extern "C" int compare(const char *string, const char *keyword)
{
    if (!string || !keyword)
        return 0;
    for (; *keyword; ++string, ++keyword) {
        if (lower(*string) != lower(*keyword))
            return 0; /* also at the end of string */
    }
    return 1;
}

/* ---- value parsers ---- */

extern "C" int ascii2unsigned8(const char *line, int *pos, unsigned char *value)
{
    if (value)
        *value = 0;
    const Number n = parseNumber(line, pos, kU8);
    if (value)
        *value = static_cast<unsigned char>(n.magnitude);
    return n.ok ? 1 : 0;
}

extern "C" int ascii2integer8(const char *line, int *pos, char *value)
{
    if (value)
        *value = 0;
    const Number n = parseNumber(line, pos, kI8);
    if (value)
        *value = static_cast<char>(static_cast<unsigned char>(pattern(n)));
    return n.ok ? 1 : 0;
}

extern "C" int ascii2unsigned16(const char *line, int *pos, unsigned short *value)
{
    if (value)
        *value = 0;
    const Number n = parseNumber(line, pos, kU16);
    if (value)
        *value = static_cast<unsigned short>(n.magnitude);
    return n.ok ? 1 : 0;
}

extern "C" int ascii2integer16(const char *line, int *pos, short *value)
{
    if (value)
        *value = 0;
    const Number n = parseNumber(line, pos, kI16);
    if (value)
        *value = static_cast<short>(static_cast<unsigned short>(pattern(n)));
    return n.ok ? 1 : 0;
}

extern "C" int ascii2unsigned32(const char *line, int *pos, unsigned long *value)
{
    if (value)
        *value = 0;
    const Number n = parseNumber(line, pos, kU32);
    if (value)
        *value = static_cast<unsigned long>(static_cast<uint32_t>(n.magnitude));
    return n.ok ? 1 : 0;
}

extern "C" int ascii2integer32(const char *line, int *pos, long *value)
{
    if (value)
        *value = 0;
    const Number n = parseNumber(line, pos, kI32);
    if (value) {
        if (n.negative) /* decimal with a minus sign: a signed value */
            *value = -static_cast<long>(static_cast<uint32_t>(n.magnitude) & 0xFFFFFFFFu);
        else /* decimal, octal or hexadecimal: unsigned 32 bits */
            *value = static_cast<long>(static_cast<uint32_t>(n.magnitude));
    }
    return n.ok ? 1 : 0;
}

namespace {

bool isBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

/* Base64 run and its padding; *complete is false when the run cannot be
 * Base64 (a lone character in the last group, more padding than a group
 * takes). */
int scanDomain(const char *line, int *pos, unsigned char *buffer, int *length, int nbyte, bool *complete)
{
    if (!valid(line, pos) || !buffer || !length)
        return 0;
    skipBlanks(line, pos);
    *length = 0;
    int p = *pos;
    int run = 0;
    for (;;) {
        /* One group: up to four alphabet characters. */
        int g = 0;
        while (g < 4 && isBase64(line[p + g]))
            ++g;
        if (g == 0)
            break;
        int room = nbyte - *length;
        if (room > 3)
            room = 3;
        if (room > 0)
            *length += base64_decode(reinterpret_cast<const unsigned char *>(line + p), g, buffer + *length, room);
        p += g;
        run += g;
        if (g < 4)
            break;
    }
    int padding = 0;
    while (line[p] == '=') {
        ++p;
        ++padding;
    }
    *pos = p;
    if (complete)
        *complete = run % 4 != 1 && (padding == 0 || (run + padding) % 4 == 0);
    return 1;
}

/* Quoted or bare text; *complete is false for a quoted text without its
 * closing quote.  Inside quotes the gateway passes tabs, line feeds and
 * bytes from 0x80 up as they are; a line feed that starts the tail of a
 * failed transfer ends the text. */
int scanString(const char *line, int *pos, char *buffer, int *length, int nbyte, bool *complete)
{
    if (!valid(line, pos) || !buffer || !length)
        return 0;
    skipBlanks(line, pos);
    *length = 0;
    int p = *pos;
    int stored = 0;
    bool closed = true;
    auto store = [&](char c) {
        if (stored + 1 < nbyte)
            buffer[stored++] = c;
    };
    if (line[p] == '"') {
        ++p;
        closed = false;
        for (;;) {
            const unsigned char c = static_cast<unsigned char>(line[p]);
            if (c < 32 && c != '\t' && (c != '\n' || abortTail(line, p)))
                break; /* other control characters, the line end */
            if (c == '"') {
                if (line[p + 1] != '"') {
                    ++p; /* the closing quote */
                    closed = true;
                    break;
                }
                ++p; /* a doubled quote stands for one */
            }
            store(static_cast<char>(c));
            ++p;
        }
    } else {
        for (; static_cast<unsigned char>(line[p]) >= 33; ++p)
            store(line[p]);
    }
    if (nbyte > 0)
        buffer[stored] = '\0';
    *length = stored;
    *pos = p;
    if (complete)
        *complete = closed;
    return 1;
}

}  // namespace

extern "C" int ascii2domain(const char *line, int *pos, unsigned char *buffer, int *length, int nbyte)
{
    return scanDomain(line, pos, buffer, length, nbyte, nullptr);
}

extern "C" int ascii2string(const char *line, int *pos, char *buffer, int *length, int nbyte)
{
    return scanString(line, pos, buffer, length, nbyte, nullptr);
}

/* ---- evaluators ---- */

extern "C" int tcp_eval_response(const char *line)
{
    int pos = 0;
    if (!line || !prefix(line, &pos))
        return RC_FORMAT_ERROR;
    const int start = pos;
    if (token(line, &pos) == TOKEN_OK)
        return atAnswerEnd(line, pos) ? RC_OK : RC_FORMAT_ERROR;
    pos = start;
    return plainError(line, &pos);
}

extern "C" int tcp_eval_sdo_response(const char *line, long *abort_code)
{
    int pos = 0;
    if (!line || !prefix(line, &pos))
        return RC_FORMAT_ERROR;
    const int start = pos;
    if (token(line, &pos) == TOKEN_OK)
        return atAnswerEnd(line, pos) ? RC_OK : RC_FORMAT_ERROR;
    pos = start;
    return sdoError(line, &pos, abort_code);
}

extern "C" int tcp_eval_sdo_unsigned8(const char *line, BYTE *value, long *abort_code)
{
    return typedRead(line, value, abort_code, false,
                     [](const char *l, int *p, BYTE *v) { return ascii2unsigned8(l, p, v); });
}

extern "C" int tcp_eval_sdo_unsigned16(const char *line, WORD *value, long *abort_code)
{
    return typedRead(line, value, abort_code, false,
                     [](const char *l, int *p, WORD *v) { return ascii2unsigned16(l, p, v); });
}

extern "C" int tcp_eval_sdo_unsigned32(const char *line, DWORD *value, long *abort_code)
{
    return typedRead(line, value, abort_code, false, [](const char *l, int *p, DWORD *v) {
        unsigned long u = 0;
        const int ok = ascii2unsigned32(l, p, &u);
        *v = static_cast<DWORD>(u);
        return ok;
    });
}

extern "C" int tcp_eval_sdo_integer8(const char *line, char *value, long *abort_code)
{
    return typedRead(line, value, abort_code, true,
                     [](const char *l, int *p, char *v) { return ascii2integer8(l, p, v); });
}

extern "C" int tcp_eval_sdo_integer16(const char *line, short *value, long *abort_code)
{
    return typedRead(line, value, abort_code, true,
                     [](const char *l, int *p, short *v) { return ascii2integer16(l, p, v); });
}

extern "C" int tcp_eval_sdo_integer32(const char *line, long *value, long *abort_code)
{
    return typedRead(line, value, abort_code, true,
                     [](const char *l, int *p, long *v) { return ascii2integer32(l, p, v); });
}

extern "C" int tcp_eval_sdo_domain(const char *line, short *length, BYTE *data, short nbyte, long *abort_code)
{
    return bufferRead(line, length, data, nbyte, abort_code, scanDomain);
}

extern "C" int tcp_eval_sdo_string(const char *line, short *length, char *data, short nbyte, long *abort_code)
{
    return bufferRead(line, length, data, nbyte, abort_code, scanString);
}

extern "C" int tcp_eval_can_message(const char *line, WORD *cob_id, short *length, BYTE *data)
{
    int pos = 0;
    if (!line || !prefix(line, &pos))
        return RC_FORMAT_ERROR;
    const int start = pos;
    if (isDigit(lookahead(line, &pos))) {
        if (!cob_id || !length || !data)
            return RC_NULL_POINTER;
        if (!ascii2unsigned16(line, &pos, cob_id) || !ascii2integer16(line, &pos, length))
            return RC_FORMAT_ERROR;
        return dataBytes(line, &pos, *length, data) ? RC_OK : RC_FORMAT_ERROR;
    }
    if (token(line, &pos) == TOKEN_OK)
        return atAnswerEnd(line, pos) ? RC_RX_EMPTY : RC_FORMAT_ERROR;
    pos = start;
    return plainError(line, &pos);
}

extern "C" int tcp_eval_rtr_message(const char *line, short *length, BYTE *data)
{
    int pos = 0;
    if (!line || !prefix(line, &pos))
        return RC_FORMAT_ERROR;
    if (isDigit(lookahead(line, &pos))) {
        if (!length || (!data && *length != 0))
            return RC_NULL_POINTER;
        if (!ascii2integer16(line, &pos, length))
            return RC_FORMAT_ERROR;
        if (!dataBytes(line, &pos, *length, data))
            return RC_FORMAT_ERROR;
        /* Without a buffer the answered data has nowhere to go. */
        return (!data && *length > 0) ? RC_NULL_POINTER : RC_OK;
    }
    return plainError(line, &pos);
}

extern "C" const char *tcp_eval_version(void)
{
    return VCS_ID;
}
