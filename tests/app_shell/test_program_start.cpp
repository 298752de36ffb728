// The program's entry point, run once as the user starts it: the main window
// is shown with the caption "Tessarium - Version 0.2 Build <commit count>",
// the Initialize dialog opens over it at once, and after a cancelled dialog
// the program runs until its window is closed and then returns 0.
#include "app/InitInterfaceDialog.h"
#include "app/MainFrame.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int tessaroMain(int argc, char** argv);

namespace {

struct StartSeen {
    bool dialog = false;
    QString dialogCaption;
    QString captionAtDialog;
    bool mainWindowShownAtDialog = false;
    bool eventLoopRan = false;
};

StartSeen g_seen;

CMainFrame* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMainFrame*>(w))
            return frame;
    return nullptr;
}

// Runs in the program's own QApplication: answers the Initialize dialog
// with Cancel, then, from the event loop, closes the main window.
void driveStart()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (!g_seen.dialog) {
            auto* dialog = qobject_cast<CInitInterfaceDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            g_seen.dialog = true;
            g_seen.dialogCaption = dialog->windowTitle();
            if (CMainFrame* frame = mainWindow()) {
                g_seen.captionAtDialog = frame->windowTitle();
                g_seen.mainWindowShownAtDialog = frame->isVisible();
            }
            dialog->findChild<QPushButton*>("Cancel push button")->click();
            return;
        }
        if (QApplication::activeModalWidget() != nullptr)
            return;
        g_seen.eventLoopRan = true;
        timer->stop();
        if (CMainFrame* frame = mainWindow())
            frame->close();
    });
    timer->start();
}
Q_COREAPP_STARTUP_FUNCTION(driveStart)

TEST(ProgramStart, CaptionThenInitializeDialogThenTheEventLoop)
{
    char folder[] = "/tmp/tessaro-start-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    char program[] = "tessaro";
    char* argv[] = {program, nullptr};
    const int result = tessaroMain(1, argv);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(g_seen.dialog) << "no Initialize dialog at start";
    EXPECT_EQ(g_seen.dialogCaption, QString("Initialize CAN Interface"));
    EXPECT_TRUE(g_seen.mainWindowShownAtDialog);
    EXPECT_EQ(g_seen.captionAtDialog, "Tessarium - Version 0.2 Build " + QString::number(TESSARO_EXPECTED_BUILD));
    EXPECT_TRUE(g_seen.eventLoopRan);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
