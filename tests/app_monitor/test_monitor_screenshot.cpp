// Renders the monitor with decoded frames of node 5 (boot-up, heartbeats,
// an emergency, an SDO exchange) and the program's transfers, one of them
// failed, to <build>/screenshots/monitor.png:
//   ctest --test-dir <build> -L screenshot   (then open the picture)
#include "tests/app_monitor/monitor_fixture.h"

#include <QDir>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QMainWindow>

using namespace monitor_test;

TEST(Screenshots, MonitorWithDecodedFramesAndAFailedTransfer)
{
    Rig rig(BackEnd::Bus);
    ASSERT_TRUE(rig.ready()) << rig.errors();
    rig.window().resize(1000, 420);

    tnet::Outcome ok, missing;
    ASSERT_TRUE(rig.runJob("Heartbeat", [&](CNetJob& job) { job.net().nmt(tnet::NmtCommand::ResetNode, kNode); }));
    ASSERT_TRUE(rig.waitForRow("boot-up node 5"));
    ASSERT_TRUE(rig.runJob("Heartbeat", [&](CNetJob& job) {
        ok = job.net().write(kNode, 0x1017, 0, {0xF4, 0x01});
        job.transfer(transferRecord(kNode, 0x1017, 0, true, ok, "500", "Send"));
    }));
    ASSERT_TRUE(rig.waitForRow("heartbeat node 5"));
    ASSERT_TRUE(waitUntil([&] { return rig.window().framesSeen() >= 3; }));  // boot-up and two heartbeats
    ASSERT_TRUE(rig.peer().send(0x085, {0x10, 0x81, 0x11, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.peer().send(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.peer().send(0x080, {}));
    ASSERT_TRUE(rig.peer().send(0x185, {0x01, 0x00, 0x7F}));
    ASSERT_TRUE(rig.waitForRow("SDO answer node 5"));
    // The heartbeat stops, so the picture ends with the failed transfer.
    ASSERT_TRUE(rig.runJob("Heartbeat", [&](CNetJob& job) {
        const tnet::Outcome stop = job.net().write(kNode, 0x1017, 0, {0, 0});
        job.transfer(transferRecord(kNode, 0x1017, 0, true, stop, "0", "Send"));
    }));
    ASSERT_TRUE(rig.runJob("Read", [&](CNetJob& job) {
        std::vector<uint8_t> data;
        missing = job.net().read(kNode, 0x2FFF, 0, data);
        job.transfer(transferRecord(kNode, 0x2FFF, 0, false, missing, QString(), "Read"));
    }));
    ASSERT_TRUE(rig.waitForRow("SDO read node 5: 0x2FFF:00"));

    const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    QApplication::processEvents();
    const QImage image = rig.window().grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(dir + "/monitor.png"));

    // As a dock at the bottom of a main window on a 1024 by 768 screen.
    QMainWindow frame;
    frame.resize(1024, 768);
    QLabel* workspace = new QLabel("workspace", &frame);
    workspace->setAlignment(Qt::AlignCenter);
    frame.setCentralWidget(workspace);
    QDockWidget* dock = new QDockWidget("Monitor", &frame);
    dock->setWidget(&rig.window());
    frame.addDockWidget(Qt::BottomDockWidgetArea, dock);
    frame.resizeDocks({dock}, {330}, Qt::Vertical);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QApplication::processEvents();
    EXPECT_TRUE(frame.grab().toImage().save(dir + "/monitor-1024x768.png"));
    // The rig's window is its own; it must not go with the dock.
    dock->setWidget(nullptr);
    rig.window().setParent(nullptr);
}
