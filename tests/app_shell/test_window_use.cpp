// The main window as a user meets it, keys sent to the real widgets: Ctrl+W
// closes the active document, Alt+D and Alt+H open the Device and Help menus
// unless the focus is in a document's data access box (where they pick the
// display mode), Tile keeps every document at its minimum size or more, the
// caption names the active document above a maximised one, a second document
// opens at its own size, the default window fits a 1024 by 768 screen, and
// the open-file dialog starts in the folder of the file opened last.
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "tests/app_shell/shell_fixture.h"

namespace {

class WindowUse : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    }

    // The main window active again, as after the user closed a dialog.
    void activate()
    {
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    }

    static QTreeWidget* treeOf(QWidget* document)
    {
        return document->findChild<QTreeWidget*>("object dictionary list view");
    }

    // Sends a key to whatever has the focus in the main window, as the
    // keyboard does.
    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        QWidget* target = QApplication::focusWidget();
        if (target == nullptr)
            target = m_frame.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        flush();
    }

    // The pop-up menu a key opened, closed again; null when none opened.
    static QWidget* takePopup()
    {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup != nullptr)
            popup->close();
        flush();
        return popup;
    }
};

TEST_F(WindowUse, CtrlWClosesTheActiveDocument)
{
    const QString first = edsFile("pycanopen-sample.eds");
    const QString second = edsFile("rosc-schunk.eds");
    openThroughDialog(first);
    openThroughDialog(second);
    ASSERT_EQ(documents().size(), 2);
    activate();
    workspace()->setActiveSubWindow(documents()[1]);
    treeOf(documents()[1]->widget())->setFocus();
    flush();

    press(Qt::Key_W, Qt::ControlModifier);
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents()[0]->windowTitle(), first + QString::fromUtf8(" \u2014 off-line"));

    treeOf(documents()[0]->widget())->setFocus();
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(documents().isEmpty());
}

// Outside the data access box the menus own Alt+D and Alt+H; inside it the
// display-mode buttons own Alt+H, Alt+D and Alt+O.
TEST_F(WindowUse, AltKeysOpenMenusOutsideTheDataAccessBoxAndPickModesInside)
{
    openThroughDialog(edsFile("pycanopen-sample.eds"));
    ASSERT_EQ(documents().size(), 1);
    auto* document = qobject_cast<CMDIWindow*>(documents()[0]->widget());
    ASSERT_NE(document, nullptr);
    activate();

    const struct {
        int key;
        const char* menu;
    } menus[] = {{Qt::Key_D, "device menu"}, {Qt::Key_H, "help menu"}, {Qt::Key_F, "file menu"}};
    for (const auto& c : menus) {
        SCOPED_TRACE(c.menu);
        treeOf(document)->setFocus();
        flush();
        press(c.key, Qt::AltModifier);
        EXPECT_EQ(takePopup(), menu(c.menu));
    }

    const struct {
        int key;
        const char* button;
        CMDIWindow::TDisplayMode mode;
    } modes[] = {{Qt::Key_D, "dec radio button", CMDIWindow::modeDec},
                 {Qt::Key_O, "oct radio button", CMDIWindow::modeOct},
                 {Qt::Key_H, "hex radio button", CMDIWindow::modeHex}};
    for (const auto& c : modes) {
        SCOPED_TRACE(c.button);
        document->findChild<QLineEdit*>("new value line edit")->setFocus();
        flush();
        press(c.key, Qt::AltModifier);
        EXPECT_EQ(takePopup(), nullptr);
        auto* button = document->findChild<QRadioButton*>(c.button);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(document->getDisplayMode(), c.mode);
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
    // From a display-mode button the next one is one key away too.
    press(Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(document->getDisplayMode(), CMDIWindow::modeDec);
}

TEST_F(WindowUse, TileKeepsEveryDocumentAtItsMinimumSize)
{
    m_frame->resize(800, 600);
    const QString files[]
        = {edsFile("pycanopen-sample.eds"), edsFile("rosc-schunk.eds"), edsFile("pycanopen-datatypes.eds")};
    for (const QString& f : files)
        openThroughDialog(f);
    const QList<QMdiSubWindow*> windows = documents();
    ASSERT_EQ(windows.size(), 3);
    action("file tile")->trigger();
    flush();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QWidget* document = windows[i]->widget();
        EXPECT_GE(windows[i]->width(), windows[i]->minimumSizeHint().width());
        EXPECT_GE(windows[i]->height(), windows[i]->minimumSizeHint().height());
        EXPECT_GE(document->width(), document->minimumSizeHint().width());
        EXPECT_GE(treeOf(document)->width(), 200);
        EXPECT_FALSE(windows[i]->isMaximized());
        for (int j = i + 1; j < 3; ++j)
            EXPECT_FALSE(windows[i]->geometry().intersects(windows[j]->geometry())) << j;
    }
}

TEST_F(WindowUse, CaptionNamesTheActiveDocumentAboveAMaximisedOne)
{
    const QString first = edsFile("pycanopen-sample.eds");
    const QString second = edsFile("rosc-schunk.eds");
    openThroughDialog(first);
    EXPECT_EQ(m_frame->windowTitle(), QString("Tessarium - [%1]").arg(first + QString::fromUtf8(" \u2014 off-line")));
    openThroughDialog(second);
    ASSERT_EQ(documents().size(), 2);
    ASSERT_TRUE(documents()[0]->isMaximized());
    ASSERT_EQ(workspace()->activeSubWindow(), documents()[1]);
    EXPECT_EQ(m_frame->windowTitle(), QString("Tessarium - [%1]").arg(second + QString::fromUtf8(" \u2014 off-line")));

    workspace()->setActiveSubWindow(documents()[0]);
    flush();
    EXPECT_EQ(m_frame->windowTitle(), QString("Tessarium - [%1]").arg(first + QString::fromUtf8(" \u2014 off-line")));
    workspace()->setActiveSubWindow(documents()[1]);
    flush();
    EXPECT_EQ(m_frame->windowTitle(), QString("Tessarium - [%1]").arg(second + QString::fromUtf8(" \u2014 off-line")));

    // Without a maximised document the caption is the program's own.
    documents()[0]->showNormal();
    flush();
    EXPECT_EQ(m_frame->windowTitle(), "Tessarium");
}

TEST_F(WindowUse, ASecondDocumentOpensAtItsOwnSize)
{
    openThroughDialog(edsFile("pycanopen-sample.eds"));
    openThroughDialog(edsFile("rosc-schunk.eds"));
    ASSERT_EQ(documents().size(), 2);
    QWidget* document = documents()[1]->widget();
    EXPECT_FALSE(documents()[1]->isMaximized());
    EXPECT_EQ(document->size(), document->minimumSizeHint().expandedTo(QSize(720, 400)));
}

// The window a user gets at start fits a 1024 by 768 screen, and a maximised
// document in it shows its whole data access box.  Run on a screen of that
// size (test_app_shell_1024x768); on another screen only the size rule holds.
TEST_F(WindowUse, DefaultWindowFitsA1024x768Screen)
{
    const QSize screen = m_frame->screen()->availableGeometry().size();
    EXPECT_EQ(m_frame->size(), CMainFrame::defaultSize().boundedTo(screen));
    EXPECT_LE(CMainFrame::defaultSize().width(), 1024 - 32);
    EXPECT_LE(CMainFrame::defaultSize().height(), 768 - 64);
    if (screen != QSize(1024, 768))
        GTEST_SKIP() << "screen " << screen.width() << "x" << screen.height() << ", not 1024x768";

    openThroughDialog(edsFile("pycanopen-sample.eds"));
    ASSERT_EQ(documents().size(), 1);
    ASSERT_TRUE(documents()[0]->isMaximized());
    QWidget* document = documents()[0]->widget();
    QWidget* viewport = workspace()->viewport();
    const QRect visible = viewport->rect();
    for (const char* name : {"read push button", "send push button", "hex radio button", "dec radio button",
                             "oct radio button", "actual value line edit"}) {
        SCOPED_TRACE(name);
        auto* widget = document->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible());
        const QRect rect(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(visible.contains(rect))
            << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
    }
    EXPECT_GE(treeOf(document)->width(), 200);
}

TEST_F(WindowUse, OpenDialogStartsInTheFolderOfTheFileOpenedLast)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString copy = folder.filePath("copy.eds");
    ASSERT_TRUE(QFile::copy(edsFile("pycanopen-sample.eds"), copy));
    // Opened from the recently used files, so that no dialog has been in
    // that folder before.
    CTessaroSettings().setValue("/Tessarium/Recent File List/File1", copy);
    menu("file menu")->popup(QPoint(0, 0));
    menu("file menu")->hide();
    showMenu(menu("recently used menu"));
    ASSERT_FALSE(menu("recently used menu")->actions().isEmpty());
    menu("recently used menu")->actions().at(0)->trigger();
    flush();
    ASSERT_EQ(documents().size(), 1);
    ASSERT_EQ(documents()[0]->windowTitle(), copy + QString::fromUtf8(" \u2014 off-line"));

    QString start;
    ModalDriver driver;
    driver.expect([&start](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        start = dialog->directory().absolutePath();
        dialog->reject();
    });
    action("file open")->trigger();
    flush();
    expectAllHandled(driver);
    EXPECT_EQ(start, QDir(folder.path()).absolutePath());
}

}  // namespace
