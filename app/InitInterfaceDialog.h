/*
 * Initialize-interface dialog.
 *
 * The modal dialog in which the user names the CAN interface to initialise:
 * an editable list of interface names (SocketCAN names such as "can0", or a
 * gateway as "a.b.c.d:port" / "localhost:port") that remembers the last ten
 * used names in the settings store, and the baud-rate and master node-id
 * controls, which are shown but disabled.
 */
#ifndef INITINTERFACEDIALOG_H
#define INITINTERFACEDIALOG_H

#include <QByteArray>
#include <QDialog>

class QComboBox;
class QSpinBox;
class QPushButton;

class CInitInterfaceDialog : public QDialog
{
    Q_OBJECT

public:
    CInitInterfaceDialog(QWidget* parent = nullptr, const char* name = nullptr);
    ~CInitInterfaceDialog() override;

    /* The interface name shown in the list, moved to the top of the list.
     * The text stays valid while the dialog exists. */
    const char* getInterface();
    /* Position of the selected baud rate: the CiA bit-timing index 0..8. */
    int getBaudrate();
    /* Stores the list of interface names (at most ten) in the settings. */
    void saveSettings();

    static const char* version();

protected:
    QComboBox* m_interfaceComboBox;
    QComboBox* m_baudrateComboBox;
    QSpinBox* m_masterIdSpinBox;
    QPushButton* m_okPushButton;
    QPushButton* m_cancelPushButton;

private slots:
    void acceptInitialize();

private:
    void loadSettings();

    QByteArray m_interfaceName;  // backs the text returned by getInterface()
};

#endif  // INITINTERFACEDIALOG_H
