/*
 * Entry point of Tessaro: creates the application and the main window, shows
 * the caption with version and build number, runs the Initialize command and
 * then the event loop until the last window closes.
 */
#include <QApplication>

#include "app/MainFrame.h"

int main(int argc, char** argv)
{
    const int build = CMainFrame::programBuildNumber();
    QApplication application(argc, argv);
    CMainFrame mainFrame(nullptr, nullptr, Qt::Window);
    mainFrame.setWindowTitle(CMainFrame::startCaption(build));
    mainFrame.show();
    mainFrame.initializeInterface();
    QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
    return application.exec();
}
