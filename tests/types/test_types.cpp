// Value text conversion: integer scanners, date-time parsers, text forms and
// the byte layout of the two time types.
#include "CANopenTypes.h"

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
    long long value;
};
const Outcome F = {false, 0};
Outcome V(long long v) { return {true, v}; }

struct IntegerCase {
    const char* text;
    Outcome u8, i8, u16, i16, u32, i32;
};

const IntegerCase kIntegerCases[] = {
    // text                     u8        i8        u16         i16         u32              i32
    {"42",                      V(42),    V(42),    V(42),      V(42),      V(42),           V(42)},
    {" \t42 \t ",               V(42),    V(42),    V(42),      V(42),      V(42),           V(42)},
    {"4 2",                     F,        F,        F,          F,          F,               F},
    {"",                        F,        F,        F,          F,          F,               F},
    {" \t ",                    F,        F,        F,          F,          F,               F},
    {"0",                       V(0),     V(0),     V(0),       V(0),       V(0),            V(0)},
    {"00",                      V(0),     V(0),     V(0),       V(0),       V(0),            V(0)},
    {"0x",                      V(0),     V(0),     V(0),       V(0),       V(0),            V(0)},
    {"0 ",                      V(0),     V(0),     V(0),       V(0),       V(0),            V(0)},
    {"+",                       F,        F,        F,          F,          F,               F},
    {"-",                       F,        F,        F,          F,          F,               F},
    {"+  ",                     V(0),     V(0),     V(0),       V(0),       V(0),            V(0)},
    {"- ",                      F,        V(0),     F,          V(0),       F,               V(0)},
    {"010",                     V(8),     V(8),     V(8),       V(8),       V(8),            V(8)},
    {"+010",                    V(10),    V(10),    V(10),      V(10),      V(10),           V(10)},
    {"-010",                    F,        V(-10),   F,          V(-10),     F,               V(-10)},
    {"08",                      F,        F,        F,          F,          F,               F},
    {"-0x10",                   F,        F,        F,          F,          F,               F},
    {"0x1g",                    F,        F,        F,          F,          F,               F},
    {"12a",                     F,        F,        F,          F,          F,               F},
    {"12 a",                    F,        F,        F,          F,          F,               F},
    {"255",                     V(255),   F,        V(255),     V(255),     V(255),          V(255)},
    {"0377",                    V(255),   V(-1),    V(255),     V(255),     V(255),          V(255)},
    {"0xff",                    V(255),   V(-1),    V(255),     V(255),     V(255),          V(255)},
    {"0x0FF",                   V(255),   V(-1),    V(255),     V(255),     V(255),          V(255)},
    {"256",                     F,        F,        V(256),     V(256),     V(256),          V(256)},
    {"0400",                    F,        F,        V(256),     V(256),     V(256),          V(256)},
    {"0x100",                   F,        F,        V(256),     V(256),     V(256),          V(256)},
    {"127",                     V(127),   V(127),   V(127),     V(127),     V(127),          V(127)},
    {"128",                     V(128),   F,        V(128),     V(128),     V(128),          V(128)},
    {"-128",                    F,        V(-128),  F,          V(-128),    F,               V(-128)},
    {"-129",                    F,        F,        F,          V(-129),    F,               V(-129)},
    {"0x80",                    V(128),   V(-128),  V(128),     V(128),     V(128),          V(128)},
    {"-0000128",                F,        V(-128),  F,          V(-128),    F,               V(-128)},
    {"1000",                    F,        F,        V(1000),    V(1000),    V(1000),         V(1000)},
    {"65535",                   F,        F,        V(65535),   F,          V(65535),        V(65535)},
    {"65536",                   F,        F,        F,          F,          V(65536),        V(65536)},
    {"65540",                   F,        F,        F,          F,          V(65540),        V(65540)},
    {"0177777",                 F,        F,        V(65535),   V(-1),      V(65535),        V(65535)},
    {"0200000",                 F,        F,        F,          F,          V(65536),        V(65536)},
    {"0xFFFF",                  F,        F,        V(65535),   V(-1),      V(65535),        V(65535)},
    {"0x10000",                 F,        F,        F,          F,          V(65536),        V(65536)},
    {"32767",                   F,        F,        V(32767),   V(32767),   V(32767),        V(32767)},
    {"32768",                   F,        F,        V(32768),   F,          V(32768),        V(32768)},
    {"-32768",                  F,        F,        F,          V(-32768),  F,               V(-32768)},
    {"-32769",                  F,        F,        F,          F,          F,               V(-32769)},
    {"0x8000",                  F,        F,        V(32768),   V(-32768),  V(32768),        V(32768)},
    {"4294967295",              F,        F,        F,          F,          V(4294967295LL), F},
    {"4294967296",              F,        F,        F,          F,          F,               F},
    {"4294967300",              F,        F,        F,          F,          F,               F},
    {"037777777777",            F,        F,        F,          F,          V(4294967295LL), V(-1)},
    {"040000000000",            F,        F,        F,          F,          F,               F},
    {"0xFFFFFFFF",              F,        F,        F,          F,          V(4294967295LL), V(-1)},
    {"0x100000000",             F,        F,        F,          F,          F,               F},
    {"0x000000001",             V(1),     V(1),     V(1),       V(1),       V(1),            V(1)},
    {"2147483647",              F,        F,        F,          F,          V(2147483647LL), V(2147483647LL)},
    {"2147483648",              F,        F,        F,          F,          V(2147483648LL), F},
    {"-2147483648",             F,        F,        F,          F,          F,               V(-2147483648LL)},
    {"-2147483649",             F,        F,        F,          F,          F,               F},
    {"0x80000000",              F,        F,        F,          F,          V(2147483648LL), V(-2147483648LL)},
    {"99999999999",             F,        F,        F,          F,          F,               F},
    {"-5",                      F,        V(-5),    F,          V(-5),      F,               V(-5)},
};

template <typename T>
void expectOutcome(const char* text, bool (*parse)(const char*, T*), const Outcome& want,
                   const char* type)
{
    T value = 0;
    const bool ok = parse(text, &value);
    EXPECT_EQ(ok, want.ok) << type << " \"" << text << "\"";
    if (ok && want.ok) {
        EXPECT_EQ(static_cast<long long>(value), want.value) << type << " \"" << text << "\"";
    }
}

TEST(IntegerParsers, TableOfTexts)
{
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
    char text[16];
    for (long v = -40000; v <= 70000; ++v) {
        snprintf(text, sizeof text, "%ld", v);
        SDO_t_UNSIGNED8 u8;
        SDO_t_INTEGER8 i8;
        SDO_t_UNSIGNED16 u16;
        SDO_t_INTEGER16 i16;
        ASSERT_EQ(CCANopenTypes::ascii2unsigned8(text, &u8), v >= 0 && v <= 255) << text;
        ASSERT_EQ(CCANopenTypes::ascii2integer8(text, &i8), v >= -128 && v <= 127) << text;
        ASSERT_EQ(CCANopenTypes::ascii2unsigned16(text, &u16), v >= 0 && v <= 65535) << text;
        ASSERT_EQ(CCANopenTypes::ascii2integer16(text, &i16), v >= -32768 && v <= 32767) << text;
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
    EXPECT_FALSE(CCANopenTypes::ascii2unsigned8(nullptr, &u8));
    EXPECT_FALSE(CCANopenTypes::ascii2unsigned8("1", nullptr));
    EXPECT_FALSE(CCANopenTypes::ascii2integer32(nullptr, &i32));
    EXPECT_FALSE(CCANopenTypes::ascii2integer32("1", nullptr));
}

TEST(Types, VersionNamesTheModule)
{
    EXPECT_NE(std::string(CCANopenTypes::version()).find("CANopenTypes.cpp"), std::string::npos);
}

} // namespace
