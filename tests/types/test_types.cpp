// Value text conversion: integer scanners, date-time parsers, text forms and
// the byte layout of the two time types.
#include "access/CANopenTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// One text and what each of the six parsers makes of it: nullopt-like
// "fails" is written as F.
struct Outcome {
    bool ok;
    // A long long holds the whole range of both 32-bit types, so 4294967295 and -1, the two
    // readings of 0xFFFFFFFF, stay distinct.
    long long value;
};
// The value 0 is only a filler: expectOutcome compares values only when success was both expected
// and reported.
const Outcome F = {false, 0};
Outcome V(long long v)
{
    return {true, v};
}

// The rows are filled by position, so the order of the members u8, i8, u16, i16, u32, i32 has to
// match the columns of kIntegerCases.
struct IntegerCase {
    const char* text;
    Outcome u8, i8, u16, i16, u32, i32;
};

// Unsigned decimal texts are judged by value, hexadecimal and octal ones by bit width. So "255"
// fails as integer8, while "0xff" and "0377" fill its eight bits and give -1; "0x100" needs a
// ninth bit and fails in both 8-bit types. A sign switches the leading zero off as an octal mark:
// "010" is 8 but "+010" is 10, and "-0x10" is refused. A minus sign is refused by the unsigned
// parsers even where the signed ones read zero, as in "- ". A lone "+" fails, yet with blanks
// after it the result is 0.
const IntegerCase kIntegerCases[] = {
    // text                     u8        i8        u16         i16         u32              i32
    {"42", V(42), V(42), V(42), V(42), V(42), V(42)},
    {" \t42 \t ", V(42), V(42), V(42), V(42), V(42), V(42)},
    {"4 2", F, F, F, F, F, F},
    {"", F, F, F, F, F, F},
    {" \t ", F, F, F, F, F, F},
    {"0", V(0), V(0), V(0), V(0), V(0), V(0)},
    {"00", V(0), V(0), V(0), V(0), V(0), V(0)},
    {"0x", V(0), V(0), V(0), V(0), V(0), V(0)},
    {"0 ", V(0), V(0), V(0), V(0), V(0), V(0)},
    {"+", F, F, F, F, F, F},
    {"-", F, F, F, F, F, F},
    {"+  ", V(0), V(0), V(0), V(0), V(0), V(0)},
    {"- ", F, V(0), F, V(0), F, V(0)},
    {"010", V(8), V(8), V(8), V(8), V(8), V(8)},
    {"+010", V(10), V(10), V(10), V(10), V(10), V(10)},
    {"-010", F, V(-10), F, V(-10), F, V(-10)},
    {"08", F, F, F, F, F, F},
    {"-0x10", F, F, F, F, F, F},
    {"0x1g", F, F, F, F, F, F},
    {"12a", F, F, F, F, F, F},
    {"12 a", F, F, F, F, F, F},
    {"255", V(255), F, V(255), V(255), V(255), V(255)},
    {"0377", V(255), V(-1), V(255), V(255), V(255), V(255)},
    {"0xff", V(255), V(-1), V(255), V(255), V(255), V(255)},
    {"0x0FF", V(255), V(-1), V(255), V(255), V(255), V(255)},
    {"256", F, F, V(256), V(256), V(256), V(256)},
    {"0400", F, F, V(256), V(256), V(256), V(256)},
    {"0x100", F, F, V(256), V(256), V(256), V(256)},
    {"127", V(127), V(127), V(127), V(127), V(127), V(127)},
    {"128", V(128), F, V(128), V(128), V(128), V(128)},
    {"-128", F, V(-128), F, V(-128), F, V(-128)},
    {"-129", F, F, F, V(-129), F, V(-129)},
    {"0x80", V(128), V(-128), V(128), V(128), V(128), V(128)},
    {"-0000128", F, V(-128), F, V(-128), F, V(-128)},
    {"1000", F, F, V(1000), V(1000), V(1000), V(1000)},
    {"65535", F, F, V(65535), F, V(65535), V(65535)},
    {"65536", F, F, F, F, V(65536), V(65536)},
    {"65540", F, F, F, F, V(65540), V(65540)},
    {"0177777", F, F, V(65535), V(-1), V(65535), V(65535)},
    {"0200000", F, F, F, F, V(65536), V(65536)},
    {"0xFFFF", F, F, V(65535), V(-1), V(65535), V(65535)},
    {"0x10000", F, F, F, F, V(65536), V(65536)},
    {"32767", F, F, V(32767), V(32767), V(32767), V(32767)},
    {"32768", F, F, V(32768), F, V(32768), V(32768)},
    {"-32768", F, F, F, V(-32768), F, V(-32768)},
    {"-32769", F, F, F, F, F, V(-32769)},
    {"0x8000", F, F, V(32768), V(-32768), V(32768), V(32768)},
    {"4294967295", F, F, F, F, V(4294967295LL), F},
    {"4294967296", F, F, F, F, F, F},
    {"4294967300", F, F, F, F, F, F},
    {"037777777777", F, F, F, F, V(4294967295LL), V(-1)},
    {"040000000000", F, F, F, F, F, F},
    {"0xFFFFFFFF", F, F, F, F, V(4294967295LL), V(-1)},
    {"0x100000000", F, F, F, F, F, F},
    {"0x000000001", V(1), V(1), V(1), V(1), V(1), V(1)},
    {"2147483647", F, F, F, F, V(2147483647LL), V(2147483647LL)},
    {"2147483648", F, F, F, F, V(2147483648LL), F},
    {"-2147483648", F, F, F, F, F, V(-2147483648LL)},
    {"-2147483649", F, F, F, F, F, F},
    {"0x80000000", F, F, F, F, V(2147483648LL), V(-2147483648LL)},
    {"99999999999", F, F, F, F, F, F},
    {"-5", F, V(-5), F, V(-5), F, V(-5)},
};

// T is deduced from the parser's output pointer, so one body serves all six parsers. The checks
// are EXPECT, not ASSERT, so a mismatch does not hide the results of the following rows; the type
// name and the text in the message identify the failing cell.
template <typename T>
void expectOutcome(const char* text, bool (*parse)(const char*, T*), const Outcome& want, const char* type)
{
    T value = 0;
    const bool ok = parse(text, &value);
    EXPECT_EQ(ok, want.ok) << type << " \"" << text << "\"";
    // The value is compared only after a wanted success. If the two flags differ, the check above
    // has already reported it, and a second message about the value would add nothing.
    if (ok && want.ok) {
        // Widening to long long makes this a comparison of numbers whatever the width and
        // signedness of T: an integer8 read from "0x80" has to arrive here as -128, not 128.
        EXPECT_EQ(static_cast<long long>(value), want.value) << type << " \"" << text << "\"";
    }
}

TEST(IntegerParsers, TableOfTexts)
{
    // Each text goes through all six parsers, so a row shows where the types part: "65535" is
    // accepted from unsigned16 upwards but refused by integer16.
    for (const IntegerCase& c : kIntegerCases) {
        expectOutcome(c.text, &CCANopenTypes::ascii2unsigned8, c.u8, "unsigned8");
        expectOutcome(c.text, &CCANopenTypes::ascii2integer8, c.i8, "integer8");
        expectOutcome(c.text, &CCANopenTypes::ascii2unsigned16, c.u16, "unsigned16");
        expectOutcome(c.text, &CCANopenTypes::ascii2integer16, c.i16, "integer16");
        expectOutcome(c.text, &CCANopenTypes::ascii2unsigned32, c.u32, "unsigned32");
        expectOutcome(c.text, &CCANopenTypes::ascii2integer32, c.i32, "integer32");
    }
}

// Every decimal text from one below the lower bound to one above the upper
// bound of the 8- and 16-bit types: accepted exactly inside the range.
TEST(IntegerParsers, DecimalRangeIsExact)
{
    // The longest text written here is "-40000", six characters and the terminator.
    char text[16];
    // The loop passes both outer 16-bit bounds, -32768 and 65535, so each of the four parsers
    // meets texts on either side of its range.
    for (long v = -40000; v <= 70000; ++v) {
        snprintf(text, sizeof text, "%ld", v);
        SDO_t_UNSIGNED8 u8;
        SDO_t_INTEGER8 i8;
        SDO_t_UNSIGNED16 u16;
        SDO_t_INTEGER16 i16;
        // ASSERT ends the test at the first wrong answer; with 110001 texts, a systematic error
        // would otherwise flood the output.
        ASSERT_EQ(CCANopenTypes::ascii2unsigned8(text, &u8), v >= 0 && v <= 255) << text;
        ASSERT_EQ(CCANopenTypes::ascii2integer8(text, &i8), v >= -128 && v <= 127) << text;
        ASSERT_EQ(CCANopenTypes::ascii2unsigned16(text, &u16), v >= 0 && v <= 65535) << text;
        ASSERT_EQ(CCANopenTypes::ascii2integer16(text, &i16), v >= -32768 && v <= 32767) << text;
        // The outputs start uninitialized, so i16 may be read only for texts the assertion above
        // has shown to be accepted. The same holds for u16 below.
        if (v >= -32768 && v <= 32767) {
            ASSERT_EQ(i16, v);
        }
        if (v >= 0 && v <= 65535) {
            ASSERT_EQ(u16, v);
        }
    }
}

TEST(IntegerParsers, NullArgumentsFail)
{
    SDO_t_UNSIGNED8 u8;
    SDO_t_INTEGER32 i32;
    // One unsigned and one signed parser stand in for the group, each with the text and then the
    // target missing. The other argument is valid in each call, so the refusal can only come from
    // the null one.
    EXPECT_FALSE(CCANopenTypes::ascii2unsigned8(nullptr, &u8));
    EXPECT_FALSE(CCANopenTypes::ascii2unsigned8("1", nullptr));
    EXPECT_FALSE(CCANopenTypes::ascii2integer32(nullptr, &i32));
    EXPECT_FALSE(CCANopenTypes::ascii2integer32("1", nullptr));
}

// ---------------------------------------------------------------------------
// Byte layout of the two time types
// ---------------------------------------------------------------------------

TEST(TimeTypes, DateViewsCoincideByteForByte)
{
    SDO_t_DATE d;
    // The first two bytes are the milliseconds, low byte first: 0x3B92 is 15250, that is 15
    // seconds and 250 ms. Byte 3 packs the hour into bits 0 to 4, reserved into bits 5 and 6 and
    // daylight_saving into bit 7, so 0x8C is hour 12 with the top bit set. Byte 4 packs the day
    // into bits 0 to 4 and the weekday into bits 5 to 7, so 0x66 is day 6, weekday 3.
    const BYTE bytes[7] = {0x92, 0x3B, 0x1E, 0x8C, 0x66, 0x05, 0x09};
    std::memcpy(d.data, bytes, sizeof bytes);
    EXPECT_EQ(d.member.milliseconds, 15250);
    EXPECT_EQ(d.member.minutes, 30);
    EXPECT_EQ(d.member.hour, 12);
    EXPECT_EQ(d.member.reserved, 0);
    EXPECT_EQ(d.member.daylight_saving, 1);
    EXPECT_EQ(d.member.day_of_month, 6);
    EXPECT_EQ(d.member.day_of_week, 3);
    EXPECT_EQ(d.member.month, 5);
    EXPECT_EQ(d.member.year, 9);

    // The opposite direction, writing fields and reading bytes: 3 in bits 5 and 6 adds 0x60 to the
    // hour 0x0C, and the cleared top bit leaves 0x6C. The hour must survive the writes to its
    // neighbours.
    d.member.reserved = 3;
    d.member.daylight_saving = 0;
    EXPECT_EQ(d.data[3], 0x6C);
}

TEST(TimeTypes, TimeOfDayViewsCoincideByteForByte)
{
    SDO_t_TIME_OF_DAY t;
    // Each byte of the two numbers has its own value, so a swapped byte order or a padding byte
    // between msec and days would show up in the comparison.
    t.member.msec = 0x04030201;
    t.member.days = 0x0605;
    const BYTE want[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(t.data, want, 6), 0);
}

// ---------------------------------------------------------------------------
// Date-time parsers
// ---------------------------------------------------------------------------

// Sets a fixed time zone for one test and restores the previous one.
class TimeZone : public ::testing::Test
{
protected:
    // The framework also calls this after a failed ASSERT has left the test body, so a changed
    // zone does not leak into later tests.
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own copy of the zone settings; without this call the conversions
        // could go on using the test's zone although the variable is restored. The same reason
        // applies in use().
        tzset();
    }
    void use(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    // Both members are initialized when the fixture is constructed, before the test body can call
    // use(). This one must stay declared first, because the initializer of m_oldTz reads it. It
    // also records that TZ was unset, a state TearDown restores with unsetenv.
    bool m_hadTz = getenv("TZ") != nullptr;
    // The text is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    std::string m_oldTz = m_hadTz ? getenv("TZ") : "";
};

using DateParser = TimeZone;
using TimeOfDayParser = TimeZone;
using TimeTexts = TimeZone;

std::string bytesOf(const SDO_t_DATE& d)
{
    // The explicit length is needed because a date may contain zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(d.data), 7);
}

TEST_F(DateParser, ThreeNotationsGiveTheSameDate)
{
    use("UTC");
    // The separator selects the field order: dots mean day, month, year; slashes month, day, year;
    // dashes year, month, day. Hence 05/06/2009 is 6 May here, not 5 June.
    const char* texts[] = {
        "06.05.2009 12:30:15.250",        "05/06/2009 12:30:15.250", "2009-05-06 12:30:15.250",
        "  2009-05-06    12:30:15.250  ", "2009-5-6 12:30:15.250",   "09-05-06 12:30:15.250",
    };
    // Bytes 3 and 4 are the bare hour and day, so the parser has to leave reserved,
    // daylight_saving and day_of_week at 0; it does not work out the weekday.
    const BYTE want[7] = {0x92, 0x3B, 30, 12, 6, 5, 9};
    for (const char* text : texts) {
        SDO_t_DATE d;
        // Presetting all bits to 1 exposes any bit the parser fails to write, including the flag
        // bits beside the hour and the day.
        std::memset(&d, 0xFF, sizeof d);
        ASSERT_TRUE(CCANopenTypes::ascii2date(text, &d)) << text;
        EXPECT_EQ(bytesOf(d), std::string(reinterpret_cast<const char*>(want), 7)) << text;
    }
}

struct DateCase {
    const char* text;
    bool dateOk;       // as DATE
    bool timeOfDayOk;  // as TIME_OF_DAY
};

// Two-digit years are read differently by the two parsers. For DATE, 70 to 99 belong to the 1900s
// and 00 to 37 to the 2000s; for TIME_OF_DAY the 1900s begin only at 84. Both stop after 2037, so
// "01.01.69" is 2069 and refused. A separator must not change within the date, and blanks, not a
// tab or a T, part date and time.
const DateCase kDateCases[] = {
    {"01.01.37 00:00:00.000", true, true},  // 2037
    {"31.12.2037 23:59:59.999", true, true},
    {"01.01.38 00:00:00.000", false, false},  // 2038
    {"01.01.2038", false, false},
    {"01.06.83 12:00:00.000", true, false},  // 1983 as DATE, 2083 as TIME_OF_DAY
    {"01.06.84 12:00:00.000", true, true},   // 1984
    {"01.06.1983 12:00:00.000", true, false},
    {"01.01.70 00:00:00.000", true, false},  // 1970
    {"31.12.1969 00:00:00.000", false, false},
    {"01.01.69 00:00:00.000", false, false},  // 2069
    {"31.02.2009 10:00:00.000", true, true},  // the day is not checked against the month
    {"00.05.2009 10:00:00.000", false, false},
    {"32.05.2009 10:00:00.000", false, false},
    {"06.00.2009 10:00:00.000", false, false},
    {"06.13.2009 10:00:00.000", false, false},
    {"06.05.2009 24:00:00.000", false, false},
    {"06.05.2009 23:60:00.000", false, false},
    {"06.05.2009 23:59:60.000", false, false},
    {"06.05.2009 23:59:59.1000", false, false},
    {"06.05.2009 23:59:59.999   ", true, true},
    {"2009-05-06T12:30:15.250", false, false},
    {"2009-05-06\t12:30:15.250", false, false},
    {"2009-05-06 12:30:15.250 x", false, false},
    {"2009-05-06 12:30:15,250", false, false},
    {"2009-05.06", false, false},
    {"06.05-2009", false, false},
    {"05/06.2009", false, false},
    {"2009-05-06 12-30", false, false},
    {"15 ", false, false},
    {"15x", false, false},
    {"x", false, false},
    {"2009-05-06 12:30:15.250 ", true, true},
    {"2009-05-06 99999999999999999999", false, false},
};

TEST_F(DateParser, SeparatorsAndFieldRanges)
{
    // The zone has to be fixed because ascii2timeOfDay converts local time to UTC, which could
    // move the rows at the edges of the range across a limit.
    use("UTC");
    for (const DateCase& c : kDateCases) {
        SDO_t_DATE d;
        SDO_t_TIME_OF_DAY t;
        EXPECT_EQ(CCANopenTypes::ascii2date(c.text, &d), c.dateOk) << c.text;
        EXPECT_EQ(CCANopenTypes::ascii2timeOfDay(c.text, &t), c.timeOfDayOk) << c.text;
    }
}

// Missing fields come from the current local date and time.  The clock is
// read before and after the call so that a change of day in between is
// tolerated.
TEST_F(DateParser, MissingFieldsComeFromTheCurrentLocalTime)
{
    use("UTC");
    auto today = [] {
        const time_t now = time(nullptr);
        struct tm t = {};
        localtime_r(&now, &t);
        return t;
    };
    struct {
        const char* text;
        int day;  // 0: today's
    } cases[] = {{"", 0}, {"   ", 0}, {"15", 15}, {"2009-05-", 0}};
    for (const auto& c : cases) {
        const struct tm before = today();
        SDO_t_DATE d;
        ASSERT_TRUE(CCANopenTypes::ascii2date(c.text, &d)) << c.text;
        const struct tm after = today();
        // True only for "2009-05-", which supplies year and month and leaves the day to the clock.
        // The other texts give at most a day, so their month and year are the current ones.
        const bool lone = c.text[0] == '2';
        const int wantDay = c.day ? c.day : before.tm_mday;
        const int wantDayAfter = c.day ? c.day : after.tm_mday;
        EXPECT_TRUE(d.member.day_of_month == wantDay || d.member.day_of_month == wantDayAfter) << c.text;
        if (lone) {
            EXPECT_EQ(d.member.month, 5);
            EXPECT_EQ(d.member.year, 9);
        } else {
            // tm_mon counts from 0 and tm_year from 1900, while the DATE holds months from 1 and a
            // two-digit year: tm_year 125 becomes 25.
            EXPECT_TRUE(d.member.month == before.tm_mon + 1 || d.member.month == after.tm_mon + 1);
            EXPECT_TRUE(d.member.year == before.tm_year % 100 || d.member.year == after.tm_year % 100);
        }
        // The millisecond is never taken from the clock.
        EXPECT_EQ(d.member.milliseconds % 1000, 0) << c.text;
    }

    SDO_t_DATE d;
    ASSERT_TRUE(CCANopenTypes::ascii2date("2009-05-06 12:30", &d));
    EXPECT_EQ(d.member.hour, 12);
    EXPECT_EQ(d.member.minutes, 30);
    EXPECT_EQ(d.member.day_of_month, 6);
    EXPECT_EQ(d.member.milliseconds % 1000, 0);
    // The missing seconds come from the clock and share this field with the milliseconds, so only
    // the bound of one minute can be checked.
    EXPECT_LT(d.member.milliseconds, 60000);
}

TEST_F(TimeOfDayParser, MillisecondsAfterMidnightAndDaysSince1984)
{
    // Worked row: 12:30:15.250 is 43200000 + 1800000 + 15250 = 45015250 ms. Days and milliseconds
    // are counted in UTC, so a zone can change both: 01:00 two hours east is 23:00 of the day
    // before, which gives 82800000 ms and day 9256 instead of 9257.
    struct {
        const char* tz;
        const char* text;
        DWORD msec;
        WORD days;
    } cases[] = {
        {"UTC", "1984-01-01 00:00:00.000", 0, 0},
        {"UTC", "2009-05-06 12:30:15.250", 45015250, 9257},
        {"UTC", "06.05.2009 12:30:15.250", 45015250, 9257},
        {"UTC", "31.12.2037 23:59:59.999", 86399999, 19723},
        {"XST-2", "2009-05-06 12:30:15.250", 37815250, 9257},  // two hours east of UTC
        {"XST-2", "2009-05-06 01:00:00.000", 82800000, 9256},
        {"XST+5", "2009-05-06 20:00:00.007", 3600007, 9258},  // five hours west
    };
    for (const auto& c : cases) {
        use(c.tz);
        SDO_t_TIME_OF_DAY t;
        ASSERT_TRUE(CCANopenTypes::ascii2timeOfDay(c.text, &t)) << c.tz << " " << c.text;
        EXPECT_EQ(t.member.msec, c.msec) << c.tz << " " << c.text;
        EXPECT_EQ(t.member.days, c.days) << c.tz << " " << c.text;
    }
}

// A local time east of UTC early on 1 January 1984 lies before the first
// day the type can hold: refused rather than wrapped to day 65535.
TEST_F(TimeOfDayParser, MomentBefore1984UtcFails)
{
    use("XST-2");
    SDO_t_TIME_OF_DAY t;
    // In UTC this is 23:59:59.999 on 31 December 1983; the next text is one millisecond later and
    // is exactly day 0, millisecond 0.
    EXPECT_FALSE(CCANopenTypes::ascii2timeOfDay("1984-01-01 01:59:59.999", &t));
    ASSERT_TRUE(CCANopenTypes::ascii2timeOfDay("1984-01-01 02:00:00.000", &t));
    EXPECT_EQ(t.member.days, 0);
    EXPECT_EQ(t.member.msec, 0u);
}

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------

SDO_t_TIME_OF_DAY tod(DWORD msec, WORD days)
{
    // The value is built from raw fields, so the text tests do not depend on the parser and can
    // use values it would refuse, such as day 65535.
    SDO_t_TIME_OF_DAY t;
    t.member.msec = msec;
    t.member.days = days;
    return t;
}

TEST_F(TimeTexts, TimeOfDayText)
{
    // The text is local time cut, not rounded, to whole seconds: 45015999 ms ends in 15.000.
    // Moments after the start of 2038 fall back to the start of 1970 in UTC, which reads 02:00 in
    // XST-2. Milliseconds beyond a day carry over: 0xFFFFFFFF ms are 49 days, 17:02:47 and a
    // fraction, hence 19 February.
    struct {
        const char* tz;
        SDO_t_TIME_OF_DAY value;
        const char* text;
    } cases[] = {
        {"UTC", tod(0, 0), "1984-01-01 00:00:00.000"},
        {"XST-2", tod(0, 0), "1984-01-01 02:00:00.000"},
        {"UTC", tod(45015250, 9257), "2009-05-06 12:30:15.000"},
        {"XST+5", tod(45015999, 9257), "2009-05-06 07:30:15.000"},
        {"UTC", tod(0, 19724), "2038-01-01 00:00:00.000"},     // exactly the limit
        {"UTC", tod(1000, 19724), "1970-01-01 00:00:00.000"},  // beyond it
        {"XST-2", tod(0, 65535), "1970-01-01 02:00:00.000"},
        {"UTC", tod(0xFFFFFFFFu, 0), "1984-02-19 17:02:47.000"},  // msec beyond one day
    };
    for (const auto& c : cases) {
        use(c.tz);
        QString text;
        // The conversion reports success even for the rows that fall back to 1970, so the return
        // value does not reveal an out-of-range moment.
        EXPECT_TRUE(CCANopenTypes::timeOfDay2ascii(c.value, text));
        EXPECT_EQ(text.toStdString(), c.text) << c.tz;
    }
}

TEST_F(TimeTexts, TimeOfDayRoundTripDropsTheMilliseconds)
{
    use("XST-2");
    SDO_t_TIME_OF_DAY t;
    ASSERT_TRUE(CCANopenTypes::ascii2timeOfDay("2021-03-04 05:06:07.890", &t));
    // The parsed value still holds the 890 ms; they are lost only in timeOfDay2ascii.
    EXPECT_EQ(t.member.msec % 1000, 890u);
    QString text;
    CCANopenTypes::timeOfDay2ascii(t, text);
    EXPECT_EQ(text.toStdString(), "2021-03-04 05:06:07.000");
}

SDO_t_DATE date(WORD ms, BYTE minutes, BYTE hour, BYTE day, BYTE dow, BYTE month, BYTE year)
{
    SDO_t_DATE d;
    // Clears reserved and daylight_saving, which no parameter sets; otherwise they would hold
    // indeterminate bits.
    std::memset(&d, 0, sizeof d);
    d.member.milliseconds = ms;
    d.member.minutes = minutes;
    d.member.hour = hour;
    d.member.day_of_month = day;
    d.member.day_of_week = dow;
    d.member.month = month;
    d.member.year = year;
    return d;
}

TEST_F(TimeTexts, DateText)
{
    use("XST-2");  // a DATE holds local fields: no zone shift in either direction
    // The year is split at 70: 69 prints as 2069 and 70 as 1970, so the text form reaches years
    // that ascii2date refuses. The all-zero value, with day and month 0, prints as the start of
    // 1970. The milliseconds field is divided into seconds and rest, 59999 giving 59.999, and the
    // weekday 7 leaves no trace in the text.
    struct {
        SDO_t_DATE value;
        const char* text;
    } cases[] = {
        {date(0, 0, 0, 0, 0, 0, 0), "1970-01-01 00:00:00.000"},
        {date(15250, 30, 12, 6, 0, 5, 9), "2009-05-06 12:30:15.250"},
        {date(59999, 59, 23, 31, 7, 12, 69), "2069-12-31 23:59:59.999"},
        {date(0, 0, 0, 1, 0, 1, 70), "1970-01-01 00:00:00.000"},
        {date(1, 2, 3, 4, 0, 5, 99), "1999-05-04 03:02:00.001"},
    };
    for (const auto& c : cases) {
        QString text;
        EXPECT_TRUE(CCANopenTypes::date2ascii(c.value, text));
        EXPECT_EQ(text.toStdString(), c.text);
    }

    // Fields that form no valid date: the text is the platform's, but the
    // conversion still succeeds.
    QString text;
    // Here 60000 ms would be second 60, and the day is 31 February; only the return value is
    // checked.
    EXPECT_TRUE(CCANopenTypes::date2ascii(date(60000, 0, 0, 31, 0, 2, 9), text));
}

TEST_F(TimeTexts, DateRoundTrip)
{
    use("UTC");
    // The inputs are written in the form date2ascii produces, so the output can be compared with
    // them directly. Unlike TIME_OF_DAY, a DATE keeps its milliseconds in the text. The last two
    // are the first and last moments ascii2date accepts.
    const char* texts[] = {"2009-05-06 12:30:15.250", "1970-01-01 00:00:00.000", "2037-12-31 23:59:59.999"};
    for (const char* in : texts) {
        SDO_t_DATE d;
        ASSERT_TRUE(CCANopenTypes::ascii2date(in, &d)) << in;
        QString out;
        CCANopenTypes::date2ascii(d, out);
        EXPECT_EQ(out.toStdString(), in);
    }
}

TEST(Types, VersionNamesTheModule)
{
    EXPECT_NE(std::string(CCANopenTypes::version()).find("CANopenTypes.cpp"), std::string::npos);
}

}  // namespace
