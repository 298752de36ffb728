/*
 * The differences "Apply DCF..." would write (see ApplyDcfDialog.h).
 */
#include "app/ApplyDcfDialog.h"
#include "app/ApplyDcfDialog_vcsid.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

// Builds a confirmation dialog that lists where a file and a device disagree, and lets the user
// accept or reject applying the file. It only shows and asks: the buttons end the dialog with
// accept or reject, and no device access happens here. The constructor creates the widgets and
// connections. populate then fills them for one file and node and must run before the dialog is
// shown, because it decides whether Apply is enabled. The getters read their answers back from the
// widgets, which hold the only state.
CApplyDcfDialog::CApplyDcfDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName("Apply DCF dialog");
    setWindowTitle(tr("Tessaro - Apply DCF"));

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setObjectName("Apply DCF layout");
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);

    m_summaryLabel = new QLabel(this);
    m_summaryLabel->setObjectName("apply summary text label");
    m_summaryLabel->setWordWrap(true);
    m_summaryLabel->setWhatsThis(tr("What applying the file would change on the device."));
    outer->addWidget(m_summaryLabel);

    m_differenceListView = new QTreeWidget(this);
    m_differenceListView->setObjectName("apply differences list view");
    m_differenceListView->setColumnCount(3);
    m_differenceListView->setHeaderLabels(QStringList() << tr("Entry") << tr("File value") << tr("Device value"));
    m_differenceListView->setRootIsDecorated(false);
    m_differenceListView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_differenceListView->setToolTip(tr("Values the file changes"));
    m_differenceListView->setWhatsThis(
        tr("The list shows every entry whose value on the device differs from the value in the file: the entry, "
           "the value the file holds and the value the device holds now. Entries that already hold the file's "
           "value are not listed."));
    outer->addWidget(m_differenceListView);

    m_warningLabel = new QLabel(this);
    m_warningLabel->setObjectName("apply warning text label");
    m_warningLabel->setWordWrap(true);
    QPalette palette = m_warningLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0xA0, 0x20, 0x20));
    m_warningLabel->setPalette(palette);
    m_warningLabel->setWhatsThis(tr("What the check of the device found before anything is written."));
    m_warningLabel->hide();
    outer->addWidget(m_warningLabel);

    m_anywayCheckBox = new QCheckBox(tr("Apply to this device &anyway"), this);
    m_anywayCheckBox->setObjectName("apply anyway check box");
    m_anywayCheckBox->setToolTip(tr("Write the file to a device it was not made for"));
    m_anywayCheckBox->setWhatsThis(
        tr("The file states another identity (vendor-id, product code or device type) than the device has, or one "
           "that cannot be compared. Tick this box only when the file is meant for this device all the same; "
           "Apply is enabled then."));
    m_anywayCheckBox->hide();
    outer->addWidget(m_anywayCheckBox);

    // Created without a parent; addLayout below hands it to the outer layout, which then owns it.
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->setObjectName("apply buttons layout");
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_applyPushButton = new QPushButton(tr("&Apply"), this);
    m_applyPushButton->setObjectName("apply push button");
    m_applyPushButton->setToolTip(tr("Write the file's values to the device"));
    m_applyPushButton->setWhatsThis(tr("Push button to write the values of the file to the device."));
    // Without auto-default, focusing Apply does not make it the default button, so Cancel keeps
    // that role.
    m_applyPushButton->setAutoDefault(false);
    buttons->addWidget(m_applyPushButton);
    m_cancelPushButton = new QPushButton(tr("Cancel"), this);
    m_cancelPushButton->setObjectName("cancel push button");
    m_cancelPushButton->setToolTip(tr("Write nothing"));
    m_cancelPushButton->setWhatsThis(tr("Push button to close the dialog without writing anything."));
    m_cancelPushButton->setDefault(true);
    buttons->addWidget(m_cancelPushButton);
    outer->addLayout(buttons);

    connect(m_applyPushButton, &QPushButton::clicked, this, &QDialog::accept);
    // Once the box is shown, its state alone switches Apply on and off, so populate must offer it
    // only when there is something to write.
    connect(m_anywayCheckBox, &QCheckBox::toggled, m_applyPushButton, &QPushButton::setEnabled);
    connect(m_cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);

    resize(minimumSizeHint().expandedTo(QSize(620, 380)));
}

// Can be called again, as each call rebuilds the list and resets the box and buttons. equalCount
// adds matching values that are not in entries. Only the emptiness of identity is tested and its
// text is not shown, so anything the user should read about it has to be in warnings.
void CApplyDcfDialog::populate(const QString& fileName, int nodeId, const QVector<SEntry>& entries, int equalCount,
                               const QStringList& warnings, const QStringList& identity)
{
    m_differenceListView->clear();
    int differing = 0;
    for (const SEntry& e : entries) {
        // An unreadable entry is listed even if both texts happen to match, because its
        // deviceValue is then the reason for the failure and not a value.
        if (e.readable && e.fileValue == e.deviceValue)
            continue;
        ++differing;
        QTreeWidgetItem* item = new QTreeWidgetItem(m_differenceListView);
        // Entries named as a DCF names their sections: "2000sub0".
        item->setText(0, QString("%1sub%2: %3")
                             .arg(QString::number(e.index, 16).toUpper().rightJustified(4, QLatin1Char('0')),
                                  QString::number(e.subIndex, 16).toUpper(), e.name));
        item->setText(1, e.fileValue);
        item->setText(2, e.deviceValue);
        if (!e.readable) {
            item->setForeground(2, palette().color(QPalette::Disabled, QPalette::Text));
            item->setToolTip(2, tr("The device value could not be read: %1").arg(e.deviceValue));
        }
    }
    for (int column = 0; column < 3; ++column)
        m_differenceListView->resizeColumnToContents(column);

    const QString file = QFileInfo(fileName).fileName();
    // With 5 entries, one of them equal, and an equalCount of 10, total is 15 while differing is
    // 4.
    const int total = entries.size() + equalCount;
    if (total == 0)
        m_summaryLabel->setText(
            tr("The file %1 holds no value that can be written to node #%2.").arg(file).arg(nodeId));
    else if (differing == 0)
        m_summaryLabel->setText(tr("Node #%1 already holds all %2 values of the file %3. Apply writes them again.")
                                    .arg(nodeId)
                                    .arg(total)
                                    .arg(file));
    else
        m_summaryLabel->setText(tr("Applying the file %1 changes %2 of its %3 values on node #%4:")
                                    .arg(file)
                                    .arg(differing)
                                    .arg(total)
                                    .arg(nodeId));
    m_differenceListView->setVisible(differing > 0);
    m_warningLabel->setText(warnings.join("\n"));
    m_warningLabel->setVisible(!warnings.isEmpty());
    // Another device: nothing is written without the explicit choice.
    m_anywayCheckBox->setChecked(false);
    // Stays hidden when total is 0, since ticking it would enable Apply with nothing to write.
    m_anywayCheckBox->setVisible(!identity.isEmpty() && total > 0);
    m_applyPushButton->setEnabled(total > 0 && identity.isEmpty());
    m_cancelPushButton->setDefault(true);
    m_cancelPushButton->setFocus();
}

bool CApplyDcfDialog::applyAnyway() const
{
    // isHidden reports only an explicit hide of the box itself, so the answer still holds after
    // the dialog has closed; isVisible would be false by then.
    return !m_anywayCheckBox->isHidden() && m_anywayCheckBox->isChecked();
}

int CApplyDcfDialog::differenceCount() const
{
    // Equals the differing count of the last populate, unreadable entries included, since each
    // such entry adds one top-level row.
    return m_differenceListView->topLevelItemCount();
}

const char* CApplyDcfDialog::version()
{
    return VCS_ID;
}
