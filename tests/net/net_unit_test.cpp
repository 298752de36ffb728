// Frame decoding, value conversion and data sheet reading and writing of the
// commissioning library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include "dic/CANopen.h"
#include "dic/CANopenReader.h"
#include "net/DataSheet.h"
#include "net/FrameDecoder.h"
#include "net/NetValue.h"

using namespace tnet;

namespace {

// Builds a frame from an id and a list of byte values, each cut to eight bits. The length is not
// set here, so Frame itself must start with a length of zero. The list is not checked against the
// size of data; the longest lists in these tables have eight bytes.
Frame frame(uint32_t id, std::initializer_list<int> bytes)
{
    Frame f;
    f.id = id;
    // length serves as write index and byte count at once: after {0x01, 0x05} it is 2, and an
    // empty list leaves it unchanged.
    for (int b : bytes)
        f.data[f.length++] = static_cast<uint8_t>(b);
    return f;
}

struct DecodeCase {
    Frame frame;
    const char *text;
};

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same path, so each test picks names of its own.
std::string tempPath(const char *name)
{
    return std::string(testing::TempDir()) + "/net_unit_" + std::to_string(getpid()) + "_" + name;
}

void writeFile(const std::string &path, const std::string &text)
{
    // The stream is a temporary that is flushed and closed at the end of this statement, so a load
    // that follows sees the whole text. Opening truncates, which lets the loops below rewrite one
    // path for each case; binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// The id carries the kind of frame and, for most kinds, the node: 0x2A0 is 0x280 + 32, so TPDO2 of
// node 32, and 0x0FF is 0x080 + 127, an EMCY frame. 0x080 itself has no node part and is SYNC. The
// rows for nodes 32 and 127 go past the low digit, so a decoder that masks too few bits for the
// node fails here.
TEST(FrameDecoder, NamesEveryKindOfFrame)
{
    // Multi-byte fields arrive lowest byte first: 0x10, 0x81 is error code 0x8110. In an expedited
    // SDO command byte, bits 2 and 3 count the unused data bytes: 0x2B gives 2, leaving 2 bytes,
    // and 0x43 gives 0, leaving 4. Bit 4 of a segment command is the toggle and bit 0 marks the
    // last segment, so 0x11 is toggle 1 and last. The same byte means different things by
    // direction: 0x60 asks for an upload segment in a request but confirms a download in an
    // answer.
    const DecodeCase cases[] = {
        {frame(0x000, {0x01, 0x05}), "NMT Start remote node, node 5"},
        {frame(0x000, {0x02, 0x00}), "NMT Stop remote node, all nodes"},
        {frame(0x000, {0x80, 0x7F}), "NMT Enter pre-operational, node 127"},
        {frame(0x000, {0x81, 0x03}), "NMT Reset node, node 3"},
        {frame(0x000, {0x82, 0x00}), "NMT Reset communication, all nodes"},
        {frame(0x000, {0x55, 0x01}), "NMT unknown command 0x55, node 1"},
        {frame(0x080, {}), "SYNC"},
        {frame(0x080, {0x07}), "SYNC counter 7"},
        {frame(0x085, {0x10, 0x81, 0x11, 0, 0, 0, 0, 0}),
         "EMCY node 5: error code 0x8110, register 0x11 (CAN overrun (objects lost))"},
        {frame(0x085, {0x00, 0x00, 0x00, 0, 0, 0, 0, 0}),
         "EMCY node 5: error code 0x0000, register 0x00 (Error reset or no error)"},
        {frame(0x0FF, {0x10, 0x42, 0x09}), "EMCY node 127: error code 0x4210, register 0x09 (Device temperature)"},
        {frame(0x0A0, {0x34, 0x23, 0x01}),
         "EMCY node 32: error code 0x2334, register 0x01 (Current, device output side)"},
        {frame(0x185, {1, 2}), "TPDO1 node 5"},
        {frame(0x205, {1}), "RPDO1 node 5"},
        {frame(0x2A0, {}), "TPDO2 node 32"},
        {frame(0x301, {}), "RPDO2 node 1"},
        {frame(0x3FF, {}), "TPDO3 node 127"},
        {frame(0x405, {}), "RPDO3 node 5"},
        {frame(0x485, {}), "TPDO4 node 5"},
        {frame(0x505, {}), "RPDO4 node 5"},
        {frame(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}), "SDO request node 5: upload 0x1018:01"},
        {frame(0x605, {0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0}),
         "SDO request node 5: download 0x1017:00, expedited 2 bytes"},
        {frame(0x605, {0x21, 0x08, 0x10, 0x00, 20, 0, 0, 0}),
         "SDO request node 5: download 0x1008:00, 20 bytes follow"},
        {frame(0x605, {0x60, 0, 0, 0, 0, 0, 0, 0}), "SDO request node 5: upload segment, toggle 0"},
        {frame(0x605, {0x11, 'a', 'b', 0, 0, 0, 0, 0}), "SDO request node 5: download segment, toggle 1 (last)"},
        {frame(0x605, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x05}),
         "SDO request node 5: abort 0x2000:00 code 0x05040000"},
        {frame(0x585, {0x43, 0x18, 0x10, 0x01, 0x5E, 0x0A, 0, 0}),
         "SDO answer node 5: upload 0x1018:01, expedited 4 bytes"},
        {frame(0x585, {0x41, 0x08, 0x10, 0x00, 18, 0, 0, 0}), "SDO answer node 5: upload 0x1008:00, 18 bytes follow"},
        {frame(0x585, {0x60, 0x17, 0x10, 0x00, 0, 0, 0, 0}), "SDO answer node 5: download 0x1017:00 confirmed"},
        {frame(0x585, {0x80, 0x66, 0x66, 0x00, 0x00, 0x00, 0x02, 0x06}),
         "SDO answer node 5: abort 0x6666:00 code 0x06020000"},
        {frame(0x585, {0x01, 'x', 0, 0, 0, 0, 0, 0}), "SDO answer node 5: upload segment, toggle 0 (last)"},
        {frame(0x585, {0x30, 0, 0, 0, 0, 0, 0, 0}), "SDO answer node 5: download segment confirmed, toggle 1"},
        {frame(0x705, {0x00}), "boot-up node 5"},
        {frame(0x705, {0x05}), "heartbeat node 5: operational"},
        {frame(0x705, {0x7F}), "heartbeat node 5: pre-operational"},
        {frame(0x705, {0x84}), "heartbeat node 5: stopped"},
        {frame(0x705, {0x33}), "heartbeat node 5: unknown state 0x33"},
        {frame(0x7E5, {0x04, 0x01}), "LSS request"},
        {frame(0x7E4, {0x44}), "LSS answer"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeFrame(c.frame), c.text) << std::hex << c.frame.id;
}

// The kind and node come from the id alone, so they are still told when data is missing. With
// {0x40, 0x18} the command byte already says upload, but the index needs bytes 1 to 3, so no
// object may be printed from bytes beyond the length.
TEST(FrameDecoder, ShortFramesAreNamedNotRead)
{
    EXPECT_EQ(decodeFrame(frame(0x000, {0x01})), "NMT (short frame)");
    EXPECT_EQ(decodeFrame(frame(0x085, {0x10})), "EMCY node 5 (short frame)");
    EXPECT_EQ(decodeFrame(frame(0x605, {0x40, 0x18})), "SDO request node 5: upload (short frame)");
    EXPECT_EQ(decodeFrame(frame(0x585, {})), "SDO answer node 5: (empty frame)");
    EXPECT_EQ(candumpLine("vcan0", frame(0x605, {0x40, 0x18, 0x10, 0x01})), "vcan0  605   [4]  40 18 10 01");
    // The single space after the bracket is part of the format: each data byte brings its own
    // leading space, so an empty frame ends in one blank and a filled one shows two before its
    // first byte.
    EXPECT_EQ(candumpLine("can0", frame(0x080, {})), "can0  080   [0] ");
}

// What save writes as a ParameterValue, and that text read back.
TEST(NetValue, FormatsEveryKindForADcfAndReadsItBack)
{
    // Each row is checked in both directions, so the text must be exactly what formatValue writes.
    // Numbers are stored lowest byte first: 0x2E, 0xFB is 0xFB2E, or 64302, which as an i16 is
    // 64302 - 65536 = -1234. Unsigned values are padded to the width of their type, hence
    // 0x00000185. The octet string 0102AB keeps its byte order, while the six bytes of TIME_OF_DAY
    // are printed as one number, highest byte first.
    const struct {
        int dataType;
        std::vector<uint8_t> bytes;
        const char *formatted;
        const char *name;
    } cases[] = {
        {0x05, {0xFF}, "0xFF", "u8"},
        {0x06, {0xEF, 0xBE}, "0xBEEF", "u16"},
        {0x07, {0x85, 0x01, 0, 0}, "0x00000185", "u32"},
        {0x16, {0xFF, 0xFF, 0xFF}, "0xFFFFFF", "u24"},
        {0x1B, std::vector<uint8_t>(8, 0xFF), "0xFFFFFFFFFFFFFFFF", "u64"},
        {0x02, {0x80}, "-128", "i8"},
        {0x03, {0x2E, 0xFB}, "-1234", "i16"},
        {0x04, {0xEB, 0x32, 0xA4, 0xF8}, "-123456789", "i32"},
        {0x15, {0, 0, 0, 0, 0, 0, 0, 0x80}, "-9223372036854775808", "i64"},
        {0x08, {0x00, 0x00, 0xC0, 0x3F}, "1.5", "r32"},
        {0x08, {0xFF, 0xFF, 0x7F, 0x7F}, "3.40282347e+38", "r32"},  // the largest REAL32
        {0x11, {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}, "-0.25", "r64"},
        {0x09, {'H', 'i', ' ', 'x'}, "Hi x", "vs"},
        {0x0A, {0x01, 0x02, 0xAB}, "0102AB", "os"},
        {0x0F, {0x54, 0x65}, "5465", "d"},
        {0x01, {0x01}, "0x01", "BOOLEAN"},
        {0x0C, {6, 5, 4, 3, 2, 1}, "0x010203040506", "TIME_OF_DAY"},
    };
    for (const auto &c : cases) {
        const ValueType *t = typeByDataType(c.dataType);
        // Must stop the test rather than go on, since t is dereferenced below.
        ASSERT_NE(t, nullptr) << c.dataType;
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(formatValue(*t, c.bytes), c.formatted) << c.name;
        std::vector<uint8_t> again;
        std::string error;
        // No row contains $NODEID, so the node-id 1 has no effect on the result.
        ASSERT_TRUE(parseSheetValue(*t, c.formatted, 1, again, error)) << c.name << ": " << error;
        // Compares the length as well: a u24 has to come back as three bytes, not four.
        EXPECT_EQ(again, c.bytes) << c.name;
    }
    EXPECT_EQ(typeByDataType(0x0020), nullptr);  // PDO parameter record: no value form
    EXPECT_EQ(typeByDataType(0x0999), nullptr);
}

// Values as a data sheet writes them.
TEST(NetValue, SheetValuesTakeNodeIdSums)
{
    // A null bytes field marks a text that must be refused. With node 5, $NODEID+0x180 is 0x185,
    // stored as 85 01 00 00; the sum may stand in either order. Node 0 means that there is no
    // node-id to add, so the same text fails.
    const struct {
        int type;
        const char *text;
        int node;
        const char *bytes;
    } cases[] = {
        {0x07, "$NODEID+0x180", 5, "85 01 00 00"},
        {0x07, "0x200+$NODEID", 7, "07 02 00 00"},
        {0x07, "$NODEID+0x180", 0, nullptr},
        {0x05, "300", 1, nullptr},
        {0x05, "seven", 1, nullptr},
        {0x08, "1e39", 1, nullptr},
        {0x08, "3.4028236e+38", 1, nullptr},  // rounds beyond the largest REAL32
        {0x09, "Tessaro Demo Drive", 1, "54 65 73 73 61 72 6F 20 44 65 6D 6F 20 44 72 69 76 65"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        // The lookup is dereferenced unchecked, so a new row needs a data type that typeByDataType
        // knows.
        const bool ok = parseSheetValue(*typeByDataType(c.type), c.text, c.node, bytes, error);
        EXPECT_EQ(ok, c.bytes != nullptr) << c.text << ": " << error;
        if (ok)
            EXPECT_EQ(hexBytes(bytes), c.bytes) << c.text;
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(NetValue, OutOfRangeMessageNamesTheType)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_FALSE(parseSheetValue(*typeByDataType(0x05), "300", 1, bytes, error));
    EXPECT_NE(error.find("out of range for u8"), std::string::npos) << error;
}

TEST(DataSheet, ReadsEntriesCommissioningAndBothSpellings)
{
    const std::string path = tempPath("sheet.dcf");
    for (const char *section : {"DeviceComissioning", "DeviceCommissioning"}) {
        // Only sections with a DataType become entries here: [1018] just announces its
        // sub-objects, so 1000, 1018sub1 and 1017 make the three expected below. [1000] alone has
        // a ParameterValue, which is enough to set hasParameterValues.
        writeFile(path, std::string("; comment\n[FileInfo]\nFileName=x.eds\n\n[1000]\nParameterName=Device type\n"
                                    "ObjectType=0x7\nDataType=0x0007\nAccessType=ro\nDefaultValue=0x191\n"
                                    "ParameterValue=0x00000191\n[1018]\nObjectType=0x9\nSubNumber=2\n"
                                    "[1018sub1]\nParameterName=Vendor\nDataType=0x0007\nAccessType=ro\n"
                                    "[1017]\nParameterName=Heartbeat\nDataType=0x0006\nAccessType=rw\n"
                                    "DefaultValue=0\n[")
                            + section + "]\nNodeID=0x22\n");
        DataSheet sheet;
        std::string error;
        ASSERT_TRUE(sheet.load(path, error)) << error;
        ASSERT_EQ(sheet.entries.size(), 3u);
        EXPECT_EQ(sheet.nodeId, 0x22) << section;
        EXPECT_TRUE(sheet.hasCommissioning);
        EXPECT_TRUE(sheet.hasParameterValues);
        const SheetEntry *vendor = sheet.find(0x1018, 1);
        ASSERT_NE(vendor, nullptr);
        EXPECT_EQ(vendor->name, "Vendor");
        EXPECT_FALSE(vendor->writable());
        EXPECT_TRUE(sheet.find(0x1017, 0)->writable());
        EXPECT_EQ(sheet.find(0x1000, 0)->parameterValue, "0x00000191");
    }
    std::remove(path.c_str());
}

TEST(DataSheet, MalformedFilesAreRefusedWithTheirLine)
{
    // Syntax errors are reported with a line number counted from 1, errors in an object's content
    // with its section. Each text has one defect, so the expected message cannot come from another
    // check; 200 is refused because node-ids end at 127.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"[1000]\nDataType=0x0007\nAccessType=ro\nthis is not a key line\n", ":4: neither a section header"},
        {"DataType=0x0007\n", ":1: key line before the first section"},
        {"[1000\nDataType=0x0007\n", ":1: malformed section header"},
        {"[1000]\nDataType=seven\nAccessType=ro\n", "[1000] has no valid DataType"},
        {"[1000]\nDataType=0x0007\nAccessType=maybe\n", "[1000] has no valid AccessType"},
        {"[FileInfo]\nFileName=x\n", "no object entries"},
        {"[1000]\nDataType=0x0007\nAccessType=ro\n[DeviceComissioning]\nNodeID=200\n", "is not a node-id"},
    };
    const std::string path = tempPath("bad.dcf");
    for (const auto &c : cases) {
        writeFile(path, c.text);
        DataSheet sheet;
        std::string error;
        EXPECT_FALSE(sheet.load(path, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    DataSheet sheet;
    std::string error;
    // This path is never written, so the load fails on the absent file and not on its content.
    EXPECT_FALSE(sheet.load(tempPath("missing.dcf"), error));
    std::remove(path.c_str());
}

// Every data sheet the loader reads gives a DCF text that it reads again
// with the same objects, without comments and with the node-id.
TEST(DataSheet, DcfTextOfEveryFieldSheetLoadsAgain)
{
    const char *sheets[]
        = {"canopendemo-device.eds", "canopennode-ds301-profile.eds", "rosc-technosoft.eds", "pycanopen-sample.eds"};
    const std::string out = tempPath("round.dcf");
    for (const char *name : sheets) {
        const std::string path = std::string(TESSARO_EDS_DIR) + "/" + name;
        DataSheet sheet;
        std::string error;
        ASSERT_TRUE(sheet.load(path, error)) << error;
        std::map<EntryKey, std::string> values;
        // Each object gets the same text whatever its data type. The check after reloading expects
        // "0x1" unchanged, so dcfText must pass the given text through without converting it to
        // the type.
        for (const auto &e : sheet.entries)
            values[EntryKey(e.index, e.sub)] = "0x1";
        writeFile(out, sheet.dcfText(values, 42));

        DataSheet again;
        ASSERT_TRUE(again.load(out, error)) << error;
        EXPECT_EQ(again.entries.size(), sheet.entries.size()) << name;
        EXPECT_EQ(again.nodeId, 42);
        for (const auto &e : again.entries)
            EXPECT_EQ(e.parameterValue, "0x1") << name << " " << std::hex << e.index;

        // Reads the raw lines because the loader accepts lines starting with a semicolon and would
        // not reveal them.
        std::ifstream in(out);
        std::string line;
        while (std::getline(in, line))
            ASSERT_TRUE(line.empty() || line[0] != ';') << name << ": " << line;

        // A second, independent reader compares source and result. An object that DataSheet
        // dropped on its first load would be absent from both of its own entry lists and pass the
        // size check above, but here the object counts would differ.
        CCANopen original, reloaded;
        ASSERT_EQ(CCANopenReader(&original, CCANopen::typeEDS).load(path.c_str()), 1) << name;
        ASSERT_EQ(CCANopenReader(&reloaded, CCANopen::typeDCF).load(out.c_str()), 1) << name;
        EXPECT_EQ(reloaded.m_objectArray.size(), original.m_objectArray.size()) << name;
    }
    std::remove(out.c_str());
}
