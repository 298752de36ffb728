/*
 * CNmtDialog: chooses the node an NMT command of the Network menu goes to.
 *
 * Shown modally by the Network menu's Start, Stop, Pre-operational, Reset
 * Node and Reset Communication commands: one node-id (1 to 127) or all
 * nodes at once.  It starts at the node selected in the network window, or
 * at the node chosen last.
 */
#ifndef NMTDIALOG_H
#define NMTDIALOG_H

#include <QDialog>

class QPushButton;
class QRadioButton;
class QSpinBox;

class CNmtDialog : public QDialog
{
    Q_OBJECT

public:
    /* command names the command in the caption and the OK button ("Stop");
     * nodeId is the node shown at first, 0 for all nodes. */
    CNmtDialog(const QString& command, int nodeId, QWidget* parent = nullptr);
    ~CNmtDialog() override;

    /* The chosen node-id, 0 for all nodes. */
    int nodeId() const;

    static const char* version();

private:
    QRadioButton* m_nodeRadioButton;
    QRadioButton* m_allRadioButton;
    QSpinBox* m_nodeIdSpinBox;
    QPushButton* m_okPushButton;
    QPushButton* m_cancelPushButton;
};

#endif  // NMTDIALOG_H
