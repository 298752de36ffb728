// Answer evaluation: scanner, keyword table, numeric parsers, domain and
// text readers, and every evaluator over the answer forms gateways send.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tcp/tcp_eval.h"

namespace {

// No abort code expected in the tables below has this value, so finding it after a call means the
// evaluator did not write there.
const long kNoAbort = 0x7777;  // marks an abort code output left alone

// ---- scanner ----

TEST(Scanner, LookaheadSkipsBlanksOnly)
{
    // The position ends on the character found, not behind it, so a following read sees the same
    // character again. Space and tab are skipped but CR is not, and at the end of the text the
    // result is -1 with the position on the terminator, as "   " gives 3.
    struct {
        const char *line;
        int start;
        int result;
        int pos;
    } cases[] = {
        {"  x", 0, 'x', 2}, {"\t\tA", 0, 'A', 2}, {"ab", 1, 'b', 1},   {"   ", 0, -1, 3},
        {"", 0, -1, 0},     {"\r\n", 0, '\r', 0}, {" [7]", 0, '[', 1},
    };
    for (const auto &c : cases) {
        int pos = c.start;
        EXPECT_EQ(c.result, lookahead(c.line, &pos)) << c.line;
        EXPECT_EQ(c.pos, pos) << c.line;
    }
    // A missing text and a missing position both read as the end of the text.
    int pos = 0;
    EXPECT_EQ(-1, lookahead(nullptr, &pos));
    EXPECT_EQ(-1, lookahead("x", nullptr));
}

TEST(Scanner, CharacterConsumesExactlyOne)
{
    // The calls share pos, so they walk through " a" one character at a time. Blanks are returned
    // like other characters, and at the end the position stays at 2 however often the function is
    // called.
    int pos = 0;
    EXPECT_EQ(' ', character(" a", &pos));
    EXPECT_EQ(1, pos);
    EXPECT_EQ('a', character(" a", &pos));
    EXPECT_EQ(-1, character(" a", &pos));
    EXPECT_EQ(2, pos);
    EXPECT_EQ(-1, character(nullptr, &pos));
    EXPECT_EQ(-1, character("a", nullptr));
}

TEST(Scanner, CompareIsCaseBlindPrefixMatch)
{
    // The second argument is the prefix looked for in the first. "OKAY" therefore matches "ok",
    // "o" is too short to match, and an empty prefix matches every non-null text. Callers that
    // need a whole word must check what follows.
    struct {
        const char *s, *k;
        int result;
    } cases[] = {
        {"OKAY", "ok", 1},  {"Ok", "ok", 1},           {"o", "ok", 0},           {"", "", 1},
        {"x", "", 1},       {"Error: 5", "error:", 1}, {"Error 5", "error:", 0}, {"SDO_TIMEOUT", "sdo_timeout", 1},
        {nullptr, "ok", 0}, {"ok", nullptr, 0},
    };
    // A null char pointer must not be streamed, hence the substitute text in the message.
    for (const auto &c : cases)
        EXPECT_EQ(c.result, compare(c.s, c.k)) << (c.s ? c.s : "(null)") << " / " << (c.k ? c.k : "(null)");
}

// Every keyword read on its own gives its token number and is consumed whole.
TEST(Scanner, EveryKeywordGivesItsToken)
{
    // Abbreviations share the number of their long form, such as "e" with "error" (7) and "w" with
    // "write" (64). The 73 words cover the tokens 0 to 64, eight of them as second spellings.
    struct {
        const char *word;
        int token;
    } table[] = {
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
    // Changing the keyword set means changing this count too, so a row lost by accident stops the
    // build.
    static_assert(sizeof(table) / sizeof(table[0]) == 73, "all keywords");
    for (const auto &k : table) {
        std::string upper = k.word;
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (const std::string &text : {std::string(k.word), upper}) {
            int pos = 0;
            EXPECT_EQ(k.token, token(text.c_str(), &pos)) << text;
            // The position must reach the end of the word. This catches a short keyword winning
            // over a longer one, such as "d" being taken out of "disable".
            EXPECT_EQ(static_cast<int>(text.size()), pos) << text;
        }
    }
}

// The first keyword in table order wins, and no delimiter is needed after it.
TEST(Scanner, TableOrderDecidesPrefixes)
{
    // The position shows how much the winning keyword used: "commu" matches "comm" and stops at 4,
    // "u80" matches "u8" and leaves the 0. Leading blanks stay consumed even when no keyword
    // follows, so "  9" gives -1 at position 2. Rejecting leftovers such as the "AY" of "OKAY" is
    // up to the caller.
    struct {
        const char *text;
        int token;
        int pos;
    } cases[] = {
        {"OKAY", 29, 2}, {"ERROR:100", 7, 5}, {"Eat: 3", 7, 1},
        {"emcyx", 5, 4}, {"PREOP", 31, 5},    {"preoperational", 31, 14},
        {"commu", 1, 4}, {"Domain", 4, 1},    {"  stop", 45, 6},
        {"rtrx", 39, 3}, {"u80", 52, 2},      {"sdo", -1, 0},
        {"xyz", -1, 0},  {"  9", -1, 2},      {"", -1, 0},
        {"[7]", -1, 0},
    };
    for (const auto &c : cases) {
        int pos = 0;
        EXPECT_EQ(c.token, token(c.text, &pos)) << c.text;
        EXPECT_EQ(c.pos, pos) << c.text;
    }
    int pos = 0;
    EXPECT_EQ(-1, token(nullptr, &pos));
}

// ---- numeric parsers ----

struct NumberCase {
    const char *text;
    int ok;
    // Wide enough for both -2147483649 and 4294967295, so one row type serves the signed and the
    // unsigned parsers.
    long long value;  // as stored, also when the parse fails
    int pos;          // position after the call
};

// T must be the exact type the parser stores through its pointer; F is deduced from the function
// passed in. The value is compared on failure as well, so the rows also pin down what an
// overflowing number leaves behind.
template <typename T, typename F>
void runNumberCases(const char *name, F parse, const std::vector<NumberCase> &cases)
{
    for (const NumberCase &c : cases) {
        int pos = 0;
        // No row expects 99, so a parser that stores nothing is noticed even where 0 is expected.
        T value = static_cast<T>(99);
        EXPECT_EQ(c.ok, parse(c.text, &pos, &value)) << name << " " << c.text;
        EXPECT_EQ(c.value, static_cast<long long>(value)) << name << " " << c.text;
        EXPECT_EQ(c.pos, pos) << name << " " << c.text;
    }
}

TEST(NumberParsers, Unsigned8)
{
    // An overflow fails but still consumes all digits and stores the low eight bits: 300 leaves
    // 300 - 256 = 44. A leading 0 selects octal, so "000255" is 2*64 + 5*8 + 5 = 173 and "0009"
    // stops before the 9 with value 0. A bare "0x" counts as 0. Signs are refused without moving
    // the position.
    runNumberCases<unsigned char>("u8", ascii2unsigned8,
                                  {
                                      {"255", 1, 255, 3},    {"256", 0, 0, 3},      {"300", 0, 44, 3},
                                      {"1000", 0, 232, 4},   {"0x100", 0, 0, 5},    {"0377", 1, 255, 4},
                                      {"0400", 0, 0, 4},     {"0x00FF", 1, 255, 6}, {"0xfe", 1, 254, 4},
                                      {"0", 1, 0, 1},        {"0x", 1, 0, 2},       {"  12 rest", 1, 12, 4},
                                      {"007", 1, 7, 3},      {"0009", 1, 0, 3},     {"0x1g", 1, 1, 3},
                                      {"000255", 1, 173, 6}, {"abc", 0, 0, 0},      {"-1", 0, 0, 0},
                                      {"+1", 0, 0, 0},       {"", 0, 0, 0},         {"0000000000042", 1, 042, 13},
                                  });
}

TEST(NumberParsers, Integer8)
{
    // Decimal numbers are checked against -128 to 127, while hexadecimal and octal ones are taken
    // as bit patterns, so "0xFF" is -1. After a sign only decimal digits count: "-0x10" reads as
    // -0 and stops at the x, and "-0005" is -5, not octal. A sign without a digit directly behind
    // it fails with the sign consumed. The negative values assume that plain char is signed.
    runNumberCases<char>("i8", ascii2integer8,
                         {
                             {"-128", 1, -128, 4},
                             {"-129", 0, 127, 4},
                             {"127", 1, 127, 3},
                             {"128", 0, -128, 3},
                             {"+127", 1, 127, 4},
                             {"0xFF", 1, -1, 4},
                             {"0377", 1, -1, 4},
                             {"-0x10", 1, 0, 2},
                             {"-", 0, 0, 1},
                             {"- 5", 0, 0, 1},
                             {"-0005", 1, -5, 5},
                             {"x", 0, 0, 0},
                         });
}

TEST(NumberParsers, Unsigned16)
{
    // The stored remainder is the number modulo 65536, so 100000 leaves 34464 and 0x12345 leaves
    // 0x2345. Parsing stops in front of CR LF without complaint; the evaluators decide what may
    // follow a number.
    runNumberCases<unsigned short>("u16", ascii2unsigned16,
                                   {
                                       {"65535", 1, 65535, 5},
                                       {"65536", 0, 0, 5},
                                       {"0177777", 1, 65535, 7},
                                       {"0200000", 0, 0, 7},
                                       {"0x1234", 1, 0x1234, 6},
                                       {"0x12345", 0, 0x2345, 7},
                                       {"100000", 0, 34464, 6},
                                       {"4660\r\n", 1, 4660, 4},
                                   });
}

TEST(NumberParsers, Integer16)
{
    // The same bits are judged by notation: decimal 32768 is out of range, while 0xFFFF and
    // 0177777 are accepted as -1. The refused values wrap, 32768 to -32768 and -32769 to 32767.
    runNumberCases<short>("i16", ascii2integer16,
                          {
                              {"-32768", 1, -32768, 6},
                              {"32768", 0, -32768, 5},
                              {"32767", 1, 32767, 5},
                              {"-32769", 0, 32767, 6},
                              {"0xFFFF", 1, -1, 6},
                              {"0177777", 1, -1, 7},
                              {"+0", 1, 0, 2},
                          });
}

TEST(NumberParsers, Unsigned32)
{
    // Overflow is judged by value and not by digit count, so sixteen hexadecimal digits with
    // leading zeros pass. The stored result is cut to 32 bits even where unsigned long is wider:
    // 0x1FFFFFFFF leaves 0xFFFFFFFF.
    runNumberCases<unsigned long>("u32", ascii2unsigned32,
                                  {
                                      {"4294967295", 1, 4294967295LL, 10},
                                      {"4294967296", 0, 0, 10},
                                      {"037777777777", 1, 4294967295LL, 12},
                                      {"040000000000", 0, 0, 12},
                                      {"0xFFFFFFFF", 1, 4294967295LL, 10},
                                      {"0x1FFFFFFFF", 0, 4294967295LL, 11},
                                      {"305419896", 1, 0x12345678, 9},
                                      {"99999999999", 0, 99999999999LL & 0xFFFFFFFF, 11},
                                      {"0x0000000012345678", 1, 0x12345678, 18},
                                  });
}

TEST(NumberParsers, Integer32)
{
    // The output is a long, and these rows expect one wider than 32 bits. Unlike the 8 and 16 bit
    // parsers, this one does not wrap: 0xFFFFFFFF is accepted and stays 4294967295 instead of
    // becoming -1, and the refused 2147483648 is stored as it is.
    runNumberCases<long>("i32", ascii2integer32,
                         {
                             {"-2147483648", 1, -2147483648LL, 11},
                             {"2147483648", 0, 2147483648LL, 10},
                             {"2147483647", 1, 2147483647LL, 10},
                             {"-2147483649", 0, -2147483649LL, 11},
                             {"0xFFFFFFFF", 1, 4294967295LL, 10},
                             {"0x06020000", 1, 0x06020000, 10},
                             {"037777777777", 1, 4294967295LL, 12},
                             {"-600", 1, -600, 4},
                             {"+100", 1, 100, 4},
                         });
}

TEST(NumberParsers, NullArgumentsFailWithoutCrash)
{
    int pos = 0;
    unsigned char v = 5;
    // A null text still clears the output, turning the 5 into 0.
    EXPECT_EQ(0, ascii2unsigned8(nullptr, &pos, &v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(0, ascii2unsigned8("12", nullptr, &v));
    EXPECT_EQ(1, ascii2unsigned8("12", &pos, nullptr));  // parsing without storing
    // The position was still 0 before the call without an output, so the 2 shows that the digits
    // were consumed.
    EXPECT_EQ(2, pos);
}

// ---- domain and text ----

struct BufferCase {
    const char *text;
    // Size of the buffer as told to the reader. For strings it includes the terminating zero, for
    // domains every byte can hold data.
    int room;
    std::string stored;  // bytes expected in the buffer
    // Count the reader reports: the bytes stored after cutting to room, without the terminating
    // zero of a string.
    int length;
    int pos;
};

TEST(TextReaders, Domain)
{
    // The room limits what is stored, not what is read: with room 3 the five encoded bytes shrink
    // to three, yet the position is 8 in both cases. "error" consists of Base64 letters and
    // decodes without complaint, the fifth letter giving an extra byte 0xAC. The reader thus can't
    // tell an error report from data, and its caller has to look for one first.
    const BufferCase cases[] = {
        {"AQIDBAU=", 16, std::string("\1\2\3\4\5", 5), 5, 8},
        {"AQIDBAU=", 3, std::string("\1\2\3", 3), 3, 8},
        {"AQIDBAU=", 4, std::string("\1\2\3\4", 4), 4, 8},
        {"AQIDBAU=", 0, "", 0, 8},
        {"  AQ== rest", 8, std::string("\1", 1), 1, 6},
        {"Zm9vYmFy\r\n", 8, "foobar", 6, 8},
        {"", 8, "", 0, 0},
        {"error 5", 8, std::string("\x7a\xba\xe8\xac", 4), 4, 5},
    };
    for (const BufferCase &c : cases) {
        unsigned char buf[24];
        // The buffer is larger than the largest room, so the fill bytes behind the room reveal an
        // overrun.
        std::memset(buf, 0xEE, sizeof buf);
        // Starting at -1 makes a reported length of 0 distinguishable from one that was not set.
        int pos = 0, length = -1;
        EXPECT_EQ(1, ascii2domain(c.text, &pos, buf, &length, c.room)) << c.text;
        EXPECT_EQ(c.length, length) << c.text;
        EXPECT_EQ(c.stored, std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(length))) << c.text;
        EXPECT_EQ(c.pos, pos) << c.text;
        for (int i = c.room; i < 24; ++i)
            EXPECT_EQ(0xEE, buf[i]) << c.text << " wrote beyond its room at " << i;
    }
    int pos = 0, length = 0;
    unsigned char buf[4];
    // Text, buffer and length are all required here, unlike the value pointer of the numeric
    // parsers.
    EXPECT_EQ(0, ascii2domain(nullptr, &pos, buf, &length, 4));
    EXPECT_EQ(0, ascii2domain("AQ", &pos, nullptr, &length, 4));
    EXPECT_EQ(0, ascii2domain("AQ", &pos, buf, nullptr, 4));
}

TEST(TextReaders, String)
{
    // Inside quotes a doubled quote stands for one, so sixteen characters of input give twelve of
    // text. Outside quotes a blank or CR ends the text. A control character such as 0x01 ends even
    // a quoted text, and a missing closing quote is tolerated. With room 3, "hello" keeps "he"
    // plus the terminator but is still consumed to position 5. The split literal keeps "cd" from
    // becoming part of the hexadecimal escape.
    const BufferCase cases[] = {
        {"\"say \"\"hi\"\" now\" tail", 32, "say \"hi\" now", 12, 16},
        {"hello world", 32, "hello", 5, 5},
        {"  bare\r\n", 32, "bare", 4, 6},
        {"\"ab\x01"
         "cd\"",
         32, "ab", 2, 3},
        // Gateways pass tabs, line feeds and bytes from 0x80 up inside quotes.
        {"\"ab\xc3\xa4\"", 32, "ab\xc3\xa4", 4, 6},
        {"\"a\tb\nc\" x", 32, "a\tb\nc", 5, 7},
        {"ab\xc3\xa4", 32, "ab\xc3\xa4", 4, 4},
        {"\"unterminated", 32, "unterminated", 12, 13},
        {"\"\"", 32, "", 0, 2},
        {"hello", 3, "he", 2, 5},
        {"hello", 1, "", 0, 5},
    };
    for (const BufferCase &c : cases) {
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        int pos = 0, length = -1;
        EXPECT_EQ(1, ascii2string(c.text, &pos, buf, &length, c.room)) << c.text;
        EXPECT_EQ(c.length, length) << c.text;
        EXPECT_STREQ(c.stored.c_str(), buf) << c.text;
        EXPECT_EQ(c.pos, pos) << c.text;
        // Starts behind the terminator at index length. The assertion is fatal, so one overrun
        // does not produce a message per byte.
        for (int i = length + 1; i < 40; ++i)
            ASSERT_EQ('#', buf[i]) << c.text << " wrote beyond the text at " << i;
    }
}

TEST(TextReaders, StringWithoutRoomStoresNothing)
{
    // Without room there is no place even for the terminator, so the buffer must stay untouched
    // while the call still succeeds with length 0. The negative sizes would show a room that had
    // been converted to a huge unsigned number.
    for (int room : {0, -1, -100}) {
        char buf[4] = {'#', '#', '#', '#'};
        int pos = 0, length = -1;
        EXPECT_EQ(1, ascii2string("\"text\"", &pos, buf, &length, room));
        EXPECT_EQ(0, length);
        EXPECT_EQ(std::string("####"), std::string(buf, 4)) << "room " << room;
    }
}

// ---- evaluators ----

TEST(EvalResponse, PrefixOkAndErrorReports)
{
    // A reported code n becomes -600 - n: 100 gives -700, -5 gives -595, and 0x06020000
    // (100794368) gives -100794968. Blanks are allowed around the bracketed number, which must fit
    // 32 bits, and before the colon. Behind OK only blanks and the line end may follow, behind a
    // code also a comment starting with "#". "Eat: 3" fails although "E" is a keyword, because the
    // colon does not come next.
    struct {
        const char *line;
        int rc;
    } cases[] = {
        {"[7] OK", 0},
        {"[7]OK", 0},
        {"  [ 7 ]  OK\r\n", 0},
        {"[7] OKAY", RC_FORMAT_ERROR},  // OK is a whole answer, not a prefix
        {"[7] OK extra", RC_FORMAT_ERROR},
        {"[7] OK \t\r\n", 0},
        {"[7] OK\n", 0},
        {"[7] ok", 0},
        {"[7 OK", RC_FORMAT_ERROR},
        {"7] OK", RC_FORMAT_ERROR},
        {"[] OK", RC_FORMAT_ERROR},
        {"[x] OK", RC_FORMAT_ERROR},
        {"[4294967296] OK", RC_FORMAT_ERROR},
        {"", RC_FORMAT_ERROR},
        {"   ", RC_FORMAT_ERROR},
        {"[7]", RC_FORMAT_ERROR},
        {"[7] 12", RC_FORMAT_ERROR},
        {"[7] EMCY", RC_FORMAT_ERROR},
        {"[7] ERROR: 100", -700},
        {"[7] ERROR:100 #Request not supported.", -700},
        {"[7] ERROR:100 #Request not supported.\r\n", -700},
        {"[7] ERROR:101\r\n", -701},
        {"[7] ERROR:100abc", RC_FORMAT_ERROR},
        {"[7] ERROR:100 Request", RC_FORMAT_ERROR},
        {"[7] error : 103", -703},
        {"[7] E: 3", -603},
        {"[7] Eat: 3", RC_FORMAT_ERROR},
        {"[7] ERROR:0x06020000 #Object does not exist in the object dictionary.", -100794968},
        {"[7] ERROR: -5", -595},
        {"[7] ERROR 100", RC_FORMAT_ERROR},
        {"[7] ERROR:", RC_FORMAT_ERROR},
        {"[7] ERROR: x", RC_FORMAT_ERROR},
        {"[7] ERROR: 99999999999", RC_FORMAT_ERROR},
        // An error report never reads as success or as a positive code.
        {"[7] ERROR: -600", RC_FORMAT_ERROR},
        {"[7] ERROR: -604", RC_FORMAT_ERROR},
        {"[7] ERROR: 4294967295", RC_FORMAT_ERROR},
        {"[7] ERROR: 0xFFFFFDA8", RC_FORMAT_ERROR},
    };
    // The mapping explains the refused codes at the end of the table: -600 would become 0, which
    // is success, and -604 would become 4. 0xFFFFFDA8 has the same 32 bits as -600.
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, tcp_eval_response(c.line)) << c.line;
    // A null line counts as a malformed answer, not as a null pointer error.
    EXPECT_EQ(RC_FORMAT_ERROR, tcp_eval_response(nullptr));
}

TEST(EvalSdoResponse, AbortCodesAgainstGatewayErrors)
{
    // The size of the code decides its kind. 0x05000000 is already an abort code, delivered
    // through the output with RC_TRANSFER_ABORTED, whereas 0x04FFFFFF is still a gateway error
    // mapped to -600 - n. This also lets 0xFFFFFFFF through, which tcp_eval_response refuses. In
    // the other rows, OK included, the output keeps its old content.
    struct {
        const char *line;
        int rc;
        long abort;
    } cases[] = {
        {"[7] OK", 0, kNoAbort},
        {"[7] ERROR:0x06020000 #Object does not exist in the object dictionary.", RC_TRANSFER_ABORTED, 0x06020000},
        {"[7] ERROR: 0x05000000", RC_TRANSFER_ABORTED, 0x05000000},
        {"[7] ERROR: 100", -700, kNoAbort},
        {"[7] ERROR:100 #Request not supported.", -700, kNoAbort},
        {"[7] ERROR: 0x04FFFFFF", -600 - 0x04FFFFFF, kNoAbort},
        {"[7] ERROR: 0xFFFFFFFF", RC_TRANSFER_ABORTED, 0xFFFFFFFFL},
        {"[7] ERROR: -600", RC_FORMAT_ERROR, kNoAbort},
        {"[7] ERROR: -604", RC_FORMAT_ERROR, kNoAbort},
        {"[7] 5", RC_FORMAT_ERROR, kNoAbort},
        {"[7] WRITE", RC_FORMAT_ERROR, kNoAbort},
        {"[7] OKAY", RC_FORMAT_ERROR, kNoAbort},
        {"[7] OK\r\n", 0, kNoAbort},
    };
    for (const auto &c : cases) {
        long abort = kNoAbort;
        EXPECT_EQ(c.rc, tcp_eval_sdo_response(c.line, &abort)) << c.line;
        EXPECT_EQ(c.abort, abort) << c.line;
        // The abort output is optional; leaving it out must not change the result.
        EXPECT_EQ(c.rc, tcp_eval_sdo_response(c.line, nullptr)) << c.line;
    }
}

// One row per answer; each typed read is tried on it.
struct TypedCase {
    const char *line;
    int rc;
    long long value;  // expected value on success
    // Abort output expected on failure; a successful row is checked against 0 regardless of this
    // field.
    long abort;
};

// T has to match the value pointer of the evaluator. On failure the value is not compared, so
// these tests promise nothing about its content then.
template <typename T, typename F>
void runTyped(const char *name, F eval, const std::vector<TypedCase> &cases)
{
    for (const TypedCase &c : cases) {
        // A fill that no row expects as its value, so a success without a store is noticed.
        T value = static_cast<T>(0x5A);
        long abort = kNoAbort;
        EXPECT_EQ(c.rc, eval(c.line, &value, &abort)) << name << " " << c.line;
        if (c.rc == RC_OK) {
            EXPECT_EQ(c.value, static_cast<long long>(value)) << name << " " << c.line;
            // A successful typed read clears the abort output, in contrast to a plain OK answer,
            // which leaves it alone.
            EXPECT_EQ(0, abort) << name << " " << c.line;
        } else {
            // The failing rows differ here. The output is 0 when a number was found but then
            // refused, as with "256" for eight bits or "7F", and stays kNoAbort when no number
            // could be started, as with "five".
            EXPECT_EQ(c.abort, abort) << name << " " << c.line;
        }
    }
}

// What real gateways send for a typed read whose size differs from the
// object's: a dump of the object's bytes.  Its first byte is no value.
const TypedCase kErrorRows[] = {
    {"[63] 91 01 0F 00\r\n", RC_FORMAT_ERROR, 0, 0},
    {"[21] 00 00 00 00\r\n", RC_FORMAT_ERROR, 0, 0},
    {"[7] 43 41 4E 6F 70 65 6E 44 65 6D 6F 4C 69 6E 75 78 00 00 00 00", RC_FORMAT_ERROR, 0, 0},
    {"[7] 7F", RC_FORMAT_ERROR, 0, 0},
    {"[7] 12\n...ERROR:0x08000000 #General error.\r\n", RC_FORMAT_ERROR, 0, 0},
    {"[7] OK", RC_FORMAT_ERROR, 0, kNoAbort},
    {"[7] ERROR: 100", -700, 0, kNoAbort},
    {"[7] ERROR:0x06020000 #Object does not exist in the object dictionary.", RC_TRANSFER_ABORTED, 0, 0x06020000},
    {"[7] ERROR: -600", RC_FORMAT_ERROR, 0, kNoAbort},
    {"[7 5", RC_FORMAT_ERROR, 0, kNoAbort},
    {"[7] five", RC_FORMAT_ERROR, 0, kNoAbort},
};

// The shared rows suit every width: their leading numbers, such as 91 and 43, fit even a signed
// byte, so the refusal must come from the text behind them and not from the range. The list is
// taken by value, so the append works on a private copy.
std::vector<TypedCase> withErrors(std::vector<TypedCase> rows)
{
    rows.insert(rows.end(), std::begin(kErrorRows), std::end(kErrorRows));
    return rows;
}

TEST(EvalTypedReads, Unsigned)
{
    // "-1" and "256" fail alike but leave different abort outputs: the sign stops the parser
    // before a number begins, while 256 is read and found too large.
    runTyped<BYTE>("u8", tcp_eval_sdo_unsigned8,
                   withErrors({
                       {"[7] 255", 0, 255, 0},
                       {"[7] 256", RC_FORMAT_ERROR, 0, 0},
                       {"[7] 0x100", RC_FORMAT_ERROR, 0, 0},
                       {"[7] 0377", 0, 255, 0},
                       {"[7] 0x00FF\r\n", 0, 255, 0},
                       {"[7] -1", RC_FORMAT_ERROR, 0, kNoAbort},
                   }));
    // Blanks and a line end may follow the number, another word may not.
    runTyped<WORD>("u16", tcp_eval_sdo_unsigned16,
                   withErrors({
                       {"[7] 4660", 0, 0x1234, 0},
                       {"[7] 0x1234 trailing", RC_FORMAT_ERROR, 0, 0},
                       {"[7] 65536", RC_FORMAT_ERROR, 0, 0},
                       {"[5] 1000 \t\r\n", 0, 1000, 0},
                   }));
    // The top of the range must arrive as 4294967295, and one more must be refused instead of
    // arriving as 0.
    runTyped<DWORD>("u32", tcp_eval_sdo_unsigned32,
                    withErrors({
                        {"[7] 305419896", 0, 0x12345678, 0},
                        {"[7] 0xFFFFFFFF", 0, 0xFFFFFFFFLL, 0},
                        {"[7] 4294967296", RC_FORMAT_ERROR, 0, 0},
                    }));
}

TEST(EvalTypedReads, Signed)
{
    // The parser's split by notation carries over to the evaluators: 0xFF is the bit pattern of
    // -1, whereas decimal numbers are held to the signed range.
    runTyped<char>("i8", tcp_eval_sdo_integer8,
                   withErrors({
                       {"[7] -128", 0, -128, 0},
                       {"[7] -129", RC_FORMAT_ERROR, 0, 0},
                       {"[7] 0xFF", 0, -1, 0},
                       {"[7] +5", 0, 5, 0},
                   }));
    // 0x8000 and 32768 are the same number, yet just the hexadecimal form is accepted, as -32768.
    runTyped<short>("i16", tcp_eval_sdo_integer16,
                    withErrors({
                        {"[7] -32768", 0, -32768, 0},
                        {"[7] 0x8000", 0, -32768, 0},
                        {"[7] 32768", RC_FORMAT_ERROR, 0, 0},
                    }));
    // As in the parser test, 0xFFFFFFFF stays positive in the wider long; a caller wanting -1 has
    // to convert it to 32 bits.
    runTyped<long>("i32", tcp_eval_sdo_integer32,
                   withErrors({
                       {"[7] -2147483648", 0, -2147483648LL, 0},
                       {"[7] 0xFFFFFFFF", 0, 4294967295LL, 0},
                       {"[7] 2147483648", RC_FORMAT_ERROR, 0, 0},
                   }));
}

TEST(EvalTypedReads, NullValueOnlyMattersForValues)
{
    // The value pointer is needed just when there is a number to store. An error report is
    // returned as usual without it, so the real cause is not hidden behind RC_NULL_POINTER.
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_sdo_unsigned8("[7] 5", nullptr, nullptr));
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_sdo_integer32("[7] -5", nullptr, nullptr));
    EXPECT_EQ(-700, tcp_eval_sdo_unsigned16("[7] ERROR: 100", nullptr, nullptr));
    DWORD v = 0;
    EXPECT_EQ(RC_OK, tcp_eval_sdo_unsigned32("[7] 7", &v, nullptr));
    EXPECT_EQ(7u, v);
}

TEST(EvalDomain, Base64AndErrorReports)
{
    // Stricter than ascii2domain: a lone fifth character ("QUJDR"), half a padding ("QQ=") or data
    // after the padding is refused. Missing padding alone is fine, so "AQIDBA" gives four bytes.
    // An error report needs the colon directly behind the word, unlike in tcp_eval_response,
    // because the bare word could be Base64. An error report on a second line overrides the data
    // before it, while an empty answer is a domain of length 0.
    struct {
        const char *line;
        short room;
        int rc;
        std::string data;
        long abort;
    } cases[] = {
        {"[7] AQIDBAU=", 16, 0, std::string("\1\2\3\4\5", 5), 0},
        {"[7] AQIDBAU=\r\n", 3, 0, std::string("\1\2\3", 3), 0},
        {"[7] ", 16, 0, "", 0},
        {"[7] ERROR: 100", 16, -700, "", kNoAbort},
        {"[7] Error:0x06020000 #Object does not exist in the object dictionary.", 16, RC_TRANSFER_ABORTED, "",
         0x06020000},
        // No colon: no error report, and no Base64 either.
        {"[7] error 5", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] ERROR :100", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[84] eHl6\r\n", 16, 0, "xyz", 0},
        {"[7] AQIDBA", 16, 0, std::string("\1\2\3\4", 4), 0},  // unpadded
        // Characters outside the alphabet or broken padding: never a shorter value.
        {"[7] QUJD*EF", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] QUJD EF", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] QUJDR", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] QQ=", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] QQ==QQ==", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] QUJD\xc3\xa4", 16, RC_FORMAT_ERROR, "", kNoAbort},
        // A streamed answer that the gateway ended with an abort.
        {"[7] QUJDREVG\n...ERROR:0x08000000 #General error.\r\n", 16, RC_TRANSFER_ABORTED, "", 0x08000000},
        {"[7] QUJDRE\n...ERROR:0x05040000 #SDO protocol timed out.\r\n", 16, RC_TRANSFER_ABORTED, "", 0x05040000},
        {"[7] \n...ERROR:101 #Syntax error.\r\n", 16, -701, "", kNoAbort},
        {"[7] QUJD\n...", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] QUJD\nQUJD\r\n", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"[7] ERROR: -604", 16, RC_FORMAT_ERROR, "", kNoAbort},
        {"7 AQID", 16, RC_FORMAT_ERROR, "", kNoAbort},
    };
    for (const auto &c : cases) {
        BYTE buf[32];
        // Fill bytes behind the room show an overrun on success; the largest room is 16 of the 32
        // bytes.
        std::memset(buf, 0xEE, sizeof buf);
        short length = -1;
        long abort = kNoAbort;
        EXPECT_EQ(c.rc, tcp_eval_sdo_domain(c.line, &length, buf, c.room, &abort)) << c.line;
        EXPECT_EQ(c.abort, abort) << c.line;
        if (c.rc == RC_OK) {
            EXPECT_EQ(c.data, std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(length))) << c.line;
            for (int i = c.room; i < 32; ++i)
                ASSERT_EQ(0xEE, buf[i]) << c.line;
        } else {
            // A failed call must leave the length alone. The buffer is not checked here, so a
            // caller should not rely on its content after an error.
            EXPECT_EQ(-1, length) << c.line;
        }
    }
    short length = 0;
    BYTE buf[4];
    // The line holds valid data, so the null pointers alone cause these results. The abort pointer
    // may be null.
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_sdo_domain("[7] AQID", nullptr, buf, 4, nullptr));
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_sdo_domain("[7] AQID", &length, nullptr, 4, nullptr));
}

TEST(EvalString, QuotedBareAndErrors)
{
    // Stricter than ascii2string: a missing closing quote and anything but blanks or a line end
    // behind the text are refused. Cutting to the room is no error, so room 5 yields "long" plus
    // its terminator. The literal is split before "e" because that letter would otherwise extend
    // the hexadecimal escape. A null text marks the rows that are expected to fail.
    struct {
        const char *line;
        short room;
        int rc;
        const char *text;
    } cases[] = {
        {"[7] \"Gateway \"\"GW-1\"\" rev. 2\"", 64, 0, "Gateway \"GW-1\" rev. 2"},
        {"[7] GW-1.0\r\n", 64, 0, "GW-1.0"},
        {"[7] \"long text\"", 5, 0, "long"},
        {"[1] \"CANopenDemoLinux\"\r\n", 64, 0, "CANopenDemoLinux"},
        {"[1] \"Gr\xc3\xbc\xc3\x9f"
         "e\tA\nB\"\r\n",
         64, 0,
         "Gr\xc3\xbc\xc3\x9f"
         "e\tA\nB"},
        {"[7] \"unterminated\r\n", 64, RC_FORMAT_ERROR, nullptr},
        {"[7] \"quoted\" more", 64, RC_FORMAT_ERROR, nullptr},
        {"[7] GW-1.0 extra", 64, RC_FORMAT_ERROR, nullptr},
        {"[7] \"partial text\n...ERROR:0x08000000 #General error.\r\n", 64, RC_TRANSFER_ABORTED, nullptr},
        {"[7] ERROR:100 #Request not supported.", 64, -700, nullptr},
        {"[7] error:0x06010001", 64, RC_TRANSFER_ABORTED, nullptr},
    };
    for (const auto &c : cases) {
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        short length = -1;
        EXPECT_EQ(c.rc, tcp_eval_sdo_string(c.line, &length, buf, c.room, nullptr)) << c.line;
        if (c.text) {
            EXPECT_STREQ(c.text, buf);
            // The length excludes the terminator. Taking it from strlen works because no expected
            // text contains a zero byte.
            EXPECT_EQ(static_cast<short>(std::strlen(c.text)), length);
        }
    }
    char buf[2] = {'#', '#'};
    short length = -1;
    // With room 0 the answer is still valid, but nothing is stored, not even a terminator.
    EXPECT_EQ(RC_OK, tcp_eval_sdo_string("[7] text", &length, buf, 0, nullptr));
    EXPECT_EQ(0, length);
    EXPECT_EQ('#', buf[0]);
}

TEST(EvalCanMessage, FramesEmptyQueueAndErrors)
{
    // An answer is an identifier, a length and that many bytes. The announced length is passed on
    // unchanged, 12 and -1 included, while at most eight bytes are stored, so a caller must not
    // use the length as a count of valid bytes. Fewer bytes than announced is a format error. A
    // plain OK means that no frame was waiting. With no abort output here, 0x06020000 is mapped
    // like other codes.
    struct {
        const char *line;
        int rc;
        WORD id;
        short length;
        std::vector<BYTE> data;
    } cases[] = {
        {"[7] 0x181 2 0x11 0x22", 0, 0x181, 2, {0x11, 0x22}},
        {"[7] 385 0", 0, 385, 0, {}},
        {"[7] 0x181 12 1 2 3 4 5 6 7 8 9 10 11 12", 0, 0x181, 12, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"[7] 0x181 -1", 0, 0x181, -1, {}},
        {"[7] OK", RC_RX_EMPTY, 0, 0, {}},
        {"[7] OKAY", RC_FORMAT_ERROR, 0, 0, {}},
        {"[7] ERROR: 100", -700, 0, 0, {}},
        {"[7] ERROR:0x06020000", -100794968, 0, 0, {}},
        {"[7] 0x181 2 0x11", RC_FORMAT_ERROR, 0, 0, {}},
        {"[7] 0x181 2 0x11 0x100", RC_FORMAT_ERROR, 0, 0, {}},
        {"[7] 0x181", RC_FORMAT_ERROR, 0, 0, {}},
        {"[7] 0x10000 0", RC_FORMAT_ERROR, 0, 0, {}},
        {"[7] frame", RC_FORMAT_ERROR, 0, 0, {}},
    };
    for (const auto &c : cases) {
        WORD id = 0;
        short length = 0;
        // Two bytes longer than a frame's eight, so a ninth stored byte lands on a fill byte.
        BYTE data[10];
        std::memset(data, 0xEE, sizeof data);
        EXPECT_EQ(c.rc, tcp_eval_can_message(c.line, &id, &length, data)) << c.line;
        if (c.rc == RC_OK) {
            EXPECT_EQ(c.id, id) << c.line;
            EXPECT_EQ(c.length, length) << c.line;
            // Compares as many bytes as the row lists, which for the length 12 is eight.
            EXPECT_EQ(c.data, std::vector<BYTE>(data, data + c.data.size())) << c.line;
            EXPECT_EQ(0xEE, data[8]) << c.line;
        }
    }
    WORD id;
    short length;
    BYTE data[8];
    // Each output is required once a frame has to be delivered, even the data pointer of a frame
    // with length 0.
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_can_message("[7] 0x181 0", nullptr, &length, data));
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_can_message("[7] 0x181 0", &id, nullptr, data));
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_can_message("[7] 0x181 0", &id, &length, nullptr));
    // An empty queue stores nothing, so null outputs do not matter and must not mask the result.
    EXPECT_EQ(RC_RX_EMPTY, tcp_eval_can_message("[7] OK", nullptr, nullptr, nullptr));
}

TEST(EvalRtrMessage, AnswerFramesAndMissingBuffers)
{
    // The answer has a length and bytes but no identifier. In contrast to tcp_eval_can_message, a
    // plain OK is a format error here. The length is set to the expected count before the call and
    // holds the answered one after a success: expecting 8 and receiving 9 gives 9, with eight
    // bytes stored.
    struct {
        const char *line;
        short expected;
        int rc;
        short length;
        std::vector<BYTE> data;
    } cases[] = {
        {"[7] 2 0x11 0x22", 2, 0, 2, {0x11, 0x22}},
        {"[7] 0", 0, 0, 0, {}},
        {"[7] 9 1 2 3 4 5 6 7 8 9", 8, 0, 9, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"[7] OK", 2, RC_FORMAT_ERROR, 2, {}},
        {"[7] ERROR: 103", 2, -703, 2, {}},
        {"[7] 2 0x11", 2, RC_FORMAT_ERROR, 2, {}},
    };
    for (const auto &c : cases) {
        short length = c.expected;
        BYTE data[10];
        std::memset(data, 0xEE, sizeof data);
        EXPECT_EQ(c.rc, tcp_eval_rtr_message(c.line, &length, data)) << c.line;
        // The length is compared on success alone, so the values in the failing rows are not
        // checked.
        if (c.rc == RC_OK) {
            EXPECT_EQ(c.length, length) << c.line;
            EXPECT_EQ(c.data, std::vector<BYTE>(data, data + c.data.size())) << c.line;
        }
    }
    short length = 2;
    // The null length and the null buffer are tested separately, with an answer that does carry
    // data.
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_rtr_message("[7] 2 1 2", nullptr, nullptr));
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_rtr_message("[7] 2 1 2", &length, nullptr));
    // Nothing expected, no buffer: an empty answer is fine, data in the answer
    // has nowhere to go and is never written through the null pointer.
    length = 0;
    EXPECT_EQ(RC_OK, tcp_eval_rtr_message("[7] 0", &length, nullptr));
    length = 0;
    EXPECT_EQ(RC_NULL_POINTER, tcp_eval_rtr_message("[7] 3 1 2 3", &length, nullptr));
}

TEST(EvalModule, VersionIdentifiesTheModule)
{
    // Looks for the source name anywhere in the text, so the rest of the version string may change
    // freely.
    EXPECT_NE(std::string::npos, std::string(tcp_eval_version()).find("tcp_eval.cpp"));
}

}  // namespace
