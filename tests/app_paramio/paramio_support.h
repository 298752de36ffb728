// Shared parts of the parameter access tests: tessaro-sim serving the
// demonstration data sheet as node 5 on the test's own bus (with its gateway
// on a free loopback port), a facade initialised over either back end, a
// dictionary window connected to the node, and the panel's controls.
#ifndef PARAMIO_SUPPORT_H
#define PARAMIO_SUPPORT_H

#include "tests/support/modal_driver.h"
#include "tests/support/sim_facade.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"
#include "tests/app_window/window_support.h"

#include "app/MDIWindow.h"
#include "app/TessaroSettings.h"
#include "access/CANopenAccess.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace paramio {

const QString kDemoSheet = QStringLiteral(TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds");
const int kNode = 5;

enum class BackEnd { SocketCAN, Gateway };

inline std::string backEndName(const ::testing::TestParamInfo<BackEnd>& info)
{
    return info.param == BackEnd::SocketCAN ? "SocketCAN" : "Gateway";
}

/* The simulator with node 5 on a bus of this test, and a facade initialised
 * over the chosen back end.  Extra simulator switches (e.g. --mute 5) go in
 * `extra`; the node serves `sheet`. */
class Peer
{
public:
    Peer(BackEnd backEnd, const std::vector<std::string>& extra = {}, const QString& sheet = kDemoSheet)
    {
        std::vector<std::string> args
            = {"--bus",     m_bus.name(), "--node", std::to_string(kNode) + "=" + sheet.toStdString(),
               "--gateway", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim.reset(new simtest::SimProcess(args));
        const std::string ready = m_sim->waitReady();
        if (ready.empty())
            return;
        m_ready = simtest::openFacade(m_access, m_bus, ready, backEnd == BackEnd::Gateway);
    }
    ~Peer() { m_access.terminate(); }

    bool ready() const { return m_ready; }
    CCANopenAccess* access() { return &m_access; }
    std::string errors() const { return m_sim->errors(); }

private:
    tessaro_test::TestBus m_bus;
    std::unique_ptr<simtest::SimProcess> m_sim;
    CCANopenAccess m_access;
    bool m_ready = false;
};

/* A dictionary window and handles on its data access panel. */
class Window
{
public:
    Window()
    {
        m_log.listen(&m_window);
        m_tree = m_window.findChild<QTreeWidget*>("object dictionary list view");
        m_input = m_window.findChild<QLineEdit*>("new value line edit");
        m_output = m_window.findChild<QLineEdit*>("actual value line edit");
        m_send = m_window.findChild<QPushButton*>("send push button");
        m_read = m_window.findChild<QPushButton*>("read push button");
        m_modes[0] = m_window.findChild<QRadioButton*>("hex radio button");
        m_modes[1] = m_window.findChild<QRadioButton*>("dec radio button");
        m_modes[2] = m_window.findChild<QRadioButton*>("oct radio button");
    }

    /* Opens the sheet; with a facade the connect dialog picks `node`. */
    bool open(const QString& sheet, CCANopenAccess* access, int node = kNode)
    {
        ModalDriver driver;
        if (access) {
            driver.expect([node](QWidget* modal) {
                modal->findChild<QSpinBox*>("Node-Id. spin box")->setValue(node);
                modal->findChild<QPushButton*>("Connect push button")->click();
            });
        }
        const bool opened = m_window.openDocument(sheet, access);
        m_log.texts.clear();
        return opened && driver.unexpected().isEmpty();
    }

    /* Presses the tree item "<object>" or, with `entry`, its child "<entry>". */
    bool select(const QString& object, const QString& entry = QString())
    {
        QTreeWidgetItem* item = findItem(m_tree, object);
        if (item && !entry.isEmpty()) {
            QTreeWidgetItem* parent = item;
            item = nullptr;
            for (int i = 0; i < parent->childCount(); ++i)
                if (parent->child(i)->text(0) == entry)
                    item = parent->child(i);
        }
        if (!item)
            return false;
        emit m_tree->itemPressed(item, 0);
        // The read it starts ends later, on the window's thread.
        waitForInterfaceCalls();
        return true;
    }

    /* Clicks the radio button of mode 0 (hex), 1 (dec) or 2 (oct). */
    void chooseMode(int mode)
    {
        m_modes[mode]->click();
        waitForInterfaceCalls();
    }
    /* Presses Send or Read and waits for the transfer's end. */
    void send()
    {
        m_send->click();
        waitForInterfaceCalls();
    }
    void read()
    {
        m_read->click();
        waitForInterfaceCalls();
    }

    CMDIWindow& window() { return m_window; }
    QLineEdit* input() { return m_input; }
    QLineEdit* output() { return m_output; }
    QPushButton* sendButton() { return m_send; }
    QPushButton* readButton() { return m_read; }
    QRadioButton* modeButton(int mode) { return m_modes[mode]; }
    MessageLog& log() { return m_log; }

private:
    CMDIWindow m_window;
    MessageLog m_log;
    QTreeWidget* m_tree = nullptr;
    QLineEdit* m_input = nullptr;
    QLineEdit* m_output = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_read = nullptr;
    QRadioButton* m_modes[3] = {};
};

// A sheet that lists more than the node serves: an object and a sub-index
// the demonstration node does not have.
inline QByteArray largerSheet()
{
    return "[FileInfo]\nFileName=larger.eds\nEDSVersion=4.0\n\n"
           "[MandatoryObjects]\nSupportedObjects=1\n1=0x1018\n\n"
           "[1018]\nParameterName=Identity object\nObjectType=0x9\nSubNumber=2\n\n"
           "[1018sub1]\nParameterName=Vendor-ID\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n\n"
           "[1018sub7]\nParameterName=Extra identity\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n\n"
           "[ManufacturerObjects]\nSupportedObjects=2\n1=0x3000\n2=0x3001\n\n"
           "[3000]\nParameterName=Missing counter\nObjectType=0x7\nDataType=0x0006\nAccessType=rw\n\n"
           "[3001]\nParameterName=Missing flag\nObjectType=0x7\nDataType=0x0001\nAccessType=rw\n";
}

/* Runs `action` while every modal box is pressed away; returns them as
 * "caption: text". */
template <class Action>
QStringList boxesDuring(Action action)
{
    ModalDriver driver;
    action();
    return driver.unexpected();
}

/* What a transfer to a node that never answers ends with: the bus back end
 * runs out of time itself (RC_TIMEOUT), the gateway's own SDO client aborts
 * with the CiA 301 time-out code. */
inline QString silentNodeFailure(BackEnd backEnd)
{
    return backEnd == BackEnd::SocketCAN ? QString("Error code %1: Time-out error.").arg(RC_TIMEOUT)
                                         : QString("SDO transfer aborted: 0x05040000 SDO protocol timed out.");
}

inline QString box(const char* caption, const QString& text)
{
    return QString::fromLatin1(caption) + ": " + text;
}

}  // namespace paramio

#endif  // PARAMIO_SUPPORT_H
