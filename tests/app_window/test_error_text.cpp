// The texts the dictionary window's boxes give for a failure: a table of
// result and abort codes with the text each gives, and a table of refused
// input with its box text.
#include "app/ErrorText.h"

#include "access/CANopenAccess.h"
#include "co/co_protocol.h"
#include "common/tessaro_defs.h"

#include <gtest/gtest.h>

namespace {

// The text for a code without a meaning. The table expects it for -4 and -599, and the loop after
// the table compares with it to see whether the facade has a text of its own for a code.
const char kNoMeaning[] = "Resistance is futile, prepare to assimilate!";

// Covers both forms of the detail text. An aborted transfer shows its abort code as eight
// hexadecimal digits with the meaning, and the result code does not appear; otherwise the result
// code is shown in decimal.
TEST(ErrorText, EveryCodeGivesItsMeaning)
{
    CCANopenAccess texts;
    // The field abort matters in the rows with aborted set, error in the others. Gateway numbers
    // are subtracted from a base of -600: gateway error 100 is -700 and 999 is -1599. So -599 lies
    // just outside that range and gets the general text, while -699 is gateway error 99, which has
    // no text of its own.
    struct Case {
        bool aborted;
        long abort;
        int error;
        QString detail;
    } cases[] = {
        {false, 0, RC_TIMEOUT, "Error code -50: Time-out error."},
        {false, 0, RC_FORMAT_ERROR, "Error code -70: Format error."},
        {false, 0, RC_NOT_INITIALIZED, "Error code -95: Not initialized."},
        {false, 0, RC_INVALID_LENGTH, "Error code -60: Invalid length."},
        {true, 0x06010002L, RC_TRANSFER_ABORTED,
         "SDO transfer aborted: 0x06010002 Attempt to write a read only object."},
        {true, 0x05040000L, RC_TRANSFER_ABORTED, "SDO transfer aborted: 0x05040000 SDO protocol timed out."},
        {true, 0x06020000L, RC_TRANSFER_ABORTED,
         "SDO transfer aborted: 0x06020000 Object does not exist in the object dictionary."},
        {true, 0x06090011L, RC_TRANSFER_ABORTED, "SDO transfer aborted: 0x06090011 Sub-index does not exist."},
        {true, 0x08000000L, RC_TRANSFER_ABORTED,
         QString("SDO transfer aborted: 0x08000000 ") + co_abort_text(0x08000000u)},
        // A code no row names keeps its digits and the table's own text.
        {true, 0x12345678L, RC_TRANSFER_ABORTED, "SDO transfer aborted: 0x12345678 Unknown SDO abort code."},
        {true, 0, RC_TRANSFER_ABORTED, "SDO transfer aborted: 0x00000000 Unknown SDO abort code."},
        // A gateway's own error numbers.
        {false, 0, RC_GATEWAY_ERROR_BASE - 100, "Error code -700: Gateway error 100: Request not supported."},
        // Numbers the gateway's table does not list are still the gateway's.
        {false, 0, RC_GATEWAY_ERROR_BASE - 999, "Error code -1599: Error reported by the gateway."},
        {false, 0, RC_GATEWAY_ERROR_BASE - 99, "Error code -699: Error reported by the gateway."},
        // Codes with no meaning at all.
        {false, 0, -4, QString("Error code -4: ") + kNoMeaning},
        {false, 0, -599, QString("Error code -599: ") + kNoMeaning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail.toStdString());
        EXPECT_EQ(errortext::transferDetail(texts, c.aborted, c.abort, c.error), c.detail);
    }

    // Codes of the interfaces give the facade's text where it has one; a
    // failed send to the gateway is named even where it has none.
    for (int code : {RC_SOCKET_ERROR, RC_CONNECT_ERROR, RC_SEND_ERROR}) {
        // Asks the facade first, because the expectation depends on it: where it has a real text,
        // resultText() must pass that on unchanged. Where it has none, the loop checks nothing for
        // that code.
        const QString own = QString::fromLatin1(texts.getErrorText(code));
        if (own != kNoMeaning) {
            EXPECT_EQ(errortext::resultText(texts, code), own) << code;
        }
    }
    // Holds whether or not the facade knows the code, so a failed send never shows the
    // placeholder.
    EXPECT_NE(errortext::resultText(texts, RC_SEND_ERROR), QString(kNoMeaning));
}

// The facade's stored codes of its last transfer give the box text.
TEST(ErrorText, TheLastTransferOfTheFacade)
{
    CCANopenAccess access;
    SDO_t_UNSIGNED8 value = 0;
    // The facade was never initialised, so the read fails without a bus. It has to run first, as
    // the box text below is built from the codes this failed call leaves in the facade.
    ASSERT_FALSE(access.readUnsigned8(5, 0x2003, 0, &value));
    // The box text is the caller's sentence, a blank line, then the detail in the same form as in
    // the table above.
    EXPECT_EQ(errortext::transferFailure("Parameter could not be read.", access),
              QString("Parameter could not be read.\n\nError code -95: Not initialized."));
}

// Checks the wording alone: the parse result and the byte count are handed in, not worked out from
// the text. Out of range and not a number both arrive as inputInvalid, so inputRefusal() tells
// them apart by looking at the text again.
TEST(ErrorText, RefusedInputSaysWhatTheTypeTakes)
{
    // Ends the boxes for input that can be corrected; the row for an unsupported type goes without
    // it, as trying again would not help.
    const QString again = "\n\nPlease, try again!";
    // The field bytes counts in the two inputTooLong rows, whose text is empty because the message
    // needs just the type and the size. A leading 0 means octal: "0400" is 256, one more than
    // Unsigned8 takes, and "08" is no number because 8 is not an octal digit. Blanks around a
    // number are dropped from the message, as " 65536 " shows, but a blank inside makes "4 2" no
    // number. A Domain value of "1" is half a byte and is refused.
    struct Case {
        int type;
        QString text;
        CParamValue::TInput result;
        int bytes;
        QString box;
    } cases[] = {
        {CO_TYPE_INTEGER8, "128", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n128 is out of range: Integer8 takes -128 to 127 (or the bit patterns 0x00 to "
         "0xFF)."
             + again},
        {CO_TYPE_INTEGER16, "-32769", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n-32769 is out of range: Integer16 takes -32768 to 32767 (or the bit patterns "
         "0x0000 to 0xFFFF)."
             + again},
        {CO_TYPE_INTEGER32, "0x123456789", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n0x123456789 is out of range: Integer32 takes -2147483648 to 2147483647 (or the "
         "bit patterns 0x00000000 to 0xFFFFFFFF)."
             + again},
        {CO_TYPE_UNSIGNED8, "0400", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n0400 is out of range: Unsigned8 takes 0 to 255 (0x00 to 0xFF)." + again},
        {CO_TYPE_UNSIGNED16, " 65536 ", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n65536 is out of range: Unsigned16 takes 0 to 65535 (0x0000 to 0xFFFF)." + again},
        {CO_TYPE_UNSIGNED32, "-1", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n-1 is out of range: Unsigned32 takes 0 to 4294967295 (0x00000000 to "
         "0xFFFFFFFF)."
             + again},
        {CO_TYPE_UNSIGNED16, "4 2", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n'4 2' is not a number: Unsigned16 takes 0 to 65535 (0x0000 to 0xFFFF)." + again},
        {CO_TYPE_UNSIGNED8, "08", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n'08' is not a number: Unsigned8 takes 0 to 255 (0x00 to 0xFF)." + again},
        {CO_TYPE_DOMAIN, "1", CParamValue::inputInvalid, 0,
         "Invalid data entered.\n\n'1' is not a series of hexadecimal bytes: Domain takes two hexadecimal digits "
         "per byte, such as 01 02 03 FF (blanks optional)."
             + again},
        {CO_TYPE_OCTET_STRING, "", CParamValue::inputTooLong, 2000,
         "The value is too long: Octet String takes at most 1024 bytes, this one has 2000." + again},
        {CO_TYPE_VISIBLE_STRING, "", CParamValue::inputTooLong, 300,
         "The text is too long: a string parameter takes at most 256 bytes, this one needs 300." + again},
        {CO_TYPE_BOOLEAN, "1", CParamValue::inputUnsupported, 0,
         "Specified data type is not supported.\n\nSorry, not realized yet!"},
    };
    for (const Case& c : cases) {
        // Labels a failure with the input text; the two inputTooLong rows have an empty one and
        // are told apart by the box text in the comparison.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(errortext::inputRefusal(c.type, c.text, c.result, c.bytes), c.box);
    }
}

}  // namespace
