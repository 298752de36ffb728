// Renders the main window with an opened data sheet, the dictionary window,
// the connect-node dialog and the four device-info pages to PNG files under
// <build>/screenshots, so that anyone can look at the layout:
//   ctest --test-dir <build> -L screenshot   (then open <build>/screenshots/*.png)
#include "tests/app_window/call_wait.h"
#include "tests/app_window/window_support.h"

#include "app/ConnectNodeDialog.h"
#include "app/DeviceInfoDialog.h"
#include "app/MDIWindow.h"
#include "app/MainFrame.h"
#include "access/CANopenAccess.h"
#include "dic/CANopenReader.h"
#include "tests/support/modal_driver.h"

#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QSpinBox>
#include <QMdiSubWindow>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const char* const kSheet = TESSARO_EDS_DIR "/pycanopen-sample.eds";

QString shotPath(const char* name)
{
    const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    return dir + "/" + name;
}

/* Saves a picture of a shown widget and checks that something was drawn. */
void save(QWidget* widget, const char* name)
{
    QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 100);
    EXPECT_TRUE(image.save(shotPath(name))) << name;
}

void pressItem(CMDIWindow* window, const char* text)
{
    auto* tree = window->findChild<QTreeWidget*>("object dictionary list view");
    QTreeWidgetItem* item = findItem(tree, text);
    ASSERT_NE(item, nullptr) << text;
    if (item->parent())
        item->parent()->setExpanded(true);
    tree->setCurrentItem(item);
    emit tree->itemPressed(item, 0);
}

}  // namespace

TEST(Screenshots, MainWindowWithAnOpenedDataSheet)
{
    CMainFrame frame;
    frame.resize(1100, 700);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CMDIWindow* document = nullptr;
    ASSERT_TRUE(
        QMetaObject::invokeMethod(&frame, "newDocument", Qt::DirectConnection, Q_RETURN_ARG(CMDIWindow*, document)));
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->openDocument(kSheet, nullptr));
    pressItem(document, " 1: Vendor-ID");
    save(&frame, "main-window.png");
}

TEST(Screenshots, DictionaryWindowAndDialogs)
{
    CMDIWindow window;
    window.resize(900, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.openDocument(kSheet, nullptr));
    pressItem(&window, "1018: Identity object");
    window.findChild<QTreeWidget*>("object dictionary list view")->expandAll();
    pressItem(&window, " 1: Vendor-ID");
    save(&window, "dictionary-window.png");

    CConnectNodeDialog connect;
    connect.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&connect));
    save(&connect, "connect-node-dialog.png");

    CCANopen dictionary;
    CCANopenReader reader(&dictionary, CCANopen::typeEDS);
    ASSERT_NE(reader.load(kSheet), 0);
    CDeviceInfoDialog info;
    info.populate(&dictionary);
    info.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&info));
    auto* tabs = info.findChild<QTabWidget*>("device info tab widget");
    ASSERT_NE(tabs, nullptr);
    const char* const names[] = {"device-info-1.png", "device-info-2.png", "device-info-3.png", "device-info-4.png"};
    for (int page = 0; page < 4; ++page) {
        tabs->setCurrentIndex(page);
        save(&info, names[page]);
    }
}

// The boxes of a refused value and of a failed read, as a connected document
// shows them (a facade that was never initialised fails every transfer):
// send-refused-box.png and read-failed-box.png.
TEST(Screenshots, FailureBoxes)
{
    CCANopenAccess facade;
    CMDIWindow window;
    window.show();
    ModalDriver driver;
    driver.expect([](QWidget* modal) {
        modal->findChild<QSpinBox*>("Node-Id. spin box")->setValue(5);
        modal->findChild<QPushButton*>("Connect push button")->click();
    });
    QImage readBox, sendBox;
    auto grab = [](QImage* image) {
        return [image](QWidget* modal) {
            QTest::qWait(50);
            *image = modal->grab().toImage();
            static_cast<QMessageBox*>(modal)->accept();
        };
    };
    driver.expect(grab(&readBox));
    driver.expect(grab(&sendBox));
    ASSERT_TRUE(window.openDocument(TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds", &facade));
    pressItem(&window, "2000: Speed offset");
    waitForInterfaceCalls();  // the automatic read fails without a box
    window.findChild<QPushButton*>("read push button")->click();
    waitForInterfaceCalls();
    window.findChild<QLineEdit*>("new value line edit")->setText("-129");
    window.findChild<QPushButton*>("send push button")->click();
    waitForInterfaceCalls();
    EXPECT_EQ(driver.pending(), 0u);
    ASSERT_FALSE(readBox.isNull());
    ASSERT_FALSE(sendBox.isNull());
    EXPECT_TRUE(readBox.save(shotPath("read-failed-box.png")));
    EXPECT_TRUE(sendBox.save(shotPath("send-refused-box.png")));
}
