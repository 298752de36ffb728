/*
 * CNetworkWindow: the nodes of the CANopen network, shown in a dock of the
 * main window.
 *
 * The list holds every node found by a scan (a read of the device type of
 * node-ids 1 to 127) and every node heard from since: boot-up and heartbeat
 * messages give its NMT state and the time of its last heartbeat, emergency
 * messages mark its row with the error code, the error register and the
 * code's meaning until the node sends the error reset (code 0x0000).  The
 * device name and identity come from the scan, or from a short read of the
 * node when it was first heard from.  The scan and the NMT commands run as
 * jobs of the network session, so the window never waits for the bus; the
 * scan shows its progress and can be cancelled.  The state shown is always
 * the one the node last reported, never one assumed from a command sent.
 *
 * A double-click on a node opens a data sheet for it in a document connected
 * to that node: the file is asked for the first time and remembered for the
 * node's vendor-id and product code in the settings store
 * ("/Tessarium/Network/Data Sheets/0xVVVVVVVV-0xPPPPPPPP"), so the next time
 * it opens at once.  A sheet whose device information (vendor and product
 * number) differs from the node's identity object is opened and remembered
 * only when the user confirms it.
 */
#ifndef NETWORKWINDOW_H
#define NETWORKWINDOW_H

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <vector>

#include "net/Network.h"

class CNetSession;
struct CNetFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CNetworkWindow : public QWidget
{
    Q_OBJECT

public:
    /* The list's columns. */
    enum TColumn : int {
        columnNode = 0,
        columnName,
        columnVendor,
        columnProduct,
        columnState,
        columnHeartbeat,
        columnEmergency,
        columnCount
    };

    /* Opens fileName in a new document connected to nodeId; true when the
     * file was loaded. */
    using TDocumentOpener = std::function<bool(const QString& fileName, int nodeId)>;

    explicit CNetworkWindow(QWidget* parent = nullptr);
    ~CNetworkWindow() override;

    /* Follows the session of an initialised interface; null while none is
     * initialised.  A new session starts an empty list. */
    void setSession(CNetSession* session);
    void setDocumentOpener(TDocumentOpener opener) { m_opener = std::move(opener); }

    /* Starts a scan of node-ids 1 to 127 (nothing while one runs). */
    void scanNodes();
    /* Sends an NMT command to nodeId, 0 for all nodes. */
    void sendNmt(tnet::NmtCommand command, int nodeId);
    /* Cancels the window's running job. */
    void cancelJob();
    /* Opens the data sheet of a listed node (see above); chooseAgain asks
     * for the file even when one is remembered. */
    void openDataSheet(int nodeId, bool chooseAgain = false);

    bool isScanning() const { return m_scanJob != 0; }
    /* The node-id of the selected row, 0 when none is selected. */
    int selectedNode() const;
    /* The node-ids listed, in order. */
    QVector<int> nodes() const;

    /* The menu text of an NMT command ("Stop"). */
    static QString commandName(tnet::NmtCommand command);
    /* The settings key remembering the data sheet of a device. */
    static QString dataSheetKey(quint32 vendorId, quint32 productCode);
    /* The settings key holding a remembered data sheet that describes
     * another device and that the user chose for this one all the same. */
    static QString confirmedSheetKey(quint32 vendorId, quint32 productCode);
    /* How the data sheet's device information differs from the identity of
     * a listed node ("product code: node 0x00001D08, data sheet
     * 0x00001D05"); empty when nothing that both give differs. */
    QStringList identityDifferences(const QString& fileName, int nodeId) const;

    static const char* version();

signals:
    /* Status texts for the main window's status bar. */
    void message(const QString& text, int milliseconds);

private:
    struct TNode {
        int node = 0;
        QString name;
        bool hasVendor = false, hasProduct = false;
        quint32 vendorId = 0, productCode = 0;
        QString state;
        qint64 lastHeartbeat = 0;  // ms since the epoch; 0: none yet
        qint64 lastHeard = 0;      // last frame of the node, of any kind
        bool emergency = false;
        quint16 errorCode = 0;
        quint8 errorRegister = 0;
        QString emergencyBytes;      // the manufacturer bytes, as hexadecimal
        bool identifyTried = false;  // its identity read was queued
        QTreeWidgetItem* item = nullptr;
    };

    void framesArrived(const QVector<CNetFrame>& frames);
    void jobStarted(int job, const QString& title);
    void jobProgress(int job, qulonglong done, qulonglong total);
    void jobFinished(int job, bool cancelled);
    void frameServiceMissing(const QString& why);
    void scanFinished(const std::vector<tnet::NodeInfo>& found, bool cancelled, qint64 started);
    void nmtFinished(tnet::NmtCommand command, int nodeId, const tnet::Outcome& outcome);
    void identified(int nodeId, const std::vector<tnet::Upload>& uploads);
    /* The node's entry, made (with its row) when it is new. */
    TNode& node(int nodeId);
    void removeNode(int nodeId);
    void identify(TNode& n);
    void showNode(TNode& n);
    void showStatus(const QString& text);
    void updateControls();
    void contextMenu(const QPoint& point);

    QPointer<CNetSession> m_session;
    TDocumentOpener m_opener;
    QMap<int, TNode> m_nodes;
    QSet<int> m_jobs;               // the window's jobs, queued or running
    QMap<int, int> m_identifyJobs;  // identity reads: job -> node-id
    int m_scanJob = 0;
    int m_runningJob = 0;

    QPushButton* m_scanPushButton;
    QProgressBar* m_progressBar;
    QPushButton* m_cancelPushButton;
    QLabel* m_statusLabel;
    QLabel* m_noticeLabel;
    QTreeWidget* m_nodeListView;
};

#endif  // NETWORKWINDOW_H
