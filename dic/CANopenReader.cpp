/*
 * EDS loader: see CANopenReader.h.
 */
#include "dic/CANopenReader.h"
#include "dic/CANopenReader_vcsid.h"
#include "dic/TextCoding.h"

#include "access/CANopenTypes.h"
#include "dic/IniReader.h"

#include <QByteArray>
#include <QHash>
#include <QLatin1String>
#include <QString>

#include <cassert>

namespace {

/* Section kinds. */
enum {
    // Also the state before the first section, so that keys at the top of a file are skipped like
    // those of an unknown section.
    sectionIgnored = -1,
    sectionFileInfo = 0,
    sectionDeviceInfo = 1,
    sectionMandatoryObjects = 2,
    sectionOptionalObjects = 3,
    sectionManufacturerObjects = 4,
    sectionObject = 5,
    sectionObjectEntry = 6
};

// The -1 covers the terminating NUL as well, which lets callers reject a name that is too short
// without checking its length first.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Object section name: one to four hexadecimal digits, the first not 0. */
bool IsObject(const char* lpszAscii, unsigned short* puiIndex)
{
    // With NDEBUG defined the asserts vanish, and the test below is then what keeps a null pointer
    // from being used.
    assert(lpszAscii != nullptr && "lpszAscii");
    assert(puiIndex != nullptr && "puiIndex");
    if (!lpszAscii || !puiIndex)
        return false;
    *puiIndex = 0;
    // Because of this test a successful result is at least 1, so index 0 cannot come from a
    // section name. An empty name passes here and is caught by the n == 0 test.
    if (lpszAscii[0] == '0')
        return false;
    unsigned int value = 0;
    int n = 0;
    for (; lpszAscii[n] != '\0'; ++n) {
        const int digit = hexDigit(lpszAscii[n]);
        // The length is tested before the digit is added, so a fifth digit is refused and the
        // value stays within 0xFFFF; the cast below loses nothing. "1018" runs through 1, 16, 257
        // and 4120, which is 0x1018.
        if (digit < 0 || n >= 4)
            return false;
        value = value * 16 + static_cast<unsigned int>(digit);
    }
    if (n == 0)
        return false;
    *puiIndex = static_cast<unsigned short>(value);
    return true;
}

/* Sub-index section name: four hexadecimal digits (the first not 0), "sub"
 * in any case, then "0" or one or two hexadecimal digits (the first not 0). */
bool IsObjectEntry(const char* lpszAscii, unsigned short* puiIndex, unsigned char* pucSubIndex)
{
    assert(lpszAscii != nullptr && "lpszAscii");
    assert(puiIndex != nullptr && "puiIndex");
    assert(pucSubIndex != nullptr && "pucSubIndex");
    if (!lpszAscii || !puiIndex || !pucSubIndex)
        return false;
    *puiIndex = 0;
    *pucSubIndex = 0;
    if (lpszAscii[0] == '0')
        return false;
    unsigned int index = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(lpszAscii[i]);
        if (digit < 0)
            return false;  // also stops at the terminating NUL
        index = index * 16 + static_cast<unsigned int>(digit);
    }
    const char* p = lpszAscii + 4;
    static const char sub[] = "sub";
    for (int i = 0; i < 3; ++i, ++p)
        if (*p == '\0' || (*p | 0x20) != sub[i])
            return false;
    unsigned int subIndex = 0;
    // Zero has one spelling: "1018sub0" is accepted, "1018sub00" and "1018sub01" are not.
    if (p[0] == '0') {
        if (p[1] != '\0')
            return false;
    } else {
        int n = 0;
        for (; p[n] != '\0'; ++n) {
            const int digit = hexDigit(p[n]);
            // At most two digits get through, so the value fits an unsigned char. The digits are
            // hexadecimal: "1018sub10" means sub-index 16, not 10.
            if (digit < 0 || n >= 2)
                return false;
            subIndex = subIndex * 16 + static_cast<unsigned int>(digit);
        }
        if (n == 0)
            return false;
    }
    *puiIndex = static_cast<unsigned short>(index);
    *pucSubIndex = static_cast<unsigned char>(subIndex);
    // The outputs get their values only here; on a refused name they are left at 0, not half
    // parsed.
    return true;
}

/* Number conversions: the same rules as the value text conversion. */
bool Ascii2Unsigned8(const char* lpszAscii, unsigned char* pValue)
{
    assert(lpszAscii != nullptr && "lpszAscii");
    assert(pValue != nullptr && "pValue");
    if (!pValue)
        return false;
    SDO_t_UNSIGNED8 value = 0;
    // The number is converted into a local of the SDO type and reaches the caller as 0 when the
    // conversion fails. loadEDS depends on this: it ignores the return value, and without the
    // reset it would store the number left over from an earlier key.
    const bool ok = CCANopenTypes::ascii2unsigned8(lpszAscii, &value);
    *pValue = ok ? value : 0;
    return ok;
}

bool Ascii2Unsigned16(const char* lpszAscii, unsigned short* pValue)
{
    assert(lpszAscii != nullptr && "lpszAscii");
    assert(pValue != nullptr && "pValue");
    if (!pValue)
        return false;
    SDO_t_UNSIGNED16 value = 0;
    const bool ok = CCANopenTypes::ascii2unsigned16(lpszAscii, &value);
    *pValue = ok ? value : 0;
    return ok;
}

bool Ascii2Unsigned32(const char* lpszAscii, unsigned long* pValue)
{
    assert(lpszAscii != nullptr && "lpszAscii");
    assert(pValue != nullptr && "pValue");
    if (!pValue)
        return false;
    // unsigned long can be wider than 32 bits, so the conversion must not write through pValue
    // directly; the local has the exact type that the conversion expects.
    SDO_t_UNSIGNED32 value = 0;
    const bool ok = CCANopenTypes::ascii2unsigned32(lpszAscii, &value);
    *pValue = ok ? value : 0;
    return ok;
}

// Fixed names are compared exactly, including case, before the hexadecimal forms are tried. The
// two forms cannot both match, since the "s" of "sub" is no hexadecimal digit. The outputs carry
// meaning only for sectionObject (index) and sectionObjectEntry (index and subIndex).
int classifySection(const QString& name, const QByteArray& name8, unsigned short* index, unsigned char* subIndex)
{
    if (name == QLatin1String("FileInfo"))
        return sectionFileInfo;
    if (name == QLatin1String("DeviceInfo"))
        return sectionDeviceInfo;
    if (name == QLatin1String("MandatoryObjects"))
        return sectionMandatoryObjects;
    if (name == QLatin1String("OptionalObjects"))
        return sectionOptionalObjects;
    if (name == QLatin1String("ManufacturerObjects"))
        return sectionManufacturerObjects;
    if (IsObject(name8.constData(), index))
        return sectionObject;
    if (IsObjectEntry(name8.constData(), index, subIndex))
        return sectionObjectEntry;
    return sectionIgnored;
}

/* Profile reference of an object named in an object list, by index range. */
void profileByRange(unsigned short index, const char** number, const char** chapter)
{
    *chapter = nullptr;
    // Each branch tests only its upper bound, so the order must stay ascending: 0x1018 fails the
    // first test and stops at the second. From 0x2000 up the chapter stays null, and the caller
    // then sets none.
    if (index <= 0x0FFF) {
        *number = "CiA DS-301";
        *chapter = "Data type entry";
    } else if (index <= 0x1FFF) {
        *number = "CiA DS-301";
        *chapter = "Communication profile";
    } else if (index <= 0x5FFF) {
        *number = "Manufacturer specific";
    } else if (index <= 0x9FFF) {
        *number = "Device profile";
    } else {
        *number = "(reserved)";
    }
}

}  // namespace

CCANopenReader::CCANopenReader() = default;

CCANopenReader::CCANopenReader(CCANopen* dictionary, CCANopen::TFileType fileType)
    : m_dictionary(dictionary)
    , m_fileType(fileType)
{ }

CCANopenReader::~CCANopenReader() = default;

const char* CCANopenReader::version()
{
    return VCS_ID;
}

int CCANopenReader::load(const char* fileName)
{
    if (!m_dictionary)
        return 0;
    // Name and type are recorded before the file is opened, so they stay in the dictionary even
    // when the load then returns 0.
    m_dictionary->m_fileName = fileName ? QString::fromLocal8Bit(fileName) : QString();
    m_dictionary->m_fileType = m_fileType;
    switch (m_fileType) {
    case CCANopen::typeEDS:
    case CCANopen::typeDCF: return loadEDS(fileName);
    case CCANopen::typeXML: return loadXML(fileName);
    case CCANopen::typeCOP: return loadCOP(fileName);
    default: return 0;
    }
}

int CCANopenReader::loadXML(const char*)
{
    return 0;
}

int CCANopenReader::loadCOP(const char*)
{
    return 0;
}

// Walks the file once, item by item. A section line selects the current device record, object or
// entry, and the keys that follow are written into it, so the order of the file matters. Contents
// already in the dictionary are kept and added to. The result is 1 at the end of the file and 0 on
// a read error.
int CCANopenReader::loadEDS(const char* fileName)
{
    CIniReader iniFile(fileName);
    CCANopen* const doc = m_dictionary;

    int nSection = sectionIgnored;
    CCANopenObject* ptrCANopenObject = nullptr;
    CCANopenObjectEntry* ptrCANopenObjectEntry = nullptr;
    CCANopenDeviceInfo* ptrCANopenDeviceInfo = nullptr;
    // These three numbers are scratch space shared by section handling and key conversion. Do not
    // rely on uiNumber or ucNumber still holding the current index or sub-index once a key has
    // been read; ask the current object instead.
    unsigned short uiNumber = 0;
    unsigned char ucNumber = 0;
    unsigned long ulNumber = 0;
    // Used when no EDSVersion key has been read by the time the device record is created.
    QString strEdsVersion = QStringLiteral("4.0");
    QString strDescription;

    // Position of the first object of each index, as CCANopen::find would
    // give it; keeps the search per section constant-time so that loading
    // stays linear in the file size.
    // Filled from the back so that the first of several duplicates wins.
    QHash<unsigned short, int> firstPosition;
    // QHash::insert replaces the value of an existing key. With the same index at positions 5 and
    // 2, 5 is stored first and then overwritten by 2.
    for (int i = doc->m_objectArray.count() - 1; i >= 0; --i)
        if (const CCANopenObject* object = doc->m_objectArray[i])
            firstPosition.insert(object->getIndex(), i);

    // The array grows by one slot and the new object takes that last slot, so positions already in
    // firstPosition stay valid. The hash is touched only for a new index, which keeps the first
    // duplicate as the one to be found.
    auto appendObject = [&](unsigned short index) {
        CCANopenObject* object = new CCANopenObject(index);
        const int position = doc->m_objectArray.count();
        doc->m_objectArray.resize(static_cast<unsigned int>(position + 1));
        doc->m_objectArray.insert(static_cast<unsigned int>(position), object);
        if (!firstPosition.contains(index))
            firstPosition.insert(index, position);
        return object;
    };
    // No search for an existing sub-index is made: a section "1018sub1" that occurs twice gives
    // the object two entries.
    auto appendEntry = [](CCANopenObject* object, unsigned char subIndex) {
        CCANopenObjectEntry* entry = new CCANopenObjectEntry(object->getIndex(), subIndex);
        const int position = object->m_objectEntryArray.count();
        object->m_objectEntryArray.resize(static_cast<unsigned int>(position + 1));
        object->m_objectEntryArray.insert(static_cast<unsigned int>(position), entry);
        return entry;
    };
    // Makes the object with the index current, creating it at the end of the
    // document when no object has the index yet.
    auto makeCurrent = [&](unsigned short index) {
        // Besides saving a lookup, this keeps a later duplicate current. If a list has just
        // appended a second object with this index, a section for it goes on with that second one,
        // whereas the hash would lead to the first.
        if (ptrCANopenObject && ptrCANopenObject->getIndex() == index)
            return;
        const auto found = firstPosition.constFind(index);
        if (found != firstPosition.constEnd())
            ptrCANopenObject = doc->m_objectArray[found.value()];
        else
            ptrCANopenObject = appendObject(index);
    };

    for (;;) {
        const int nItem = iniFile.moveToNextItem();
        if (nItem == CIniReader::None)
            return 1;
        // What was loaded before the error stays in the dictionary; nothing is rolled back.
        if (nItem == CIniReader::Error)
            return 0;

        if (nItem == CIniReader::Section) {
            const QString section = iniFile.getSection();
            const QByteArray section8 = section.toLatin1();
            unsigned short index = 0;
            unsigned char subIndex = 0;
            nSection = classifySection(section, section8, &index, &subIndex);
            switch (nSection) {
            case sectionDeviceInfo:
                // A repeated section goes on filling the same record. A record that the dictionary
                // already had is reused too, and then keeps its EDS version and description.
                if (!ptrCANopenDeviceInfo) {
                    if (!doc->m_deviceInfo) {
                        doc->m_deviceInfo = new CCANopenDeviceInfo;
                        // Only values of a file information section that came
                        // before reach the record.
                        doc->m_deviceInfo->setEDSVersion(strEdsVersion.toUtf8().constData());
                        doc->m_deviceInfo->setDescription(strDescription.toUtf8().constData());
                    }
                    ptrCANopenDeviceInfo = doc->m_deviceInfo;
                }
                break;
            case sectionObject:
                uiNumber = index;
                makeCurrent(uiNumber);
                // The section starts without an entry, so that its keys cannot land in the entry
                // of the section before. For a simple object the ObjectType key creates one later.
                ptrCANopenObjectEntry = nullptr;
                break;
            case sectionObjectEntry: {
                uiNumber = index;
                ucNumber = subIndex;
                makeCurrent(uiNumber);
                ptrCANopenObjectEntry = appendEntry(ptrCANopenObject, ucNumber);
                // Sub-index 0 is set to mandatory whatever the object is; the others inherit the
                // object's category as it stands now. An object list read earlier therefore
                // decides it, and a later change to the object does not reach the entry.
                ptrCANopenObjectEntry->setCategory(ucNumber != 0
                                                       ? static_cast<int>(ptrCANopenObject->getCategory())
                                                       : static_cast<int>(CCANopenObjectEntry::categoryMandatory));
                break;
            }
            default: break;
            }
        }

        if (nSection == sectionIgnored)
            continue;

        const QString key = iniFile.getKeyName();
        // The value's text as UTF-8: numbers convert as before, and the text
        // setters read it back unchanged by the rule for text values.
        const QByteArray value = iniFile.getKeyValue().toUtf8();
        const char* const text = value.constData();

        switch (nSection) {
        case sectionFileInfo:
            // Version and description wait in locals, because the device record that takes them
            // may not exist yet; the other keys go straight into the dictionary.
            if (key == QLatin1String("EDSVersion"))
                strEdsVersion = textcoding::decode(value);
            else if (key == QLatin1String("FileVersion"))
                doc->m_info.m_revision = textcoding::decode(value);
            else if (key == QLatin1String("Description"))
                strDescription = textcoding::decode(value);
            else if (key == QLatin1String("CreationTime"))
                doc->m_info.m_time = textcoding::decode(value);
            else if (key == QLatin1String("CreationDate"))
                doc->m_info.m_date = textcoding::decode(value);
            else if (key == QLatin1String("CreatedBy"))
                doc->m_info.m_author = textcoding::decode(value);
            else if (key == QLatin1String("ModificationTime")) {
                // Creation and modification share one field. A modification time that is present
                // replaces the creation time, while an empty one must not erase it. This works
                // when the creation key comes first, since the later key wins.
                if (!value.isEmpty())
                    doc->m_info.m_time = textcoding::decode(value);
            } else if (key == QLatin1String("ModificationDate")) {
                if (!value.isEmpty())
                    doc->m_info.m_date = textcoding::decode(value);
            }
            break;

        case sectionDeviceInfo: {
            CCANopenDeviceInfo* info = ptrCANopenDeviceInfo;
            // Any nonzero number counts as set; text that does not convert gives 0 and so counts
            // as not set. The call overwrites uiNumber.
            auto flag = [&]() {
                Ascii2Unsigned16(text, &uiNumber);
                return uiNumber != 0;
            };
            static const char* const baudKeys[]
                = {"BaudRate_1000", "BaudRate_800", "BaudRate_500", "BaudRate_250", "BaudRate_125",
                   "BaudRate_100",  "BaudRate_50",  "BaudRate_20",  "BaudRate_10"};
            if (key == QLatin1String("VendorName"))
                info->setVendorName(text);
            else if (key == QLatin1String("ProductName"))
                info->setProductName(text);
            else if (key == QLatin1String("VendorNumber")) {
                Ascii2Unsigned32(text, &ulNumber);
                info->setVendorNumber(ulNumber);
            } else if (key == QLatin1String("ProductNumber")) {
                Ascii2Unsigned32(text, &ulNumber);
                info->setProductNumber(ulNumber);
            } else if (key == QLatin1String("RevisionNumber")) {
                Ascii2Unsigned32(text, &ulNumber);
                info->setRevisionNumber(ulNumber);
            } else if (key == QLatin1String("OrderCode"))
                info->setOrderCode(text);
            else if (key.startsWith(QLatin1String("BaudRate_"))) {
                // The position in baudKeys is the number handed to setBaudrate: "BaudRate_500"
                // gives 2. The order of the table is therefore part of the meaning, and the bound
                // 9 has to follow its length. A rate not in the table is ignored.
                for (int i = 0; i < 9; ++i)
                    if (key == QLatin1String(baudKeys[i])) {
                        info->setBaudrate(i, flag());
                        break;
                    }
            } else if (key == QLatin1String("SimpleBootUpMaster"))
                info->setSimpleBootUpMaster(flag());
            else if (key == QLatin1String("SimpleBootUpSlave"))
                info->setSimpleBootUpSlave(flag());
            else if (key == QLatin1String("Granularity")) {
                Ascii2Unsigned8(text, &ucNumber);
                info->setPDOGranularity(ucNumber);
            } else if (key == QLatin1String("DynamicChannelsSupported"))
                info->setDynamicChannels(flag());
            else if (key == QLatin1String("GroupMessaging"))
                info->setGroupMessaging(flag());
            else if (key == QLatin1String("NrOfRXPDO")) {
                Ascii2Unsigned16(text, &uiNumber);
                info->setNumberOfRxPDO(uiNumber);
            } else if (key == QLatin1String("NrOfTXPDO")) {
                Ascii2Unsigned16(text, &uiNumber);
                info->setNumberOfTxPDO(uiNumber);
            } else if (key == QLatin1String("LSS_Supported"))
                info->setLayerSettings(flag());
            else if (key == QLatin1String("LMT_ManufacturerName"))
                info->setLmtManufacturerName(text);
            else if (key == QLatin1String("LMT_ProductName"))
                info->setLmtProductName(text);
            break;
        }

        case sectionMandatoryObjects:
        case sectionOptionalObjects:
        case sectionManufacturerObjects: {
            // This key holds a count. Without the exit, a count of 3 would be taken for an index
            // and create an object 0x0003.
            if (key == QLatin1String("SupportedObjects"))
                break;
            // The key name is not looked at: apart from the count, each key of a list section is
            // taken as one list position whose value is the index.
            Ascii2Unsigned16(text, &uiNumber);
            // Zero is also what a failed conversion leaves, so unreadable list lines create no
            // object either. Clearing the pointer makes the next object section look its object up
            // afresh.
            if (uiNumber == 0) {
                ptrCANopenObject = nullptr;
                break;
            }
            // Lists append without looking: an index named twice gives two objects.
            ptrCANopenObject = appendObject(uiNumber);
            const char* number = nullptr;
            const char* chapter = nullptr;
            profileByRange(uiNumber, &number, &chapter);
            ptrCANopenObject->setProfileNumber(number);
            if (chapter)
                ptrCANopenObject->setProfileChapter(chapter);
            // Manufacturer objects count as optional, like those of the optional list. Entries
            // created later for the object take this category over, except sub-index 0 of a
            // sub-index section.
            ptrCANopenObject->setCategory(nSection == sectionMandatoryObjects ? CCANopenObject::categoryMandatory
                                                                              : CCANopenObject::categoryOptional);
            break;
        }

        case sectionObject:
        case sectionObjectEntry: {
            const bool inObject = nSection == sectionObject;
            // The object pointer is set in both kinds of section, because makeCurrent ran when the
            // section began. The entry is certain only in a sub-index section; in an object
            // section it stays null until ObjectType has created it.
            CCANopenObjectEntry* entry = ptrCANopenObjectEntry;
            if (key == QLatin1String("ParameterName")) {
                if (inObject)
                    ptrCANopenObject->setName(text);
                else
                    entry->setName(text);
            } else if (key == QLatin1String("ObjectType")) {
                Ascii2Unsigned8(text, &ucNumber);
                if (!inObject)
                    break;  // a sub-index has no object code of its own
                // The class must be set before the next test, as isMultipleObject is asked about
                // this very object.
                ptrCANopenObject->setClass(ucNumber);
                if (!ptrCANopenObject->isMultipleObject()) {
                    // A simple object gets its single entry, sub-index 0, now.
                    entry = appendEntry(ptrCANopenObject, 0);
                    // The name is copied once, at this moment, so ParameterName has to come before
                    // ObjectType for the entry to receive it. The text is already decoded, hence
                    // the direct assignment instead of setName.
                    entry->m_name = ptrCANopenObject->getName();
                    entry->setCategory(ptrCANopenObject->getCategory());
                    // Makes the new entry current, so that the access type, limits and other keys
                    // further down the section reach it.
                    ptrCANopenObjectEntry = entry;
                }
            } else if (key == QLatin1String("DataType")) {
                Ascii2Unsigned16(text, &uiNumber);
                if (inObject)
                    ptrCANopenObject->setDataType(uiNumber);
                // For a simple object the type goes to the object and to its single entry,
                // provided ObjectType came first. In a sub-index section only the entry gets it.
                if (entry)
                    entry->setDataType(uiNumber);
            } else if (!entry) {
                // Every other key describes the entry; none is current.
            } else if (key == QLatin1String("AccessType")) {
                entry->setAccess(CCANopenObjectEntry::getAccessByName(text));
            } else if (key == QLatin1String("PDOMapping")) {
                // The key is read as a number, not through getMappingByName: 1 gives
                // mappingDefault, 0 or unreadable text gives mappingNo, and mappingOptional does
                // not arise here.
                Ascii2Unsigned16(text, &uiNumber);
                entry->setPDOMapping(uiNumber != 0 ? CCANopenObjectEntry::mappingDefault
                                                   : CCANopenObjectEntry::mappingNo);
            } else if (key == QLatin1String("LowLimit")) {
                entry->setLowLimit(text);
            } else if (key == QLatin1String("HighLimit")) {
                entry->setHighLimit(text);
            } else if (key == QLatin1String("DefaultValue")) {
                entry->setDefaultValue(text);
            } else if (key == QLatin1String("ObjFlags")) {
                // Text that does not convert stores 0, the same as an entry without the key.
                Ascii2Unsigned32(text, &ulNumber);
                entry->setObjectFlags(ulNumber);
            }
            break;
        }

        default: break;
        }
    }
}
