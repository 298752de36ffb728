/*
 * Device > Download Program... (see ProgramDialog.h).
 */
#include "app/ProgramDialog.h"
#include "app/ProgramDialog_vcsid.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <vector>

#include "app/NetSession.h"

namespace {

// Lets the user pick a program file and options, then writes the file into a node as one job of
// the network session. startDownload checks the input, reads the whole file and queues the job;
// the job posts progress and its result back to the dialog, and finishDownload ends the run.
// Dialog and job share a set of flags through which Cancel, Close and the destructor stop the
// work. Posted calls are matched by job number, so a run that has already ended ignores late ones.
// m_running guards the whole cycle and decides which controls are enabled.
const int kFirstArea = 1;
const int kLastArea = 254;
const int kStatusTime = 4000;
// The progress bar counts in thousandths, whatever the size of the image.
const int kProgressSteps = 1000;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a state is added. Until then an unknown state reads as "failed".
const char* stateText(tnet::ProgramStep::State state)
{
    switch (state) {
    case tnet::ProgramStep::done: return "done";
    case tnet::ProgramStep::skipped: return "skipped";
    case tnet::ProgramStep::failed: break;
    }
    return "failed";
}

}  // namespace

// The session may be null: the dialog still opens, and startDownload then refuses with a message.
// The node stays the same for the life of the dialog.
CProgramDialog::CProgramDialog(CNetSession* session, int nodeId, const QString& fileName, QWidget* parent)
    : QDialog(parent)
    , m_session(session)
    , m_nodeId(nodeId)
{
    setObjectName("Download Program dialog");
    setWindowTitle(tr("Tessaro - Download Program"));

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setObjectName("Download Program layout");
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);

    QGridLayout* form = new QGridLayout();
    form->setObjectName("program choice layout");
    form->setSpacing(6);
    outer->addLayout(form);

    QLabel* nodeCaption = new QLabel(tr("Node-Id.:"), this);
    nodeCaption->setObjectName("Node-Id. text label");
    form->addWidget(nodeCaption, 0, 0);
    m_nodeLabel = new QLabel(tr("#%1").arg(nodeId), this);
    m_nodeLabel->setObjectName("program node text label");
    m_nodeLabel->setWhatsThis(tr("The node of the active object dictionary, which the program is downloaded into."));
    form->addWidget(m_nodeLabel, 0, 1, 1, 2);

    QLabel* fileCaption = new QLabel(tr("&File:"), this);
    fileCaption->setObjectName("program file text label");
    form->addWidget(fileCaption, 1, 0);
    m_fileLineEdit = new QLineEdit(fileName, this);
    m_fileLineEdit->setObjectName("program file line edit");
    m_fileLineEdit->setToolTip(tr("The program file to download"));
    m_fileLineEdit->setWhatsThis(
        tr("Enter the name of the program file; its bytes are written unchanged into the program area."));
    fileCaption->setBuddy(m_fileLineEdit);
    form->addWidget(m_fileLineEdit, 1, 1);
    m_browsePushButton = new QPushButton(tr("&Browse..."), this);
    m_browsePushButton->setObjectName("browse push button");
    m_browsePushButton->setToolTip(tr("Choose the program file"));
    m_browsePushButton->setWhatsThis(tr("Push button to choose the program file in a file dialog."));
    m_browsePushButton->setAutoDefault(false);
    form->addWidget(m_browsePushButton, 1, 2);

    QLabel* areaCaption = new QLabel(tr("Program &area:"), this);
    areaCaption->setObjectName("program area text label");
    form->addWidget(areaCaption, 2, 0);
    m_areaSpinBox = new QSpinBox(this);
    m_areaSpinBox->setObjectName("program area spin box");
    m_areaSpinBox->setRange(kFirstArea, kLastArea);
    m_areaSpinBox->setValue(kFirstArea);
    m_areaSpinBox->setToolTip(tr("Enter the program area (1,..,254)"));
    m_areaSpinBox->setWhatsThis(
        tr("Enter the number of the program area: the sub-index of the objects 0x1F50 Program data, 0x1F51 "
           "Program control and 0x1F56 Program software identification."));
    areaCaption->setBuddy(m_areaSpinBox);
    form->addWidget(m_areaSpinBox, 2, 1);
    QLabel* rangeLabel = new QLabel(tr("(1,..,254)"), this);
    rangeLabel->setObjectName("1,..,254 text label");
    form->addWidget(rangeLabel, 2, 2);

    m_startCheckBox = new QCheckBox(tr("&Start the program after the download"), this);
    m_startCheckBox->setObjectName("start program check box");
    m_startCheckBox->setChecked(true);
    m_startCheckBox->setToolTip(tr("Start the program and wait for the node's boot-up"));
    m_startCheckBox->setWhatsThis(
        tr("Start the downloaded program (0x1F51 = 1) and wait for the node's boot-up message. Without it the "
           "program stays stopped."));
    form->addWidget(m_startCheckBox, 3, 0, 1, 3);

    m_verifyCheckBox = new QCheckBox(tr("Check the program &identification against the file (CRC-16)"), this);
    m_verifyCheckBox->setObjectName("check identification check box");
    m_verifyCheckBox->setChecked(false);
    m_verifyCheckBox->setToolTip(tr("0x1F56 must be the CRC-16 of the file"));
    m_verifyCheckBox->setWhatsThis(
        tr("Require the program software identification (0x1F56) to be the CRC-16 of the file, as devices that "
           "identify a program by its checksum give it. Without it the value is only shown."));
    form->addWidget(m_verifyCheckBox, 4, 0, 1, 3);

    QLabel* productCaption = new QLabel(tr("Expected &product code:"), this);
    productCaption->setObjectName("expected product code text label");
    form->addWidget(productCaption, 5, 0);
    m_productLineEdit = new QLineEdit(this);
    m_productLineEdit->setObjectName("expected product code line edit");
    m_productLineEdit->setPlaceholderText(tr("not checked"));
    m_productLineEdit->setToolTip(tr("The product code 0x1018:2 the node must have (0x... or decimal)"));
    m_productLineEdit->setWhatsThis(
        tr("Enter the product code (0x1018:2) the node must report after the download, in hexadecimal (0x1D05) "
           "or decimal. Leave it empty to not check it."));
    productCaption->setBuddy(m_productLineEdit);
    form->addWidget(m_productLineEdit, 5, 1, 1, 2);

    QLabel* revisionCaption = new QLabel(tr("Expected &revision number:"), this);
    revisionCaption->setObjectName("expected revision number text label");
    form->addWidget(revisionCaption, 6, 0);
    m_revisionLineEdit = new QLineEdit(this);
    m_revisionLineEdit->setObjectName("expected revision number line edit");
    m_revisionLineEdit->setPlaceholderText(tr("not checked"));
    m_revisionLineEdit->setToolTip(tr("The revision number 0x1018:3 the node must have (0x... or decimal)"));
    m_revisionLineEdit->setWhatsThis(
        tr("Enter the revision number (0x1018:3) the node must report after the download, in hexadecimal or "
           "decimal. Leave it empty to not check it."));
    revisionCaption->setBuddy(m_revisionLineEdit);
    form->addWidget(m_revisionLineEdit, 6, 1, 1, 2);
    form->setColumnStretch(1, 1);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName("program progress bar");
    m_progressBar->setRange(0, kProgressSteps);
    m_progressBar->setValue(0);
    m_progressBar->setToolTip(tr("Progress of the download"));
    m_progressBar->setWhatsThis(tr("Shows how much of the program has been written into the node."));
    outer->addWidget(m_progressBar);

    m_progressLabel = new QLabel(this);
    m_progressLabel->setObjectName("program progress text label");
    m_progressLabel->setWhatsThis(tr("The bytes written so far, of all, and the rate of the download."));
    outer->addWidget(m_progressLabel);

    m_stepListView = new QTreeWidget(this);
    m_stepListView->setObjectName("program steps list view");
    m_stepListView->setColumnCount(3);
    m_stepListView->setHeaderLabels(QStringList() << tr("Step") << tr("State") << tr("Text"));
    m_stepListView->setRootIsDecorated(false);
    m_stepListView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_stepListView->setToolTip(tr("The steps of the download"));
    m_stepListView->setWhatsThis(
        tr("The list shows every step of the download that was run, in order: stop, clear, download, start, "
           "boot-up, identification and identity, each done, skipped or failed, with what happened. The "
           "download stops at the first step that fails."));
    outer->addWidget(m_stepListView, 1);

    m_resultLabel = new QLabel(this);
    m_resultLabel->setObjectName("program result text label");
    m_resultLabel->setWordWrap(true);
    m_resultLabel->setWhatsThis(tr("The outcome of the download, or why it failed."));
    outer->addWidget(m_resultLabel);

    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->setObjectName("program buttons layout");
    buttons->setSpacing(6);
    buttons->addStretch(1);
    outer->addLayout(buttons);

    m_downloadPushButton = new QPushButton(tr("&Download"), this);
    m_downloadPushButton->setObjectName("download push button");
    m_downloadPushButton->setToolTip(tr("Download the program into the node"));
    m_downloadPushButton->setWhatsThis(
        tr("Push button to download the program file into the program area of the node."));
    // Enter in one of the line edits presses Download. The other buttons have autoDefault off so
    // that they do not take over this role when they get the focus.
    m_downloadPushButton->setDefault(true);
    buttons->addWidget(m_downloadPushButton);

    m_cancelPushButton = new QPushButton(tr("Cancel"), this);
    m_cancelPushButton->setObjectName("cancel push button");
    m_cancelPushButton->setToolTip(tr("Stop the download"));
    m_cancelPushButton->setWhatsThis(
        tr("Push button to stop the running download: the transfer is aborted on the bus and the program is not "
           "started."));
    m_cancelPushButton->setAutoDefault(false);
    buttons->addWidget(m_cancelPushButton);

    m_closePushButton = new QPushButton(tr("&Close"), this);
    m_closePushButton->setObjectName("close push button");
    m_closePushButton->setToolTip(tr("Close the dialog"));
    m_closePushButton->setWhatsThis(tr("Push button to close the dialog; a running download is cancelled first."));
    m_closePushButton->setAutoDefault(false);
    buttons->addWidget(m_closePushButton);

    connect(m_browsePushButton, &QPushButton::clicked, this, &CProgramDialog::browse);
    connect(m_downloadPushButton, &QPushButton::clicked, this, &CProgramDialog::startDownload);
    connect(m_cancelPushButton, &QPushButton::clicked, this, &CProgramDialog::cancelDownload);
    connect(m_closePushButton, &QPushButton::clicked, this, &CProgramDialog::reject);
    // A job the session drops before it ran, or one that ends with the
    // session, posts no result of its own.
    if (m_session) {
        // Both handlers act only while a run is open. finishDownload clears m_running and m_jobId,
        // so after a result has been posted and shown, the end of the same job changes nothing.
        // The job number also keeps the end of another job in the session from closing this run.
        connect(m_session, &CNetSession::jobFinished, this, [this](int job, bool) {
            if (m_running && job == m_jobId)
                finishDownload(notRun());
        });
        connect(m_session, &QObject::destroyed, this, [this] {
            if (m_running)
                finishDownload(notRun());
        });
    }

    // Puts the controls into their idle state, which also hides Cancel until a download runs.
    setRunning(false);
    m_fileLineEdit->setFocus();
    resize(minimumSizeHint().expandedTo(QSize(560, 460)));
}

// The flags are held by a shared pointer, so the job can still read them after the dialog is gone.
// Setting cancel is enough for a job still waiting in the queue. The session's cancel() takes no
// job number, so it is called only when this job has started and not ended; otherwise it could hit
// someone else's job.
CProgramDialog::~CProgramDialog()
{
    // A job still at work stops at once; what it posts finds the dialog gone.
    if (m_running && m_flags) {
        m_flags->cancel = true;
        if (m_flags->started.load() && !m_flags->ended.load() && m_session) {
            m_session->cancel();
            m_session->interruptWait();
        }
    }
}

QString CProgramDialog::fileName() const
{
    return m_fileLineEdit->text().trimmed();
}

// Reads hexadecimal with a 0x prefix, or decimal. "0x1D05" gives 7429 and "010" gives 10, not
// octal 8. A sign, an empty text, a lone "0x" or a number above 0xFFFFFFFF returns false, and
// value must not be used then.
bool CProgramDialog::parseNumber(const QString& text, quint32& value)
{
    const QString t = text.trimmed();
    bool ok = false;
    // The prefix has to be tested first, because "0x1D05" also begins with a digit and would fail
    // as a decimal number.
    if (t.startsWith("0x", Qt::CaseInsensitive))
        value = t.mid(2).toUInt(&ok, 16);
    else if (!t.isEmpty() && t.at(0).isDigit())
        value = t.toUInt(&ok, 10);
    return ok;
}

void CProgramDialog::browse()
{
    const QFileInfo current(fileName());
    QFileDialog dialog(this, tr("Choose a program file"), current.absolutePath(),
                       "Program files (*.bin *.img);;Any files (*)");
    dialog.setObjectName("program file dialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The text must equal one of the filters given to the dialog above; change both together, or
    // the selection no longer takes effect.
    dialog.selectNameFilter("Any files (*)");
    if (dialog.exec() != QDialog::Accepted)
        return;
    // value(0) gives an empty string when the list is empty, and the name already in the line edit
    // is then kept.
    const QString chosen = dialog.selectedFiles().value(0);
    if (!chosen.isEmpty())
        m_fileLineEdit->setText(chosen);
}

// Runs in three stages: check the input, read the file, queue the job. Each failure in the first
// two returns before m_flags, m_result or the controls are touched, so the outcome of the previous
// run stays on show and the user can correct the input and try again.
void CProgramDialog::startDownload()
{
    if (m_running)
        return;
    const QString caption = windowTitle();
    if (!m_session) {
        QMessageBox::warning(this, caption, tr("No CAN interface is initialized."), QMessageBox::Ok);
        return;
    }
    // What the user typed is checked before anything is read or sent.
    tnet::ProgramOptions options;
    options.area = m_areaSpinBox->value();
    options.start = m_startCheckBox->isChecked();
    options.verify = m_verifyCheckBox->isChecked();
    // Ties each line edit to the pair of option fields it fills, so both numbers go through the
    // same check. The name is used in the warning text.
    const struct {
        QLineEdit* edit;
        bool* expect;
        uint32_t* value;
        const char* name;
    } expected[] = {{m_productLineEdit, &options.expectProduct, &options.product, "product code"},
                    {m_revisionLineEdit, &options.expectRevision, &options.revision, "revision number"}};
    // An empty field leaves its expect flag untouched, which means no check. This differs from
    // entering 0, which sets the flag and requires the value 0.
    for (const auto& e : expected) {
        if (e.edit->text().trimmed().isEmpty())
            continue;
        quint32 value = 0;
        if (!parseNumber(e.edit->text(), value)) {
            QMessageBox::warning(this, caption,
                                 tr("'%1' is no %2: enter a number from 0 to 0xFFFFFFFF, in hexadecimal (0x...) or "
                                    "decimal, or nothing to not check it.")
                                     .arg(e.edit->text().trimmed(), QLatin1String(e.name)),
                                 QMessageBox::Ok);
            e.edit->setFocus();
            e.edit->selectAll();
            return;
        }
        *e.expect = true;
        *e.value = value;
    }

    // The file is read here, whole, before the job begins: a file that
    // cannot be read sends nothing.
    const QString path = fileName();
    if (path.isEmpty()) {
        QMessageBox::warning(this, caption, tr("Choose the program file first."), QMessageBox::Ok);
        m_fileLineEdit->setFocus();
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::critical(this, caption, tr("The file %1 cannot be read:\n\n\t%2").arg(path, file.errorString()),
                              QMessageBox::Ok);
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no way to report a failure in its return value and may give only part of the
    // file, so the error state is asked separately. Without this test a truncated program could be
    // sent.
    if (file.error() != QFileDevice::NoError) {
        QMessageBox::critical(this, caption, tr("The file %1 cannot be read:\n\n\t%2").arg(path, file.errorString()),
                              QMessageBox::Ok);
        return;
    }
    if (bytes.isEmpty()) {
        QMessageBox::critical(this, caption, tr("The file %1 is empty: there is no program to download.").arg(path),
                              QMessageBox::Ok);
        return;
    }
    // The job runs after this method has returned, so it shares ownership of the bytes. They are
    // const because nobody may change them while they are being written.
    auto image = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());

    m_result = tnet::ProgramResult();
    m_stepListView->clear();
    m_progressBar->setValue(0);
    m_progressLabel->setText(tr("0 of %1 bytes").arg(image->size()));
    // Takes back the red that a failed run may have left on the label.
    m_resultLabel->setPalette(palette());
    m_resultLabel->setText(tr("Downloading %1 into program area %2 of node #%3...")
                               .arg(QFileInfo(path).fileName())
                               .arg(options.area)
                               .arg(m_nodeId));
    // Each run gets new flags. A job cancelled while still queued keeps its old ones with cancel
    // set, so starting another download cannot bring it back to life.
    m_flags = std::make_shared<SFlags>();
    m_closeWhenStopped = false;
    setRunning(true);

    std::shared_ptr<SFlags> flags = m_flags;
    const int node = m_nodeId;
    // The job may outlive the dialog. The pointer becomes null when the dialog is destroyed, and
    // it is tested only inside the posted calls, not in the job's own code.
    QPointer<CProgramDialog> self(this);
    // The job captures its data by value or shared pointer and uses no dialog member directly. The
    // number returned here is what posted calls are compared with.
    m_jobId = m_session->run(tr("Download Program"), [flags, node, image, options, self](CNetJob& job) {
        // Started is set before cancel is looked at, and Cancel sets cancel
        // before it looks at started: a job cancelled before it began sends
        // nothing.
        flags->started = true;
        tnet::ProgramResult result;
        if (flags->cancel.load()) {
            result = notRun();
        } else {
            // The window hears of the progress at most ten times a second,
            // and always of the last byte.
            using Clock = std::chrono::steady_clock;
            // first and firstDone mark the first report, last the latest one passed on. A steady
            // clock is used because a change of the system time must not disturb the rate or the
            // interval.
            Clock::time_point first, last;
            uint64_t firstDone = 0;
            bool seen = false;
            const int id = job.id();
            tnet::downloadProgram(
                job.net(), node, *image, options, result,
                [&](uint64_t done, uint64_t total) {
                    const Clock::time_point now = Clock::now();
                    // The first report only sets the starting point, so its rate is 0. Later ones
                    // are dropped when less than 100 ms have passed since the last one shown:
                    // after one at 0 ms, a report at 60 ms is skipped and one at 120 ms goes
                    // through.
                    if (!seen) {
                        seen = true;
                        first = now;
                        firstDone = done;
                    } else if (done < total && now - last < std::chrono::milliseconds(100)) {
                        return true;
                    }
                    last = now;
                    const double seconds = std::chrono::duration<double>(now - first).count();
                    // This is the average since the first report, not the momentary speed. With
                    // 1024 bytes at the first report and 21504 two seconds later, it is 20480 / 2
                    // = 10240 bytes per second, shown as 10.0 KiB/s.
                    const double rate = seconds > 0 ? static_cast<double>(done - firstDone) / seconds : 0.0;
                    job.progress(done, total);
                    // The values are copied into the posted call because the callback's locals are
                    // gone by the time it runs. The test of the job number drops reports that
                    // arrive after the run was closed or a new one begun.
                    job.post([self, id, done, total, rate] {
                        if (self && self->m_running && self->m_jobId == id)
                            self->showProgress(done, total, rate);
                    });
                    return true;
                },
                &flags->cancel);
        }
        const int id = job.id();
        // Posted for a cancelled job as well. If cancelDownload has already closed the run,
        // m_jobId is 0 or belongs to a newer job, and this result is ignored.
        job.post([self, id, result] {
            if (self && self->m_running && self->m_jobId == id)
                self->finishDownload(result);
        });
        // Set last, so that from here on Cancel and the destructor leave the session alone and do
        // not disturb the job that follows.
        flags->ended = true;
    });
}

// Asks the job to stop. A job that has begun ends the run later through its posted result; one
// that has not is closed here, and the dialog can be used again at once although the job is still
// queued.
void CProgramDialog::cancelDownload()
{
    if (!m_running || !m_flags)
        return;
    m_flags->cancel = true;
    // One request is enough; setRunning enables the button again for the next run.
    m_cancelPushButton->setEnabled(false);
    m_resultLabel->setText(tr("Cancelling..."));
    if (!m_flags->started.load()) {
        // Not begun yet: it finds itself cancelled when its turn comes.
        finishDownload(notRun());
        return;
    }
    // If the job has already ended, its result is on the way and will replace the "Cancelling..."
    // text, so the session needs no call.
    if (!m_flags->ended.load() && m_session) {
        m_session->cancel();
        // A transfer waiting for a gateway's answer ends at once.
        m_session->interruptWait();
    }
}

// Close and the Escape key both come here. While a download runs the dialog stays open and only
// notes the wish to close; finishDownload closes it when the job has stopped.
void CProgramDialog::reject()
{
    if (m_running) {
        m_closeWhenStopped = true;
        cancelDownload();
        // Has to be asked again: if the job had not begun, cancelDownload has already finished the
        // run and there is nothing to wait for.
        if (m_running)
            return;
    }
    QDialog::reject();
}

// Stands in for the result of a job that sent nothing. It has no steps, so the list stays empty.
// finishDownload looks at ok before cancelled, so this depends on a new ProgramResult having ok
// false.
tnet::ProgramResult CProgramDialog::notRun()
{
    tnet::ProgramResult result;
    result.cancelled = true;
    result.error = "cancelled before the first step";
    return result;
}

void CProgramDialog::showProgress(qulonglong done, qulonglong total, double bytesPerSecond)
{
    // Guards the division below.
    if (total == 0)
        return;
    // Multiplying before dividing keeps the fraction: 1536 of 4096 bytes gives 1536 * 1000 / 4096
    // = 375 steps, where dividing first would give 0. The product is formed in 64 bits and only
    // the small quotient is narrowed to int.
    m_progressBar->setValue(static_cast<int>(done * kProgressSteps / total));
    QString text = tr("%1 of %2 bytes").arg(done).arg(total);
    // The first report carries a rate of 0, which is left out of the text.
    if (bytesPerSecond > 0)
        text += tr(", %1 KiB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
    m_progressLabel->setText(text);
}

// Every run ends here, whether by the job's result, an early cancel, a dropped job or the end of
// the session. It must not use the session, which may be in the middle of its destruction when
// this is called.
void CProgramDialog::finishDownload(const tnet::ProgramResult& result)
{
    m_result = result;
    // Job number and running state are cleared before anything is shown, so a second end of the
    // same run finds nothing to do.
    m_jobId = 0;
    setRunning(false);
    showSteps(result);
    // File name and area are read back from the controls. They were locked during the run and the
    // user has had no chance to edit them since, so they still describe this download.
    const QString file = QFileInfo(fileName()).fileName();
    QString status;
    // Starts from the dialog's own colours; only the failure branch changes the text to red.
    QPalette colours = palette();
    if (result.ok) {
        // The last progress report may not have filled the bar. After a failure or a cancel it
        // stays where the transfer stopped.
        m_progressBar->setValue(kProgressSteps);
        m_resultLabel->setText(result.started
                                   ? tr("The program %1 was downloaded into program area %2 of node #%3 and started.")
                                         .arg(file)
                                         .arg(m_areaSpinBox->value())
                                         .arg(m_nodeId)
                                   : tr("The program %1 was downloaded into program area %2 of node #%3.")
                                         .arg(file)
                                         .arg(m_areaSpinBox->value())
                                         .arg(m_nodeId));
        status = tr("Program downloaded into node #%1").arg(m_nodeId);
    } else if (result.cancelled) {
        m_resultLabel->setText(tr("Cancelled: the download was stopped and the program not started."));
        status = tr("Download Program cancelled");
    } else {
        colours.setColor(QPalette::WindowText, QColor(0xA0, 0x20, 0x20));
        const QString error = QString::fromStdString(result.error);
        m_resultLabel->setText(tr("Failed: %1").arg(error));
        status = tr("Download Program failed: %1").arg(error);
    }
    m_resultLabel->setPalette(colours);
    emit message(status, kStatusTime);
    // Set by reject() when the user closed the dialog during the download; startDownload clears it
    // for each new run.
    if (m_closeWhenStopped)
        QDialog::reject();
}

void CProgramDialog::showSteps(const tnet::ProgramResult& result)
{
    // Clearing deletes the old rows, which the list owns. New items are given the list as parent,
    // so they are appended in the order the steps were run.
    m_stepListView->clear();
    for (const tnet::ProgramStep& step : result.steps) {
        QTreeWidgetItem* item = new QTreeWidgetItem(m_stepListView);
        item->setText(0, QString::fromStdString(step.name));
        item->setText(1, QLatin1String(stateText(step.state)));
        item->setText(2, QString::fromStdString(step.text));
        // The text can be longer than the column is wide; the tool tip shows it whole.
        item->setToolTip(2, item->text(2));
        if (step.state == tnet::ProgramStep::failed)
            for (int column = 0; column < 3; ++column)
                item->setForeground(column, QColor(0xA0, 0x20, 0x20));
    }
    // Only the first two columns are fitted to their contents. The last one takes the remaining
    // width, which is the default of a tree view's header.
    for (int column = 0; column < 2; ++column)
        m_stepListView->resizeColumnToContents(column);
}

// The one place that changes m_running, so flag and controls cannot drift apart. Close is left
// enabled during a run because reject() knows how to stop it.
void CProgramDialog::setRunning(bool running)
{
    m_running = running;
    // The list type is spelled out because the pointers are of different widget classes and the
    // compiler could not deduce a common one.
    for (QWidget* input :
         std::initializer_list<QWidget*>{m_fileLineEdit, m_browsePushButton, m_areaSpinBox, m_startCheckBox,
                                         m_verifyCheckBox, m_productLineEdit, m_revisionLineEdit, m_downloadPushButton})
        input->setEnabled(!running);
    m_cancelPushButton->setVisible(running);
    m_cancelPushButton->setEnabled(running);
}

const char* CProgramDialog::version()
{
    return VCS_ID;
}
