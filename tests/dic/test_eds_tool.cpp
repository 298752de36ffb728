// The dump tool tessaro-eds, run as a program: its text form, the counts it
// prints for the data sheets from the field, and how it reports failures.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include "tests/dic/dic_test_util.h"

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ToolRun runTool(const QStringList& args)
{
    QProcess p;
    p.start(QString::fromUtf8(TESSARO_EDS_TOOL), args);
    ToolRun r;
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

const QString kFixtures = QString::fromUtf8(TESSARO_SOURCE_DIR) + "/tests/dic/fixtures/";

TEST(EdsTool, PrintsDocumentWithTheModelsNames)
{
    const ToolRun r = runTool({kFixtures + "identity.eds"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* line :
         {"result: 1\n", "file-info: revision=\"3\" date=\"01-02-2026\" time=\"10:30AM\" author=\"Test Bench\"\n",
          "  vendor-name: \"Bench Vendor\"\n", "  baud-rates: 1000 500 250 125\n", "objects: 2 entries: 6\n",
          "object 0x1000 \"Device type\" code=VAR(7) type=0x0007 \"Unsigned32\" category=Mandatory "
          "profile=\"CiA DS-301\" chapter=\"Communication profile\" entries=1\n",
          "  sub 0x00 \"Device type\" type=0x0007 \"Unsigned32\" access=\"RO\" mapping=No "
          "category=Mandatory low=\"\" high=\"\" default=\"0\" flags=0x00000000\n",
          "object 0x1018 \"Identity object\" code=RECORD(9) type=0x0000 \"User-defined Type\"",
          "  sub 0x04 \"Serial number\" type=0x0007 \"Unsigned32\" access=\"RO\" mapping=No "
          "category=Mandatory low=\"\" high=\"\" default=\"\" flags=0x00000003\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << r.out;
    // Objects in array order.
    EXPECT_LT(r.out.find("object 0x1000"), r.out.find("object 0x1018"));
}

TEST(EdsTool, FieldSheetCounts)
{
    QStringList files;
    for (const dictest::FieldSheet& s : dictest::kFieldSheets)
        files << QString::fromStdString(dictest::edsPath(s.file));
    const ToolRun r = runTool(files);
    EXPECT_EQ(r.exitCode, 1);  // one of them fails
    for (const dictest::FieldSheet& s : dictest::kFieldSheets) {
        const std::string head = "file: " + dictest::edsPath(s.file) + "\n";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << s.file;
        const std::string result
            = s.result ? "result: 1\n" : "result: 0 (syntax error in line " + std::to_string(s.errorLine) + ")\n";
        EXPECT_EQ(r.out.find(result, at), at + head.size()) << s.file;
        const std::string counts
            = "objects: " + std::to_string(s.objects) + " entries: " + std::to_string(s.entries) + "\n";
        const size_t next = r.out.find("\nfile: ", at);
        const size_t found = r.out.find(counts, at);
        EXPECT_TRUE(found != std::string::npos && found < next) << s.file << " wants " << counts;
    }
}

TEST(EdsTool, FailuresGoToStderrWithTheErrorLine)
{
    const std::string e35 = dictest::edsPath("pycanopen-e35.eds");
    const ToolRun r = runTool({QString::fromStdString(e35)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, e35 + ": syntax error in line 7251\n");

    const ToolRun own = runTool({kFixtures + "syntax-error.eds", kFixtures + "crlf.eds"});
    EXPECT_EQ(own.exitCode, 1);
    EXPECT_EQ(own.err, (kFixtures + "syntax-error.eds: syntax error in line 8\n").toStdString());
    EXPECT_NE(own.out.find("object 0x2000 \"Speed\""), std::string::npos) << "later files are still printed";

    dictest::TempDir dir;
    const std::string missing = dir.path() + "/missing.eds";
    const ToolRun m = runTool({QString::fromStdString(missing)});
    EXPECT_EQ(m.exitCode, 1);
    EXPECT_EQ(m.err, missing + ": cannot read the file\n");

    const ToolRun none = runTool({});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("usage: tessaro-eds FILE..."), std::string::npos);
}

TEST(EdsTool, OutputIsStableAndEscapesControlCharacters)
{
    dictest::TempDir dir;
    const std::string path = dir.write("tab.eds", "[2000]\nParameterName=a\t\"b\"\\c\nObjectType=7\n");
    const ToolRun first = runTool({QString::fromStdString(path)});
    const ToolRun second = runTool({QString::fromStdString(path)});
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, second.out);
    EXPECT_NE(first.out.find("object 0x2000 \"a\\x09\\\"b\\\"\\\\c\""), std::string::npos) << first.out;
}

}  // namespace
