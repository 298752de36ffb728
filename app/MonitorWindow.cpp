/*
 * The bus monitor (see MonitorWindow.h).
 */
#include "app/MonitorWindow.h"
#include "app/MonitorWindow_vcsid.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/NetSession.h"
#include "net/CanLog.h"

namespace {

constexpr int kRefreshMs = 100;  // rows reach the view at most this often

// The values are the table's section numbers, so their order is the order on the screen. colCount
// has to stay last, because columnCount returns it.
enum Column { colTime, colSource, colId, colLength, colData, colMeaning, colCount };

// Maps a frame to the number that the kind box filters by. A frame that ends up with kindAll
// equals none of the single choices, so matches lets it through only while no kind is chosen.
int kindOfFrame(const tnet::Frame& frame)
{
    switch (tnet::frameKind(frame)) {
    case tnet::FrameKind::Nmt: return CMonitorWindow::kindNMT;
    case tnet::FrameKind::Sync: return CMonitorWindow::kindSYNC;
    case tnet::FrameKind::Emcy: return CMonitorWindow::kindEMCY;
    case tnet::FrameKind::Pdo: return CMonitorWindow::kindPDO;
    case tnet::FrameKind::Sdo: return CMonitorWindow::kindSDO;
    case tnet::FrameKind::Heartbeat: return CMonitorWindow::kindHeartbeat;
    case tnet::FrameKind::Lss: return CMonitorWindow::kindLSS;
    default: return CMonitorWindow::kindAll;  // TIME and others: only "All" shows them
    }
}

// Writes each byte as two hexadecimal digits, the high half first, with a space between bytes: the
// bytes 0x4F and 0x05 give "4F 05". A frame of length 0 gives an empty text.
QString dataText(const tnet::Frame& frame)
{
    static const char digits[] = "0123456789ABCDEF";
    if (frame.rtr)
        return QStringLiteral("R");  // a remote request carries no data
    QString text;
    text.reserve(frame.length * 3);
    // The second bound keeps the loop within the 8 bytes of a classic CAN frame, whatever length
    // the frame states.
    for (int i = 0; i < frame.length && i < 8; ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += QLatin1Char(digits[frame.data[i] >> 4]);
        text += QLatin1Char(digits[frame.data[i] & 15]);
    }
    return text;
}

// Pads with leading zeros to at least the given width: 0x1A with 4 digits gives "001A". A value
// that needs more digits is not cut, it just comes out longer.
QString hexNumber(unsigned value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

/* "SDO read node 5: 0x1018:01, OK" or "..., failed: <code and its text>". */
QString transferText(const CNetTransfer& t)
{
    // A non-empty service selects the wording for commands. Index and subindex play no part in it,
    // and node 0 is worded as all nodes.
    if (!t.service.isEmpty()) {
        // "NMT Start node 5, OK": a command of the program's own.
        const QString head = t.node == 0 ? CMonitorWindow::tr("%1 all nodes").arg(t.service)
                                         : CMonitorWindow::tr("%1 node %2").arg(t.service).arg(t.node);
        return t.ok ? head + CMonitorWindow::tr(", OK") : head + CMonitorWindow::tr(", failed: %1").arg(t.result);
    }
    const QString head = CMonitorWindow::tr("SDO %1 node %2: 0x%3:%4")
                             .arg(t.write ? CMonitorWindow::tr("write") : CMonitorWindow::tr("read"))
                             .arg(t.node)
                             .arg(hexNumber(t.index, 4), hexNumber(t.subIndex, 2));
    if (t.ok)
        return head + CMonitorWindow::tr(", OK");
    return head + CMonitorWindow::tr(", failed: %1").arg(t.result);
}

}  // namespace

/* The log's rows: every entry kept in a ring of at most `limit` entries,
 * and the numbers of those the filter shows.  Entries are numbered from the
 * start; the front of the ring has number m_first.  Texts are made when the
 * view asks for them, so a flood costs little more than the copy of its
 * frames. */
class CMonitorModel : public QAbstractTableModel
{
public:
    explicit CMonitorModel(QObject* parent)
        : QAbstractTableModel(parent)
    {
        setObjectName("monitor frame model");
    }

    // Counts the rows that pass the filter, not the entries in the ring; entryCount gives the
    // latter. A table has no child rows, hence 0 for a valid parent.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : colCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        switch (section) {
        case colTime: return CMonitorWindow::tr("Time");
        case colSource: return CMonitorWindow::tr("Source");
        case colId: return CMonitorWindow::tr("COB-ID");
        case colLength: return CMonitorWindow::tr("Length");
        case colData: return CMonitorWindow::tr("Data");
        case colMeaning: return CMonitorWindow::tr("Meaning");
        default: return QVariant();
        }
    }

    // Looks the entry up for each request and stores no text. Colours depend on the entry alone,
    // so a whole row has one background whatever the column.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return QVariant();
        const CMonitorEntry& e = entryAt(index.row());
        switch (role) {
        case Qt::DisplayRole: return text(e, index.column());
        // The tip is the meaning in whichever column the mouse rests, so a meaning cut off by a
        // narrow window can still be read.
        case Qt::ToolTipRole: return text(e, colMeaning);
        // Transfers are tested first: blue for a successful one, red for a failed one. Only
        // entries without a transfer can get the orange of an emergency.
        case Qt::BackgroundRole:
            if (e.transfer)
                return QBrush(e.transfer->ok ? QColor(0xE4, 0xEE, 0xFF) : QColor(0xFF, 0xD6, 0xD6));
            if (e.kind == CMonitorWindow::kindEMCY)
                return QBrush(QColor(0xFF, 0xE0, 0xB0));
            return QVariant();
        case Qt::ForegroundRole:
            if (e.transfer && !e.transfer->ok)
                return QBrush(QColor(0xA0, 0x00, 0x00));
            return QVariant();
        default: return QVariant();
        }
    }

    // Goes from the row to the entry's number and from there to its place in the ring: with
    // m_first at 1000 and m_rows[3] at 1012, row 3 is m_entries[12]. The row must lie in 0 to
    // rowCount() - 1, which is not checked here. The reference holds only until entries are added
    // or dropped.
    const CMonitorEntry& entryAt(int row) const
    {
        return m_entries[static_cast<size_t>(m_rows[static_cast<size_t>(row)] - m_first)];
    }

    QString text(const CMonitorEntry& e, int column) const
    {
        switch (column) {
        case colTime: return QDateTime::fromMSecsSinceEpoch(e.time).toString("hh:mm:ss.zzz");
        case colSource:
            if (e.transfer)
                return e.transfer->origin.isEmpty() ? CMonitorWindow::tr("Tessaro")
                                                    : CMonitorWindow::tr("Tessaro: %1").arg(e.transfer->origin);
            return sourceName(e.source);
        case colId:
            // A transfer entry has no frame behind it, so the COB-ID and length cells stay empty
            // and the data cell shows the transferred value instead.
            if (e.transfer)
                return QString();
            // An extended identifier has 29 bits and gets 8 digits, a standard one has 11 bits and
            // gets 3, so 0x80 shows as "080". The different widths tell the two apart.
            return e.frame.extended ? hexNumber(e.frame.id & 0x1FFFFFFF, 8) : hexNumber(e.frame.id & 0x7FF, 3);
        case colLength: return e.transfer ? QString() : QString::number(e.frame.length);
        case colData: return e.transfer ? e.transfer->value : dataText(e.frame);
        case colMeaning:
            if (e.transfer)
                return transferText(*e.transfer);
            // Decoding happens when the view asks, possibly long after the frame arrived. What
            // depends on earlier frames therefore has to come from the context stored with the
            // entry, not from the tracker's present state.
            return QString::fromStdString(tnet::decodeFrame(e.frame, e.context));
        default: return QString();
        }
    }

    QString sourceName(int source) const
    {
        return source >= 0 && source < m_sources.size() ? m_sources[source] : QString();
    }
    // Gives the number of a source name and registers the name at its first use. Names are never
    // removed, not even by clear, so a number stored in an entry stays valid for the model's
    // lifetime.
    int sourceNumber(const QString& name)
    {
        int n = m_sources.indexOf(name);
        if (n < 0) {
            m_sources.append(name);
            n = m_sources.size() - 1;
        }
        return n;
    }

    int limit() const { return m_limit; }
    // A limit below 1 is raised to 1, so the ring can always hold an entry. Lowering the limit
    // drops the oldest surplus at once; raising it changes no entry.
    void setLimit(int limit)
    {
        m_limit = std::max(1, limit);
        const size_t excess = m_entries.size() > static_cast<size_t>(m_limit) ? m_entries.size() - m_limit : 0;
        if (excess)
            dropFront(excess);
    }

    // Decides whether the filter shows an entry; both the node test and the kind test must pass.
    bool matches(const CMonitorEntry& e) const
    {
        // An NMT frame for node 0 addresses every node, so it stays visible whichever node is
        // chosen. With m_node at 5, entries of node 5 and such broadcasts pass.
        if (m_node > 0 && e.node != m_node && !(e.kind == CMonitorWindow::kindNMT && e.node == 0))
            return false;
        switch (m_kind) {
        case CMonitorWindow::kindAll: return true;
        // The SDO choice covers the frames on the bus and the program's own transfers, while
        // kindTransfers falls to the default branch and shows the transfers alone.
        case CMonitorWindow::kindSDO: return e.kind == CMonitorWindow::kindSDO || e.transfer;
        default: return e.kind == m_kind;
        }
    }

    // Rebuilds the row list by testing every entry in the ring, so entries hidden by the old
    // filter can come back. An unchanged filter returns early, because a reset would cost the view
    // its selection.
    void setFilter(int node, int kind)
    {
        if (node == m_node && kind == m_kind)
            return;
        beginResetModel();
        m_node = node;
        m_kind = kind;
        m_rows.clear();
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (matches(m_entries[i]))
                m_rows.push_back(m_first + i);
        endResetModel();
    }

    /* Adds entries at the end; gives the number of entries let go. */
    qulonglong append(std::vector<CMonitorEntry>& batch)
    {
        if (batch.empty())
            return 0;
        qulonglong dropped = 0;
        size_t from = 0;
        const size_t limit = static_cast<size_t>(m_limit);
        // Example: with a limit of 100, 40 entries in the ring and a batch of 130, 40 + 30 = 70
        // are let go and the batch is taken from its element 30 on. A reset replaces single row
        // signals, as no old row survives.
        if (batch.size() >= limit) {
            // The batch alone fills the ring: what was there goes, and the
            // batch's own oldest too.
            dropped = m_entries.size() + (batch.size() - limit);
            from = batch.size() - limit;
            beginResetModel();
            // Has to run before the ring is cleared, since it needs the old size. The skipped head
            // of the batch uses up numbers too, so the numbering goes on as if those entries had
            // passed through the ring.
            m_first += m_entries.size() + from;
            m_entries.clear();
            m_rows.clear();
            for (size_t i = from; i < batch.size(); ++i) {
                m_entries.push_back(std::move(batch[i]));
                if (matches(m_entries.back()))
                    m_rows.push_back(m_first + m_entries.size() - 1);
            }
            endResetModel();
            return dropped;
        }
        // Room is made before anything is added, so the ring never exceeds the limit. With a limit
        // of 100, 90 entries and a batch of 25, the oldest 15 go. The batch is smaller than the
        // limit here, so this is always fewer than the ring holds.
        if (m_entries.size() + batch.size() > limit) {
            dropped = m_entries.size() + batch.size() - limit;
            dropFront(static_cast<size_t>(dropped));
        }
        // beginInsertRows wants the exact range of new rows before they exist, hence this separate
        // count. Both passes must use the same filter, or the view and m_rows would disagree.
        size_t shown = 0;
        for (const CMonitorEntry& e : batch)
            shown += matches(e) ? 1 : 0;
        const int firstRow = rowCount();
        // When the filter hides the whole batch, no row signal is sent, as Qt has no empty
        // insertion. The entries still enter the ring and appear once the filter admits them.
        if (shown)
            beginInsertRows(QModelIndex(), firstRow, firstRow + static_cast<int>(shown) - 1);
        for (CMonitorEntry& e : batch) {
            m_entries.push_back(std::move(e));
            // The test reads the stored entry, because the one in the batch has just been moved
            // from.
            if (matches(m_entries.back()))
                m_rows.push_back(m_first + m_entries.size() - 1);
        }
        if (shown)
            endInsertRows();
        return dropped;
    }

    // Empties the ring but keeps the filter, the limit and the source names.
    void clear()
    {
        beginResetModel();
        // Numbering continues after the removed entries instead of starting again at 0.
        m_first += m_entries.size();
        m_entries.clear();
        m_rows.clear();
        endResetModel();
    }

    size_t entryCount() const { return m_entries.size(); }

private:
    // Removes the oldest entries and those of their rows that are shown. The count must not exceed
    // the number of entries in the ring.
    void dropFront(size_t count)
    {
        const quint64 end = m_first + count;
        size_t rows = 0;
        // The row numbers ascend, so the rows to remove are a run at the front. With m_first at
        // 500 and a count of 20, end is 520: of the rows 503, 511 and 524 the first two go.
        while (rows < m_rows.size() && m_rows[rows] < end)
            ++rows;
        if (rows) {
            beginRemoveRows(QModelIndex(), 0, static_cast<int>(rows) - 1);
            m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(rows));
        }
        m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(count));
        // The new m_first must be in place before endRemoveRows, because the view may ask for data
        // as soon as that signal is out, and entryAt needs m_entries, m_rows and m_first in step.
        m_first = end;
        if (rows)
            endRemoveRows();
    }

    // Holds hidden entries as well as shown ones, oldest first and without gaps, which is why a
    // number minus m_first is an index.
    std::deque<CMonitorEntry> m_entries;
    // The entry numbers of the shown rows, strictly ascending. Numbers are used instead of indexes
    // so that dropping the front of the ring leaves the remaining rows untouched.
    std::deque<quint64> m_rows;
    // Only ever grows, by the count of entries that left the ring or were skipped on the way in.
    quint64 m_first = 0;
    int m_limit = CMonitorWindow::defaultRowLimit;
    int m_node = 0;  // 0: any node
    int m_kind = CMonitorWindow::kindAll;
    QStringList m_sources;
};

CMonitorWindow::CMonitorWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("monitorWindow");
    setWindowTitle(tr("Tessaro - Monitor"));

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setObjectName("monitor window layout");
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    QHBoxLayout* controls = new QHBoxLayout();
    controls->setObjectName("monitor controls layout");
    controls->setSpacing(6);
    layout->addLayout(controls);

    m_pauseButton = new QPushButton(tr("&Pause"), this);
    m_pauseButton->setObjectName("monitor pause push button");
    m_pauseButton->setCheckable(true);
    m_pauseButton->setToolTip(tr("Hold the log; what arrives meanwhile is kept and shown when the log goes on"));
    m_pauseButton->setWhatsThis(
        tr("Press <i>Pause</i> to hold the log as it is, for example to read a row. Frames and transfers that "
           "arrive meanwhile are counted and kept, and they are shown when <i>Pause</i> is released. While the "
           "log is held, the oldest of them go when more than the log's limit arrive."));
    controls->addWidget(m_pauseButton);

    m_clearButton = new QPushButton(tr("&Clear"), this);
    m_clearButton->setObjectName("monitor clear push button");
    m_clearButton->setToolTip(tr("Remove every row from the log"));
    m_clearButton->setWhatsThis(
        tr("Press <i>Clear</i> to remove every row from the log and to start counting the frames and transfers "
           "anew."));
    controls->addWidget(m_clearButton);

    m_nodeCombo = new QComboBox(this);
    m_nodeCombo->setObjectName("monitor node combo box");
    // The item data, not the position, is what filterChanged passes to the model; 0 is the model's
    // value for any node. The loop below adds the node numbers that CANopen allows.
    m_nodeCombo->addItem(tr("Any"), 0);
    for (int node = 1; node <= 127; ++node)
        m_nodeCombo->addItem(QString::number(node), node);
    m_nodeCombo->setToolTip(tr("Show only the rows of this node"));
    m_nodeCombo->setWhatsThis(
        tr("Choose a <u>Node-Id.</u> to show only the frames and transfers of that node: its emergencies, PDOs, "
           "SDO requests and answers, heartbeats, and the NMT commands to it or to all nodes. <i>Any</i> shows "
           "every row."));
    QLabel* nodeLabel = new QLabel(tr("Nod&e:"), this);
    nodeLabel->setObjectName("monitor node label");
    nodeLabel->setBuddy(m_nodeCombo);
    nodeLabel->setWhatsThis(m_nodeCombo->whatsThis());
    controls->addWidget(nodeLabel);
    controls->addWidget(m_nodeCombo);

    m_kindCombo = new QComboBox(this);
    m_kindCombo->setObjectName("monitor kind combo box");
    m_kindCombo->addItem(tr("All"), kindAll);
    m_kindCombo->addItem(tr("NMT"), kindNMT);
    m_kindCombo->addItem(tr("SYNC"), kindSYNC);
    m_kindCombo->addItem(tr("EMCY"), kindEMCY);
    m_kindCombo->addItem(tr("PDO"), kindPDO);
    m_kindCombo->addItem(tr("SDO"), kindSDO);
    m_kindCombo->addItem(tr("Heartbeat/boot-up"), kindHeartbeat);
    m_kindCombo->addItem(tr("LSS"), kindLSS);
    m_kindCombo->addItem(tr("Program transfers"), kindTransfers);
    m_kindCombo->setToolTip(tr("Show only the rows of this kind"));
    m_kindCombo->setWhatsThis(
        tr("Choose a kind to show only those rows: <i>NMT</i> commands, <i>SYNC</i>, emergencies (<i>EMCY</i>), "
           "<i>PDO</i>s, <i>SDO</i> frames together with the program's own SDO transfers, heartbeats and "
           "boot-up messages, <i>LSS</i>, or only the SDO transfers the program made. <i>All</i> shows every "
           "row, TIME and unknown frames included."));
    QLabel* kindLabel = new QLabel(tr("&Kind:"), this);
    kindLabel->setObjectName("monitor kind label");
    kindLabel->setBuddy(m_kindCombo);
    kindLabel->setWhatsThis(m_kindCombo->whatsThis());
    controls->addWidget(kindLabel);
    controls->addWidget(m_kindCombo);

    m_saveButton = new QPushButton(tr("Save &Log..."), this);
    m_saveButton->setObjectName("monitor save log push button");
    m_saveButton->setToolTip(tr("Save the frames shown to a CAN log file"));
    m_saveButton->setWhatsThis(
        tr("Press <i>Save Log...</i> to write the frames that the log shows to a file in the format of "
           "<u>candump -l</u>, one frame a line, so that the CAN utilities can replay it. The program's own SDO "
           "transfers are not frames of their own and are left out."));
    controls->addWidget(m_saveButton);

    m_openButton = new QPushButton(tr("Open Lo&g..."), this);
    m_openButton->setObjectName("monitor open log push button");
    m_openButton->setToolTip(tr("Add the frames of a CAN log file to the log"));
    m_openButton->setWhatsThis(
        tr("Press <i>Open Log...</i> to read a log file in the format of <u>candump -l</u> (written by "
           "<i>Save Log...</i>, by <u>tessaro-net monitor --log</u> or by the CAN utilities) and add its frames "
           "to the log, decoded, with the times and interface names of the file. CAN FD and error frames are left "
           "out; a file with a line that is no log line adds nothing and the line is named."));
    controls->addWidget(m_openButton);
    controls->addStretch(1);

    m_noticeLabel = new QLabel(this);
    m_noticeLabel->setObjectName("monitor notice label");
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->setWhatsThis(tr("Says why the log can show no frames."));
    layout->addWidget(m_noticeLabel);

    m_model = new CMonitorModel(this);
    m_view = new QTableView(this);
    m_view->setObjectName("monitor frame table view");
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    m_view->setShowGrid(false);
    m_view->setAlternatingRowColors(false);
    m_view->verticalHeader()->hide();
    // Rows of one height: the view never measures a row's contents, so
    // adding and dropping rows stays cheap with a full ring.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = m_view->horizontalHeader();
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Column widths are counted in digits of the current font. A time such as "12:34:56.789" has
    // 12 characters and gets 13 digits; eight data bytes make 23 characters and get 25. The last
    // column stretches over the rest.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    header->resizeSection(colTime, digit * 13);
    header->resizeSection(colSource, digit * 15);
    header->resizeSection(colId, digit * 8);
    header->resizeSection(colLength, digit * 7);
    header->resizeSection(colData, digit * 25);
    m_view->setToolTip(tr("Frames on the bus and the program's own SDO transfers"));
    m_view->setWhatsThis(
        tr("The <i>Monitor</i> shows every frame read from the CAN bus with the time it was read, the interface, "
           "the COB-ID, the length, the data bytes and its CANopen meaning, and every SDO transfer that the "
           "program makes with the node, the object, the value and the result; a failed transfer shows the text "
           "of its error or abort code. Emergencies and failed transfers are highlighted. The log keeps the "
           "newest %1 rows and follows the newest row while it is scrolled to the bottom.")
            .arg(defaultRowLimit));
    layout->addWidget(m_view, 1);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName("monitor status label");
    m_statusLabel->setWhatsThis(tr("How many frames and transfers arrived, how many rows are shown and how many "
                                   "the log has let go."));
    layout->addWidget(m_statusLabel);

    m_flushTimer = new QTimer(this);
    m_flushTimer->setObjectName("monitor refresh timer");
    // Runs once for each start; queue starts it again when the next entry arrives, so an idle bus
    // causes no wake-ups.
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(kRefreshMs);
    connect(m_flushTimer, &QTimer::timeout, this, &CMonitorWindow::flushIncoming);

    connect(m_pauseButton, &QPushButton::toggled, this, &CMonitorWindow::setPaused);
    connect(m_clearButton, &QPushButton::clicked, this, &CMonitorWindow::clear);
    connect(m_saveButton, &QPushButton::clicked, this, &CMonitorWindow::saveLogAs);
    connect(m_openButton, &QPushButton::clicked, this, &CMonitorWindow::openLogFile);
    // The filter boxes are connected only after they are filled and the model exists. The first
    // addItem already changes the current index, and filterChanged uses m_model.
    connect(m_nodeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &CMonitorWindow::filterChanged);
    connect(m_kindCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &CMonitorWindow::filterChanged);

    showNotice();
    updateStatus();
}

CMonitorWindow::~CMonitorWindow() = default;

const char* CMonitorWindow::version()
{
    return VCS_ID;
}

// Moves the window to another session, or to none with null. Rows already logged stay, and later
// entries carry the new session's source number.
void CMonitorWindow::setSession(CNetSession* session)
{
    // Setting the same session again must not restart the block tracker in the middle of a
    // transfer. Null always passes, so the notice is refreshed even when there was no session.
    if (session != nullptr && session == m_session)
        return;
    // This includes the handler for destroyed, so a replaced session that dies later cannot reset
    // m_session while it points to its successor.
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    m_connections.clear();
    // What the old session sent is still shown.
    flushIncoming();
    m_session = session;
    m_missingWhy.clear();
    m_blocks.reset();  // a new stream of frames
    if (session) {
        m_source = m_model->sourceNumber(session->isGateway() ? QString("gateway") : session->interfaceName());
        m_connections.push_back(connect(session, &CNetSession::framesArrived, this, &CMonitorWindow::addFrames));
        m_connections.push_back(connect(session, &CNetSession::transferDone, this, &CMonitorWindow::addTransfer));
        m_connections.push_back(
            connect(session, &CNetSession::frameServiceMissing, this, &CMonitorWindow::noFrameService));
        // A session ends with its interface, whether or not anyone says so.
        m_connections.push_back(connect(session, &QObject::destroyed, this, [this] {
            flushIncoming();
            m_connections.clear();
            // Must be null before showNotice runs, which would otherwise call into the session
            // that is being destroyed. Clearing the list of connections is enough, since Qt drops
            // the connections of a dying sender itself.
            m_session = nullptr;
            m_missingWhy.clear();
            showNotice();
        }));
        // The session may know this before the window is connected to its signal, so its state is
        // also asked for directly.
        if (!session->hasFrameService())
            m_missingWhy = session->frameServiceText();
    }
    showNotice();
}

// Applies the limit to the ring and to the entries held during a pause. The model does not report
// what it dropped, so the difference in its entry count goes to the total.
void CMonitorWindow::setRowLimit(int rows)
{
    const size_t before = m_model->entryCount();
    m_model->setLimit(rows);
    m_rowsDropped += before - m_model->entryCount();
    while (m_held.size() > static_cast<size_t>(m_model->limit())) {
        m_held.pop_front();
        ++m_rowsDropped;
    }
    updateStatus();
}

int CMonitorWindow::rowLimit() const
{
    return m_model->limit();
}

// Runs for each bundle of frames from the session. It only queues them; the view changes in
// flushIncoming.
void CMonitorWindow::addFrames(const QVector<CNetFrame>& frames)
{
    for (const CNetFrame& f : frames) {
        CMonitorEntry e;
        e.time = f.time;
        e.frame = f.frame;
        // The tracker has to see each frame once and in order of arrival, whatever the filter or a
        // pause does, because the meaning of a frame within a block transfer depends on those
        // before it.
        e.context = m_blocks.observe(f.frame);
        e.kind = kindOfFrame(f.frame);
        e.node = tnet::frameNode(f.frame);
        e.source = m_source;
        queue(std::move(e));
    }
    // Counts arrivals, so frames that are later let go or hidden stay in the number.
    m_framesSeen += static_cast<qulonglong>(frames.size());
}

void CMonitorWindow::addTransfer(const CNetTransfer& record)
{
    CMonitorEntry e;
    // A record without a time gets the present one; a time of 0 would sort it to the front of its
    // batch.
    e.time = record.time ? record.time : QDateTime::currentMSecsSinceEpoch();
    e.kind = kindTransfers;
    e.node = record.node;
    e.source = m_source;
    // This pointer is what marks an entry as a transfer. The model and saveLog test it before they
    // look at the frame, which is left unset here.
    e.transfer = std::make_shared<const CNetTransfer>(record);
    queue(std::move(e));
    ++m_transfersSeen;
}

void CMonitorWindow::queue(CMonitorEntry&& entry)
{
    // Beyond a full ring's worth, the oldest waiting entries would be let go
    // at once anyway.
    m_incoming.push_back(std::move(entry));
    // The slack avoids moving the whole vector for every entry of a flood. With a limit of 1000,
    // nothing is trimmed until 3024 entries wait; then the oldest 2024 go and 1000 remain.
    if (m_incoming.size() >= static_cast<size_t>(2 * m_model->limit()) + 1024) {
        const size_t excess = m_incoming.size() - static_cast<size_t>(m_model->limit());
        m_incoming.erase(m_incoming.begin(), m_incoming.begin() + static_cast<std::ptrdiff_t>(excess));
        m_rowsDropped += excess;
    }
    // A running timer is not restarted, otherwise a steady stream of frames would put off the
    // refresh for ever.
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
}

// Moves the waiting entries on, into the log or, during a pause, to m_held. The timer calls it,
// and so do methods that need the log up to date at once, hence the stop at the start.
void CMonitorWindow::flushIncoming()
{
    m_flushTimer->stop();
    if (m_incoming.empty()) {
        updateStatus();
        return;
    }
    if (m_paused) {
        const size_t limit = static_cast<size_t>(m_model->limit());
        for (CMonitorEntry& e : m_incoming)
            m_held.push_back(std::move(e));
        m_incoming.clear();
        // The held entries obey the same limit as the ring, so a long pause cannot use up memory
        // without bound; the oldest go first and are counted.
        while (m_held.size() > limit) {
            m_held.pop_front();
            ++m_rowsDropped;
        }
        updateStatus();
        return;
    }
    QScrollBar* bar = m_view->verticalScrollBar();
    // Read before the rows are added, because adding them raises the maximum and the view would no
    // longer count as being at the bottom. A user who has scrolled up is left in place.
    const bool atBottom = bar->value() >= bar->maximum();
    std::vector<CMonitorEntry> batch;
    batch.swap(m_incoming);
    // Frames reach the window a little later than the transfers announced
    // on its own thread: within a batch, rows go in the order of their time.
    const auto earlier = [](const CMonitorEntry& a, const CMonitorEntry& b) { return a.time < b.time; };
    // Times are compared in whole milliseconds. The stable sort keeps the order of arrival for
    // equal times, and the check in front saves sorting in the usual ordered case. Rows of earlier
    // batches are not reordered.
    if (!std::is_sorted(batch.begin(), batch.end(), earlier))
        std::stable_sort(batch.begin(), batch.end(), earlier);
    m_rowsDropped += m_model->append(batch);
    if (atBottom)
        m_view->scrollToBottom();
    updateStatus();
}

// Keeps the button and m_paused in step, whether the call comes from a click or from code.
void CMonitorWindow::setPaused(bool paused)
{
    if (m_pauseButton->isChecked() != paused) {
        m_pauseButton->setChecked(paused);  // comes back here through toggled
        return;
    }
    if (paused == m_paused)
        return;
    // Has to come before m_paused is set, since flushIncoming would otherwise put these entries
    // with the held ones.
    if (paused)
        flushIncoming();  // what arrived before the pause is shown
    m_paused = paused;
    if (!paused) {
        // The held entries are older than those in m_incoming, so they go first. The joined list
        // becomes the new m_incoming, and as m_paused is already false, the flush sends it to the
        // log.
        std::vector<CMonitorEntry> held(std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
        m_held.clear();
        held.insert(held.end(), std::make_move_iterator(m_incoming.begin()), std::make_move_iterator(m_incoming.end()));
        m_incoming.swap(held);
        flushIncoming();
    }
    updateStatus();
}

// Removes what is shown, held and waiting and sets the counters to zero. Pause and filter stay as
// they are, and so does the block tracker, so a transfer in progress is still decoded correctly.
void CMonitorWindow::clear()
{
    m_flushTimer->stop();
    m_incoming.clear();
    m_held.clear();
    m_model->clear();
    m_framesSeen = 0;
    m_transfersSeen = 0;
    m_rowsDropped = 0;
    updateStatus();
}

// Takes both filter values from the boxes. During a pause the new filter still applies to the rows
// in the log, while held entries are tested when they are added.
void CMonitorWindow::filterChanged()
{
    flushIncoming();
    m_model->setFilter(m_nodeCombo->currentData().toInt(), m_kindCombo->currentData().toInt());
    m_view->scrollToBottom();
    updateStatus();
}

void CMonitorWindow::noFrameService(const QString& why)
{
    m_missingWhy = why;
    showNotice();
}

// Picks one of three states: no session, a session without frames, or nothing to say. The reason
// reported by signal takes precedence over the session's own text.
void CMonitorWindow::showNotice()
{
    QString text;
    if (!m_session)
        text = tr("No CAN interface is initialised.");
    else if (!m_session->hasFrameService() || !m_missingWhy.isEmpty())
        text = tr("The %1 offers no frame service (%2): only the program's own SDO transfers are shown.")
                   .arg(m_session->isGateway() ? tr("gateway") : tr("interface"))
                   .arg(m_missingWhy.isEmpty() ? m_session->frameServiceText() : m_missingWhy);
    m_noticeLabel->setText(text);
    // A hidden label takes no room in the layout, so the table gets the space while there is
    // nothing to say.
    m_noticeLabel->setVisible(!text.isEmpty());
}

void CMonitorWindow::updateStatus()
{
    QString text = tr("Frames: %1, transfers: %2, rows shown: %3")
                       .arg(m_framesSeen)
                       .arg(m_transfersSeen)
                       .arg(m_model->rowCount());
    if (m_rowsDropped)
        text += tr(", oldest rows let go: %1").arg(m_rowsDropped);
    // Both lists count as waiting, because new entries stay in m_incoming until the timer moves
    // them to m_held.
    if (m_paused)
        text += tr("; paused, waiting: %1").arg(static_cast<qulonglong>(m_held.size() + m_incoming.size()));
    m_statusLabel->setText(text);
}

// Writes the rows the filter shows; entries waiting during a pause are not included. QSaveFile
// puts the data into a temporary file and replaces the target only in commit, so a failure leaves
// an existing file as it was.
bool CMonitorWindow::saveLog(const QString& fileName, QString* error) const
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QByteArray out;
    out.reserve(1 << 16);
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row) {
        const CMonitorEntry& e = m_model->entryAt(row);
        if (e.transfer)
            continue;
        tnet::LogRecord record;
        record.seconds = e.time / 1000;
        // Joins the milliseconds with the remaining microseconds: a time of 5123 ms with micros at
        // 456 becomes 5 seconds and 123 * 1000 + 456 = 123456 microseconds.
        record.micros = static_cast<int>(e.time % 1000) * 1000 + e.micros;
        record.ifname = m_model->sourceName(e.source).toStdString();
        record.frame = e.frame;
        out += QByteArray::fromStdString(tnet::formatLogLine(record));
        out += '\n';
        if (out.size() > (1 << 16)) {
            // Leaving the loop is enough here: QSaveFile remembers a failed write, so commit
            // returns false and the error is reported there.
            if (file.write(out) != out.size())
                break;
            out.clear();
        }
    }
    if (!out.isEmpty())
        file.write(out);
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// The rows are read after the dialog closes, so frames that arrive while it is open are saved too,
// if the log is not paused. Cancelling leaves the name empty and does nothing.
void CMonitorWindow::saveLogAs()
{
    QFileDialog dialog(this, tr("Tessaro - Save Log"), QString(), tr("CAN log files (*.log);;Any files (*)"));
    dialog.setObjectName("save log dialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added when the name is typed without a suffix, so "bus" becomes "bus.log".
    dialog.setDefaultSuffix("log");
    QString fileName;
    if (dialog.exec() == QDialog::Accepted)
        fileName = dialog.selectedFiles().value(0);
    if (fileName.isEmpty())
        return;
    QString why;
    if (!saveLog(fileName, &why))
        QMessageBox::warning(this, tr("Tessaro - Save Log"), tr("Cannot save the log to %1:\n%2").arg(fileName, why),
                             QMessageBox::Ok);
}

bool CMonitorWindow::openLog(const QString& fileName, QString* error)
{
    // The log's own block transfers, apart from the session's.
    tnet::SdoBlockTracker blocks;
    // Entries are collected here first and queued only when the whole file has been read, so a
    // file with an error adds no rows.
    std::vector<CMonitorEntry> read;
    const tnet::LogReadResult result
        = tnet::readLogFile(QFile::encodeName(fileName).toStdString(), [&](const tnet::LogRecord& r) {
              CMonitorEntry e;
              // Splits the time the way saveLog joins it: 5 seconds and 123456 microseconds give
              // 5123 ms here and 456 in micros, so a log keeps its microseconds when it is opened
              // and saved again.
              e.time = r.seconds * 1000 + r.micros / 1000;
              e.micros = r.micros % 1000;
              e.frame = r.frame;
              e.context = blocks.observe(r.frame);
              e.kind = kindOfFrame(r.frame);
              e.node = tnet::frameNode(r.frame);
              // The interface name in the file becomes a source of its own, or shares the number
              // of a session's source with the same name.
              e.source = m_model->sourceNumber(QString::fromStdString(r.ifname));
              read.push_back(std::move(e));
              return true;
          });
    if (!result.ok) {
        if (error)
            *error = QString::fromStdString(result.error);
        return false;
    }
    for (CMonitorEntry& e : read)
        queue(std::move(e));
    // Moving the entries out does not change the vector's size, so this still counts the whole
    // file, including frames the limit lets go.
    m_framesSeen += static_cast<qulonglong>(read.size());
    // Shows the frames without waiting for the timer; during a pause they join the held entries
    // instead.
    flushIncoming();
    return true;
}

// The rows are added to the present log, which is not cleared first. Cancelling the dialog changes
// nothing.
void CMonitorWindow::openLogFile()
{
    QFileDialog dialog(this, tr("Tessaro - Open Log"), QString(), tr("CAN log files (*.log);;Any files (*)"));
    dialog.setObjectName("open log dialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    QString fileName;
    if (dialog.exec() == QDialog::Accepted)
        fileName = dialog.selectedFiles().value(0);
    if (fileName.isEmpty())
        return;
    QString why;
    if (!openLog(fileName, &why))
        QMessageBox::warning(this, tr("Tessaro - Open Log"), tr("Cannot open the log %1:\n%2").arg(fileName, why),
                             QMessageBox::Ok);
}
