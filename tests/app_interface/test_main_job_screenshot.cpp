// A picture of the program doing its main job: the main window initialised on
// the bus shared with tessaro-sim, the demo data sheet open and connected to
// node 5, one parameter selected (and read from the node when selected).
// Saved as <build>/screenshots/main-job.png:
//   ctest --test-dir <build> -R test_main_job_screenshot   (or scripts/screenshot-main-job.sh)
#include "interface_fixture.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

class MainJob : public InterfaceTest
{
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
    const QList<QTreeWidgetItem*> found =
        tree->findItems("1008: Manufacturer device name", Qt::MatchExactly | Qt::MatchRecursive);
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
