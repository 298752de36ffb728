/*
 * Single interface calls away from the window's thread (see InterfaceCall.h).
 */
#include "app/InterfaceCall.h"
#include "app/InterfaceCall_vcsid.h"

#include "access/CANopenAccess.h"
#include "app/NetSession.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The one object behind the static functions: made by the first start(), null before that and
// again after its destruction, so users other than instance() check it first.
CInterfaceCall* g_instance = nullptr;

}  // namespace

CInterfaceCall::CInterfaceCall()
{
    m_boxTimer = new QTimer(this);
    m_boxTimer->setSingleShot(true);
    m_boxTimer->setInterval(boxDelayMs);
    connect(m_boxTimer, &QTimer::timeout, this, &CInterfaceCall::showBox);
}

CInterfaceCall::~CInterfaceCall()
{
    // Set before the join, so that work not yet begun is skipped. Work already running has to
    // return by itself, and the join waits for it; destroying a joinable std::thread would end the
    // program.
    if (m_current.state)
        m_current.state->cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    g_instance = nullptr;
}

CInterfaceCall* CInterfaceCall::instance()
{
    if (g_instance == nullptr) {
        g_instance = new CInterfaceCall();
        // The application object becomes the owner and deletes the instance. The first call must
        // come from the application's thread, as a QObject cannot take a parent living in another
        // one.
        g_instance->setParent(QCoreApplication::instance());
    }
    return g_instance;
}

void CInterfaceCall::start(QWidget* parent, CCANopenAccess* access, const QString& caption, const QString& text,
                           Work work, Done done)
{
    CInterfaceCall* self = instance();
    SCall call;
    call.parent = parent;
    call.access = access;
    call.caption = caption;
    call.text = text;
    call.work = std::move(work);
    call.done = std::move(done);
    // Shared with the worker, which may still set its flags after the window has given the call
    // up.
    call.state = std::make_shared<SState>();
    self->m_queue.push_back(std::move(call));
    if (!self->m_running)
        self->startNext();
}

bool CInterfaceCall::run(QWidget* parent, CCANopenAccess* access, const QString& caption, const QString& text,
                         Work work)
{
    QEventLoop loop;
    bool ended = false;
    bool wasCancelled = false;
    start(parent, access, caption, text, std::move(work), [&](bool cancelled) {
        ended = true;
        wasCancelled = cancelled;
        loop.quit();
    });
    // If the call has already ended inside start(), the quit() came before the loop ran and had no
    // effect; entering the loop then would wait for an end that is past.
    if (!ended)
        loop.exec();
    return wasCancelled;
}

bool CInterfaceCall::idle()
{
    // While a done handler runs, its own call no longer counts as running.
    return g_instance == nullptr || (!g_instance->m_running && g_instance->m_queue.empty());
}

void CInterfaceCall::cancelAll()
{
    if (g_instance == nullptr)
        return;
    std::deque<SCall> dropped;
    // The queue is emptied before the running call is cancelled, because that can reach
    // startNext(), which would begin a call meant to be dropped. A call whose work has begun
    // reports its end later, not before this returns.
    dropped.swap(g_instance->m_queue);
    if (g_instance->m_running)
        g_instance->cancelCurrent();
    for (SCall& call : dropped) {
        if (call.done)
            call.done(true);
    }
}

QDialog* CInterfaceCall::waitBox()
{
    return g_instance != nullptr && g_instance->m_box && g_instance->m_box->isVisible() ? g_instance->m_box.data()
                                                                                        : nullptr;
}

void CInterfaceCall::startNext()
{
    if (m_running || m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = true;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    m_boxTimer->start();

    // The worker gets its own copies, since finish() can empty m_current before the work's turn
    // comes.
    std::shared_ptr<SState> state = m_current.state;
    Work work = m_current.work;
    CNetSession* session = CNetSession::current();
    if (session != nullptr) {
        // The session's thread, after the jobs queued before.
        followSession(session);
        m_current.session = session;
        m_current.job = session->run(m_current.caption, [state, work](CNetJob& job) {
            // Set before cancel is read, while cancelCurrent() sets cancel before it reads
            // started. So either the worker sees the cancel or the canceller sees the start, and
            // work that runs is not taken for work not begun.
            state->started = true;
            if (!state->cancel.load())
                work(&job);
            state->ended = true;
        });
        return;
    }
    // No session (no interface initialised by the main window): a thread of
    // the call's own.
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([state, work] {
        state->started = true;
        if (!state->cancel.load())
            work(nullptr);
        state->ended = true;
        QMetaObject::invokeMethod(
            g_instance,
            [state] {
                // The states are compared because this message can arrive late, when its call was
                // already finished by Cancel and the next one is running.
                if (g_instance != nullptr && g_instance->m_running && g_instance->m_current.state == state)
                    g_instance->finish(state->cancel.load());
            },
            Qt::QueuedConnection);
    });
}

/* The session announces the end of its jobs (also of those it dropped) and
 * its own end, after its thread has stopped. */
void CInterfaceCall::followSession(CNetSession* session)
{
    // Another connect would add a second set of handlers, so each session is connected once while
    // it is followed.
    if (m_followed == session)
        return;
    m_followed = session;
    // A job the session dropped (its Cancel, its end) never ran: that call
    // ends as cancelled too.
    connect(session, &CNetSession::jobFinished, this, [this, session](int job, bool) {
        if (m_running && m_current.session == session && m_current.job == job)
            finish(m_current.state->cancel.load() || !m_current.state->ended.load());
    });
    // Without this a call whose session goes away would stay marked as running and block the
    // queue.
    connect(session, &QObject::destroyed, this, [this, session](QObject*) {
        if (m_running && m_current.session == session)
            finish(m_current.state->cancel.load() || !m_current.state->ended.load());
        if (m_followed == session)
            m_followed = nullptr;
    });
}

void CInterfaceCall::finish(bool cancelled)
{
    if (!m_running)
        return;
    // The call is moved out and m_running cleared before the handler runs, so the handler may
    // start another call itself.
    SCall call = std::move(m_current);
    m_current = SCall();
    m_running = false;
    m_boxTimer->stop();
    if (m_box) {
        m_box->hide();
        // Deleted later, not at once, because this can run inside a signal of the box's own Cancel
        // button.
        m_box->deleteLater();
    }
    QApplication::restoreOverrideCursor();
    // Joined only once the work has ended; otherwise the window would block on it. A thread left
    // over here is joined before the next one is made, or by the destructor.
    if (m_thread.joinable() && call.state->ended.load())
        m_thread.join();
    if (call.done)
        call.done(cancelled);
    // Comes after the handler, so the next call cannot overwrite the facade's codes first. If the
    // handler has already started a call, this does nothing.
    startNext();
}

void CInterfaceCall::cancelCurrent()
{
    if (!m_running || !m_current.state)
        return;
    std::shared_ptr<SState> state = m_current.state;
    state->cancel = true;
    if (!state->started.load()) {
        // Not begun: the job finds itself cancelled when its turn comes.
        finish(true);
        return;
    }
    // Work in progress is only interrupted; finish() follows when the work returns. The session
    // pointer is used only while it equals the current session, as the one noted may be gone.
    if (!state->ended.load()) {
        if (m_current.session != nullptr && CNetSession::current() == m_current.session)
            m_current.session->interruptWait();
        else if (m_current.access != nullptr)
            m_current.access->interruptWait();
    }
    if (m_box) {
        // The box stays until the work returns, and the disabled button shows that Cancel was
        // taken.
        if (QPushButton* cancel = m_box->findChild<QPushButton*>("cancel push button"))
            cancel->setEnabled(false);
    }
}

void CInterfaceCall::showBox()
{
    if (!m_running)
        return;
    // The parent may have been destroyed since the call was queued; the box then has none.
    QWidget* parent = m_current.parent ? m_current.parent->window() : nullptr;
    QDialog* box = new QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    box->setObjectName("interface wait box");
    box->setWindowTitle(m_current.caption);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(box);
    auto* label = new QLabel(m_current.text, box);
    label->setObjectName("wait text label");
    layout->addWidget(label);
    auto* bar = new QProgressBar(box);
    bar->setObjectName("wait progress bar");
    // An empty range makes the bar a busy indicator, as the length of the wait is unknown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), box);
    cancel->setObjectName("cancel push button");
    cancel->setToolTip(tr("Stop waiting for the interface"));
    cancel->setWhatsThis(tr("Push button to stop waiting for the answer of the CAN interface. A gateway's "
                            "connection is opened again for the next command."));
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &CInterfaceCall::cancelCurrent);
    // Closing the box is Cancel too.
    connect(box, &QDialog::rejected, this, [this, box] {
        // A box from an earlier call must not cancel the current one.
        if (m_box == box)
            cancelCurrent();
    });
    m_box = box;
    box->show();
}

const char* CInterfaceCall::version()
{
    return VCS_ID;
}
