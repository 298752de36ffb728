// The recently used files: move to front, at most ten, removal on failure,
// the sub-menu, and opening from it.  The list lives in the settings store.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tests/app_shell/shell_fixture.h"

namespace {

// Settings key of one list position, counted from 1. Tests write and read these keys directly
// through store() and stored(), so the list can be set up and checked without going through the
// main window.
QString key(int position)
{
    return QString("/Tessarium/Recent File List/File%1").arg(position);
}

// Writes only as many positions as there are files and leaves higher ones untouched, so a shorter
// list does not erase a longer one stored before.
void store(const QStringList& files)
{
    CTessaroSettings settings;
    for (int i = 0; i < files.size(); ++i)
        settings.setValue(key(i + 1), files[i]);
}

// Positions 1 to 10 as stored; "" for empty or missing ones.
QStringList stored()
{
    CTessaroSettings settings;
    QStringList list;
    for (int i = 1; i <= 10; ++i)
        list << settings.value(key(i)).toString();
    return list;
}

// Brings an expected list to the ten entries stored() returns: {A, C} becomes A, C and eight empty
// strings. A null QString compares equal to an empty one.
QStringList padded(QStringList list)
{
    while (list.size() < 10)
        list << QString();
    return list;
}

class RecentFilesTest : public ShellTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first. A fatal failure here keeps gtest from running the test
        // body, so no test works with paths in an invalid directory.
        ShellTest::SetUp();
        ASSERT_TRUE(m_temp.isValid());
    }

    // A file that exists but is no data sheet: loading it fails.
    QString brokenFile(const char* name)
    {
        const QString path = m_temp.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The text reaches the disk when the destructor of file closes it on return, before a
        // caller can open the path.
        file.write("this is no data sheet\n");
        return path;
    }

    // Texts of the menu's entries after showing it, with disabled ones prefixed so that a
    // placeholder cannot pass for a file.
    QStringList recentMenu()
    {
        showMenu(menu("recently used menu"));
        QStringList list;
        for (QAction* a : menu("recently used menu")->actions())
            list << (a->isEnabled() ? a->text() : "(disabled) " + a->text());
        return list;
    }

    QTemporaryDir m_temp;
};

TEST_F(RecentFilesTest, SuccessfulOpeningMovesTheFileToTheFront)
{
    const QString A = edsFile("pycanopen-sample.eds"), B = edsFile("rosc-schunk.eds"), C = edsFile("rosc-prl120.eds"),
                  D = edsFile("pycanopen-datatypes.eds");
    const struct {
        QStringList before;
        QString opened;
        QStringList after;
    } cases[] = {
        {{A, B, C}, B, {B, A, C}},
        {{A, B, C}, D, {D, A, B, C}},
        {{}, A, {A}},
        {{A}, A, {A}},
        // Names differ in letter case: a different entry.
        {{QString(A).replace("pycanopen-sample", "PYCANOPEN-SAMPLE")},
         A,
         {A, QString(A).replace("pycanopen-sample", "PYCANOPEN-SAMPLE")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.opened));
        // Without this, positions from the previous case would remain: the case starting from {}
        // would still find D, A, B, C.
        CTessaroSettings().clear();
        store(c.before);
        openThroughDialog(c.opened);
        EXPECT_EQ(stored(), padded(c.after));
    }
}

TEST_F(RecentFilesTest, AFullListDropsItsTenthEntry)
{
    QStringList ten;
    // These files are never created; the list holds plain names, and nothing here opens them.
    for (int i = 1; i <= 10; ++i)
        ten << m_temp.filePath(QString("old%1.eds").arg(i));
    store(ten);
    const QString fresh = edsFile("pycanopen-sample.eds");
    openThroughDialog(fresh);
    // Keeps old1 to old9; with the fresh file in front that makes ten again, so old10 is dropped
    // and no padding is needed.
    QStringList expected = ten.mid(0, 9);
    expected.prepend(fresh);
    EXPECT_EQ(stored(), expected);
}

TEST_F(RecentFilesTest, FailedOpeningRemovesTheFileAndKeepsTheEmptyDocument)
{
    const QString A = edsFile("pycanopen-sample.eds"), C = edsFile("rosc-prl120.eds");
    const QString B = brokenFile("broken.eds");
    store({A, B, C});
    m_frame->setWindowTitle(CMainFrame::startCaption(5));

    ModalDriver driver;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Both answers are queued before the trigger, in the order the dialogs appear: first the file
    // dialog, then the error box.
    expectFileDialog(driver, B);
    driver.expectMessageBox(&caption, &text, &icon);
    action("file open")->trigger();
    flush();
    expectAllHandled(driver);
    EXPECT_EQ(caption, "Tessaro - Load document");
    EXPECT_EQ(text, "File " + B + " could not be loaded");
    EXPECT_EQ(icon, QMessageBox::Critical);
    // B leaves no gap: C moves up from position 3 to 2.
    EXPECT_EQ(stored(), padded({A, C}));
    EXPECT_EQ(recentMenu(), QStringList({A, C}));
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents()[0]->windowTitle(), "unnamed document");
    // A maximised document puts its own title into the frame's caption, so it is restored before
    // the plain caption is checked.
    documents()[0]->showNormal();
    EXPECT_EQ(m_frame->windowTitle(), "Tessarium");
}

TEST_F(RecentFilesTest, MenuShowsTheStoredFilesOrAPlaceholder)
{
    EXPECT_EQ(recentMenu(), QStringList({"(disabled) <recently used files>"}));
    const QString A = m_temp.filePath("a.eds"), B = m_temp.filePath("b.eds");
    // The empty position 2 must be skipped, not shown as a blank entry.
    store({A, "", B});
    EXPECT_EQ(recentMenu(), QStringList({A, B}));
    for (QAction* a : menu("recently used menu")->actions())
        EXPECT_TRUE(a->shortcut().isEmpty());
}

TEST_F(RecentFilesTest, ChoosingAnEntryOpensIt)
{
    const QString A = edsFile("pycanopen-sample.eds"), B = edsFile("rosc-schunk.eds");
    store({A, B});
    // Called to show the menu before its actions are indexed; the returned texts are not needed.
    recentMenu();
    ModalDriver driver;
    // Actions count from 0, stored positions from 1, so this is B.
    menu("recently used menu")->actions().at(1)->trigger();
    flush();
    expectAllHandled(driver);
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents()[0]->windowTitle(), B + QString::fromUtf8(" \u2014 off-line"));
    EXPECT_TRUE(documents()[0]->isMaximized());
    EXPECT_EQ(stored(), padded({B, A}));
    documents()[0]->showNormal();
    EXPECT_EQ(m_frame->windowTitle(), "Tessarium");
}

TEST_F(RecentFilesTest, ChoosingAnEntryThatNoLongerLoadsRemovesIt)
{
    // The file does exist; its content is what makes loading fail.
    const QString A = edsFile("pycanopen-sample.eds"), gone = brokenFile("garbled.eds");
    store({gone, A});
    recentMenu();
    ModalDriver driver;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the error box is queued, since choosing an entry involves no file dialog.
    driver.expectMessageBox(&caption, &text, &icon);
    menu("recently used menu")->actions().at(0)->trigger();
    flush();
    expectAllHandled(driver);
    EXPECT_EQ(caption, "Tessaro - Load document");
    EXPECT_EQ(text, "File " + gone + " could not be loaded");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(stored(), padded({A}));
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(documents()[0]->windowTitle(), "unnamed document");
}

}  // namespace
