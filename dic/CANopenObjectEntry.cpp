/*
 * Dictionary entry: see CANopenObjectEntry.h.
 */
#include "dic/CANopenObjectEntry.h"
#include "dic/CANopenObjectEntry_vcsid.h"
#include "dic/TextCoding.h"

#include "dic/NameMatch.h"

using namespace dicname;

namespace {

/* A text handed to a setter, by the rule for text values from outside. */
QString textValue(const char* text)
{
    // The reader hands over UTF-8 bytes and the shared text rule turns them into a QString. The
    // four text setters all go through here, so name, limits and default value are decoded alike.
    return textcoding::decode(text);
}

// The numbers are the values of TEntryAccess, so table and enumeration have to change together.
// The row count 6 is written out in both getAccessByIndex and getAccessByName; a new row needs
// both raised, or the lookups are not told of it.
const Row accessRows[] = {{0, "CONST"}, {1, "RO"}, {2, "WO"}, {3, "RW"}, {4, "RWR"}, {5, "RWW"}};

}  // namespace

CCANopenObjectEntry::CCANopenObjectEntry()
    : m_index(0)
    , m_subIndex(255)
{ }

CCANopenObjectEntry::CCANopenObjectEntry(unsigned short index, unsigned char subIndex)
    : m_index(index)
    , m_subIndex(subIndex)
{ }

CCANopenObjectEntry::~CCANopenObjectEntry() = default;

const char* CCANopenObjectEntry::version()
{
    return VCS_ID;
}

void CCANopenObjectEntry::setName(const char* text)
{
    m_name = textValue(text);
}
void CCANopenObjectEntry::setLowLimit(const char* text)
{
    m_lowLimit = textValue(text);
}
void CCANopenObjectEntry::setHighLimit(const char* text)
{
    m_highLimit = textValue(text);
}
void CCANopenObjectEntry::setDefaultValue(const char* text)
{
    m_defaultValue = textValue(text);
}

// Limits are joined as text, with no numeric check that low lies below high. Low 0 and high 10
// give "0,..,10", low alone gives "0,...", high alone gives "...,10". The pair has to be tested
// first, because either single test would match it too.
QString CCANopenObjectEntry::getValueRange() const
{
    // Multi-argument arg(): a '%' in a limit from the file is not re-expanded.
    if (!m_lowLimit.isEmpty() && !m_highLimit.isEmpty())
        return QStringLiteral("%1,..,%2").arg(m_lowLimit, m_highLimit);
    if (!m_lowLimit.isEmpty())
        return m_lowLimit + QStringLiteral(",...");
    if (!m_highLimit.isEmpty())
        return QStringLiteral("...,") + m_highLimit;
    return getDataTypeByIndex(m_dataType);
}

QString CCANopenObjectEntry::getStateByIndex(TEntryState state)
{
    return QString::fromLatin1(textOf(stateRows, 3, state, invalidState));
}

int CCANopenObjectEntry::getStateByName(const char* name)
{
    return valueOfAnyCase(stateRows, 3, name, stateInvalid);
}

QString CCANopenObjectEntry::getDataTypeByIndex(TEntryType type)
{
    return QString::fromLatin1(textOf(dataTypeRows, dataTypeRowsSimple, type, userDefinedType));
}

int CCANopenObjectEntry::getDataTypeByName(const char* name)
{
    return valueOfAnyCase(dataTypeRows, dataTypeRowsSimple, name, typeVoid);
}

QString CCANopenObjectEntry::getCategoryByIndex(TEntryCategory category)
{
    switch (category) {
    case categoryMandatory: return QStringLiteral("Mandatory");
    case categoryConditional: return QStringLiteral("Conditional");
    // Also takes numbers outside the enumeration, which setCategory stores unchecked: a stored 7
    // reads as "Optional".
    default: return QStringLiteral("Optional");
    }
}

int CCANopenObjectEntry::getCategoryByName(const char* name)
{
    if (prefixAnyCase(name, "Optional"))
        return categoryOptional;
    if (prefixAnyCase(name, "Mandatory"))
        return categoryMandatory;
    if (prefixAnyCase(name, "Conditional"))
        return categoryConditional;
    // Unknown text gives the same result as a real "Optional", so a caller cannot tell the two
    // apart.
    return categoryOptional;
}

QString CCANopenObjectEntry::getAccessByIndex(TEntryAccess access)
{
    return QString::fromLatin1(textOf(accessRows, 6, access, ""));
}

int CCANopenObjectEntry::getAccessByName(const char* name)
{
    return valueOfAnyCase(accessRows, 6, name, accessCONST);
}

QString CCANopenObjectEntry::getMappingByIndex(TEntryMapping mapping)
{
    switch (mapping) {
    case mappingDefault: return QStringLiteral("Default");
    case mappingOptional: return QStringLiteral("Optional");
    default: return QStringLiteral("No");
    }
}

// Words are compared by prefix in any case, digits by exact match, so "1" gives mappingDefault
// while "10" falls through to mappingNo. Some words share a value: "Yes" becomes mappingDefault,
// which getMappingByIndex writes back as "Default".
int CCANopenObjectEntry::getMappingByName(const char* name)
{
    if (prefixAnyCase(name, "Optional") || prefixAnyCase(name, "Possible"))
        return mappingOptional;
    if (prefixAnyCase(name, "Default") || prefixAnyCase(name, "Yes"))
        return mappingDefault;
    if (prefixAnyCase(name, "No"))
        return mappingNo;
    if (exact(name, "0"))
        return mappingNo;
    if (exact(name, "1"))
        return mappingDefault;
    return mappingNo;
}

QString CCANopenObjectEntry::getStorableByIndex(TEntryStorable storable)
{
    switch (storable) {
    case storableYes: return QStringLiteral("Yes");
    case storableAuto: return QStringLiteral("Auto");
    default: return QStringLiteral("No");
    }
}

// Works like getMappingByName, with "1" giving storableYes. storableAuto is reached by its word
// alone, so "2" ends at storableNo.
int CCANopenObjectEntry::getStorableByName(const char* name)
{
    if (prefixAnyCase(name, "Yes"))
        return storableYes;
    if (prefixAnyCase(name, "Auto"))
        return storableAuto;
    if (prefixAnyCase(name, "No"))
        return storableNo;
    if (exact(name, "0"))
        return storableNo;
    if (exact(name, "1"))
        return storableYes;
    return storableNo;
}
