/*
 * The bus monitor (see MonitorWindow.h).
 */
#include "app/MonitorWindow.h"
#include "app/MonitorWindow_vcsid.h"

#include "app/NetSession.h"

CMonitorWindow::CMonitorWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("monitorWindow");
}

CMonitorWindow::~CMonitorWindow() = default;

void CMonitorWindow::setSession(CNetSession* session)
{
    m_session = session;
}
