/*
 * "Save Values As DCF..." and "Apply DCF..." of the Values tool bar (see
 * DcfCommands.h).
 */
#include "app/DcfCommands.h"
#include "app/DcfCommands_vcsid.h"

#include "app/ApplyDcfDialog.h"
#include "app/MDIWindow.h"
#include "app/NetSession.h"
#include "app/ValueStore.h"
#include "app/ValuesToolBar.h"

#include "net/AtomicFile.h"
#include "net/Commissioning.h"
#include "net/DataSheet.h"
#include "net/NetValue.h"
#include "net/Network.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

QByteArray toBytes(const std::vector<uint8_t>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
}

// Each char becomes an unsigned byte on the way, so a stored 0x80, which is -128 where char is
// signed, arrives as 128.
std::vector<uint8_t> toVector(const QByteArray& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

/* "2000sub1" as a DCF names the entry's section. */
QString entryName(quint16 index, quint8 subIndex)
{
    // The index is padded to four hexadecimal digits and the sub-index is not padded: index 0x1018
    // with sub-index 10 gives "1018subA", index 5 with sub-index 0 gives "0005sub0".
    return QString("%1sub%2").arg(QString::number(index, 16).toUpper().rightJustified(4, QLatin1Char('0')),
                                  QString::number(subIndex, 16).toUpper());
}

}  // namespace

// Being a child of the tool bar, the object is deleted with it. The window and the value store are
// only referred to, so both have to outlive the commands.
CDcfCommands::CDcfCommands(CMDIWindow& window, CValueStore& values, CValuesToolBar& toolBar)
    : QObject(&toolBar)
    , m_window(window)
    , m_values(&values)
    , m_toolBar(toolBar)
{ }

// Asked from the window at each call and not kept here. Code that needs one fixed node for a whole
// job therefore copies the number first, as applyDcf() and confirmApply() do.
unsigned char CDcfCommands::nodeId() const
{
    return m_window.getNodeId();
}

const QString& CDcfCommands::fileName() const
{
    return m_window.getFileName();
}

// Loads the window's data sheet afresh from its file, turns each value read from the node into
// text by the entry's data type, and lets the sheet produce the DCF text with these values in
// place. Nothing is sent on the bus; the values come from the store as they were last read.
void CDcfCommands::saveValuesAsDcf()
{
    const QString caption = tr("Tessaro - Save Values As DCF");
    if (m_values->count(CValueStore::stateRead) == 0) {
        QMessageBox::warning(&m_window, caption, tr("No values have been read yet.\n\nRead them with Read All first."),
                             QMessageBox::Ok);
        return;
    }
    // The DCF is the data sheet itself with the values: read it as text.
    tnet::DataSheet sheet;
    std::string error;
    if (!sheet.load(QFile::encodeName(fileName()).toStdString(), error)) {
        QMessageBox::critical(&m_window, caption,
                              tr("File %1 could not be loaded\n\n%2").arg(fileName(), QString::fromStdString(error)),
                              QMessageBox::Ok);
        return;
    }

    const QFileInfo source(fileName());
    // For "motor.v2.eds" and node 5 the suggestion is "motor.v2-node5.dcf" in the same directory,
    // as only the last suffix is dropped. Both texts are inserted by one arg() call, so a percent
    // sign in the file name is not taken for a place marker.
    const QString suggested
        = source.absoluteDir().filePath(tr("%1-node%2.dcf").arg(source.completeBaseName(), QString::number(nodeId())));
    QFileDialog dialog(&m_window, caption, suggested, tr("CANopen DCF-files (*.dcf);;Any files (*)"));
    dialog.setObjectName("save values file dialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added only when the name typed has no suffix of its own.
    dialog.setDefaultSuffix("dcf");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();

    std::map<tnet::EntryKey, std::string> values;
    QStringList skipped;
    const QList<quint32> keys = m_values->keys();
    for (quint32 key : keys) {
        const quint16 index = CValueStore::indexOf(key);
        const quint8 subIndex = CValueStore::subIndexOf(key);
        const CValueStore::SValue v = m_values->value(index, subIndex);
        // The store holds bare bytes; the data type needed to format them comes from the sheet. An
        // entry that the sheet does not know, or whose type has no description, is passed over
        // without a word.
        const tnet::SheetEntry* e = sheet.find(index, subIndex);
        const tnet::ValueType* type = e ? tnet::typeByDataType(e->dataType) : nullptr;
        if (v.state != CValueStore::stateRead || type == nullptr)
            continue;
        const std::string text = tnet::formatValue(*type, toVector(v.bytes));
        // A DCF line cannot carry a line break.
        if (text.find_first_of("\r\n") != std::string::npos) {
            // Only noted here. The user is told after the file has been written, so one such value
            // does not stop the others from being saved.
            skipped << entryName(index, subIndex);
            continue;
        }
        values[tnet::EntryKey(index, subIndex)] = text;
    }
    // The node-id goes in along with the values, since the result describes one particular node
    // and not the device type in general.
    const std::string text = sheet.dcfText(values, nodeId());

    // Written beside the target, flushed and renamed over it, so a failure
    // leaves the old file as it was; a link is replaced, never followed.
    std::string why;
    if (!tnet::replaceFile(QFile::encodeName(path).toStdString(), text, why)) {
        const QString msg = tr("File %1 could not be written\n\n%2").arg(path, QString::fromLocal8Bit(why.c_str()));
        QMessageBox::critical(&m_window, caption, msg, QMessageBox::Ok);
        emit message(tr("Values could not be saved as %1").arg(path));
        return;
    }
    if (!skipped.isEmpty())
        QMessageBox::warning(&m_window, caption,
                             tr("%1 value(s) hold a line break, which a DCF-file cannot carry, and were left "
                                "out:\n\n%2")
                                 .arg(skipped.size())
                                 .arg(skipped.join(", ")),
                             QMessageBox::Ok);
    // The count is that of the map, so entries left out for a line break or an unknown type are
    // not part of it.
    emit message(
        tr("%1 values of node #%2 saved as %3").arg(QString::number(values.size()), QString::number(nodeId()), path));
}

// First half of the command: checks that the bus can be used, loads the file and starts a dry run
// as a job. The rest runs from the job's callbacks: confirmApply() shows the outcome and starts
// the writing job, and reportApply() closes the sequence.
void CDcfCommands::applyDcf()
{
    const QString caption = tr("Tessaro - Apply DCF");
    // The tool bar's state is brought up to date before the reason is asked for. An empty reason
    // means that the command may go on; any other text is shown to the user as it stands.
    m_toolBar.updateValueActions();
    const QString reason = m_toolBar.valuesBusReason();
    if (!reason.isEmpty()) {
        QMessageBox::warning(&m_window, caption, tr("No DCF-file can be applied now: %1.").arg(reason),
                             QMessageBox::Ok);
        return;
    }
    QFileDialog dialog(&m_window, caption, QFileInfo(fileName()).absolutePath(),
                       tr("CANopen DCF-files (*.dcf);;CANopen EDS-files (*.eds);;Any files (*)"));
    dialog.setObjectName("apply dcf file dialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();

    // Shared, because the job's lambdas still need the sheet after this method has returned. The
    // same pointer is passed on to confirmApply() and reportApply(), so all steps work on the file
    // as it was loaded here, even if it changes on disk meanwhile.
    auto sheet = std::make_shared<tnet::DataSheet>();
    std::string error;
    if (!sheet->load(QFile::encodeName(path).toStdString(), error)) {
        QMessageBox::critical(&m_window, caption,
                              tr("File %1 could not be loaded\n\n%2").arg(path, QString::fromStdString(error)),
                              QMessageBox::Ok);
        return;
    }
    // An EDS-file can be chosen as well, but one that describes the entries without giving values
    // for them leaves nothing to write.
    if (!sheet->hasParameterValues) {
        QMessageBox::warning(&m_window, caption,
                             tr("The file %1 holds no parameter values.\n\nSave the values of a node with Save "
                                "Values As DCF first.")
                                 .arg(path),
                             QMessageBox::Ok);
        return;
    }
    // The session may have gone while the dialog was open.
    m_toolBar.updateValueActions();
    if (!m_toolBar.valuesBusReason().isEmpty())
        return;

    // First a dry run: what the device holds of each value the file would
    // write.  It also checks that the node is the device the file is for;
    // its warnings are shown in the dialog instead of refusing at once.
    auto dryRun = std::make_shared<tnet::ApplyResult>();
    // The working lambda gets the node-id by value and does not capture this, so it touches
    // neither the window nor the store. Only the finishing lambda works with the window.
    const int node = nodeId();
    m_toolBar.startValuesJob(
        tr("Apply DCF"), true,
        [sheet, dryRun, node](CNetJob& job, const CValuesToolBar::SJobFlags&) {
            tnet::ApplyOptions options;
            options.dryRun = true;
            // Force lets the comparison run to its end on a device of another identity, and dryRun
            // keeps it from writing. A refusal is still possible, for instance for a damaged file;
            // confirmApply() deals with that.
            options.force = true;
            tnet::applyConfiguration(job.net(), node, *sheet, options, *dryRun,
                                     [&job](size_t done, size_t total) { job.progress(done, total); });
            for (const tnet::EntryResult& r : dryRun->entries) {
                if (!r.ok)
                    continue;  // not read: cancelled
                CNetTransfer record;
                record.node = node;
                record.index = r.index;
                record.subIndex = r.sub;
                // A value that could not be read is given as "(why)".
                record.ok = !(r.current.size() > 1 && r.current.front() == '(' && r.current.back() == ')');
                record.value = record.ok ? QString::fromStdString(r.current) : QString();
                // The brackets are cut off for the record: "(timeout)" has 9 characters, so
                // substr(1, 7) leaves "timeout". The length test above keeps a single "(" from
                // being taken for a reason.
                record.result = record.ok ? QStringLiteral("OK")
                                          : QString::fromStdString(r.current.substr(1, r.current.size() - 2));
                record.origin = QStringLiteral("Apply DCF");
                job.transfer(record);
            }
        },
        [this, path, sheet, dryRun](bool cancelled) {
            // An incomplete comparison is dropped and not offered for applying, as it would show
            // only part of the differences.
            if (cancelled) {
                emit message(tr("Apply DCF cancelled: nothing was written to node #%1").arg(nodeId()));
                return;
            }
            confirmApply(path, sheet, dryRun);
        });
}

// Ends the command if the dry run was refused. Otherwise it converts the results for the dialog
// and, after the user's consent, starts a second job that writes. That job gets its own result
// object, so the dry run's entries do not mix with those of the writes.
void CDcfCommands::confirmApply(const QString& path, std::shared_ptr<const tnet::DataSheet> sheet,
                                std::shared_ptr<const tnet::ApplyResult> dryRun)
{
    const QString caption = tr("Tessaro - Apply DCF");
    if (dryRun->refused) {
        // What makes a damaged file unfit, with its lines; then the entries.
        QStringList lines;
        // The warnings explain the refusal only if the file is damaged; for any other refusal the
        // error text and the failed entries are enough.
        if (dryRun->damaged)
            for (const std::string& w : dryRun->warnings)
                lines << QString::fromStdString(w);
        for (const tnet::EntryResult& r : dryRun->entries)
            if (!r.ok)
                lines << tr("%1 %2: %3")
                             .arg(entryName(r.index, r.sub), QString::fromStdString(r.name),
                                  QString::fromStdString(r.error));
        QString text = tr("The file %1 cannot be applied to node #%2: %3.")
                           .arg(path, QString::number(nodeId()), QString::fromStdString(dryRun->error));
        if (!lines.isEmpty())
            text += "\n\n" + lines.mid(0, 20).join("\n");
        QMessageBox::warning(&m_window, caption, text, QMessageBox::Ok);
        emit message(tr("DCF-file %1 not applied to node #%2").arg(path, QString::number(nodeId())));
        return;
    }

    QVector<CApplyDcfDialog::SEntry> entries;
    for (const tnet::EntryResult& r : dryRun->entries) {
        CApplyDcfDialog::SEntry e;
        e.index = r.index;
        e.subIndex = r.sub;
        e.name = QString::fromStdString(r.name);
        e.fileValue = QString::fromStdString(r.value);
        // The same test for "(why)" as in the dry run's job, and the two have to stay in step.
        // Otherwise the transfer record and the dialog would disagree on whether a value could be
        // read.
        const bool failed = r.current.size() > 1 && r.current.front() == '(' && r.current.back() == ')';
        e.readable = !failed;
        e.deviceValue = QString::fromStdString(failed ? r.current.substr(1, r.current.size() - 2) : r.current);
        entries.push_back(e);
    }
    QStringList warnings, identity;
    for (const std::string& w : dryRun->warnings)
        warnings << QString::fromStdString(w);
    for (const std::string& w : dryRun->identity)
        identity << QString::fromStdString(w);

    CApplyDcfDialog dialog(&m_window);
    dialog.populate(path, nodeId(), entries, static_cast<int>(dryRun->equal), warnings, identity);
    if (dialog.exec() != QDialog::Accepted) {
        emit message(tr("Nothing of %1 was written to node #%2").arg(path, QString::number(nodeId())));
        return;
    }
    // Checked once more, since the dialog may have been open for long and the bus may no longer be
    // available. The user has already agreed to the writes by now, so this time the reason is
    // shown.
    m_toolBar.updateValueActions();
    if (!m_toolBar.valuesBusReason().isEmpty()) {
        QMessageBox::warning(&m_window, caption,
                             tr("No DCF-file can be applied now: %1.").arg(m_toolBar.valuesBusReason()),
                             QMessageBox::Ok);
        return;
    }

    auto result = std::make_shared<tnet::ApplyResult>();
    const int node = nodeId();
    // Another identity only with the user's explicit choice.
    const bool force = dialog.applyAnyway();
    m_toolBar.startValuesJob(
        tr("Apply DCF"), true,
        [sheet, result, node, force](CNetJob& job, const CValuesToolBar::SJobFlags&) {
            tnet::ApplyOptions options;
            options.force = force;
            tnet::applyConfiguration(job.net(), node, *sheet, options, *result,
                                     [&job](size_t done, size_t total) { job.progress(done, total); });
            // Unlike the dry run, this job records failed entries too, with their error as the
            // result, so the list of transfers shows each attempted write.
            for (const tnet::EntryResult& r : result->entries) {
                CNetTransfer record;
                record.node = node;
                record.index = r.index;
                record.subIndex = r.sub;
                record.write = true;
                record.ok = r.ok;
                record.value = QString::fromStdString(r.value);
                record.result = r.ok ? QStringLiteral("OK") : QString::fromStdString(r.error);
                record.origin = QStringLiteral("Apply DCF");
                job.transfer(record);
            }
        },
        [this, path, sheet, result](bool cancelled) { reportApply(path, sheet, result, cancelled); });
}

/* After the writes: the values written go into the store (the node holds
 * them now), and every entry that failed is named with its reason. */
void CDcfCommands::reportApply(const QString& path, std::shared_ptr<const tnet::DataSheet> sheet,
                               std::shared_ptr<const tnet::ApplyResult> result, bool cancelled)
{
    const QString caption = tr("Tessaro - Apply DCF");
    int written = 0;
    QStringList failures;
    for (const tnet::EntryResult& r : result->entries) {
        if (!r.ok) {
            failures << tr("%1 %2: %3")
                            .arg(entryName(r.index, r.sub), QString::fromStdString(r.name),
                                 QString::fromStdString(r.error));
            continue;
        }
        // Counts what the node accepted. The store is updated separately below, so a value whose
        // text cannot be turned back into bytes still counts as written but leaves the store as it
        // was.
        ++written;
        const tnet::SheetEntry* e = sheet->find(r.index, r.sub);
        const tnet::ValueType* type = e ? tnet::typeByDataType(e->dataType) : nullptr;
        std::vector<uint8_t> bytes;
        std::string why;
        // The result carries the value as the file's text, while the store keeps bytes, hence the
        // conversion by data type. The node-id is needed because values in CANopen sheets may be
        // given relative to it.
        if (type && tnet::parseSheetValue(*type, r.value, nodeId(), bytes, why))
            m_values->setValue(r.index, r.sub, toBytes(bytes));
    }
    // The identity differences were agreed to in the dialog.
    for (const std::string& w : result->warnings)
        if (std::find(result->identity.begin(), result->identity.end(), w) == result->identity.end())
            failures << QString::fromStdString(w);

    const int total = static_cast<int>(result->entries.size());
    if (result->refused) {
        QMessageBox::warning(&m_window, caption,
                             tr("The file %1 cannot be applied to node #%2: %3.")
                                 .arg(path, QString::number(nodeId()), QString::fromStdString(result->error)),
                             QMessageBox::Ok);
    } else if (!failures.isEmpty() && !cancelled) {
        QString text = tr("%1 of %2 values of the file %3 could not be written to node #%4:\n\n")
                           .arg(total - written)
                           .arg(total)
                           .arg(path)
                           .arg(nodeId());
        // Keeps the box at a readable height: of 23 failures the first 20 are listed, followed by
        // "... and 3 more".
        const int shown = 20;
        text += failures.mid(0, shown).join("\n");
        if (failures.size() > shown)
            text += tr("\n... and %1 more").arg(failures.size() - shown);
        QMessageBox::warning(&m_window, caption, text, QMessageBox::Ok);
    }
    QString msg;
    if (cancelled)
        msg = tr("Apply DCF cancelled: %1 of %2 values written to node #%3").arg(written).arg(total).arg(nodeId());
    else
        msg = tr("DCF-file %1 applied to node #%2: %3 of %4 values written")
                  .arg(path, QString::number(nodeId()))
                  .arg(written)
                  .arg(total);
    // The tool bar gets the short form and the window's status bar the full sentence with file and
    // node.
    m_toolBar.setStateText(cancelled ? tr("Cancelled: %1 of %2 written").arg(written).arg(total)
                                     : tr("%1 of %2 written").arg(written).arg(total));
    emit message(msg);
}

const char* CDcfCommands::version()
{
    return VCS_ID;
}
