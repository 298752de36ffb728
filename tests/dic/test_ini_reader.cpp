// The strict INI reader: item sequences, errors with their line numbers,
// line ends, long lines, Latin-1 names, unreadable files.
#include "dic/IniReader.h"
#include "dic/TextCoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dic/dic_test_util.h"

namespace {

// Reads the whole file and describes every result: "S sec|key|value" for
// Section, "I sec|key|value" for Item, "E <line>" for Error, "N" for None.
std::vector<std::string> readAll(const std::string& path)
{
    std::vector<std::string> out;
    CIniReader reader(path.c_str());
    for (int guard = 0; guard < 1000; ++guard) {
        const int r = reader.moveToNextItem();
        if (r == CIniReader::Section || r == CIniReader::Item) {
            out.push_back(std::string(r == CIniReader::Section ? "S " : "I ") + reader.getSection().toStdString() + "|"
                          + reader.getKeyName().toStdString() + "|" + reader.getKeyValue().toStdString());
        } else if (r == CIniReader::Error) {
            out.push_back("E " + std::to_string(CIniReader::getLineOfError()));
            break;
        } else {
            EXPECT_EQ(r, CIniReader::None);
            out.push_back("N");
            break;
        }
    }
    return out;
}

struct IniCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

class IniReaderCases : public testing::TestWithParam<IniCase>
{
};

TEST_P(IniReaderCases, DeliversItemsAndErrors)
{
    dictest::TempDir dir;
    const std::string path = dir.write("case.ini", GetParam().text);
    EXPECT_EQ(readAll(path), GetParam().expected);
}

const std::string kLong(65533, 'x');

INSTANTIATE_TEST_SUITE_P(
    Syntax, IniReaderCases,
    testing::Values(
        IniCase{"FirstItemReportsSection",
                "[FileInfo]\nEDSVersion=4.0\nDescription=x\n",
                {"S FileInfo|EDSVersion|4.0", "I FileInfo|Description|x", "N"}},
        IniCase{"HeaderWithoutItemsIsNeverReported", "[A]\n[B]\nk=v\n", {"S B|k|v", "N"}},
        IniCase{"OnlyHeader", "[A]\n", {"N"}}, IniCase{"EmptyFile", "", {"N"}},
        IniCase{"BlankBeforeEquals", "[A]\nk =v\n", {"E 2"}},
        IniCase{"ValueTrimmedAndCommentCut", "[A]\nk=  word  ;comment\n", {"S A|k|word", "N"}},
        IniCase{"EmptyValue", "[A]\nk=\n", {"S A|k|", "N"}}, IniCase{"LineStartsWithEquals", "[A]\n=v\n", {"E 2"}},
        IniCase{"IndentedKey", "[A]\n k=v\n", {"E 2"}},
        IniCase{"IndentedCommentAndBlankLineSkipped", "[A]\n  ; note\n \t \nk=v\n", {"S A|k|v", "N"}},
        IniCase{"TextBeforeCommentOnBlankLine", "[A]\n  x ; note\n", {"E 2"}},
        IniCase{"HeaderWithTrailingComment", "[1018sub1]  \t; comment\nk=v\n", {"S 1018sub1|k|v", "N"}},
        IniCase{"HeaderFollowedByText", "[1018sub1] a\n", {"E 1"}}, IniCase{"EmptyBrackets", "[]\n", {"E 1"}},
        IniCase{"LoneBracket", "[\n", {"E 1"}}, IniCase{"UnderscoreSection", "[_]\n", {"E 1"}},
        IniCase{"DoubleUnderscoreSectionIsFine", "[__]\nk=v\n", {"S __|k|v", "N"}},
        IniCase{"HeaderWithoutClosingBracket", "[A\n", {"E 1"}}, IniCase{"HeaderWithDash", "[A-B]\n", {"E 1"}},
        IniCase{"KeyBeforeHeaderCountsCommentLines", "; c\n\n  \nk=v\n", {"E 4"}},
        IniCase{"UnderscoreKey", "[A]\n_=v\n", {"E 2"}}, IniCase{"KeyWithoutEquals", "[A]\nkey\n", {"E 2"}},
        IniCase{"KeyWithDot", "[A]\nk.x=1\n", {"E 2"}},
        IniCase{"ValueCutAtSemicolon", "[A]\nk=a;b\n", {"S A|k|a", "N"}},
        IniCase{"ValueKeepsInnerBlanksAndEquals", "[A]\nk= a = b \n", {"S A|k|a = b", "N"}},
        IniCase{"CrLfLineEnds", "[A]\r\nk=v\r\n\r\nl=w\r\n", {"S A|k|v", "I A|l|w", "N"}},
        IniCase{"LastLineWithoutLineEnd", "[A]\nk=v", {"S A|k|v", "N"}},
        IniCase{"NamesKeepTheirCase", "[fileinfo]\nEdsVersion=1\n", {"S fileinfo|EdsVersion|1", "N"}},
        IniCase{"NulEndsTheLine", std::string("[A]\nk=v\0junk\n", 13), {"S A|k|v", "N"}},
        IniCase{"HashCommentIsAnError", "[A]\nk=v\n#note\n", {"S A|k|v", "E 3"}},
        // A line longer than 65,535 bytes is read in pieces: the first piece
        // ends after 65,535 bytes and the rest counts as a line of its own.
        IniCase{"LongLineSplitInto65535BytePieces", "[A]\nk=" + kLong + "k2=v\n", {"S A|k|" + kLong, "I A|k2|v", "N"}},
        IniCase{"LongCommentLineRestIsAnError", "[A]\n;" + std::string(69999, 'c') + "\nk=v\n", {"E 3"}}),
    [](const testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(IniReader, Latin1LettersAreNameCharacters)
{
    dictest::TempDir dir;
    // "[Größe]" and "kä=ü" in Latin-1 bytes.
    const std::string path = dir.write("latin1.ini", "[Gr\xF6\xDF"
                                                     "e]\nk\xE4=\xFC\n");
    CIniReader reader(path.c_str());
    ASSERT_EQ(reader.moveToNextItem(), CIniReader::Section);
    EXPECT_EQ(reader.getSection(), QString::fromUtf8("Größe"));
    EXPECT_EQ(reader.getKeyName(), QString::fromUtf8("kä"));
    EXPECT_EQ(reader.getKeyValue(), QString::fromUtf8("ü"));
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::None);
}

// Values are text values: UTF-8 when their bytes are multi-byte UTF-8, else
// Latin-1.  Names stay Latin-1 byte for byte, so the UTF-8 bytes of "ö" in a
// key are two Latin-1 letters, as they always were.
TEST(IniReader, ValuesDecodeAsUtf8OrLatin1NamesStayLatin1)
{
    dictest::TempDir dir;
    const std::string path = dir.write("utf8.ini",
                                       "[A]\n"
                                       "utf8=Gr\xC3\xBC\xC3\x9F"
                                       "e \xE2\x82\xAC\n"
                                       "latin1=Gr\xFC\xDF"
                                       "e\n"
                                       "mixed=\xC3\xBC\xFC\n"  // not valid UTF-8: Latin-1
                                       "ascii=plain ;comment\n"
                                       "endsInA=voil\xC3\xA0  \r\n"  // last byte 0xA0 is no blank here
                                       "nbsp=x\xA0\n"                // Latin-1 no-break space is trimmed
                                       "k\xC2\xAA=1\n");
    CIniReader reader(path.c_str());
    const struct {
        const char* key;
        QString value;
    } items[] = {
        {"utf8", QString::fromUtf8("Grüße €")},
        {"latin1", QString::fromUtf8("Grüße")},
        {"mixed", QString::fromUtf8("Ã¼ü")},
        {"ascii", "plain"},
        {"endsInA", QString::fromUtf8("voilà")},
        {"nbsp", "x"},
        {"k\xC2\xAA", "1"},
    };
    for (const auto& item : items) {
        ASSERT_NE(reader.moveToNextItem(), CIniReader::Error) << item.key;
        EXPECT_EQ(reader.getKeyName(), QString::fromLatin1(item.key));
        EXPECT_EQ(reader.getKeyValue(), item.value) << item.key;
    }
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::None);
}

// The rule itself at its edges: only well-formed UTF-8 counts as UTF-8.
TEST(TextCoding, DecodeRuleAndEncoding)
{
    const struct {
        QByteArray bytes;
        QString text;
    } decoded[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA4", QString::fromUtf8("ä")},
        {"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"\xE4", QString::fromUtf8("ä")},                                      // Latin-1
        {"\xC0\x80", QString::fromUtf8("À\xC2\x80")},                          // overlong: Latin-1
        {"\xED\xA0\x80", QString::fromUtf8("í\xC2\xA0\xC2\x80")},              // surrogate: Latin-1
        {"\xF4\x90\x80\x80", QString::fromUtf8("ô\xC2\x90\xC2\x80\xC2\x80")},  // above U+10FFFF
        {"\xC3", QString::fromUtf8("Ã")},                                      // cut sequence
    };
    for (const auto& d : decoded)
        EXPECT_EQ(textcoding::decode(d.bytes), d.text) << d.bytes.toHex().constData();
    EXPECT_EQ(textcoding::decode(static_cast<const char*>(nullptr)), QString());
    EXPECT_EQ(textcoding::encode(QString::fromUtf8("Grüße")), QByteArray("Gr\xFC\xDF"
                                                                         "e"));
    EXPECT_EQ(textcoding::encode(QString::fromUtf8("Grüße €")), QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                                           "e \xE2\x82\xAC"));
    // Latin-1 text whose bytes would read as UTF-8 goes as UTF-8.
    EXPECT_EQ(textcoding::encode(QString::fromUtf8("Ã¼")), QByteArray("\xC3\x83\xC2\xBC"));
    for (const char* text : {"Grüße €", "ÄÖÜ", "€", "plain", "Ã¼", "Ã"})
        EXPECT_EQ(textcoding::decode(textcoding::encode(QString::fromUtf8(text))), QString::fromUtf8(text)) << text;
    // Byte order marks are characters of the value: none is dropped.
    const QString marks = textcoding::decode(QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"));
    EXPECT_EQ(marks, QString(2, QChar(0xFEFF)));
    EXPECT_EQ(textcoding::decode(textcoding::encode(marks)), marks);
}

TEST(IniReader, Latin1SymbolsAreNotNameCharacters)
{
    dictest::TempDir dir;
    // The currency sign 0xA4 and the superscript two 0xB2 are no letters or digits.
    for (const char* bad : {"[A\xA4]\n", "[A]\nk\xB2=1\n"}) {
        const std::string path = dir.write("bad.ini", bad);
        CIniReader reader(path.c_str());
        EXPECT_EQ(reader.moveToNextItem(), CIniReader::Error) << bad;
    }
}

TEST(IniReader, UnreadableFilesReadAsEmpty)
{
    dictest::TempDir dir;
    for (const std::string& path : {dir.path() + "/missing.ini", dir.path()}) {
        CIniReader reader(path.c_str());
        EXPECT_EQ(reader.moveToNextItem(), CIniReader::None) << path;
        EXPECT_EQ(reader.moveToNextItem(), CIniReader::None) << path;
    }
}

TEST(IniReader, NoneRepeatsAfterEndAndLineCountIsKept)
{
    dictest::TempDir dir;
    const std::string path = dir.write("end.ini", "[A]\nk=v\n\n; tail\n");
    CIniReader reader(path.c_str());
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::Section);
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::None);
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::None);
    EXPECT_EQ(CIniReader::getLineOfError(), 4);
}

TEST(IniReader, ReadingContinuesAfterAnError)
{
    dictest::TempDir dir;
    const std::string path = dir.write("after.ini", "[A]\nbad line\nk=v\n");
    CIniReader reader(path.c_str());
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::Error);
    EXPECT_EQ(CIniReader::getLineOfError(), 2);
    // The failed line did not report the pending section; the next item does.
    EXPECT_EQ(reader.moveToNextItem(), CIniReader::Section);
    EXPECT_EQ(reader.getKeyName(), QString("k"));
}

// A failed header or key line keeps the name as far as it was read (the
// characters before the offending one, or the whole name when the bracket or
// the equals sign is missing or text follows the bracket).  A caller that
// reads on after the error finds the following key lines in that section.
// Each file starts with a reported item so that no header is left pending
// from an earlier reader.
struct ContinueCase {
    const char* name;
    const char* text;
    std::vector<std::string> expected;  // "E <line> section|key" at errors
};

class IniReaderAfterError : public testing::TestWithParam<ContinueCase>
{
};

TEST_P(IniReaderAfterError, KeepsTheNameReadSoFar)
{
    dictest::TempDir dir;
    const std::string path = dir.write("after.ini", GetParam().text);
    CIniReader reader(path.c_str());
    std::vector<std::string> out;
    for (int guard = 0; guard < 20; ++guard) {
        const int r = reader.moveToNextItem();
        const std::string names = reader.getSection().toStdString() + "|" + reader.getKeyName().toStdString();
        if (r == CIniReader::None)
            break;
        if (r == CIniReader::Error)
            out.push_back("E " + std::to_string(CIniReader::getLineOfError()) + " " + names);
        else
            out.push_back((r == CIniReader::Section ? "S " : "I ") + names + "|" + reader.getKeyValue().toStdString());
    }
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, IniReaderAfterError,
    testing::Values(ContinueCase{"BadCharacterInHeader", "[A]\nk=v\n[ab c]\nl=w\n", {"S A|k|v", "E 3 ab|", "I ab|l|w"}},
                    ContinueCase{"TextAfterHeader", "[A]\nk=v\n[B] x\nl=w\n", {"S A|k|v", "E 3 B|", "I B|l|w"}},
                    ContinueCase{"HeaderWithoutBracket", "[A]\nk=v\n[B\nl=w\n", {"S A|k|v", "E 3 B|", "I B|l|w"}},
                    ContinueCase{"UnderscoreHeader", "[A]\nk=v\n[_]\nl=w\n", {"S A|k|v", "E 3 _|", "I _|l|w"}},
                    ContinueCase{"EmptyBracketsLeaveNoSection", "[A]\nk=v\n[]\nl=w\n", {"S A|k|v", "E 3 |", "E 4 |"}},
                    ContinueCase{"BadCharacterInKey", "[A]\nk=v\nab c=1\nl=w\n", {"S A|k|v", "E 3 A|ab", "I A|l|w"}},
                    ContinueCase{"KeyWithoutEquals", "[A]\nk=v\nkey\n", {"S A|k|v", "E 3 A|key"}},
                    ContinueCase{"UnderscoreKey", "[A]\nk=v\n_=1\n", {"S A|k|v", "E 3 A|_"}}),
    [](const testing::TestParamInfo<ContinueCase>& info) { return std::string(info.param.name); });

TEST(IniReader, VersionIdentifiesTheModule)
{
    EXPECT_NE(std::string(CIniReader::version()).find("IniReader.cpp"), std::string::npos);
}

}  // namespace
