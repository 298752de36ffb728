// A fresh main window over an empty settings store, and the ways a user drives it.
#ifndef SHELL_FIXTURE_H
#define SHELL_FIXTURE_H

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "app/MDIWindow.h"
#include "app/MainFrame.h"
#include "app/TessaroSettings.h"
#include "tests/app_window/call_wait.h"
#include "tests/support/modal_driver.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CTessaroSettings().clear();
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
        m_frame->activateWindow();
        flush();
    }

    void TearDown() override
    {
        m_frame.reset();
        flush();
    }

    static QString edsFile(const char* name)
    {
        const QString path = QString(TESSARO_EDS_DIR) + "/" + name;
        EXPECT_TRUE(QFile::exists(path)) << "missing data sheet " << path.toStdString();
        return path;
    }

    // Every expected modal widget came, and no other.
    static void expectAllHandled(const ModalDriver& driver)
    {
        EXPECT_EQ(driver.pending(), 0u);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
    }

    // Runs deferred deletions (closed document windows) and pending events.
    static void flush()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Interface calls end on the window's thread after their work.
        waitForInterfaceCalls();
    }

    QAction* action(const char* name) const { return m_frame->findChild<QAction*>(name); }
    QMenu* menu(const char* name) const { return m_frame->findChild<QMenu*>(name); }
    QMdiArea* workspace() const { return m_frame->findChild<QMdiArea*>("workspace"); }
    QList<QMdiSubWindow*> documents() const { return workspace()->subWindowList(QMdiArea::CreationOrder); }
    QString statusText() const { return m_frame->statusBar()->currentMessage(); }

    // Opens the menu as the user would (its about-to-show refresh runs) and closes it.
    static void showMenu(QMenu* m)
    {
        m->popup(QPoint(0, 0));
        m->hide();
    }

    // The entries of a menu or tool bar: object name, "-" for a separator,
    // the title of a sub-menu, or the text of an unnamed item.
    static QStringList entries(const QList<QAction*>& actions)
    {
        QStringList list;
        for (QAction* a : actions) {
            if (a->isSeparator())
                list << "-";
            else if (a->menu() != nullptr)
                list << a->menu()->title();
            else if (!a->objectName().isEmpty())
                list << a->objectName();
            else
                list << a->text();
        }
        return list;
    }

    CMDIWindow* newDocument()
    {
        CMDIWindow* document = nullptr;
        EXPECT_TRUE(QMetaObject::invokeMethod(m_frame.get(), "newDocument", Qt::DirectConnection,
                                              Q_RETURN_ARG(CMDIWindow*, document)));
        flush();
        return document;
    }

    // The open-file dialog of File > Open picks `path` (or is cancelled when
    // it is empty).
    static void expectFileDialog(ModalDriver& driver, const QString& path)
    {
        driver.expect([path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), "file open dialog");
            EXPECT_EQ(dialog->nameFilters(), QStringList({"CANopen EDS-files (*.eds)", "Any files (*)"}));
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
    }

    // File > Open of a file, through the dialog.
    void openThroughDialog(const QString& path)
    {
        ModalDriver driver;
        expectFileDialog(driver, path);
        action("file open")->trigger();
        flush();
        expectAllHandled(driver);
    }

    std::unique_ptr<CMainFrame> m_frame;
};

#endif  // SHELL_FIXTURE_H
