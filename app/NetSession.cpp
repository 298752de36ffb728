/*
 * The window's network work on a background thread (see NetSession.h).
 */
#include "app/NetSession.h"
#include "app/NetSession_vcsid.h"

#include <QDateTime>
#include <QMetaObject>

#include <chrono>

#include "access/CANopenAccess.h"
#include "net/Network.h"

namespace {

// The session that the static current() and logTransfer() use. The newest one constructed takes
// the place over, and a session clears it on destruction only if it still holds it.
CNetSession* g_current = nullptr;

constexpr int kPollMs = 20;           // receive queue read between jobs
constexpr int kFlushMs = 50;          // frames handed over at most this often
constexpr int kFramesPerPoll = 2000;  // bounded, so a flood cannot hold the thread

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

void CNetJob::progress(qulonglong done, qulonglong total)
{
    m_session->flushFrames(false);
    emit m_session->jobProgress(m_id, done, total);
}

void CNetJob::post(std::function<void()> work)
{
    // Queued, so the work runs in the event loop of the thread the session object lives in, and
    // the job goes on without waiting for it.
    QMetaObject::invokeMethod(m_session, std::move(work), Qt::QueuedConnection);
}

void CNetJob::transfer(const CNetTransfer& record)
{
    CNetTransfer r = record;
    if (r.time == 0)
        r.time = nowMs();
    emit m_session->transferDone(r);
}

CNetSession::CNetSession(CCANopenAccess& owner, bool gateway, const QString& interfaceName, QObject* parent)
    : QObject(parent)
    , m_interfaceName(interfaceName)
    , m_gateway(gateway)
    , m_access(new CCANopenAccess(owner, CCANopenAccess::shared))
    , m_net(new tnet::Network(*m_access, gateway))
{
    // The worker thread emits signals carrying these types; Qt can queue them to receivers in
    // another thread only once they are registered.
    qRegisterMetaType<CNetFrame>();
    qRegisterMetaType<CNetTransfer>();
    qRegisterMetaType<QVector<CNetFrame>>();
    m_net->setCancelFlag(&m_cancel);
    // Runs on the worker thread, which alone touches m_pending after construction, so the list
    // needs no lock.
    m_net->setFrameObserver([this](const tnet::Frame& f) {
        CNetFrame nf;
        nf.frame = f;
        nf.time = nowMs();
        m_pending.push_back(nf);
    });
    g_current = this;
    // Started last, because threadMain() at once uses the network, the observer and the flags set
    // up above.
    m_thread = std::thread([this] { threadMain(); });
}

CNetSession::~CNetSession()
{
    if (g_current == this)
        g_current = nullptr;
    {
        // Setting the flags under the lock keeps the worker from missing the wake-up, and from
        // resetting m_cancel for a new job after the stop. Jobs still queued are discarded without
        // a jobFinished.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_queue.clear();
        m_cancel = true;
    }
    m_wake.notify_all();
    // A job or frame poll waiting for a gateway's answer stops at once.
    m_access->interruptWait();
    if (m_thread.joinable())
        m_thread.join();
}

CNetSession* CNetSession::current()
{
    return g_current;
}

int CNetSession::run(const QString& title, std::function<void(CNetJob&)> work)
{
    int id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        m_queue.push_back(Job{id, title, std::move(work)});
    }
    m_wake.notify_all();
    // The worker may already have begun the job, so jobStarted can be emitted before the caller
    // has the id.
    return id;
}

void CNetSession::cancel()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but reported after it is released, so a directly connected slot
        // may call run() or isBusy() without deadlock. These jobs get jobFinished with no
        // jobStarted before it.
        dropped.swap(m_queue);
        if (m_running)
            m_cancel = true;
    }
    // A dropped job still ends, so whoever waits for it learns of it.
    for (const Job& job : dropped)
        emit jobFinished(job.id, true);
}

void CNetSession::interruptWait()
{
    // A frame poll that the interrupt cuts short is no sign of a missing
    // frame service.
    m_interrupted = true;
    m_access->interruptWait();
}

bool CNetSession::isBusy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running || !m_queue.empty();
}

QString CNetSession::frameServiceText() const
{
    return m_frameService.load() ? QString() : m_frameServiceText;
}

void CNetSession::logTransfer(const CNetTransfer& record)
{
    CNetSession* session = g_current;
    if (session == nullptr)
        return;
    CNetTransfer r = record;
    if (r.time == 0)
        r.time = nowMs();
    emit session->transferDone(r);
}

void CNetSession::threadMain()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Wakes at once for a job or a stop; otherwise the timeout leaves the queue empty and
            // the frames are polled.
            m_wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                break;
            if (m_queue.empty()) {
                lock.unlock();
                pollFrames();
                continue;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = true;
            m_cancel = false;
        }
        emit jobStarted(job.id, job.title);
        CNetJob context;
        context.m_session = this;
        context.m_net = m_net.get();
        context.m_access = m_access.get();
        context.m_cancel = &m_cancel;
        context.m_id = job.id;
        job.work(context);
        // Frames gathered during the job go out before its jobFinished.
        flushFrames(true);
        bool cancelled;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
            // Read and reset together with m_running, so a cancel() coming later cannot mark this
            // finished job or leak into the next.
            cancelled = m_cancel.exchange(false);
        }
        emit jobFinished(job.id, cancelled);
    }
    flushFrames(true);
}

void CNetSession::pollFrames()
{
    if (m_frameService.load()) {
        tnet::Frame f;
        tnet::Outcome why;
        int got = 0;
        // The body is empty because the observer collects the frames; f itself is not used.
        for (int i = 0; i < kFramesPerPoll && (got = m_net->nextFrame(f, &why)) == 1; ++i) {
        }
        if (got < 0 && m_interrupted.exchange(false))
            got = 0;
        if (got < 0) {
            // The text is stored before the flag drops, since frameServiceText() reads it only
            // after seeing the flag false. From then on polling is skipped.
            m_frameServiceText = QString::fromStdString(why.text);
            m_frameService = false;
            emit frameServiceMissing(m_frameServiceText);
        }
    }
    flushFrames(false);
}

void CNetSession::flushFrames(bool force)
{
    if (m_pending.isEmpty())
        return;
    const qint64 now = nowMs();
    // With 30 ms gone since the last batch, 499 frames wait while 500 are sent.
    if (!force && now - m_lastFlush < kFlushMs && m_pending.size() < 500)
        return;
    m_lastFlush = now;
    QVector<CNetFrame> batch;
    batch.swap(m_pending);
    emit framesArrived(batch);
}
