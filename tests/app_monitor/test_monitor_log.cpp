/*
 * The monitor window and candump -l logs: Open Log... adds a log's frames
 * decoded (block transfers followed, 29-bit identifiers, remote requests),
 * Save Log writes them back line for line, a bad log adds nothing; and a
 * block upload from the simulator's node on the bus reads as one.
 */
#include "tests/app_monitor/monitor_fixture.h"
#include "tests/support/modal_driver.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>

using namespace monitor_test;

namespace {

// A block download of 20 bytes (0x14) to node 5. A segment carries 7 bytes, so it takes three, the
// last with 6 bytes of data and one of padding; the end command 0xC5 counts that unused byte in
// bits 2 to 4. The last segment begins with 0x83, sequence 3 with the top bit set, which on its
// own would read as an abort: the frames before it are needed to tell.
const char kLog[] = "(1734355200.000001) can0 605#C614200014000000\n"
                    "(1734355200.000002) can0 585#A41420007F000000\n"
                    "(1734355200.000003) can0 605#0101020304050607\n"
                    "(1734355200.000004) can0 605#0208090A0B0C0D0E\n"
                    "(1734355200.000005) can0 605#830F101112131400\n"
                    "(1734355200.000006) can0 585#A2037F0000000000\n"
                    "(1734355200.000007) can0 605#C534120000000000\n"
                    "(1734355200.000008) can0 585#A100000000000000\n"
                    "(1734355200.123456) can1 0CF00400#F0FF7D\n"
                    "(1734355201.999999) can1 705#R\n";

QString scratch(const QString& name)
{
    // The process id keeps test programs that run at the same time out of each other's files.
    return QDir::tempPath() + QString("/test_monitor_log_%1_").arg(QCoreApplication::applicationPid()) + name;
}

bool writeText(const QString& path, const QByteArray& text)
{
    // A short write counts as a failure. The file is flushed and closed when f goes out of scope,
    // so the caller can open it at once.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QByteArray readText(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, which fails the comparison with the log.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString cell(CMonitorWindow& w, int row, int column)
{
    QAbstractItemModel* model = w.findChild<QTableView*>("monitor frame table view")->model();
    return model->index(row, column).data().toString();
}

int rowCount(CMonitorWindow& w)
{
    return w.findChild<QTableView*>("monitor frame table view")->model()->rowCount();
}

}  // namespace

TEST(MonitorLog, OpenLogShowsTheFramesDecodedAndSaveLogWritesThemBack)
{
    // No session is set: opening and saving a log needs no CAN interface.
    CMonitorWindow window;
    window.resize(1000, 520);
    window.show();
    const QString path = scratch("in.log");
    ASSERT_TRUE(writeText(path, kLog));

    QPushButton* open = window.findChild<QPushButton*>("monitor open log push button");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), "Open Lo&g...");
    // (Its Alt key leaves the others theirs: Monitor.MnemonicsLeaveTheDictionaryWindowsAndMenusTheirOwn.)

    ModalDriver driver;
    // Registered before the click, because the dialog has to be answered while it is open.
    driver.expect([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "open log dialog");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog but public in QDialog; the virtual call still runs
        // the file dialog's own.
        static_cast<QDialog*>(dialog)->accept();
    });
    open->click();
    EXPECT_EQ(driver.pending(), 0u);
    EXPECT_TRUE(driver.unexpected().isEmpty());

    ASSERT_EQ(rowCount(window), 10);
    EXPECT_EQ(window.framesSeen(), 10u);
    // The empty text belongs to the 29-bit frame: it gets a row but no meaning.
    const QString meanings[] = {
        "SDO request node 5: block download 0x2014:00, 20 bytes, CRC",
        "SDO answer node 5: block download 0x2014:00 confirmed, block size 127, CRC",
        "SDO request node 5: block download segment 1",
        "SDO request node 5: block download segment 2",
        "SDO request node 5: block download segment 3 (last)",
        "SDO answer node 5: block download acknowledge, sequence 3, block size 127",
        "SDO request node 5: block download end, 6 bytes in the last segment, CRC 0x1234",
        "SDO answer node 5: block download end confirmed",
        "",
        "node guarding request node 5",
    };
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(cell(window, row, 5), meanings[row]) << row;
    EXPECT_EQ(cell(window, 0, 1), "can0");
    EXPECT_EQ(cell(window, 8, 1), "can1");
    EXPECT_EQ(cell(window, 8, 2), "0CF00400");
    EXPECT_EQ(cell(window, 8, 4), "F0 FF 7D");
    EXPECT_EQ(cell(window, 9, 2), "705");
    EXPECT_EQ(cell(window, 9, 4), "R");

    // Written back as it was read, microseconds, 29-bit and R included.
    const QString out = scratch("out.log");
    QString why;
    ASSERT_TRUE(window.saveLog(out, &why)) << why.toStdString();
    // Byte for byte, so the order, each frame's own interface name and the upper-case hex digits
    // count too.
    EXPECT_EQ(readText(out), QByteArray(kLog));

    // A log with a bad line adds nothing and names the line.
    const QString bad = scratch("bad.log");
    // Two good lines come first, to show that frames read before the error are not kept either.
    ASSERT_TRUE(writeText(bad, "(1734355200.000001) can0 705#05\n(1734355200.000002) can0 705#05\nnot a frame\n"));
    EXPECT_FALSE(window.openLog(bad, &why));
    EXPECT_TRUE(why.startsWith("line 3: ")) << why.toStdString();
    EXPECT_FALSE(window.openLog(scratch("missing.log"), &why));
    EXPECT_EQ(why, "No such file or directory");
    // Lets the event loop run, so that rows added late would be counted as well.
    QTest::qWait(150);
    EXPECT_EQ(rowCount(window), 10);
    for (const QString& f : {path, out, bad})
        QFile::remove(f);
}

// A block upload of the device name from the simulated node, run by a
// second participant on the bus: the monitor tells the segments from
// commands while they come.
TEST(MonitorLog, ABlockUploadOnTheBusIsFollowedAsItComes)
{
    Rig rig(BackEnd::Bus);
    ASSERT_TRUE(rig.ready()) << rig.errors();
    const tessaro_test::Peer& peer = rig.peer();
    // Skips other traffic, such as heartbeats, up to the node's next SDO answer; false once
    // receive() gives nothing more.
    auto next585 = [&](can_frame& f) {
        while (peer.receive(f))
            if (f.can_id == 0x580u + kNode)
                return true;
        return false;
    };
    // Block upload of 0x1008 (18 bytes), block size 127, CRC.
    ASSERT_TRUE(peer.send(0x600 + kNode, {0xA4, 0x08, 0x10, 0x00, 127, 0, 0, 0}));
    can_frame f;
    ASSERT_TRUE(next585(f));
    // The mask keeps the command and subcommand bits and leaves out the CRC and size flags, so
    // 0xC6 passes as 0xC0.
    ASSERT_EQ(f.data[0] & 0xE1, 0xC0) << tessaro_test::frame_text(f);
    ASSERT_TRUE(peer.send(0x600 + kNode, {0xA3, 0, 0, 0, 0, 0, 0, 0}));
    int last = 0;
    // 18 bytes make segments of 7, 7 and 4 bytes; the third comes as 0x83, which gives last = 3.
    while (!last) {
        ASSERT_TRUE(next585(f));
        if (f.data[0] & 0x80)
            last = f.data[0] & 0x7F;
    }
    ASSERT_TRUE(peer.send(0x600 + kNode, {0xA2, static_cast<uint8_t>(last), 127, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(next585(f));
    // The mask drops the count of unused bytes: with 3 unused, 0xCD becomes 0xC1.
    ASSERT_EQ(f.data[0] & 0xE3, 0xC1) << tessaro_test::frame_text(f);
    ASSERT_TRUE(peer.send(0x600 + kNode, {0xA1, 0, 0, 0, 0, 0, 0, 0}));

    // This is the last frame of the exchange, so once its row is there the earlier ones can be
    // looked up without waiting.
    ASSERT_TRUE(rig.waitForRow("block upload end confirmed"));
    EXPECT_GE(rig.findRow("block upload 0x1008:00, 18 bytes, CRC"), 0);
    EXPECT_GE(rig.findRow("block upload segment 1"), 0);
    EXPECT_GE(rig.findRow(QString("block upload segment %1 (last)").arg(last)), 0);
    EXPECT_GE(rig.findRow(QString("block upload acknowledge, sequence %1, block size 127").arg(last)), 0);
    EXPECT_GE(rig.findRow("block upload end, "), 0);
    // A last segment taken for a command would show up here as an abort.
    EXPECT_LT(rig.findRow("abort"), 0);
}
