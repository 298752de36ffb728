/*
 * Dictionary document: see CANopen.h.
 */
#include "dic/CANopen.h"
#include "dic/CANopen_vcsid.h"
#include "dic/TextCoding.h"

#include "dic/NameMatch.h"

using namespace dicname;

// Sets a new document's defaults, releases what it owns, and searches its objects by walking
// m_objectArray from the front, so the first match wins and its position, not its index, is
// returned. State names and values are translated through the shared stateRows table.
CCANopen::CCANopen()
    : m_fileTitle(QStringLiteral("CANopen Objektverzeichnis"))
    , m_fileVersion(QStringLiteral("1.0"))
{
    m_info.m_revision = QStringLiteral("1.0");
}

CCANopen::~CCANopen()
{
    m_objectArray.clear();
    delete m_deviceInfo;
}

const char* CCANopen::version()
{
    return VCS_ID;
}

int CCANopen::find(unsigned short index) const
{
    for (int i = 0; i < m_objectArray.count(); ++i) {
        const CCANopenObject* object = m_objectArray[i];
        if (object && object->getIndex() == index)
            return i;
    }
    return -1;
}

int CCANopen::find(const char* name) const
{
    if (!name)
        return -1;
    // Decoded once before the loop; the comparison is then exact, case included.
    const QString wanted = textcoding::decode(name);
    for (int i = 0; i < m_objectArray.count(); ++i) {
        const CCANopenObject* object = m_objectArray[i];
        if (object && object->getName() == wanted)
            return i;
    }
    return -1;
}

QString CCANopen::getStateByIndex(TFileState state)
{
    // invalidState is handed over as the text for values without a row.
    return QString::fromLatin1(textOf(stateRows, 3, state, invalidState));
}

int CCANopen::getStateByName(const char* name)
{
    return valueOfAnyCase(stateRows, 3, name, stateInvalid);
}
