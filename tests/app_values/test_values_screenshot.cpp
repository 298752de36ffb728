// Renders a dictionary window connected to a simulated node after Read All,
// with Compare with Defaults on and one value changed away from its default,
// to <build>/screenshots/dictionary-values.png (and the same inside a main
// window of 1024 by 768 to dictionary-values-1024x768.png):
//   ctest --test-dir <build> -L screenshot
#include "tests/app_values/values_support.h"

#include "app/MainFrame.h"

#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>

using namespace values_test;

namespace {

QString shotPath(const char* name)
{
    const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    return dir + "/" + name;
}

void save(QWidget* widget, const char* name)
{
    QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 100);
    EXPECT_TRUE(image.save(shotPath(name))) << name;
}

/* Reads everything, changes one value and turns the compare mode on. */
void fill(ValuesWindow& w)
{
    ASSERT_TRUE(w.readAllAndWait());
    w.tree()->expandAll();
    ASSERT_TRUE(w.select("2001: Temperature correction"));
    w.input()->setText("-1000");
    w.send();
    w.compare()->setChecked(true);
    ASSERT_TRUE(w.select("1018: Identity object", " 1: Vendor-ID"));
    w.tree()->setCurrentItem(w.item("1018: Identity object", " 1: Vendor-ID"));
}

}  // namespace

TEST(Screenshots, DictionaryWindowWithItsValueColumn)
{
    Network net(BackEnd::SocketCAN);
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow w;
    w.window().resize(1100, 640);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window()));
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    fill(w);
    w.tree()->scrollToTop();
    save(&w.window(), "dictionary-values.png");
}

// The same in a main window of 1024 by 768 pixels, the document maximised.
TEST(Screenshots, DictionaryValuesIn1024x768)
{
    Network net(BackEnd::Gateway);
    ASSERT_TRUE(net.ready()) << net.errors();
    CMainFrame frame;
    frame.resize(1024, 768);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CMDIWindow* document = nullptr;
    ASSERT_TRUE(
        QMetaObject::invokeMethod(&frame, "newDocument", Qt::DirectConnection, Q_RETURN_ARG(CMDIWindow*, document)));
    ASSERT_NE(document, nullptr);
    {
        ModalDriver driver;
        driver.expect([](QWidget* modal) {
            modal->findChild<QSpinBox*>("Node-Id. spin box")->setValue(kSecond);
            modal->findChild<QPushButton*>("Connect push button")->click();
        });
        ASSERT_TRUE(document->openDocument(kDemoSheet, net.access()));
    }
    QAction* readAll = document->findChild<QAction*>("values read all");
    ASSERT_TRUE(readAll->isEnabled()) << readAll->toolTip().toStdString();
    readAll->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!document->isValuesJobRunning(), kGuardMs);
    document->findChild<QLineEdit*>("dictionary search line edit")->setText("10");
    save(&frame, "dictionary-values-1024x768.png");
}

// A window of the size a new document gets, while a slow Read All runs: the
// progress bar and Cancel in its tool bar.
TEST(Screenshots, DictionaryWhileReadAllRuns)
{
    Network net(BackEnd::SocketCAN, {"--delay", "100"});
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow w;
    w.window().resize(w.window().minimumSizeHint().expandedTo(QSize(720, 400)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window()));
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    w.readAll()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w.values().count(CValueStore::stateRead) >= 5, kGuardMs);
    EXPECT_TRUE(w.progress()->isVisible());
    QWidget* cancel = w.window().findChild<QWidget*>("values cancel button");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    save(&w.window(), "dictionary-values-running.png");
    w.cancel()->trigger();
    ASSERT_TRUE(w.waitIdle());
}
