/*
 * CApplyDcfDialog: what "Apply DCF..." would change on the device, asked
 * before anything is written.
 *
 * The dictionary window compares the file's values with the node's (a dry
 * run of the commissioning library's apply) and hands the entries over; the
 * dialog lists those whose device value differs from the file's (entry,
 * file value, device value), says how many of the file's values already
 * match and names the warnings of the check.  Accepting it with "&Apply"
 * lets the window write the file's values.  When the file's identity
 * differs from the device's (or cannot be compared), Apply stays disabled
 * until "Apply to this device anyway" is ticked, the command line's --force;
 * Cancel is the default button throughout.
 */
#ifndef APPLYDCFDIALOG_H
#define APPLYDCFDIALOG_H

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

class QCheckBox;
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

    /* Fills the dialog: the file's name, the node, the entries the dry run
     * would write, how many already hold the file's value, the warnings of
     * the check and, among them, the identity differences that need the
     * explicit choice. */
    void populate(const QString& fileName, int nodeId, const QVector<SEntry>& entries, int equalCount,
                  const QStringList& warnings, const QStringList& identity);

    /* Entries listed as differing. */
    int differenceCount() const;
    /* The user chose to apply the file to a device of another identity. */
    bool applyAnyway() const;

    static const char* version();

private:
    QLabel* m_summaryLabel;
    QLabel* m_warningLabel;
    QTreeWidget* m_differenceListView;
    QCheckBox* m_anywayCheckBox;
    QPushButton* m_applyPushButton;
    QPushButton* m_cancelPushButton;
};

#endif  // APPLYDCFDIALOG_H
