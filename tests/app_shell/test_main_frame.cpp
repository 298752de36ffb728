// The main window: caption and build number, actions, menus and their
// refresh, the Windows menu, opening documents, the help boxes and closing.
#include <QMessageBox>
#include <QToolBar>
#include <QWhatsThis>

#include <cstdio>

#include "shell_fixture.h"
#include "tessaro_revision.h"

namespace {

TEST(BuildNumber, ScansTheRevisionKeyword)
{
    const struct
    {
        const char* keyword;
        int build;
    } cases[] = {
        {"$Rev: 63 $", 63},  {"$Rev: 0x1F $", 31}, {"$Rev: 010 $", 8}, {"$Rev: 7", 7},
        {"$Rev$", 0},        {"$Rev: $", 0},       {"Rev: 12 $", 0},   {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainFrame::buildNumber(c.keyword), c.build) << (c.keyword ? c.keyword : "(null)");
}

TEST(BuildNumber, CaptionAndAboutTextCarryIt)
{
    EXPECT_EQ(CMainFrame::startCaption(63), "Tessarium - Version 0.2 Build 63");
    EXPECT_EQ(CMainFrame::startCaption(CMainFrame::buildNumber("$Rev$")), "Tessarium - Version 0.2 Build 0");
    EXPECT_TRUE(CMainFrame::aboutText(0).contains("Version 0.2 Build 0"));

    // The program's own number is the commit count taken when the build was configured.
    int count = -1;
    ASSERT_EQ(std::sscanf(TESSARO_REVISION_KEYWORD, "$Rev: %d $", &count), 1);
    EXPECT_GT(count, 0);
    EXPECT_EQ(CMainFrame::programBuildNumber(), count);
}

TEST_F(ShellTest, WindowNameIconAndReadyMessage)
{
    EXPECT_EQ(m_frame->objectName(), "main window");
    EXPECT_FALSE(m_frame->windowIcon().isNull());
    EXPECT_EQ(statusText(), "Ready");
    EXPECT_NE(QString(CMainFrame::version()).indexOf("MainFrame.cpp"), -1);
}

TEST_F(ShellTest, FourteenActionsWithTheirTextsKeysAndIcons)
{
    const struct
    {
        const char* name;
        const char* menuText;
        const char* text;
        const char* key;
        bool icon;
        const char* statusTip;
    } cases[] = {
        {"file open", "&Open...", "Open", "Ctrl+O", true,
         "Open an object dictionary from an existing EDS-file and optionally connect it to a CANopen node"},
        {"file print", "&Print...", "Print", "Ctrl+P", true, "Print the active object dictionary"},
        {"file close", "&Close", "Close", "Ctrl+W", true, "Close the active object dictionary"},
        {"file close all", "C&lose All", "Close All", "", false, "Close all object dictionaries"},
        {"file exit", "E&xit", "Exit", "Ctrl+Q", true, "Exit the application"},
        {"device info", "Device &Info", "Device Info", "", true,
         "Show the DeviceInfo section from the active object dictionary"},
        {"interface initialize", "&Initialize...", "Initialize", "", false, "Initialize the CAN interface"},
        {"interface properties", "&Properties...", "Properties", "", false, "Show properties of the CAN interface"},
        {"file cascade", "&Cascade", "Cascade", "", false, "Arrange all windows so they overlap"},
        {"file tile", "&Tile", "Tile", "", false, "Arrange all windows as non-overlapping tiles"},
        {"help topic", "Tessaro &Handbook", "Tessaro Handbook", "F1", true, "Open the online help file"},
        {"help context", "What's &This", "What's This", "Shift+F1", true, "Show context-sensitive help"},
        {"help about", "&About Tessaro", "About Tessaro", "", true, "Show the application's About box"},
        {"help about qt", "About &Qt", "About Qt", "", false, "Show the Qt library's About box"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* a = action(c.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), c.menuText);
        EXPECT_EQ(a->iconText(), c.text);
        EXPECT_EQ(a->toolTip(), c.text);
        EXPECT_EQ(a->shortcut(), QKeySequence(c.key));
        EXPECT_EQ(!a->icon().isNull(), c.icon);
        EXPECT_EQ(a->statusTip(), c.statusTip);
        EXPECT_TRUE(a->whatsThis().startsWith("Use the <i>")) << qPrintable(a->whatsThis());
    }
    EXPECT_EQ(action("file open")->whatsThis(),
              "Use the <i>Open</i> command from the <i>File</i> menu or press <i>Ctrl+O</i> to open an object "
              "dictionary of a CANopen device from an <u>EDS-file</u>. For data accesses the EDS-file can be "
              "connected to a CANopen node in the present CANopen network.");
}

TEST_F(ShellTest, MenuBarMenusAndToolBarInTheirOrder)
{
    QStringList bar;
    for (QAction* a : m_frame->menuBar()->actions())
        bar << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(bar, QStringList({"&File", "&Device", "&Interface", "&Windows", "-", "&Help"}));

    EXPECT_EQ(entries(menu("file menu")->actions()),
              QStringList({"file open", "&Recently used", "-", "file print", "-", "file close", "file close all",
                           "-", "file exit"}));
    EXPECT_EQ(entries(menu("device menu")->actions()), QStringList({"device info"}));
    EXPECT_EQ(entries(menu("interface menu")->actions()),
              QStringList({"interface initialize", "-", "interface properties"}));
    EXPECT_TRUE(menu("windows menu")->actions().isEmpty());
    EXPECT_EQ(entries(menu("help menu")->actions()),
              QStringList({"help topic", "help context", "-", "help about", "help about qt"}));

    auto* toolBar = m_frame->findChild<QToolBar*>("file operations tool bar");
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->windowTitle(), "File Operations");
    EXPECT_EQ(m_frame->toolBarArea(toolBar), Qt::TopToolBarArea);
    EXPECT_EQ(entries(toolBar->actions()),
              QStringList({"file open", "-", "device info", "-", "help context", "help about"}));
}

TEST_F(ShellTest, MenuStatesWithoutDocuments)
{
    EXPECT_FALSE(action("device info")->isEnabled());
    showMenu(menu("file menu"));
    for (const char* name : {"file close", "file close all", "file print"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    for (const char* name : {"file open", "file exit"})
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    showMenu(menu("device menu"));
    EXPECT_FALSE(action("device info")->isEnabled());
    showMenu(menu("interface menu"));
    EXPECT_TRUE(action("interface initialize")->isEnabled());
    EXPECT_TRUE(action("interface properties")->isEnabled());

    showMenu(menu("windows menu"));
    EXPECT_EQ(entries(menu("windows menu")->actions()), QStringList({"file cascade", "file tile"}));
    EXPECT_FALSE(action("file cascade")->isEnabled());
    EXPECT_FALSE(action("file tile")->isEnabled());
}

TEST_F(ShellTest, WindowsMenuListsThreeDocumentsAndActivatesTheChosenOne)
{
    const QString files[] = {edsFile("pycanopen-sample.eds"), edsFile("rosc-schunk.eds"),
                             edsFile("pycanopen-datatypes.eds")};
    for (const QString& f : files)
        openThroughDialog(f);
    QList<QMdiSubWindow*> windows = documents();
    ASSERT_EQ(windows.size(), 3);
    workspace()->setActiveSubWindow(windows[1]);
    windows[2]->showMinimized();
    workspace()->setActiveSubWindow(windows[1]);
    flush();

    QMenu* windowsMenu = menu("windows menu");
    showMenu(windowsMenu);
    EXPECT_EQ(entries(windowsMenu->actions()),
              QStringList({"file cascade", "file tile", "-", files[0], files[1], files[2]}));
    EXPECT_TRUE(action("file cascade")->isEnabled());
    EXPECT_TRUE(action("file tile")->isEnabled());
    const QList<QAction*> items = windowsMenu->actions().mid(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(items[i]->isCheckable());
        EXPECT_EQ(items[i]->isChecked(), i == 1) << i;
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }

    items[2]->trigger();
    flush();
    EXPECT_EQ(workspace()->currentSubWindow(), windows[2]);
    EXPECT_FALSE(windows[2]->isMinimized());
    EXPECT_FALSE(windows[2]->isMaximized());

    // Tile leaves no two documents overlapping; Cascade lets them overlap.
    for (QMdiSubWindow* w : windows)
        w->showNormal();
    action("file tile")->trigger();
    flush();
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            EXPECT_FALSE(windows[i]->geometry().intersects(windows[j]->geometry())) << i << " " << j;
    action("file cascade")->trigger();
    flush();
    EXPECT_TRUE(windows[0]->geometry().intersects(windows[1]->geometry()));
}

TEST_F(ShellTest, OpeningShowsTheFirstDocumentMaximisedAndTheSecondNormally)
{
    const QString first = edsFile("pycanopen-sample.eds");
    openThroughDialog(first);
    ASSERT_EQ(documents().size(), 1);
    QMdiSubWindow* window = documents()[0];
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->windowTitle(), first);
    EXPECT_FALSE(window->windowIcon().isNull());
    auto* document = qobject_cast<CMDIWindow*>(window->widget());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getFileName(), first);
    EXPECT_EQ(document->getAccess(), nullptr);
    // The document's own status messages reach the main window's status bar.
    EXPECT_EQ(statusText(), QString("File %1 loaded in off-line mode").arg(first));
    // The workspace shows the maximised document's caption beside the main
    // window's own one, which has lost its version part.
    EXPECT_EQ(m_frame->windowTitle(), QString("Tessarium - [%1]").arg(first));

    openThroughDialog(edsFile("rosc-schunk.eds"));
    ASSERT_EQ(documents().size(), 2);
    EXPECT_FALSE(documents()[1]->isMaximized());
    EXPECT_FALSE(documents()[1]->isMinimized());
    documents()[0]->showNormal();
    EXPECT_EQ(m_frame->windowTitle(), "Tessarium");
}

TEST_F(ShellTest, CancelledOpenChangesNothing)
{
    m_frame->setWindowTitle(CMainFrame::startCaption(5));
    openThroughDialog(QString());
    EXPECT_TRUE(documents().isEmpty());
    EXPECT_EQ(statusText(), "Operation aborted");
    EXPECT_EQ(m_frame->windowTitle(), "Tessarium - Version 0.2 Build 5");
}

// Without waiting for a menu to be opened, the tool bar's Device Info and the
// other document commands follow the documents coming and going.
TEST_F(ShellTest, DocumentCommandsFollowDocumentsWithoutOpeningMenus)
{
    const char* names[] = {"file close", "file close all", "file print", "device info"};
    auto expectEnabled = [&](bool enabled) {
        for (const char* name : names)
            EXPECT_EQ(action(name)->isEnabled(), enabled) << name;
    };
    newDocument();
    expectEnabled(true);
    newDocument();
    action("file close")->trigger();
    flush();
    ASSERT_EQ(documents().size(), 1);
    expectEnabled(true);
    action("file close")->trigger();
    flush();
    ASSERT_TRUE(documents().isEmpty());
    expectEnabled(false);

    newDocument();
    newDocument();
    action("file close all")->trigger();
    flush();
    EXPECT_TRUE(documents().isEmpty());
    expectEnabled(false);
}

TEST_F(ShellTest, DeviceInfoShowsTheActiveDocumentsDialog)
{
    openThroughDialog(edsFile("pycanopen-sample.eds"));
    ASSERT_EQ(documents().size(), 1);
    QWidget* document = documents()[0]->widget();
    bool shown = false, ownedByDocument = false;
    ModalDriver driver;
    driver.expect([&](QWidget* w) {
        shown = true;
        for (QObject* o = w; o != nullptr; o = o->parent())
            ownedByDocument = ownedByDocument || o == document;
        w->close();
    });
    action("device info")->trigger();
    expectAllHandled(driver);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(ownedByDocument);
}

TEST_F(ShellTest, CommandBoxesHaveTheirCaptionsAndTexts)
{
    const struct
    {
        const char* action;
        const char* caption;
        const char* text;
        QMessageBox::Icon icon;
    } cases[] = {
        {"file print", "Tessaro - Print", "Sorry, not realized yet!", QMessageBox::Critical},
        {"help topic", "Tessaro - Help Topic", "Sorry, not realized yet!", QMessageBox::Critical},
        {"interface properties", "Tessaro - Interface Properties",
         "Interface not initialized.\n\nProbably no board present.", QMessageBox::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        ModalDriver driver;
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        driver.expect([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons().size();
            box->accept();
        });
        action(c.action)->setEnabled(true);
        action(c.action)->trigger();
        expectAllHandled(driver);
        EXPECT_EQ(caption, c.caption);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, 1);
    }
}

TEST_F(ShellTest, AboutBoxesAreCaptionedTessarium)
{
    ModalDriver driver;
    QString caption, text, qtCaption, qtText;
    driver.expectMessageBox(&caption, &text);
    action("help about")->trigger();
    driver.expectMessageBox(&qtCaption, &qtText);
    action("help about qt")->trigger();
    expectAllHandled(driver);
    EXPECT_EQ(caption, "Tessarium");
    EXPECT_TRUE(text.contains("Tessarium"));
    EXPECT_TRUE(text.contains(QString("Version 0.2 Build %1").arg(CMainFrame::programBuildNumber())));
    EXPECT_TRUE(text.contains("Copyright"));
    EXPECT_TRUE(text.contains("https://"));
    EXPECT_EQ(qtCaption, "Tessarium");
    EXPECT_TRUE(qtText.contains("Qt"));
}

TEST_F(ShellTest, WhatsThisEntersContextHelpMode)
{
    ASSERT_FALSE(QWhatsThis::inWhatsThisMode());
    action("help context")->trigger();
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    QWhatsThis::leaveWhatsThisMode();
}

TEST_F(ShellTest, ClosingTheMainWindowClosesEveryDocument)
{
    for (int i = 0; i < 3; ++i)
        newDocument();
    EXPECT_TRUE(m_frame->close());
    flush();
    EXPECT_TRUE(documents().isEmpty());
    EXPECT_FALSE(m_frame->isVisible());
}

TEST_F(ShellTest, ExitClosesTheMainWindow)
{
    newDocument();
    action("file exit")->trigger();
    flush();
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_TRUE(documents().isEmpty());
}

// A document that refuses to close stops the sequence: the documents before
// it are closed, it and the ones after it stay, and so does the main window.
class RefuseClose : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        return true;
    }
};

TEST_F(ShellTest, ARefusingDocumentKeepsTheMainWindowOpen)
{
    CMDIWindow* docs[3];
    for (CMDIWindow*& d : docs)
        d = newDocument();
    RefuseClose refuse;
    docs[1]->installEventFilter(&refuse);
    EXPECT_FALSE(m_frame->close());
    flush();
    ASSERT_EQ(documents().size(), 2);
    EXPECT_EQ(documents()[0]->widget(), docs[1]);
    EXPECT_EQ(documents()[1]->widget(), docs[2]);
    EXPECT_TRUE(m_frame->isVisible());
    docs[1]->removeEventFilter(&refuse);
}

} // namespace
