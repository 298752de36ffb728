// Pictures of the network window: the main window on the bus shared with
// three simulated nodes after Network > Scan Nodes, node 6 signalling an
// emergency, node 7 stopped, and node 5's data sheet opened from the list.
// Saved as <build>/screenshots/network-window.png (a larger window) and
// network-1024x768.png (the window's default size on a 1024 by 768 screen):
//   ctest --test-dir <build> -R test_app_network_screenshot
#include "tests/app_network/network_fixture.h"

#include <QDir>
#include <QScreen>
#include <QScrollBar>

class NetworkPicture : public NetworkTest
{
protected:
    // The scene: scanned, an emergency, a stopped node, a document.
    void setUpScene()
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
        initialize(BackEnd::Bus);
        scan();
        ASSERT_EQ(window()->nodes(), QVector<int>({5, 6, 7}));
        ASSERT_TRUE(m_sim->control("emcy 6 0x8130 0x11"));
        nmt("network stop", 7);
        ASSERT_TRUE(waitFor([this] {
            return !cell(6, CNetworkWindow::columnEmergency).isEmpty()
                   && cell(7, CNetworkWindow::columnState) == "stopped";
        }));
        ModalDriver driver;
        driver.expect([this](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->selectFile(m_driveSheet);
            static_cast<QDialog*>(dialog)->accept();
        });
        doubleClick(5);
        expectAllHandled(driver);
        ASSERT_EQ(documents().size(), 1);
    }

    void saveShot(const char* name)
    {
        const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
        QDir().mkpath(dir);
        QTest::qWait(50);
        flush();
        const QImage image = m_frame->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(dir + "/" + name));
        std::printf("screenshot: %s/%s (%dx%d)\n", dir.toStdString().c_str(), name, image.width(), image.height());
    }
};

TEST_F(NetworkPicture, Screenshot)
{
    m_frame->resize(1180, 760);
    setUpScene();
    saveShot("network-window.png");
}

// At the default size on a 1024 by 768 screen the list still shows every
// node and the emergency column.
TEST_F(NetworkPicture, ScreenshotAt1024x768)
{
    setUpScene();
    EXPECT_EQ(m_frame->size(), CMainFrame::defaultSize().boundedTo(m_frame->screen()->availableGeometry().size()));
    QTreeWidget* list = nodeList();
    for (int node : {5, 6, 7}) {
        const QRect rect = list->visualItemRect(row(node));
        EXPECT_TRUE(list->viewport()->rect().contains(rect)) << node;
    }
    saveShot("network-1024x768.png");
}

// Network > Monitor beside the network window: both docks share the bottom
// as tabs, the monitor in front.
TEST_F(NetworkPicture, ScreenshotWithMonitor)
{
    m_frame->resize(1180, 760);
    setUpScene();
    action("network monitor")->trigger();
    flush();
    ASSERT_NE(m_frame->monitorDock(), nullptr);
    EXPECT_TRUE(m_frame->monitorDock()->isVisible());
    EXPECT_EQ(m_frame->tabifiedDockWidgets(m_frame->monitorDock()), QList<QDockWidget*>({m_frame->networkDock()}));
    QTest::qWait(300);  // a few batches of heartbeats in the log
    saveShot("network-monitor.png");
}

// The docks take their room from the workspace without pushing a document's
// controls out of reach: with the network window and the monitor open, the
// maximised document's "Data access" box stays in sight.
TEST_F(NetworkPicture, DocksLeaveTheDataAccessBoxInReach)
{
    const struct {
        QSize size;
        const char* shot;
    } cases[] = {{QSize(1280, 900), "docks-1280x900.png"}, {QSize(), "docks-1024x768.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        if (c.size.isValid())
            m_frame->resize(c.size);
        else
            m_frame->resize(CMainFrame::defaultSize().boundedTo(m_frame->screen()->availableGeometry().size()));
        if (documents().isEmpty())
            setUpScene();
        documents().first()->showMaximized();
        action("network monitor")->trigger();
        flush();
        QTest::qWait(100);
        flush();
        auto* document = qobject_cast<CMDIWindow*>(documents().first()->widget());
        ASSERT_NE(document, nullptr);
        QWidget* box = document->findChild<QWidget*>("data access group box");
        ASSERT_NE(box, nullptr);
        QWidget* viewport = workspace()->viewport();
        QRect shown(box->mapTo(viewport, QPoint(0, 0)), box->size());
        EXPECT_TRUE(box->isVisible());
        if (!viewport->rect().contains(shown)) {
            // Where the room is too small for both, the workspace scrolls
            // the document: the box is reached at the end of its range.
            workspace()->verticalScrollBar()->setValue(workspace()->verticalScrollBar()->maximum());
            flush();
            shown = QRect(box->mapTo(viewport, QPoint(0, 0)), box->size());
        }
        EXPECT_TRUE(viewport->rect().contains(shown))
            << "box at " << shown.y() << "+" << shown.height() << " in a workspace of " << viewport->height();
        saveShot(c.shot);
    }
}
