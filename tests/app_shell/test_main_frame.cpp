// The main window: caption and build number, actions, menus and their
// refresh, the Windows menu, opening documents, the help boxes and closing.
#include <QMessageBox>
#include <QToolBar>
#include <QWhatsThis>

#include "app/DeviceInfoDialog.h"
#include "app/EmbeddedImages.h"
#include "tests/app_shell/shell_fixture.h"

namespace {

// Drives a real main window much as a user would, triggering named actions, popping up menus and
// answering dialogs, and then checks captions, enabled states, document windows and status texts.
// The build number tests need no window, since they call static functions of CMainFrame; the
// others use the ShellTest fixture, which gives each of them a new frame over cleared settings. A
// command that opens a modal dialog does not return until the dialog closes, so its handler is
// registered with the ModalDriver before the action is triggered. Closed documents are deleted
// later, which is why flush() comes before the documents are counted.
TEST(BuildNumber, ScansTheRevisionKeyword)
{
    // The number follows C notation: 0x1F is 1 * 16 + 15 = 31, and the leading zero makes 010
    // octal, hence 8. The closing dollar sign may be missing, but the opening one may not. A
    // keyword without a number, an empty text and a null pointer all give 0.
    const struct {
        const char* keyword;
        int build;
    } cases[] = {
        {"$Rev: 63 $", 63}, {"$Rev: 0x1F $", 31}, {"$Rev: 010 $", 8}, {"$Rev: 7", 7},
        {"$Rev$", 0},       {"$Rev: $", 0},       {"Rev: 12 $", 0},   {"", 0},
        {nullptr, 0},
    };
    // The null case needs its own text, because streaming a null character pointer is undefined.
    for (const auto& c : cases)
        EXPECT_EQ(CMainFrame::buildNumber(c.keyword), c.build) << (c.keyword ? c.keyword : "(null)");
}

TEST(BuildNumber, CaptionAndAboutTextCarryIt)
{
    EXPECT_EQ(CMainFrame::startCaption(63), "Tessarium - Version 0.2 Build 63");
    // A keyword without a number still gives a complete caption, with build 0.
    EXPECT_EQ(CMainFrame::startCaption(CMainFrame::buildNumber("$Rev$")), "Tessarium - Version 0.2 Build 0");
    EXPECT_TRUE(CMainFrame::aboutText(0).contains("Version 0.2 Build 0"));

    // The program's own number is the commit count of the source tree,
    // counted by the test's build when it was configured.
    EXPECT_GT(TESSARO_EXPECTED_BUILD, 0);
    // The check above rules out 0, the value that buildNumber() gives for an unusable keyword, so
    // two failed counts cannot agree here by accident.
    EXPECT_EQ(CMainFrame::programBuildNumber(), TESSARO_EXPECTED_BUILD);
    EXPECT_EQ(CMainFrame::startCaption(CMainFrame::programBuildNumber()),
              "Tessarium - Version 0.2 Build " + QString::number(TESSARO_EXPECTED_BUILD));
}

TEST_F(ShellTest, WindowNameIconAndReadyMessage)
{
    EXPECT_EQ(m_frame->objectName(), "main window");
    EXPECT_FALSE(m_frame->windowIcon().isNull());
    EXPECT_EQ(statusText(), "Ready");
    // The text from version() has to name the source file, unlike the version number shown in the
    // caption.
    EXPECT_NE(QString(CMainFrame::version()).indexOf("MainFrame.cpp"), -1);
}

TEST_F(ShellTest, FourteenActionsWithTheirTextsKeysAndIcons)
{
    // Each row is found by its object name. The menu text carries the mnemonic ampersand, while
    // the plain text is expected both as icon text and as tool tip. An empty key means no shortcut
    // and a null icon means that the action must have none.
    const struct {
        const char* name;
        const char* menuText;
        const char* text;
        const char* key;
        const char* icon;
        const char* statusTip;
        const char* whatsThis;
    } cases[] = {
        {"file open", "&Open...", "Open", "Ctrl+O", "fileopen.png",
         "Open an object dictionary from an existing EDS-file and optionally connect it to a CANopen node",
         "Use the <i>Open</i> command from the <i>File</i> menu or press <i>Ctrl+O</i> to open an object "
         "dictionary of a CANopen device from an <u>EDS-file</u>. For data accesses the EDS-file can be "
         "connected to a CANopen node in the present CANopen network."},
        {"file print", "&Print...", "Print", "Ctrl+P", "fileprint.png", "Print the active object dictionary",
         "Use the <i>Print</i> command from the <i>File</i> menu or press <i>Ctrl+P</i> to print the active "
         "object dictionary."},
        {"file close", "&Close", "Close", "Ctrl+W", "fileclose.png", "Close the active object dictionary",
         "Use the <i>Close</i> command from the <i>File</i> menu or press <i>Ctrl+W</i> to close the active "
         "object dictionary."},
        {"file close all", "C&lose All", "Close All", "", nullptr, "Close all object dictionaries",
         "Use the <i>Close All</i> command from the <i>File</i> menu to close all object dictionaries"},
        {"file exit", "E&xit", "Exit", "Ctrl+Q", "exit.png", "Exit the application",
         "Use the <i>Exit</i> command from the <i>File</i> menu or press <i>Ctrl+Q</i> to exit the "
         "application."},
        {"device info", "Device &Info", "Device Info", "", "deviceinfo.png",
         "Show the DeviceInfo section from the active object dictionary",
         "Use the <i>Device Info</i> command from the <i>Device</i> menu to show the DeviceInfo section from "
         "the active object dictionary."},
        {"interface initialize", "&Initialize...", "Initialize", "", nullptr, "Initialize the CAN interface",
         "Use the <i>Initialize</i> command from the <i>Interface</i> menu to initialize the CAN interface."},
        {"interface properties", "&Properties...", "Properties", "", nullptr, "Show properties of the CAN interface",
         "Use the <i>Properties</i> command from the <i>Interface</i> menu to show properties of the CAN "
         "interface."},
        {"file cascade", "&Cascade", "Cascade", "", nullptr, "Arrange all windows so they overlap",
         "Use the <i>Cascade</i> command from the <i>Windows</i> menu to arrange all windows so they overlap"},
        {"file tile", "&Tile", "Tile", "", nullptr, "Arrange all windows as non-overlapping tiles",
         "Use the <i>Tile</i> command from the <i>Windows</i> menu to arrange all windows as non-overlapping "
         "tiles."},
        {"help topic", "Tessaro &Handbook", "Tessaro Handbook", "F1", "contents.png", "Open the online help file",
         "Use the <i>Contents</i> command from the <i>Help</i> menu or press <i>F1</i> key to open the online "
         "help file."},
        {"help context", "What's &This", "What's This", "Shift+F1", "contexthelp.png", "Show context-sensitive help",
         "Use the <i>What's This</i> command from the <i>Help</i> menu or press <i>Shift+F1</i> to show "
         "context-sensitive help for clicked on buttons, menus and windows."},
        {"help about", "&About Tessaro", "About Tessaro", "", "program.png", "Show the application's About box",
         "Use the <i>About</i> command from the <i>Help</i> menu to show program information, version number "
         "and copyright."},
        {"help about qt", "About &Qt", "About Qt", "", nullptr, "Show the Qt library's About box",
         "Use the <i>About Qt</i> command from the <i>Help</i> menu to show Qt library information, version "
         "number and copyright."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* a = action(c.name);
        // Fatal, because the following lines dereference the action.
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), c.menuText);
        EXPECT_EQ(a->iconText(), c.text);
        EXPECT_EQ(a->toolTip(), c.text);
        // An empty key text builds an empty sequence, which equals the shortcut of an action that
        // has none.
        EXPECT_EQ(a->shortcut(), QKeySequence(c.key));
        EXPECT_EQ(a->statusTip(), c.statusTip);
        EXPECT_EQ(a->whatsThis(), c.whatsThis);
        // The icon is the picture of that name from the program's own images.
        if (c.icon == nullptr) {
            EXPECT_TRUE(a->icon().isNull());
        } else {
            ASSERT_FALSE(a->icon().isNull());
            const QImage expected = uic_findImage(c.icon);
            ASSERT_FALSE(expected.isNull()) << c.icon;
            // The pixmap is requested at the image's own size so that nothing is scaled, and
            // converted to the image's format because QImage counts two different formats as
            // unequal even when the pixels look the same.
            const QImage shown = a->icon().pixmap(expected.size()).toImage().convertToFormat(expected.format());
            EXPECT_EQ(shown, expected) << c.icon;
        }
    }
}

TEST_F(ShellTest, MenuBarMenusAndToolBarInTheirOrder)
{
    QStringList bar;
    for (QAction* a : m_frame->menuBar()->actions())
        bar << (a->isSeparator() ? QString("-") : a->text());
    // The separator before Help is an entry of the menu bar itself and therefore counts in the
    // order.
    EXPECT_EQ(bar, QStringList({"&File", "&Device", "&Interface", "&Network", "&Windows", "-", "&Help"}));

    // entries() gives object names for plain actions but the title for a sub-menu, so the list of
    // recent files appears here under its visible text.
    EXPECT_EQ(entries(menu("file menu")->actions()), QStringList({"file open", "&Recently used", "-", "file print", "-",
                                                                  "file close", "file close all", "-", "file exit"}));
    EXPECT_EQ(entries(menu("device menu")->actions()), QStringList({"device info", "device download program"}));
    EXPECT_EQ(entries(menu("interface menu")->actions()),
              QStringList({"interface initialize", "-", "interface properties"}));
    // Empty until it is first opened: its entries are put in when the menu is about to show, as
    // the later tests see after showMenu().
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
    // Read before any menu has been shown, so the window must start with this command disabled and
    // not wait for a menu refresh.
    EXPECT_FALSE(action("device info")->isEnabled());
    // The states are read after the menu has been popped up and hidden again, because the
    // about-to-show refresh may change them.
    showMenu(menu("file menu"));
    for (const char* name : {"file close", "file close all", "file print"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    for (const char* name : {"file open", "file exit"})
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    showMenu(menu("device menu"));
    EXPECT_FALSE(action("device info")->isEnabled());
    // Without an interface and a connected document there is nothing to
    // download into.
    EXPECT_FALSE(action("device download program")->isEnabled());
    showMenu(menu("interface menu"));
    EXPECT_TRUE(action("interface initialize")->isEnabled());
    // Stays enabled without an interface, since the command then answers with a warning box.
    EXPECT_TRUE(action("interface properties")->isEnabled());

    showMenu(menu("windows menu"));
    // With no documents the list ends after the two arranging commands, without a trailing
    // separator.
    EXPECT_EQ(entries(menu("windows menu")->actions()), QStringList({"file cascade", "file tile"}));
    EXPECT_FALSE(action("file cascade")->isEnabled());
    EXPECT_FALSE(action("file tile")->isEnabled());
}

TEST_F(ShellTest, WindowsMenuListsThreeDocumentsAndActivatesTheChosenOne)
{
    // The items are the documents' captions, which say they are off-line.
    const QString kOffLine = QString::fromUtf8(" \u2014 off-line");
    const QString files[]
        = {edsFile("pycanopen-sample.eds"), edsFile("rosc-schunk.eds"), edsFile("pycanopen-datatypes.eds")};
    for (const QString& f : files)
        openThroughDialog(f);
    // Creation order makes windows[i] the document of files[i], and the index checks below depend
    // on that pairing.
    QList<QMdiSubWindow*> windows = documents();
    ASSERT_EQ(windows.size(), 3);
    workspace()->setActiveSubWindow(windows[1]);
    windows[2]->showMinimized();
    // Minimising the third window can move the activation, so the second one is made active again
    // before the menu is read.
    workspace()->setActiveSubWindow(windows[1]);
    flush();

    QMenu* windowsMenu = menu("windows menu");
    showMenu(windowsMenu);
    EXPECT_EQ(entries(windowsMenu->actions()), QStringList({"file cascade", "file tile", "-", files[0] + kOffLine,
                                                            files[1] + kOffLine, files[2] + kOffLine}));
    EXPECT_TRUE(action("file cascade")->isEnabled());
    EXPECT_TRUE(action("file tile")->isEnabled());
    // Skips Cascade, Tile and the separator, so that items[i] belongs to windows[i].
    const QList<QAction*> items = windowsMenu->actions().mid(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(items[i]->isCheckable());
        // The check mark belongs to the active document alone, here index 1.
        EXPECT_EQ(items[i]->isChecked(), i == 1) << i;
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
    }

    // The chosen document is the minimised one, so the command has to restore it as well as
    // activate it.
    items[2]->trigger();
    flush();
    // currentSubWindow() still answers when the application is not the active one, a case in which
    // activeSubWindow() may return null.
    EXPECT_EQ(workspace()->currentSubWindow(), windows[2]);
    EXPECT_FALSE(windows[2]->isMinimized());
    EXPECT_FALSE(windows[2]->isMaximized());

    // Tile leaves no two documents overlapping; Cascade lets them overlap.
    for (QMdiSubWindow* w : windows)
        w->showNormal();
    action("file tile")->trigger();
    flush();
    // Visits each pair once: 0 with 1, 0 with 2, and 1 with 2.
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
    // The workspace was empty, so this document fills it; the second one opened below must come up
    // in normal size.
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->windowTitle(), first + QString::fromUtf8(" \u2014 off-line"));
    EXPECT_FALSE(window->windowIcon().isNull());
    auto* document = qobject_cast<CMDIWindow*>(window->widget());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getFileName(), first);
    // A null access object is what off-line means for a document: it is connected to no node.
    EXPECT_EQ(document->getAccess(), nullptr);
    // The document's own status messages reach the main window's status bar.
    EXPECT_EQ(statusText(), QString("File %1 loaded in off-line mode").arg(first));
    // The workspace shows the maximised document's caption beside the main
    // window's own one, which has lost its version part.
    EXPECT_EQ(m_frame->windowTitle(), QString("Tessarium - [%1]").arg(first + QString::fromUtf8(" \u2014 off-line")));

    openThroughDialog(edsFile("rosc-schunk.eds"));
    ASSERT_EQ(documents().size(), 2);
    EXPECT_FALSE(documents()[1]->isMaximized());
    EXPECT_FALSE(documents()[1]->isMinimized());
    // With the first document back to normal size, the frame drops the bracketed caption. What
    // remains is the bare name, so the version part does not come back.
    documents()[0]->showNormal();
    EXPECT_EQ(m_frame->windowTitle(), "Tessarium");
}

TEST_F(ShellTest, CancelledOpenChangesNothing)
{
    // A made-up build number marks the caption, so the last check would notice if a cancelled
    // command had shortened it.
    m_frame->setWindowTitle(CMainFrame::startCaption(5));
    // An empty path makes the dialog handler reject the dialog instead of choosing a file.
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
    // Checks the four commands together and names the one that differs in the failure message.
    auto expectEnabled = [&](bool enabled) {
        for (const char* name : names)
            EXPECT_EQ(action(name)->isEnabled(), enabled) << name;
    };
    newDocument();
    expectEnabled(true);
    newDocument();
    // One of two documents closes, so the commands must stay enabled; they go off only after the
    // last one has closed.
    action("file close")->trigger();
    flush();
    ASSERT_EQ(documents().size(), 1);
    expectEnabled(true);
    action("file close")->trigger();
    flush();
    ASSERT_TRUE(documents().isEmpty());
    expectEnabled(false);

    // The second round starts from disabled commands. Close All must be enabled again by the new
    // documents, because triggering a disabled action does nothing.
    newDocument();
    newDocument();
    action("file close all")->trigger();
    flush();
    EXPECT_TRUE(documents().isEmpty());
    expectEnabled(false);
}

TEST_F(ShellTest, DeviceInfoShowsTheActiveDocumentsDialog)
{
    const QString sheet = edsFile("pycanopen-sample.eds");
    openThroughDialog(sheet);
    ASSERT_EQ(documents().size(), 1);
    QWidget* document = documents()[0]->widget();
    bool isDeviceInfo = false, ownedByDocument = false;
    QString name, caption;
    ModalDriver driver;
    // The handler copies out what the test needs while the dialog is open, since the dialog may no
    // longer exist once trigger() returns. Closing it is what lets trigger() return.
    driver.expect([&](QWidget* w) {
        isDeviceInfo = qobject_cast<CDeviceInfoDialog*>(w) != nullptr;
        name = w->objectName();
        caption = w->windowTitle();
        ownedByDocument = w->parent() == document;
        w->close();
    });
    action("device info")->trigger();
    expectAllHandled(driver);
    EXPECT_TRUE(isDeviceInfo);
    EXPECT_EQ(name, "Device Info dialog");
    // The dialog shows the plain path, without the off-line note that the document window adds to
    // its caption.
    EXPECT_EQ(caption, sheet);
    EXPECT_TRUE(ownedByDocument);
}

TEST_F(ShellTest, CommandBoxesHaveTheirCaptionsAndTexts)
{
    const struct {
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
        // NoIcon and a button count of 0 differ from each expected value, so a handler that never
        // ran cannot pass the checks below.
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
        // Print is disabled while no document is open, and a disabled action ignores trigger(), so
        // the test enables the command by hand.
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
    // One driver serves both boxes in turn. Each expectation is registered just before its own
    // trigger, so the texts cannot end up in the wrong variables.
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
    // The Qt box must carry the program's caption as well.
    EXPECT_EQ(qtCaption, "Tessarium");
    EXPECT_TRUE(qtText.contains("Qt"));
}

TEST_F(ShellTest, WhatsThisEntersContextHelpMode)
{
    // The mode belongs to the whole application, so the test first makes sure that it starts
    // switched off.
    ASSERT_FALSE(QWhatsThis::inWhatsThisMode());
    action("help context")->trigger();
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    // Left on, the mode would outlast this window and affect the tests that follow.
    QWhatsThis::leaveWhatsThisMode();
}

TEST_F(ShellTest, ClosingTheMainWindowClosesEveryDocument)
{
    for (int i = 0; i < 3; ++i)
        newDocument();
    // close() returns true only when the close event was accepted, which here needs the agreement
    // of all three documents.
    EXPECT_TRUE(m_frame->close());
    flush();
    // The fixture still owns the frame, which closing only hides, so its workspace can be asked
    // until teardown.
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
    // Ignoring the event makes the document's close() return false. Returning true keeps the event
    // from the document's own handler, which might accept it after all; other events pass through
    // untouched.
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
    // The filter sits on the inner document, not on its sub-window. A QMdiSubWindow asks its
    // widget to close first and stays open when the widget refuses.
    docs[1]->installEventFilter(&refuse);
    EXPECT_FALSE(m_frame->close());
    flush();
    // Of three documents the first has closed, the second refused and the third was left alone, so
    // two remain. docs[0] may no longer be used, as flush() has run the pending deletions.
    ASSERT_EQ(documents().size(), 2);
    EXPECT_EQ(documents()[0]->widget(), docs[1]);
    EXPECT_EQ(documents()[1]->widget(), docs[2]);
    EXPECT_TRUE(m_frame->isVisible());
    // Lets the document close normally again before the fixture takes the window down.
    docs[1]->removeEventFilter(&refuse);
}

}  // namespace
