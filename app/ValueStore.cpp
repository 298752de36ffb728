/*
 * The values a dictionary window has read (see ValueStore.h).
 */
#include "app/ValueStore.h"
#include "app/ValueStore_vcsid.h"

#include <algorithm>

CValueStore::CValueStore(QObject* parent)
    : QObject(parent)
{ }

void CValueStore::setValue(quint16 index, quint8 subIndex, const QByteArray& bytes)
{
    // The hash adds a default entry for a key it has not seen, so a first result and a repeated
    // read take the same path and the newest one wins.
    SValue& v = m_values[key(index, subIndex)];
    v.state = stateRead;
    v.bytes = bytes;
    v.error.clear();
    emit changed(index, subIndex);
}

void CValueStore::setFailed(quint16 index, quint8 subIndex, const QString& error)
{
    SValue& v = m_values[key(index, subIndex)];
    v.state = stateFailed;
    v.bytes.clear();
    v.error = error;
    emit changed(index, subIndex);
}

void CValueStore::clear()
{
    if (m_values.isEmpty())
        return;
    m_values.clear();
    emit cleared();
}

CValueStore::SValue CValueStore::value(quint16 index, quint8 subIndex) const
{
    // value() on the hash adds nothing for a missing key, so asking for unread entries changes
    // neither keys() nor count().
    return m_values.value(key(index, subIndex));
}

QList<quint32> CValueStore::keys() const
{
    // The hash gives its keys in no useful order; sorted, 0x101801 comes before 0x101802 and
    // 0x1A0000.
    QList<quint32> all = m_values.keys();
    std::sort(all.begin(), all.end());
    return all;
}

int CValueStore::count(TState state) const
{
    if (state == stateNotRead)
        return 0;
    int n = 0;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        if (it->state == state)
            ++n;
    return n;
}

const char* CValueStore::version()
{
    return VCS_ID;
}
