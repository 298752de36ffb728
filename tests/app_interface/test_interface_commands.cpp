// The Interface menu of the main window against tessaro-sim: Initialize
// through the dialog over the bus and over the gateway, its failure box, the
// one facade object reused by later commands, Properties for both back ends
// and for none, and documents that hold the facade while a later Initialize
// fails.
#include "tests/app_interface/interface_fixture.h"

#include "tcp/tcp_open_hook.h"

#include <poll.h>

#include <vector>

class InterfaceCommands : public InterfaceTest
{
};

namespace {

/* A loopback listener whose backlog is full: further connection attempts
 * get no answer at all, as with a gateway address where nothing answers. */
class UnansweredAddress
{
public:
    UnansweredAddress()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(m_listener, 0) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        m_port = ntohs(sa.sin_port);
        for (int i = 0; i < 8 && !m_full; ++i) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(c);
            ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            pollfd pfd = {c, POLLOUT, 0};
            m_full = poll(&pfd, 1, 300) == 0;
        }
    }
    ~UnansweredAddress()
    {
        for (int c : m_fillers)
            close(c);
        close(m_listener);
    }
    bool silent() const { return m_full; }
    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

}  // namespace

// Success over each back end: the status message, the stored name, and the
// properties the back end reports.
TEST_F(InterfaceCommands, InitializeAndPropertiesOverBothBackEnds)
{
    const QString bus = busName();
    const struct {
        QString name;
        QString properties;
    } cases[] = {
        // The firmware line names what carries the frames: the kernel's
        // SocketCAN drivers, or the program's virtual bus standing in.
        {bus, QString("Hardware: interface=\"%1\", family=29, type=3, protocol=1\n"
                      "Firmware: %2\n"
                      "Software: %3\nCopyright %4\n")
                  .arg(bus,
                       m_bus.kernel() ? "SocketCAN drivers (https://github.com/linux-can)"
                                      : "Tessaro virtual CAN bus (user space, no kernel driver)",
                       cop_version(), copyrightText())},
        {gatewayName(), QString("Hardware: Tessaro simulated gateway on bus %1\n"
                                "Firmware: tessaro-sim gateway, CiA 309-3 ASCII commands\n"
                                "Software: %2\nCopyright %3\n")
                            .arg(bus, top_version(), copyrightText())},
        {QString("127.0.0.1:%1").arg(m_port), ""},
        {QString("0x7f.0.0.1:%1").arg(m_port + 65536), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        initialize(c.name);
        EXPECT_EQ(statusText(), QString("CAN interface successfully initialized"));
        EXPECT_EQ(storedInterface1(), c.name);
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const QString text = properties(&icon);
        EXPECT_EQ(icon, QMessageBox::Information);
        if (!c.properties.isEmpty())
            EXPECT_EQ(text, c.properties);
        else
            EXPECT_TRUE(text.startsWith("Hardware: Tessaro simulated gateway")) << text.toStdString();
        // The node answers through the interface just initialised.
        CMDIWindow* document = openConnected(true);
        ASSERT_NE(document, nullptr);
        ASSERT_NE(document->getAccess(), nullptr);
        SDO_t_UNSIGNED8 value = 0;
        EXPECT_TRUE(document->getAccess()->readUnsigned8(kNode, 0x1001, 0, &value))
            << document->getAccess()->getErrorText(0);
        action("file close all")->trigger();
        flush();
    }
}

// A name that names nothing: the box with the facade's error, no interface
// afterwards, nothing stored.
TEST_F(InterfaceCommands, FailureBox)
{
    const QString unknown = QString("nosuch%1").arg(getpid() % 100000);
    const QString refused = QString("127.0.0.1:%1").arg(closedPort());
    // An address that does not answer the connection attempt ends the same
    // way once the attempt's bound has passed (shortened here).
    UnansweredAddress silentAddress;
    const long previousBound = top_set_connect_timeout(300);
    const QString unanswered = QString("127.0.0.1:%1").arg(silentAddress.port());
    // Each with the interface's own reason on the line after the code's text.
    struct Case {
        QString name;
        int error;
        QString reason;
    };
    std::vector<Case> cases = {
        {unknown, RC_SOCKET_ERROR, "no CAN interface or virtual bus named " + unknown},
        {refused, RC_CONNECT_ERROR, "connection to " + refused + " refused"},
        // Place markers in a name are shown as typed.
        {"can%1x", RC_SOCKET_ERROR, "no CAN interface or virtual bus named can%1x"},
        {"n%3%2", RC_SOCKET_ERROR, "no CAN interface or virtual bus named n%3%2"},
    };
    if (silentAddress.silent())
        cases.push_back({unanswered, RC_CONNECT_ERROR, "connection to " + unanswered + " not answered within"});
    CTessaroSettings().setValue("/Tessarium/Used Interfaces/Interface1", "kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QString caption, text;
        initialize(c.name, &caption, &text);
        EXPECT_EQ(caption, QString("Tessaro - Initialize Interface"));
        EXPECT_EQ(m_boxIcon, QMessageBox::Critical);
        EXPECT_FALSE(m_cursorAtBox) << "the busy cursor was still on at the box";
        CCANopenAccess texts;
        const QString lead = "Error " + QString::number(c.error) + ": Interface '" + c.name
                             + "' could not be initialized!\n\n\t" + texts.getErrorText(c.error) + "\n\t";
        EXPECT_TRUE(text.startsWith(lead + c.reason)) << text.toStdString();
        EXPECT_NE(statusText(), QString("CAN interface successfully initialized"));
        EXPECT_EQ(storedInterface1(), QString("kept"));
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        EXPECT_EQ(properties(&icon), QString("Interface not initialized.\n\nProbably no board present."));
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
    top_set_connect_timeout(previousBound);
}

// Properties before any Initialize, and a cancelled dialog at start-up.
TEST_F(InterfaceCommands, NothingInitialized)
{
    {
        ModalDriver driver;
        driver.expect([](QWidget* w) {
            ASSERT_NE(qobject_cast<CInitInterfaceDialog*>(w), nullptr);
            w->findChild<QPushButton*>("Cancel push button")->click();
        });
        m_frame->initializeInterface();
        flush();
        expectAllHandled(driver);
    }
    EXPECT_NE(statusText(), QString("CAN interface successfully initialized"));
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    EXPECT_EQ(properties(&icon), QString("Interface not initialized.\n\nProbably no board present."));
    EXPECT_EQ(icon, QMessageBox::Warning);
    // Documents open off-line: no connect dialog, no facade.
    CMDIWindow* document = openConnected(false);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getAccess(), nullptr);
}

// The gateway goes away after a successful Initialize: the hardware version
// cannot be fetched, and the box says so without an error number.
TEST_F(InterfaceCommands, PropertiesNotRetrieved)
{
    initialize(gatewayName());
    ASSERT_EQ(statusText(), QString("CAN interface successfully initialized"));
    m_sim->stop();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    EXPECT_EQ(properties(&icon), QString("Error ?: Properties could not be retrieved!"));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

// One facade object for the whole run: documents opened under one interface
// keep working after a re-initialisation to the other back end, get "Not
// initialized." after a failed one (never a destroyed object), and work again
// after the next success.  A cancelled dialog changes nothing.
TEST_F(InterfaceCommands, DocumentsKeepAValidFacade)
{
    initialize(busName());
    CMDIWindow* first = openConnected(true);
    ASSERT_NE(first, nullptr);
    CCANopenAccess* facade = first->getAccess();
    ASSERT_NE(facade, nullptr);
    EXPECT_EQ(first->getNodeId(), kNode);

    SDO_t_UNSIGNED32 deviceType = 0;
    ASSERT_TRUE(facade->readUnsigned32(kNode, 0x1000, 0, &deviceType)) << facade->getErrorText(0);

    // Re-initialised over the gateway: the same object serves both documents.
    initialize(gatewayName());
    EXPECT_EQ(statusText(), QString("CAN interface successfully initialized"));
    CMDIWindow* second = openConnected(true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getAccess(), facade);
    SDO_t_UNSIGNED32 again = 0;
    EXPECT_TRUE(first->getAccess()->readUnsigned32(kNode, 0x1000, 0, &again)) << facade->getErrorText(0);
    EXPECT_EQ(again, deviceType);

    // Cancelled: still initialised.
    {
        ModalDriver driver;
        driver.expect([](QWidget* w) { w->findChild<QPushButton*>("Cancel push button")->click(); });
        action("interface initialize")->trigger();
        flush();
        expectAllHandled(driver);
    }
    EXPECT_TRUE(properties().startsWith("Hardware: Tessaro simulated gateway"));

    // A failed Initialize: the window has no interface, the documents still
    // hold the live object, which now refuses with "Not initialized.".
    QString caption, text;
    initialize(QString("127.0.0.1:%1").arg(closedPort()), &caption, &text);
    EXPECT_TRUE(text.startsWith("Error ")) << text.toStdString();
    EXPECT_EQ(properties(), QString("Interface not initialized.\n\nProbably no board present."));
    for (CMDIWindow* document : {first, second}) {
        ASSERT_EQ(document->getAccess(), facade);
        SDO_t_UNSIGNED32 value = 0;
        EXPECT_FALSE(document->getAccess()->readUnsigned32(kNode, 0x1000, 0, &value));
        EXPECT_EQ(document->getAccess()->getLastError(), RC_NOT_INITIALIZED);
        EXPECT_STREQ(document->getAccess()->getErrorText(0), "Not initialized.");
    }
    // Through the window: selecting an entry reads it, and the read fails
    // with the facade's "not initialized" code, shown in the value line; the
    // explicit Read shows it in its box.
    {
        QString readCaption, readText;
        ModalDriver driver;
        pressEntry(first, "1008: Manufacturer device name");
        EXPECT_TRUE(first->findChild<QLineEdit*>("actual value line edit")->placeholderText().startsWith("Not read: "));
        expectAllHandled(driver);
        driver.expectMessageBox(&readCaption, &readText);
        first->findChild<QPushButton*>("read push button")->click();
        flush();
        expectAllHandled(driver);
        EXPECT_EQ(readCaption, QString("Tessaro - Read parameter"));
        EXPECT_EQ(readText,
                  QString("Parameter could not be read.\n\nError code %1: Not initialized.").arg(RC_NOT_INITIALIZED));
        EXPECT_EQ(valueLine(first), QString());
    }
    // A document opened now is off-line.
    CMDIWindow* offline = openConnected(false);
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->getAccess(), nullptr);

    // Initialised again: the old documents are live again.
    initialize(busName());
    EXPECT_EQ(statusText(), QString("CAN interface successfully initialized"));
    EXPECT_TRUE(first->getAccess()->readUnsigned32(kNode, 0x1000, 0, &again)) << facade->getErrorText(0);
    EXPECT_EQ(again, deviceType);
    {
        ModalDriver driver;
        pressEntry(first, "1008: Manufacturer device name");
        expectAllHandled(driver);
        EXPECT_EQ(valueLine(first), QString("Tessaro Demo Drive"));
    }

    // Closing the window with documents open ends them first, then the
    // interface; the bus is free for the next user.
    EXPECT_TRUE(m_frame->close());
    flush();
    CCANopenAccess next;
    _can_param can = m_bus.param();
    EXPECT_TRUE(next.initialize(CCANopenAccess::libSocketCAN, -1, &can, BAUDRATE_250K)) << next.getErrorText(0);
}

// The settings key turns SDO block transfer off for the session's bus work
// (the library's switch is for the whole process); by default it is on.
TEST_F(InterfaceCommands, BlockTransferFollowsTheSetting)
{
    const QString key("/Tessarium/Settings/SDO Block Transfer");
    for (const QVariant& setting : {QVariant(false), QVariant(true), QVariant()}) {
        SCOPED_TRACE(setting.toString().toStdString());
        if (setting.isValid())
            CTessaroSettings().setValue(key, setting);
        else
            CTessaroSettings().remove(key);
        initialize(busName());
        EXPECT_EQ(statusText(), QString("CAN interface successfully initialized"));
        CCANopenAccess other;
        // Switching it on tells how Initialize left it.
        EXPECT_EQ(other.setBlockTransfer(true), !setting.isValid() || setting.toBool());
    }
}
