// The connect-node dialog's outcomes and the device-info dialog's four pages.
#include "tests/app_window/window_support.h"

#include "app/ConnectNodeDialog.h"
#include "app/DeviceInfoDialog.h"
#include "dic/CANopenReader.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Searches the whole tree below parent by object name and type. A miss is recorded as a failure
// naming the widget, and null still goes back to the caller. It uses EXPECT because the ASSERT
// macros return without a value and so can't stand in a function that returns one.
template <class T>
T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Reads a line edit's text and gives "<missing>" when there is no such edit. Some tests expect an
// empty text, and the placeholder keeps an absent widget from passing as an empty one.
QString line(QWidget* page, const char* name)
{
    QLineEdit* edit = child<QLineEdit>(page, name);
    return edit ? edit->text() : QString("<missing>");
}

}  // namespace

// Checks the dialog as constructed, before it is ever run: no connection is flagged and the spin
// box stands at node 1.
TEST(ConnectNodeDialog, OffersNodes1To127)
{
    CConnectNodeDialog dialog;
    EXPECT_EQ(dialog.objectName(), QString("Connect Node dialog"));
    EXPECT_EQ(dialog.windowTitle(), QString("Connect a Node"));
    EXPECT_GE(dialog.width(), 500);
    EXPECT_GE(dialog.height(), 310);
    EXPECT_FALSE(dialog.getConnectFlag());
    // A name handed to the constructor takes the place of the default object name checked above.
    EXPECT_EQ(CConnectNodeDialog(nullptr, "named").objectName(), QString("named"));

    auto* list = child<QListWidget>(&dialog, "Node-Id. list box");
    ASSERT_EQ(list->count(), 127);
    // Rows count from 0 and nodes from 1, so row 0 reads "Node 1" and row 126 "Node 127". ASSERT
    // ends the test at the first wrong row instead of reporting up to 127 of them.
    for (int i = 0; i < list->count(); ++i)
        ASSERT_EQ(list->item(i)->text(), QString("Node %1").arg(i + 1));
    auto* spin = child<QSpinBox>(&dialog, "Node-Id. spin box");
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 127);
    EXPECT_EQ(spin->value(), 1);
    EXPECT_EQ(child<QLabel>(&dialog, "Node-Id. text label")->buddy(), spin);
    EXPECT_EQ(child<QLabel>(&dialog, "1,..,127 text label")->text(), QString("(1,..,127)"));
    auto* connect = child<QPushButton>(&dialog, "Connect push button");
    // Being the default button is what lets Enter connect from elsewhere in the dialog, which the
    // Outcomes test relies on.
    EXPECT_TRUE(connect->isDefault());
    EXPECT_EQ(connect->toolTip(), QString("On-line mode "));
    EXPECT_EQ(child<QPushButton>(&dialog, "Offline push button")->toolTip(), QString("Off-line mode"));
    EXPECT_EQ(child<QPushButton>(&dialog, "Search node push button")->text(), QString("&Search node"));
}

// Runs a new dialog for each row of a table. The handler performs one user action while exec()
// blocks, then the result code, the connect flag and the node number are compared with the row.
TEST(ConnectNodeDialog, Outcomes)
{
    enum Action {
        doubleClick42,
        clickThenConnect,
        pressEnter,
        enterAtOpening,
        enterOnOffline,
        enterOnSearch,
        spaceOnOffline,
        offline,
        escape
    };
    // Result and flag are separate columns because Offline accepts the dialog just as Connect
    // does, and the flag alone tells them apart. Only Escape rejects, and even then the node
    // number stays readable as 7.
    const struct {
        const char* name;
        Action action;
        int result;
        bool flag;
        int nodeId;
    } cases[] = {
        {"double-click Node 42", doubleClick42, QDialog::Accepted, true, 42},
        {"single click does not change the spin box", clickThenConnect, QDialog::Accepted, true, 7},
        {"Enter connects with the spin box value", pressEnter, QDialog::Accepted, true, 7},
        // Enter wherever the focus rests when the dialog opens: Connect with node 1.
        {"Enter on the untouched dialog connects node 1", enterAtOpening, QDialog::Accepted, true, 1},
        // Enter belongs to Connect, the default button, even while Offline or
        // Search node has the focus; the space bar presses the focused button.
        {"Enter while Offline has the focus", enterOnOffline, QDialog::Accepted, true, 7},
        {"Enter while Search node has the focus", enterOnSearch, QDialog::Accepted, true, 7},
        {"space on Offline", spaceOnOffline, QDialog::Accepted, false, 7},
        {"offline", offline, QDialog::Accepted, false, 7},
        {"escape", escape, QDialog::Rejected, false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CConnectNodeDialog dialog;
        // The preset 7 differs from the initial 1 and from the list rows used below (nodes 42 and
        // 9), so the returned number shows where it came from. The untouched case must skip it,
        // since it expects the initial 1.
        if (c.action != enterAtOpening)
            child<QSpinBox>(&dialog, "Node-Id. spin box")->setValue(7);
        // The handler has to be in place before exec(), which does not return until the dialog has
        // closed.
        NextModal driver([&](QWidget* modal) {
            auto* list = child<QListWidget>(modal, "Node-Id. list box");
            switch (c.action) {
            case doubleClick42: {
                // Row 41 is "Node 42", the number the case expects instead of the preset 7.
                QListWidgetItem* item = list->item(41);
                // Scrolling comes first: visualItemRect() gives viewport coordinates that depend
                // on the scroll position, and a row outside the viewport can't be hit by the
                // mouse.
                list->scrollToItem(item);
                const QPoint at = list->visualItemRect(item).center();
                // An item view takes a double click on the item its press hit.
                QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                break;
            }
            case clickThenConnect: {
                // Row 8 is "Node 9". The click makes it the current row, yet Connect must still
                // return the 7 of the spin box.
                QListWidgetItem* item = list->item(8);
                list->scrollToItem(item);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list->visualItemRect(item).center());
                EXPECT_EQ(list->currentRow(), 8);
                child<QPushButton>(modal, "Connect push button")->click();
                break;
            }
            case pressEnter: QTest::keyClick(child<QSpinBox>(modal, "Node-Id. spin box"), Qt::Key_Return); break;
            case enterAtOpening:
                // focusWidget() is null when no child of the dialog has taken the focus; the key
                // then goes to the dialog itself.
                QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Return);
                break;
            case enterOnOffline:
            case enterOnSearch: {
                auto* button = child<QPushButton>(modal, c.action == enterOnOffline ? "Offline push button"
                                                                                    : "Search node push button");
                // Keyboard focus takes effect only in an active window. Without the wait,
                // QApplication::focusWidget() could still be null or another widget in the check
                // below.
                EXPECT_TRUE(QTest::qWaitForWindowActive(modal));
                button->setFocus();
                EXPECT_EQ(QApplication::focusWidget(), button);
                BoxSeen box;
                // Set up before the key press because a message box would block inside it. If
                // Enter pressed Search node, this handler would accept the box and the check below
                // would fail with its text, instead of the test hanging.
                NextModal inner(acceptBox(&box));  // a box would be the Search node's
                QTest::keyClick(button, Qt::Key_Return);
                EXPECT_FALSE(inner.seen()) << box.text.toStdString();
                break;
            }
            case spaceOnOffline: {
                auto* button = child<QPushButton>(modal, "Offline push button");
                EXPECT_TRUE(QTest::qWaitForWindowActive(modal));
                button->setFocus();
                // A push button clicks when the space bar is released, and keyClick() sends both
                // the press and the release.
                QTest::keyClick(button, Qt::Key_Space);
                break;
            }
            case offline: child<QPushButton>(modal, "Offline push button")->click(); break;
            case escape: QTest::keyClick(modal, Qt::Key_Escape); break;
            }
            // An action that fails to end the dialog would leave exec() waiting for ever. Closing
            // it here turns that into a recorded failure and lets the remaining cases run.
            if (modal->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                modal->close();
            }
        });
        EXPECT_EQ(dialog.exec(), c.result);
        // Confirms that the handler met a dialog, so the values compared here stem from its
        // action.
        EXPECT_TRUE(driver.seen());
        EXPECT_EQ(dialog.getConnectFlag(), c.flag);
        EXPECT_EQ(dialog.getNodeId(), c.nodeId);
    }
}

// Works with two nested handlers: the outer one acts on the dialog, the inner one on the message
// box that the Search node button opens on top of it.
TEST(ConnectNodeDialog, SearchNodeIsNotRealizedAndKeepsTheDialogOpen)
{
    CConnectNodeDialog dialog;
    BoxSeen box;
    bool stillOpen = false;
    NextModal driver([&](QWidget* modal) {
        // Must exist before the click, since the click does not return until the box has been
        // closed.
        NextModal inner(acceptBox(&box));
        child<QPushButton>(modal, "Search node push button")->click();  // runs the box to its end
        EXPECT_TRUE(inner.seen());
        // Noted before Offline is pressed, because that press closes the dialog and would hide the
        // answer.
        stillOpen = modal->isVisible();
        child<QPushButton>(modal, "Offline push button")->click();
    });
    EXPECT_EQ(dialog.exec(), int(QDialog::Accepted));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(box.caption, QString("Tessaro - Search node"));
    EXPECT_EQ(box.text, QString("Sorry, not realized yet!"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
}

namespace {

/* Loads a data sheet into a dictionary through the real loader. */
bool load(CCANopen& dictionary, const QString& path)
{
    // The reader fills the dictionary it is given by pointer, so the caller's object must outlive
    // this call.
    CCANopenReader reader(&dictionary, CCANopen::typeEDS);
    // The loader reports success as a non-zero number. The temporary byte array lives until the
    // end of the full expression, so the pointer stays valid throughout the load.
    return reader.load(path.toLocal8Bit().constData()) != 0;
}

}  // namespace

// Follows a data sheet from its text through the file and the real loader into the dialog, then
// compares the pages line by line.
TEST(DeviceInfoDialog, FourPagesFromTheDataSheet)
{
    const QString path = writeSheet("info.eds", browseSheet());
    CCANopen dictionary;
    ASSERT_TRUE(load(dictionary, path));
    CDeviceInfoDialog dialog;
    EXPECT_EQ(dialog.objectName(), QString("Device Info dialog"));
    EXPECT_TRUE(dialog.populate(&dictionary));
    EXPECT_EQ(dialog.windowTitle(), dictionary.getFileName());

    auto* tabs = child<QTabWidget>(&dialog, "device info tab widget");
    ASSERT_EQ(tabs->count(), 4);
    const char* const titles[] = {"Device Info (1)", "DeviceInfo (2)", "DeviceInfo (3)", "File Info"};
    const char* const pages[] = {"page 1 widget", "page 2 widget", "page 3 widget", "page 4 widget"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tabs->tabText(i), QString(titles[i]));
        EXPECT_EQ(tabs->widget(i)->objectName(), QString(pages[i]));
    }
    // The pages serve as separate search roots because names repeat: "description line edit"
    // exists on both page 1 and page 4, and a search from the dialog could return either.
    QWidget* page1 = tabs->widget(0);
    QWidget* page2 = tabs->widget(1);
    QWidget* page3 = tabs->widget(2);
    QWidget* page4 = tabs->widget(3);

    const struct {
        QWidget* page;
        const char* edit;
        const char* text;
    } rows[] = {
        {page1, "vendor name line edit", "Tessaro Test Works"},
        {page1, "vendor number line edit", "4660"},
        {page1, "product name line edit", "Browse Node"},
        {page1, "product number line edit", "42"},
        {page1, "revision number line edit", "2.3"},
        {page1, "order code line edit", "BN-1"},
        {page1, "description line edit", "Sheet for browsing"},
        // Only 125 and 250 kbit/s (and 100, which has no line) are supported.
        {page2, "baudrate 1000 line edit", "1.0 MBit/s  is not supported"},
        {page2, "baudrate 800 line edit", "800 kBit/s  is not supported"},
        {page2, "baudrate 500 line edit", "500 kBit/s  is not supported"},
        {page2, "baudrate 250 line edit", "250 kBit/s  is supported"},
        {page2, "baudrate 125 line edit", "125 kBit/s  is supported"},
        {page2, "baudrate 50 line edit", "50 kBit/s  is not supported"},
        {page2, "baudrate 20 line edit", "20 kBit/s  is not supported"},
        {page2, "baudrate 10 line edit", "10 kBit/s  is not supported"},
        {page3, "bootup master line edit", "is not supported"},
        {page3, "bootup slave line edit", "is supported"},
        {page3, "number of PDOs line edit", "4 RxPDO(s) and 2 TxPDO(s) supported"},
        {page3, "granularity line edit", "8 - dynamic mapping supported"},
        {page3, "dynamic channels line edit", "is not supported"},
        {page3, "group messaging line edit", "is not supported"},
        {page3, "layer settings line edit", "is supported"},
        {page4, "file name line edit", ""},  // the loader's file name, checked below
        {page4, "file version line edit", "3"},
        {page4, "EDS version line edit", "4.0"},
        {page4, "author line edit", "Window Tests"},
        {page4, "company line edit", ""},
        {page4, "date line edit", "12-16-2026 09:30AM"},
        {page4, "description line edit", "Sheet for browsing"},
    };
    // The text is compared first through line(), then the edit itself is fetched for its read-only
    // state and help texts. Tool tip and What's This text need only be non-empty here.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edit);
        if (QString(row.edit) == "file name line edit")
            EXPECT_EQ(line(row.page, row.edit), dictionary.getFileName());
        else
            EXPECT_EQ(line(row.page, row.edit), QString(row.text));
        QLineEdit* edit = child<QLineEdit>(row.page, row.edit);
        // Stops the test before a missing edit is dereferenced; line() above has already reported
        // it as "<missing>".
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_FALSE(edit->toolTip().isEmpty());
        EXPECT_FALSE(edit->whatsThis().isEmpty());
    }
    // Eight matches the eight baud rate rows of the table. The count catches an additional line,
    // which the table by itself would not notice.
    EXPECT_EQ(page2->findChildren<QLineEdit*>().size(), 8);
    // Counting from 0 at 1000 kbit/s and giving 100 kbit/s its place between 125 and 50, the 50
    // kbit/s line comes to 6.
    EXPECT_EQ(child<QLineEdit>(page2, "baudrate 50 line edit")->toolTip(), QString("Baud rate index 6"));
    EXPECT_EQ(child<QLabel>(page2, "baudrate text label")->text(), QString("Baud rate:"));
    EXPECT_EQ(child<QLabel>(page1, "order code text label")->buddy(), child<QLineEdit>(page1, "order code line edit"));
    EXPECT_EQ(child<QLineEdit>(page1, "order code line edit")->toolTip(), QString("Oder code"));
    EXPECT_EQ(child<QLineEdit>(page4, "company line edit")->whatsThis(), QString("TBD"));

    // Every row of the largest page fits the initial size.
    const QSize needed = dialog.minimumSizeHint();
    EXPECT_GE(dialog.width(), needed.width());
    EXPECT_GE(dialog.height(), needed.height());
}

// The revision shows the upper 16 bits, a dot and the lower 16 bits, both in decimal and unsigned:
// 0xFFFF0001 becomes 65535.1. Granularity is shown in decimal too, so 0x40 reads 64, and 0 is the
// value that means the mapping can't be changed.
TEST(DeviceInfoDialog, RevisionAndGranularityTexts)
{
    const struct {
        const char* revision;
        const char* granularity;
        const char* revisionText;
        const char* granularityText;
    } cases[] = {
        {"0x00020003", "8", "2.3", "8 - dynamic mapping supported"},
        {"0x00010000", "0", "1.0", "0 - mapping not modifiable"},
        {"0xFFFF0001", "1", "65535.1", "1 - dynamic mapping supported"},
        {"0", "0x40", "0.0", "64 - dynamic mapping supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        QByteArray text = browseSheet();
        // replace() does nothing when the text is absent, so both keys must be spelled exactly as
        // browseSheet() writes them. Otherwise the sheet keeps 2.3 and 8, and the later rows fail.
        text.replace("RevisionNumber=0x00020003", QByteArray("RevisionNumber=") + c.revision);
        text.replace("Granularity=8", QByteArray("Granularity=") + c.granularity);
        CCANopen dictionary;
        ASSERT_TRUE(load(dictionary, writeSheet("revision.eds", text)));
        CDeviceInfoDialog dialog;
        ASSERT_TRUE(dialog.populate(&dictionary));
        EXPECT_EQ(line(&dialog, "revision number line edit"), QString(c.revisionText));
        EXPECT_EQ(line(&dialog, "granularity line edit"), QString(c.granularityText));
    }
}

// A sheet without device information must still give a usable file page, while the three device
// pages stay empty.
TEST(DeviceInfoDialog, WithoutDeviceInformation)
{
    // No device information section and a creation date without a time.
    const QByteArray text = "[FileInfo]\n"
                            "FileName=bare.eds\n"
                            "FileVersion=7\n"
                            "CreatedBy=Nobody\n"
                            "CreationDate=01-02-2026\n"
                            "Description=not shown anywhere\n"
                            "\n"
                            "[MandatoryObjects]\n"
                            "SupportedObjects=1\n"
                            "1=0x1000\n"
                            "\n"
                            "[1000]\n"
                            "ParameterName=Device type\n"
                            "ObjectType=0x7\n"
                            "DataType=0x0007\n"
                            "AccessType=ro\n";
    CCANopen dictionary;
    ASSERT_TRUE(load(dictionary, writeSheet("bare.eds", text)));
    // Precondition of the test: with the section absent, the loader leaves this pointer null.
    ASSERT_EQ(dictionary.m_deviceInfo, nullptr);
    CDeviceInfoDialog dialog;
    // False reports the absent device information, not an abandoned fill: the file page and the
    // window title checked below are set all the same.
    EXPECT_FALSE(dialog.populate(&dictionary));
    auto* tabs = child<QTabWidget>(&dialog, "device info tab widget");
    for (int page = 0; page < 3; ++page)
        for (QLineEdit* edit : tabs->widget(page)->findChildren<QLineEdit*>())
            EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
    QWidget* page4 = tabs->widget(3);
    EXPECT_EQ(line(page4, "file version line edit"), QString("7"));
    // The sheet gives no EDS version, so 3.0 is the default.
    EXPECT_EQ(line(page4, "EDS version line edit"), QString("3.0"));
    EXPECT_EQ(line(page4, "author line edit"), QString("Nobody"));
    // The date line joins date and time with a blank, which remains at the end when the time is
    // empty.
    EXPECT_EQ(line(page4, "date line edit"), QString("01-02-2026 "));
    // The sheet's [FileInfo] section has a Description, but its text must not turn up here.
    EXPECT_EQ(line(page4, "description line edit"), QString());
    EXPECT_EQ(dialog.windowTitle(), dictionary.getFileName());
}

// The dictionary was never loaded. The result of populate() is ignored because only closing by the
// OK button matters here.
TEST(DeviceInfoDialog, OkClosesIt)
{
    CCANopen dictionary;
    CDeviceInfoDialog dialog;
    dialog.populate(&dictionary);
    NextModal driver([](QWidget* modal) { child<QPushButton>(modal, "OK push button")->click(); });
    EXPECT_EQ(dialog.exec(), int(QDialog::Accepted));
    EXPECT_TRUE(driver.seen());
}
