// A gateway that accepts the connection and then never answers: the window
// is never held by it.  Read (automatic and explicit), Send, Interface >
// Properties and an NMT command each hand control back to the event loop
// at once (a timer fires while the command waits), show the wait box with
// Cancel, and Cancel ends the wait long before the gateway's answer time-out;
// the next command connects again.  Initialize refuses a gateway that does
// not answer its first command.  Device Info never waits on the interface.
#include "tests/app_shell/shell_fixture.h"

#include "app/DeviceInfoDialog.h"
#include "app/InitInterfaceDialog.h"
#include "app/InterfaceCall.h"
#include "app/TessaroSettings.h"
#include "app/NetworkWindow.h"
#include "tcp/tcp_open_hook.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A gateway on a loopback port that takes any number of connections and
 * answers only what the test allows: "set sdo_timeout" with OK (unless it
 * is to be silent from the start) and "receive" with "not supported" (so
 * the session does not wait for frames).  Everything else gets no answer. */
class SilentGateway
{
public:
    explicit SilentGateway(bool answersCheck)
        : m_answersCheck(answersCheck)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_listener, 4) == 0
            && getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentGateway()
    {
        m_stop = true;
        m_thread.join();
        for (Client& c : m_clients)
            close(c.fd);
        close(m_listener);
    }
    int port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    struct Client {
        int fd;
        std::string line;
    };
    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (const Client& c : m_clients)
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_clients.push_back({fd, std::string()});
                    ++m_connections;
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Client& c = m_clients[i - 1];
                char byte;
                const ssize_t got = recv(c.fd, &byte, 1, 0);
                if (got <= 0) {
                    close(c.fd);
                    c.fd = -1;
                    continue;
                }
                if (byte != '\n') {
                    c.line += byte;
                    continue;
                }
                answer(c);
                c.line.clear();
            }
            std::vector<Client> open;
            for (const Client& c : m_clients)
                if (c.fd >= 0)
                    open.push_back(c);
            m_clients.swap(open);
        }
    }
    void answer(const Client& c)
    {
        std::string line = c.line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        const size_t close = line.find("] ");
        const std::string head = close == std::string::npos ? "[0] " : line.substr(0, close + 2);
        const std::string body = close == std::string::npos ? line : line.substr(close + 2);
        std::string reply;
        if (body.rfind("set sdo_timeout", 0) == 0 && m_answersCheck)
            reply = head + "OK\r\n";
        else if (body == "receive")
            reply = head + "ERROR:100 #Request not supported.\r\n";
        if (!reply.empty())
            send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    bool m_answersCheck;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<Client> m_clients;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

class SilentGatewayTest : public ShellTest
{
protected:
    void initialize(const QString& name, QString* boxText = nullptr)
    {
        ModalDriver driver;
        driver.expect([name](QWidget* w) {
            auto* dialog = qobject_cast<CInitInterfaceDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QComboBox*>("Interface combo box")->setEditText(name);
            dialog->findChild<QPushButton*>("OK push button")->click();
        });
        if (boxText != nullptr)
            driver.expect([boxText](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->windowTitle(), QString("Tessaro - Initialize Interface"));
                *boxText = box->text();
                box->accept();
            });
        action("interface initialize")->trigger();
        flush();
        expectAllHandled(driver);
    }

    CMDIWindow* openConnected()
    {
        ModalDriver driver;
        expectFileDialog(driver, QString(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds");
        driver.expect([](QWidget* w) {
            w->findChild<QSpinBox*>("Node-Id. spin box")->setValue(5);
            w->findChild<QPushButton*>("Connect push button")->click();
        });
        action("file open")->trigger();
        flush();
        expectAllHandled(driver);
        return documents().isEmpty() ? nullptr : qobject_cast<CMDIWindow*>(documents().last()->widget());
    }

    /* Starts a command that waits on the silent gateway and checks that
     * the event loop runs on: a timer fires while the call is still under
     * way, and the wait box comes.  Then Cancel ends it, well before the
     * gateway's answer time-out (66 s); no message box follows. */
    void expectWaitAndCancel(const char* what, const std::function<void()>& command, const QString& shot = QString())
    {
        SCOPED_TRACE(what);
        ModalDriver driver;
        bool tickedWhileWaiting = false;
        QTimer::singleShot(50, [&] { tickedWhileWaiting = !CInterfaceCall::idle(); });
        command();
        // The command has returned; its call waits on the gateway.
        ASSERT_FALSE(CInterfaceCall::idle());
        EXPECT_NE(QApplication::overrideCursor(), nullptr) << "no wait cursor";
        QElapsedTimer guard;
        guard.start();
        while (CInterfaceCall::waitBox() == nullptr && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(tickedWhileWaiting);
        QDialog* box = CInterfaceCall::waitBox();
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(CInterfaceCall::idle());
        auto* cancel = box->findChild<QPushButton*>("cancel push button");
        ASSERT_NE(cancel, nullptr);
        if (!shot.isEmpty()) {
            // A picture of the box: <build>/screenshots/<shot>.
            const QString dir = QString(TESSARO_BINARY_DIR) + "/screenshots";
            QDir().mkpath(dir);
            EXPECT_TRUE(box->grab().save(dir + "/" + shot));
        }
        cancel->click();
        EXPECT_TRUE(waitForInterfaceCalls(10000)) << "Cancel did not end the wait";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
        EXPECT_TRUE(statusText().contains("cancelled")) << statusText().toStdString();
    }
};

TEST_F(SilentGatewayTest, EveryCommandLeavesTheWindowFreeAndCancelEndsItsWait)
{
    SilentGateway gateway(true);
    ASSERT_GT(gateway.port(), 0);
    initialize(QString("localhost:%1").arg(gateway.port()));
    ASSERT_EQ(statusText(), QString("CAN interface successfully initialized"));
    CMDIWindow* document = openConnected();
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->isConnected());
    auto* tree = document->findChild<QTreeWidget*>("object dictionary list view");
    const QList<QTreeWidgetItem*> found
        = tree->findItems("2003: Fan duty cycle", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(found.isEmpty());

    expectWaitAndCancel("automatic read", [&] {
        tree->setCurrentItem(found.first());
        emit tree->itemPressed(found.first(), 0);
    });
    expectWaitAndCancel(
        "Read", [&] { document->findChild<QPushButton*>("read push button")->click(); }, "wait-box.png");
    document->findChild<QLineEdit*>("new value line edit")->setText("5");
    expectWaitAndCancel("Send", [&] { document->findChild<QPushButton*>("send push button")->click(); });
    expectWaitAndCancel("Properties", [&] { action("interface properties")->trigger(); });
    expectWaitAndCancel("NMT", [&] { m_frame->networkWindow()->sendNmt(tnet::NmtCommand::Start, 5); });
    // Each interrupted wait left the connection; the next command opened
    // another one.
    EXPECT_GE(gateway.connections(), 5);

    // Device Info shows the data sheet's own information: no interface call.
    ModalDriver driver;
    bool waited = true;
    driver.expect([&waited](QWidget* w) {
        waited = !CInterfaceCall::idle();
        EXPECT_NE(qobject_cast<CDeviceInfoDialog*>(w), nullptr);
        w->close();
    });
    showMenu(menu("device menu"));
    action("device info")->trigger();
    flush();
    expectAllHandled(driver);
    EXPECT_FALSE(waited);
}

// A gateway that takes the connection but answers nothing is no
// initialised interface: the box says why.  Its answer time-out is
// shortened by the setting the window reads at Initialize.
TEST_F(SilentGatewayTest, InitializeRefusesAGatewayThatDoesNotAnswer)
{
    SilentGateway gateway(false);
    ASSERT_GT(gateway.port(), 0);
    const QString key("/Tessarium/Settings/Gateway Answer Time-out");
    CTessaroSettings().setValue(key, 300);
    const QString name = QString("localhost:%1").arg(gateway.port());
    QString text;
    initialize(name, &text);
    CTessaroSettings().remove(key);
    EXPECT_TRUE(text.contains("the gateway did not answer within 0.3 s")) << text.toStdString();
    EXPECT_TRUE(text.startsWith("Error ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Interface '" + name + "' could not be initialized!\n\n\t")) << text.toStdString();
    EXPECT_TRUE(text.contains("did not answer")) << text.toStdString();
    EXPECT_NE(statusText(), QString("CAN interface successfully initialized"));
    EXPECT_EQ(m_frame->netSession(), nullptr);
    EXPECT_FALSE(gateway.lines().empty());
}

}  // namespace
