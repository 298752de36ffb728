/*
 * CValueStore: the values a dictionary window has read from its node.
 *
 * The object dictionary stays what the data sheet says; the values the
 * device holds live here, keyed by index and sub-index, as the little-endian
 * bytes of the entry's data type.  Each entry is not read yet, read (with
 * its bytes) or failed (with the text of the error or abort).  The window's
 * value column, "Read All", "Save Values As DCF..." and the compare mode all
 * work from this one store.  No widgets.
 */
#ifndef VALUESTORE_H
#define VALUESTORE_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class CValueStore : public QObject
{
    Q_OBJECT

public:
    enum TState { stateNotRead, stateRead, stateFailed };

    struct SValue {
        TState state = stateNotRead;
        QByteArray bytes;  // stateRead: the value
        QString error;     // stateFailed: why
    };

    explicit CValueStore(QObject* parent = nullptr);

    /* One number per entry: index in the upper, sub-index in the lower bits. */
    static quint32 key(quint16 index, quint8 subIndex) { return (quint32(index) << 8) | subIndex; }
    static quint16 indexOf(quint32 key) { return static_cast<quint16>(key >> 8); }
    static quint8 subIndexOf(quint32 key) { return static_cast<quint8>(key & 0xFF); }

    void setValue(quint16 index, quint8 subIndex, const QByteArray& bytes);
    void setFailed(quint16 index, quint8 subIndex, const QString& error);
    /* Every entry back to not read. */
    void clear();

    /* The entry's value; a default SValue (not read) for an unknown one. */
    SValue value(quint16 index, quint8 subIndex) const;
    TState state(quint16 index, quint8 subIndex) const { return value(index, subIndex).state; }
    /* The keys of the entries read or failed, in ascending order. */
    QList<quint32> keys() const;
    /* How many entries are in the given state (not read: never counted). */
    int count(TState state) const;

    static const char* version();

signals:
    /* An entry got a value or failed. */
    void changed(quint16 index, quint8 subIndex);
    /* Every entry went back to not read. */
    void cleared();

private:
    QHash<quint32, SValue> m_values;
};

#endif  // VALUESTORE_H
