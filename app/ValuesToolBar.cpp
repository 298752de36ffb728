/*
 * The "Values" tool bar of a dictionary window (see ValuesToolBar.h).
 */
#include "app/ValuesToolBar.h"
#include "app/ValuesToolBar_vcsid.h"

#include "app/DcfCommands.h"
#include "app/DictionaryValues.h"
#include "app/MDIWindow.h"
#include "app/NetSession.h"
#include "app/ValueStore.h"

#include "access/ParamValue.h"

#include "dic/CANopen.h"
#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"

#include "net/Network.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QVector>

#include <algorithm>
#include <vector>

namespace {

// How a text action of the "Values" tool bar reads.
struct SValuesAction {
    // Also the stem of the tool button's name: the constructor appends " button", which gives for
    // example "values read all button".
    const char* objectName;
    const char* text;
    const char* statusTip;
    const char* whatsThis;
};

const SValuesAction kReadAllText
    = {"values read all", "Read All", "Read the values of all readable entries from the connected CANopen node",
       "Use the <i>Read All</i> command from the <i>Values</i> tool bar of an object dictionary to read the values "
       "of all readable entries from the connected CANopen node. The values appear in the value column of the "
       "object tree as they arrive; entries that could not be read show the reason in grey. <i>Cancel</i> stops "
       "the reading."};
const SValuesAction kSaveValuesText
    = {"values save as dcf", "Save Values As DCF...", "Save the values read from the CANopen node as a DCF-file",
       "Use the <i>Save Values As DCF</i> command from the <i>Values</i> tool bar to save the object dictionary "
       "together with the values read from the CANopen node as a device configuration file (<u>DCF-file</u>)."};
const SValuesAction kApplyDcfText
    = {"values apply dcf", "Apply DCF...", "Write the parameter values of a DCF-file to the connected CANopen node",
       "Use the <i>Apply DCF</i> command from the <i>Values</i> tool bar to write the parameter values of a "
       "<u>DCF-file</u> to the connected CANopen node. The values of the file that differ from the device's are "
       "shown first; nothing is written unless you confirm them."};
const SValuesAction kCompareText
    = {"values compare with defaults", "Compare with Defaults",
       "Mark the values that differ from the default values of the EDS-file",
       "Switch on <i>Compare with Defaults</i> in the <i>Values</i> tool bar to mark every value in the value "
       "column that differs from the default value of its entry in the <u>EDS-file</u>."};
const SValuesAction kCancelText = {"values cancel", "Cancel", "Stop reading or writing the values",
                                   "Use <i>Cancel</i> in the <i>Values</i> tool bar to stop <i>Read All</i> or "
                                   "<i>Apply DCF</i>. The transfer under way ends first."};

QAction* makeValuesAction(QObject* parent, const SValuesAction& t)
{
    QAction* action = new QAction(parent);
    action->setObjectName(QLatin1String(t.objectName));
    action->setText(QString::fromLatin1(t.text));
    action->setIconText(QString::fromLatin1(t.text));
    action->setToolTip(QString::fromLatin1(t.text));
    action->setStatusTip(QString::fromLatin1(t.statusTip));
    action->setWhatsThis(QString::fromLatin1(t.whatsThis));
    return action;
}

QByteArray toBytes(const std::vector<uint8_t>& data)
{
    // The QByteArray copies the bytes, so the result stays valid after the vector is gone.
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
}

}  // namespace

// Builds the actions, the search field and the job widgets, puts them on the bar in display order
// and leaves it in the idle state. The actions have the window as parent, while the widgets belong
// to the bar.
CValuesToolBar::CValuesToolBar(CMDIWindow& window, CDictionaryValues& values)
    : QToolBar(tr("Values"), &window)
    , m_window(window)
    , m_values(values)
{
    setObjectName("values tool bar");
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMovable(false);
    setFloatable(false);
    setWhatsThis(tr("The Values tool bar works on the values of the whole object dictionary: it reads all of them from "
                    "the connected node, saves them as a DCF-file, applies a DCF-file, compares them with the default "
                    "values and finds objects by index or name."));
    window.addToolBar(Qt::TopToolBarArea, this);

    m_readAllAction = makeValuesAction(&window, kReadAllText);
    m_saveValuesAction = makeValuesAction(&window, kSaveValuesText);
    m_applyDcfAction = makeValuesAction(&window, kApplyDcfText);
    m_compareAction = makeValuesAction(&window, kCompareText);
    m_compareAction->setCheckable(true);
    m_jobCancelAction = makeValuesAction(&window, kCancelText);
    m_dcf = new CDcfCommands(window, values.store(), *this);
    connect(m_dcf, &CDcfCommands::message, this, &CValuesToolBar::message);
    connect(m_readAllAction, &QAction::triggered, this, &CValuesToolBar::readAllValues);
    connect(m_saveValuesAction, &QAction::triggered, m_dcf, &CDcfCommands::saveValuesAsDcf);
    connect(m_applyDcfAction, &QAction::triggered, m_dcf, &CDcfCommands::applyDcf);
    connect(m_compareAction, &QAction::toggled, this, &CValuesToolBar::compareWithDefaults);
    connect(m_jobCancelAction, &QAction::triggered, this, &CValuesToolBar::cancelValuesJob);

    m_searchLineEdit = new QLineEdit(this);
    m_searchLineEdit->setObjectName("dictionary search line edit");
    m_searchLineEdit->setPlaceholderText(tr("Find index or name"));
    m_searchLineEdit->setClearButtonEnabled(true);
    m_searchLineEdit->setToolTip(tr("Find objects by index or name"));
    m_searchLineEdit->setStatusTip(tr("Show only the objects and entries whose index or name matches"));
    m_searchLineEdit->setWhatsThis(
        tr("Type an object index in hexadecimal (for example 1018 or 0x1018) or a part of a name to show only "
           "the matching objects and entries in the object tree. Empty the field to show all of them again."));
    m_searchLineEdit->setMaximumWidth(m_searchLineEdit->fontMetrics().horizontalAdvance(QStringLiteral("M")) * 12);
    connect(m_searchLineEdit, &QLineEdit::textChanged, this, &CValuesToolBar::filterDictionaryList);

    m_jobProgressBar = new QProgressBar(this);
    m_jobProgressBar->setObjectName("values progress bar");
    m_jobProgressBar->setToolTip(tr("Progress of the running command"));
    m_jobProgressBar->setWhatsThis(tr("Shows how far Read All or Apply DCF has come."));
    m_jobProgressBar->setMaximumWidth(m_jobProgressBar->fontMetrics().horizontalAdvance(QStringLiteral("M")) * 10);
    m_jobProgressBar->setTextVisible(true);
    // While a job runs the bar says how far it has come; the state text
    // beside it gives way, so Cancel keeps its place in a narrow window.
    m_jobProgressBar->setFormat(tr("%v of %m"));

    m_valuesStateLabel = new QLabel(this);
    m_valuesStateLabel->setObjectName("values state text label");
    m_valuesStateLabel->setWhatsThis(tr("What the Values tool bar can do now, or what it is doing."));
    m_valuesStateLabel->setContentsMargins(6, 0, 6, 0);

    addAction(m_readAllAction);
    addAction(m_saveValuesAction);
    addAction(m_applyDcfAction);
    addAction(m_compareAction);
    addSeparator();
    addWidget(m_searchLineEdit);
    addSeparator();
    // A widget on a QToolBar is shown and hidden through the action that addWidget returns. Both
    // actions are kept for this: startValuesJob and endValuesJob swap the progress bar and the
    // state text with them.
    m_jobProgressAction = addWidget(m_jobProgressBar);
    addAction(m_jobCancelAction);
    m_valuesStateAction = addWidget(m_valuesStateLabel);
    m_jobProgressAction->setVisible(false);
    m_jobCancelAction->setVisible(false);
    // The bar has a button for an action only once the action was added, so the names are given
    // after the addAction calls.
    for (QAction* action : {m_readAllAction, m_saveValuesAction, m_applyDcfAction, m_compareAction, m_jobCancelAction})
        if (QWidget* button = widgetForAction(action))
            button->setObjectName(action->objectName() + " button");
    // Comes last because it needs the actions and the state label; it also picks up the session
    // that exists by now.
    updateValueActions();
}

CValuesToolBar::~CValuesToolBar()
{
    // A job still at work for this window stops at its next transfer (one
    // not begun does nothing); what it posts back finds the window gone.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    // The job holds the same flags, so cancel still reaches it after the bar is gone. The session
    // is told to cancel only for a job that asked for this and is between started and ended; a
    // queued one finds the flag when its turn comes.
    if (m_job.running && m_job.flags) {
        m_job.flags->cancel = true;
        if (m_job.cancelsSession && m_job.flags->started.load() && !m_job.flags->ended.load() && m_session)
            m_session->cancel();
    }
}

void CValuesToolBar::setStateText(const QString& text)
{
    m_valuesStateLabel->setText(text);
}

void CValuesToolBar::filterDictionaryList(const QString& text)
{
    // An empty or blank text goes to the filter as well, but gives no message.
    m_values.filter(text);
    const QString wanted = text.trimmed();
    if (!wanted.isEmpty())
        emit message(tr("Object tree filtered by '%1'").arg(wanted));
}

void CValuesToolBar::compareWithDefaults(bool on)
{
    m_values.setCompareWithDefaults(on);
    if (on)
        emit message(tr("%1 value(s) differ from the default values").arg(m_values.differingCount()));
}

// Returns the first obstacle to using the bus, or an empty string when there is none. The text is
// a clause for a longer sentence, as in "Read All (not possible: no CAN interface is
// initialized)". The answer rests on m_session, so updateValueActions must have run for it to be
// current.
QString CValuesToolBar::valuesBusReason() const
{
    if (!m_window.isConnected() || m_window.getAccess() == nullptr)
        return tr("the object dictionary is off-line");
    if (!m_session)
        return tr("no CAN interface is initialized");
    if (m_job.running)
        return tr("%1 is running").arg(m_job.title);
    return QString();
}

// Brings the bar in line with the current session first, then with the connection, the store and
// the job. Repeated calls do not connect the session's signals twice, because that part is skipped
// while the session is the same.
void CValuesToolBar::updateValueActions()
{
    CNetSession* current = CNetSession::current();
    if (current != m_session) {
        if (m_session)
            disconnect(m_session, nullptr, this, nullptr);
        // Must be set before a job of the old session is ended further down: endValuesJob calls
        // this method again, and the inner call then finds the session unchanged instead of coming
        // back here.
        m_session = current;
        if (current) {
            connect(current, &CNetSession::jobProgress, this,
                    [this, current](int id, qulonglong done, qulonglong total) {
                        // The session runs other jobs too, such as a program download; the id lets
                        // through the progress of the job started here.
                        if (current != m_session || !m_job.running || id != m_job.id)
                            return;
                        // With 37 of 120 done the range is 0 to 120 and the bar reads "37 of 120".
                        // A total of 0 leaves the range at 0 to 0, which Qt draws as a busy bar.
                        m_jobProgressBar->setRange(0, static_cast<int>(qMin<qulonglong>(total, 1000000)));
                        m_jobProgressBar->setValue(static_cast<int>(qMin(done, total)));
                        m_valuesStateLabel->setText(tr("%1: %2 of %3").arg(m_job.title).arg(done).arg(total));
                    });
            // A job that Cancel ended before it began has already cleared running and the id, so
            // the session's later report of it does not match and finished is not called twice.
            connect(current, &CNetSession::jobFinished, this, [this, current](int id, bool cancelled) {
                if (current == m_session && m_job.running && id == m_job.id)
                    endValuesJob(cancelled);
            });
            // Without its session the job gets no jobFinished, so it is ended here as cancelled
            // and the bar does not stay busy. The refresh is queued to run once control is back in
            // the event loop.
            connect(current, &QObject::destroyed, this, [this] {
                if (m_job.running)
                    endValuesJob(true);
                // The main window makes the next session, if any, after this.
                QMetaObject::invokeMethod(this, &CValuesToolBar::updateValueActions, Qt::QueuedConnection);
            });
        }
        // A job of the old session ended with it.
        if (m_job.running)
            endValuesJob(true);
    }

    const QString busReason = valuesBusReason();
    // A blocked action keeps its name in the tool tip and adds the reason; the same text table
    // restores the plain tip when the reason is gone.
    auto enable = [](QAction* action, const SValuesAction& t, const QString& reason) {
        action->setEnabled(reason.isEmpty());
        action->setToolTip(reason.isEmpty()
                               ? QString::fromLatin1(t.text)
                               : QObject::tr("%1 (not possible: %2)").arg(QString::fromLatin1(t.text), reason));
    };
    enable(m_readAllAction, kReadAllText, busReason);
    enable(m_applyDcfAction, kApplyDcfText, busReason);
    const CValueStore& store = m_values.store();
    // Saving needs the store and not the bus, so it stays possible off-line once a value has been
    // read. Failed entries do not count towards this, and a running job blocks it.
    QString saveReason;
    if (m_job.running)
        saveReason = tr("%1 is running").arg(m_job.title);
    else if (store.count(CValueStore::stateRead) == 0)
        saveReason = tr("no values have been read yet");
    enable(m_saveValuesAction, kSaveValuesText, saveReason);

    // During a job the label belongs to the job. With a session and results in the store the text
    // is otherwise left as it is, so a summary such as "38 of 40 read, 2 failed" outlives later
    // refreshes; going off-line or losing the interface replaces it.
    if (!m_job.running) {
        if (!m_window.isConnected() || m_window.getAccess() == nullptr)
            m_valuesStateLabel->setText(tr("Off-line: no values"));
        else if (!m_session)
            m_valuesStateLabel->setText(tr("No interface: no values"));
        else if (store.count(CValueStore::stateRead) + store.count(CValueStore::stateFailed) == 0
                 || m_valuesStateLabel->text() == tr("No interface: no values"))
            // A session again (after one that failed): the node's values
            // can be read, whatever was read before.
            m_valuesStateLabel->setText(tr("Node #%1").arg(m_window.getNodeId()));
    }
}

// Called from what Read All posts back after a transfer. A failure replaces an earlier good value:
// the store drops the old bytes and keeps the error text.
void CValuesToolBar::storeReadResult(quint16 index, quint8 subIndex, bool ok, const QByteArray& bytes,
                                     const QString& error)
{
    if (ok)
        m_values.store().setValue(index, subIndex, bytes);
    else
        m_values.store().setFailed(index, subIndex, error);
}

// Puts the bar into its busy state and hands work to the session. The caller must have found
// valuesBusReason() empty: m_session is used without a test, and a job still running would lose
// its flags and callback to the new one. The finished callback is called later by endValuesJob and
// is told whether the job was cancelled.
void CValuesToolBar::startValuesJob(const QString& title, bool cancelsSession,
                                    std::function<void(CNetJob&, const SJobFlags&)> work,
                                    std::function<void(bool)> finished)
{
    // Set before updateValueActions is called below, which disables Read All, Apply DCF and Save
    // while a job is running.
    m_job.running = true;
    m_job.cancelsSession = cancelsSession;
    m_job.title = title;
    // New flags for each job. One cancelled while still queued keeps its own set, so starting
    // another job cannot clear its cancel flag and bring it back to life.
    m_job.flags = std::make_shared<SJobFlags>();
    m_job.finished = std::move(finished);
    m_jobProgressBar->setRange(0, 0);  // busy until the first progress
    m_jobProgressBar->setValue(0);
    m_jobProgressAction->setVisible(true);
    m_jobCancelAction->setVisible(true);
    m_valuesStateAction->setVisible(false);
    m_jobCancelAction->setEnabled(true);
    m_valuesStateLabel->setText(tr("%1: waiting for the interface").arg(title));
    updateValueActions();
    // The job captures this pointer and work, but not the bar, so the flags outlive both the bar
    // and the next change of m_job.
    std::shared_ptr<SJobFlags> flags = m_job.flags;
    m_job.id = m_session->run(title, [flags, work](CNetJob& job) {
        // Started is set before cancel is looked at, and Cancel sets cancel
        // before it looks at started: a job cancelled before it began does
        // nothing, one cancelled while at work stops at its next transfer.
        flags->started = true;
        if (!flags->cancel.load())
            work(job, *flags);
        // Set for a skipped job too: it means that nothing is left to stop, not that the work was
        // done.
        flags->ended = true;
    });
}

// Takes the bar out of its busy state and then reports to the job's owner. It is reached from
// jobFinished, from Cancel and from the loss or change of the session; whichever comes first ends
// the job, and later calls return at once.
void CValuesToolBar::endValuesJob(bool cancelled)
{
    if (!m_job.running)
        return;
    m_job.running = false;
    // Moved out of m_job before the call, so the callback may start another job without its own
    // function being overwritten while it runs.
    std::function<void(bool)> finished = std::move(m_job.finished);
    m_job.finished = nullptr;
    // A job that stops because of its flag returns normally, so the session may not report it as
    // cancelled; the flag settles it.
    cancelled = cancelled || (m_job.flags && m_job.flags->cancel.load());
    m_job.id = 0;
    m_jobProgressAction->setVisible(false);
    m_jobCancelAction->setVisible(false);
    m_valuesStateAction->setVisible(true);
    // Cleared before the refresh and before finished is called, so that a summary written by the
    // callback is the text that stays.
    m_valuesStateLabel->clear();
    updateValueActions();
    if (finished)
        finished(cancelled);
}

/* Cancel: the job stops before its next transfer.  A job the session has
 * not begun yet is done with at once (it finds itself cancelled when its
 * turn comes); a running Apply also stops the session's network, which the
 * commissioning library looks at between its transfers. */
void CValuesToolBar::cancelValuesJob()
{
    if (!m_job.running || !m_job.flags)
        return;
    m_job.flags->cancel = true;
    // One request is enough; startValuesJob enables the action again for the next job.
    m_jobCancelAction->setEnabled(false);
    m_valuesStateLabel->setText(tr("%1: cancelling").arg(m_job.title));
    if (!m_job.flags->started.load()) {
        endValuesJob(true);
        return;
    }
    // The job goes on while this runs, so ended is looked at anew before each call on the session:
    // a job that has finished meanwhile needs no stop.
    if (m_job.cancelsSession && !m_job.flags->ended.load() && m_session)
        m_session->cancel();
    // A transfer waiting for a gateway's answer ends at once.
    if (!m_job.flags->ended.load() && m_session)
        m_session->interruptWait();
}

// Collects the readable entries of the dictionary, then reads them one by one in a session job.
// Each result goes three ways: a transfer record to the session, a count for the summary, and the
// bytes or error text to the store by way of storeReadResult. Finding nothing to read is no
// special case; the job then ends with 0 of 0.
void CValuesToolBar::readAllValues()
{
    const QString caption = tr("Tessaro - Read All");
    // Brings m_session up to date before the reason is asked for. It also matters for
    // startValuesJob, whose own refresh would take a changed session as the end of the job just
    // marked as running.
    updateValueActions();
    const QString reason = valuesBusReason();
    if (!reason.isEmpty()) {
        QMessageBox::warning(&m_window, caption, tr("The values cannot be read now: %1.").arg(reason), QMessageBox::Ok);
        return;
    }

    // Plain copies of what a read needs, so the job does not touch the dictionary's objects while
    // the window goes on using them.
    struct SRead {
        quint16 index;
        quint8 subIndex;
        int type;
    };
    QVector<SRead> reads;
    const CCANopen& dictionary = m_window.getDictionary();
    const int objects = dictionary.m_objectArray.count();
    for (int i = 0; i < objects; ++i) {
        CCANopenObject* object = dictionary.m_objectArray[i];
        if (!object)
            continue;
        for (int j = 0; j < object->m_objectEntryArray.count(); ++j) {
            CCANopenObjectEntry* entry = object->m_objectEntryArray[j];
            // Write-only entries are left out, so they count neither as failed nor in the total.
            if (entry && entry->getAccess() != CCANopenObjectEntry::accessWO)
                reads.push_back({object->getIndex(), entry->getSubindex(), entry->getDataType()});
        }
    }
    // Orders by index and then by sub-index, since the key holds the index in its upper bits:
    // 0x1018 sub-index 2 (0x101802) comes before 0x1A00 sub-index 0 (0x1A0000).
    std::sort(reads.begin(), reads.end(), [](const SRead& a, const SRead& b) {
        return CValueStore::key(a.index, a.subIndex) < CValueStore::key(b.index, b.subIndex);
    });

    // Posted results may arrive after the window was closed; the QPointer is null by then and they
    // are dropped.
    QPointer<CValuesToolBar> self(this);
    const int node = m_window.getNodeId();
    // Taken once at the start, so a change of the display mode during the job does not alter how
    // its records are written.
    const int mode = m_window.getDisplayMode();
    struct SCounts {
        std::atomic<int> read{0}, failed{0};
    };
    // Shared by the job, which counts, and the finished callback, which reads the totals; it lives
    // until both are gone.
    auto counts = std::make_shared<SCounts>();
    startValuesJob(
        tr("Read All"), false,
        [self, reads, node, mode, counts](CNetJob& job, const SJobFlags& flags) {
            const qulonglong total = static_cast<qulonglong>(reads.size());
            qulonglong done = 0;
            // Turns the busy bar into "0 of n" before the first transfer has ended.
            job.progress(0, total);
            for (const SRead& r : reads) {
                if (job.cancelled() || flags.cancel.load())
                    break;
                std::vector<uint8_t> data;
                const tnet::Outcome o = job.net().read(node, r.index, r.subIndex, data);
                // A transfer cut short by Cancel gives no result.
                if (!o.ok && (job.cancelled() || flags.cancel.load()))
                    break;
                QByteArray bytes = toBytes(data);
                // An answer longer than the data type has room for is cut to its first bytes: with
                // a room of 4, an answer of 6 bytes keeps 4. A room of 0 or less sets no limit,
                // and shorter answers stay as they are.
                const int room = CParamValue::type(r.type).room;
                if (room > 0 && bytes.size() > room)
                    bytes.truncate(room);
                const QString error = o.ok ? QString() : QString::fromStdString(o.text);
                // Failed reads are recorded as well, with an empty value and the error text as
                // result. The transfer that Cancel cut short has left the loop above and gets no
                // record.
                CNetTransfer record;
                record.node = node;
                record.index = r.index;
                record.subIndex = r.subIndex;
                record.ok = o.ok;
                record.value = o.ok ? CParamValue::format(r.type, bytes, mode) : QString();
                record.result = o.ok ? QStringLiteral("OK") : error;
                record.origin = QStringLiteral("Read All");
                job.transfer(record);
                // A failed entry is counted and the loop goes on, so one abort does not end the
                // reading of the rest.
                ++(o.ok ? counts->read : counts->failed);
                const bool ok = o.ok;
                const SRead entry = r;
                // Captures copies, because r refers into the job's own list and the posted call
                // may run after the loop has moved on or ended. The bar is touched only inside
                // this call, through self.
                job.post([self, entry, ok, bytes, error] {
                    if (self)
                        self->storeReadResult(entry.index, entry.subIndex, ok, bytes, error);
                });
                job.progress(++done, total);
            }
        },
        [this, counts, total = reads.size()](bool cancelled) {
            // After a cancel the two counts need not add up to the total: with 120 entries, 38
            // read and 2 failed, the message says 38 of 120 read and 4 would never include the 80
            // not tried.
            const QString text = cancelled ? tr("Read All cancelled: %1 of %2 values read from node #%3, %4 failed")
                                           : tr("%1 of %2 values read from node #%3, %4 failed");
            const int read = counts->read.load(), failed = counts->failed.load();
            const QString msg = text.arg(read).arg(total).arg(m_window.getNodeId()).arg(failed);
            m_valuesStateLabel->setText(cancelled ? tr("Cancelled: %1 of %2 read").arg(read).arg(total)
                                                  : tr("%1 of %2 read, %3 failed").arg(read).arg(total).arg(failed));
            emit message(msg);
        });
}

const char* CValuesToolBar::version()
{
    return VCS_ID;
}
