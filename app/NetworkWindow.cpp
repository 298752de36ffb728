/*
 * The network window: the node list, its scan and NMT jobs, and the data
 * sheets opened from it (see NetworkWindow.h).
 */
#include "app/NetworkWindow.h"
#include "app/NetworkWindow_vcsid.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "access/CANopenAccess.h"
#include "app/InterfaceCall.h"
#include "app/NetSession.h"
#include "app/TessaroSettings.h"
#include "dic/IniReader.h"
#include "net/FrameDecoder.h"

namespace {

// Times in milliseconds, handed out with the message signal so that the receiver knows how long to
// keep the text.
const int kMessageTime = 2000;
// An emergency stays longer in the status bar than a command's outcome.
const int kEmergencyMessageTime = 10000;
// The answer time of a scan's reads: on a CAN interface all node-ids are
// asked at once and wait this long together (the usual SDO time-out, so a
// slow device is not missed); over a gateway every node-id is one read, so
// absent nodes cost this long each.
const int kScanTimeoutBus = 500;
// The wait adds up over a gateway: 127 absent node-ids at 100 ms make about 12.7 s, where the bus
// time-out of 500 ms would make 63.5 s.
const int kScanTimeoutGateway = 100;
// The identity read of a node first heard from.
const int kIdentifyTimeout = 300;

// Background and text colour are set as a pair in showNode, so the contrast of a marked row does
// not depend on the desktop's palette.
const QColor kEmergencyBackground(255, 214, 204);
const QColor kEmergencyText(150, 0, 0);

// Gives eight upper-case digits with a lower-case prefix: 0x1a2b becomes "0x00001A2B". toUpper
// also changes the prefix, hence the replace. The settings keys of the data sheets are built from
// this text, so a change of its form would lose the remembered choices.
QString hex32(quint32 value)
{
    return QString("0x%1").arg(value, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
}

// A time of 0 means that nothing has been received yet and gives an empty cell instead of the
// first second of the epoch.
QString timeText(qint64 ms)
{
    return ms == 0 ? QString() : QDateTime::fromMSecsSinceEpoch(ms).toString("hh:mm:ss");
}

// Puts the bytes together lowest first, as CANopen sends them: 78 56 34 12 gives 0x12345678. Bytes
// past the fourth are ignored and missing ones count as zero, so a caller that needs a whole
// number must check the size first.
quint32 littleEndian(const std::vector<uint8_t>& data)
{
    quint32 v = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i)
        v |= quint32(data[i]) << (8 * i);
    return v;
}

// A visible string as read from a device: up to its first NUL, Latin-1 so
// any byte shows as some character.
QString visibleString(const std::string& text)
{
    // Without a NUL the whole text is taken. Blanks that pad the name are trimmed as well, so
    // "Sensor  " followed by a NUL shows as "Sensor".
    const size_t nul = text.find('\0');
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(nul == std::string::npos ? text.size() : nul))
        .trimmed();
}

/* The identity a data sheet gives in its [DeviceInfo] section: the vendor
 * and product numbers, each only when its key is there and reads as a
 * number. */
struct SSheetIdentity {
    bool hasVendor = false, hasProduct = false;
    quint32 vendorId = 0, productCode = 0;
};

// Walks through the whole sheet and picks the two numbers out of one section. A file that cannot
// be read, or has no such section, leaves both flags false, which identityDifferences takes as
// nothing to compare.
SSheetIdentity sheetIdentity(const QString& fileName)
{
    SSheetIdentity id;
    CIniReader reader(fileName.toLocal8Bit().constData());
    // Any result other than a section or an item ends the loop, and the numbers found up to there
    // are returned.
    for (int item = reader.moveToNextItem(); item == CIniReader::Section || item == CIniReader::Item;
         item = reader.moveToNextItem()) {
        // Section and key names are compared without regard to case, so "[DEVICEINFO]" is found
        // too.
        if (reader.getSection().compare(QLatin1String("DeviceInfo"), Qt::CaseInsensitive) != 0)
            continue;
        const QString key = reader.getKeyName();
        const bool vendor = key.compare(QLatin1String("VendorNumber"), Qt::CaseInsensitive) == 0;
        const bool product = key.compare(QLatin1String("ProductNumber"), Qt::CaseInsensitive) == 0;
        SDO_t_UNSIGNED32 number = 0;
        // The text is converted only for the two wanted keys. One that does not read as a number
        // leaves its flag false, so it cannot pass for an identity of 0.
        if ((!vendor && !product)
            || !CCANopenTypes::ascii2unsigned32(reader.getKeyValue().toLatin1().constData(), &number))
            continue;
        (vendor ? id.hasVendor : id.hasProduct) = true;
        (vendor ? id.vendorId : id.productCode) = number;
    }
    return id;
}

}  // namespace

// Builds the window without a session: the scan button is disabled and the list empty until
// setSession gives it one. The connections made here belong to the window's own widgets; those to
// a session are made and undone in setSession.
CNetworkWindow::CNetworkWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("network window");
    setWhatsThis(tr("The <i>Network</i> window lists the nodes of the CANopen network: those found by "
                    "<i>Scan Nodes</i> and those heard from by their boot-up, heartbeat or emergency messages, "
                    "with node-id, device name, vendor-id, product code, NMT state and the time of the last "
                    "heartbeat. A node that signals an emergency is marked until it resets the error. "
                    "Double-click a node to open its EDS-file connected to it."));

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setObjectName("network layout");
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(4);

    QHBoxLayout* top = new QHBoxLayout();
    top->setObjectName("network controls layout");
    top->setSpacing(6);
    outer->addLayout(top);

    m_scanPushButton = new QPushButton(tr("&Scan"), this);
    m_scanPushButton->setObjectName("scan push button");
    m_scanPushButton->setToolTip(tr("Scan the network for nodes"));
    m_scanPushButton->setWhatsThis(tr("Read the device type of every node-id from 1 to 127 and list the nodes that "
                                      "answer with their device name, vendor-id and product code."));
    m_scanPushButton->setAutoDefault(false);
    top->addWidget(m_scanPushButton);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName("scan progress bar");
    m_progressBar->setToolTip(tr("Progress of the scan"));
    m_progressBar->setWhatsThis(tr("Shows how far the scan of the node-ids has come."));
    // The range must not be 0 to 0, which Qt draws as a moving busy bar. 0 to 1 with the value 0
    // shows an empty bar until the first progress report brings the real total.
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);
    m_progressBar->setMaximumWidth(220);
    top->addWidget(m_progressBar);

    m_cancelPushButton = new QPushButton(tr("&Cancel"), this);
    m_cancelPushButton->setObjectName("cancel push button");
    m_cancelPushButton->setToolTip(tr("Cancel the scan"));
    m_cancelPushButton->setWhatsThis(tr("Stop the scan after the read under way; the nodes found so far stay in "
                                        "the list."));
    m_cancelPushButton->setAutoDefault(false);
    top->addWidget(m_cancelPushButton);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName("network status label");
    m_statusLabel->setWhatsThis(tr("The outcome of the last scan or NMT command."));
    top->addWidget(m_statusLabel, 1);

    m_noticeLabel = new QLabel(this);
    m_noticeLabel->setObjectName("frame service notice label");
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->setWhatsThis(tr("The interface delivers no CAN frames to the program, so boot-up, heartbeat and "
                                   "emergency messages cannot be shown."));
    m_noticeLabel->hide();
    outer->addWidget(m_noticeLabel);

    m_nodeListView = new QTreeWidget(this);
    m_nodeListView->setObjectName("node list view");
    m_nodeListView->setRootIsDecorated(false);
    m_nodeListView->setUniformRowHeights(true);
    m_nodeListView->setAllColumnsShowFocus(true);
    // With one row selected at most, selectedNode can take the first selected item as the answer.
    m_nodeListView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt emits customContextMenuRequested only under this policy; without it the connection to
    // contextMenu below would do nothing.
    m_nodeListView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The labels stand in the order of the column constants that showNode and node use to fill the
    // rows; a new column needs its place in both.
    m_nodeListView->setHeaderLabels({tr("Node-Id."), tr("Device name"), tr("Vendor-Id"), tr("Product code"),
                                     tr("NMT state"), tr("Last heartbeat"), tr("Emergency")});
    m_nodeListView->setToolTip(tr("The nodes of the network"));
    m_nodeListView->setWhatsThis(whatsThis());
    QHeaderView* header = m_nodeListView->header();
    header->setStretchLastSection(true);
    const QFontMetrics metrics = m_nodeListView->fontMetrics();
    // Room for the usual contents; the emergency column takes the rest.
    m_nodeListView->setColumnWidth(columnNode, metrics.horizontalAdvance("Node-Id.") + 30);
    m_nodeListView->setColumnWidth(columnName, metrics.horizontalAdvance("Tessaro Demo Sensor") + 14);
    m_nodeListView->setColumnWidth(columnVendor, metrics.horizontalAdvance("0x00000000") + 14);
    m_nodeListView->setColumnWidth(columnProduct, metrics.horizontalAdvance("Product code") + 14);
    m_nodeListView->setColumnWidth(columnState, metrics.horizontalAdvance("pre-operational") + 14);
    m_nodeListView->setColumnWidth(columnHeartbeat, metrics.horizontalAdvance("Last heartbeat") + 14);
    outer->addWidget(m_nodeListView, 1);

    connect(m_scanPushButton, &QPushButton::clicked, this, &CNetworkWindow::scanNodes);
    connect(m_cancelPushButton, &QPushButton::clicked, this, &CNetworkWindow::cancelJob);
    // The row carries its node-id as data in the first column, so neither the sorting nor the text
    // of the row matters for finding the node.
    connect(m_nodeListView, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr)
            openDataSheet(item->data(columnNode, Qt::UserRole).toInt());
    });
    connect(m_nodeListView, &QWidget::customContextMenuRequested, this, &CNetworkWindow::contextMenu);

    showStatus(tr("Interface not initialized."));
    updateControls();
}

CNetworkWindow::~CNetworkWindow() = default;

const char* CNetworkWindow::version()
{
    return VCS_ID;
}

// The names appear in the menu, the status texts and the transfer records alike. A value outside
// the enumeration falls through the switch and gives an empty text.
QString CNetworkWindow::commandName(tnet::NmtCommand command)
{
    switch (command) {
    case tnet::NmtCommand::Start: return tr("Start");
    case tnet::NmtCommand::Stop: return tr("Stop");
    case tnet::NmtCommand::PreOperational: return tr("Pre-operational");
    case tnet::NmtCommand::ResetNode: return tr("Reset Node");
    case tnet::NmtCommand::ResetCommunication: return tr("Reset Communication");
    }
    return QString();
}

// One settings entry for each pair of vendor-id and product code, so all devices of a type share
// one remembered sheet. Vendor 0x1 with product 0x2 gives an entry ending in "Data
// Sheets/0x00000001-0x00000002".
QString CNetworkWindow::dataSheetKey(quint32 vendorId, quint32 productCode)
{
    return QString("/%1/%2/%3/%4-%5")
        .arg(QLatin1String("Tessarium"), QLatin1String("Network"), QLatin1String("Data Sheets"), hex32(vendorId),
             hex32(productCode));
}

// ---------------------------------------------------------------- session

void CNetworkWindow::setSession(CNetSession* session)
{
    // Giving the same session again must not clear the list or connect the signals a second time,
    // which would handle each frame batch twice.
    if (m_session == session)
        return;
    // The old session's signals are cut off before the bookkeeping is reset, since its job numbers
    // mean nothing to the next session, which counts from 1 again.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    // A session's jobs and posted results end with it.
    m_jobs.clear();
    m_identifyJobs.clear();
    m_scanJob = 0;
    m_runningJob = 0;
    m_noticeLabel->hide();
    // When the session ends the rows stay for reading and the scan button is disabled. They are
    // cleared when the next session comes.
    if (session == nullptr) {
        showStatus(tr("Interface not initialized."));
        updateControls();
        return;
    }
    // A new interface may be another network: the list starts empty.
    m_nodeListView->clear();
    m_nodes.clear();
    connect(session, &CNetSession::framesArrived, this, &CNetworkWindow::framesArrived);
    connect(session, &CNetSession::jobStarted, this, &CNetworkWindow::jobStarted);
    connect(session, &CNetSession::jobProgress, this, &CNetworkWindow::jobProgress);
    connect(session, &CNetSession::jobFinished, this, &CNetworkWindow::jobFinished);
    connect(session, &CNetSession::frameServiceMissing, this, &CNetworkWindow::frameServiceMissing);
    // The session's thread may have found the frame service missing before the signal was
    // connected, and that signal would be missed. Asking for the state after connecting covers
    // both orders.
    if (!session->hasFrameService())
        frameServiceMissing(session->frameServiceText());
    showStatus(tr("Interface %1 initialized.").arg(session->interfaceName()));
    updateControls();
}

// Reached by the session's signal or straight from setSession, possibly both. A second call only
// sets the text again.
void CNetworkWindow::frameServiceMissing(const QString& why)
{
    m_noticeLabel->setText(tr("This interface delivers no CAN frames (%1): boot-up, heartbeat and emergency "
                              "messages cannot be shown. The list holds the nodes found by a scan.")
                               .arg(why));
    m_noticeLabel->show();
}

void CNetworkWindow::jobStarted(int job, const QString&)
{
    // Kept for any job of the session, also those that other windows queued; the bar below follows
    // the scan alone.
    m_runningJob = job;
    if (job == m_scanJob)
        m_progressBar->setValue(0);
}

void CNetworkWindow::jobProgress(int job, qulonglong done, qulonglong total)
{
    // Progress of other jobs must not move the scan's bar. A total of 0 is dropped because the
    // range 0 to 0 would turn the bar into a busy display.
    if (job != m_scanJob || total == 0)
        return;
    m_progressBar->setRange(0, static_cast<int>(total));
    m_progressBar->setValue(static_cast<int>(done));
}

// Called for every job of the session, whoever queued it. A scan that delivered its result is no
// longer in m_jobs, because scanFinished took it out, so this leaves the status text with the
// number of nodes alone.
void CNetworkWindow::jobFinished(int job, bool cancelled)
{
    if (job == m_runningJob)
        m_runningJob = 0;
    // Jobs that this window did not enter in m_jobs stop here, the NMT commands of sendNmt among
    // them; those report through their own handler.
    if (!m_jobs.remove(job))
        return;
    if (job == m_scanJob) {
        // A scan dropped before it ran posts no result.
        m_scanJob = 0;
        if (cancelled)
            showStatus(tr("Scan cancelled."));
    }
    // An identity read that was dropped is tried again with the node's next
    // message.
    const auto identify = m_identifyJobs.find(job);
    // The job number leads to the node-id and not to a reference, because a scan may have removed
    // the node in the meantime. The entry is erased in either case.
    if (identify != m_identifyJobs.end()) {
        auto it = m_nodes.find(*identify);
        if (cancelled && it != m_nodes.end())
            it->identifyTried = false;
        m_identifyJobs.erase(identify);
    }
    updateControls();
}

// ---------------------------------------------------------------- commands

void CNetworkWindow::scanNodes()
{
    // Job numbers start at 1, so 0 stands for no scan. A second scan is refused while one is
    // queued or running.
    if (!m_session || m_scanJob != 0)
        return;
    // The work runs on the session's thread and its result arrives later. The guarded pointer
    // turns null if the window is destroyed first, and it is tested on the window's thread, where
    // the widget lives.
    QPointer<CNetworkWindow> self(this);
    const bool gateway = m_session->isGateway();
    // Taken before the job is queued, so a node heard from while the scan still waits behind other
    // jobs counts as present in scanFinished.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    m_scanJob = m_session->run(tr("Scan Nodes"), [self, gateway, started](CNetJob& job) {
        const std::vector<tnet::NodeInfo> found
            = job.net().scan(gateway ? kScanTimeoutGateway : kScanTimeoutBus, [&job](size_t done, size_t total) {
                  // A cancelled scan runs through its remaining node-ids
                  // without asking them; the bar stays where it stopped.
                  if (!job.cancelled())
                      job.progress(done, total);
              });
        // The state is read once, on the job's thread, and travels with the result, so a cancel
        // that comes after this point does not change how the list is treated.
        const bool cancelled = job.cancelled();
        job.post([self, found, cancelled, started] {
            if (self)
                self->scanFinished(found, cancelled, started);
        });
    });
    m_jobs.insert(m_scanJob);
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);
    showStatus(tr("Scanning node-ids 1 to 127..."));
    emit message(tr("Scanning the network for nodes"), kMessageTime);
    updateControls();
}

// Merges the scan's findings into the list on the window's thread, then drops nodes that have
// gone. The job is forgotten first, so that the later jobFinished does not touch the outcome shown
// here.
void CNetworkWindow::scanFinished(const std::vector<tnet::NodeInfo>& found, bool cancelled, qint64 started)
{
    m_jobs.remove(m_scanJob);
    m_scanJob = 0;
    updateControls();
    QSet<int> answered;
    for (const tnet::NodeInfo& info : found) {
        TNode& n = node(info.node);
        answered.insert(info.node);
        // Each part of the identity is taken over only when the scan read it. A node that answered
        // without its name keeps the one known from before.
        if (info.hasName)
            n.name = visibleString(info.name);
        if (info.hasVendor) {
            n.hasVendor = true;
            n.vendorId = info.vendorId;
        }
        if (info.hasProduct) {
            n.hasProduct = true;
            n.productCode = info.productCode;
        }
        // A state the scan saw counts only where no frame has told one.
        if (n.state.isEmpty() && !info.state.empty())
            n.state = QString::fromStdString(info.state);
        showNode(n);
    }
    // After a cancelled scan, silence proves nothing, since the remaining node-ids were not asked;
    // the list then only grows.
    if (!cancelled) {
        // A node that neither answered nor was heard from since the scan
        // began has left the network.
        const QList<int> listed = m_nodes.keys();
        for (int id : listed) {
            // With a scan begun at 1000, a node without an answer stays if its last frame came at
            // 1500 and goes if it came at 900. A node known only from an earlier scan has
            // lastHeard 0 and goes too.
            if (!answered.contains(id) && m_nodes.value(id).lastHeard < started)
                removeNode(id);
        }
    }
    const QString nodes = found.size() == 1 ? tr("1 node") : tr("%1 nodes").arg(found.size());
    const QString text
        = cancelled ? tr("Scan cancelled: %1 found so far.").arg(nodes) : tr("Scan finished: %1 found.").arg(nodes);
    showStatus(text);
    emit message(text, kMessageTime);
}

// Sends one NMT command in the background, where nodeId 0 addresses all nodes as in CANopen. The
// work announces the command to the monitor, and the closing handler reports it here, either as
// cancelled or through nmtFinished.
void CNetworkWindow::sendNmt(tnet::NmtCommand command, int nodeId)
{
    if (!m_session)
        return;
    // A job of the session like the others, with the wait cursor and, when
    // the interface is slow to take it, the wait box with Cancel.
    QPointer<CNetworkWindow> self(this);
    // Written by the work and read by the closing handler. Both closures share ownership, so the
    // values outlive this function and whichever closure goes first.
    auto outcome = std::make_shared<tnet::Outcome>();
    auto sent = std::make_shared<bool>(false);
    const QString target = nodeId == 0 ? tr("all nodes") : tr("node #%1").arg(nodeId);
    CInterfaceCall::start(
        this, nullptr, tr("Tessaro - NMT %1").arg(commandName(command)),
        tr("Sending %1 to %2...").arg(commandName(command), target),
        [command, nodeId, outcome, sent](CNetJob* j) {
            // Without a job there is no network to send on, so sent stays false and no record is
            // made.
            if (j == nullptr)
                return;
            *outcome = j->net().nmt(command, nodeId);
            *sent = true;
            // The monitor lists the program's own NMT commands with its
            // transfers.
            CNetTransfer record;
            // A failed command is announced too, with its error text in place of "OK". The time is
            // left at 0, which the job fills in.
            record.node = nodeId;
            record.write = true;
            record.ok = outcome->ok;
            record.service = QStringLiteral("NMT %1").arg(commandName(command));
            record.result = outcome->ok ? QStringLiteral("OK") : QString::fromStdString(outcome->text);
            record.origin = QStringLiteral("NMT");
            j->transfer(record);
        },
        [self, command, nodeId, outcome, sent](bool cancelled) {
            if (!self)
                return;
            // A cancel that came too late does not take the command back: if it was sent and
            // succeeded, the user is told so. The text about cancelling is for a command that was
            // not sent or did not succeed.
            if (cancelled && !(*sent && outcome->ok)) {
                const QString target = nodeId == 0 ? tr("all nodes") : tr("node #%1").arg(nodeId);
                const QString text = tr("%1 to %2 cancelled.").arg(commandName(command), target);
                self->showStatus(text);
                emit self->message(text, kMessageTime);
                return;
            }
            self->nmtFinished(command, nodeId, *outcome);
        });
}

void CNetworkWindow::nmtFinished(tnet::NmtCommand command, int nodeId, const tnet::Outcome& outcome)
{
    const QString target = nodeId == 0 ? tr("all nodes") : tr("node #%1").arg(nodeId);
    // The state column changes with the node's next heartbeat, not here.
    const QString text
        = outcome.ok
              ? tr("%1 sent to %2.").arg(commandName(command), target)
              : tr("%1 to %2 failed: %3").arg(commandName(command), target, QString::fromStdString(outcome.text));
    showStatus(text);
    emit message(text, kMessageTime);
}

// The session's cancel also drops the queued jobs, identity reads included; jobFinished makes
// those due again. The scan's own state is not reset here but when its result or its end arrives,
// so the button stays disabled until then.
void CNetworkWindow::cancelJob()
{
    if (m_session && m_scanJob != 0) {
        showStatus(tr("Cancelling the scan..."));
        m_session->cancel();
    }
}

// ---------------------------------------------------------------- frames

void CNetworkWindow::framesArrived(const QVector<CNetFrame>& frames)
{
    QSet<int> changed;
    for (const CNetFrame& nf : frames) {
        const tnet::Frame& f = nf.frame;
        if (f.extended || f.rtr)
            continue;  // no boot-up, heartbeat or emergency of a node
        // An 11-bit identifier holds the function in its upper four bits and the node-id in the
        // lower seven: 0x705 is 0x700 from node 5, 0x085 is an emergency of node 5.
        const int id = static_cast<int>(f.id & 0x7FF);
        const int nodeId = id & 0x7F;
        // Node-id 0 is no device. This also keeps out SYNC, whose usual identifier 0x080 would
        // otherwise look like an emergency.
        if (nodeId == 0)
            continue;
        if ((id & 0x780) == 0x700 && f.length >= 1) {
            // Boot-up (state 0) or heartbeat.
            TNode& n = node(nodeId);
            // The top bit is no part of the state: in answers to node guarding it toggles, and
            // 0x85 and 0x05 both mean operational. Left in, every second answer would look like a
            // change of state.
            const uint8_t state = f.data[0] & 0x7F;
            const QString name = QString::fromStdString(tnet::nmtStateName(state));
            const QString shown = name.isEmpty() ? tr("unknown (0x%1)").arg(state, 2, 16, QLatin1Char('0')) : name;
            // A node that changed its state may answer now where it did not.
            if (shown != n.state)
                n.identifyTried = false;
            n.state = shown;
            // A boot-up is no heartbeat, so the column keeps its earlier time, while lastHeard
            // still records that the node is there.
            if (state != 0)
                n.lastHeartbeat = nf.time;
            n.lastHeard = nf.time;
            changed.insert(nodeId);
        } else if ((id & 0x780) == 0x080 && f.length >= 3) {
            // Emergency: error code 0 is the node's error reset.
            TNode& n = node(nodeId);
            // The error code comes low byte first: the bytes 10 81 give 0x8110. The length check
            // above covers the three bytes read here.
            n.errorCode = static_cast<quint16>(f.data[0] | (f.data[1] << 8));
            n.errorRegister = f.data[2];
            n.emergency = n.errorCode != 0;
            QStringList bytes;
            // Bytes 3 to 7 are the manufacturer's part, five at most; a shorter frame gives fewer.
            for (int i = 3; i < f.length && i < 8; ++i)
                bytes << QString("%1").arg(f.data[i], 2, 16, QLatin1Char('0')).toUpper();
            n.emergencyBytes = bytes.join(' ');
            n.lastHeard = nf.time;
            changed.insert(nodeId);
            // With the list out of sight, the status bar says it.
            if (n.emergency && !isVisible()) {
                emit message(tr("Emergency from node #%1: error code 0x%2, %3")
                                 .arg(QString::number(nodeId),
                                      QString("%1").arg(n.errorCode, 4, 16, QLatin1Char('0')).toUpper(),
                                      QString::fromStdString(tnet::emcyMeaning(n.errorCode))),
                             kEmergencyMessageTime);
            }
        }
    }
    // The ids in the set were entered after node() had made their records, so the lookup here
    // finds an existing one with its row and does not create an empty one.
    for (int nodeId : changed) {
        TNode& n = m_nodes[nodeId];
        showNode(n);
        // Asks for the identity once after a node is first heard from, and again after a change of
        // state or a dropped read, as long as the vendor-id is unknown.
        if (!n.hasVendor && !n.identifyTried)
            identify(n);
    }
}

// Queues a background read of vendor-id, product code and device name, whose answers come back
// through identified. It runs in turn with the session's other jobs, so the answers may arrive
// well after the frame that caused it.
void CNetworkWindow::identify(TNode& n)
{
    if (!m_session)
        return;
    // Set before the job runs, otherwise each batch with a heartbeat of this node would queue
    // another read while the first is waiting.
    n.identifyTried = true;
    QPointer<CNetworkWindow> self(this);
    // The work keeps the number and not the record, which belongs to the window's thread and may
    // be removed before the job runs.
    const int nodeId = n.node;
    const int job = m_session->run(tr("Identify Node"), [self, nodeId](CNetJob& j) {
        std::vector<tnet::Upload> uploads(3);
        uploads[0].index = 0x1018;
        uploads[0].sub = 1;
        uploads[1].index = 0x1018;
        uploads[1].sub = 2;
        uploads[2].index = 0x1008;
        uploads[2].sub = 0;
        for (tnet::Upload& u : uploads)
            u.node = nodeId;
        j.net().uploadAll(uploads, kIdentifyTimeout);
        j.post([self, nodeId, uploads] {
            if (self)
                self->identified(nodeId, uploads);
        });
    });
    // The first entry lets jobFinished recognise the job as this window's, the second tells it
    // which node to ask again if the job was cancelled.
    m_jobs.insert(job);
    m_identifyJobs.insert(job, nodeId);
}

// Takes over those of the three reads that succeeded and leaves the other fields as they are. If
// all failed, the row is only redrawn and identifyTried stays set.
void CNetworkWindow::identified(int nodeId, const std::vector<tnet::Upload>& uploads)
{
    auto it = m_nodes.find(nodeId);
    // A scan may have removed the node while the read was under way. node() is not used here
    // because it would put the node back into the list.
    if (it == m_nodes.end())
        return;
    TNode& n = *it;
    for (const tnet::Upload& u : uploads) {
        if (!u.outcome.ok)
            continue;
        // Shorter data is refused, since littleEndian would fill the missing bytes with zeros and
        // show a wrong vendor-id.
        if (u.index == 0x1018 && u.sub == 1 && u.data.size() >= 4) {
            n.hasVendor = true;
            n.vendorId = littleEndian(u.data);
        } else if (u.index == 0x1018 && u.sub == 2 && u.data.size() >= 4) {
            n.hasProduct = true;
            n.productCode = littleEndian(u.data);
        } else if (u.index == 0x1008) {
            n.name = visibleString(std::string(u.data.begin(), u.data.end()));
        }
    }
    showNode(n);
}

// ---------------------------------------------------------------- list

CNetworkWindow::TNode& CNetworkWindow::node(int nodeId)
{
    auto it = m_nodes.find(nodeId);
    if (it != m_nodes.end())
        return *it;
    it = m_nodes.insert(nodeId, TNode());
    TNode& n = *it;
    n.node = nodeId;
    n.item = new QTreeWidgetItem();
    n.item->setData(columnNode, Qt::UserRole, nodeId);
    n.item->setText(columnNode, QString::number(nodeId));
    n.item->setTextAlignment(columnNode, Qt::AlignRight | Qt::AlignVCenter);
    // Rows in node-id order.
    m_nodeListView->insertTopLevelItem(static_cast<int>(std::distance(m_nodes.begin(), it)), n.item);
    return n;
}

void CNetworkWindow::removeNode(int nodeId)
{
    auto it = m_nodes.find(nodeId);
    if (it == m_nodes.end())
        return;
    // Deleting a QTreeWidgetItem also takes it out of its tree. The map entry goes right after it,
    // so no record is left pointing to a deleted row.
    delete it->item;
    m_nodes.erase(it);
}

// Writes the whole row anew from the record, so callers change the fields first and call this
// afterwards. Unknown numbers show as empty cells and not as 0x00000000.
void CNetworkWindow::showNode(TNode& n)
{
    QTreeWidgetItem* item = n.item;
    item->setText(columnName, n.name);
    item->setText(columnVendor, n.hasVendor ? hex32(n.vendorId) : QString());
    item->setText(columnProduct, n.hasProduct ? hex32(n.productCode) : QString());
    item->setText(columnState, n.state);
    item->setText(columnHeartbeat, timeText(n.lastHeartbeat));
    QString emergency;
    QString tip;
    if (n.emergency) {
        const QString meaning = QString::fromStdString(tnet::emcyMeaning(n.errorCode));
        // The codes first: where the column is narrow, the meaning is cut
        // (the tool tip has it whole).
        emergency = tr("0x%1 (register 0x%2): %3")
                        .arg(QString("%1").arg(n.errorCode, 4, 16, QLatin1Char('0')).toUpper(),
                             QString("%1").arg(n.errorRegister, 2, 16, QLatin1Char('0')).toUpper(), meaning);
        tip = tr("Emergency of node #%1: error code 0x%2, %3; error register 0x%4")
                  .arg(QString::number(n.node), QString("%1").arg(n.errorCode, 4, 16, QLatin1Char('0')).toUpper(),
                       meaning, QString("%1").arg(n.errorRegister, 2, 16, QLatin1Char('0')).toUpper());
        if (!n.emergencyBytes.isEmpty())
            tip += tr("; manufacturer data %1").arg(n.emergencyBytes);
    }
    item->setText(columnEmergency, emergency);
    // Empty brushes, tip and icon give the row its normal look back once the node has reset its
    // error, so the same loop sets and clears the mark.
    for (int c = 0; c < columnCount; ++c) {
        item->setBackground(c, n.emergency ? QBrush(kEmergencyBackground) : QBrush());
        item->setForeground(c, n.emergency ? QBrush(kEmergencyText) : QBrush());
        item->setToolTip(c, tip);
    }
    item->setIcon(columnNode, n.emergency ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
}

// Gives 0 when no row is selected. Since sendNmt reads 0 as all nodes, a caller must test the
// result before passing it on.
int CNetworkWindow::selectedNode() const
{
    const QList<QTreeWidgetItem*> selected = m_nodeListView->selectedItems();
    if (selected.isEmpty())
        return 0;
    return selected.first()->data(columnNode, Qt::UserRole).toInt();
}

QVector<int> CNetworkWindow::nodes() const
{
    QVector<int> list;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it)
        list << it.key();
    return list;
}

void CNetworkWindow::showStatus(const QString& text)
{
    m_statusLabel->setText(text);
}

// The controls follow from m_session and m_scanJob alone, so this is to be called after either has
// changed.
void CNetworkWindow::updateControls()
{
    const bool scanning = m_scanJob != 0;
    m_scanPushButton->setEnabled(m_session && !scanning);
    m_progressBar->setVisible(scanning);
    m_cancelPushButton->setVisible(scanning);
}

void CNetworkWindow::contextMenu(const QPoint& point)
{
    QTreeWidgetItem* item = m_nodeListView->itemAt(point);
    if (item == nullptr)
        return;
    // Read before the menu opens: events are still handled while it is shown, and a finished scan
    // may delete the row in that time.
    const int nodeId = item->data(columnNode, Qt::UserRole).toInt();
    QMenu menu(this);
    menu.setObjectName("node context menu");
    QAction* open = menu.addAction(tr("&Open Data Sheet"));
    open->setObjectName("open data sheet action");
    QAction* choose = menu.addAction(tr("&Choose Data Sheet..."));
    choose->setObjectName("choose data sheet action");
    menu.addSeparator();
    // The NMT commands straight to this node, without the node dialog.
    QList<QPair<QAction*, tnet::NmtCommand>> commands;
    for (tnet::NmtCommand c : {tnet::NmtCommand::Start, tnet::NmtCommand::Stop, tnet::NmtCommand::PreOperational,
                               tnet::NmtCommand::ResetNode, tnet::NmtCommand::ResetCommunication}) {
        QAction* item = menu.addAction(commandName(c));
        item->setObjectName("nmt " + commandName(c).toLower() + " action");
        commands << qMakePair(item, c);
    }
    // The session may also end while the menu is open; sendNmt tests it again, so the choice then
    // has no effect.
    for (auto& pair : commands)
        pair.first->setEnabled(m_session != nullptr);
    QAction* chosen = menu.exec(m_nodeListView->viewport()->mapToGlobal(point));
    if (chosen == nullptr)
        return;
    if (chosen == open || chosen == choose) {
        openDataSheet(nodeId, chosen == choose);
        return;
    }
    for (auto& pair : commands) {
        // If the menu was closed without a choice, the function has already returned, so a null
        // action is not compared here.
        if (pair.first == chosen)
            sendNmt(pair.second, nodeId);
    }
}

// ---------------------------------------------------------------- data sheets

QString CNetworkWindow::confirmedSheetKey(quint32 vendorId, quint32 productCode)
{
    // The same form as dataSheetKey in a group of its own. The entry there says which sheet to
    // use, the one here that the user accepted it although its identity differs.
    return QString("/%1/%2/%3/%4-%5")
        .arg(QLatin1String("Tessarium"), QLatin1String("Network"), QLatin1String("Confirmed Data Sheets"),
             hex32(vendorId), hex32(productCode));
}

// Compares a number only when both the node and the sheet give it. An empty list therefore means
// that no contradiction was found, not that the sheet is proved to fit; a sheet without a vendor
// number raises no difference for the vendor.
QStringList CNetworkWindow::identityDifferences(const QString& fileName, int nodeId) const
{
    QStringList differences;
    const auto it = m_nodes.constFind(nodeId);
    if (it == m_nodes.cend())
        return differences;
    const SSheetIdentity sheet = sheetIdentity(fileName);
    if (it->hasVendor && sheet.hasVendor && it->vendorId != sheet.vendorId)
        differences << tr("vendor-id: node %1, data sheet %2").arg(hex32(it->vendorId), hex32(sheet.vendorId));
    if (it->hasProduct && sheet.hasProduct && it->productCode != sheet.productCode)
        differences << tr("product code: node %1, data sheet %2").arg(hex32(it->productCode), hex32(sheet.productCode));
    return differences;
}

// Finds a sheet for the node, from the settings or by asking, checks it against the node's
// identity and hands it to the opener. What is remembered is settled at the end, once it is known
// whether the sheet opened. chooseAgain passes over the remembered sheet but does not forget it.
void CNetworkWindow::openDataSheet(int nodeId, bool chooseAgain)
{
    if (!m_opener)
        return;
    auto it = m_nodes.find(nodeId);
    if (it == m_nodes.end()) {
        emit message(tr("Node #%1 is not listed in the network window: scan the network first").arg(nodeId),
                     kMessageTime);
        return;
    }
    // A copy, because the dialogs below handle events while they wait, and a scan result may
    // remove the record in that time.
    const TNode n = *it;
    const QString caption = tr("Tessaro - Data Sheet for Node #%1").arg(nodeId);
    // Without its identity a device's choice cannot be remembered.
    const bool identified = n.hasVendor && n.hasProduct;
    const QString key = identified ? dataSheetKey(n.vendorId, n.productCode) : QString();
    const QString confirmedKey = identified ? confirmedSheetKey(n.vendorId, n.productCode) : QString();
    QString fileName;
    if (identified && !chooseAgain) {
        fileName = CTessaroSettings().value(key).toString();
        // A remembered file that has been moved or deleted counts as no choice, and the dialog
        // opens instead.
        if (!fileName.isEmpty() && !QFileInfo(fileName).isFile())
            fileName.clear();
    }
    // A sheet without differences is remembered without asking. The warning box below replaces
    // this by the state of its check box.
    bool remember = identified;
    bool confirmed = false;
    // Goes round again only when the user wants another file, so each newly chosen sheet passes
    // the same check.
    for (;;) {
        if (fileName.isEmpty()) {
            QString folder;
            // The dialog starts in the folder of the most recent file if that folder still exists;
            // otherwise the folder stays empty and Qt uses its default.
            const QString last = CTessaroSettings().value("/Tessarium/Recent File List/File1").toString();
            if (!last.isEmpty() && QFileInfo(last).absoluteDir().exists())
                folder = QFileInfo(last).absolutePath();
            QFileDialog dialog(this, caption, folder, "CANopen EDS-files (*.eds);;Any files (*)");
            dialog.setObjectName("node data sheet dialog");
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::ExistingFile);
            if (dialog.exec() == QDialog::Accepted)
                fileName = dialog.selectedFiles().value(0);
            // Leaving the dialog without a file ends here, before any setting is touched, so an
            // earlier choice for the device stays.
            if (fileName.isEmpty()) {
                emit message(tr("Operation aborted"), kMessageTime);
                return;
            }
        }

        // The sheet must describe the node's device (the identity object
        // 0x1018 read by the scan against the sheet's device information);
        // a different one is opened only when the user says so, and kept
        // for the device only when the user asks for that too.
        const QStringList differences = identityDifferences(fileName, nodeId);
        if (differences.isEmpty())
            break;
        // The confirmation counts only while the same file is also the remembered one. After
        // another sheet has been remembered, the earlier confirmation no longer suppresses the
        // warning.
        if (identified && CTessaroSettings().value(confirmedKey).toString() == fileName
            && CTessaroSettings().value(key).toString() == fileName) {
            confirmed = true;  // chosen and confirmed for this device before
            break;
        }
        QMessageBox box(QMessageBox::Warning, caption,
                        tr("The data sheet %1 describes another device than node #%2:\n\n%3\n\n"
                           "Values and commands of a wrong data sheet may not fit the device.")
                            .arg(fileName, QString::number(nodeId), differences.join("\n")),
                        QMessageBox::NoButton, this);
        box.setObjectName("data sheet mismatch box");
        QPushButton* chooseButton = box.addButton(tr("C&hoose Another..."), QMessageBox::ActionRole);
        chooseButton->setObjectName("choose another push button");
        QPushButton* openButton = box.addButton(tr("&Open Anyway"), QMessageBox::AcceptRole);
        openButton->setObjectName("open anyway push button");
        QPushButton* cancelButton = box.addButton(QMessageBox::Cancel);
        cancelButton->setObjectName("cancel push button");
        // Enter leads to another choice and Escape cancels, so a sheet that differs is opened only
        // by a deliberate click or key.
        box.setDefaultButton(chooseButton);
        box.setEscapeButton(cancelButton);
        QCheckBox* rememberBox = nullptr;
        // Without both identity numbers there is no key to store the choice under, so the check
        // box is not offered. setCheckBox passes its ownership to the box.
        if (identified) {
            rememberBox = new QCheckBox(
                tr("&Use this data sheet for every device %1 / %2").arg(hex32(n.vendorId), hex32(n.productCode)));
            rememberBox->setObjectName("remember data sheet check box");
            rememberBox->setChecked(false);
            box.setCheckBox(rememberBox);
        }
        box.exec();
        // A remembered sheet that does not fit is forgotten unless confirmed.
        CTessaroSettings settings;
        // Applies to cancelling as well as to choosing another file. A different file just picked
        // in the dialog leaves the remembered one alone, because the names do not match.
        if (identified && box.clickedButton() != openButton && settings.value(key).toString() == fileName) {
            settings.remove(key);
            settings.remove(confirmedKey);
        }
        if (box.clickedButton() == chooseButton) {
            // An empty name makes the next round show the file dialog.
            fileName.clear();
            continue;
        }
        if (box.clickedButton() != openButton) {
            emit message(tr("Operation aborted"), kMessageTime);
            return;
        }
        // Opening a differing sheet without the tick is good for this one time: remember turns
        // false, and the end of the function drops the file if it was the stored choice.
        remember = rememberBox != nullptr && rememberBox->isChecked();
        confirmed = remember;
        break;
    }

    const bool opened = m_opener(fileName, nodeId);
    // The keys are empty for a node whose identity is incomplete, so nothing may be stored or
    // removed with them.
    if (!identified)
        return;
    CTessaroSettings settings;
    // Stored only after the opener succeeded, so a file that cannot be opened does not become the
    // device's sheet. A sheet without differences clears an old confirmation, which belonged to an
    // earlier choice.
    if (opened && remember) {
        settings.setValue(key, fileName);
        if (confirmed)
            settings.setValue(confirmedKey, fileName);
        else
            settings.remove(confirmedKey);
    } else if (settings.value(key).toString() == fileName) {
        settings.remove(key);  // asked for again next time
        settings.remove(confirmedKey);
    }
}
