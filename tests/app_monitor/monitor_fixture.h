// The monitor window over a real network session: tessaro-sim serves the
// demonstration data sheet as node 5 on the test's own virtual bus (with its
// gateway on a free loopback port), a facade is initialised over the bus or
// the gateway, a CNetSession runs on it, and a CMonitorWindow follows the
// session.  A second participant on the bus sends the frames a test needs.
#ifndef MONITOR_FIXTURE_H
#define MONITOR_FIXTURE_H

#include "tests/support/qt_test_main.h"
#include "tests/support/sim_facade.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include "access/CANopenAccess.h"
#include "app/MonitorWindow.h"
#include "app/NetSession.h"
#include "net/Network.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace monitor_test {

const QString kDemoSheet = QStringLiteral(TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds");
constexpr int kNode = 5;
constexpr int kGuardMs = 20000;  // against hanging, not a timing requirement

enum class BackEnd { Bus, Gateway };

inline std::string backEndName(const ::testing::TestParamInfo<BackEnd>& info)
{
    return info.param == BackEnd::Bus ? "Bus" : "Gateway";
}

/* Runs the event loop until `done` holds; false when the guard ran out. */
inline bool waitUntil(const std::function<bool()>& done, int guardMs = kGuardMs)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > guardMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

/* The simulator, a facade on the chosen back end, a session and the
 * monitor window following it. */
class Rig
{
public:
    explicit Rig(BackEnd backEnd, const std::vector<std::string>& extra = {})
        : m_backEnd(backEnd)
    {
        std::vector<std::string> args
            = {"--bus",     m_bus.name(), "--node", std::to_string(kNode) + "=" + kDemoSheet.toStdString(),
               "--gateway", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim = std::make_unique<simtest::SimProcess>(args);
        const std::string ready = m_sim->waitReady();
        if (ready.empty())
            return;
        const bool gateway = backEnd == BackEnd::Gateway;
        m_ready = simtest::openFacade(m_access, m_bus, ready, gateway);
        const QString name = gateway ? QString("localhost:%1").arg(simtest::SimProcess::portOf(ready))
                                     : QString::fromStdString(m_bus.name());
        if (!m_ready)
            return;
        m_session = std::make_unique<CNetSession>(m_access, backEnd == BackEnd::Gateway, name);
        m_window.setSession(m_session.get());
        m_window.resize(1000, 520);
        m_window.show();
        m_peer = std::make_unique<tessaro_test::Peer>(m_bus);
    }
    ~Rig()
    {
        m_window.setSession(nullptr);
        m_session.reset();
        m_access.terminate();
    }

    bool ready() const { return m_ready; }
    /* Ends the session as the main window does before it closes the
     * interface, without telling the monitor. */
    void endSession() { m_session.reset(); }
    std::string errors() const { return m_sim ? m_sim->errors() : std::string(); }
    bool gateway() const { return m_backEnd == BackEnd::Gateway; }
    std::string busName() const { return m_bus.name(); }

    CMonitorWindow& window() { return m_window; }
    CNetSession& session() { return *m_session; }
    const tessaro_test::Peer& peer() const { return *m_peer; }

    QAbstractItemModel* model() { return m_window.findChild<QTableView*>("monitor frame table view")->model(); }
    int rows() { return model()->rowCount(); }
    QString cell(int row, int column) { return model()->index(row, column).data().toString(); }
    QString meaning(int row) { return cell(row, 5); }

    /* The first row whose meaning holds `text`, or -1. */
    int findRow(const QString& text)
    {
        for (int row = 0; row < rows(); ++row)
            if (meaning(row).contains(text))
                return row;
        return -1;
    }
    bool waitForRow(const QString& text)
    {
        return waitUntil([&] { return findRow(text) >= 0; });
    }

    QPushButton* button(const char* name) { return m_window.findChild<QPushButton*>(name); }
    QComboBox* combo(const char* name) { return m_window.findChild<QComboBox*>(name); }
    QLabel* label(const char* name) { return m_window.findChild<QLabel*>(name); }

    /* Runs work as a session job and waits for it to end. */
    bool runJob(const QString& title, std::function<void(CNetJob&)> work)
    {
        int finished = -1;
        QMetaObject::Connection c = QObject::connect(m_session.get(), &CNetSession::jobFinished, &m_window,
                                                     [&](int job, bool) { finished = job; });
        const int id = m_session->run(title, std::move(work));
        const bool ended = waitUntil([&] { return finished == id; });
        QObject::disconnect(c);
        return ended;
    }

private:
    BackEnd m_backEnd;
    tessaro_test::TestBus m_bus;
    std::unique_ptr<simtest::SimProcess> m_sim;
    CCANopenAccess m_access;
    bool m_ready = false;
    std::unique_ptr<CNetSession> m_session;
    CMonitorWindow m_window;
    std::unique_ptr<tessaro_test::Peer> m_peer;
};

/* A transfer record as the program's windows announce it. */
inline CNetTransfer transferRecord(int node, quint16 index, quint8 sub, bool write, const tnet::Outcome& outcome,
                                   const QString& value, const QString& origin)
{
    CNetTransfer t;
    t.node = node;
    t.index = index;
    t.subIndex = sub;
    t.write = write;
    t.ok = outcome.ok;
    t.value = value;
    t.result = outcome.ok ? QString("OK") : QString::fromStdString(outcome.text);
    t.origin = origin;
    return t;
}

}  // namespace monitor_test

#endif  // MONITOR_FIXTURE_H
