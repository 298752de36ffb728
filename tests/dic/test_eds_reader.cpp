// The EDS loader: the sections and keys it reads, its order rules, the
// section-name rules, failures and bad input, and the data sheets from the
// field.
#include "dic/CANopen.h"
#include "dic/CANopenDeviceInfo.h"
#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"
#include "dic/CANopenReader.h"
#include "dic/IniReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/dic/dic_test_util.h"

namespace {

const std::string kFixtures = std::string(TESSARO_SOURCE_DIR) + "/tests/dic/fixtures/";

struct Loaded {
    std::unique_ptr<CCANopen> doc = std::make_unique<CCANopen>();
    int result = -1;
};

Loaded loadFile(const std::string& path, CCANopen::TFileType type = CCANopen::typeEDS)
{
    Loaded l;
    CCANopenReader reader(l.doc.get(), type);
    l.result = reader.load(path.c_str());
    return l;
}

Loaded loadText(const std::string& text)
{
    dictest::TempDir dir;
    return loadFile(dir.write("sheet.eds", text));
}

const CCANopenObject* object(const CCANopen& doc, int position)
{
    return doc.m_objectArray[position];
}

const CCANopenObjectEntry* entry(const CCANopen& doc, int position, int entryPosition)
{
    const CCANopenObject* o = doc.m_objectArray[position];
    return o ? o->m_objectEntryArray[entryPosition] : nullptr;
}

TEST(EdsReader, SmallSheetGivesObjectsEntriesAndInformation)
{
    const Loaded l = loadFile(kFixtures + "identity.eds");
    ASSERT_EQ(l.result, 1);
    const CCANopen& doc = *l.doc;
    EXPECT_EQ(doc.getFileName(), QString::fromStdString(kFixtures + "identity.eds"));
    EXPECT_EQ(doc.getFileType(), CCANopen::typeEDS);
    EXPECT_EQ(doc.getRevision(), QString("3"));
    EXPECT_EQ(doc.getAuthor(), QString("Test Bench"));
    EXPECT_EQ(doc.getTime(), QString("10:30AM"));     // modification time replaces creation time
    EXPECT_EQ(doc.getDate(), QString("01-02-2026"));  // an empty modification date does not

    ASSERT_EQ(doc.m_objectArray.count(), 2);
    const CCANopenObject* o = object(doc, 0);
    EXPECT_EQ(o->getIndex(), 0x1000);
    EXPECT_EQ(o->getName(), QString("Device type"));
    EXPECT_EQ(o->getClass(), CCANopenObject::classVAR);
    EXPECT_EQ(o->getDataType(), CCANopenObject::typeUnsigned32);
    EXPECT_EQ(o->getCategory(), CCANopenObject::categoryMandatory);
    EXPECT_EQ(o->getProfileNumber(), QString("CiA DS-301"));
    EXPECT_EQ(o->getProfileChapter(), QString("Communication profile"));
    ASSERT_EQ(o->m_objectEntryArray.count(), 1);
    const CCANopenObjectEntry* e = entry(doc, 0, 0);
    EXPECT_EQ(e->getIndex(), 0x1000);
    EXPECT_EQ(e->getSubindex(), 0);
    EXPECT_EQ(e->getName(), QString("Device type"));
    EXPECT_EQ(e->getDataType(), CCANopenObjectEntry::typeUnsigned32);
    EXPECT_EQ(e->getAccess(), CCANopenObjectEntry::accessRO);
    EXPECT_EQ(e->getPDOMapping(), CCANopenObjectEntry::mappingNo);
    EXPECT_EQ(e->getCategory(), CCANopenObjectEntry::categoryMandatory);
    EXPECT_EQ(e->getDefaultValue(), QString("0"));

    const CCANopenObject* id = object(doc, 1);
    EXPECT_EQ(id->getIndex(), 0x1018);
    EXPECT_EQ(id->getClass(), CCANopenObject::classRECORD);
    ASSERT_EQ(id->m_objectEntryArray.count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entry(doc, 1, i)->getSubindex(), i);
    EXPECT_EQ(entry(doc, 1, 0)->getValueRange(), QString("1,..,4"));
    EXPECT_EQ(entry(doc, 1, 1)->getDefaultValue(), QString("0x0000ABCD"));
    EXPECT_EQ(entry(doc, 1, 4)->getObjectFlags(), 3ul);
    EXPECT_EQ(entry(doc, 1, 4)->getName(), QString("Serial number"));
    EXPECT_EQ(id->find(static_cast<unsigned char>(3)), 3);
    EXPECT_EQ(id->find("Vendor-ID"), 1);
    EXPECT_EQ(id->find(static_cast<unsigned char>(5)), -1);

    const CCANopenDeviceInfo* info = doc.m_deviceInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getVendorName(), QString("Bench Vendor"));
    EXPECT_EQ(info->getVendorNumber(), 0xABCDul);
    EXPECT_EQ(info->getProductName(), QString("Bench Node"));
    EXPECT_EQ(info->getProductNumber(), 4711ul);
    EXPECT_EQ(info->getRevisionNumber(), 0x10002ul);
    EXPECT_EQ(info->getOrderCode(), QString("BN-1"));
    const bool rates[] = {true, false, true, true, true, false, false, false, false};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(info->getBaudrate(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(i)), rates[i]) << i;
    EXPECT_FALSE(info->getSimpleBootUpMaster());
    EXPECT_TRUE(info->getSimpleBootUpSlave());
    EXPECT_EQ(info->getPDOGranularity(), 8);
    EXPECT_FALSE(info->getDynamicChannels());
    EXPECT_FALSE(info->getGroupMessaging());
    EXPECT_EQ(info->getNumberOfRxPDO(), 4);
    EXPECT_EQ(info->getNumberOfTxPDO(), 2);
    EXPECT_TRUE(info->getLayerSettings());
    EXPECT_EQ(info->getEDSVersion(), QString("4.0"));
    EXPECT_EQ(info->getDescription(), QString("Two objects"));
}

TEST(EdsReader, CrLfSheetWithManufacturerObject)
{
    const Loaded l = loadFile(kFixtures + "crlf.eds");
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.doc->getRevision(), QString("2"));
    EXPECT_EQ(l.doc->m_deviceInfo, nullptr);
    ASSERT_EQ(l.doc->m_objectArray.count(), 1);
    const CCANopenObject* o = object(*l.doc, 0);
    EXPECT_EQ(o->getProfileNumber(), QString("Manufacturer specific"));
    EXPECT_TRUE(o->getProfileChapter().isEmpty());
    EXPECT_EQ(o->getCategory(), CCANopenObject::categoryOptional);
    const CCANopenObjectEntry* e = entry(*l.doc, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getAccess(), CCANopenObjectEntry::accessRWW);
    EXPECT_EQ(e->getPDOMapping(), CCANopenObjectEntry::mappingDefault);
    EXPECT_EQ(e->getDataType(), CCANopenObjectEntry::typeUnsigned16);
    EXPECT_EQ(e->getValueRange(), QString("0,..,3000"));
    EXPECT_EQ(e->getDefaultValue(), QString("100"));
}

TEST(EdsReader, OrderRulesListsAndSectionNames)
{
    const Loaded l = loadFile(kFixtures + "odd-sections.eds");
    ASSERT_EQ(l.result, 1);
    const CCANopen& doc = *l.doc;
    // 1018sub2 creates its object first; the list names 0x2000 twice; 3=0 and
    // 4=abc create nothing; [3000] and [Add] are not listed; [0x1000],
    // [1000sub01] and [fileinfo] are ignored.
    const unsigned short expected[] = {0x1018, 0x2000, 0x2000, 0xA000, 0x3000, 0x0ADD};
    ASSERT_EQ(doc.m_objectArray.count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(object(doc, i)->getIndex(), expected[i]) << i;
    EXPECT_EQ(doc.getRevision(), QString("1.0"));
    EXPECT_EQ(doc.find(static_cast<unsigned short>(0x1000)), -1);

    const CCANopenObject* early = object(doc, 0);
    EXPECT_TRUE(early->getProfileNumber().isEmpty());
    ASSERT_EQ(early->m_objectEntryArray.count(), 1);
    EXPECT_EQ(entry(doc, 0, 0)->getSubindex(), 2);
    EXPECT_EQ(entry(doc, 0, 0)->getCategory(), CCANopenObjectEntry::categoryOptional);
    EXPECT_EQ(entry(doc, 0, 0)->getDataType(), CCANopenObjectEntry::typeUnsigned32);
    EXPECT_EQ(early->getDataType(), CCANopenObject::typeVoid);  // a sub-index section sets only its entry

    // The object section fills the first of the two objects 0x2000.
    EXPECT_EQ(doc.find(static_cast<unsigned short>(0x2000)), 1);
    EXPECT_EQ(object(doc, 1)->getName(), QString("First of two"));
    EXPECT_EQ(object(doc, 1)->getClass(), CCANopenObject::classARRAY);
    EXPECT_EQ(object(doc, 1)->m_objectEntryArray.count(), 0);  // arrays get no entry of their own
    EXPECT_TRUE(object(doc, 2)->getName().isEmpty());
    EXPECT_EQ(object(doc, 3)->getProfileNumber(), QString("(reserved)"));

    // Keys before ObjectType are lost; a later ParameterName names only the object.
    const CCANopenObject* late = object(doc, 4);
    EXPECT_EQ(late->getName(), QString("Late name"));
    EXPECT_EQ(doc.find("Late name"), 4);
    EXPECT_TRUE(late->getProfileNumber().isEmpty());
    ASSERT_EQ(late->m_objectEntryArray.count(), 1);
    EXPECT_TRUE(entry(doc, 4, 0)->getName().isEmpty());
    EXPECT_EQ(entry(doc, 4, 0)->getAccess(), CCANopenObjectEntry::accessCONST);
    EXPECT_EQ(entry(doc, 4, 0)->getDataType(), CCANopenObjectEntry::typeInteger32);
    EXPECT_EQ(late->getDataType(), CCANopenObject::typeInteger32);

    // Without ObjectType: no entry, object code NULL.
    EXPECT_EQ(object(doc, 5)->getName(), QString("Hex letters"));
    EXPECT_EQ(object(doc, 5)->getClass(), CCANopenObject::classNULL);
    EXPECT_EQ(object(doc, 5)->m_objectEntryArray.count(), 0);
}

struct NameCase {
    const char* section;
    int objects;  // objects created
    unsigned short index;
    int entries;  // entries of that object
    int subIndex;
};

class SectionNames : public testing::TestWithParam<NameCase>
{
};

TEST_P(SectionNames, DecideObjectAndEntrySections)
{
    const NameCase& c = GetParam();
    const Loaded l = loadText(std::string("[") + c.section + "]\nParameterName=x\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.doc->m_objectArray.count(), c.objects) << c.section;
    if (c.objects == 0)
        return;
    const CCANopenObject* o = object(*l.doc, 0);
    EXPECT_EQ(o->getIndex(), c.index) << c.section;
    ASSERT_EQ(o->m_objectEntryArray.count(), c.entries) << c.section;
    if (c.entries) {
        EXPECT_EQ(entry(*l.doc, 0, 0)->getSubindex(), c.subIndex) << c.section;
        EXPECT_EQ(entry(*l.doc, 0, 0)->getIndex(), c.index) << c.section;
        EXPECT_EQ(entry(*l.doc, 0, 0)->getName(), QString("x"));
    } else {
        EXPECT_EQ(o->getName(), QString("x"));
    }
}

INSTANTIATE_TEST_SUITE_P(EdsReader, SectionNames,
                         testing::Values(NameCase{"1000", 1, 0x1000, 0, 0}, NameCase{"1", 1, 0x0001, 0, 0},
                                         NameCase{"Add", 1, 0x0ADD, 0, 0}, NameCase{"FFFF", 1, 0xFFFF, 0, 0},
                                         NameCase{"a1B2", 1, 0xA1B2, 0, 0}, NameCase{"0x1000", 0, 0, 0, 0},
                                         NameCase{"0002", 0, 0, 0, 0}, NameCase{"12345", 0, 0, 0, 0},
                                         NameCase{"10G0", 0, 0, 0, 0}, NameCase{"1018sub1", 1, 0x1018, 1, 1},
                                         NameCase{"1018SUB1", 1, 0x1018, 1, 1}, NameCase{"1018Sub0", 1, 0x1018, 1, 0},
                                         NameCase{"1600sub1A", 1, 0x1600, 1, 0x1A},
                                         NameCase{"1A00subff", 1, 0x1A00, 1, 0xFF}, NameCase{"1018sub01", 0, 0, 0, 0},
                                         NameCase{"1018sub100", 0, 0, 0, 0}, NameCase{"100sub1", 0, 0, 0, 0},
                                         NameCase{"0x1018sub1", 0, 0, 0, 0}, NameCase{"1018sub", 0, 0, 0, 0},
                                         NameCase{"1018subG", 0, 0, 0, 0}, NameCase{"01018sub1", 0, 0, 0, 0},
                                         NameCase{"1018sib1", 0, 0, 0, 0}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.section); });

TEST(EdsReader, EntryCategoryFollowsObjectExceptSubIndexZero)
{
    const Loaded l = loadText("[MandatoryObjects]\n1=0x1003\n[OptionalObjects]\n1=0x1600\n"
                              "[1003sub0]\nDataType=5\n[1003sub1]\nDataType=7\n"
                              "[1600sub0]\nDataType=5\n[1600sub1]\nDataType=7\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.doc->m_objectArray.count(), 2);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getCategory(), CCANopenObjectEntry::categoryMandatory);
    EXPECT_EQ(entry(*l.doc, 0, 1)->getCategory(), CCANopenObjectEntry::categoryMandatory);
    EXPECT_EQ(entry(*l.doc, 1, 0)->getCategory(), CCANopenObjectEntry::categoryMandatory);
    EXPECT_EQ(entry(*l.doc, 1, 1)->getCategory(), CCANopenObjectEntry::categoryOptional);
}

TEST(EdsReader, ProfileReferenceByIndexRange)
{
    struct Case {
        const char* value;
        const char* number;
        const char* chapter;
    };
    const Case cases[] = {{"0x0001", "CiA DS-301", "Data type entry"},
                          {"0x0FFF", "CiA DS-301", "Data type entry"},
                          {"0x1000", "CiA DS-301", "Communication profile"},
                          {"0x1FFF", "CiA DS-301", "Communication profile"},
                          {"0x2000", "Manufacturer specific", ""},
                          {"0x5FFF", "Manufacturer specific", ""},
                          {"0x6000", "Device profile", ""},
                          {"0x9FFF", "Device profile", ""},
                          {"0xA000", "(reserved)", ""},
                          {"65535", "(reserved)", ""}};
    for (const Case& c : cases) {
        const Loaded l = loadText(std::string("[OptionalObjects]\n1=") + c.value + "\n");
        ASSERT_EQ(l.doc->m_objectArray.count(), 1) << c.value;
        EXPECT_EQ(object(*l.doc, 0)->getProfileNumber(), QString(c.number)) << c.value;
        EXPECT_EQ(object(*l.doc, 0)->getProfileChapter(), QString(c.chapter)) << c.value;
        EXPECT_EQ(object(*l.doc, 0)->getCategory(), CCANopenObject::categoryOptional);
    }
}

TEST(EdsReader, NumbersConvertLikeTheValueParsersAndFailAsZero)
{
    struct Case {
        const char* key;
        const char* value;
        unsigned long expected;
    };
    const Case cases[] = {{"Granularity", "0x10", 16},
                          {"Granularity", "010", 8},
                          {"Granularity", "+7", 7},
                          {"Granularity", "255", 255},
                          {"Granularity", "256", 0},
                          {"Granularity", "8a", 0},
                          {"NrOfRXPDO", "65535", 65535},
                          {"NrOfRXPDO", "0x10000", 0},
                          {"NrOfRXPDO", "-1", 0},
                          {"VendorNumber", "0xFFFFFFFF", 0xFFFFFFFFul},
                          {"VendorNumber", "4294967296", 0},
                          {"VendorNumber", "0X1a", 26},
                          {"VendorNumber", "", 0},
                          {"VendorNumber", "09", 0}};
    for (const Case& c : cases) {
        const Loaded l = loadText(std::string("[DeviceInfo]\nGranularity=3\nNrOfRXPDO=3\nVendorNumber=3\n") + c.key
                                  + "=" + c.value + "\n");
        ASSERT_EQ(l.result, 1);
        const CCANopenDeviceInfo* info = l.doc->m_deviceInfo;
        ASSERT_NE(info, nullptr);
        const std::string key = c.key;
        const unsigned long got = key == "Granularity" ? info->getPDOGranularity()
                                  : key == "NrOfRXPDO" ? info->getNumberOfRxPDO()
                                                       : info->getVendorNumber();
        EXPECT_EQ(got, c.expected) << c.key << "=" << c.value;
    }
}

TEST(EdsReader, EntryKeysConvertAndFallBack)
{
    const Loaded l = loadText("[2000]\nObjectType=7\nAccessType=Read\nPDOMapping=0x0\nObjFlags=0x100000000\n"
                              "[2001]\nObjectType=bad\nAccessType=WO\nPDOMapping=2\nObjFlags=4294967295\n"
                              "[2002]\nObjectType=0x9\nAccessType=rw\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.doc->m_objectArray.count(), 3);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getAccess(), CCANopenObjectEntry::accessCONST);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getPDOMapping(), CCANopenObjectEntry::mappingNo);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getObjectFlags(), 0ul);
    // An object code that fails to convert is 0 (NULL) and still gets its entry.
    EXPECT_EQ(object(*l.doc, 1)->getClass(), CCANopenObject::classNULL);
    ASSERT_EQ(object(*l.doc, 1)->m_objectEntryArray.count(), 1);
    EXPECT_EQ(entry(*l.doc, 1, 0)->getAccess(), CCANopenObjectEntry::accessWO);
    EXPECT_EQ(entry(*l.doc, 1, 0)->getPDOMapping(), CCANopenObjectEntry::mappingDefault);
    EXPECT_EQ(entry(*l.doc, 1, 0)->getObjectFlags(), 4294967295ul);
    // Entry keys without a current entry are ignored.
    EXPECT_EQ(object(*l.doc, 2)->m_objectEntryArray.count(), 0);
}

// Every field of the device information record as text, in a fixed order.
std::vector<std::string> recordFields(const CCANopenDeviceInfo& info)
{
    std::vector<std::string> f
        = {info.getVendorName().toStdString(),           info.getProductName().toStdString(),
           std::to_string(info.getVendorNumber()),       std::to_string(info.getProductNumber()),
           std::to_string(info.getRevisionNumber()),     info.getOrderCode().toStdString(),
           std::to_string(info.getSimpleBootUpMaster()), std::to_string(info.getSimpleBootUpSlave()),
           std::to_string(info.getPDOGranularity()),     std::to_string(info.getDynamicChannels()),
           std::to_string(info.getGroupMessaging()),     std::to_string(info.getNumberOfRxPDO()),
           std::to_string(info.getNumberOfTxPDO()),      std::to_string(info.getLayerSettings()),
           info.getLmtManufacturerName().toStdString(),  info.getLmtProductName().toStdString(),
           info.getEDSVersion().toStdString(),           info.getDescription().toStdString()};
    for (int i = CCANopenDeviceInfo::baudrate1000; i <= CCANopenDeviceInfo::baudrate10; ++i)
        f.push_back(std::to_string(info.getBaudrate(static_cast<CCANopenDeviceInfo::TBaudrateIndex>(i))));
    return f;
}

// Each key of the device information section reaches its own field and no
// other: the record of a section with that one key equals a new record except
// in that field.
TEST(EdsReader, EachDeviceInfoKeySetsItsField)
{
    struct Case {
        const char* key;
        const char* value;
        size_t field;
        const char* expected;
    };
    const Case cases[] = {{"VendorName", "Maker", 0, "Maker"},
                          {"ProductName", "Drive", 1, "Drive"},
                          {"VendorNumber", "0x12345678", 2, "305419896"},
                          {"ProductNumber", "42", 3, "42"},
                          {"RevisionNumber", "010", 4, "8"},
                          {"OrderCode", "X-1", 5, "X-1"},
                          {"SimpleBootUpMaster", "1", 6, "1"},
                          {"SimpleBootUpSlave", "0x2", 7, "1"},
                          {"Granularity", "8", 8, "8"},
                          {"DynamicChannelsSupported", "3", 9, "1"},
                          {"GroupMessaging", "1", 10, "1"},
                          {"NrOfRXPDO", "0x200", 11, "512"},
                          {"NrOfTXPDO", "513", 12, "513"},
                          {"LSS_Supported", "1", 13, "1"},
                          {"LMT_ManufacturerName", "LM", 14, "LM"},
                          {"LMT_ProductName", "LP", 15, "LP"},
                          {"BaudRate_1000", "1", 18, "1"},
                          {"BaudRate_800", "1", 19, "1"},
                          {"BaudRate_500", "1", 20, "1"},
                          {"BaudRate_250", "1", 21, "1"},
                          {"BaudRate_125", "1", 22, "1"},
                          {"BaudRate_100", "1", 23, "1"},
                          {"BaudRate_50", "1", 24, "1"},
                          {"BaudRate_20", "1", 25, "1"},
                          {"BaudRate_10", "1", 26, "1"}};
    const CCANopenDeviceInfo fresh;
    for (const Case& c : cases) {
        const Loaded l = loadText(std::string("[DeviceInfo]\n") + c.key + "=" + c.value + "\n");
        ASSERT_EQ(l.result, 1) << c.key;
        ASSERT_NE(l.doc->m_deviceInfo, nullptr) << c.key;
        std::vector<std::string> expected = recordFields(fresh);
        ASSERT_LT(c.field, expected.size());
        expected[c.field] = c.expected;
        EXPECT_EQ(recordFields(*l.doc->m_deviceInfo), expected) << c.key;
    }
}

TEST(EdsReader, FileInfoAfterDeviceInfoDoesNotReachTheRecord)
{
    const Loaded l = loadText("[DeviceInfo]\nVendorName=V\n"
                              "[FileInfo]\nEDSVersion=4.2\nDescription=late\nFileVersion=7\n"
                              "CreationDate=01-01-2020\nModificationDate=02-02-2022\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.doc->m_deviceInfo, nullptr);
    EXPECT_EQ(l.doc->m_deviceInfo->getEDSVersion(), QString("4.0"));
    EXPECT_TRUE(l.doc->m_deviceInfo->getDescription().isEmpty());
    EXPECT_EQ(l.doc->getRevision(), QString("7"));
    EXPECT_EQ(l.doc->getDate(), QString("02-02-2022"));
}

TEST(EdsReader, NamesInAnotherCaseAreIgnored)
{
    const Loaded l = loadText("[fileinfo]\nFileVersion=5\n[FileInfo]\nfileversion=6\n"
                              "[deviceinfo]\nVendorName=x\n[OptionalObjects]\n1=0x2000\n"
                              "[2000]\nparametername=lower\nObjectType=7\naccesstype=rw\n");
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.doc->getRevision(), QString("1.0"));
    EXPECT_EQ(l.doc->m_deviceInfo, nullptr);
    ASSERT_EQ(l.doc->m_objectArray.count(), 1);
    EXPECT_TRUE(object(*l.doc, 0)->getName().isEmpty());
    EXPECT_EQ(entry(*l.doc, 0, 0)->getAccess(), CCANopenObjectEntry::accessCONST);
}

TEST(EdsReader, SecondDeviceInfoSectionFillsTheSameRecord)
{
    const Loaded l = loadText("[DeviceInfo]\nVendorName=A\n[OptionalObjects]\n1=0x2000\n"
                              "[DeviceInfo]\nProductName=B\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.doc->m_deviceInfo, nullptr);
    EXPECT_EQ(l.doc->m_deviceInfo->getVendorName(), QString("A"));
    EXPECT_EQ(l.doc->m_deviceInfo->getProductName(), QString("B"));
}

TEST(EdsReader, SyntaxErrorFailsAndKeepsWhatWasCreated)
{
    const Loaded l = loadFile(kFixtures + "syntax-error.eds");
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(CIniReader::getLineOfError(), 8);
    ASSERT_EQ(l.doc->m_objectArray.count(), 1);
    EXPECT_EQ(object(*l.doc, 0)->getName(), QString("Counter"));
    ASSERT_EQ(object(*l.doc, 0)->m_objectEntryArray.count(), 1);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getDataType(), CCANopenObjectEntry::typeUnsigned8);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getAccess(), CCANopenObjectEntry::accessCONST);  // after the error line
}

TEST(EdsReader, FileTypesAndMissingDictionary)
{
    const std::string path = kFixtures + "identity.eds";
    for (CCANopen::TFileType type : {CCANopen::typeXML, CCANopen::typeCOP, CCANopen::typeUnknown}) {
        const Loaded l = loadFile(path, type);
        EXPECT_EQ(l.result, 0) << type;
        EXPECT_EQ(l.doc->getFileType(), type);
        EXPECT_EQ(l.doc->getFileName(), QString::fromStdString(path));
        EXPECT_EQ(l.doc->m_objectArray.count(), 0);
    }
    const Loaded dcf = loadFile(path, CCANopen::typeDCF);
    EXPECT_EQ(dcf.result, 1);
    EXPECT_EQ(dcf.doc->m_objectArray.count(), 2);

    CCANopenReader reader(nullptr, CCANopen::typeEDS);
    EXPECT_EQ(reader.load(path.c_str()), 0);
}

// Bad input: no crash, nothing leaked (checked by the sanitizer build), and
// the result the rules give.
TEST(EdsReader, BadInput)
{
    dictest::TempDir dir;
    std::string garbage(4096, '\0');
    std::mt19937 random(12345);
    for (char& c : garbage)
        c = static_cast<char>(random() & 0xFF);
    garbage[0] = '\x01';  // not a name character: the first line is an error

    std::string truncated;
    {
        FILE* f = std::fopen((kFixtures + "identity.eds").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[8192];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        truncated.assign(buf, n);
        truncated.resize(truncated.find("[1018sub3]") + 18);  // ends in "Paramet"
    }
    const std::string longLine = "[2000]\nObjectType=7\nDefaultValue=" + std::string(70000, '7') + "\n";

    struct Case {
        const char* name;
        std::string path;
        int result;
        int objects;
    };
    const Case cases[] = {
        {"garbage", dir.write("garbage.eds", garbage), 0, 0},
        {"truncated", dir.write("truncated.eds", truncated), 0, 2},
        {"long line", dir.write("long.eds", longLine), 0, 1},
        // The section's first item fails, so the section is never entered.
        {"blank before equals", dir.write("blank.eds", "[2000]\nObjectType =7\n"), 0, 0},
        {"empty", dir.write("empty.eds", ""), 1, 0},
        {"directory", dir.path(), 1, 0},
        {"missing", dir.path() + "/missing.eds", 1, 0},
    };
    for (const Case& c : cases) {
        const Loaded l = loadFile(c.path);
        EXPECT_EQ(l.result, c.result) << c.name;
        EXPECT_EQ(l.doc->m_objectArray.count(), c.objects) << c.name;
        EXPECT_EQ(l.doc->getFileName(), QString::fromStdString(c.path)) << c.name;
    }
    // The long value is cut after the first 65,535 bytes of its line; the
    // rest of the line is an error on the next line number.
    const Loaded l = loadFile(dir.path() + "/long.eds");
    EXPECT_EQ(CIniReader::getLineOfError(), 4);
    EXPECT_EQ(entry(*l.doc, 0, 0)->getDefaultValue().size(), 65535 - 13);
}

class FieldSheets : public testing::TestWithParam<dictest::FieldSheet>
{
};

TEST_P(FieldSheets, LoadWithTheirCounts)
{
    const dictest::FieldSheet& s = GetParam();
    const Loaded l = loadFile(dictest::edsPath(s.file));
    EXPECT_EQ(l.result, s.result);
    if (s.result == 0) {
        EXPECT_EQ(CIniReader::getLineOfError(), s.errorLine);
    }
    int entries = 0;
    for (int i = 0; i < l.doc->m_objectArray.count(); ++i) {
        const CCANopenObject* o = object(*l.doc, i);
        ASSERT_NE(o, nullptr);
        entries += o->m_objectEntryArray.count();
        for (int j = 0; j < o->m_objectEntryArray.count(); ++j)
            EXPECT_EQ(o->m_objectEntryArray[j]->getIndex(), o->getIndex());
    }
    EXPECT_EQ(l.doc->m_objectArray.count(), s.objects);
    EXPECT_EQ(entries, s.entries);
    EXPECT_NE(l.doc->m_deviceInfo, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EdsReader, FieldSheets, testing::ValuesIn(dictest::kFieldSheets),
                         [](const testing::TestParamInfo<dictest::FieldSheet>& info) {
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(EdsReader, VersionIdentifiesTheModule)
{
    EXPECT_NE(std::string(CCANopenReader::version()).find("CANopenReader.cpp"), std::string::npos);
}

// Text values of a UTF-8 data sheet (as open-source stacks write them)
// reach the model as their characters; a Latin-1 sheet reads as before.
TEST(EdsReaderText, Utf8AndLatin1TextValues)
{
    dictest::TempDir dir;
    const struct {
        const char* file;
        std::string umlauts;
        QString expected;
    } sheets[] = {
        {"utf8.eds",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         QString::fromUtf8("Grüße €")},
        {"latin1.eds",
         "Gr\xFC\xDF"
         "e",
         QString::fromUtf8("Grüße")},
    };
    for (const auto& sheet : sheets) {
        const std::string path
            = dir.write(sheet.file, "[FileInfo]\nCreatedBy=" + sheet.umlauts + "\nDescription=" + sheet.umlauts
                                        + "\n"
                                          "[DeviceInfo]\nVendorName="
                                        + sheet.umlauts + "\nProductName=" + sheet.umlauts
                                        + "\n"
                                          "[OptionalObjects]\nSupportedObjects=1\n1=0x2000\n"
                                          "[2000]\nParameterName="
                                        + sheet.umlauts
                                        + "\nObjectType=0x7\nDataType=0x0009\n"
                                          "AccessType=rw\nDefaultValue="
                                        + sheet.umlauts + "\n");
        CCANopen doc;
        CCANopenReader reader(&doc, CCANopen::typeEDS);
        ASSERT_EQ(reader.load(path.c_str()), 1) << sheet.file;
        EXPECT_EQ(doc.getAuthor(), sheet.expected) << sheet.file;
        ASSERT_NE(doc.m_deviceInfo, nullptr);
        EXPECT_EQ(doc.m_deviceInfo->getDescription(), sheet.expected) << sheet.file;
        EXPECT_EQ(doc.m_deviceInfo->getVendorName(), sheet.expected) << sheet.file;
        EXPECT_EQ(doc.m_deviceInfo->getProductName(), sheet.expected) << sheet.file;
        ASSERT_EQ(doc.m_objectArray.count(), 1);
        const CCANopenObject* object = doc.m_objectArray[0];
        EXPECT_EQ(object->getName(), sheet.expected) << sheet.file;
        ASSERT_EQ(object->m_objectEntryArray.count(), 1);
        EXPECT_EQ(object->m_objectEntryArray[0]->getName(), sheet.expected) << sheet.file;
        EXPECT_EQ(object->m_objectEntryArray[0]->getDefaultValue(), sheet.expected) << sheet.file;
        EXPECT_EQ(doc.find(sheet.expected.toUtf8().constData()), 0) << sheet.file;
    }
}

}  // namespace
