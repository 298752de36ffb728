// Value bytes: number syntax, integers of every width, data sheet default
// values with $NODEID and real numbers independent of the locale.
#include "co/co_protocol.h"
#include "co/co_value.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace {

using co::Bytes;

// Follows values from text to object bytes, least significant byte first, and back. parseNumber()
// splits a text into sign, magnitude and a pattern flag, encodeInteger() fits that into the width
// of a type, and integerText(), signedValue() and unsignedValue() read the bytes again.
// parseDefaultValue() goes from text to bytes in one call and also resolves $NODEID. The last test
// changes the locale of the whole process for a moment and has to put it back.
TEST(CoValue, NumberSyntax)
{
    struct Case {
        const char* text;
        bool ok;
        bool negative;
        // Kept apart from the sign so that the full ranges of both 64-bit types fit:
        // 18446744073709551615 as well as -9223372036854775808.
        uint64_t magnitude;
        // Set for hexadecimal and octal spelling, where the text gives bits rather than a value.
        // "010" is octal and means 8; a lone "0" counts as decimal.
        bool pattern;
    } cases[] = {
        {"0", true, false, 0, false},
        {" 42\t", true, false, 42, false},
        {"+7", true, false, 7, false},
        {"-7", true, true, 7, false},
        {"010", true, false, 8, true},
        {"0x1f", true, false, 31, true},
        {"0XFFFFFFFFFFFFFFFF", true, false, UINT64_MAX, true},
        {"18446744073709551615", true, false, UINT64_MAX, false},
        {"18446744073709551616", false, false, 0, false},
        {"0x", false, false, 0, false},
        {"08", false, false, 0, false},
        {"4 2", false, false, 0, false},
        {"", false, false, 0, false},
        {"-", false, false, 0, false},
        {"--1", false, false, 0, false},
        {"1.5", false, false, 0, false},
    };
    for (const Case& c : cases) {
        co::Number n;
        EXPECT_EQ(co::parseNumber(c.text, n), c.ok) << c.text;
        // After a refusal the content of n is not checked, so callers should not rely on it.
        if (c.ok) {
            EXPECT_EQ(n.negative, c.negative) << c.text;
            EXPECT_EQ(n.magnitude, c.magnitude) << c.text;
            EXPECT_EQ(n.pattern, c.pattern) << c.text;
        }
    }
}

TEST(CoValue, IntegersOfEveryWidthRoundTripThroughText)
{
    // The pattern flag decides the range check. 0xFFFFFF fills the 24 bits of an INTEGER24 and
    // reads back as -1, while decimal 8388608 is one above its maximum of 8388607 and is refused.
    // "-0" fits an unsigned type because its magnitude is zero.
    struct Case {
        int type;
        const char* text;
        bool ok;
        // Checked on refusal too: the output is then zeros in the full width of the type, such as
        // three bytes for INTEGER24.
        Bytes bytes;
        const char* back;
    } cases[] = {
        {CO_TYPE_INTEGER24, "-8388608", true, {0x00, 0x00, 0x80}, "-8388608"},
        {CO_TYPE_INTEGER24, "8388608", false, {0, 0, 0}, nullptr},
        {CO_TYPE_INTEGER24, "0xFFFFFF", true, {0xFF, 0xFF, 0xFF}, "-1"},
        {CO_TYPE_UNSIGNED40, "0xFFFFFFFFFF", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1099511627775"},
        {CO_TYPE_UNSIGNED40, "1099511627776", false, {0, 0, 0, 0, 0}, nullptr},
        {CO_TYPE_INTEGER64, "-9223372036854775808", true, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808"},
        {CO_TYPE_INTEGER64, "9223372036854775808", false, Bytes(8, 0), nullptr},
        {CO_TYPE_UNSIGNED64, "18446744073709551615", true, Bytes(8, 0xFF), "18446744073709551615"},
        {CO_TYPE_UNSIGNED8, "-0", true, {0}, "0"},
        {CO_TYPE_UNSIGNED8, "-1", false, {0}, nullptr},
        {CO_TYPE_BOOLEAN, "1", true, {1}, "1"},
        {CO_TYPE_BOOLEAN, "2", false, {0}, nullptr},
        {CO_TYPE_REAL32, "1", false, Bytes(4, 0), nullptr},  // not an integer type
    };
    for (const Case& c : cases) {
        co::Number n;
        // Each text here is a valid number, so a refusal in the next step comes from the type and
        // not from the syntax.
        ASSERT_TRUE(co::parseNumber(c.text, n)) << c.text;
        Bytes out;
        EXPECT_EQ(co::encodeInteger(c.type, n, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        if (c.back) {
            EXPECT_EQ(co::integerText(c.type, out), c.back) << c.text;
        }
    }
    // The width comes from the number of bytes: 0xFFFE in two bytes is -2 signed and 65534
    // unsigned. No bytes at all give 0.
    EXPECT_EQ(co::signedValue({0xFE, 0xFF}), -2);
    EXPECT_EQ(co::unsignedValue({0xFE, 0xFF}), 0xFFFEu);
    EXPECT_EQ(co::signedValue({}), 0);
}

TEST(CoValue, DefaultValueTextsOfDataSheets)
{
    // With node-id 5, "$NODEID+0x180" is 0x185, stored as 85 01 00 00, and "$NODEID+251" is 256,
    // one too many for UNSIGNED8. DOMAIN text is read as hex only when it is made of whole digit
    // pairs, so "012" stays three characters. A hex number for REAL32 is the bit pattern itself:
    // 0x3F800000 is 1.0.
    struct Case {
        int type;
        const char* text;
        bool ok;
        Bytes bytes;
    } cases[] = {
        {CO_TYPE_UNSIGNED32, "$NODEID+0x180", true, {0x85, 0x01, 0, 0}},
        {CO_TYPE_UNSIGNED32, "0x200+$NODEID", true, {0x05, 0x02, 0, 0}},
        {CO_TYPE_UNSIGNED32, "$nodeid + 0x80000000", true, {0x05, 0, 0, 0x80}},
        {CO_TYPE_UNSIGNED8, "$NODEID", true, {0x05}},
        {CO_TYPE_UNSIGNED8, "$NODEID+251", false, {0}},
        {CO_TYPE_UNSIGNED32, "$NODEIDX+1", false, {0, 0, 0, 0}},
        {CO_TYPE_UNSIGNED32, "$NODEID+", false, {0, 0, 0, 0}},
        {CO_TYPE_UNSIGNED16, "010", true, {8, 0}},
        {CO_TYPE_UNSIGNED16, "0X1F", true, {0x1F, 0}},
        {CO_TYPE_UNSIGNED16, " 65535 ", true, {0xFF, 0xFF}},
        {CO_TYPE_UNSIGNED16, "65536", false, {0, 0}},
        {CO_TYPE_UNSIGNED8, "-1", false, {0}},
        {CO_TYPE_INTEGER8, "-128", true, {0x80}},
        {CO_TYPE_INTEGER8, "-129", false, {0}},
        {CO_TYPE_INTEGER8, "0xFF", true, {0xFF}},
        {CO_TYPE_INTEGER8, "200", false, {0}},
        {CO_TYPE_INTEGER64, "-2", true, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {CO_TYPE_UNSIGNED24, "0x123456", true, {0x56, 0x34, 0x12}},
        {CO_TYPE_BOOLEAN, "1", true, {1}},
        {CO_TYPE_BOOLEAN, "2", false, {0}},
        {CO_TYPE_UNSIGNED32, "", true, {0, 0, 0, 0}},
        {CO_TYPE_UNSIGNED32, "abc", false, {0, 0, 0, 0}},
        {CO_TYPE_UNSIGNED32, "089", false, {0, 0, 0, 0}},
        {CO_TYPE_VISIBLE_STRING, "Hello world", true, {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {CO_TYPE_VISIBLE_STRING, "", true, {}},
        {CO_TYPE_OCTET_STRING, "0102ff", true, {1, 2, 0xFF}},
        {CO_TYPE_DOMAIN, "0102FF", true, {1, 2, 0xFF}},
        {CO_TYPE_DOMAIN, "@AB", true, {'@', 'A', 'B'}},
        {CO_TYPE_DOMAIN, "012", true, {'0', '1', '2'}},
        {CO_TYPE_REAL32, "1.5", true, {0x00, 0x00, 0xC0, 0x3F}},
        {CO_TYPE_REAL32, "+1.5", true, {0x00, 0x00, 0xC0, 0x3F}},
        {CO_TYPE_REAL32, "-2", true, {0x00, 0x00, 0x00, 0xC0}},
        {CO_TYPE_REAL32, "0x3F800000", true, {0x00, 0x00, 0x80, 0x3F}},
        {CO_TYPE_REAL32, "1,5", false, {0, 0, 0, 0}},
        {CO_TYPE_REAL32, "+-1", false, {0, 0, 0, 0}},
        {CO_TYPE_REAL64, "1e0", true, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {CO_TYPE_REAL64, "", true, Bytes(8, 0)},
        {CO_TYPE_DATE, "0", true, {0, 0, 0, 0, 0, 0, 0}},
        {CO_TYPE_TIME_OF_DAY, "0x0102", true, {2, 1, 0, 0, 0, 0}},
        {CO_TYPE_TIME_OF_DAY, "-1", false, Bytes(6, 0)},
        {0x40, "anything", true, {'a', 'n', 'y', 't', 'h', 'i', 'n', 'g'}},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(co::parseDefaultValue(c.type, c.text, 5, out), c.ok) << c.text;
        // Compared for refused texts as well, which must leave zeros in the width of the type.
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(CoValue, RealTextIgnoresTheProcessLocale)
{
    // A process that took its locale from the environment (as a Qt program
    // does) still reads data sheets written with a decimal point.
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    double d = 0;
    // setlocale() returns null when the German locale is not installed; the checks then run under
    // the unchanged locale and still have to hold.
    EXPECT_TRUE(co::parseReal("2.25", d));
    EXPECT_EQ(d, 2.25);
    EXPECT_FALSE(co::parseReal("2,25", d));
    // The locale belongs to the process, so leaving it changed would reach into later tests.
    if (set)
        std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
