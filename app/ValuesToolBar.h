/*
 * CValuesToolBar: the "Values" tool bar of a dictionary window.
 *
 * Its commands work on the values of the whole object dictionary of a
 * connected document: "Read All" reads every readable entry from the node
 * into the window's value store, "Save Values As DCF..." and "Apply DCF..."
 * (CDcfCommands) save those values or write a file's, "Compare with
 * Defaults" marks the values that differ from the data sheet's defaults,
 * and the search line filters the tree by index or name.
 *
 * The bus work of those commands runs as jobs of the interface's background
 * session (CNetSession::current()), one at a time, with a progress bar and
 * Cancel in the tool bar, so the window never waits for it.  Beside them a
 * short text says what the tool bar can do now or is doing.  Whenever the
 * window says that the session or the document may have changed, the bus
 * commands are enabled again or disabled with the reason in their tool tips.
 */
#ifndef VALUESTOOLBAR_H
#define VALUESTOOLBAR_H

#include <QPointer>
#include <QString>
#include <QToolBar>

#include <atomic>
#include <functional>
#include <memory>

class CDcfCommands;
class CDictionaryValues;
class CMDIWindow;
class CNetJob;
class CNetSession;
class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;

class CValuesToolBar : public QToolBar
{
    Q_OBJECT

public:
    /* What a job of the tool bar and its Cancel share across the threads. */
    struct SJobFlags {
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };

    /* Made by the window and put at its top. */
    CValuesToolBar(CMDIWindow& window, CDictionaryValues& values);
    /* A job still at work stops at its next transfer. */
    ~CValuesToolBar() override;

    /* A command of the tool bar is at work on the bus. */
    bool isJobRunning() const { return m_job.running; }
    /* Follows CNetSession::current() and enables the commands. */
    void updateValueActions();
    /* Why the bus commands cannot run now; empty when they can. */
    QString valuesBusReason() const;
    /* Runs work as a job of the session with the progress bar and Cancel;
     * finished runs on this thread when it has ended. */
    void startValuesJob(const QString& title, bool cancelsSession, std::function<void(CNetJob&, const SJobFlags&)> work,
                        std::function<void(bool cancelled)> finished);
    /* The text beside the commands: what the last command did. */
    void setStateText(const QString& text);

    static const char* version();

signals:
    /* A status text for the window's status bar. */
    void message(const QString& text);

private slots:
    void readAllValues();
    void compareWithDefaults(bool on);
    void filterDictionaryList(const QString& text);
    void cancelValuesJob();

private:
    void endValuesJob(bool cancelled);
    void storeReadResult(quint16 index, quint8 subIndex, bool ok, const QByteArray& bytes, const QString& error);

    CMDIWindow& m_window;
    CDictionaryValues& m_values;
    CDcfCommands* m_dcf = nullptr;
    QAction* m_readAllAction = nullptr;
    QAction* m_saveValuesAction = nullptr;
    QAction* m_applyDcfAction = nullptr;
    QAction* m_compareAction = nullptr;
    QLineEdit* m_searchLineEdit = nullptr;
    QProgressBar* m_jobProgressBar = nullptr;
    QAction* m_jobProgressAction = nullptr;
    QAction* m_jobCancelAction = nullptr;
    QLabel* m_valuesStateLabel = nullptr;
    QAction* m_valuesStateAction = nullptr;
    QPointer<CNetSession> m_session;
    struct {
        bool running = false;
        bool cancelsSession = false;  // Cancel must stop the session's network
        int id = 0;
        QString title;
        std::shared_ptr<SJobFlags> flags;
        std::function<void(bool)> finished;
    } m_job;
};

#endif  // VALUESTOOLBAR_H
