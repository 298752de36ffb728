// The parameter value unit without a peer: the type table, typed text to
// bytes, bytes in the three display modes, and the gateway type names with
// their value texts.
#include "access/ParamValue.h"
#include "co/co_protocol.h"
#include "dic/CANopenObjectEntry.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace {

using P = CParamValue;

// The dictionary model and the protocol core number the types alike.
static_assert(int(CCANopenObjectEntry::typeInteger8) == int(CO_TYPE_INTEGER8), "INTEGER8");
// Checked at compile time, so a type number that differs between the two enumerations stops the
// build. Both sides are cast to int because they come from different headers and are compared by
// value alone.
static_assert(int(CCANopenObjectEntry::typeUnsigned32) == int(CO_TYPE_UNSIGNED32), "UNSIGNED32");
static_assert(int(CCANopenObjectEntry::typeVisibleString) == int(CO_TYPE_VISIBLE_STRING), "VISIBLE_STRING");
static_assert(int(CCANopenObjectEntry::typeOctetString) == int(CO_TYPE_OCTET_STRING), "OCTET_STRING");
static_assert(int(CCANopenObjectEntry::typeDate) == int(CO_TYPE_DATE), "DATE");
static_assert(int(CCANopenObjectEntry::typeTimeOfDay) == int(CO_TYPE_TIME_OF_DAY), "TIME_OF_DAY");
static_assert(int(CCANopenObjectEntry::typeDomain) == int(CO_TYPE_DOMAIN), "DOMAIN");
static_assert(int(CCANopenObjectEntry::typeUnsigned64) == int(CO_TYPE_UNSIGNED64), "UNSIGNED64");
static_assert(int(CCANopenObjectEntry::typeIdentity) == int(CO_TYPE_IDENTITY), "IDENTITY");

// Takes ints so that characters and values above 0x7F can stand in one braced list without a
// narrowing error. Each is cut to its low eight bits, so 0xFC becomes the byte FC even where char
// is signed, and zeros are stored like other bytes.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(static_cast<char>(v));
    return b;
}

TEST(ParamValueTable, RowsSayHowEachTypeTravelsAndShows)
{
    struct Case {
        int type;
        // Zero marks a type without a fixed length, such as VISIBLE_STRING or DOMAIN, and also a
        // number the table does not know, such as 0x99.
        int size;
        bool isSigned;
        P::TKind kind;
        // In these rows the room equals the size for integers and the two time types, is 256 for
        // visible strings and 1024 for everything of kindBytes. REAL32 shows that the two are
        // independent: size 4, room 1024.
        short room;
        bool typed;
        // False goes with the inputUnsupported answer of parseInput: BOOLEAN and REAL32 are not
        // sendable here and are refused as unsupported in RejectedAndUnsupportedInput. Strings,
        // times, octet strings and domains are sendable without being typed.
        bool sendable;
    } cases[] = {
        {CO_TYPE_INTEGER8, 1, true, P::kindInteger, 1, true, true},
        {CO_TYPE_INTEGER16, 2, true, P::kindInteger, 2, true, true},
        {CO_TYPE_INTEGER32, 4, true, P::kindInteger, 4, true, true},
        {CO_TYPE_UNSIGNED8, 1, false, P::kindInteger, 1, true, true},
        {CO_TYPE_UNSIGNED16, 2, false, P::kindInteger, 2, true, true},
        {CO_TYPE_UNSIGNED32, 4, false, P::kindInteger, 4, true, true},
        {CO_TYPE_VISIBLE_STRING, 0, false, P::kindVisibleString, 256, false, true},
        {CO_TYPE_DATE, 7, false, P::kindDate, 7, false, true},
        {CO_TYPE_TIME_OF_DAY, 6, false, P::kindTimeOfDay, 6, false, true},
        {CO_TYPE_OCTET_STRING, 0, false, P::kindBytes, 1024, false, true},
        {CO_TYPE_BOOLEAN, 1, false, P::kindBytes, 1024, false, false},
        {CO_TYPE_REAL32, 4, false, P::kindBytes, 1024, false, false},
        {CO_TYPE_INTEGER64, 8, true, P::kindBytes, 1024, false, false},
        {CO_TYPE_DOMAIN, 0, false, P::kindBytes, 1024, false, true},
        {0, 0, false, P::kindBytes, 1024, false, false},
        {0x99, 0, false, P::kindBytes, 1024, false, false},
    };
    for (const Case& c : cases) {
        // The result is bound as a reference, so the lookup has to yield a row for unknown numbers
        // too. Types 0 and 0x99 expect one with size 0, unsigned, shown as bytes and not sendable.
        const P::SType& row = P::type(c.type);
        EXPECT_EQ(row.size, c.size) << c.type;
        EXPECT_EQ(row.isSigned, c.isSigned) << c.type;
        EXPECT_EQ(row.kind, c.kind) << c.type;
        EXPECT_EQ(row.room, c.room) << c.type;
        EXPECT_EQ(row.typed, c.typed) << c.type;
        EXPECT_EQ(row.sendable, c.sendable) << c.type;
    }
    EXPECT_STREQ(P::type(CO_TYPE_UNSIGNED16).name, "UNSIGNED16");
    EXPECT_STREQ(P::type(CO_TYPE_REAL64).name, "REAL64");
}

// Typed text, converted and shown again in each display mode: what the
// window echoes after a successful write.
TEST(ParamValueText, InputShownInEveryMode)
{
    // Hexadecimal takes two digits per byte, octal a fixed width per size: 3 digits for one byte,
    // 6 for two, 11 for four. Decimal puts a plus before positive values of signed types, so 5
    // shows as +5 for INTEGER8, while 10 stays 10 for UNSIGNED8.
    struct Case {
        int type;
        const char* text;
        const char* hex;
        const char* dec;
        const char* oct;
    } cases[] = {
        {CO_TYPE_UNSIGNED8, "0x1f", "0x1F", "31", "037"},
        {CO_TYPE_UNSIGNED8, "10", "0x0A", "10", "012"},
        {CO_TYPE_INTEGER8, "-1", "0xFF", "-1", "377"},
        {CO_TYPE_INTEGER8, "5", "0x05", "+5", "005"},
        {CO_TYPE_INTEGER8, "0x80", "0x80", "-128", "200"},
        {CO_TYPE_INTEGER16, "-2", "0xFFFE", "-2", "177776"},
        {CO_TYPE_UNSIGNED16, "65535", "0xFFFF", "65535", "177777"},
        {CO_TYPE_INTEGER32, "-1", "0xFFFFFFFF", "-1", "37777777777"},
        {CO_TYPE_INTEGER32, "0xFFFFFFFF", "0xFFFFFFFF", "-1", "37777777777"},
        {CO_TYPE_INTEGER32, "2147483647", "0x7FFFFFFF", "+2147483647", "17777777777"},
        {CO_TYPE_UNSIGNED32, "4294967295", "0xFFFFFFFF", "4294967295", "37777777777"},
        {CO_TYPE_VISIBLE_STRING, "Hello", "Hello", "Hello", "Hello"},
    };
    for (const Case& c : cases) {
        QByteArray value;
        // Hexadecimal text for a signed type is taken as the bit pattern: 0x80 is accepted for
        // INTEGER8 and shows as -128, and 0xFFFFFFFF for INTEGER32 as -1. A refused text ends the
        // whole test here, as there would be no value to format.
        ASSERT_EQ(P::parseInput(c.type, QString::fromLatin1(c.text), value), P::inputOk) << c.text;
        EXPECT_EQ(P::format(c.type, value, P::displayHex), QLatin1String(c.hex)) << c.text;
        EXPECT_EQ(P::format(c.type, value, P::displayDec), QLatin1String(c.dec)) << c.text;
        EXPECT_EQ(P::format(c.type, value, P::displayOct), QLatin1String(c.oct)) << c.text;
        EXPECT_EQ(P::format(c.type, value, 7), QLatin1String(c.hex)) << "any other mode is hexadecimal";
    }
}

TEST(ParamValueText, RejectedAndUnsupportedInput)
{
    // Two kinds of refusal are kept apart. Invalid means the type can be typed but not with this
    // text, as 256 is one above the UNSIGNED8 range and -129 one below that of INTEGER8.
    // Unsupported depends on the type alone, so a well-formed 1 for BOOLEAN still gets it.
    struct Case {
        int type;
        const char* text;
        P::TInput result;
    } cases[] = {
        {CO_TYPE_UNSIGNED8, "256", P::inputInvalid},
        {CO_TYPE_INTEGER8, "-129", P::inputInvalid},
        {CO_TYPE_UNSIGNED16, "4 2", P::inputInvalid},
        {CO_TYPE_UNSIGNED32, "", P::inputInvalid},
        {CO_TYPE_INTEGER32, "08", P::inputInvalid},
        {CO_TYPE_DATE, "2009-05-06T12:30:15.250", P::inputInvalid},
        {CO_TYPE_TIME_OF_DAY, "1983-01-01", P::inputInvalid},
        {CO_TYPE_BOOLEAN, "1", P::inputUnsupported},
        {CO_TYPE_REAL32, "1.5", P::inputUnsupported},
        {CO_TYPE_TIME_DIFFERENCE, "01", P::inputUnsupported},
        {CO_TYPE_UNSIGNED64, "1", P::inputUnsupported},
        {CO_TYPE_OCTET_STRING, "0G", P::inputInvalid},
        {CO_TYPE_DOMAIN, "123", P::inputInvalid},
    };
    for (const Case& c : cases) {
        QByteArray value;
        // Just the result code is compared here; what a refused text leaves in value is not part
        // of this test.
        EXPECT_EQ(P::parseInput(c.type, QString::fromLatin1(c.text), value), c.result) << c.text;
    }
}

TEST(ParamValueText, VisibleStringInputAsLatin1OrUtf8WithinTheLimit)
{
    // Text whose characters all fit Latin-1 becomes one byte each, so ü is FC. One character
    // outside it, such as the euro sign, turns the text into UTF-8, where that sign takes the
    // three bytes E2 82 AC. An empty text is a valid, empty value.
    struct Case {
        QString text;
        P::TInput result;
        QByteArray bytes;
    } cases[] = {
        {QString(), P::inputOk, QByteArray()},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                           "e"),
         P::inputOk, bytes({'G', 'r', 0xFC, 0xDF, 'e'})},
        {QString::fromUtf8("a\xe2\x82\xac"), P::inputOk, QByteArray("a\xe2\x82\xac")},
        {QString(256, QLatin1Char('y')), P::inputOk, QByteArray(256, 'y')},
        {QString(257, QLatin1Char('y')), P::inputTooLong, QByteArray(257, 'y')},
        // 100 characters, 300 bytes: the limit counts bytes.
        {QString(100, QChar(0x20AC)), P::inputTooLong, QString(100, QChar(0x20AC)).toUtf8()},
    };
    for (const Case& c : cases) {
        QByteArray value;
        EXPECT_EQ(P::parseInput(CO_TYPE_VISIBLE_STRING, c.text, value), c.result) << c.text.left(20).toStdString();
        // The bytes are compared for refused texts as well: inputTooLong still hands back the
        // complete conversion, 257 bytes for 257 letters, not a value cut at 256. A caller must
        // therefore go by the result and not by whether value is filled.
        EXPECT_EQ(value, c.bytes) << c.text.left(20).toStdString();
    }
    // Shown by the same rule, up to the first zero byte.
    EXPECT_EQ(P::format(CO_TYPE_VISIBLE_STRING, QByteArray("a\xe2\x82\xac"), P::displayHex),
              QString::fromUtf8("a\xe2\x82\xac"));
    // E4 followed by a zero is not valid UTF-8, so the text is read as Latin-1 and gives ä. The b
    // behind the zero byte must not show.
    EXPECT_EQ(P::format(CO_TYPE_VISIBLE_STRING, bytes({'a', 0xE4, 0, 'b'}), P::displayDec),
              QString::fromUtf8("a\xc3\xa4"));
}

// The zone is fixed to UTC before the first conversion so that the expected texts do not depend on
// the machine. The setting belongs to the process and stays in force for tests that run after this
// one.
TEST(ParamValueText, TimeTypesAsTextInDecimalAndBytesOtherwise)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    QByteArray date;
    ASSERT_EQ(P::parseInput(CO_TYPE_DATE, QStringLiteral("06.05.2009 12:30:15.250"), date), P::inputOk);
    // 15.250 seconds are 15250 ms, 0x3B92, stored low byte first as 92 3B. Then follow minute 30,
    // hour 12, day 6, month 5 and the year within the century, 9 for 2009.
    EXPECT_EQ(date, bytes({0x92, 0x3B, 30, 12, 6, 5, 9}));
    EXPECT_EQ(P::format(CO_TYPE_DATE, date, P::displayDec), QStringLiteral("2009-05-06 12:30:15.250"));
    // In the dumps a blank follows each byte, the last one included, so the trailing blank in the
    // expected text is intended.
    EXPECT_EQ(P::format(CO_TYPE_DATE, date, P::displayHex), QStringLiteral("0x92 0x3B 0x1E 0x0C 0x06 0x05 0x09 "));
    EXPECT_EQ(P::format(CO_TYPE_DATE, date, P::displayOct), QStringLiteral("222 073 036 014 006 005 011 "));
    // A short answer: the text of the record padded with zeros, the dump of
    // what came.
    EXPECT_EQ(P::format(CO_TYPE_DATE, date.left(2), P::displayHex), QStringLiteral("0x92 0x3B "));
    // An empty answer counts as a record of zeros, whose day and month 0 name no calendar date.
    // The text expected for it is the start of the Unix epoch.
    EXPECT_EQ(P::format(CO_TYPE_DATE, QByteArray(), P::displayDec), QStringLiteral("1970-01-01 00:00:00.000"));

    QByteArray tod;
    ASSERT_EQ(P::parseInput(CO_TYPE_TIME_OF_DAY, QStringLiteral("1984-01-02 00:00:01.500"), tod), P::inputOk);
    // 1500 ms after midnight are 0x5DC, stored as DC 05 00 00. The last two bytes count days from
    // 1 January 1984, so 2 January is day 1, stored as 01 00.
    EXPECT_EQ(tod, bytes({0xDC, 0x05, 0, 0, 1, 0}));
    EXPECT_EQ(P::format(CO_TYPE_TIME_OF_DAY, tod, P::displayDec), QStringLiteral("1984-01-02 00:00:01.000"));
    EXPECT_EQ(P::format(CO_TYPE_TIME_OF_DAY, tod, P::displayOct), QStringLiteral("334 005 000 000 001 000 "));
}

TEST(ParamValueText, OtherTypesAreByteDumpsInEveryMode)
{
    // Three bytes match neither the one byte of BOOLEAN nor the four of REAL32, so the dump has to
    // follow the value and not the table's size. The 255 would show as -1 if a byte were printed
    // as a signed char.
    const QByteArray three = bytes({1, 2, 255});
    for (int type : std::initializer_list<int>{CO_TYPE_BOOLEAN, CO_TYPE_REAL32, CO_TYPE_UNSIGNED64, 0}) {
        EXPECT_EQ(P::format(type, three, P::displayDec), QStringLiteral("1 2 255 ")) << type;
        EXPECT_EQ(P::format(type, three, P::displayHex), QStringLiteral("0x01 0x02 0xFF ")) << type;
        EXPECT_EQ(P::format(type, three, P::displayOct), QStringLiteral("001 002 377 ")) << type;
    }
    EXPECT_EQ(P::format(CO_TYPE_OCTET_STRING, QByteArray(), P::displayHex), QString());
}

// Octet strings and domains are typed as hexadecimal bytes and shown in
// that form in hexadecimal mode, so a value read can be edited and sent.
TEST(ParamValueText, OctetStringsAndDomainsAreHexBytes)
{
    const QByteArray four = bytes({1, 2, 3, 255});
    for (int type : {CO_TYPE_OCTET_STRING, CO_TYPE_DOMAIN}) {
        // Unlike the dump of other types, this form has no 0x prefix and no trailing blank.
        // Decimal and octal keep the common dump with its blank after each byte.
        EXPECT_EQ(P::format(type, four, P::displayHex), QStringLiteral("01 02 03 FF")) << type;
        EXPECT_EQ(P::format(type, four, P::displayDec), QStringLiteral("1 2 3 255 ")) << type;
        EXPECT_EQ(P::format(type, four, P::displayOct), QStringLiteral("001 002 003 377 ")) << type;
        EXPECT_EQ(P::format(type, QByteArray(), P::displayHex), QString()) << type;
    }

    // Without a prefix the digits must pair up, with blanks and tabs allowed between the pairs, so
    // 1 and 01 2 are refused. After 0x one or two digits make a byte: 0x3 is 03, while 0x alone
    // and 0x123 are refused. Either letter case is accepted, a comma is not.
    struct Case {
        const char* text;
        P::TInput result;
        QByteArray bytes;
    } cases[] = {
        {"01 02 03 FF", P::inputOk, four},
        {"010203ff", P::inputOk, four},
        {"  0102 03\tFf ", P::inputOk, four},
        // The byte dump of the hexadecimal mode reads back too.
        {"0x01 0x02 0x3 0xFF ", P::inputOk, four},
        {"", P::inputOk, QByteArray()},
        {"1", P::inputInvalid, QByteArray()},
        {"01 2", P::inputInvalid, QByteArray()},
        {"0x", P::inputInvalid, QByteArray()},
        {"0x123", P::inputInvalid, QByteArray()},
        {"01,02", P::inputInvalid, QByteArray()},
        {"GG", P::inputInvalid, QByteArray()},
    };
    for (int type : {CO_TYPE_OCTET_STRING, CO_TYPE_DOMAIN}) {
        for (const Case& c : cases) {
            QByteArray value;
            EXPECT_EQ(P::parseInput(type, QString::fromLatin1(c.text), value), c.result) << c.text;
            // For refused texts the bytes column is mere filler, and value is left unchecked.
            if (c.result == P::inputOk) {
                EXPECT_EQ(value, c.bytes) << c.text;
            }
        }
    }
    // Non-ASCII digits are no hexadecimal digits.
    QByteArray value;
    // These are the fullwidth digits one and two, U+FF11 and U+FF12. Unicode classes them as
    // digits, so a test by QChar::isDigit would let them through.
    EXPECT_EQ(P::parseInput(CO_TYPE_DOMAIN, QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92"), value), P::inputInvalid);

    // Up to what a read shows back; more is refused whole.
    const QString most = QString("AB").repeated(P::maxBytes);
    // Each byte takes two characters, so this text is twice maxBytes long and still fits exactly:
    // the limit applies to the bytes.
    EXPECT_EQ(P::parseInput(CO_TYPE_DOMAIN, most, value), P::inputOk);
    EXPECT_EQ(value.size(), P::maxBytes);
    EXPECT_EQ(P::parseInput(CO_TYPE_DOMAIN, most + "CD", value), P::inputTooLong);
    // The added CD is one byte too many. As with visible strings, the refused value is complete,
    // which lets a caller tell how much was asked for.
    EXPECT_EQ(value.size(), P::maxBytes + 1);
}

TEST(ParamValueText, TextBytesBothWays)
{
    // The literal is split before the e because a \x escape takes in all hexadecimal digits that
    // follow; unsplit, \x9fe would be read as a single escape.
    EXPECT_EQ(P::textBytes(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                             "e")),
              bytes({'G', 'r', 0xFC, 0xDF, 'e'}));
    // One encoding holds for the whole text: the euro sign forces UTF-8, so the ü beside it
    // becomes C3 BC and not the FC it would be on its own.
    EXPECT_EQ(P::textBytes(QString::fromUtf8("\xe2\x82\xac\xc3\xbc")), QByteArray("\xe2\x82\xac\xc3\xbc"));
    // Valid UTF-8 is recognised first, so C3 BC reads as one ü and not as two Latin-1 characters.
    EXPECT_EQ(P::bytesText(QByteArray("Gr\xc3\xbc\xc3\x9f"
                                      "e")),
              QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                "e"));
    EXPECT_EQ(P::bytesText(bytes({'G', 'r', 0xFC})), QString::fromUtf8("Gr\xc3\xbc"));  // not UTF-8: Latin-1
    EXPECT_EQ(P::bytesText(QByteArray("plain")), QStringLiteral("plain"));
}

TEST(ParamValueGateway, TypeNames)
{
    struct Case {
        const char* name;
        int type;
    } cases[] = {
        {"u8", CO_TYPE_UNSIGNED8},      {"u16", CO_TYPE_UNSIGNED16},  {"u24", CO_TYPE_UNSIGNED24},
        {"u32", CO_TYPE_UNSIGNED32},    {"u40", CO_TYPE_UNSIGNED40},  {"u48", CO_TYPE_UNSIGNED48},
        {"u56", CO_TYPE_UNSIGNED56},    {"u64", CO_TYPE_UNSIGNED64},  {"i8", CO_TYPE_INTEGER8},
        {"i16", CO_TYPE_INTEGER16},     {"i24", CO_TYPE_INTEGER24},   {"i32", CO_TYPE_INTEGER32},
        {"i40", CO_TYPE_INTEGER40},     {"i48", CO_TYPE_INTEGER48},   {"i56", CO_TYPE_INTEGER56},
        {"i64", CO_TYPE_INTEGER64},     {"r32", CO_TYPE_REAL32},      {"r64", CO_TYPE_REAL64},
        {"vs", CO_TYPE_VISIBLE_STRING}, {"os", CO_TYPE_OCTET_STRING}, {"d", CO_TYPE_DOMAIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P::gatewayType(QLatin1String(c.name)), c.type) << c.name;
        // Each row is checked in both directions, so every name here must map to one type and that
        // type back to the same name.
        EXPECT_STREQ(P::gatewayName(c.type), c.name);
    }
    // Names are matched with their case, so U8 is as unknown as x. Zero is the answer for no such
    // type.
    EXPECT_EQ(P::gatewayType(QStringLiteral("U8")), 0);
    EXPECT_EQ(P::gatewayType(QStringLiteral("x")), 0);
    // A type without a gateway name gives a null pointer and not an empty string, so a caller must
    // test the result before using it as text.
    EXPECT_EQ(P::gatewayName(CO_TYPE_DATE), nullptr);
}

TEST(ParamValueGateway, ValuesRoundTripInTheirCanonicalForm)
{
    // The canonical text is what formatGateway gives back, which need not be the text typed: 0x1F
    // returns as 31, and +300 as 300 without the plus that the window's decimal mode shows.
    // Numbers are stored low byte first, so 300, 0x012C, is 2C 01. Refused rows have no canonical
    // text.
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        QByteArray value;
        const char* canonical;
    } cases[] = {
        {"u8", "255", true, bytes({255}), "255"},
        {"u8", "0x1F", true, bytes({31}), "31"},
        {"u8", "256", false, {}, nullptr},
        {"u8", "-1", false, {}, nullptr},
        {"i8", "-128", true, bytes({0x80}), "-128"},
        {"i8", "0xFF", true, bytes({0xFF}), "-1"},
        {"i16", "+300", true, bytes({0x2C, 0x01}), "300"},
        {"u24", "0xFFFFFF", true, bytes({0xFF, 0xFF, 0xFF}), "16777215"},
        {"i40", "-40", true, bytes({0xD8, 0xFF, 0xFF, 0xFF, 0xFF}), "-40"},
        {"u64", "18446744073709551615", true, QByteArray(8, '\xFF'), "18446744073709551615"},
        {"i64", "-9223372036854775808", true, bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), "-9223372036854775808"},
        {"u32", "1.5", false, {}, nullptr},
        {"u32", "abc", false, {}, nullptr},
        {"r32", "1.5", true, bytes({0, 0, 0xC0, 0x3F}), "1.5"},
        {"r32", "0.1", true, bytes({0xCD, 0xCC, 0xCC, 0x3D}), "0.1"},
        {"r64", "-2.5e-3", true, bytes({0x7B, 0x14, 0xAE, 0x47, 0xE1, 0x7A, 0x64, 0xBF}), "-0.0025"},
        {"r64", "1,5", false, {}, nullptr},
        {"vs", "plain", true, QByteArray("plain"), "\"plain\""},
        {"vs", "\"with \"\"quote\"\" and blank\"", true, QByteArray("with \"quote\" and blank"),
         "\"with \"\"quote\"\" and blank\""},
        {"vs", "\"\"", true, QByteArray(), "\"\""},
        {"vs", "\"open", false, {}, nullptr},
        {"vs", "\"a\"b\"", false, {}, nullptr},
        {"os", "AQL/", true, bytes({1, 2, 0xFF}), "AQL/"},
        {"d", "eHl6", true, QByteArray("xyz"), "eHl6"},
        {"d", "", true, QByteArray(), ""},
        {"d", "eH!6", false, {}, nullptr},
        {"d", "eHk", true, QByteArray("xy"), "eHk="},
        {"d", "eHl", false, {}, nullptr},  // bits set below the last byte
    };
    // Octet strings and domains travel as Base64. Missing padding is accepted and restored, so eHk
    // becomes eHk=. Three characters carry 18 bits for two bytes, and the two left over must be
    // zero: k is 100100 and passes, l is 100101 and is refused.
    for (const Case& c : cases) {
        const int type = P::gatewayType(QLatin1String(c.name));
        QByteArray value;
        QString why;
        EXPECT_EQ(P::parseGateway(type, QString::fromLatin1(c.text), value, &why), c.ok) << c.name << " " << c.text;
        if (!c.ok) {
            // A refusal must come with some reason; the wording is left open here. The loop then
            // moves on, since canonical is null for these rows.
            EXPECT_FALSE(why.isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(value, c.value) << c.name << " " << c.text;
        EXPECT_EQ(P::formatGateway(type, value), QString::fromLatin1(c.canonical)) << c.name << " " << c.text;
    }
}

// Devices pad strings with zero bytes: the text ends at the first one.
// Texts above the limit are refused with the window's words.
TEST(ParamValueGateway, StringsEndAtTheirFirstZeroByteAndKeepTheLimit)
{
    // The length is given because a constructor without it would stop at the first zero byte. The
    // 19 bytes are 11 of text, 3 zeros, 4 of junk and the literal's own terminating zero.
    const QByteArray padded("CANopenDemo\0\0\0junk", 19);
    EXPECT_EQ(P::formatGateway(CO_TYPE_VISIBLE_STRING, padded), QStringLiteral("\"CANopenDemo\""));
    EXPECT_EQ(P::stringText(padded), QStringLiteral("CANopenDemo"));
    // A value of nothing but padding is an empty string, shown as a pair of quotes; stringText
    // gives the same kind of text without quotes.
    EXPECT_EQ(P::formatGateway(CO_TYPE_VISIBLE_STRING, QByteArray(4, '\0')), QStringLiteral("\"\""));
    EXPECT_EQ(P::stringText(QByteArray("Gr\xC3\xBC\xC3\x9F"
                                       "e")),
              QString::fromUtf8("Grüße"));

    QByteArray value;
    QString why;
    EXPECT_TRUE(P::parseGateway(CO_TYPE_VISIBLE_STRING, QString(256, QLatin1Char('a')), value, &why));
    EXPECT_EQ(value.size(), 256);
    EXPECT_FALSE(P::parseGateway(CO_TYPE_VISIBLE_STRING, QString(300, QLatin1Char('a')), value, &why));
    // The sentence is spelled out once in full and then compared with tooLongText, so a change of
    // wording fails here even if both functions change together.
    EXPECT_EQ(why,
              QStringLiteral("The text is too long: a string parameter takes at most 256 bytes, this one needs 300."));
    EXPECT_EQ(why, P::tooLongText(300));
    // The limit counts bytes: 200 euro signs of three bytes each are 600.
    EXPECT_FALSE(P::parseGateway(CO_TYPE_VISIBLE_STRING, QString(200, QChar(0x20AC)), value, &why));
    EXPECT_EQ(why, P::tooLongText(600));
}

TEST(ParamValueGateway, ValueOfTheWrongSizeShowsAsHexBytes)
{
    // The size decides before the type does: four bytes for a two-byte UNSIGNED16 are dumped
    // whole. Taking the first two would show 401, from 0x0191, and hide the mismatch.
    EXPECT_EQ(P::formatGateway(CO_TYPE_UNSIGNED16, bytes({0x91, 0x01, 0x0F, 0x00})), QStringLiteral("91 01 0F 00"));
    EXPECT_EQ(P::formatGateway(CO_TYPE_REAL32, bytes({1})), QStringLiteral("01"));
    EXPECT_EQ(P::formatGateway(CO_TYPE_DATE, bytes({1, 2})), QStringLiteral("01 02"));
    EXPECT_EQ(P::hexBytes(QByteArray()), QString());
    QString why;
    QByteArray value;
    // DATE has no gateway name, so parsing refuses it and gives a reason, while formatting above
    // falls back to hexadecimal bytes.
    EXPECT_FALSE(P::parseGateway(CO_TYPE_DATE, QStringLiteral("1"), value, &why));
    EXPECT_FALSE(why.isEmpty());
}

}  // namespace
