/*
 * Device information record: see CANopenDeviceInfo.h.
 */
#include "dic/CANopenDeviceInfo.h"
#include "dic/CANopenDeviceInfo_vcsid.h"
#include "dic/TextCoding.h"

#include <cstring>

namespace {

// Keeps the device record's bit rate flags and texts and translates bit rates, yes/no values and
// states to names and back. One number ties the bit rate parts together: a position in this table
// is also the TBaudrateIndex value and the position in m_baudrate, so the three must stay in the
// same order and at kBaudrates entries. Text setters pass their input through textValue before
// storing it.
const char* const baudrateNames[] = {"1000", "800", "500", "250", "125", "100", "50", "20", "10"};

/* A text handed to a setter, by the rule for text values from outside. */
QString textValue(const char* text)
{
    return textcoding::decode(text);
}

bool same(const char* name, const char* text)
{
    // A null name matches nothing, which lets the by-name lookups below take null without a check
    // of their own.
    return name && std::strcmp(name, text) == 0;
}

}  // namespace

CCANopenDeviceInfo::CCANopenDeviceInfo()
    : m_EDSVersion(QStringLiteral("4.0"))
{ }

CCANopenDeviceInfo::~CCANopenDeviceInfo() = default;

const char* CCANopenDeviceInfo::version()
{
    return VCS_ID;
}

bool CCANopenDeviceInfo::getBaudrate(TBaudrateIndex index) const
{
    const int i = static_cast<int>(index);
    // The range is tested before the array is read, so a value cast from outside the enum reads as
    // not supported.
    return i >= 0 && i < kBaudrates && m_baudrate[i];
}

void CCANopenDeviceInfo::setBaudrate(int index, bool supported)
{
    // Other positions are ignored. The -1 that getBaudrateByName gives for an unknown rate such as
    // "33" therefore changes nothing here.
    if (index >= 0 && index < kBaudrates)
        m_baudrate[index] = supported;
}

void CCANopenDeviceInfo::setVendorName(const char* text)
{
    m_vendorName = textValue(text);
}
void CCANopenDeviceInfo::setProductName(const char* text)
{
    m_productName = textValue(text);
}
void CCANopenDeviceInfo::setOrderCode(const char* text)
{
    m_orderCode = textValue(text);
}
void CCANopenDeviceInfo::setLmtManufacturerName(const char* text)
{
    m_lmtManufacturerName = textValue(text);
}
void CCANopenDeviceInfo::setLmtProductName(const char* text)
{
    m_lmtProductName = textValue(text);
}
void CCANopenDeviceInfo::setEDSVersion(const char* text)
{
    // Replaces the "4.0" set by the constructor.
    m_EDSVersion = textValue(text);
}
void CCANopenDeviceInfo::setDescription(const char* text)
{
    // Appended without a separator: "AB" followed by "CD" gives "ABCD".
    m_description += textValue(text);
}

QString CCANopenDeviceInfo::getBaudrateByIndex(TBaudrateIndex index)
{
    const int i = static_cast<int>(index);
    if (i < 0 || i >= kBaudrates)
        return QString();
    return QString::fromLatin1(baudrateNames[i]);
}

int CCANopenDeviceInfo::getBaudrateByName(const char* name)
{
    for (int i = 0; i < kBaudrates; ++i)
        if (same(name, baudrateNames[i]))
            return i;
    return -1;
}

QString CCANopenDeviceInfo::getBooleanByValue(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

bool CCANopenDeviceInfo::getBooleanByName(const char* name)
{
    // Everything else is false, including null and "true" in lower case.
    return same(name, "True") || same(name, "Yes") || same(name, "1");
}

QString CCANopenDeviceInfo::getStateByIndex(TDeviceInfoState state)
{
    switch (state) {
    case statePublic: return QStringLiteral("Public");
    case stateProtected: return QStringLiteral("Protected");
    case statePrivate: return QStringLiteral("Private");
    // Takes stateInvalid and also numbers that are no enumerator.
    default: return QStringLiteral("Invalid");
    }
}

int CCANopenDeviceInfo::getStateByName(const char* name)
{
    if (same(name, "Public"))
        return statePublic;
    if (same(name, "Protected"))
        return stateProtected;
    if (same(name, "Private"))
        return statePrivate;
    return stateInvalid;
}
