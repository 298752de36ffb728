// The monitor window end to end: frames of a boot-up, heartbeat, emergency
// and SDO exchange appear decoded as tessaro-net decodes them, over the bus
// and over the simulator's gateway; the program's transfers appear with
// their abort text; pause holds the view and shows what arrived afterwards;
// the node and kind filters pick the rows; the saved log is a candump -l log;
// a flood of frames keeps the ring within its limit; a gateway without frame
// service is named and the transfers still appear.
#include "tests/app_monitor/monitor_fixture.h"
#include "tests/support/modal_driver.h"

#include "app/MDIWindow.h"

#include <QAbstractButton>
#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>

#include <ctime>

using namespace monitor_test;

namespace {

tnet::Frame netFrame(uint32_t id, std::initializer_list<uint8_t> data)
{
    tnet::Frame f;
    f.id = id;
    for (uint8_t b : data)
        f.data[f.length++] = b;
    return f;
}

QString decoded(uint32_t id, std::initializer_list<uint8_t> data)
{
    return QString::fromStdString(tnet::decodeFrame(netFrame(id, data)));
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class MonitorOverBackEnd : public ::testing::TestWithParam<BackEnd>
{
};

}  // namespace

TEST_P(MonitorOverBackEnd, FramesOfBootUpHeartbeatEmergencyAndSdoAppearDecoded)
{
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ready()) << rig.errors();
    const QString source = rig.gateway() ? QString("gateway") : QString::fromStdString(rig.busName());

    // Reset node 5: it comes back with a boot-up message; then its heartbeat
    // every 100 ms.
    tnet::Outcome reset, heartbeat;
    ASSERT_TRUE(rig.runJob("NMT", [&](CNetJob& job) { reset = job.net().nmt(tnet::NmtCommand::ResetNode, kNode); }));
    ASSERT_TRUE(reset.ok) << reset.text;
    ASSERT_TRUE(rig.waitForRow("boot-up node 5"));
    ASSERT_TRUE(rig.runJob("Heartbeat", [&](CNetJob& job) {
        heartbeat = job.net().write(kNode, 0x1017, 0, {100, 0});
    }));
    ASSERT_TRUE(heartbeat.ok) << heartbeat.text;
    ASSERT_TRUE(rig.waitForRow("heartbeat node 5: pre-operational"));

    // An emergency and an SDO exchange of another participant of the bus.
    ASSERT_TRUE(rig.peer().send(0x085, {0x10, 0x81, 0x11, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.peer().send(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.waitForRow("EMCY node 5"));
    ASSERT_TRUE(rig.waitForRow("SDO request node 5: upload 0x1018:01"));
    ASSERT_TRUE(rig.waitForRow("SDO answer node 5: upload 0x1018:01"));

    const int emcy = rig.findRow("EMCY node 5");
    EXPECT_EQ(rig.cell(emcy, 1), source);
    EXPECT_EQ(rig.cell(emcy, 2), "085");
    EXPECT_EQ(rig.cell(emcy, 3), "8");
    EXPECT_EQ(rig.cell(emcy, 4), "10 81 11 00 00 00 00 00");
    EXPECT_EQ(rig.meaning(emcy), decoded(0x085, {0x10, 0x81, 0x11, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(rig.meaning(emcy).contains(QString::fromStdString(tnet::emcyMeaning(0x8110))))
        << rig.meaning(emcy).toStdString();
    EXPECT_TRUE(rig.model()->index(emcy, 0).data(Qt::BackgroundRole).value<QBrush>() != QBrush());
    EXPECT_EQ(rig.model()->index(emcy, 2).data(Qt::ToolTipRole).toString(), rig.meaning(emcy));

    const int bootUp = rig.findRow("boot-up node 5");
    EXPECT_EQ(rig.cell(bootUp, 2), "705");
    EXPECT_EQ(rig.cell(bootUp, 4), "00");
    EXPECT_EQ(rig.meaning(bootUp), decoded(0x705, {0x00}));
    const int request = rig.findRow("SDO request node 5");
    EXPECT_EQ(rig.cell(request, 4), "40 18 10 01 00 00 00 00");
    EXPECT_LT(bootUp, rig.findRow("heartbeat node 5"));
    EXPECT_LT(rig.findRow("heartbeat node 5"), emcy);

    // The time column is the wall-clock time the frame was read.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(rig.cell(emcy, 0)).hasMatch())
        << rig.cell(emcy, 0).toStdString();
    EXPECT_GE(rig.window().framesSeen(), 4u);
    EXPECT_TRUE(rig.label("monitor notice label")->isHidden());

    // When the session ends, the window says so and keeps its rows.
    const int rows = rig.rows();
    rig.endSession();
    EXPECT_EQ(rig.window().session(), nullptr);
    EXPECT_EQ(rig.label("monitor notice label")->text(), "No CAN interface is initialised.");
    EXPECT_FALSE(rig.label("monitor notice label")->isHidden());
    EXPECT_GE(rig.rows(), rows);
}

TEST_P(MonitorOverBackEnd, TransfersOfTheProgramAppearWithTheirAbortText)
{
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ready()) << rig.errors();

    // A job reads an object the node does not have; a window announces a
    // successful write of its own.
    tnet::Outcome missing;
    ASSERT_TRUE(rig.runJob("Read All", [&](CNetJob& job) {
        std::vector<uint8_t> data;
        missing = job.net().read(kNode, 0x2FFF, 0, data);
        job.transfer(transferRecord(kNode, 0x2FFF, 0, false, missing, QString(), "Read All"));
    }));
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.abort, 0x06020000L);
    CNetSession::logTransfer(transferRecord(kNode, 0x2000, 0, true, tnet::Outcome(), "0x12", "Send"));

    ASSERT_TRUE(rig.waitForRow("SDO write node 5: 0x2000:00"));
    const int failed = rig.findRow("SDO read node 5: 0x2FFF:00");
    ASSERT_GE(failed, 0);
    EXPECT_EQ(rig.meaning(failed), "SDO read node 5: 0x2FFF:00, failed: " + QString::fromStdString(missing.text));
    EXPECT_TRUE(rig.meaning(failed).contains("0x06020000"));
    EXPECT_TRUE(rig.meaning(failed).contains("Object does not exist")) << rig.meaning(failed).toStdString();
    EXPECT_EQ(rig.cell(failed, 1), "Tessaro: Read All");
    EXPECT_EQ(rig.cell(failed, 2), "");
    EXPECT_EQ(rig.model()->index(failed, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0xA0, 0, 0));

    const int written = rig.findRow("SDO write node 5: 0x2000:00");
    EXPECT_GT(written, failed);
    EXPECT_EQ(rig.meaning(written), "SDO write node 5: 0x2000:00, OK");
    EXPECT_EQ(rig.cell(written, 1), "Tessaro: Send");
    EXPECT_EQ(rig.cell(written, 4), "0x12");
    EXPECT_EQ(rig.window().transfersSeen(), 2u);

    // "Program transfers" shows them and nothing else.
    rig.combo("monitor kind combo box")->setCurrentIndex(CMonitorWindow::kindTransfers);
    EXPECT_EQ(rig.rows(), 2);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MonitorOverBackEnd, ::testing::Values(BackEnd::Bus, BackEnd::Gateway), backEndName);

TEST(Monitor, PauseHoldsTheViewAndShowsWhatArrivedWhenReleased)
{
    Rig rig(BackEnd::Bus);
    ASSERT_TRUE(rig.ready()) << rig.errors();
    ASSERT_TRUE(rig.peer().send(0x080, {}));
    ASSERT_TRUE(rig.peer().send(0x181, {0x01}));
    ASSERT_TRUE(waitUntil([&] { return rig.rows() == 2; }));

    QPushButton* pause = rig.button("monitor pause push button");
    pause->click();
    EXPECT_TRUE(rig.window().isPaused());
    ASSERT_TRUE(rig.peer().send(0x182, {0x02}));
    // Counted on arrival and held, not shown.
    ASSERT_TRUE(waitUntil([&] { return rig.window().framesSeen() == 3; }));
    CNetSession::logTransfer(transferRecord(kNode, 0x1000, 0, false, tnet::Outcome(), "0x00000000", "Read"));
    EXPECT_EQ(rig.window().transfersSeen(), 1u);
    ASSERT_TRUE(waitUntil([&] { return rig.label("monitor status label")->text().contains("paused, waiting: 2"); }))
        << rig.label("monitor status label")->text().toStdString();
    EXPECT_EQ(rig.rows(), 2);
    EXPECT_EQ(rig.findRow("TPDO2 node 2"), -1);

    pause->click();
    EXPECT_FALSE(rig.window().isPaused());
    EXPECT_EQ(rig.rows(), 4);
    EXPECT_EQ(rig.meaning(2), decoded(0x182, {0x02}));
    EXPECT_EQ(rig.meaning(3), "SDO read node 5: 0x1000:00, OK");
    EXPECT_TRUE(rig.label("monitor status label")->text().startsWith("Frames: 3, transfers: 1, rows shown: 4"))
        << rig.label("monitor status label")->text().toStdString();

    // Clear empties the log and the counts.
    rig.button("monitor clear push button")->click();
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_EQ(rig.window().framesSeen(), 0u);
    ASSERT_TRUE(rig.peer().send(0x183, {0x03}));
    ASSERT_TRUE(waitUntil([&] { return rig.rows() == 1; }));
    EXPECT_EQ(rig.meaning(0), decoded(0x183, {0x03}));
}

TEST(Monitor, FiltersByNodeAndKind)
{
    Rig rig(BackEnd::Bus);
    ASSERT_TRUE(rig.ready()) << rig.errors();
    struct Sent {
        uint32_t id;
        std::initializer_list<uint8_t> data;
    };
    // Frames of a node 9 and a node 10 that are not there: nothing answers.
    const Sent frames[] = {
        {0x000, {0x01, 0x09}},                          // NMT start node 9
        {0x000, {0x80, 0x00}},                          // NMT pre-operational, all nodes
        {0x080, {}},                                    // SYNC
        {0x100, {0, 0, 0, 0, 0, 0}},                    // TIME
        {0x089, {0x00, 0x50, 0x01, 0, 0, 0, 0, 0}},     // EMCY node 9
        {0x08A, {0x00, 0x81, 0x11, 0, 0, 0, 0, 0}},     // EMCY node 10
        {0x189, {0xAB}},                                // TPDO1 node 9
        {0x609, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}},  // SDO request node 9
        {0x709, {0x05}},                                // heartbeat node 9
        {0x70A, {0x00}},                                // boot-up node 10
        {0x7E5, {0x04, 0x00}},                          // LSS request
    };
    for (const Sent& s : frames) {
        can_frame f = tessaro_test::Peer::frame(s.id, s.data);
        ASSERT_TRUE(rig.peer().send(f));
    }
    ASSERT_TRUE(waitUntil([&] { return rig.rows() == 11; })) << rig.rows();
    CNetSession::logTransfer(transferRecord(9, 0x1000, 0, false, tnet::Outcome(), "0x00000191", "Read"));
    CNetSession::logTransfer(transferRecord(kNode, 0x1000, 0, false, tnet::Outcome(), "0x00000191", "Read"));
    ASSERT_TRUE(waitUntil([&] { return rig.rows() == 13; })) << rig.rows();

    struct Case {
        int node;  // 0: any
        CMonitorWindow::Kind kind;
        QStringList shown;  // the beginnings of the meanings, in order
    };
    const Case cases[] = {
        {9,
         CMonitorWindow::kindAll,
         {"NMT Start remote node, node 9", "NMT Enter pre-operational, all nodes", "EMCY node 9", "TPDO1 node 9",
          "SDO request node 9", "heartbeat node 9", "SDO read node 9"}},
        {0, CMonitorWindow::kindNMT, {"NMT Start remote node, node 9", "NMT Enter pre-operational, all nodes"}},
        {0, CMonitorWindow::kindSYNC, {"SYNC"}},
        {0, CMonitorWindow::kindEMCY, {"EMCY node 9", "EMCY node 10"}},
        {0, CMonitorWindow::kindPDO, {"TPDO1 node 9"}},
        {0, CMonitorWindow::kindSDO, {"SDO request node 9", "SDO read node 9", "SDO read node 5"}},
        {0, CMonitorWindow::kindHeartbeat, {"heartbeat node 9", "boot-up node 10"}},
        {0, CMonitorWindow::kindLSS, {"LSS request"}},
        {0, CMonitorWindow::kindTransfers, {"SDO read node 9", "SDO read node 5"}},
        {10, CMonitorWindow::kindAll, {"NMT Enter pre-operational, all nodes", "EMCY node 10", "boot-up node 10"}},
        {10, CMonitorWindow::kindTransfers, {}},
        {5, CMonitorWindow::kindSDO, {"SDO read node 5"}},
    };
    QComboBox* nodeCombo = rig.combo("monitor node combo box");
    QComboBox* kindCombo = rig.combo("monitor kind combo box");
    for (const Case& c : cases) {
        nodeCombo->setCurrentIndex(c.node);
        kindCombo->setCurrentIndex(c.kind);
        QStringList shown;
        for (int row = 0; row < rig.rows(); ++row)
            shown << rig.meaning(row);
        ASSERT_EQ(shown.size(), c.shown.size()) << c.node << " " << c.kind << ": " << shown.join(" | ").toStdString();
        for (int i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(shown[i].startsWith(c.shown[i])) << shown[i].toStdString() << " / " << c.shown[i].toStdString();
    }
    // Every row again with "Any" and "All"; the TIME frame only there.
    nodeCombo->setCurrentIndex(0);
    kindCombo->setCurrentIndex(CMonitorWindow::kindAll);
    EXPECT_EQ(rig.rows(), 13);
    EXPECT_GE(rig.findRow("TIME"), 0);

    // Frames that arrive later are filtered as they come.
    nodeCombo->setCurrentIndex(9);
    kindCombo->setCurrentIndex(CMonitorWindow::kindPDO);
    ASSERT_TRUE(rig.peer().send(0x18A, {0x01}));  // node 10: not shown
    ASSERT_TRUE(rig.peer().send(0x289, {0x02}));  // TPDO2 node 9
    ASSERT_TRUE(waitUntil([&] { return rig.window().framesSeen() == 13; }));
    ASSERT_TRUE(waitUntil([&] { return rig.rows() == 2; }));
    EXPECT_EQ(rig.meaning(1), decoded(0x289, {0x02}));
}

TEST_P(MonitorOverBackEnd, SavedLogIsACandumpLogOfTheFramesShown)
{
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ready()) << rig.errors();
    ASSERT_TRUE(rig.peer().send(0x181, {0x11, 0x22, 0x33}));
    ASSERT_TRUE(rig.peer().send(0x080, {}));
    ASSERT_TRUE(rig.peer().send(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}));
    ASSERT_TRUE(rig.waitForRow("SDO answer node 5"));
    CNetSession::logTransfer(transferRecord(kNode, 0x1000, 0, false, tnet::Outcome(), "0x00000191", "Read"));
    // Over the gateway the node's own boot-up may be there too: the
    // gateway queued it before the session began.
    ASSERT_TRUE(waitUntil([&] { return rig.findRow("SDO read node 5: 0x1000:00") >= 0; }));
    const int frames = rig.rows() - 1;
    ASSERT_GE(frames, 4);

    const QString path = scratchDir() + (GetParam() == BackEnd::Bus ? "/monitor-bus.log" : "/monitor-gateway.log");
    ModalDriver driver;
    driver.expect([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "save log dialog");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    });
    rig.button("monitor save log push button")->click();
    EXPECT_EQ(driver.pending(), 0u);
    EXPECT_TRUE(driver.unexpected().isEmpty());

    const QStringList lines = readLines(path);
    ASSERT_EQ(lines.size(), frames) << lines.join("\n").toStdString();
    const QString ifname = rig.gateway() ? QString("gateway") : QString::fromStdString(rig.busName());
    const QRegularExpression format("^\\((\\d+)\\.(\\d{6})\\) (\\S+) ([0-9A-F]{3})#([0-9A-F]*)$");
    QStringList frameTexts;
    qint64 last = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = format.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(3), ifname);
        const qint64 micro = m.captured(1).toLongLong() * 1000000 + m.captured(2).toLongLong();
        EXPECT_GE(micro, last);
        last = micro;
        EXPECT_LT(std::abs(m.captured(1).toLongLong() - static_cast<qint64>(std::time(nullptr))), 3600);
        frameTexts << m.captured(4) + "#" + m.captured(5);
    }
    const int first = static_cast<int>(frameTexts.indexOf("181#112233"));
    ASSERT_GE(first, 0) << frameTexts.join(" ").toStdString();
    ASSERT_EQ(first + 4, frameTexts.size()) << frameTexts.join(" ").toStdString();
    EXPECT_EQ(frameTexts[first + 1], "080#");
    EXPECT_EQ(frameTexts[first + 2], "605#4018100100000000");
    EXPECT_TRUE(frameTexts[first + 3].startsWith("585#43181001")) << frameTexts[first + 3].toStdString();

    // Only what the filter shows; a failed save leaves no file behind.
    rig.combo("monitor kind combo box")->setCurrentIndex(CMonitorWindow::kindPDO);
    const QString pdoPath = scratchDir() + "/pdo.log";
    QString why;
    ASSERT_TRUE(rig.window().saveLog(pdoPath, &why)) << why.toStdString();
    ASSERT_EQ(readLines(pdoPath).size(), 1);
    EXPECT_TRUE(readLines(pdoPath)[0].endsWith(" 181#112233"));
    const QString nowhere = scratchDir() + "/no such folder/x.log";
    EXPECT_FALSE(rig.window().saveLog(nowhere, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere));
}

// A 29-bit data frame and a remote request on the bus appear live as rows
// of their own (eight hex digits, R for the data) and the saved log writes
// them as candump -l does; a standard frame after them ends the wait.
TEST(Monitor, ExtendedAndRemoteFramesAppearLiveAndAreSavedAsCandumpDoes)
{
    Rig rig(BackEnd::Bus);
    ASSERT_TRUE(rig.ready()) << rig.errors();
    ASSERT_TRUE(rig.peer().send(CAN_EFF_FLAG | 0x1ABCDEF, {0x11, 0x22}));
    can_frame remote = tessaro_test::Peer::frame(CAN_RTR_FLAG | 0x705, {});
    remote.can_dlc = 1;
    ASSERT_TRUE(rig.peer().send(remote));
    ASSERT_TRUE(rig.peer().send(0x181, {0x33}));
    auto rowOf = [&](const QString& id) {
        for (int row = 0; row < rig.rows(); ++row)
            if (rig.cell(row, 2) == id)
                return row;
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return rowOf("181") >= 0; }));
    const int extended = rowOf("01ABCDEF");
    ASSERT_GE(extended, 0);
    EXPECT_EQ(rig.cell(extended, 3), "2");
    EXPECT_EQ(rig.cell(extended, 4), "11 22");
    const int remoteRow = rowOf("705");
    ASSERT_GE(remoteRow, 0);
    EXPECT_EQ(rig.cell(remoteRow, 3), "1");
    EXPECT_EQ(rig.cell(remoteRow, 4), "R");
    EXPECT_LT(extended, remoteRow);
    EXPECT_LT(remoteRow, rowOf("181"));
    // The 29-bit identifier is never shown cut to eleven bits.
    EXPECT_EQ(rowOf("5EF"), -1);

    const QString path = scratchDir() + "/monitor-kinds.log";
    QString why;
    ASSERT_TRUE(rig.window().saveLog(path, &why)) << why.toStdString();
    const QStringList lines = readLines(path);
    const QString ifname = QString::fromStdString(rig.busName());
    const QStringList expected = {ifname + " 01ABCDEF#1122", ifname + " 705#R1", ifname + " 181#33"};
    int at = -1;
    for (int i = 0; i < lines.size() && at < 0; ++i)
        if (lines[i].endsWith(expected[0]))
            at = i;
    ASSERT_GE(at, 0) << lines.join("\n").toStdString();
    ASSERT_LE(at + 3, lines.size()) << lines.join("\n").toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[at + i].endsWith(expected[i])) << lines[at + i].toStdString();
}

TEST(Monitor, FloodOfFramesKeepsTheRingWithinItsLimit)
{
    Rig rig(BackEnd::Bus);
    ASSERT_TRUE(rig.ready()) << rig.errors();
    CMonitorWindow& window = rig.window();
    EXPECT_EQ(window.rowLimit(), CMonitorWindow::defaultRowLimit);
    window.setRowLimit(5000);

    // 20,000 frames in bursts of 1000, each burst sent as fast as the bus
    // takes it while the window goes on with its work.
    constexpr int kFrames = 20000;
    for (int burst = 0; burst < kFrames / 1000; ++burst) {
        for (int i = burst * 1000; i < (burst + 1) * 1000; ++i)
            ASSERT_TRUE(rig.peer().send(0x181, {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)}));
        ASSERT_TRUE(waitUntil([&] { return window.framesSeen() == static_cast<qulonglong>((burst + 1) * 1000); }))
            << window.framesSeen();
    }
    ASSERT_TRUE(waitUntil([&] { return rig.rows() == 5000 && rig.cell(4999, 4) == "1F 4E"; })) << rig.rows();
    EXPECT_EQ(rig.cell(0, 4), "98 3A");  // frame 15000: the oldest kept
    EXPECT_EQ(window.rowsDropped(), static_cast<qulonglong>(kFrames - 5000));
    EXPECT_TRUE(rig.label("monitor status label")->text().contains("oldest rows let go: 15000"))
        << rig.label("monitor status label")->text().toStdString();

    // The view followed the newest row; scrolled up, it stays where it is.
    auto* view = window.findChild<QTableView*>("monitor frame table view");
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(rig.peer().send(0x182, {static_cast<uint8_t>(i)}));
    ASSERT_TRUE(waitUntil([&] { return rig.cell(4999, 5) == decoded(0x182, {99}); }));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(rig.rows(), 5000);

    // A smaller limit lets the oldest go at once.
    window.setRowLimit(10);
    EXPECT_EQ(rig.rows(), 10);
    EXPECT_EQ(rig.cell(9, 5), decoded(0x182, {99}));
}

TEST(Monitor, GatewayWithoutFrameServiceIsNamedAndTransfersStillAppear)
{
    Rig rig(BackEnd::Gateway, {"--strict-gateway"});
    ASSERT_TRUE(rig.ready()) << rig.errors();
    QLabel* notice = rig.label("monitor notice label");
    ASSERT_TRUE(waitUntil([&] { return !notice->isHidden(); }));
    EXPECT_TRUE(notice->text().startsWith("The gateway offers no frame service")) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("only the program's own SDO transfers are shown"));

    tnet::Outcome outcome;
    ASSERT_TRUE(rig.runJob("Read", [&](CNetJob& job) {
        std::vector<uint8_t> data;
        outcome = job.net().read(kNode, 0x1018, 1, data);
        job.transfer(transferRecord(kNode, 0x1018, 1, false, outcome, "0x00000000", "Read All"));
    }));
    ASSERT_TRUE(outcome.ok) << outcome.text;
    ASSERT_TRUE(rig.waitForRow("SDO read node 5: 0x1018:01, OK"));
    EXPECT_EQ(rig.window().framesSeen(), 0u);

    // A window made later learns of it from the session at once.
    CMonitorWindow late;
    late.setSession(&rig.session());
    EXPECT_FALSE(late.findChild<QLabel*>("monitor notice label")->text().isEmpty());
}

TEST(Monitor, WithoutSessionSaysSo)
{
    CMonitorWindow window;
    QLabel* notice = window.findChild<QLabel*>("monitor notice label");
    EXPECT_EQ(notice->text(), "No CAN interface is initialised.");
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QTableView*>(w)) {
            EXPECT_FALSE(w->objectName().isEmpty());
            EXPECT_FALSE(w->toolTip().isEmpty()) << w->objectName().toStdString();
            EXPECT_FALSE(w->whatsThis().isEmpty()) << w->objectName().toStdString();
        }
    }
}

TEST(Monitor, MnemonicsLeaveTheDictionaryWindowsAndMenusTheirOwn)
{
    // In a dock of the main window the monitor's Alt keys share the window
    // with every dictionary window's and with the menu bar's.
    const auto mnemonics = [](QWidget* root) {
        QSet<QChar> keys;
        for (QWidget* w : root->findChildren<QWidget*>()) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                text = l->buddy() ? l->text() : QString();
            const int amp = static_cast<int>(text.indexOf('&'));
            if (amp >= 0 && amp + 1 < text.size())
                keys.insert(text[amp + 1].toUpper());
        }
        return keys;
    };
    CMonitorWindow monitor;
    CMDIWindow dictionary;
    const QSet<QChar> own = mnemonics(&monitor);
    EXPECT_EQ(own.size(), 6);  // Pause, Clear, Node, Kind, Save Log, Open Log
    QSet<QChar> taken = mnemonics(&dictionary);
    for (QChar menu : QString("FDIWHN"))  // File, Device, Interface, Windows, Help, Network
        taken.insert(menu);
    EXPECT_FALSE(own.intersects(taken))
        << QStringList(QList<QString>(taken.begin(), taken.end())).join("").toStdString();
}
