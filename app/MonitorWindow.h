/*
 * CMonitorWindow: the live, decoded log of the frames on the bus and of the
 * SDO transfers the program makes, shown in a dock of the main window.
 */
#ifndef MONITORWINDOW_H
#define MONITORWINDOW_H

#include <QPointer>
#include <QWidget>

class CNetSession;

class CMonitorWindow : public QWidget
{
    Q_OBJECT

public:
    explicit CMonitorWindow(QWidget* parent = nullptr);
    ~CMonitorWindow() override;

    /* Follows the frames and transfers of a session; null while no
     * interface is initialised. */
    void setSession(CNetSession* session);

private:
    QPointer<CNetSession> m_session;
};

#endif  // MONITORWINDOW_H
