// What apply checks in a DCF before it writes: values against every width
// and kind of their type, and the damage of a file cut short or doubled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co/co_protocol.h"
#include "net/DataSheet.h"
#include "net/NetValue.h"

namespace {

// Feeds tables of text to the value parser and the sheet parser and compares what comes back. The
// value cases go through typeByDataType and parseDcfValue with node-id 5, which yield either bytes
// or an error text. The damage cases mostly append a fault to one sound sheet; parse still
// succeeds there and reports the fault in sheet.damage, apart from the error it gives when it
// refuses a file.
struct ValueCase {
    int dataType;
    const char *text;
    bool accepted;
    const char *bytes;  // accepted: the bytes in hex; refused: part of the message
};

TEST(DcfValue, EveryWidthIsCheckedAtItsLimits)
{
    // Limits follow from the width: i24 ends at -2^23 = -8388608, stored low byte first as 00 00
    // 80, and one less is refused. $NODEID+0x180 with node-id 5 is 0x185, so 85 01. Domain and
    // octet string text is bare pairs of hex digits: 4142 gives 41 42, while a 0x prefix, a space
    // or an odd digit count is refused.
    const ValueCase cases[] = {
        {CO_TYPE_UNSIGNED24, "0xFFFFFF", true, "FF FF FF"},
        {CO_TYPE_UNSIGNED24, "0x1000000", false, "out of range for u24"},
        {CO_TYPE_INTEGER24, "-8388608", true, "00 00 80"},
        {CO_TYPE_INTEGER24, "-8388609", false, "out of range for i24"},
        {CO_TYPE_INTEGER24, "8388608", false, "out of range for i24"},
        {CO_TYPE_UNSIGNED40, "0xFFFFFFFFFF", true, "FF FF FF FF FF"},
        {CO_TYPE_UNSIGNED40, "0x10000000000", false, "out of range for u40"},
        {CO_TYPE_INTEGER40, "549755813887", true, "FF FF FF FF 7F"},
        {CO_TYPE_INTEGER40, "-549755813889", false, "out of range for i40"},
        {CO_TYPE_UNSIGNED48, "0xFFFFFFFFFFFF", true, "FF FF FF FF FF FF"},
        {CO_TYPE_UNSIGNED48, "0x1000000000000", false, "out of range for u48"},
        {CO_TYPE_INTEGER48, "-140737488355328", true, "00 00 00 00 00 80"},
        {CO_TYPE_INTEGER48, "140737488355328", false, "out of range for i48"},
        {CO_TYPE_UNSIGNED56, "0xFFFFFFFFFFFFFF", true, "FF FF FF FF FF FF FF"},
        {CO_TYPE_UNSIGNED56, "0x100000000000000", false, "out of range for u56"},
        {CO_TYPE_INTEGER56, "36028797018963967", true, "FF FF FF FF FF FF 7F"},
        {CO_TYPE_INTEGER56, "-36028797018963969", false, "out of range for i56"},
        {CO_TYPE_UNSIGNED64, "0xFFFFFFFFFFFFFFFF", true, "FF FF FF FF FF FF FF FF"},
        {CO_TYPE_INTEGER64, "-9223372036854775809", false, "i64"},
        {CO_TYPE_UNSIGNED8, "256", false, "out of range for u8"},
        {CO_TYPE_INTEGER8, "-128", true, "80"},
        {CO_TYPE_TIME_OF_DAY, "0xFFFFFFFFFFFF", true, "FF FF FF FF FF FF"},
        {CO_TYPE_TIME_OF_DAY, "0x1000000000000", false, "out of range"},
        {CO_TYPE_DATE, "0x100000000000000", false, "out of range"},
        {CO_TYPE_UNSIGNED16, "$NODEID+0x180", true, "85 01"},
        {CO_TYPE_UNSIGNED16, "0x12G", false, "not a u16 value"},
        {CO_TYPE_DOMAIN, "4142", true, "41 42"},
        {CO_TYPE_DOMAIN, "0x4142", false, "not hexadecimal bytes"},
        {CO_TYPE_DOMAIN, "GG", false, "not hexadecimal bytes"},
        {CO_TYPE_DOMAIN, "414", false, "not hexadecimal bytes"},
        {CO_TYPE_OCTET_STRING, "01 02", false, "not hexadecimal bytes"},
        {CO_TYPE_VISIBLE_STRING, "a\rb", false, "carriage return"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const tnet::ValueType *type = tnet::typeByDataType(c.dataType);
        ASSERT_NE(type, nullptr);
        std::vector<uint8_t> bytes;
        std::string error;
        // Starts at the opposite of what is expected, so the check below proves that the parser
        // cleared it, for refused texts too.
        bool noValue = true;
        const bool ok = tnet::parseDcfValue(*type, c.text, 5, bytes, error, noValue);
        EXPECT_EQ(ok, c.accepted) << error;
        EXPECT_FALSE(noValue);
        if (c.accepted)
            EXPECT_EQ(tnet::hexBytes(bytes), c.bytes);
        else
            EXPECT_NE(error.find(c.bytes), std::string::npos) << error;
    }
    // No value, and the string limit of the window.
    std::vector<uint8_t> bytes;
    std::string error;
    bool noValue = false;
    // Blanks alone are refused as well, but noValue must turn true: that tells an absent value
    // from a wrong one.
    EXPECT_FALSE(tnet::parseDcfValue(*tnet::typeByDataType(CO_TYPE_UNSIGNED8), "  ", 5, bytes, error, noValue));
    EXPECT_TRUE(noValue);
    const tnet::ValueType &vs = *tnet::typeByDataType(CO_TYPE_VISIBLE_STRING);
    EXPECT_TRUE(tnet::parseDcfValue(vs, std::string(256, 'a'), 5, bytes, error, noValue));
    // The limit counts bytes, not characters: 255 letters and one two-byte UTF-8 character are 256
    // characters but 257 bytes.
    EXPECT_FALSE(tnet::parseDcfValue(vs, std::string(255, 'a') + "\xC3\xBC", 5, bytes, error, noValue));
    EXPECT_EQ(error, "The text is too long: a string parameter takes at most 256 bytes, this one needs 257.");
}

const char kSheet[] = "[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n\n"
                      "[1000]\nParameterName=Device type\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n\n"
                      "[2000]\nParameterName=Value\nObjectType=0x7\nDataType=0x0005\nAccessType=rw\n"
                      "ParameterValue=7\n";

TEST(DcfDamage, EachKindIsFoundWithItsLines)
{
    const struct {
        // A std::string, not a char pointer, since the NUL case would otherwise end at its NUL
        // byte.
        std::string text;
        const char *damage;  // empty: none
    } cases[] = {
        {kSheet, ""},
        {std::string(kSheet) + "[2001]\nParameterName=X\nDataType=0x0005\nAccessType=rw\nParameterValue=0x1",
         "case:21: the last line has no line end"},
        {std::string(kSheet) + "[2000]\nParameterName=Again\nDataType=0x0005\nAccessType=rw\n",
         "case:17: section [2000] appears twice (lines 11 and 17)"},
        {std::string(kSheet) + "parametervalue=8\n", "case:17: key parametervalue appears twice in section [2000] "
                                                     "(lines 16 and 17)"},
        {std::string(kSheet) + "[2000sub0]\nDataType=0x0005\nAccessType=rw\n",
         "case:17: section [2000sub0] describes the entry of the section at line 11 again"},
        {"[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n2=0x1018\n\n[1000]\nParameterName=Device type\n"
         "DataType=0x0007\nAccessType=ro\n",
         "the file ends without section [1018] that [MandatoryObjects] announces"},
        {std::string(kSheet)
             + "[2001]\nParameterName=Rec\nObjectType=0x9\nSubNumber=2\n\n[2001sub0]\nDataType=0x0005\n"
               "AccessType=ro\n",
         "the file ends without section [2001sub1] that [2001] SubNumber=2 (1 found) announces"},
        {std::string(kSheet) + "[2001]\nParameterName=a\rb\nDataType=0x0005\nAccessType=rw\n",
         "case:18: a carriage return inside the line"},
        {std::string(kSheet) + "[2001]\nParameterName=a" + std::string(1, '\0') + "b\nDataType=0x0005\nAccessType=rw\n",
         "case:18: the line holds a NUL byte"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.damage);
        tnet::DataSheet sheet;
        std::string error;
        // Damage does not make parse fail; a caller has to look at sheet.damage as well.
        ASSERT_TRUE(sheet.parse(c.text, "case", error)) << error;
        if (!*c.damage) {
            // The message operand is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(sheet.damage.empty()) << sheet.damage.front();
            continue;
        }
        ASSERT_FALSE(sheet.damage.empty());
        // Only the first entry is compared, and only for containing the text, so further entries
        // do not fail a case.
        EXPECT_NE(sheet.damage.front().find(c.damage), std::string::npos) << sheet.damage.front();
    }
    // A file cut inside a section says so with the line.
    tnet::DataSheet sheet;
    std::string error;
    EXPECT_FALSE(sheet.parse(std::string(kSheet) + "[2001]\nParameterName=Cut\n", "case", error));
    EXPECT_EQ(error, "case:18: the file ends inside section [2001]: case:17: [2001] has no valid DataType");
}

}  // namespace
