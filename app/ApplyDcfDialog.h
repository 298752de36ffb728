/*
 * CApplyDcfDialog: what "Apply DCF..." would change on the device, asked
 * before anything is written.
 *
 * The dictionary window compares the file's values with the node's (a dry
 * run of the commissioning library's apply) and hands the entries over; the
 * dialog lists those whose device value differs from the file's (entry,
 * file value, device value), says how many of the file's values already
 * match and names the warnings of the check (another device, for example).
 * Accepting it with "&Apply" lets the window write the file's values.
 */
#ifndef APPLYDCFDIALOG_H
#define APPLYDCFDIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

class QLabel;
class QPushButton;
class QTreeWidget;

class CApplyDcfDialog : public QDialog
{
    Q_OBJECT

public:
    /* One value of the file as the dry run found it. */
    struct SEntry {
        quint16 index = 0;
        quint8 subIndex = 0;
        QString name;
        QString fileValue;
        QString deviceValue;   // the device's value, or why it could not be read
        bool readable = true;  // false: deviceValue is the reason
    };

    explicit CApplyDcfDialog(QWidget* parent = nullptr);

    /* Fills the dialog: the file's name, the node, the entries of the dry
     * run and the warnings that need the user's consent. */
    void populate(const QString& fileName, int nodeId, const QVector<SEntry>& entries, const QStringList& warnings);

    /* Entries listed as differing. */
    int differenceCount() const;

    static const char* version();

private:
    QLabel* m_summaryLabel;
    QLabel* m_warningLabel;
    QTreeWidget* m_differenceListView;
    QPushButton* m_applyPushButton;
    QPushButton* m_cancelPushButton;
};

#endif  // APPLYDCFDIALOG_H
