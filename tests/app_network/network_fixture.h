// The main window over a small simulated network: tessaro-sim serves three
// nodes on the test's own bus and a gateway on a free loopback port.  Nodes
// 5 and 6 are the same device (the demo data sheet), node 7 another one (a
// copy with its own name and product code); all send heartbeats.  The
// simulator reads control lines ("emcy 6 0x8130 0x11") from a pipe, so a
// test can make a node signal an emergency while the window watches.
#ifndef NETWORK_FIXTURE_H
#define NETWORK_FIXTURE_H

#include "tests/app_shell/shell_fixture.h"
#include "tests/support/qt_test_main.h"
#include "tests/support/test_bus.h"

#include "app/InitInterfaceDialog.h"
#include "app/NetSession.h"
#include "app/NetworkWindow.h"

#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTreeWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace network_test {

constexpr int kGuardMs = 20000;
// Heartbeat period of the simulated nodes.
constexpr int kHeartbeatMs = 200;

enum class BackEnd { Bus, Gateway };

inline std::string backEndName(const ::testing::TestParamInfo<BackEnd>& info)
{
    return info.param == BackEnd::Bus ? "Bus" : "Gateway";
}

// Processes events until `done` holds; false after the guard (against
// hanging, not a time limit of the behaviour).
inline bool waitFor(const std::function<bool()>& done, int guardMs = kGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > guardMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The demo data sheet with a heartbeat and, where given, another device
// name and product code, written into the test's scratch folder.
inline QString writeSheet(const QString& fileName, const QString& deviceName, const QString& productCode)
{
    QFile in(QString(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds");
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QString text = QString::fromLatin1(in.readAll());
    // The default of 0x1017 (producer heartbeat time) is its only "0" after
    // the section header.
    const int section = static_cast<int>(text.indexOf("[1017]"));
    const int value = static_cast<int>(text.indexOf("DefaultValue=0", section));
    if (section < 0 || value < 0)
        return QString();
    text.replace(value, int(sizeof "DefaultValue=0") - 1, QString("DefaultValue=%1").arg(kHeartbeatMs));
    if (!deviceName.isEmpty())
        text.replace("DefaultValue=Tessaro Demo Drive", "DefaultValue=" + deviceName);
    if (!productCode.isEmpty()) {
        // The identity object and the device information say the same.
        text.replace("DefaultValue=0x00001D05", "DefaultValue=" + productCode);
        text.replace("ProductNumber=0x00001D05", "ProductNumber=" + productCode);
    }
    const QString path = scratchDir() + "/" + fileName;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString();
    out.write(text.toLatin1());
    return path;
}

// tessaro-sim as a child with a pipe to its standard input (--control).
class ControlledSim
{
public:
    explicit ControlledSim(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The answers to control lines come on standard error.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> all = {TESSARO_SIM_PATH, "--control"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, TESSARO_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~ControlledSim()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
    }
    ControlledSim(const ControlledSim&) = delete;
    ControlledSim& operator=(const ControlledSim&) = delete;

    // The ready line ("" when the simulator did not come up).
    std::string waitReady()
    {
        std::string line;
        while (nextLine(line)) {
            if (line.rfind("tessaro-sim ready", 0) == 0)
                return line;
        }
        return "";
    }
    // A control line; true when the simulator took it ("tessaro-sim: ok").
    bool control(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        std::string answer;
        while (nextLine(answer)) {
            if (answer.rfind("tessaro-sim:", 0) == 0)
                return answer == "tessaro-sim: ok";
        }
        return false;
    }
    static int portOf(const std::string& ready)
    {
        const size_t p = ready.rfind(':');
        return p == std::string::npos ? 0 : std::atoi(ready.c_str() + p + 1);
    }

private:
    bool nextLine(std::string& line)
    {
        for (;;) {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            pollfd p{m_out, POLLIN, 0};
            if (m_out < 0 || ::poll(&p, 1, kGuardMs) != 1)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

}  // namespace network_test

using namespace network_test;

class NetworkTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        m_driveSheet = writeSheet("drive.eds", QString(), QString());
        m_sensorSheet = writeSheet("sensor.eds", "Tessaro Demo Sensor", "0x00001D06");
        ASSERT_FALSE(m_driveSheet.isEmpty());
        ASSERT_FALSE(m_sensorSheet.isEmpty());
        std::vector<std::string> args = {"--bus",     m_bus.name(),
                                         "--node",    "5=" + m_driveSheet.toStdString(),
                                         "--node",    "6=" + m_driveSheet.toStdString(),
                                         "--node",    "7=" + m_sensorSheet.toStdString(),
                                         "--gateway", "127.0.0.1:0"};
        args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
        m_sim = std::make_unique<ControlledSim>(args);
        const std::string ready = m_sim->waitReady();
        ASSERT_NE(ready, "");
        m_port = ControlledSim::portOf(ready);
        ASSERT_GT(m_port, 0) << ready;
    }

    void TearDown() override
    {
        ShellTest::TearDown();
        m_sim.reset();
    }

    QString interfaceName(BackEnd backEnd) const
    {
        return backEnd == BackEnd::Bus ? QString::fromStdString(m_bus.name()) : QString("localhost:%1").arg(m_port);
    }

    // The Initialize command with the interface typed into its dialog.
    void initialize(BackEnd backEnd)
    {
        const QString name = interfaceName(backEnd);
        ModalDriver driver;
        driver.expect([name](QWidget* w) {
            auto* dialog = qobject_cast<CInitInterfaceDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QComboBox*>("Interface combo box")->setEditText(name);
            dialog->findChild<QPushButton*>("OK push button")->click();
        });
        action("interface initialize")->trigger();
        flush();
        expectAllHandled(driver);
        ASSERT_NE(m_frame->netSession(), nullptr) << "the interface did not initialise";
    }

    CNetworkWindow* window() const { return m_frame->networkWindow(); }
    QTreeWidget* nodeList() const { return window()->findChild<QTreeWidget*>("node list view"); }
    QString statusLabel() const { return window()->findChild<QLabel*>("network status label")->text(); }

    // The row of a node, or null.
    QTreeWidgetItem* row(int node) const
    {
        QTreeWidget* list = nodeList();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->data(CNetworkWindow::columnNode, Qt::UserRole).toInt() == node)
                return list->topLevelItem(i);
        }
        return nullptr;
    }
    QString cell(int node, int column) const
    {
        QTreeWidgetItem* item = row(node);
        return item != nullptr ? item->text(column) : QString("(no row)");
    }

    // A double-click on a node's row, as the user makes it: an item view
    // takes a double click on the item its press hit.
    void doubleClick(int node)
    {
        QTreeWidgetItem* item = row(node);
        ASSERT_NE(item, nullptr);
        QTreeWidget* list = nodeList();
        list->scrollToItem(item);
        const QPoint at = list->visualItemRect(item).center();
        // Apart from an earlier click, so the press starts a new double click.
        QTest::qWait(QApplication::doubleClickInterval() + 20);
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        flush();
    }

    // Network > Scan Nodes, to its end.
    void scan()
    {
        action("network scan")->trigger();
        flush();
        ASSERT_TRUE(window()->isScanning());
        ASSERT_TRUE(waitFor([this] { return !window()->isScanning(); }, 60000)) << statusLabel().toStdString();
    }

    // An NMT command of the Network menu to `node` (0: all nodes) through
    // its dialog.
    void nmt(const char* actionName, int node)
    {
        ModalDriver driver;
        driver.expect([node](QWidget* w) {
            auto* spin = w->findChild<QSpinBox*>("Node-Id. spin box");
            ASSERT_NE(spin, nullptr);
            if (node == 0) {
                w->findChild<QRadioButton*>("all nodes radio button")->setChecked(true);
            } else {
                w->findChild<QRadioButton*>("node radio button")->setChecked(true);
                spin->setValue(node);
            }
            w->findChild<QPushButton*>("OK push button")->click();
        });
        action(actionName)->trigger();
        flush();
        expectAllHandled(driver);
    }

    tessaro_test::TestBus m_bus;
    std::unique_ptr<ControlledSim> m_sim;
    std::vector<std::string> m_extraArgs;
    QString m_driveSheet, m_sensorSheet;
    int m_port = 0;
};

#endif  // NETWORK_FIXTURE_H
