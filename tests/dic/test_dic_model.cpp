// The dictionary model: document defaults, searches, profile and value range
// lines, classification, every name table, the device information record and
// the owning vector.
#include "dic/CANopen.h"
#include "dic/CANopenDeviceInfo.h"
#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"
#include "dic/PtrVector.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The setters are for the loader only; these subclasses open them to the tests.
class Object : public CCANopenObject
{
public:
    using CCANopenObject::CCANopenObject;
    using CCANopenObject::setClass;
    using CCANopenObject::setDataType;
    using CCANopenObject::setName;
    using CCANopenObject::setProfileChapter;
    using CCANopenObject::setProfileLink;
    using CCANopenObject::setProfileNumber;
    using CCANopenObject::setProfilePage;
    using CCANopenObject::setProfileVersion;
};

// The using-declarations in the public part only change access; the calls still run the base class
// code.
class Entry : public CCANopenObjectEntry
{
public:
    using CCANopenObjectEntry::CCANopenObjectEntry;
    using CCANopenObjectEntry::setDataType;
    using CCANopenObjectEntry::setHighLimit;
    using CCANopenObjectEntry::setLowLimit;
    using CCANopenObjectEntry::setName;
};

class DeviceInfo : public CCANopenDeviceInfo
{
public:
    using CCANopenDeviceInfo::setBaudrate;
    using CCANopenDeviceInfo::setDescription;
};

// The defaults a loader starts from. A missing object is reported as -1 and the device information
// pointer is null, so callers must test both before use.
TEST(Document, NewDocumentIsEmpty)
{
    CCANopen doc;
    EXPECT_EQ(doc.getRevision(), QString("1.0"));
    EXPECT_TRUE(doc.getFileName().isEmpty());
    EXPECT_TRUE(doc.getAuthor().isEmpty());
    EXPECT_EQ(doc.getState(), CCANopen::statePublic);
    EXPECT_EQ(doc.getFileType(), CCANopen::typeUnknown);
    EXPECT_EQ(doc.m_deviceInfo, nullptr);
    EXPECT_EQ(doc.m_objectArray.count(), 0);
    // The cast picks the search by index; a string literal picks the search by name.
    EXPECT_EQ(doc.find(static_cast<unsigned short>(0x1000)), -1);
    EXPECT_EQ(doc.find("Device type"), -1);
}

// The line is built only when a profile number is set. The other parts follow in a fixed order,
// whatever the order of the setter calls: number, version, page, chapter. Empty parts leave no
// stray comma.
TEST(Object, ProfileLine)
{
    Object o(0x1000);
    // Qt compares a null and an empty QString as equal, so this accepts either.
    EXPECT_EQ(o.getProfile(true), QString());
    o.setProfileVersion("4.02");
    o.setProfileChapter("7.5");
    EXPECT_EQ(o.getProfile(true), QString()) << "no number, no line";

    Object p(0x1000);
    p.setProfileNumber("CiA DS-301");
    p.setProfileChapter("Communication profile");
    EXPECT_EQ(p.getProfile(false), QString("CiA DS-301, Communication profile"));

    Object q(0x1000);
    q.setProfileNumber("CiA DS-301");
    q.setProfilePage("12");
    q.setProfileLink("http://x/y");
    // The argument true adds the link as an HTML anchor at the end; with false the link is left
    // out and the rest stays the same.
    EXPECT_EQ(q.getProfile(true), QString("CiA DS-301, Page 12, <a href=\"http://x/y\">http://x/y</a>"));
    EXPECT_EQ(q.getProfile(false), QString("CiA DS-301, Page 12"));
    q.setProfileVersion("4.02");
    q.setProfileChapter("7");
    EXPECT_EQ(q.getProfile(false), QString("CiA DS-301, 4.02, Page 12, 7"));
}

// Both limits give "low,..,high", a single limit leaves an ellipsis on the open side, and with no
// limit at all the name of the data type stands in. Limits are shown as the text they were set to,
// so 0x01 is not turned into 1.
TEST(Entry, ValueRange)
{
    struct Case {
        const char* low;
        const char* high;
        int type;
        const char* expected;
    };
    // Type 35 has a name in the object's table but not in the entry's, hence "User-defined Type"
    // here. The last row guards against chained QString::arg calls: inserting "%2" first and "%1"
    // second would replace the inserted "%2" as well and give "%1,..,%1".
    const Case cases[] = {
        {"1", "127", 5, "1,..,127"}, {"0x01", "0x7F", 5, "0x01,..,0x7F"},
        {"1", "", 5, "1,..."},       {"", "127", 5, "...,127"},
        {"", "", 5, "Unsigned8"},    {"", "", 35, "User-defined Type"},
        {"%2", "%1", 5, "%2,..,%1"},  // texts from the file are not re-expanded
    };
    for (const Case& c : cases) {
        Entry e(0x2000, 1);
        e.setLowLimit(c.low);
        e.setHighLimit(c.high);
        e.setDataType(c.type);
        EXPECT_EQ(e.getValueRange(), QString(c.expected)) << c.low << " " << c.high;
    }
}

// An index falls into at most one of three ranges: communication 0x1000 to 0x1FFF, manufacturer
// 0x2000 to 0x5FFF, device profile 0x6000 to 0x9FFF. The cases take the first and last index of
// each range and the neighbours outside, so a bound that is off by one fails.
TEST(Object, IndexAndCodeClassification)
{
    struct Case {
        unsigned short index;
        bool comm;
        bool manu;
        bool profile;
    };
    const Case cases[] = {{0x0FFF, false, false, false}, {0x1000, true, false, false}, {0x1FFF, true, false, false},
                          {0x2000, false, true, false},  {0x5FFF, false, true, false}, {0x6000, false, false, true},
                          {0x9FFF, false, false, true},  {0xA000, false, false, false}};
    for (const Case& c : cases) {
        const Object o(c.index);
        EXPECT_EQ(o.isCommunicationObject(), c.comm) << std::hex << c.index;
        EXPECT_EQ(o.isManufacturerSpecificObject(), c.manu) << std::hex << c.index;
        EXPECT_EQ(o.isDeviceProfileObject(), c.profile) << std::hex << c.index;
    }
    struct CodeCase {
        int code;
        bool single;
        bool multiple;
    };
    // Single and multiple are not opposites: codes 0 and 2 are neither, so code that tests only
    // one of them must not assume the other.
    for (const CodeCase& c : {CodeCase{7, true, false}, CodeCase{8, false, true}, CodeCase{9, false, true},
                              CodeCase{2, false, false}, CodeCase{0, false, false}}) {
        Object o(0x2000);
        o.setClass(c.code);
        EXPECT_EQ(o.isSingleObject(), c.single) << c.code;
        EXPECT_EQ(o.isMultipleObject(), c.multiple) << c.code;
    }
}

// Checks the edges of each type range; no type is both standard and complex. The low numbers have
// gaps at 0x0E, 0x17 and 0x1C that belong to neither.
TEST(Object, DataTypeClassification)
{
    struct Case {
        int type;
        bool standard;
        bool complex;
    };
    // From 0x40 to 0x25F the samples follow blocks of 0x20 that alternate, beginning with complex.
    // For 0x01A0 that is (0x1A0 - 0x40) / 0x20 = 11, an odd block and so standard; 0x0240 gives
    // 16, an even block and so complex. From 0x260 on neither holds.
    const Case cases[]
        = {{0x0000, false, false}, {0x0001, true, false},  {0x000D, true, false},  {0x000E, false, false},
           {0x000F, true, false},  {0x0016, true, false},  {0x0017, false, false}, {0x0018, true, false},
           {0x001B, true, false},  {0x001C, false, false}, {0x0020, false, true},  {0x0023, false, true},
           {0x0024, false, false}, {0x0040, false, true},  {0x005F, false, true},  {0x0060, true, false},
           {0x0070, true, false},  {0x0080, false, true},  {0x00A0, true, false},  {0x00C0, false, true},
           {0x00FF, true, false},  {0x0100, false, true},  {0x0120, true, false},  {0x0140, false, true},
           {0x0160, true, false},  {0x0180, false, true},  {0x01A0, true, false},  {0x01C0, false, true},
           {0x01E0, true, false},  {0x0200, false, true},  {0x0220, true, false},  {0x023F, true, false},
           {0x0240, false, true},  {0x025F, false, true},  {0x0260, false, false}, {0xFFFF, false, false}};
    for (const Case& c : cases) {
        Object o(0x2000);
        o.setDataType(c.type);
        EXPECT_EQ(o.isStandardDataType(), c.standard) << std::hex << c.type;
        EXPECT_EQ(o.isComplexDataType(), c.complex) << std::hex << c.type;
    }
}

// The two tables agree on the basic types, but only the object's table knows the four record types
// 32 to 35. Numbers without a name, such as the gaps 14, 23 and 28, yield "User-defined Type"
// rather than an empty text.
TEST(NameTables, DataTypesByIndexDifferBetweenObjectAndEntry)
{
    struct Case {
        int value;
        const char* object;
        const char* entry;
    };
    const Case cases[]
        = {{0, "User-defined Type", "User-defined Type"},   {1, "Boolean", "Boolean"},
           {9, "Visible String", "Visible String"},         {12, "Time Of Day", "Time Of Day"},
           {14, "User-defined Type", "User-defined Type"},  {15, "Domain", "Domain"},
           {23, "User-defined Type", "User-defined Type"},  {27, "Unsigned64", "Unsigned64"},
           {28, "User-defined Type", "User-defined Type"},  {32, "PDO CommPar", "User-defined Type"},
           {33, "PDO Mapping", "User-defined Type"},        {34, "SDO Parameter", "User-defined Type"},
           {35, "Identity", "User-defined Type"},           {36, "User-defined Type", "User-defined Type"},
           {0x80, "User-defined Type", "User-defined Type"}};
    for (const Case& c : cases) {
        EXPECT_EQ(CCANopenObject::getDataTypeByIndex(static_cast<CCANopenObject::TObjectType>(c.value)),
                  QString(c.object))
            << c.value;
        EXPECT_EQ(CCANopenObjectEntry::getDataTypeByIndex(static_cast<CCANopenObjectEntry::TEntryType>(c.value)),
                  QString(c.entry))
            << c.value;
    }
}

// A name must match in full, ignoring case: a shortened name or a trailing blank is not
// recognised. Unknown, empty and null names all give 0, the same number that reads back as
// "User-defined Type", so the result alone does not tell a failure.
TEST(NameTables, DataTypesByName)
{
    struct Case {
        const char* name;
        int object;
        int entry;
    };
    const Case cases[] = {{"Unsigned32", 7, 7},   {"unsigned32", 7, 7},  {"VISIBLE STRING", 9, 9},
                          {"Unsigned", 0, 0},     {"Unsigned32 ", 0, 0}, {"Identity", 35, 0},
                          {"pdo mapping", 33, 0}, {"void", 0, 0},        {"", 0, 0},
                          {nullptr, 0, 0}};
    for (const Case& c : cases) {
        // A null pointer must not be streamed as a C string, so the message substitutes a word for
        // it.
        EXPECT_EQ(CCANopenObject::getDataTypeByName(c.name), c.object) << (c.name ? c.name : "null");
        EXPECT_EQ(CCANopenObjectEntry::getDataTypeByName(c.name), c.entry) << (c.name ? c.name : "null");
    }
}

// Codes outside the table, negative ones included, read as "NULL", just like code 0. In the other
// direction the whole word must match, ignoring case, so "ARRAYS" and "DEF" give 0.
TEST(NameTables, ObjectCodes)
{
    struct Case {
        int value;
        const char* text;
    };
    for (const Case& c : {Case{0, "NULL"}, Case{2, "DOMAIN"}, Case{5, "DEFTYPE"}, Case{6, "DEFSTRUCT"}, Case{7, "VAR"},
                          Case{8, "ARRAY"}, Case{9, "RECORD"}, Case{1, "NULL"}, Case{10, "NULL"}, Case{-1, "NULL"}})
        EXPECT_EQ(CCANopenObject::getClassByIndex(static_cast<CCANopenObject::TObjectClass>(c.value)), QString(c.text))
            << c.value;
    struct NameCase {
        const char* name;
        int value;
    };
    for (const NameCase& c : {NameCase{"RECORD", 9}, NameCase{"record", 9}, NameCase{"Var", 7}, NameCase{"ARRAYS", 0},
                              NameCase{"DEF", 0}, NameCase{nullptr, 0}})
        EXPECT_EQ(CCANopenObject::getClassByName(c.name), c.value) << (c.name ? c.name : "null");
}

TEST(NameTables, Categories)
{
    for (int v : {0, 1, 2, 3, -1}) {
        // Optional is also the answer for values outside the table, here 3 and -1.
        const char* expected = v == 1 ? "Mandatory" : v == 2 ? "Conditional" : "Optional";
        EXPECT_EQ(CCANopenObject::getCategoryByIndex(static_cast<CCANopenObject::TObjectCategory>(v)),
                  QString(expected));
        EXPECT_EQ(CCANopenObjectEntry::getCategoryByIndex(static_cast<CCANopenObjectEntry::TEntryCategory>(v)),
                  QString(expected));
    }
    // The object's table matches by case-sensitive prefix, the entry's ignores case.
    struct Case {
        const char* name;
        int object;
        int entry;
    };
    // The prefix test runs one way: the text may go on after the full word, as in "Mandatory
    // entry", but a shortened word such as "Mand" does not match and falls back to 0, Optional.
    const Case cases[] = {{"Mandatory", 1, 1},   {"Mandatory entry", 1, 1}, {"mandatory", 0, 1}, {"Conditional", 2, 2},
                          {"CONDITIONAL", 0, 2}, {"Optional", 0, 0},        {"Mand", 0, 0},      {"", 0, 0},
                          {nullptr, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(CCANopenObject::getCategoryByName(c.name), c.object) << (c.name ? c.name : "null");
        EXPECT_EQ(CCANopenObjectEntry::getCategoryByName(c.name), c.entry) << (c.name ? c.name : "null");
    }
}

// The position in the list is the enum value. Unlike the type and category tables, a number
// outside 0 to 5 gives an empty text instead of a default name.
TEST(NameTables, AccessTypes)
{
    const char* texts[] = {"CONST", "RO", "WO", "RW", "RWR", "RWW"};
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(CCANopenObjectEntry::getAccessByIndex(static_cast<CCANopenObjectEntry::TEntryAccess>(v)),
                  QString(texts[v]));
    EXPECT_EQ(CCANopenObjectEntry::getAccessByIndex(static_cast<CCANopenObjectEntry::TEntryAccess>(9)), QString());
    EXPECT_EQ(CCANopenObjectEntry::getAccessByIndex(static_cast<CCANopenObjectEntry::TEntryAccess>(-1)), QString());
    struct Case {
        const char* name;
        int value;
    };
    // Only whole words count, ignoring case; otherwise "rwr" could be taken for "rw" and give 3
    // instead of 4. Anything unknown gives 0, which is also the value of "const".
    for (const Case& c : {Case{"rw", 3}, Case{"RO", 1}, Case{"ro", 1}, Case{"wo", 2}, Case{"rwr", 4}, Case{"RwW", 5},
                          Case{"const", 0}, Case{"read", 0}, Case{"r", 0}, Case{"rw ", 0}, Case{nullptr, 0}})
        EXPECT_EQ(CCANopenObjectEntry::getAccessByName(c.name), c.value) << (c.name ? c.name : "null");
}

// Both properties read unknown numbers as "No" and unknown names as 0.
TEST(NameTables, MappingAndStorable)
{
    EXPECT_EQ(CCANopenObjectEntry::getMappingByIndex(CCANopenObjectEntry::mappingNo), QString("No"));
    EXPECT_EQ(CCANopenObjectEntry::getMappingByIndex(CCANopenObjectEntry::mappingDefault), QString("Default"));
    EXPECT_EQ(CCANopenObjectEntry::getMappingByIndex(CCANopenObjectEntry::mappingOptional), QString("Optional"));
    EXPECT_EQ(CCANopenObjectEntry::getMappingByIndex(static_cast<CCANopenObjectEntry::TEntryMapping>(7)),
              QString("No"));
    struct Case {
        const char* name;
        int value;
    };
    // Words match by prefix, ignoring case, so "defaults" and "OPTIONALLY" are accepted. The digit
    // "1" must stand alone: "10" gives 0. "2" gives 0 too, although 2 is the value for optional,
    // so numbers do not make a round trip through this table.
    for (const Case& c : {Case{"Possible", 2}, Case{"optional", 2}, Case{"OPTIONALLY", 2}, Case{"yes", 1},
                          Case{"Default", 1}, Case{"defaults", 1}, Case{"1", 1}, Case{"No", 0}, Case{"none", 0},
                          Case{"0", 0}, Case{"2", 0}, Case{"10", 0}, Case{"Ye", 0}, Case{nullptr, 0}})
        EXPECT_EQ(CCANopenObjectEntry::getMappingByName(c.name), c.value) << (c.name ? c.name : "null");

    EXPECT_EQ(CCANopenObjectEntry::getStorableByIndex(CCANopenObjectEntry::storableYes), QString("Yes"));
    EXPECT_EQ(CCANopenObjectEntry::getStorableByIndex(CCANopenObjectEntry::storableAuto), QString("Auto"));
    EXPECT_EQ(CCANopenObjectEntry::getStorableByIndex(static_cast<CCANopenObjectEntry::TEntryStorable>(5)),
              QString("No"));
    // Same pattern: "automatic" matches by its beginning and gives 2, while the digit "2" gives 0.
    for (const Case& c : {Case{"YES", 1}, Case{"automatic", 2}, Case{"no", 0}, Case{"1", 1}, Case{"0", 0}, Case{"2", 0},
                          Case{"x", 0}, Case{nullptr, 0}})
        EXPECT_EQ(CCANopenObjectEntry::getStorableByName(c.name), c.value) << (c.name ? c.name : "null");
}

// Document, object and entry each have their own state table, and the three must stay in step. An
// unknown name gives -1 here and not 0, because 0 is a real state, Public.
TEST(NameTables, StatesOfDocumentObjectAndEntry)
{
    struct Case {
        int value;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "Public"}, Case{1, "Protected"}, Case{2, "Private"}, Case{-1, "Invalid"}, Case{3, "Invalid"}}) {
        EXPECT_EQ(CCANopen::getStateByIndex(static_cast<CCANopen::TFileState>(c.value)), QString(c.text));
        EXPECT_EQ(CCANopenObject::getStateByIndex(static_cast<CCANopenObject::TObjectState>(c.value)), QString(c.text));
        EXPECT_EQ(CCANopenObjectEntry::getStateByIndex(static_cast<CCANopenObjectEntry::TEntryState>(c.value)),
                  QString(c.text));
    }
    struct NameCase {
        const char* name;
        int value;
    };
    // "Pub" shows that a prefix is not enough; upper and lower case make no difference.
    for (const NameCase& c : {NameCase{"Public", 0}, NameCase{"PROTECTED", 1}, NameCase{"private", 2},
                              NameCase{"Invalid", -1}, NameCase{"Pub", -1}, NameCase{nullptr, -1}}) {
        EXPECT_EQ(CCANopen::getStateByName(c.name), c.value);
        EXPECT_EQ(CCANopenObject::getStateByName(c.name), c.value);
        EXPECT_EQ(CCANopenObjectEntry::getStateByName(c.name), c.value);
    }
}

// A new record supports no baud rate. Valid indexes run from 0 to 8; setting or reading outside
// that range has no effect and reads as false.
TEST(DeviceInfo, NewRecordAndBaudrates)
{
    DeviceInfo info;
    EXPECT_EQ(info.getEDSVersion(), QString("4.0"));
    EXPECT_TRUE(info.getDescription().isEmpty());
    for (int i = -1; i <= 9; ++i)
        EXPECT_FALSE(info.getBaudrate(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(i))) << i;
    info.setBaudrate(8, true);
    info.setBaudrate(9, true);
    info.setBaudrate(-1, true);
    // Reads all slots again, so it would also catch a write at 9 or -1 that landed in a
    // neighbouring slot.
    for (int i = -1; i <= 9; ++i)
        EXPECT_EQ(info.getBaudrate(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(i)), i == 8) << i;
    info.setBaudrate(8, false);
    EXPECT_FALSE(info.getBaudrate(CCANopenDeviceInfo::baudrate10));
}

// Each call adds to the text already there, with no separator. Setting a description a second time
// therefore does not replace the first.
TEST(DeviceInfo, DescriptionIsAppended)
{
    DeviceInfo info;
    info.setDescription("A");
    info.setDescription("B");
    EXPECT_EQ(info.getDescription(), QString("AB"));
}

// These tables are stricter than those of objects and entries: booleans and states match only in
// the exact spelling, so "Yes" is true but "yes" is false.
TEST(DeviceInfo, NameTables)
{
    // The position is the index of the rate, fastest first, so index 8 is "10". The loop checks
    // both directions with the same list.
    const char* rates[] = {"1000", "800", "500", "250", "125", "100", "50", "20", "10"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByIndex(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(i)),
                  QString(rates[i]));
        EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByName(rates[i]), i);
    }
    EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByIndex(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(9)), QString());
    EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByIndex(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(-1)), QString());
    // Unknown rates give -1, since 0 already stands for "1000". Blanks are not trimmed.
    EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByName("1M"), -1);
    EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByName("125 "), -1);
    EXPECT_EQ(CCANopenDeviceInfo::getBaudrateByName(nullptr), -1);

    EXPECT_EQ(CCANopenDeviceInfo::getBooleanByValue(true), QString("Yes"));
    EXPECT_EQ(CCANopenDeviceInfo::getBooleanByValue(false), QString("No"));
    struct Case {
        const char* name;
        bool value;
    };
    for (const Case& c : {Case{"True", true}, Case{"Yes", true}, Case{"1", true}, Case{"yes", false},
                          Case{"true", false}, Case{"0", false}, Case{"Yess", false}, Case{nullptr, false}})
        EXPECT_EQ(CCANopenDeviceInfo::getBooleanByName(c.name), c.value) << (c.name ? c.name : "null");

    EXPECT_EQ(CCANopenDeviceInfo::getStateByIndex(CCANopenDeviceInfo::statePrivate), QString("Private"));
    EXPECT_EQ(CCANopenDeviceInfo::getStateByIndex(CCANopenDeviceInfo::stateInvalid), QString("Invalid"));
    EXPECT_EQ(CCANopenDeviceInfo::getStateByName("Protected"), 1);
    EXPECT_EQ(CCANopenDeviceInfo::getStateByName("protected"), -1);  // case-sensitive here
}

// An element that counts its destructions.
struct Counted {
    // In the initialiser the outer name is the member and the inner one the parameter. The counter
    // belongs to the caller and must outlive the element, because the destructor writes to it.
    explicit Counted(int* deaths)
        : deaths(deaths)
    { }
    ~Counted() { ++*deaths; }
    int* deaths;
};

// The vector deletes an element when it is replaced, when a smaller size cuts it off and when the
// vector itself goes away. The counter is followed through each of these, so both a leak and a
// double delete would show as a wrong number.
TEST(PtrVector, OwnsItsElements)
{
    // Declared outside the inner block so that it can still be read after the vector is gone.
    int deaths = 0;
    {
        CPtrVector<Counted> v;
        EXPECT_EQ(v.count(), 0);
        EXPECT_EQ(v[0], nullptr);
        for (int i = 0; i < 3; ++i) {
            // insert() fills an existing slot and does not grow the vector, so the size is raised
            // first and the new element goes to the last index.
            ASSERT_TRUE(v.resize(static_cast<unsigned>(v.count() + 1)));
            ASSERT_TRUE(v.insert(static_cast<unsigned>(v.count() - 1), new Counted(&deaths)));
        }
        EXPECT_EQ(v.count(), 3);
        Counted* second = v[1];
        EXPECT_NE(second, nullptr);
        // An index at or beyond the count, or a negative one, reads as null instead of touching
        // memory outside the array.
        EXPECT_EQ(v[3], nullptr);
        EXPECT_EQ(v[-1], nullptr);

        v.insert(1, new Counted(&deaths));  // replaces and destroys the old element
        EXPECT_EQ(deaths, 1);
        // Deleting the old element before comparing the pointers would leave a dangling one in the
        // slot.
        v.insert(1, v[1]);  // storing the same element again keeps it
        EXPECT_EQ(deaths, 1);

        Counted outside(&deaths);
        // Ownership passes only when insert() returns true. Here that matters twice over, as the
        // element lives on the stack and must not be deleted by the vector.
        EXPECT_FALSE(v.insert(5, &outside));  // refused: stays with the caller
        EXPECT_EQ(v.count(), 3);

        v.resize(2);  // drops and destroys the last
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(v.count(), 2);
    }
    // The two remaining elements and the stack element are destroyed.
    EXPECT_EQ(deaths, 5);
}

TEST(Versions, EveryModuleIdentifiesItsSource)
{
    // The conversion to std::string lets find() search the text, so only the source name has to
    // appear and the rest of the version text may change freely.
    EXPECT_NE(std::string(CCANopen::version()).find("CANopen.cpp"), std::string::npos);
    EXPECT_NE(std::string(CCANopenObject::version()).find("CANopenObject.cpp"), std::string::npos);
    EXPECT_NE(std::string(CCANopenObjectEntry::version()).find("CANopenObjectEntry.cpp"), std::string::npos);
    EXPECT_NE(std::string(CCANopenDeviceInfo::version()).find("CANopenDeviceInfo.cpp"), std::string::npos);
    // The version is a static member of a template, so some element type has to be named to call
    // it.
    EXPECT_NE(std::string(CPtrVector<int>::version()).find("PtrVector.cpp"), std::string::npos);
}

}  // namespace
