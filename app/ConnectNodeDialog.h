/*
 * CConnectNodeDialog: chooses the node a newly opened document talks to.
 *
 * Shown modally while a data sheet is opened and a device access facade
 * exists.  Accepted through Connect (or a double-click on a list entry) the
 * document is connected to the node-id of the spin box (1 to 127); accepted
 * through Offline it works off-line; rejected, the document is not opened.
 */
#ifndef CONNECTNODEDIALOG_H
#define CONNECTNODEDIALOG_H

#include <QDialog>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

class CConnectNodeDialog : public QDialog
{
    Q_OBJECT

public:
    CConnectNodeDialog(QWidget* parent = nullptr, const char* name = nullptr);
    virtual ~CConnectNodeDialog();

    /* The spin box's value. */
    int getNodeId();
    /* True when the dialog was accepted through Connect. */
    bool getConnectFlag();

    static const char* version();

public slots:
    void doubleClicked(QListWidgetItem* item);
    void acceptConnect();
    void acceptOffline();
    void searchNode();

private:
    QListWidget* m_nodeIdListBox;
    QSpinBox* m_nodeIdSpinBox;
    QPushButton* m_connectPushButton;
    QPushButton* m_offlinePushButton;
    QPushButton* m_searchPushButton;
    bool m_connectFlag;
};

#endif  // CONNECTNODEDIALOG_H
