/*
 * CMonitorWindow: the live, decoded log of the frames on the bus and of the
 * SDO transfers the program makes, shown in a dock of the main window.
 *
 * One row per frame the session reads (time, interface, COB-ID, length,
 * data bytes and the frame's CANopen meaning, decoded as tessaro-net's
 * monitor does) and one row per SDO transfer the program makes (node,
 * object, read or write, value, result with the abort code's text, and who
 * made it).  The log is a ring: beyond rowLimit() rows the oldest go.  Rows
 * are added in batches a few times a second, so a flood of frames never
 * holds the window; the view follows the newest row only while it is
 * scrolled to the bottom.
 *
 * Pause holds the view as it is: what arrives meanwhile is counted and kept
 * (within the same row limit) and shown when the log goes on.  A filter by
 * node and by kind picks the rows shown; "Save Log..." writes the frames
 * shown to a file in the log format of candump -l, which can-utils replay,
 * and "Open Log..." adds the frames of such a log (written here, by
 * tessaro-net monitor --log or by candump -l) to the log, with their own
 * times and interface names.  Frames with 29-bit identifiers show eight
 * digits, remote requests an "R" for their data; the segments of SDO block
 * transfers are told from commands as tessaro-net's monitor does.
 */
#ifndef MONITORWINDOW_H
#define MONITORWINDOW_H

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <deque>
#include <memory>
#include <vector>

#include "app/NetSession.h"
#include "net/FrameDecoder.h"

class CMonitorModel;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

/* One row of the log: a frame, or a transfer of the program's own. */
struct CMonitorEntry {
    qint64 time = 0;  // milliseconds since the epoch
    int micros = 0;   // microseconds within that millisecond (frames of a log read)
    tnet::Frame frame;
    tnet::FrameContext context = tnet::FrameContext::Plain;  // a block transfer's segment or not
    int kind = 0;                                            // CMonitorWindow::Kind of the row
    int node = -1;                                           // the node the row concerns, -1 none, 0 all (NMT)
    int source = 0;                                          // frames: number of the interface name in the log
    std::shared_ptr<const CNetTransfer> transfer;            // set for transfers
};

class CMonitorWindow : public QWidget
{
    Q_OBJECT

public:
    /* The row limit of a new window. */
    static constexpr int defaultRowLimit = 100000;

    /* The kinds the kind filter offers, in the order of its list. */
    enum Kind {
        kindAll,
        kindNMT,
        kindSYNC,
        kindEMCY,
        kindPDO,
        kindSDO,
        kindHeartbeat,
        kindLSS,
        kindTransfers,
    };

    explicit CMonitorWindow(QWidget* parent = nullptr);
    ~CMonitorWindow() override;

    /* The module's version-control identification. */
    static const char* version();

    /* Follows the frames and transfers of a session; null while no
     * interface is initialised.  The rows of an earlier session stay. */
    void setSession(CNetSession* session);
    CNetSession* session() const { return m_session; }

    /* At most this many rows are kept; the oldest go first (at least 1). */
    void setRowLimit(int rows);
    int rowLimit() const;

    /* Frames and transfers received since the last Clear, shown or not. */
    qulonglong framesSeen() const { return m_framesSeen; }
    qulonglong transfersSeen() const { return m_transfersSeen; }
    /* Rows the ring has let go since the last Clear. */
    qulonglong rowsDropped() const { return m_rowsDropped; }

    bool isPaused() const { return m_paused; }

    /* Writes the frames the filter shows, oldest first, as a candump -l
     * log ("(seconds.micro) IFNAME ID#DATA" per line), replacing the file
     * only once it is complete.  The program's transfers are not frames and
     * are left out.  False with the reason in *error on failure. */
    bool saveLog(const QString& fileName, QString* error = nullptr) const;
    /* Adds the frames of a candump -l log after the rows there are, with
     * the log's times and interface names (CAN FD and error frames are
     * left out).  A file that cannot be read or holds a line that is no
     * log line adds nothing: false with the reason (and the line's
     * number) in *error. */
    bool openLog(const QString& fileName, QString* error = nullptr);

public slots:
    void setPaused(bool paused);
    /* Removes every row and held row and zeroes the counters. */
    void clear();
    /* Asks for a file name and saves the log there. */
    void saveLogAs();
    /* Asks for a log file and opens it. */
    void openLogFile();

private slots:
    void addFrames(const QVector<CNetFrame>& frames);
    void addTransfer(const CNetTransfer& record);
    void noFrameService(const QString& why);
    void flushIncoming();
    void filterChanged();

private:
    void queue(CMonitorEntry&& entry);
    void updateStatus();
    void showNotice();

    QPointer<CNetSession> m_session;
    std::vector<QMetaObject::Connection> m_connections;
    int m_source = 0;  // number of the session's interface name in the log
    QString m_missingWhy;
    tnet::SdoBlockTracker m_blocks;  // the session's block transfers

    CMonitorModel* m_model = nullptr;
    QTableView* m_view = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QComboBox* m_nodeCombo = nullptr;
    QComboBox* m_kindCombo = nullptr;
    QLabel* m_noticeLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QTimer* m_flushTimer = nullptr;

    std::vector<CMonitorEntry> m_incoming;  // arrived, not yet in the model
    std::deque<CMonitorEntry> m_held;       // arrived while paused
    bool m_paused = false;
    qulonglong m_framesSeen = 0;
    qulonglong m_transfersSeen = 0;
    qulonglong m_rowsDropped = 0;
};

#endif  // MONITORWINDOW_H
