// Protocol core: type table, abort texts, identifier classes, NMT and
// emergency names, and the whole-buffer Base64 codec.
#include "co/co_base64.h"
#include "co/co_protocol.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the lookup functions and macros of the protocol core and the Base64 codec against fixed
// expectations. Most tests walk a local table of cases and print the row's key on a mismatch;
// since these are EXPECT checks, one run lists all the bad rows instead of stopping at the first.
// The tests share no state. Their one common helper is encode(), whose output the round-trip test
// feeds back into the decoder.
TEST(CoTypes, SizesSignednessAndNames)
{
    struct Case {
        int type;
        // Size in bytes. Zero stands both for types without a fixed length, such as VISIBLE_STRING
        // and DOMAIN, and for unknown codes, so the size alone cannot tell the two apart.
        int size;
        bool isSigned;
        bool isUnsigned;
        // Not simply the union of the two flags above: BOOLEAN counts as an integer but is neither
        // signed nor unsigned.
        bool isInteger;
        const char* name;
    } cases[] = {
        {CO_TYPE_BOOLEAN, 1, false, false, true, "BOOLEAN"},
        {CO_TYPE_INTEGER8, 1, true, false, true, "INTEGER8"},
        {CO_TYPE_INTEGER16, 2, true, false, true, "INTEGER16"},
        {CO_TYPE_INTEGER24, 3, true, false, true, "INTEGER24"},
        {CO_TYPE_INTEGER32, 4, true, false, true, "INTEGER32"},
        {CO_TYPE_INTEGER40, 5, true, false, true, "INTEGER40"},
        {CO_TYPE_INTEGER48, 6, true, false, true, "INTEGER48"},
        {CO_TYPE_INTEGER56, 7, true, false, true, "INTEGER56"},
        {CO_TYPE_INTEGER64, 8, true, false, true, "INTEGER64"},
        {CO_TYPE_UNSIGNED8, 1, false, true, true, "UNSIGNED8"},
        {CO_TYPE_UNSIGNED16, 2, false, true, true, "UNSIGNED16"},
        {CO_TYPE_UNSIGNED24, 3, false, true, true, "UNSIGNED24"},
        {CO_TYPE_UNSIGNED32, 4, false, true, true, "UNSIGNED32"},
        {CO_TYPE_UNSIGNED40, 5, false, true, true, "UNSIGNED40"},
        {CO_TYPE_UNSIGNED48, 6, false, true, true, "UNSIGNED48"},
        {CO_TYPE_UNSIGNED56, 7, false, true, true, "UNSIGNED56"},
        {CO_TYPE_UNSIGNED64, 8, false, true, true, "UNSIGNED64"},
        {CO_TYPE_REAL32, 4, false, false, false, "REAL32"},
        {CO_TYPE_REAL64, 8, false, false, false, "REAL64"},
        {CO_TYPE_VISIBLE_STRING, 0, false, false, false, "VISIBLE_STRING"},
        {CO_TYPE_OCTET_STRING, 0, false, false, false, "OCTET_STRING"},
        {CO_TYPE_DATE, 7, false, false, false, "DATE"},
        {CO_TYPE_TIME_OF_DAY, 6, false, false, false, "TIME_OF_DAY"},
        {CO_TYPE_TIME_DIFFERENCE, 6, false, false, false, "TIME_DIFFERENCE"},
        {CO_TYPE_DOMAIN, 0, false, false, false, "DOMAIN"},
        {CO_TYPE_PDO_MAPPING, 0, false, false, false, "PDO_MAPPING"},
        {0x0E, 0, false, false, false, "UNKNOWN"},
        {0x17, 0, false, false, false, "UNKNOWN"},
        {0, 0, false, false, false, "UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(co_type_size(c.type), c.size) << c.name;
        // The predicates return a C truth value, so the result is compared with zero first; a
        // nonzero value other than 1 still counts as true.
        EXPECT_EQ(co_type_is_signed(c.type) != 0, c.isSigned) << c.name;
        EXPECT_EQ(co_type_is_unsigned(c.type) != 0, c.isUnsigned) << c.name;
        EXPECT_EQ(co_type_is_integer(c.type) != 0, c.isInteger) << c.name;
        EXPECT_STREQ(co_type_name(c.type), c.name);
    }
    EXPECT_TRUE(co_type_is_real(CO_TYPE_REAL32));
    EXPECT_TRUE(co_type_is_real(CO_TYPE_REAL64));
    // UNSIGNED32 has the same four bytes as REAL32, so a test by size alone would fail here.
    EXPECT_FALSE(co_type_is_real(CO_TYPE_UNSIGNED32));
}

TEST(CoSdo, CommandBytes)
{
    // The number of unused data bytes, 4 - n, sits in bits 2 and 3 above a base of 0x23. For n = 1
    // that is 0x23 + (3 << 2) = 0x2F; for n = 4 nothing is added.
    EXPECT_EQ(CO_SDO_EXPEDITED_DOWNLOAD(1), 0x2Fu);
    EXPECT_EQ(CO_SDO_EXPEDITED_DOWNLOAD(2), 0x2Bu);
    EXPECT_EQ(CO_SDO_EXPEDITED_DOWNLOAD(3), 0x27u);
    EXPECT_EQ(CO_SDO_EXPEDITED_DOWNLOAD(4), 0x23u);
    // The command specifier is the top three bits, so everything below must drop out: 0x43 also
    // carries the expedited and size bits (0x03), and 0x70 the toggle bit (0x10).
    EXPECT_EQ(CO_SDO_CS(0x43), unsigned(CO_SDO_SCS_UPLOAD_INITIATE));
    EXPECT_EQ(CO_SDO_CS(0x60), unsigned(CO_SDO_SCS_DOWNLOAD_INITIATE));
    EXPECT_EQ(CO_SDO_CS(0x80), unsigned(CO_SDO_CS_ABORT));
    EXPECT_EQ(CO_SDO_CS(0x21), unsigned(CO_SDO_CCS_DOWNLOAD_INITIATE));
    EXPECT_EQ(CO_SDO_CS(0x70), unsigned(CO_SDO_CCS_UPLOAD_SEGMENT));
    // Bits 2 and 3 hold the unused bytes out of four: (0x4F >> 2) & 3 = 3.
    EXPECT_EQ(CO_SDO_EXPEDITED_EMPTY(0x4F), 3u);  // one byte in an expedited upload
    // Segments carry up to seven bytes, so the count takes three bits, 1 to 3: (0x1D >> 1) & 7 =
    // 6. Bit 0 marks the last segment.
    EXPECT_EQ(CO_SDO_SEGMENT_EMPTY(0x1D), 6u);    // one byte in the last segment
}

TEST(CoAbort, EveryRowFindsItsOwnTextAndOthersTheEndMarker)
{
    // The row count is pinned, end marker included, so adding or removing a row means changing
    // this number too.
    ASSERT_EQ(co_abort_table_rows, 32);
    for (int i = 0; i < co_abort_table_rows; ++i) {
        // Both sides are character pointers, so this compares addresses, not letters: the lookup
        // has to return the table's own string. Two rows with the same code but different texts
        // would fail here.
        EXPECT_EQ(co_abort_text(co_abort_table[i].code), co_abort_table[i].text);
        // One style: a capital first, a full stop last.
        const std::string text = co_abort_table[i].text;
        // The cast matters because isupper() is undefined for negative values, which a plain char
        // can hold. front() and back() also need a text that is not empty.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << text;
        EXPECT_EQ('.', text.back()) << text;
    }
    EXPECT_STREQ(co_abort_text(CO_ABORT_NO_OBJECT), "Object does not exist in the object dictionary.");
    EXPECT_STREQ(co_abort_text(CO_ABORT_GENERAL), "General error.");
    // Codes real devices send: an empty error history, a busy SDO server.
    EXPECT_STREQ(co_abort_text(0x08000024), "No data available.");
    EXPECT_STREQ(co_abort_text(0x060A0023), "Resource not available: SDO connection.");
    EXPECT_STREQ(co_abort_text(0), "Unknown SDO abort code.");
    // Abort codes match in full or not at all. There is no fallback to a related code, unlike the
    // emergency texts, so an unlisted code gets the text of the end marker.
    EXPECT_STREQ(co_abort_text(0x06020001), "Unknown SDO abort code.");
    EXPECT_EQ(co_abort_table[co_abort_table_rows - 1].code, CO_ABORT_UNKNOWN);
}

TEST(CoCob, PredefinedConnectionSet)
{
    // An 11-bit identifier splits into a function code in the top four bits and a node-id in the
    // low seven: 0x185 is 0x180 + 5. TPDO and RPDO ranges alternate, 0x180, 0x200, 0x280, 0x300
    // and so on, which is why the PDO number rises only at every second step. 0x7E5 is OTHER
    // because the heartbeat range ends at 0x77F.
    struct Case {
        uint32_t id;
        int kind;
        // Zero for the broadcast kinds and for OTHER, so it must not be taken for a real node.
        int node;
        // 1 to 4 for the PDO kinds and 0 for all the others.
        int pdo;
    } cases[] = {
        {0x000, CO_KIND_NMT, 0, 0},         {0x080, CO_KIND_SYNC, 0, 0},
        {0x081, CO_KIND_EMCY, 1, 0},        {0x0FF, CO_KIND_EMCY, 127, 0},
        {0x100, CO_KIND_TIME, 0, 0},        {0x185, CO_KIND_TPDO, 5, 1},
        {0x205, CO_KIND_RPDO, 5, 1},        {0x285, CO_KIND_TPDO, 5, 2},
        {0x305, CO_KIND_RPDO, 5, 2},        {0x385, CO_KIND_TPDO, 5, 3},
        {0x405, CO_KIND_RPDO, 5, 3},        {0x485, CO_KIND_TPDO, 5, 4},
        {0x505, CO_KIND_RPDO, 5, 4},        {0x585, CO_KIND_SDO_TX, 5, 0},
        {0x605, CO_KIND_SDO_RX, 5, 0},      {0x705, CO_KIND_HEARTBEAT, 5, 0},
        {0x77F, CO_KIND_HEARTBEAT, 127, 0}, {0x180, CO_KIND_OTHER, 0, 0},  // node-id 0 is no node
        {0x700, CO_KIND_OTHER, 0, 0},       {0x7E5, CO_KIND_OTHER, 0, 0},  // LSS lies outside
        {0x680, CO_KIND_OTHER, 0, 0},       {0x800, CO_KIND_OTHER, 0, 0},
    };
    for (const Case& c : cases) {
        const co_cob cob = co_cob_classify(c.id);
        EXPECT_EQ(cob.kind, c.kind) << std::hex << c.id;
        EXPECT_EQ(cob.node, c.node) << std::hex << c.id;
        EXPECT_EQ(cob.pdo, c.pdo) << std::hex << c.id;
    }
    // Ties the identifier macros to the classifier. The + 1 adds node-id 1, because a bare base
    // such as 0x180 names no node and would classify as OTHER.
    for (unsigned n = 1; n <= 4; ++n) {
        EXPECT_EQ(co_cob_classify(CO_COB_TPDO(n) + 1).pdo, int(n));
        EXPECT_EQ(co_cob_classify(CO_COB_RPDO(n) + 1).kind, CO_KIND_RPDO);
    }
    EXPECT_STREQ(co_cob_kind_name(CO_KIND_SDO_TX), "SDO-TX");
    EXPECT_STREQ(co_cob_kind_name(42), "OTHER");
}

TEST(CoNmt, CommandsAndStates)
{
    struct Case {
        int cs;
        const char* keyword;
        const char* name;
    } cases[] = {
        {CO_NMT_START, "start", "Start remote node"},
        {CO_NMT_STOP, "stop", "Stop remote node"},
        {CO_NMT_PREOP, "preop", "Enter pre-operational"},
        {CO_NMT_RESET_NODE, "reset-node", "Reset node"},
        {CO_NMT_RESET_COMM, "reset-comm", "Reset communication"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(co_nmt_command_keyword(c.cs), c.keyword);
        EXPECT_STREQ(co_nmt_command_name(c.cs), c.name);
        // Keyword and command byte have to map onto each other in both directions.
        EXPECT_EQ(co_nmt_command_of(c.keyword), c.cs);
    }
    // An unknown command has no name and gives a null pointer, while an unknown state gives the
    // text "unknown". Callers must check the command name before printing it.
    EXPECT_EQ(co_nmt_command_name(0x03), nullptr);
    // Keywords are case-sensitive, and a null keyword is an accepted input that yields -1.
    EXPECT_EQ(co_nmt_command_of("START"), -1);
    EXPECT_EQ(co_nmt_command_of(nullptr), -1);

    EXPECT_STREQ(co_nmt_state_name(0x00), "boot-up");
    EXPECT_STREQ(co_nmt_state_name(0x04), "stopped");
    EXPECT_STREQ(co_nmt_state_name(0x05), "operational");
    EXPECT_STREQ(co_nmt_state_name(0x7F), "pre-operational");
    // The top bit is masked off before the lookup: 0x85 & 0x7F = 0x05.
    EXPECT_STREQ(co_nmt_state_name(0x85), "operational");  // guarding toggle set
    EXPECT_STREQ(co_nmt_state_name(0x01), "unknown");
}

TEST(CoEmcy, MostSpecificClassWins)
{
    // The expected texts narrow from the top digit to the top byte to the full code. 0x8110 has a
    // text of its own, 0x8111 falls back to that of 0x81xx, and 0x8300 to that of 0x8xxx. 0xA000
    // matches at no level.
    struct Case {
        uint16_t code;
        const char* text;
    } cases[] = {
        {0x0000, "Error reset or no error"},
        {0x1000, "Generic error"},
        {0x1234, "Generic error"},
        {0x2310, "Current, device output side"},
        {0x2400, "Current"},
        {0x3210, "Voltage inside the device"},
        {0x4210, "Device temperature"},
        {0x5000, "Device hardware"},
        {0x6300, "Data set"},
        {0x8110, "CAN overrun (objects lost)"},
        {0x8130, "Life guard error or heartbeat error"},
        {0x8111, "Communication"},
        {0x8250, "RPDO timeout"},
        {0x8300, "Monitoring"},
        {0x9000, "External error"},
        {0xF001, "Additional functions"},
        {0xFF42, "Device specific"},
        {0xA000, "Unknown error code"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(co_emcy_text(c.code), c.text) << std::hex << c.code;
}

// Encodes into a buffer of exactly the needed size and checks the returned length on the way. The
// result is cut at the first zero byte, which loses nothing because Base64 text contains none.
std::string encode(const std::vector<uint8_t>& bytes)
{
    // One byte more than the text, for the terminating zero: four input bytes give eight
    // characters and need nine.
    std::vector<char> out(co_base64_encoded_size(bytes.size()) + 1);
    const long n = co_base64_encode(bytes.data(), bytes.size(), out.data(), out.size());
    // Has to stay an EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(n, long(out.size() - 1));
    return std::string(out.data());
}

TEST(CoBase64, EncodesRfc4648Vectors)
{
    EXPECT_EQ(encode({}), "");
    EXPECT_EQ(encode({'f'}), "Zg==");
    EXPECT_EQ(encode({'f', 'o'}), "Zm8=");
    EXPECT_EQ(encode({'f', 'o', 'o'}), "Zm9v");
    EXPECT_EQ(encode({'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy");
    // Reaches the end of the alphabet: the first two sextets are both 63, which is '/'. The final
    // zero byte shows that the input is taken by length and not as a C string.
    EXPECT_EQ(encode({0xFF, 0xFE, 0xFD, 0x00}), "//79AA==");
    // The four characters "Zm9v" would fit, but the terminating zero would not, so the call is
    // refused.
    char small[4];
    EXPECT_EQ(co_base64_encode(reinterpret_cast<const uint8_t*>("foo"), 3, small, sizeof small), -1);
}

TEST(CoBase64, DecodesStrictly)
{
    // Unused low bits of the last character must be zero, so that bytes have one spelling apart
    // from padding. In "Zg==" the g is 32, binary 100000, whose low four bits are clear; h is 33
    // and leaves a bit set. A single left-over character, as in "Zm9vY", carries six bits and
    // cannot make a byte.
    struct Case {
        const char* text;
        // Number of bytes decoded, or a negative error code.
        long result;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", 0, {}},
        {"Zg==", 1, {'f'}},
        {"Zm8=", 2, {'f', 'o'}},
        {"Zm9vYmFy", 6, {'f', 'o', 'o', 'b', 'a', 'r'}},
        {"Zg", 1, {'f'}},  // unpadded
        {"Zm8", 2, {'f', 'o'}},
        {"Zm9v!mFy", CO_BASE64_INVALID, {}},
        {"Zm9 v", CO_BASE64_INVALID, {}},
        {"Z", CO_BASE64_INVALID, {}},
        {"Zm9vY", CO_BASE64_INVALID, {}},
        {"Zg=", CO_BASE64_INVALID, {}},  // padding short of a group
        {"Z===", CO_BASE64_INVALID, {}},
        {"Zg=a", CO_BASE64_INVALID, {}},  // padding inside
        {"=Zg=", CO_BASE64_INVALID, {}},
        {"Zh==", CO_BASE64_INVALID, {}},  // bits below the byte set
        {"Zm9=", CO_BASE64_INVALID, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[16] = {};
        const long n = co_base64_decode(c.text, std::strlen(c.text), out, sizeof out);
        EXPECT_EQ(n, c.result) << c.text;
        // A negative n would form an invalid range from out, so the bytes are compared on success
        // only.
        if (n >= 0) {
            EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.text;
        }
    }
    uint8_t two[2];
    EXPECT_EQ(co_base64_decode("Zm9v", 4, two, sizeof two), CO_BASE64_NO_ROOM);
    // The same four characters of input as above, but padding leaves two bytes. Room is judged by
    // the bytes really produced, not by three per group.
    EXPECT_EQ(co_base64_decode("Zm8=", 4, two, sizeof two), 2);
}

TEST(CoBase64, EveryByteValueRoundTrips)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = uint8_t(i);
    // The lengths are 0, 37, 74 and so on up to 222. Since 37 leaves remainder 1 when divided by
    // 3, they cycle through the three endings: no padding, two signs and one.
    for (size_t len = 0; len <= all.size(); len += 37) {
        const std::vector<uint8_t> part(all.begin(), all.begin() + long(len));
        const std::string text = encode(part);
        // The spare byte keeps the buffer from being empty at length 0; it is cut off again before
        // the comparison.
        std::vector<uint8_t> back(len + 1);
        ASSERT_EQ(co_base64_decode(text.data(), text.size(), back.data(), back.size()), long(len));
        back.resize(len);
        EXPECT_EQ(back, part);
    }
    for (int c = 0; c < 256; ++c) {
        const char* p = std::strchr(co_base64_alphabet, c);
        // strchr() also finds the terminating zero of the alphabet, so c = 0 needs its own test or
        // it would be expected to have a value.
        EXPECT_EQ(co_base64_value(static_cast<unsigned char>(c)), c != 0 && p ? int(p - co_base64_alphabet) : -1);
    }
}

}  // namespace
