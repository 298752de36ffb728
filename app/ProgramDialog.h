/*
 * CProgramDialog: Device > "Download Program..." for the node of the active
 * object dictionary.
 *
 * The user picks a program file, the program area (1 to 254), whether the
 * program is started after the download, whether its identification
 * (0x1F56) must be the file's CRC-16 and, optionally, the product code and
 * revision number the node must have afterwards.  "Download" reads the file
 * here and hands the steps of the commissioning library's program download
 * to the interface's session as one job, so the window never waits for the
 * bus: the progress bar shows the bytes written and the rate (at most ten
 * updates a second), the step list fills with each step's state and text
 * when the job ends, and Cancel aborts the transfer on the bus (the
 * program is then not started).  Closing the dialog while the job runs
 * cancels it first and closes once it has stopped.
 */
#ifndef PROGRAMDIALOG_H
#define PROGRAMDIALOG_H

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

#include "net/Program.h"

class CNetSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class CProgramDialog : public QDialog
{
    Q_OBJECT

public:
    /* session runs the download; nodeId is the node of the active object
     * dictionary (1 to 127); fileName is offered first. */
    CProgramDialog(CNetSession* session, int nodeId, const QString& fileName, QWidget* parent = nullptr);
    ~CProgramDialog() override;

    /* The download job is queued or running. */
    bool isRunning() const { return m_running; }
    /* The result of the last download (empty steps before the first). */
    const tnet::ProgramResult& result() const { return m_result; }
    /* The program file chosen. */
    QString fileName() const;

    /* "0x1D05" or "7429" as a number up to 0xFFFFFFFF; false for anything
     * else (an empty text included). */
    static bool parseNumber(const QString& text, quint32& value);

    static const char* version();

public slots:
    /* Reads the file and starts the download job. */
    void startDownload();
    /* Stops the running download: its transfer is aborted on the bus. */
    void cancelDownload();
    /* Closing while the download runs cancels it first. */
    void reject() override;

signals:
    /* A text for the main window's status bar. */
    void message(const QString& text, int milliseconds);

private:
    /* What the job and the dialog share: the flag the library looks at,
     * and whether the job has begun and ended. */
    struct SFlags {
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };

    void browse();
    void showProgress(qulonglong done, qulonglong total, double bytesPerSecond);
    void finishDownload(const tnet::ProgramResult& result);
    void showSteps(const tnet::ProgramResult& result);
    void setRunning(bool running);
    /* The result of a download cancelled before its first step. */
    static tnet::ProgramResult notRun();

    QPointer<CNetSession> m_session;
    int m_nodeId;
    int m_jobId = 0;
    bool m_running = false;
    bool m_closeWhenStopped = false;
    std::shared_ptr<SFlags> m_flags;
    tnet::ProgramResult m_result;

    QLabel* m_nodeLabel;
    QLineEdit* m_fileLineEdit;
    QPushButton* m_browsePushButton;
    QSpinBox* m_areaSpinBox;
    QCheckBox* m_startCheckBox;
    QCheckBox* m_verifyCheckBox;
    QLineEdit* m_productLineEdit;
    QLineEdit* m_revisionLineEdit;
    QProgressBar* m_progressBar;
    QLabel* m_progressLabel;
    QTreeWidget* m_stepListView;
    QLabel* m_resultLabel;
    QPushButton* m_downloadPushButton;
    QPushButton* m_cancelPushButton;
    QPushButton* m_closePushButton;
};

#endif  // PROGRAMDIALOG_H
