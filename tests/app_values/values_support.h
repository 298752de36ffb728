// Shared parts of the whole-dictionary value tests: tessaro-sim serving the
// demonstration data sheet as nodes 5 and 6 on the test's own bus (with its
// gateway on a free loopback port), a facade initialised over either back
// end with the interface's background session on it, and dictionary windows
// connected to the nodes with handles on their "Values" tool bar.
#ifndef VALUES_SUPPORT_H
#define VALUES_SUPPORT_H

#include "tests/app_paramio/paramio_support.h"

#include "app/ApplyDcfDialog.h"
#include "app/NetSession.h"
#include "app/ValueStore.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QToolBar>

#include <memory>
#include <string>
#include <vector>

namespace values_test {

using paramio::BackEnd;
using paramio::kDemoSheet;

const int kFirst = 5;
const int kSecond = 6;
// A guard against hanging, not a time limit of the behaviour.
const int kGuardMs = 20000;

/* The simulator with nodes 5 and 6, a facade over the chosen back end and
 * the session the main window would make for it.  Extra simulator switches
 * (e.g. --delay 100) go in `extra`. */
class Network
{
public:
    explicit Network(BackEnd backEnd, const std::vector<std::string>& extra = {}, const QString& sheet = kDemoSheet)
        : m_backEnd(backEnd)
    {
        std::vector<std::string> args = {"--bus",     m_bus.name(),
                                         "--node",    std::to_string(kFirst) + "=" + sheet.toStdString(),
                                         "--node",    std::to_string(kSecond) + "=" + sheet.toStdString(),
                                         "--gateway", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim.reset(new simtest::SimProcess(args));
        const std::string ready = m_sim->waitReady();
        if (ready.empty())
            return;
        m_ready = simtest::openFacade(m_access, m_bus, ready, backEnd == BackEnd::Gateway);
        if (m_ready) {
            m_session.reset(new CNetSession(m_access, backEnd == BackEnd::Gateway, "test"));
            QObject::connect(m_session.get(), &CNetSession::transferDone,
                             [this](const CNetTransfer& t) { m_transfers.push_back(t); });
        }
    }
    ~Network()
    {
        m_session.reset();
        m_access.terminate();
    }

    bool ready() const { return m_ready; }
    CCANopenAccess* access() { return &m_access; }
    CNetSession* session() { return m_session.get(); }
    std::string errors() const { return m_sim->errors(); }
    /* Every transfer record announced so far. */
    std::vector<CNetTransfer>& transfers() { return m_transfers; }
    /* The records of one origin. */
    std::vector<CNetTransfer> transfers(const QString& origin) const
    {
        std::vector<CNetTransfer> out;
        for (const CNetTransfer& t : m_transfers)
            if (t.origin == origin)
                out.push_back(t);
        return out;
    }

private:
    BackEnd m_backEnd;
    tessaro_test::TestBus m_bus;
    std::unique_ptr<simtest::SimProcess> m_sim;
    CCANopenAccess m_access;
    std::unique_ptr<CNetSession> m_session;
    std::vector<CNetTransfer> m_transfers;
    bool m_ready = false;
};

/* A dictionary window (shown) with handles on its Values tool bar. */
class ValuesWindow : public paramio::Window
{
public:
    ValuesWindow()
    {
        window().resize(1000, 600);
        window().show();
    }

    QAction* action(const char* name) { return window().findChild<QAction*>(name); }
    QAction* readAll() { return action("values read all"); }
    QAction* saveValues() { return action("values save as dcf"); }
    QAction* applyDcf() { return action("values apply dcf"); }
    QAction* compare() { return action("values compare with defaults"); }
    QAction* cancel() { return action("values cancel"); }
    QLineEdit* search() { return window().findChild<QLineEdit*>("dictionary search line edit"); }
    QProgressBar* progress() { return window().findChild<QProgressBar*>("values progress bar"); }
    QLabel* state() { return window().findChild<QLabel*>("values state text label"); }
    QTreeWidget* tree() { return window().findChild<QTreeWidget*>("object dictionary list view"); }
    const CValueStore& values() { return window().values(); }
    bool running() { return window().isValuesJobRunning(); }

    /* The tree item "<object>" or its child "<entry>". */
    QTreeWidgetItem* item(const QString& object, const QString& entry = QString())
    {
        QTreeWidgetItem* found = findItem(tree(), object);
        if (found && !entry.isEmpty()) {
            QTreeWidgetItem* parent = found;
            found = nullptr;
            for (int i = 0; i < parent->childCount(); ++i)
                if (parent->child(i)->text(0) == entry)
                    found = parent->child(i);
        }
        return found;
    }
    /* The value column of that item ("?" when there is no such item). */
    QString value(const QString& object, const QString& entry = QString())
    {
        QTreeWidgetItem* found = item(object, entry);
        return found ? found->text(1) : QString("?");
    }
    /* The items of the tree whose value is marked as differing. */
    QStringList marked()
    {
        QStringList out;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it)
            if ((*it)->background(1).style() != Qt::NoBrush)
                out << (*it)->text(0).trimmed();
        return out;
    }
    /* The items of the tree not hidden (nor below a hidden one). */
    QStringList visibleTexts()
    {
        QStringList out;
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
            bool shown = true;
            for (QTreeWidgetItem* i = *it; i; i = i->parent())
                shown = shown && !i->isHidden();
            if (shown)
                out << (*it)->text(0).trimmed();
        }
        return out;
    }
    /* Read All, and waits until it has ended. */
    bool readAllAndWait()
    {
        if (!readAll()->isEnabled())
            return false;
        readAll()->trigger();
        return waitIdle();
    }
    bool waitIdle()
    {
        QElapsedTimer guard;
        guard.start();
        while (running() && guard.elapsed() < kGuardMs)
            QTest::qWait(10);
        return !running();
    }
};

/* A file dialog handler that picks `path` and accepts. */
inline ModalDriver::Handler chooseFile(const QString& path, QString* caption = nullptr)
{
    return [path, caption](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) {
            w->close();
            return;
        }
        if (caption)
            *caption = dialog->windowTitle();
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
    };
}

}  // namespace values_test

#endif  // VALUES_SUPPORT_H
