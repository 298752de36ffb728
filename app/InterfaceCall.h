/*
 * CInterfaceCall: the window's single calls that can wait on the interface
 * (Send, Read, Properties, NMT commands, the check of a new gateway), run
 * away from the window's thread.
 *
 * A call's work runs as a job of the interface's network session (or, while
 * there is none, on a thread of its own) and its end is handed back to the
 * window's thread, so the window keeps painting and handling events while
 * the interface is slow or silent.  Meanwhile the wait cursor is shown and,
 * after half a second, a small box with the command's text and Cancel.
 * Cancel ends a gateway's wait for its answer at once (the facade's
 * interruptWait()); a call that has not begun yet is dropped.
 *
 * Calls run one after another in the order they were started: the device
 * access facade keeps the codes of its last call, and the window reads them
 * when the call has ended, before the next call begins.
 */
#ifndef INTERFACECALL_H
#define INTERFACECALL_H

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

class CCANopenAccess;
class CNetJob;
class CNetSession;
class QDialog;
class QTimer;
class QWidget;

class CInterfaceCall : public QObject
{
    Q_OBJECT

public:
    /* Runs on the session's thread (job is its job) or on a thread of its
     * own (job is null).  It may only use what it was given. */
    using Work = std::function<void(CNetJob* job)>;
    /* Runs on the window's thread when the call has ended; cancelled when
     * Cancel stopped it (its work may then not have run at all). */
    using Done = std::function<void(bool cancelled)>;

    /* Queues a call.  parent: the window the wait box belongs to; access:
     * the facade whose wait Cancel interrupts (may be null); caption and
     * text: the wait box's caption and text. */
    static void start(QWidget* parent, CCANopenAccess* access, const QString& caption, const QString& text, Work work,
                      Done done);
    /* Starts a call and processes events until it has ended; for commands
     * that go on with its result in the same step (Initialize).  Gives
     * whether it was cancelled. */
    static bool run(QWidget* parent, CCANopenAccess* access, const QString& caption, const QString& text, Work work);
    /* No call is running or queued. */
    static bool idle();
    /* Cancels the running call and drops the queued ones (before the
     * interface is closed). */
    static void cancelAll();
    /* The wait box while it is shown, else null. */
    static QDialog* waitBox();
    /* How long a call runs before its wait box shows. */
    static constexpr int boxDelayMs = 500;

    static const char* version();

private:
    struct SState {
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };
    struct SCall {
        QPointer<QWidget> parent;
        CCANopenAccess* access = nullptr;
        QString caption;
        QString text;
        Work work;
        Done done;
        std::shared_ptr<SState> state;
        CNetSession* session = nullptr;  // compared only, never used
        int job = 0;
    };

    CInterfaceCall();
    ~CInterfaceCall() override;
    static CInterfaceCall* instance();
    void startNext();
    void finish(bool cancelled);
    void showBox();
    void cancelCurrent();
    void followSession(CNetSession* session);

    std::deque<SCall> m_queue;
    bool m_running = false;
    SCall m_current;
    std::thread m_thread;
    QTimer* m_boxTimer = nullptr;
    QPointer<QDialog> m_box;
    QPointer<CNetSession> m_followed;
};

#endif  // INTERFACECALL_H
