// A picture of the program doing its main job: the main window initialised on
// the bus shared with tessaro-sim, the demo data sheet open and connected to
// node 5, one parameter selected (and read from the node when selected).
// Saved as <build>/screenshots/main-job.png; the same at the window's default
// size on a 1024 by 768 screen as main-1024x768.png, and three documents
// after Windows > Tile as tiled.png:
//   ctest --test-dir <build> -R test_main_job_screenshot   (or scripts/screenshot-main-job.sh)
#include "tests/app_interface/interface_fixture.h"

#include <QDir>
#include <QScreen>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

class MainJob : public InterfaceTest
{
protected:
    // Selects an entry with the mouse, as the user does; a read or its
    // failure may open a box, which is recorded and closed.
    void clickEntry(CMDIWindow* document, const QString& text)
    {
        auto* tree = document->findChild<QTreeWidget*>("object dictionary list view");
        ASSERT_NE(tree, nullptr);
        const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty());
        QTreeWidgetItem* item = found.first();
        for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent())
            p->setExpanded(true);
        tree->scrollToItem(item);
        flush();
        ModalDriver driver;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
        flush();
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
    }

    void saveShot(const char* name)
    {
        const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
        QDir().mkpath(dir);
        QApplication::processEvents();
        const QImage image = m_frame->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(dir + "/" + name));
        std::printf("screenshot: %s/%s (%dx%d)\n", dir.toStdString().c_str(), name, image.width(), image.height());
    }
};

TEST_F(MainJob, Screenshot)
{
    m_frame->resize(1100, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));

    initialize(busName());
    ASSERT_EQ(statusText(), QString("CAN interface successfully initialized"));
    CMDIWindow* document = openConnected(true);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->isConnected());
    EXPECT_EQ(document->getNodeId(), kNode);

    // Selected with the mouse, as the user does; a read or its failure may
    // open a box, which is recorded and closed.
    auto* tree = document->findChild<QTreeWidget*>("object dictionary list view");
    ASSERT_NE(tree, nullptr);
    const QList<QTreeWidgetItem*> found
        = tree->findItems("1008: Manufacturer device name", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());
    QTreeWidgetItem* item = found.first();
    for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent())
        p->setExpanded(true);
    tree->scrollToItem(item);
    flush();
    ModalDriver driver;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
    flush();
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
    EXPECT_EQ(document->getIndex(), 0x1008);

    auto* value = document->findChild<QLineEdit*>("actual value line edit");
    ASSERT_NE(value, nullptr);
    std::printf("value line: \"%s\"\n", value->text().toStdString().c_str());

    const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    QApplication::processEvents();
    const QImage image = m_frame->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 1000);
    EXPECT_TRUE(image.save(dir + "/main-job.png"));
    std::printf("screenshot: %s/main-job.png\n", dir.toStdString().c_str());
}

// The window as it starts on a 1024 by 768 screen (the test runs on one):
// the maximised document shows its whole data access box.
TEST_F(MainJob, ScreenshotAt1024x768)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    EXPECT_EQ(m_frame->size(), CMainFrame::defaultSize().boundedTo(m_frame->screen()->availableGeometry().size()));
    initialize(busName());
    CMDIWindow* document = openConnected(true);
    ASSERT_NE(document, nullptr);
    clickEntry(document, "1008: Manufacturer device name");
    QWidget* viewport = workspace()->viewport();
    for (const char* name : {"read push button", "hex radio button", "dec radio button", "oct radio button"}) {
        auto* widget = document->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()))) << name;
    }
    saveShot("main-1024x768.png");
}

// Three documents after Windows > Tile: none narrower than its minimum.
TEST_F(MainJob, ScreenshotTiled)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    initialize(busName());
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(openConnected(true), nullptr);
    action("file tile")->trigger();
    flush();
    for (QMdiSubWindow* window : documents()) {
        EXPECT_GE(window->width(), window->minimumSizeHint().width());
        EXPECT_GE(window->widget()->findChild<QTreeWidget*>("object dictionary list view")->width(), 200);
    }
    auto* document = qobject_cast<CMDIWindow*>(documents().last()->widget());
    ASSERT_NE(document, nullptr);
    clickEntry(document, "2003: Fan duty cycle");
    saveShot("tiled.png");
}
