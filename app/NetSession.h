/*
 * CNetSession: the window's network work while an interface is initialised.
 *
 * The main window makes one session when an interface has been initialised
 * and ends it before the interface is closed.  The session runs a
 * background thread with a facade object of its own on the same interface
 * (so the codes it reads are its own) and a commissioning network on it.
 * Jobs — a scan, NMT commands, reading or writing many entries, a DCF —
 * run there one after another, so the window never waits for the bus; a
 * job reports its progress and stops at its next transfer when cancelled,
 * which is at most one SDO time-out away.  Between jobs the thread reads
 * the receive queue every 20 ms.  Every frame it reads, those a job reads
 * while it collects answers included, reaches the window in batches with
 * the time it was read.  Every SDO transfer the program makes — the
 * dictionary windows' own Send and Read and the jobs' — is announced as a
 * transfer record, so the monitor can show its result and abort text.
 *
 * The window's single transfers, Properties and NMT commands run here too
 * (CInterfaceCall), on the main window's facade, whose lock lets them and
 * the jobs' own facade take turns.
 */
#ifndef NETSESSION_H
#define NETSESSION_H

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "net/FrameDecoder.h"

class CCANopenAccess;
namespace tnet {
class Network;
}

/* A frame read from the bus and when (milliseconds since the epoch). */
struct CNetFrame {
    tnet::Frame frame;
    qint64 time = 0;
};

/* One SDO transfer the program made. */
struct CNetTransfer {
    qint64 time = 0;  // when it ended, milliseconds since the epoch
    int node = 0;
    quint16 index = 0;
    quint8 subIndex = 0;
    bool write = false;
    bool ok = false;
    QString value;    // the value written or read, as shown; may be empty
    QString result;   // "OK", or the error or abort code with its text
    QString origin;   // who made it: "Send", "Read", "Read All", ...
    QString service;  // not an SDO transfer but this command ("NMT Start")
};

Q_DECLARE_METATYPE(CNetFrame)
Q_DECLARE_METATYPE(CNetTransfer)

class CNetSession;

/* What a job's work sees of the session, on the background thread. */
class CNetJob
{
public:
    tnet::Network& net() { return *m_net; }
    CCANopenAccess& access() { return *m_access; }
    int id() const { return m_id; }
    bool cancelled() const { return m_cancel->load(); }
    /* Reports progress (also hands over the frames read so far). */
    void progress(qulonglong done, qulonglong total);
    /* Runs work on the window's thread after what was posted before; work
     * that touches a window must check that it still exists (QPointer). */
    void post(std::function<void()> work);
    /* Announces a transfer record (the time is filled in when 0). */
    void transfer(const CNetTransfer& record);

private:
    friend class CNetSession;
    CNetSession* m_session = nullptr;
    tnet::Network* m_net = nullptr;
    CCANopenAccess* m_access = nullptr;
    const std::atomic<bool>* m_cancel = nullptr;
    int m_id = 0;
};

class CNetSession : public QObject
{
    Q_OBJECT

public:
    /* owner is the main window's initialised facade; it must stay
     * initialised until the session is destroyed. */
    CNetSession(CCANopenAccess& owner, bool gateway, const QString& interfaceName, QObject* parent = nullptr);
    /* Cancels every job and waits for the running one to stop. */
    ~CNetSession() override;

    /* The session of the initialised interface, or null. */
    static CNetSession* current();

    const QString& interfaceName() const { return m_interfaceName; }
    bool isGateway() const { return m_gateway; }

    /* Queues work for the background thread; gives the job's number.  The
     * title names it in progress texts ("Scan Nodes"). */
    int run(const QString& title, std::function<void(CNetJob&)> work);
    /* Cancels the running job and drops the queued ones. */
    void cancel();
    /* Ends the running job's wait for a gateway's answer at once (any
     * thread). */
    void interruptWait();
    /* A job is running or queued. */
    bool isBusy() const;
    /* False once the back end said it has no frame service (a gateway
     * without one); the reason is in frameServiceText(). */
    bool hasFrameService() const { return m_frameService.load(); }
    QString frameServiceText() const;

    /* Announces a transfer record of the window's own (any thread); does
     * nothing while no session exists. */
    static void logTransfer(const CNetTransfer& record);

signals:
    void jobStarted(int job, const QString& title);
    void jobProgress(int job, qulonglong done, qulonglong total);
    void jobFinished(int job, bool cancelled);
    void framesArrived(const QVector<CNetFrame>& frames);
    void transferDone(const CNetTransfer& record);
    /* The back end has no frame service: the monitor and live node list
     * cannot work on this interface. */
    void frameServiceMissing(const QString& why);

private:
    friend class CNetJob;
    struct Job {
        int id;
        QString title;
        std::function<void(CNetJob&)> work;
    };
    void threadMain();
    void pollFrames();
    void flushFrames(bool force);

    QString m_interfaceName;
    bool m_gateway;
    std::unique_ptr<CCANopenAccess> m_access;
    std::unique_ptr<tnet::Network> m_net;

    mutable std::mutex m_mutex;  // guards the queue, m_running, m_stop
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_running = false;
    bool m_stop = false;
    int m_nextId = 1;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_frameService{true};
    std::atomic<bool> m_interrupted{false};  // interruptWait() since the last poll
    QString m_frameServiceText;              // set once, before m_frameService turns false

    // Background thread only.
    QVector<CNetFrame> m_pending;
    qint64 m_lastFlush = 0;

    std::thread m_thread;
};

#endif  // NETSESSION_H
