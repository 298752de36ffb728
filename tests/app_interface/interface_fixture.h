// The main window over tessaro-sim: the simulator serves the demo data sheet
// as node 5 on the test's own bus and as a gateway on a free loopback port;
// helpers drive the Initialize and Properties commands and File > Open with
// the connect dialog as the user does.
#ifndef INTERFACE_FIXTURE_H
#define INTERFACE_FIXTURE_H

#include "tests/app_shell/shell_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include "access/CANopenAccess.h"
#include "app/InitInterfaceDialog.h"
#include "cop/nodelink.h"
#include "tcp/tcp_open.h"

#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QTreeWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

using simtest::SimProcess;

namespace interface_test {

constexpr BYTE kNode = 5;

inline QString demoSheet()
{
    return QString(TESSARO_SOURCE_DIR) + "/examples/tessaro-demo.eds";
}

// A loopback port with nobody listening: bound once by the system, then freed.
inline int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

inline QString copyrightText()
{
    char text[100] = "";
    CCANopenAccess().getCopyright(text, sizeof text);
    return text;
}

}  // namespace interface_test

using namespace interface_test;

class InterfaceTest : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        m_sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--bus", m_bus.name(), "--node", "5=" + sheet().toStdString(), "--gateway", "127.0.0.1:0"});
        const std::string ready = m_sim->waitReady();
        ASSERT_NE(ready, "") << m_sim->errors();
        m_port = SimProcess::portOf(ready);
        ASSERT_GT(m_port, 0) << ready;
    }

    void TearDown() override
    {
        // The window releases its interface before the simulator goes.
        ShellTest::TearDown();
        m_sim.reset();
    }

    // The data sheet node 5 serves and File > Open picks.
    virtual QString sheet() const { return demoSheet(); }

    QString busName() const { return QString::fromStdString(m_bus.name()); }
    QString gatewayName() const { return QString("localhost:%1").arg(m_port); }

    // The Initialize command with `name` typed into its dialog.  A failure
    // box, when one comes, is recorded in caption and text.
    void initialize(const QString& name, QString* caption = nullptr, QString* text = nullptr)
    {
        ModalDriver driver;
        driver.expect([name](QWidget* w) {
            auto* dialog = qobject_cast<CInitInterfaceDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QComboBox*>("Interface combo box")->setEditText(name);
            dialog->findChild<QPushButton*>("OK push button")->click();
        });
        if (caption != nullptr) {
            driver.expect([caption, text, this](QWidget* w) {
                m_cursorAtBox = QApplication::overrideCursor() != nullptr;
                auto* box = qobject_cast<QMessageBox*>(w);
                ASSERT_NE(box, nullptr);
                *caption = box->windowTitle();
                *text = box->text();
                m_boxIcon = box->icon();
                box->accept();
            });
        }
        action("interface initialize")->trigger();
        flush();
        expectAllHandled(driver);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stayed";
    }

    // The Properties box: its caption, text and icon.
    QString properties(QMessageBox::Icon* icon = nullptr)
    {
        QString caption, text;
        ModalDriver driver;
        driver.expect([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            text = box->text();
            if (icon != nullptr)
                *icon = box->icon();
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            box->accept();
        });
        action("interface properties")->trigger();
        flush();
        expectAllHandled(driver);
        EXPECT_EQ(caption, QString("Tessaro - Interface Properties"));
        return text;
    }

    // File > Open of the demo sheet; the connect dialog (shown only while an
    // interface is initialised) connects to node 5.
    CMDIWindow* openConnected(bool expectConnectDialog)
    {
        ModalDriver driver;
        expectFileDialog(driver, sheet());
        if (expectConnectDialog) {
            driver.expect([](QWidget* w) {
                auto* spin = w->findChild<QSpinBox*>("Node-Id. spin box");
                ASSERT_NE(spin, nullptr);
                spin->setValue(kNode);
                w->findChild<QPushButton*>("Connect push button")->click();
            });
        }
        action("file open")->trigger();
        flush();
        expectAllHandled(driver);
        if (documents().isEmpty())
            return nullptr;
        return qobject_cast<CMDIWindow*>(documents().last()->widget());
    }

    // Selects a tree entry of a document as a press on it does (a connected
    // document reads it at once).
    static void pressEntry(CMDIWindow* document, const QString& text)
    {
        auto* tree = document->findChild<QTreeWidget*>("object dictionary list view");
        ASSERT_NE(tree, nullptr);
        const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        tree->setCurrentItem(found.first());
        emit tree->itemPressed(found.first(), 0);
        flush();
    }

    static QString valueLine(CMDIWindow* document)
    {
        auto* line = document->findChild<QLineEdit*>("actual value line edit");
        return line != nullptr ? line->text() : QString("(no value line)");
    }

    static QString storedInterface1()
    {
        return CTessaroSettings().value("/Tessarium/Used Interfaces/Interface1").toString();
    }

    tessaro_test::TestBus m_bus;
    std::unique_ptr<SimProcess> m_sim;
    int m_port = 0;
    bool m_cursorAtBox = true;
    QMessageBox::Icon m_boxIcon = QMessageBox::NoIcon;
};

#endif  // INTERFACE_FIXTURE_H
