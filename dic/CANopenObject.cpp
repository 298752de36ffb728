/*
 * Dictionary object: see CANopenObject.h.
 */
#include "dic/CANopenObject.h"
#include "dic/CANopenObject_vcsid.h"
#include "dic/TextCoding.h"

#include "dic/NameMatch.h"

using namespace dicname;

namespace {

/* A text handed to a setter, by the rule for text values from outside. */
QString textValue(const char* text)
{
    return textcoding::decode(text);
}

// The object codes have gaps (1, 3 and 4 have no row), so a row is found by its value, not by its
// position. The row count 7 is written out in getClassByIndex and getClassByName; a new row needs
// both changed.
const Row classRows[]
    = {{0, "NULL"}, {2, "DOMAIN"}, {5, "DEFTYPE"}, {6, "DEFSTRUCT"}, {7, "VAR"}, {8, "ARRAY"}, {9, "RECORD"}};

// Both ends belong to the range.
struct Range {
    int low;
    int high;
};

/* Data type index ranges of CiA 301 (inclusive). */
const Range standardTypes[]
    = {{0x0001, 0x000D}, {0x000F, 0x0016}, {0x0018, 0x001B}, {0x0060, 0x007F}, {0x00A0, 0x00BF}, {0x00E0, 0x00FF},
       {0x0120, 0x013F}, {0x0160, 0x017F}, {0x01A0, 0x01BF}, {0x01E0, 0x01FF}, {0x0220, 0x023F}};
// The two tables do not overlap, but they leave gaps: 0x000E, 0x0017 and 0x0024 to 0x003F are in
// neither, so a type can be neither standard nor complex.
const Range complexTypes[] = {{0x0020, 0x0023}, {0x0040, 0x005F}, {0x0080, 0x009F}, {0x00C0, 0x00DF}, {0x0100, 0x011F},
                              {0x0140, 0x015F}, {0x0180, 0x019F}, {0x01C0, 0x01DF}, {0x0200, 0x021F}, {0x0240, 0x025F}};

// The array length is deduced from the argument, so rows can be added to either range table
// without keeping a count.
template <std::size_t N>
bool inRanges(const Range (&ranges)[N], int value)
{
    for (const Range& r : ranges)
        if (value >= r.low && value <= r.high)
            return true;
    return false;
}

}  // namespace

CCANopenObject::CCANopenObject()
    : m_index(0)
{ }

CCANopenObject::CCANopenObject(unsigned short index)
    : m_index(index)
{ }

CCANopenObject::~CCANopenObject() = default;

const char* CCANopenObject::version()
{
    return VCS_ID;
}

void CCANopenObject::setName(const char* text)
{
    m_name = textValue(text);
}
void CCANopenObject::setProfileNumber(const char* text)
{
    m_profile.m_number = textValue(text);
}
void CCANopenObject::setProfileVersion(const char* text)
{
    m_profile.m_version = textValue(text);
}
void CCANopenObject::setProfileChapter(const char* text)
{
    m_profile.m_chapter = textValue(text);
}
void CCANopenObject::setProfilePage(const char* text)
{
    m_profile.m_page = textValue(text);
}
void CCANopenObject::setProfileLink(const char* text)
{
    m_profile.m_link = textValue(text);
}

QString CCANopenObject::getProfile(bool link) const
{
    // The number is the base of the reference; without it the other parts are dropped even when
    // they are set.
    if (m_profile.m_number.isEmpty())
        return QString();
    // Each further part brings its own leading comma, so empty parts leave no gap. Number "301",
    // version "4.02" and page "12" give "301, 4.02, Page 12". The page comes before the chapter.
    QString text = m_profile.m_number;
    if (!m_profile.m_version.isEmpty())
        text += QStringLiteral(", ") + m_profile.m_version;
    if (!m_profile.m_page.isEmpty())
        text += QStringLiteral(", Page ") + m_profile.m_page;
    if (!m_profile.m_chapter.isEmpty())
        text += QStringLiteral(", ") + m_profile.m_chapter;
    if (link && !m_profile.m_link.isEmpty())
        text += QStringLiteral(", <a href=\"") + m_profile.m_link + QStringLiteral("\">") + m_profile.m_link
                + QStringLiteral("</a>");
    return text;
}

bool CCANopenObject::isCommunicationObject() const
{
    // The three index ranges adjoin without overlapping, so at most one of these tests is true;
    // below 0x1000 and above 0x9FFF none is.
    return m_index >= 0x1000 && m_index <= 0x1FFF;
}

bool CCANopenObject::isManufacturerSpecificObject() const
{
    return m_index >= 0x2000 && m_index <= 0x5FFF;
}

bool CCANopenObject::isDeviceProfileObject() const
{
    return m_index >= 0x6000 && m_index <= 0x9FFF;
}

bool CCANopenObject::isSingleObject() const
{
    // Not the opposite of isMultipleObject: for DOMAIN, DEFTYPE, DEFSTRUCT and NULL both are
    // false.
    return m_class == classVAR;
}

bool CCANopenObject::isMultipleObject() const
{
    return m_class == classARRAY || m_class == classRECORD;
}

bool CCANopenObject::isStandardDataType() const
{
    // typeUnsigned32 (0x0007) falls in the first range; typeVoid (0) is in no range of either
    // table.
    return inRanges(standardTypes, static_cast<int>(m_dataType));
}

bool CCANopenObject::isComplexDataType() const
{
    return inRanges(complexTypes, static_cast<int>(m_dataType));
}

int CCANopenObject::find(unsigned char subIndex) const
{
    // The result is a position in m_objectEntryArray, not a sub-index. With entries for
    // sub-indexes 0, 1 and 3, find(3) returns 2 and find(2) returns -1.
    for (int i = 0; i < m_objectEntryArray.count(); ++i) {
        const CCANopenObjectEntry* entry = m_objectEntryArray[i];
        if (entry && entry->getSubindex() == subIndex)
            return i;
    }
    return -1;
}

int CCANopenObject::find(const char* name) const
{
    if (!name)
        return -1;
    // The wanted name goes through the same decoding as the stored one in setName, so both sides
    // compare in the same form.
    const QString wanted = textcoding::decode(name);
    for (int i = 0; i < m_objectEntryArray.count(); ++i) {
        const CCANopenObjectEntry* entry = m_objectEntryArray[i];
        if (entry && entry->getName() == wanted)
            return i;
    }
    return -1;
}

QString CCANopenObject::getStateByIndex(TObjectState state)
{
    return QString::fromLatin1(textOf(stateRows, 3, state, invalidState));
}

int CCANopenObject::getStateByName(const char* name)
{
    return valueOfAnyCase(stateRows, 3, name, stateInvalid);
}

QString CCANopenObject::getClassByIndex(TObjectClass objectClass)
{
    // "NULL" is the fallback as well as the text of code 0, so the text alone does not tell an
    // unlisted code from classNULL.
    return QString::fromLatin1(textOf(classRows, 7, objectClass, "NULL"));
}

int CCANopenObject::getClassByName(const char* name)
{
    return valueOfAnyCase(classRows, 7, name, classNULL);
}

QString CCANopenObject::getDataTypeByIndex(TObjectType type)
{
    return QString::fromLatin1(textOf(dataTypeRows, dataTypeRowsAll, type, userDefinedType));
}

int CCANopenObject::getDataTypeByName(const char* name)
{
    // "void" is settled before the table is searched. As typeVoid is also the fallback given to
    // that search, the result does not show whether the name was "void" or unknown.
    if (exactAnyCase(name, "void"))
        return typeVoid;
    return valueOfAnyCase(dataTypeRows, dataTypeRowsAll, name, typeVoid);
}

QString CCANopenObject::getCategoryByIndex(TObjectCategory category)
{
    switch (category) {
    case categoryMandatory: return QStringLiteral("Mandatory");
    case categoryConditional: return QStringLiteral("Conditional");
    // setCategory casts its number unchecked; a value outside the enum reads as Optional here.
    default: return QStringLiteral("Optional");
    }
}

int CCANopenObject::getCategoryByName(const char* name)
{
    // Matched by prefix, unlike the table lookups for class, state and data type. A name that fits
    // none of the three ends as categoryOptional, the same value a new object starts with.
    if (prefix(name, "Optional"))
        return categoryOptional;
    if (prefix(name, "Mandatory"))
        return categoryMandatory;
    if (prefix(name, "Conditional"))
        return categoryConditional;
    return categoryOptional;
}
