// Value text conversion: strict integer scanners and the DATE / TIME_OF_DAY
// text forms.  See CANopenTypes.h.
#include "access/CANopenTypes.h"
#include "access/CANopenTypes_vcsid.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <ctime>

namespace {

// ---------------------------------------------------------------------------
// Integer scanners
// ---------------------------------------------------------------------------

// Digit limits of one integer width.  For decimal and octal text the value
// read so far is checked when `check` digits have been read and another one
// follows: above `limit` (or, decimal only, equal to it with a next digit
// above the last-digit limit) the number does not fit.
struct IntegerLimits {
    unsigned decMax;
    unsigned decCheck;
    unsigned long decLimit;
    unsigned decLastPositive;
    unsigned decLastNegative;
    unsigned octMax;
    unsigned octCheck;
    unsigned long octLimit;
    unsigned hexMax;
};

const IntegerLimits kUnsigned8 = {3, 2, 25UL, 5, 5, 3, 2, 31UL, 2};
const IntegerLimits kInteger8 = {3, 2, 12UL, 7, 8, 3, 2, 31UL, 2};
const IntegerLimits kUnsigned16 = {5, 4, 6553UL, 5, 5, 6, 5, 8191UL, 4};
const IntegerLimits kInteger16 = {5, 4, 3276UL, 7, 8, 6, 5, 8191UL, 4};
const IntegerLimits kUnsigned32 = {10, 9, 429496729UL, 5, 5, 11, 10, 536870911UL, 8};
const IntegerLimits kInteger32 = {10, 9, 214748364UL, 7, 8, 11, 10, 536870911UL, 8};

enum Notation { notationDecimal, notationOctal, notationHex };

inline bool isBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// Value of digit c in the notation, or -1 when c is no digit of it.
int digitValue(char c, Notation notation)
{
    if (c >= '0' && c <= '7')
        return c - '0';
    if (c == '8' || c == '9')
        return notation == notationOctal ? -1 : c - '0';
    if (notation == notationHex) {
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
    }
    return -1;
}

// One scanner for all six types.  U is the unsigned type of the target
// width; the bit pattern is accumulated in it (wrapping) and the caller takes
// it as two's complement for the signed types.
template <typename U>
bool scanInteger(const char* s, U* out, const IntegerLimits& lim, bool isSigned)
{
    *out = 0;
    const char* p = s;
    while (isBlankOrTab(*p))
        ++p;
    if (*p == '\0')
        return false;

    Notation notation = notationDecimal;
    bool negative = false;
    if (*p == '0') {
        if (p[1] == '\0')
            return true;  // a lone 0
        if (p[1] == 'x' || p[1] == 'X') {
            notation = notationHex;
            p += 2;
        } else {
            notation = notationOctal;
            p += 1;
        }
    } else if (*p == '-' && isSigned) {
        negative = true;
        ++p;
        if (*p == '\0')
            return false;
    } else if (*p == '+') {
        ++p;
        if (*p == '\0')
            return false;
    }

    while (*p == '0')
        ++p;

    const unsigned radix = notation == notationHex ? 16u : notation == notationOctal ? 8u : 10u;
    const unsigned maxDigits = notation == notationHex     ? lim.hexMax
                               : notation == notationOctal ? lim.octMax
                                                           : lim.decMax;
    const unsigned lastDigit = negative ? lim.decLastNegative : lim.decLastPositive;

    U value = 0;
    size_t digits = 0;
    bool tooLong = false;
    for (; *p != '\0' && !isBlankOrTab(*p); ++p) {
        const int d = digitValue(*p, notation);
        if (d < 0)
            return false;
        if (!tooLong && notation == notationDecimal && digits == lim.decCheck) {
            if (value > lim.decLimit || (value == lim.decLimit && unsigned(d) > lastDigit))
                tooLong = true;
        } else if (!tooLong && notation == notationOctal && digits == lim.octCheck) {
            if (value > lim.octLimit)
                tooLong = true;
        }
        value = U(value * radix + unsigned(d));
        ++digits;
        *out = value;
    }
    while (isBlankOrTab(*p))
        ++p;
    if (*p != '\0')
        return false;
    if (digits > maxDigits || tooLong)
        return false;
    if (negative)
        value = U(0u - value);
    *out = value;
    return true;
}

template <typename T, typename U>
bool scanSigned(const char* s, T* out, const IntegerLimits& lim)
{
    U bits = 0;
    const bool ok = scanInteger<U>(s, &bits, lim, true);
    *out = static_cast<T>(bits);  // two's complement
    return ok;
}

// ---------------------------------------------------------------------------
// Date and time
// ---------------------------------------------------------------------------

// Seconds from 1 January 1970 to 1 January 1984, and the same in days.
const long long kSeconds1984 = 441763200LL;
const long long kDays1984 = 5113;
// 1 January 2038 00:00:00 UTC: the largest TIME_OF_DAY shown as it is.
const long long kSecondsShownLimit = 2145916800LL;
const char kDateTimeFormat[] = "yyyy-MM-dd hh:mm:ss.zzz";

// Numbers larger than any valid field stop growing here, so that a long run
// of digits cannot overflow; the range checks reject them anyway.
const int kNumberCap = 100000000;

// Reads a run of decimal digits at lpsz[*i] (none gives 0) into *num, returns
// the character after the digits and moves *i past that character.  Callers
// stop at a returned '\0'.
int scan_num(const char* lpsz, int* i, int* num)
{
    int n = 0;
    while (lpsz[*i] >= '0' && lpsz[*i] <= '9') {
        if (n < kNumberCap)
            n = n * 10 + (lpsz[*i] - '0');
        ++*i;
    }
    *num = n;
    return static_cast<unsigned char>(lpsz[(*i)++]);
}

bool validTimeFields(int month, int day, int hour, int minute, int second, int milli)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59
           && second >= 0 && second <= 59 && milli >= 0 && milli <= 999;
}

// Builds a DATE from local calendar fields; 0 for invalid fields, else 1.
// A null dat only validates.
int make_dat(int year, int month, int day, int hour, int minute, int second, int milli, SDO_t_DATE* dat)
{
    if (year >= 0 && year < 100)
        year += year < 70 ? 2000 : 1900;
    if (year < 1970 || year > 2037 || !validTimeFields(month, day, hour, minute, second, milli))
        return 0;
    if (dat) {
        SDO_t_DATE d = {};
        d.member.milliseconds = WORD(second * 1000 + milli);
        d.member.minutes = BYTE(minute);
        d.member.hour = BYTE(hour);
        d.member.reserved = 0;
        d.member.daylight_saving = 0;
        d.member.day_of_month = BYTE(day);
        d.member.day_of_week = 0;
        d.member.month = BYTE(month);
        d.member.year = BYTE(year % 100);
        *dat = d;
    }
    return 1;
}

// Builds a TIME_OF_DAY from fields read as local standard time; 0 for
// invalid fields or a moment before 1 January 1984 UTC (which the type
// cannot hold), else 1.  A null tod only validates.
int make_tod(int year, int month, int day, int hour, int minute, int second, int milli, SDO_t_TIME_OF_DAY* tod)
{
    if (year >= 0 && year < 100)
        year += year < 84 ? 2000 : 1900;
    if (year < 1984 || year > 2037 || !validTimeFields(month, day, hour, minute, second, milli))
        return 0;
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = 0;
    const time_t seconds = mktime(&t);
    if (seconds == time_t(-1) || seconds < kSeconds1984)
        return 0;
    if (tod) {
        const long long s = static_cast<long long>(seconds);
        SDO_t_TIME_OF_DAY v = {};
        v.member.days = WORD(s / 86400 - kDays1984);
        v.member.msec = DWORD((s % 86400) * 1000 + milli);
        *tod = v;
    }
    return 1;
}

// Fields of a date-time text, preset from the current local time.
struct DateTimeFields {
    int year, month, day, hour, minute, second, milli;
};

DateTimeFields currentLocalFields()
{
    const time_t now = time(nullptr);
    struct tm t = {};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0};
}

// Scans a date-time text into f.  False on a separator that the notation does
// not allow; the fields read before the end of the text overwrite the presets.
bool scanDateTime(const char* s, DateTimeFields& f)
{
    int i = 0;
    while (s[i] == ' ')
        ++i;
    if (s[i] == '\0')
        return true;

    int n = 0;
    int c = scan_num(s, &i, &n);
    // The three date fields in the order the notation writes them.
    int* order[3];
    char sep;
    switch (c) {
    case '\0': f.day = n; return true;
    case '-':
        order[0] = &f.year;
        order[1] = &f.month;
        order[2] = &f.day;
        sep = '-';
        break;
    case '.':
        order[0] = &f.day;
        order[1] = &f.month;
        order[2] = &f.year;
        sep = '.';
        break;
    case '/':
        order[0] = &f.month;
        order[1] = &f.day;
        order[2] = &f.year;
        sep = '/';
        break;
    default: return false;
    }
    *order[0] = n;

    // Each remaining field: the separator expected after it, then the field.
    struct Step {
        int* field;
        char after;
    };
    const Step steps[] = {
        {order[1], sep}, {order[2], ' '}, {&f.hour, ':'}, {&f.minute, ':'}, {&f.second, '.'}, {&f.milli, ' '},
    };
    for (const Step& step : steps) {
        if (s[i] == '\0')
            return true;  // the text ended after a separator
        c = scan_num(s, &i, &n);
        *step.field = n;
        if (c == '\0')
            return true;
        if (c != step.after)
            return false;
        if (step.after == ' ') {
            while (s[i] == ' ')
                ++i;
        }
    }
    return s[i] == '\0';
}

}  // namespace

bool CCANopenTypes::ascii2unsigned8(const char* string, SDO_t_UNSIGNED8* value)
{
    if (!string || !value)
        return false;
    return scanInteger<uint8_t>(string, value, kUnsigned8, false);
}

bool CCANopenTypes::ascii2integer8(const char* string, SDO_t_INTEGER8* value)
{
    if (!string || !value)
        return false;
    return scanSigned<SDO_t_INTEGER8, uint8_t>(string, value, kInteger8);
}

bool CCANopenTypes::ascii2unsigned16(const char* string, SDO_t_UNSIGNED16* value)
{
    if (!string || !value)
        return false;
    return scanInteger<uint16_t>(string, value, kUnsigned16, false);
}

bool CCANopenTypes::ascii2integer16(const char* string, SDO_t_INTEGER16* value)
{
    if (!string || !value)
        return false;
    return scanSigned<SDO_t_INTEGER16, uint16_t>(string, value, kInteger16);
}

bool CCANopenTypes::ascii2unsigned32(const char* string, SDO_t_UNSIGNED32* value)
{
    if (!string || !value)
        return false;
    return scanInteger<uint32_t>(string, value, kUnsigned32, false);
}

bool CCANopenTypes::ascii2integer32(const char* string, SDO_t_INTEGER32* value)
{
    if (!string || !value)
        return false;
    return scanSigned<SDO_t_INTEGER32, uint32_t>(string, value, kInteger32);
}

bool CCANopenTypes::ascii2timeOfDay(const char* string, SDO_t_TIME_OF_DAY* value)
{
    if (!string || !value)
        return false;
    DateTimeFields f = currentLocalFields();
    if (!scanDateTime(string, f))
        return false;
    return make_tod(f.year, f.month, f.day, f.hour, f.minute, f.second, f.milli, value) != 0;
}

bool CCANopenTypes::ascii2date(const char* string, SDO_t_DATE* value)
{
    if (!string || !value)
        return false;
    DateTimeFields f = currentLocalFields();
    if (!scanDateTime(string, f))
        return false;
    return make_dat(f.year, f.month, f.day, f.hour, f.minute, f.second, f.milli, value) != 0;
}

bool CCANopenTypes::timeOfDay2ascii(SDO_t_TIME_OF_DAY timeOfDay, QString& ascii)
{
    long long seconds = static_cast<long long>(timeOfDay.member.msec / 1000)
                        + static_cast<long long>(timeOfDay.member.days) * 86400 + kSeconds1984;
    if (seconds > kSecondsShownLimit)
        seconds = 0;
    ascii = QDateTime::fromSecsSinceEpoch(seconds).toString(QString::fromLatin1(kDateTimeFormat));
    return true;
}

bool CCANopenTypes::date2ascii(SDO_t_DATE date, QString& ascii)
{
    _date_member m = date.member;
    if (m.day_of_month == 0 && m.day_of_week == 0 && m.month == 0 && m.year == 0) {
        m.day_of_month = 1;
        m.day_of_week = 4;
        m.month = 1;
        m.year = 70;
    }
    const QTime time(m.hour, m.minutes, m.milliseconds / 1000, m.milliseconds % 1000);
    const QDate day(m.year > 69 ? 1900 + m.year : 2000 + m.year, m.month, m.day_of_month);
    ascii = QDateTime(day, time).toString(QString::fromLatin1(kDateTimeFormat));
    return true;
}

const char* CCANopenTypes::version()
{
    return VCS_ID;
}
