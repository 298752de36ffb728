// tessaro-net apply against damaged and hostile DCFs: each file is applied
// to a simulated node whose every entry is read before and after; the node
// then holds exactly the file's values or nothing of the file.  The device
// (dcf_device.eds beside this file) has an entry of every integer width,
// strings, an octet string, a domain, a PDO, an empty error history and
// read-only and write-only entries.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/CANopenAccess.h"
#include "net/Commissioning.h"
#include "net/DataSheet.h"
#include "net/NetValue.h"
#include "net/Network.h"
#include "tests/net/tool_run.h"
#include "tests/support/sim_facade.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

namespace {

using namespace nettest;
using Values = std::map<tnet::EntryKey, std::vector<uint8_t>>;

// Runs the command line tool against a simulated node and compares the node's entries before and
// after. Bus, simulator, access and data sheet are made once for the suite; each test then saves
// the node's configuration as a DCF, changes two values in it and takes a snapshot of all readable
// entries. The tests edit that text, write it to a file, run apply or diff on it and read the node
// again. Since all tests share one node, it must be put back to the snapshot after each run that
// writes.
const std::string kDevice = std::string(TESSARO_SOURCE_DIR) + "/tests/net/dcf_device.eds";
// The same id starts the simulator, addresses the tool and resolves $NODEID in the expected
// values, so $NODEID+0x280 stands for 0x285.
const int kNode = 5;

// Changes the first occurrence only. A missing pattern is reported as a failure and the text comes
// back unchanged, so a case whose edit no longer fits the saved file cannot pass unnoticed.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return p == std::string::npos ? text : text.replace(p, from.size(), to);
}

// The text up to (and without) the first occurrence of mark.
std::string cutBefore(const std::string &text, const std::string &mark)
{
    const size_t p = text.find(mark);
    EXPECT_NE(p, std::string::npos) << mark;
    // Without the mark, substr gets npos as its length and returns the whole text; the expectation
    // above has then already failed the test.
    return text.substr(0, p);
}

// The text up to and with the first occurrence of mark.
std::string cutAfter(const std::string &text, const std::string &mark)
{
    const size_t p = text.find(mark);
    EXPECT_NE(p, std::string::npos) << mark;
    return text.substr(0, p + mark.size());
}

// The static members live for the whole suite, while base_ and before_ belong to one test, as
// gtest makes a new fixture object for each.
class DcfApplyTest : public ::testing::Test
{
protected:
    // The order matters: the simulator needs the bus name, and the facade needs the line the
    // simulator reports when ready. Failures are only recorded in opened_ and loaded_ here; SetUp
    // turns them into test failures together with the simulator's error output.
    static void SetUpTestSuite()
    {
        bus_ = new tessaro_test::TestBus();
        sim_ = new simtest::SimProcess({"--bus", bus_->name(), "--node", std::to_string(kNode) + "=" + kDevice});
        const std::string ready = sim_->waitReady();
        access_ = new CCANopenAccess();
        opened_ = simtest::openFacade(*access_, *bus_, ready, false);
        net_ = new tnet::Network(*access_, false);
        std::string error;
        sheet_ = new tnet::DataSheet();
        loaded_ = sheet_->load(kDevice, error);
    }
    // Users go before what they were built on: the network before the access object, and both the
    // access object and the simulator before the bus.
    static void TearDownTestSuite()
    {
        delete net_;
        delete access_;
        delete sim_;
        delete bus_;
        delete sheet_;
    }
    void SetUp() override
    {
        // A failed assertion here skips the test body, but gtest still calls TearDown. That does
        // no harm to the node, because before_ is then still empty and nothing is written back.
        ASSERT_TRUE(opened_ && loaded_) << sim_->errors();
        const std::string base = temp("base.dcf");
        tnet::SaveResult saved;
        ASSERT_TRUE(tnet::saveConfiguration(*net_, kNode, *sheet_, base, 500, saved)) << saved.error;
        // Two values the file changes: one before the read-only entry
        // 0x2020 and one after it.
        base_ = withValue(withValue(readFile(base), "1017", "0x01F4"), "2030", "0x0457");
        // From here on only the text in base_ is used; each test writes its own edited copy.
        std::remove(base.c_str());
        // Taken after the save and before any apply, so it is the state that refused files must
        // leave untouched and that TearDown restores.
        before_ = readAll();
        // Guards against a snapshot that is empty or nearly so, with which the loops over before_
        // would compare next to nothing and still pass.
        ASSERT_GT(before_.size(), 25u);
    }
    // Also called by the tests themselves between runs, so it must work repeatedly: it writes back
    // only entries that differ from the snapshot, and a second call on a restored node writes
    // nothing.
    void TearDown() override
    {
        // The device as it was, for the next case.
        const Values now = readAll();
        // Entries are restored in order of index and sub-index. If one from the snapshot no longer
        // answers, at() throws, which gtest reports as a failure.
        for (const auto &v : before_)
            if (now.at(v.first) != v.second)
                net_->write(kNode, v.first.first, v.first.second, v.second);
    }

    // Every readable entry of the device that answers with a value.
    static Values readAll()
    {
        // Collects one upload per readable entry of the data sheet, lets the network run them all,
        // then picks the results out of the same vector. Write-only entries are not asked for, and
        // entries that answer with an error are left out of the map, so its size shows whether an
        // entry stopped answering.
        std::vector<tnet::Upload> uploads;
        for (const auto &e : sheet_->entries) {
            if (!e.readable())
                continue;
            tnet::Upload u;
            u.node = kNode;
            u.index = e.index;
            u.sub = e.sub;
            uploads.push_back(u);
        }
        net_->uploadAll(uploads, 500);
        Values v;
        for (const auto &u : uploads)
            if (u.outcome.ok)
                v[tnet::EntryKey(u.index, u.sub)] = u.data;
        return v;
    }

    // The values the file holds for the entries apply writes.
    static Values fileValues(const std::string &text)
    {
        // Parses the edited text itself, so the expected bytes come from the file and not from the
        // tool's output.
        tnet::DataSheet dcf;
        std::string error;
        EXPECT_TRUE(dcf.parse(text, "case", error)) << error;
        Values v;
        for (const auto &e : dcf.entries) {
            // Null for a data type without a value form; the condition below tests it before it is
            // dereferenced.
            const tnet::ValueType *type = tnet::typeByDataType(e.dataType);
            std::vector<uint8_t> bytes;
            bool noValue = false;
            // Entries that are read-only in the file, have no ParameterValue or do not parse are
            // left out, and so are 0x1010 and 0x1011, the store and restore commands of CiA 301.
            // The caller expects an entry that is missing here to keep its old value.
            if (e.hasParameterValue && e.writable() && type && e.index != 0x1010 && e.index != 0x1011
                && tnet::parseDcfValue(*type, e.parameterValue, kNode, bytes, error, noValue))
                v[tnet::EntryKey(e.index, e.sub)] = bytes;
        }
        return v;
    }

    static std::string temp(const char *name)
    {
        // The process id keeps test runs going on at the same time from overwriting each other's
        // files.
        return std::string(testing::TempDir()) + "/dcf_apply_" + std::to_string(getpid()) + "_" + name;
    }

    static tessaro_test::TestBus *bus_;
    static simtest::SimProcess *sim_;
    static CCANopenAccess *access_;
    static tnet::Network *net_;
    static tnet::DataSheet *sheet_;
    // Results of the suite's set-up, checked at the start of each test's SetUp.
    static bool opened_, loaded_;
    // The saved DCF with 0x1017 and 0x2030 changed; an otherwise unedited apply therefore writes
    // two entries.
    std::string base_;
    // Bytes of each entry that could be read before the test, keyed by index and sub-index.
    Values before_;
};

tessaro_test::TestBus *DcfApplyTest::bus_ = nullptr;
simtest::SimProcess *DcfApplyTest::sim_ = nullptr;
CCANopenAccess *DcfApplyTest::access_ = nullptr;
tnet::Network *DcfApplyTest::net_ = nullptr;
tnet::DataSheet *DcfApplyTest::sheet_ = nullptr;
bool DcfApplyTest::opened_ = false;
bool DcfApplyTest::loaded_ = false;

// refused means exit code 1 or 2, a "nothing was written" message and an unchanged node; applied
// means exit code 0 and a node that holds the file's values.
enum Expect { refused, applied };

// Each row makes one edit to the base file and names the expected outcome and part of the message.
// The loop applies the file, compares every entry with the snapshot or the file, and restores the
// node before the next row.
TEST_F(DcfApplyTest, DamagedAndHostileFilesAreAppliedExactlyOrNotAtAll)
{
    // Longer than the 256 bytes a string parameter takes. One row's lambda captures it by
    // reference, so it has to outlive the table.
    const std::string longText(300, 'x');
    // Counts in the messages include the base file's two changes, so a row that changes one more
    // entry expects "wrote 3 entries". Mapping values pack index, sub-index and bit length:
    // 0x20090040 is 0x2009:00 with 0x40 = 64 bits, which with the 8 bits mapped before it makes
    // 72.
    const struct Case {
        const char *what;
        // Gets base_ as a const reference, and the lambdas take their own copy, so no edit leaks
        // into the next row.
        std::function<std::string(const std::string &)> edit;
        // Appended after the file name on the command line.
        std::vector<std::string> options;
        Expect expect;
        // Looked for in stderr and stdout joined, because the count of written entries goes to
        // stdout.
        const char *message;  // in stderr
    } cases[] = {
        // Values too wide for their type, every width.
        {"u48 2^48",
         [](auto t) { return withValue(t, "2005", "0x1000000000000"); },
         {},
         refused,
         "0x2005:00 Energy u48: value out of range for u48: '0x1000000000000'"},
        {"TIME_OF_DAY over 48 bits",
         [](auto t) { return withValue(t, "2012", "0x1000000000000"); },
         {},
         refused,
         "0x2012:00 Last service: value out of range"},
        {"u24 2^24", [](auto t) { return withValue(t, "2001", "0x1000000"); }, {}, refused, "out of range"},
        {"i24 below", [](auto t) { return withValue(t, "2002", "-8388609"); }, {}, refused, "out of range"},
        {"u40 2^40", [](auto t) { return withValue(t, "2003", "0x10000000000"); }, {}, refused, "out of range"},
        {"i40 above", [](auto t) { return withValue(t, "2004", "549755813888"); }, {}, refused, "out of range"},
        {"i48 below", [](auto t) { return withValue(t, "2006", "-140737488355329"); }, {}, refused, "out of range"},
        {"u56 2^56", [](auto t) { return withValue(t, "2007", "0x100000000000000"); }, {}, refused, "out of range"},
        {"i56 above", [](auto t) { return withValue(t, "2008", "36028797018963968"); }, {}, refused, "out of range"},
        {"u64 2^64", [](auto t) { return withValue(t, "2009", "0x10000000000000000"); }, {}, refused, "2009"},
        {"i8 -129", [](auto t) { return withValue(t, "2000", "-129"); }, {}, refused, "out of range for i8"},
        {"widths at their limits",
         [](auto t) {
             // Each value is the last one its type holds, such as 2^24 - 1 for u24 and -2^23 for
             // i24. Six entries here and the two of the base file make the eight in the message.
             t = withValue(t, "2001", "0xFFFFFF");
             t = withValue(t, "2002", "-8388608");
             t = withValue(t, "2004", "549755813887");
             t = withValue(t, "2006", "-140737488355328");
             t = withValue(t, "2007", "0xFFFFFFFFFFFFFF");
             return withValue(t, "2008", "-36028797018963968");
         },
         {},
         applied,
         "wrote 8 entries"},
        // Bad numbers and wrong types.
        {"bad digit", [](auto t) { return withValue(t, "2030", "0x12G"); }, {}, refused, "not a u16 value: '0x12G'"},
        {"text for a number", [](auto t) { return withValue(t, "2009", "twelve"); }, {}, refused, "not a u64"},
        // Truncation.
        {"cut inside a value",
         [](auto t) { return cutAfter(t, "[2030]") + "\nParameterValue=0x1"; },
         {},
         refused,
         "the last line has no line end"},
        {"cut inside a section",
         [](auto t) { return cutAfter(t, "[2030]\nParameterName=Setpoint u16\n"); },
         {},
         refused,
         "the file ends inside section [2030]"},
        {"cut after a value",
         [](auto t) {
             // The cut leaves 0x1, which is a valid u48 by itself. Only the missing line end shows
             // that digits were lost; without that check the node would get 1.
             return cutAfter(t, "[2005]\nParameterName=Energy u48\nObjectType=0x7\n"
                                "DataType=0x0019\nAccessType=rw\nDefaultValue=0x123456789ABC\n"
                                "PDOMapping=0\nParameterValue=0x1");
         },
         {},
         refused,
         "the last line has no line end"},
        {"cut at a section",
         [](auto t) { return cutBefore(t, "[2013]"); },
         {},
         refused,
         "the file ends without section [2013]"},
        {"cut in a record",
         [](auto t) { return cutBefore(t, "[1A00sub2]"); },
         {},
         refused,
         "the file ends without section"},
        // No value.
        {"empty value",
         [](auto t) { return withValue(t, "2030", ""); },
         {},
         applied,
         "note: 0x2030:00 Setpoint u16: no value in the file"},
        // Domains and octet strings are hexadecimal bytes.
        {"domain GG", [](auto t) { return withValue(t, "2013", "GG"); }, {}, refused, "not hexadecimal bytes: 'GG'"},
        {"domain 0x4142", [](auto t) { return withValue(t, "2013", "0x4142"); }, {}, refused, "not hexadecimal"},
        {"octets with blanks", [](auto t) { return withValue(t, "2011", "01 02 03"); }, {}, refused, "not hexadecimal"},
        {"domain bytes", [](auto t) { return withValue(t, "2013", "DEADBEEF00"); }, {}, applied, "wrote 3 entries"},
        // Duplicates.
        {"section twice",
         [](auto t) { return t + "[2030]\nParameterName=Again\nDataType=0x0006\nAccessType=rw\n"; },
         {},
         refused,
         "section [2030] appears twice (lines "},
        {"key twice",
         [](auto t) { return replaced(t, "ParameterValue=0x0457\n", "ParameterValue=0x0457\nParameterValue=7\n"); },
         {},
         refused,
         "key ParameterValue appears twice in section [2030] (lines "},
        {"entry under two names",
         [](auto t) {
             // A section named 2030sub0 means the same entry as 2030, so the names differ but both
             // describe 0x2030:00.
             return t + "[2030sub0]\nParameterName=Again\nDataType=0x0006\nAccessType=rw\nParameterValue=5\n";
         },
         {},
         refused,
         "describes the entry of the section at line"},
        // Identities.
        {"other vendor in DeviceInfo",
         [](auto t) { return replaced(t, "VendorNumber=0x0000ABCD", "VendorNumber=0xBEEF"); },
         {},
         refused,
         "vendor-id of node 5 is 0x0000ABCD, the file's is 0x0000BEEF ([DeviceInfo] VendorNumber)"},
        {"other vendor, forced",
         [](auto t) { return replaced(t, "VendorNumber=0x0000ABCD", "VendorNumber=0xBEEF"); },
         {"--force"},
         applied,
         "wrote 2 entries"},
        {"other product in 1018",
         [](auto t) { return withValue(t, "1018sub2", "0x00001235"); },
         {},
         refused,
         "product code of node 5 is 0x00001234, the file's is 0x00001235 ([1018sub2] ParameterValue)"},
        {"junk vendor-id",
         [](auto t) { return withValue(t, "1018sub1", "junk"); },
         {},
         refused,
         "the file's vendor-id ([1018sub1] ParameterValue 'junk') cannot be read"},
        {"no vendor-id at all",
         [](auto t) {
             // The id stands in three places: DeviceInfo, the parameter value of 0x1018:01 and its
             // default value. All three have to go, or the file would still state one.
             t = replaced(t, "VendorNumber=0x0000ABCD\n", "");
             t = withValue(t, "1018sub1", "");
             return replaced(t, "DefaultValue=0x0000ABCD\n", "");
         },
         {},
         refused,
         "the file states no vendor-id"},
        {"other device type",
         [](auto t) { return withValue(t, "1000", "0x00020193"); },
         {},
         refused,
         "device type of node 5 is 0x00020192"},
        // Strings.
        {"string over 256 bytes",
         [&](auto t) { return withValue(t, "2010", longText); },
         {},
         refused,
         "The text is too long: a string parameter takes at most 256 bytes, this one needs 300."},
        {"bare CR",
         [](auto t) { return withValue(t, "2010", "ab\rcd"); },
         {},
         refused,
         "a carriage return inside the line"},
        {"NUL byte", [](auto t) { return withValue(t, "2010", std::string("ab\0cd", 5)); }, {}, refused, "NUL byte"},
        {"Latin-1 bytes",
         [](auto t) {
             // The literal is split because a hex escape takes in every hex digit that follows:
             // the e would otherwise become part of \xDF.
             return withValue(t, "2010",
                              "Gr\xFC\xDF"
                              "e");
         },
         {},
         applied,
         "wrote 3 entries"},
        {"UTF-8 text",
         [](auto t) {
             // Split before the e for the same reason as above. The euro sign at the end has no
             // Latin-1 form, so this text exists only as UTF-8.
             return withValue(t, "2010",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x82\xAC");
         },
         {},
         applied,
         "wrote 3 entries"},
        // $NODEID forms.
        {"$NODEID sum", [](auto t) { return withValue(t, "1800sub1", "$NODEID+0x280"); }, {}, applied, "wrote "},
        {"$NODEID junk", [](auto t) { return withValue(t, "1800sub1", "$NODEID+x"); }, {}, refused, "0x1800:01 COB-ID"},
        // PDO mapping rules.
        {"mapping length",
         [](auto t) { return withValue(t, "1A00sub1", "0x20000010"); },
         {},
         refused,
         "maps 0x2000:00 with 16 bits, the entry has 8"},
        {"mapping count",
         [](auto t) { return withValue(t, "1A00sub0", "65"); },
         {},
         refused,
         "a PDO maps at most 64 objects"},
        {"mapping beyond 64 bits",
         [](auto t) { return withValue(withValue(t, "1A00sub0", "2"), "1A00sub2", "0x20090040"); },
         {},
         refused,
         "the mapped objects take 72 bits"},
        // An entry the device does not have stops the file before any write.
        {"entry not on the device",
         [](auto t) {
             // The file is well formed, so the refusal has to come from the device: 0x06020000 is
             // the SDO abort code for an object that does not exist.
             return t
                    + "[5FFF]\nParameterName=Absent\nObjectType=0x7\nDataType=0x0005\nAccessType=rw\n"
                      "ParameterValue=1\n";
         },
         {},
         refused,
         "0x5FFF:00 Absent: 0x06020000 "},
    };
    // One file name for all rows; each row overwrites it.
    const std::string file = temp("case.dcf");
    for (const Case &c : cases) {
        // Adds the row's name to every failure reported in this pass of the loop.
        SCOPED_TRACE(c.what);
        const std::string text = c.edit(base_);
        writeFile(file, text);
        std::vector<std::string> args = {"-i", bus_->name(), "apply", std::to_string(kNode), file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun r = run(args);
        EXPECT_TRUE(contains(r.err + r.out, c.message)) << r.out << r.err;
        const Values after = readAll();
        // An assertion and not an expectation: with an entry missing, at() below would throw. It
        // ends the whole test, so later rows do not run.
        ASSERT_EQ(after.size(), before_.size());
        if (c.expect == refused) {
            EXPECT_TRUE(r.rc == 1 || r.rc == 2) << r.rc << r.err;  // 2: the file is damaged
            EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
            // Compares all entries of the snapshot and not just the edited one, so a partial write
            // of the base file's other changes is caught too.
            for (const auto &v : before_)
                EXPECT_EQ(after.at(v.first), v.second) << std::hex << v.first.first << ":" << int(v.first.second);
        } else {
            EXPECT_EQ(r.rc, 0) << r.err;
            const Values wanted = fileValues(text);
            // Goes over the snapshot and not over the file's values, so entries the file does not
            // set are checked as well: they must still hold their old bytes.
            for (const auto &v : before_) {
                const auto w = wanted.find(v.first);
                EXPECT_EQ(after.at(v.first), w == wanted.end() ? v.second : w->second)
                    << std::hex << v.first.first << ":" << int(v.first.second);
            }
        }
        // gtest calls TearDown once after the whole test, so the node is restored by hand here.
        // Otherwise a later refused row would be compared with a snapshot that no longer matches
        // the node.
        TearDown();
    }
    std::remove(file.c_str());
}

// The device refuses one entry half-way: the writes stop there, the tool
// names what was written and what not; --continue-on-error writes the rest.
TEST_F(DcfApplyTest, ARefusalHalfWayStopsTheWrites)
{
    // 0x2020 is read-only on the device; the file says otherwise.
    std::string text
        = replaced(base_, "[2020]\nParameterName=Hours run\nObjectType=0x7\nDataType=0x0007\nAccessType=ro",
                   "[2020]\nParameterName=Hours run\nObjectType=0x7\nDataType=0x0007\nAccessType=rw");
    // With the access changed to rw the tool tries the write, and the refusal comes from the
    // device itself, as abort 0x06010002, a write to a read-only object.
    text = withValue(text, "2020", "0x00000007");
    const std::string file = temp("stop.dcf");
    writeFile(file, text);
    const Values wanted = fileValues(text);
    // In the order they are written: one before the refused entry, the refused one, and one after
    // it.
    const tnet::EntryKey heartbeat(0x1017, 0), hours(0x2020, 0), setpoint(0x2030, 0);

    const ToolRun stopped = run({"-i", bus_->name(), "apply", std::to_string(kNode), file});
    EXPECT_EQ(stopped.rc, 1);
    EXPECT_TRUE(contains(stopped.err, "0x2020:00 Hours run: 0x06010002 ")) << stopped.err;
    // Of the three changes only the heartbeat went through; the two not written are the refused
    // entry and the setpoint behind it.
    EXPECT_TRUE(contains(stopped.err, "writing stopped; 1 entry written: 0x1017:00, 2 not")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, "0x2030:00 Setpoint u16: not written: stopped after 0x2020:00 failed"))
        << stopped.err;
    Values after = readAll();
    EXPECT_EQ(after.at(heartbeat), wanted.at(heartbeat));
    // Compared with the snapshot and not with wanted, since the edited file claims rw and wanted
    // therefore holds 7 for this entry.
    EXPECT_EQ(after.at(hours), before_.at(hours));
    EXPECT_EQ(after.at(setpoint), before_.at(setpoint));
    // Puts the heartbeat back, so that finding the file's value after the second run proves that
    // this run wrote it.
    TearDown();

    const ToolRun all = run({"-i", bus_->name(), "apply", std::to_string(kNode), file, "--continue-on-error"});
    // Still 1, because one entry failed even though the others were written.
    EXPECT_EQ(all.rc, 1);
    after = readAll();
    EXPECT_EQ(after.at(heartbeat), wanted.at(heartbeat));
    EXPECT_EQ(after.at(hours), before_.at(hours));
    // The one difference from the first run: the entry behind the refused one now gets its value.
    EXPECT_EQ(after.at(setpoint), wanted.at(setpoint));
    std::remove(file.c_str());
}

// The dry run lists what would change and counts what already matches;
// the apply writes only those, and diff then finds nothing (exit 0), or the
// differences (exit 1) before.
TEST_F(DcfApplyTest, DryRunListsOnlyChangesAndDiffExitsAsDiffDoes)
{
    const std::string file = temp("dry.dcf");
    // The base file without further edits, so it differs from the node in exactly the two values
    // SetUp put in.
    writeFile(file, base_);
    const ToolRun dry = run({"-i", bus_->name(), "apply", std::to_string(kNode), file, "--dry-run"});
    ASSERT_EQ(dry.rc, 0) << dry.err;
    EXPECT_EQ(dry.out, "0x1017:00 Producer heartbeat time: 0x0000 -> 0x01F4\n"
                       "0x2030:00 Setpoint u16: 0x03E8 -> 0x0457\n"
                       "2 entries to write, 21 already hold the file's value\n");
    // The whole maps are compared, so a dry run that writes anything at all fails here.
    EXPECT_EQ(readAll(), before_);

    // Has to run before the real apply: exit code 1 means differences were found, and afterwards
    // there are none left.
    const ToolRun differs = run({"-i", bus_->name(), "diff", std::to_string(kNode), file});
    EXPECT_EQ(differs.rc, 1) << differs.err;
    const ToolRun r = run({"-i", bus_->name(), "apply", std::to_string(kNode), file});
    EXPECT_EQ(r.rc, 0) << r.err;
    // The same 2 and 21 as in the dry run, so the preview and the real run agree on what needs
    // writing.
    EXPECT_EQ(r.out, "wrote 2 entries to node 5, 21 already held the file's value\n");
    const ToolRun same = run({"-i", bus_->name(), "diff", std::to_string(kNode), file});
    EXPECT_EQ(same.rc, 0) << same.err;
    EXPECT_EQ(same.out, "");
    // A file that cannot be read gives 2, which keeps trouble apart from the 1 for differences, as
    // with the diff command.
    const ToolRun bad = run({"-i", bus_->name(), "diff", std::to_string(kNode), file + ".missing"});
    EXPECT_EQ(bad.rc, 2);
    std::remove(file.c_str());
}

}  // namespace
