// A data sheet opened for a node of the network window is checked against
// the node: the sheet's device information (vendor and product number)
// against the identity object the scan read.  A sheet of another device is
// opened only when the user says so, and remembered for the device only when
// the user asks for that too.  A document opened from the network window can
// have its sheet chosen again from the Device menu.
#include "tests/app_network/network_fixture.h"

#include "app/MDIWindow.h"
#include "app/TessaroSettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>

namespace {

// What a handler saw of the mismatch box.
struct SBoxSeen {
    QString caption, text;
    bool rememberOffered = false;
    bool rememberChecked = true;
    QString defaultButton;
};

class DataSheetCheck : public NetworkTest
{
protected:
    // Picks `file` in the node's file dialog.
    static ModalDriver::Handler pick(const QString& file)
    {
        return [file](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
            dialog->selectFile(file);
            static_cast<QDialog*>(dialog)->accept();
        };
    }
    // Presses the mismatch box's button of this object name, first ticking
    // "remember" when asked to.
    static ModalDriver::Handler answer(const char* button, SBoxSeen* seen, bool remember = false)
    {
        return [button, seen, remember](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->objectName().toStdString();
            EXPECT_EQ(box->objectName(), QString("data sheet mismatch box"));
            if (seen != nullptr) {
                seen->caption = box->windowTitle();
                seen->text = box->text();
                seen->rememberOffered = box->checkBox() != nullptr;
                seen->rememberChecked = box->checkBox() != nullptr && box->checkBox()->isChecked();
                seen->defaultButton = box->defaultButton() ? box->defaultButton()->objectName() : QString();
            }
            if (remember && box->checkBox() != nullptr)
                box->checkBox()->setChecked(true);
            auto* b = box->findChild<QPushButton*>(button);
            ASSERT_NE(b, nullptr) << button;
            b->click();
        };
    }
    QString remembered(quint32 product) const
    {
        return CTessaroSettings().value(CNetworkWindow::dataSheetKey(0xA5E, product)).toString();
    }
    CMDIWindow* document(int i) const { return qobject_cast<CMDIWindow*>(documents().at(i)->widget()); }
};

TEST_F(DataSheetCheck, ASheetOfAnotherDeviceIsWarnedAboutAndNotRememberedUnlessConfirmed)
{
    initialize(BackEnd::Bus);
    scan();

    // Node 7 is product 0x1D06; the drive's sheet says 0x1D05.  Choose
    // Another leads back to the file dialog; the right sheet opens at once
    // and is remembered.
    SBoxSeen seen;
    {
        ModalDriver driver;
        driver.expect(pick(m_driveSheet));
        driver.expect(answer("choose another push button", &seen));
        driver.expect(pick(m_sensorSheet));
        doubleClick(7);
        expectAllHandled(driver);
    }
    EXPECT_EQ(seen.caption, QString("Tessaro - Data Sheet for Node #7"));
    EXPECT_EQ(seen.text, QString("The data sheet %1 describes another device than node #7:\n\n"
                                 "product code: node 0x00001D06, data sheet 0x00001D05\n\n"
                                 "Values and commands of a wrong data sheet may not fit the device.")
                             .arg(m_driveSheet));
    EXPECT_TRUE(seen.rememberOffered);
    EXPECT_FALSE(seen.rememberChecked);
    // Opening the wrong sheet is never the default.
    EXPECT_EQ(seen.defaultButton, QString("choose another push button"));
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(document(0)->getFileName(), m_sensorSheet);
    EXPECT_EQ(document(0)->getNodeId(), 7);
    EXPECT_EQ(remembered(0x1D06), m_sensorSheet);

    // Open Anyway: the document opens for node 7, and the device's choice
    // stays as it was.
    {
        ModalDriver driver;
        driver.expect(pick(m_driveSheet));
        driver.expect(answer("open anyway push button", nullptr));
        window()->openDataSheet(7, true);
        flush();
        expectAllHandled(driver);
    }
    ASSERT_EQ(documents().size(), 2);
    EXPECT_EQ(document(1)->getFileName(), m_driveSheet);
    EXPECT_EQ(document(1)->getNodeId(), 7);
    EXPECT_EQ(remembered(0x1D06), m_sensorSheet);

    // Cancel opens nothing.
    {
        ModalDriver driver;
        driver.expect(pick(m_driveSheet));
        driver.expect(answer("cancel push button", nullptr));
        window()->openDataSheet(7, true);
        flush();
        expectAllHandled(driver);
    }
    EXPECT_EQ(documents().size(), 2);
    EXPECT_EQ(remembered(0x1D06), m_sensorSheet);

    // Confirmed and remembered: from then on it opens without a question.
    {
        ModalDriver driver;
        driver.expect(pick(m_driveSheet));
        driver.expect(answer("open anyway push button", nullptr, true));
        window()->openDataSheet(7, true);
        flush();
        expectAllHandled(driver);
    }
    EXPECT_EQ(documents().size(), 3);
    EXPECT_EQ(remembered(0x1D06), m_driveSheet);
    {
        ModalDriver none;
        doubleClick(7);
        expectAllHandled(none);
    }
    ASSERT_EQ(documents().size(), 4);
    EXPECT_EQ(document(3)->getFileName(), m_driveSheet);
}

// A sheet remembered for a device before it was checked, that does not fit
// it: the question comes, and without a confirmation the choice is gone.
TEST_F(DataSheetCheck, ARememberedSheetOfAnotherDeviceIsAskedAboutAndForgotten)
{
    CTessaroSettings().setValue(CNetworkWindow::dataSheetKey(0xA5E, 0x1D06), m_driveSheet);
    initialize(BackEnd::Bus);
    scan();
    {
        ModalDriver driver;
        driver.expect(answer("open anyway push button", nullptr));
        doubleClick(7);
        expectAllHandled(driver);
    }
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(document(0)->getNodeId(), 7);
    EXPECT_EQ(remembered(0x1D06), QString());
    // Asked for again next time.
    {
        ModalDriver driver;
        driver.expect([](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->reject();
        });
        doubleClick(7);
        expectAllHandled(driver);
    }
    EXPECT_EQ(documents().size(), 1);
}

// The matching sheet of the same device raises no question; the Device menu
// offers Choose Data Sheet for a document opened from the network window
// only, and it asks for the file even though one is remembered.
TEST_F(DataSheetCheck, DeviceMenuChoosesTheSheetOfANodeDocumentAgain)
{
    initialize(BackEnd::Bus);
    scan();
    {
        ModalDriver driver;
        driver.expect(pick(m_driveSheet));
        doubleClick(6);
        expectAllHandled(driver);
    }
    ASSERT_EQ(documents().size(), 1);
    EXPECT_TRUE(document(0)->isNodeDocument());
    workspace()->setActiveSubWindow(documents().at(0));
    flush();
    showMenu(menu("device menu"));
    EXPECT_EQ(entries(menu("device menu")->actions()),
              QStringList({"device info", "device choose data sheet", "device download program"}));
    QAction* choose = action("device choose data sheet");
    ASSERT_NE(choose, nullptr);
    EXPECT_TRUE(choose->isEnabled());
    EXPECT_EQ(choose->text(), QString("&Choose Data Sheet..."));
    menu("device menu")->hide();
    {
        ModalDriver driver;
        driver.expect(pick(m_sensorSheet));
        driver.expect(answer("cancel push button", nullptr));
        choose->trigger();
        flush();
        expectAllHandled(driver);
    }
    EXPECT_EQ(documents().size(), 1);
    EXPECT_EQ(remembered(0x1D05), m_driveSheet);

    // A document opened through File > Open, even connected to a node, is
    // not the network window's: the menu has no Choose Data Sheet.
    {
        ModalDriver driver;
        expectFileDialog(driver, m_driveSheet);
        driver.expect([](QWidget* w) {
            w->findChild<QSpinBox*>("Node-Id. spin box")->setValue(5);
            w->findChild<QPushButton*>("Connect push button")->click();
        });
        action("file open")->trigger();
        flush();
        expectAllHandled(driver);
    }
    ASSERT_EQ(documents().size(), 2);
    EXPECT_TRUE(document(1)->isConnected());
    workspace()->setActiveSubWindow(documents().at(1));
    flush();
    EXPECT_FALSE(document(1)->isNodeDocument());
    showMenu(menu("device menu"));
    EXPECT_EQ(entries(menu("device menu")->actions()), QStringList({"device info", "device download program"}));
    menu("device menu")->hide();

    // Three documents of one data sheet, for nodes 6 and 5 and off-line,
    // differ in their captions and so in the Windows menu.
    {
        ModalDriver driver;
        expectFileDialog(driver, m_driveSheet);
        driver.expect([](QWidget* w) { w->findChild<QPushButton*>("Offline push button")->click(); });
        action("file open")->trigger();
        flush();
        expectAllHandled(driver);
    }
    ASSERT_EQ(documents().size(), 3);
    const QString dash = QString::fromUtf8(" \u2014 ");
    const QStringList captions
        = {m_driveSheet + dash + "node 6", m_driveSheet + dash + "node 5", m_driveSheet + dash + "off-line"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(documents().at(i)->windowTitle(), captions.at(i)) << i;
    showMenu(menu("windows menu"));
    QStringList items;
    const QList<QAction*> actions = menu("windows menu")->actions();
    for (QAction* a : actions)
        if (!a->isSeparator() && a->objectName().isEmpty())
            items << a->text();
    EXPECT_EQ(items, captions);
    menu("windows menu")->hide();
}

// The question as it looks, saved as <build>/screenshots/data-sheet-mismatch.png.
TEST_F(DataSheetCheck, Screenshot)
{
    initialize(BackEnd::Bus);
    scan();
    QImage image;
    ModalDriver driver;
    driver.expect(pick(m_driveSheet));
    driver.expect([&image](QWidget* w) {
        QTest::qWait(50);
        image = w->grab().toImage();
        static_cast<QMessageBox*>(w)->reject();
    });
    window()->openDataSheet(7, true);
    flush();
    expectAllHandled(driver);
    ASSERT_FALSE(image.isNull());
    const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/data-sheet-mismatch.png"));
}

}  // namespace
