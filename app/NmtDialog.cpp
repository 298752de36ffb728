/*
 * The node choice of the NMT commands (see NmtDialog.h).
 */
#include "app/NmtDialog.h"
#include "app/NmtDialog_vcsid.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Builds a small dialog that asks whether a command goes to one node or to all of them. The
// constructor creates the widgets, sets them from the node-id passed in and ties the spin box to
// its radio button. The dialog sends nothing itself: OK and Cancel only end it with accept or
// reject. After an accept the caller reads nodeId(), which takes its answer straight from the
// widgets.
const int kFirstNodeId = 1;
const int kLastNodeId = 127;
}  // namespace

CNmtDialog::CNmtDialog(const QString& command, int nodeId, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("NMT dialog");
    setWindowTitle(tr("Tessaro - %1").arg(command));

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setObjectName("NMT layout");
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);

    QGridLayout* choice = new QGridLayout();
    choice->setObjectName("NMT choice layout");
    choice->setSpacing(6);
    outer->addLayout(choice);

    // This button and the all-nodes button exclude each other because both have the dialog as
    // parent. Giving one of them another parent would end that unless a button group is added.
    m_nodeRadioButton = new QRadioButton(tr("&Node-Id.:"), this);
    m_nodeRadioButton->setObjectName("node radio button");
    m_nodeRadioButton->setToolTip(tr("Send the command to one node"));
    m_nodeRadioButton->setWhatsThis(tr("Send the NMT command to the node with the node-id. given beside."));
    choice->addWidget(m_nodeRadioButton, 0, 0);

    m_nodeIdSpinBox = new QSpinBox(this);
    m_nodeIdSpinBox->setObjectName("Node-Id. spin box");
    m_nodeIdSpinBox->setRange(kFirstNodeId, kLastNodeId);
    // A value outside 1 to 127 falls back to 1. So 0 (all nodes) shows 1 in the disabled box,
    // ready if the user switches to one node.
    m_nodeIdSpinBox->setValue(nodeId >= kFirstNodeId && nodeId <= kLastNodeId ? nodeId : kFirstNodeId);
    m_nodeIdSpinBox->setToolTip(tr("Enter a node-id."));
    m_nodeIdSpinBox->setWhatsThis(tr("Enter the node-id. of the device the NMT command goes to."));
    choice->addWidget(m_nodeIdSpinBox, 0, 1);

    QLabel* rangeLabel = new QLabel(tr("(1,..,127)"), this);
    rangeLabel->setObjectName("1,..,127 text label");
    rangeLabel->setWhatsThis(tr("Enter a node-id."));
    choice->addWidget(rangeLabel, 0, 2);

    m_allRadioButton = new QRadioButton(tr("&All nodes"), this);
    m_allRadioButton->setObjectName("all nodes radio button");
    m_allRadioButton->setToolTip(tr("Send the command to all nodes"));
    m_allRadioButton->setWhatsThis(tr("Send the NMT command to every node of the CANopen network at once."));
    choice->addWidget(m_allRadioButton, 1, 0, 1, 3);

    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->setObjectName("NMT buttons layout");
    buttons->setSpacing(6);
    buttons->addStretch(1);
    outer->addLayout(buttons);

    m_okPushButton = new QPushButton(command, this);
    m_okPushButton->setObjectName("OK push button");
    m_okPushButton->setToolTip(tr("Send the command"));
    m_okPushButton->setWhatsThis(tr("Send the NMT command to the chosen node or to all nodes."));
    // Enter presses this button. Cancel has autoDefault off, so it does not become the default
    // when it gets the focus.
    m_okPushButton->setDefault(true);
    buttons->addWidget(m_okPushButton);

    m_cancelPushButton = new QPushButton(tr("&Cancel"), this);
    m_cancelPushButton->setObjectName("Cancel push button");
    m_cancelPushButton->setToolTip(tr("Send nothing"));
    m_cancelPushButton->setWhatsThis(tr("Close the dialog without sending the NMT command."));
    m_cancelPushButton->setAutoDefault(false);
    buttons->addWidget(m_cancelPushButton);

    if (nodeId == 0)
        m_allRadioButton->setChecked(true);
    else
        m_nodeRadioButton->setChecked(true);
    // The radio button was checked before toggled is connected, so the first enabled state must be
    // set by hand; later changes come through the signal.
    m_nodeIdSpinBox->setEnabled(m_nodeRadioButton->isChecked());
    connect(m_nodeRadioButton, &QRadioButton::toggled, m_nodeIdSpinBox, &QWidget::setEnabled);
    connect(m_okPushButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);
    m_nodeIdSpinBox->setFocus();
    m_nodeIdSpinBox->selectAll();
}

CNmtDialog::~CNmtDialog() = default;

int CNmtDialog::nodeId() const
{
    // The spin box keeps its number while disabled, so the all-nodes button has to be asked first.
    return m_allRadioButton->isChecked() ? 0 : m_nodeIdSpinBox->value();
}

const char* CNmtDialog::version()
{
    return VCS_ID;
}
