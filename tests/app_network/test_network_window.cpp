// The Network menu and the network window end to end: the real main window
// on the offscreen platform, tessaro-sim with three nodes on the test's own
// bus, reached over the bus and over the simulator's gateway.
#include "tests/app_network/network_fixture.h"

#include <QMdiSubWindow>
#include <QTimer>

#include "app/MonitorWindow.h"
#include "app/NetSession.h"

#include <QMenu>

// ---------------------------------------------------------------- the menu

TEST_F(NetworkTest, MenuFollowsTheInterface)
{
    QMenu* network = menu("network menu");
    ASSERT_NE(network, nullptr);
    // After the Interface menu, before the Windows menu.
    QStringList titles;
    for (QAction* a : m_frame->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles.mid(0, 5), QStringList({"&File", "&Device", "&Interface", "&Network", "&Windows"}));
    EXPECT_EQ(
        entries(network->actions()),
        QStringList({"network scan", "-", "network start", "network stop", "network pre-operational",
                     "network reset node", "network reset communication", "-", "network monitor", "network window"}));
    for (QAction* a : network->actions()) {
        if (a->isSeparator())
            continue;
        EXPECT_FALSE(a->statusTip().isEmpty()) << a->objectName().toStdString();
        EXPECT_TRUE(a->whatsThis().startsWith("Use the <i>")) << a->objectName().toStdString();
    }

    // No interface: the menu and its commands are disabled, the docks hidden.
    EXPECT_FALSE(network->menuAction()->isEnabled());
    EXPECT_FALSE(action("network scan")->isEnabled());
    EXPECT_FALSE(action("network stop")->isEnabled());
    EXPECT_FALSE(m_frame->networkDock()->isVisible());
    EXPECT_EQ(m_frame->monitorDock(), nullptr);

    initialize(BackEnd::Bus);
    EXPECT_TRUE(network->menuAction()->isEnabled());
    EXPECT_TRUE(action("network scan")->isEnabled());
    EXPECT_TRUE(action("network stop")->isEnabled());

    action("network window")->trigger();
    flush();
    EXPECT_TRUE(m_frame->networkDock()->isVisible());
    action("network monitor")->trigger();
    flush();
    ASSERT_NE(m_frame->monitorDock(), nullptr);
    EXPECT_TRUE(m_frame->monitorDock()->isVisible());
    EXPECT_NE(qobject_cast<CMonitorWindow*>(m_frame->monitorDock()->widget()), nullptr);

    // A failed Initialize ends the session: disabled again.
    ModalDriver driver;
    driver.expect([](QWidget* w) {
        auto* dialog = qobject_cast<CInitInterfaceDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QComboBox*>("Interface combo box")->setEditText("localhost:1");
        dialog->findChild<QPushButton*>("OK push button")->click();
    });
    driver.expect([](QWidget* w) { w->close(); });  // the failure box
    action("interface initialize")->trigger();
    flush();
    expectAllHandled(driver);
    EXPECT_EQ(m_frame->netSession(), nullptr);
    EXPECT_FALSE(network->menuAction()->isEnabled());
    EXPECT_FALSE(action("network scan")->isEnabled());
}

// The NMT dialog starts at the node selected in the window; cancelling it
// sends nothing.
TEST_F(NetworkTest, NmtDialogOffersTheSelectedNode)
{
    initialize(BackEnd::Bus);
    action("network window")->trigger();
    ASSERT_TRUE(waitFor([this] { return row(7) != nullptr; }));
    nodeList()->setCurrentItem(row(7));
    int offered = -1;
    QString caption;
    ModalDriver driver;
    driver.expect([&](QWidget* w) {
        caption = w->windowTitle();
        offered = w->findChild<QSpinBox*>("Node-Id. spin box")->value();
        EXPECT_TRUE(w->findChild<QRadioButton*>("node radio button")->isChecked());
        w->findChild<QPushButton*>("Cancel push button")->click();
    });
    action("network reset node")->trigger();
    flush();
    expectAllHandled(driver);
    EXPECT_EQ(caption, QString("Tessaro - Reset Node"));
    EXPECT_EQ(offered, 7);
    EXPECT_EQ(statusText(), QString("Operation aborted"));
}

// ---------------------------------------------------------------- both back ends

class NetworkOverBackEnd : public NetworkTest, public ::testing::WithParamInterface<BackEnd>
{
};

INSTANTIATE_TEST_SUITE_P(BackEnds, NetworkOverBackEnd, ::testing::Values(BackEnd::Bus, BackEnd::Gateway), backEndName);

TEST_P(NetworkOverBackEnd, ScanFindsTheNodesWithTheirIdentity)
{
    initialize(GetParam());
    scan();
    EXPECT_TRUE(m_frame->networkDock()->isVisible());
    EXPECT_EQ(window()->nodes(), QVector<int>({5, 6, 7}));
    const struct {
        int node;
        const char* name;
        const char* product;
    } expected[] = {{5, "Tessaro Demo Drive", "0x00001D05"},
                    {6, "Tessaro Demo Drive", "0x00001D05"},
                    {7, "Tessaro Demo Sensor", "0x00001D06"}};
    for (const auto& e : expected) {
        EXPECT_EQ(cell(e.node, CNetworkWindow::columnNode), QString::number(e.node));
        EXPECT_EQ(cell(e.node, CNetworkWindow::columnName), QString(e.name));
        EXPECT_EQ(cell(e.node, CNetworkWindow::columnVendor), QString("0x00000A5E"));
        EXPECT_EQ(cell(e.node, CNetworkWindow::columnProduct), QString(e.product));
    }
    EXPECT_EQ(statusLabel(), QString("Scan finished: 3 nodes found."));
    // The heartbeats give state and time.
    ASSERT_TRUE(waitFor([this] { return !cell(7, CNetworkWindow::columnHeartbeat).isEmpty(); }));
    EXPECT_EQ(cell(7, CNetworkWindow::columnState), QString("pre-operational"));
}

TEST_P(NetworkOverBackEnd, StopShowsTheStateOfTheNextHeartbeat)
{
    initialize(GetParam());
    action("network window")->trigger();
    ASSERT_TRUE(waitFor([this] { return cell(5, CNetworkWindow::columnState) == "pre-operational"; }));
    // Heard from, not scanned: the window reads the identity itself.
    ASSERT_TRUE(waitFor([this] { return cell(7, CNetworkWindow::columnName) == "Tessaro Demo Sensor"; }));
    EXPECT_EQ(cell(7, CNetworkWindow::columnProduct), QString("0x00001D06"));

    nmt("network stop", 5);
    ASSERT_TRUE(waitFor([this] { return cell(5, CNetworkWindow::columnState) == "stopped"; }))
        << cell(5, CNetworkWindow::columnState).toStdString();
    EXPECT_EQ(statusLabel(), QString("Stop sent to node #5."));
    EXPECT_EQ(cell(6, CNetworkWindow::columnState), QString("pre-operational"));

    nmt("network start", 0);
    for (int node : {5, 6, 7})
        ASSERT_TRUE(waitFor([this, node] { return cell(node, CNetworkWindow::columnState) == "operational"; }))
            << node << ": " << cell(node, CNetworkWindow::columnState).toStdString();
    EXPECT_EQ(statusLabel(), QString("Start sent to all nodes."));
}

TEST_P(NetworkOverBackEnd, EmergencyMarksTheRowUntilTheErrorReset)
{
    initialize(GetParam());
    action("network window")->trigger();
    ASSERT_TRUE(waitFor([this] { return row(6) != nullptr; }));
    EXPECT_TRUE(cell(6, CNetworkWindow::columnEmergency).isEmpty());

    ASSERT_TRUE(m_sim->control("emcy 6 0x8130 0x11 1 2"));
    ASSERT_TRUE(waitFor([this] { return !cell(6, CNetworkWindow::columnEmergency).isEmpty(); }));
    const QString text = cell(6, CNetworkWindow::columnEmergency);
    EXPECT_EQ(text, "0x8130 (register 0x11): " + QString::fromStdString(tnet::emcyMeaning(0x8130)));
    EXPECT_FALSE(tnet::emcyMeaning(0x8130).empty());
    EXPECT_TRUE(row(6)->toolTip(CNetworkWindow::columnName).contains("manufacturer data 01 02"));
    EXPECT_NE(row(6)->background(CNetworkWindow::columnName).style(), Qt::NoBrush);
    EXPECT_EQ(row(5)->background(CNetworkWindow::columnName).style(), Qt::NoBrush);

    ASSERT_TRUE(m_sim->control("emcy 6 0"));
    ASSERT_TRUE(waitFor([this] { return cell(6, CNetworkWindow::columnEmergency).isEmpty(); }));
    EXPECT_EQ(row(6)->background(CNetworkWindow::columnName).style(), Qt::NoBrush);
}

// A double-click asks for the data sheet once per device; the next node of
// the same device opens at once, connected to that node.
TEST_P(NetworkOverBackEnd, DoubleClickOpensTheRememberedSheet)
{
    initialize(GetParam());
    scan();
    QString caption;
    {
        ModalDriver driver;
        driver.expect([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            caption = dialog->windowTitle();
            EXPECT_EQ(dialog->objectName(), QString("node data sheet dialog"));
            dialog->selectFile(m_driveSheet);
            static_cast<QDialog*>(dialog)->accept();
        });
        doubleClick(5);
        expectAllHandled(driver);
    }
    EXPECT_EQ(caption, QString("Tessaro - Data Sheet for Node #5"));
    ASSERT_EQ(documents().size(), 1);
    auto* first = qobject_cast<CMDIWindow*>(documents().at(0)->widget());
    EXPECT_EQ(first->getFileName(), m_driveSheet);
    EXPECT_EQ(first->getNodeId(), 5);
    EXPECT_TRUE(first->isConnected());
    EXPECT_NE(first->getAccess(), nullptr);
    EXPECT_EQ(CTessaroSettings().value(CNetworkWindow::dataSheetKey(0xA5E, 0x1D05)).toString(), m_driveSheet);
    EXPECT_EQ(CTessaroSettings().value("/Tessarium/Recent File List/File1").toString(), m_driveSheet);

    // Same device: no question.
    {
        ModalDriver none;
        doubleClick(6);
        expectAllHandled(none);
    }
    ASSERT_EQ(documents().size(), 2);
    auto* second = qobject_cast<CMDIWindow*>(documents().at(1)->widget());
    EXPECT_EQ(second->getFileName(), m_driveSheet);
    EXPECT_EQ(second->getNodeId(), 6);
    auto* tree = second->findChild<QTreeWidget*>("object dictionary list view");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString("CANopen: Node #6"));
    // Opened connected: the value column and the bus commands are there at once.
    EXPECT_EQ(tree->columnCount(), 2);
    QAction* readAll = second->findChild<QAction*>("values read all");
    ASSERT_NE(readAll, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(readAll->isEnabled(), 20000);

    // Another device is asked for; a cancelled question opens nothing.
    ModalDriver cancelled;
    cancelled.expect([](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    doubleClick(7);
    expectAllHandled(cancelled);
    EXPECT_EQ(documents().size(), 2);
    EXPECT_TRUE(CTessaroSettings().value(CNetworkWindow::dataSheetKey(0xA5E, 0x1D06)).toString().isEmpty());
}

// The context menu of a row: NMT commands straight to its node, and the
// data sheet chosen again although one is remembered.
TEST_F(NetworkTest, ContextMenuOfANode)
{
    initialize(BackEnd::Bus);
    scan();
    // Picks the item of the row's context menu with this object name.
    auto contextMenu = [this](int node, const char* item) {
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&poll, item] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (popup == nullptr)
                return;
            poll.stop();
            QAction* chosen = popup->findChild<QAction*>(item);
            ASSERT_NE(chosen, nullptr) << item;
            popup->setActiveAction(chosen);
            QTest::keyClick(popup, Qt::Key_Return);
        });
        poll.start();
        QTreeWidget* list = nodeList();
        emit list->customContextMenuRequested(list->visualItemRect(row(node)).center());
        flush();
    };
    contextMenu(6, "nmt stop action");
    ASSERT_TRUE(waitFor([this] { return cell(6, CNetworkWindow::columnState) == "stopped"; }));
    EXPECT_EQ(statusLabel(), QString("Stop sent to node #6."));
    EXPECT_EQ(cell(5, CNetworkWindow::columnState), QString("pre-operational"));

    CTessaroSettings().setValue(CNetworkWindow::dataSheetKey(0xA5E, 0x1D06), m_driveSheet);
    ModalDriver driver;
    driver.expect([this](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(m_sensorSheet);
        static_cast<QDialog*>(dialog)->accept();
    });
    contextMenu(7, "choose data sheet action");
    expectAllHandled(driver);
    ASSERT_EQ(documents().size(), 1);
    EXPECT_EQ(qobject_cast<CMDIWindow*>(documents().at(0)->widget())->getFileName(), m_sensorSheet);
    EXPECT_EQ(CTessaroSettings().value(CNetworkWindow::dataSheetKey(0xA5E, 0x1D06)).toString(), m_sensorSheet);
}

// ---------------------------------------------------------------- over the gateway

// Over the gateway every node-id is one read: the scan can be cancelled
// half-way, and the window goes on working.
TEST_F(NetworkTest, CancelStopsTheScanAndTheWindowGoesOn)
{
    initialize(BackEnd::Gateway);
    action("network scan")->trigger();
    flush();
    auto* progress = window()->findChild<QProgressBar*>("scan progress bar");
    auto* cancel = window()->findChild<QPushButton*>("cancel push button");
    auto* scanButton = window()->findChild<QPushButton*>("scan push button");
    ASSERT_TRUE(progress->isVisible());
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_FALSE(scanButton->isEnabled());
    // Past the nodes, among the absent node-ids.
    ASSERT_TRUE(waitFor([progress] { return progress->value() >= 10; }));
    cancel->click();
    ASSERT_TRUE(waitFor([this] { return !window()->isScanning(); }));
    EXPECT_LT(progress->value(), progress->maximum());
    EXPECT_TRUE(statusLabel().startsWith("Scan cancelled: 3 nodes found so far.")) << statusLabel().toStdString();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(scanButton->isEnabled());
    EXPECT_EQ(window()->nodes(), QVector<int>({5, 6, 7}));

    // Usable: an NMT command still goes out and its heartbeat comes back.
    nmt("network stop", 7);
    ASSERT_TRUE(waitFor([this] { return cell(7, CNetworkWindow::columnState) == "stopped"; }));
}

// A gateway without frame service: the window says so and still lists the
// nodes a scan finds.
class NoFrameService : public NetworkTest
{
protected:
    void SetUp() override
    {
        m_extraArgs = {"--strict-gateway"};
        NetworkTest::SetUp();
    }
};

TEST_F(NoFrameService, ScanStillFillsTheList)
{
    initialize(BackEnd::Gateway);
    action("network window")->trigger();
    auto* notice = window()->findChild<QLabel*>("frame service notice label");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitFor([notice] { return notice->isVisible(); }));
    EXPECT_TRUE(notice->text().startsWith("This interface delivers no CAN frames")) << notice->text().toStdString();
    scan();
    EXPECT_EQ(window()->nodes(), QVector<int>({5, 6, 7}));
    EXPECT_EQ(cell(7, CNetworkWindow::columnName), QString("Tessaro Demo Sensor"));
}

// With the network window closed an emergency still shows: the status bar
// names the node and the code's meaning.
TEST_P(NetworkOverBackEnd, EmergencyWithTheWindowClosedShowsInTheStatusBar)
{
    initialize(GetParam());
    ASSERT_FALSE(m_frame->networkDock()->isVisible());
    ASSERT_TRUE(m_sim->control("emcy 6 0x8130 0x11"));
    const QString expected
        = "Emergency from node #6: error code 0x8130, " + QString::fromStdString(tnet::emcyMeaning(0x8130));
    EXPECT_TRUE(waitFor([&] { return statusText() == expected; })) << statusText().toStdString();
}

// The program's own NMT commands are transfer records for the monitor.
TEST_P(NetworkOverBackEnd, NmtCommandsAreListedAmongTheTransfers)
{
    initialize(GetParam());
    ASSERT_NE(CNetSession::current(), nullptr);
    QVector<CNetTransfer> records;
    QObject::connect(CNetSession::current(), &CNetSession::transferDone, m_frame.get(),
                     [&records](const CNetTransfer& t) { records << t; });
    nmt("network start", 5);
    ASSERT_TRUE(waitFor([&] { return !records.isEmpty(); }));
    EXPECT_EQ(records.first().service, QString("NMT Start"));
    EXPECT_EQ(records.first().node, 5);
    EXPECT_TRUE(records.first().ok);
    EXPECT_EQ(records.first().origin, QString("NMT"));
}

// Every item of the Network menu has a mnemonic of its own.
TEST_F(NetworkTest, NetworkMenuMnemonicsAreDistinct)
{
    QMenu* network = menu("network menu");
    ASSERT_NE(network, nullptr);
    QStringList seen;
    for (QAction* item : network->actions()) {
        if (item->isSeparator())
            continue;
        const QKeySequence key = QKeySequence::mnemonic(item->text());
        ASSERT_FALSE(key.isEmpty()) << item->text().toStdString();
        EXPECT_FALSE(seen.contains(key.toString())) << item->text().toStdString();
        seen << key.toString();
    }
}
