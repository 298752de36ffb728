/*
 * Entry point of Tessaro: creates the application and the main window, shows
 * the caption with version and build number, runs the Initialize command and
 * then the event loop until the last window closes.  --help and --version
 * are answered on standard output before any window is made.
 */
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/MainFrame.h"
#include "tessaro_version.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: tessaro [--help] [--version]\n"
                        "Tessarium, the CANopen commissioning tool: opens electronic data sheets (EDS) and\n"
                        "reads and writes parameters of CANopen nodes on a SocketCAN interface, a virtual\n"
                        "bus or a CiA 309-3 gateway.  Starts with the Initialize dialog.\n"
                        "  --help     print this text\n"
                        "  --version  print the version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaro %s\n", TESSARO_VERSION);
            return 0;
        }
    }
    const int build = CMainFrame::programBuildNumber();
    QApplication application(argc, argv);
    CMainFrame mainFrame(nullptr, nullptr, Qt::Window);
    mainFrame.setWindowTitle(CMainFrame::startCaption(build));
    mainFrame.show();
    mainFrame.initializeInterface();
    QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
    return application.exec();
}
