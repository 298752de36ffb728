/*
 * Lets the user pick a node-id and choose between on-line and off-line work. The spin box alone
 * holds the node-id: a double-click in the list writes into it and then takes the same path as the
 * Connect button. The two accepting paths differ only in m_connectFlag, which is set before the
 * dialog closes. A caller has to read the dialog's result first, then getConnectFlag(), and then
 * getNodeId().
 */
#include "app/ConnectNodeDialog.h"
#include "app/ConnectNodeDialog_vcsid.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// These limits feed the list, the spin box and the check in acceptConnect(). doubleClicked() turns
// a row into a node-id with a fixed + 1, and the range label is plain text, so both have to follow
// if a limit changes.
const int kFirstNodeId = 1;
const int kLastNodeId = 127;
}  // namespace

CConnectNodeDialog::CConnectNodeDialog(QWidget* parent, const char* name)
    : QDialog(parent)
{
    setObjectName(name && *name ? QString::fromLatin1(name) : QStringLiteral("Connect Node dialog"));

    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setObjectName("Connect Node layout");
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);

    m_nodeIdListBox = new QListWidget(this);
    m_nodeIdListBox->setObjectName("Node-Id. list box");
    m_nodeIdListBox->setToolTip(tr("Select a node-id."));
    m_nodeIdListBox->setWhatsThis(tr("Select the node-id. for the device to connect."));
    // The entries fill rows of equal cells, read left to right and scrolled
    // up and down, so the 127 nodes need only a few rows.
    m_nodeIdListBox->setViewMode(QListView::ListMode);
    m_nodeIdListBox->setFlow(QListView::LeftToRight);
    m_nodeIdListBox->setWrapping(true);
    m_nodeIdListBox->setResizeMode(QListView::Adjust);
    m_nodeIdListBox->setUniformItemSizes(true);
    const QFontMetrics metrics = m_nodeIdListBox->fontMetrics();
    // Measured with a three-digit label, so the shorter ones fit the same cell and the columns
    // line up at any font size.
    m_nodeIdListBox->setGridSize(
        QSize(metrics.horizontalAdvance(QStringLiteral("Node 127")) + 14, metrics.height() + 6));
    outer->addWidget(m_nodeIdListBox);

    QHBoxLayout* local = new QHBoxLayout();
    local->setObjectName("local layout");
    local->setSpacing(6);
    outer->addLayout(local);

    QGridLayout* left = new QGridLayout();
    left->setObjectName("local left layout");
    left->setSpacing(6);
    local->addLayout(left);

    QLabel* nodeIdLabel = new QLabel(tr("&Node-Id.:"), this);
    nodeIdLabel->setObjectName("Node-Id. text label");
    nodeIdLabel->setWhatsThis(tr("Enter a node-id."));
    left->addWidget(nodeIdLabel, 0, 0);

    m_nodeIdSpinBox = new QSpinBox(this);
    m_nodeIdSpinBox->setObjectName("Node-Id. spin box");
    m_nodeIdSpinBox->setRange(kFirstNodeId, kLastNodeId);
    m_nodeIdSpinBox->setValue(kFirstNodeId);
    m_nodeIdSpinBox->setToolTip(tr("Enter a node-id."));
    m_nodeIdSpinBox->setWhatsThis(tr("Enter the node-id. for the device to connect."));
    left->addWidget(m_nodeIdSpinBox, 0, 1);
    // The buddy makes the label's Alt+N move the focus to the spin box, so it can be set only once
    // the spin box exists.
    nodeIdLabel->setBuddy(m_nodeIdSpinBox);

    QLabel* rangeLabel = new QLabel(tr("(1,..,127)"), this);
    rangeLabel->setObjectName("1,..,127 text label");
    rangeLabel->setWhatsThis(tr("Enter a node-id."));
    left->addWidget(rangeLabel, 0, 2, 1, 2);

    m_searchPushButton = new QPushButton(tr("&Search node"), this);
    m_searchPushButton->setObjectName("Search node push button");
    m_searchPushButton->setShortcut(QKeySequence(tr("Alt+S")));
    m_searchPushButton->setToolTip(tr("Search a node"));
    m_searchPushButton->setWhatsThis(tr("Try to find a CANopen Node to connect the object dictionary to."));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take the Enter key. Switching it off here and for Offline keeps Enter on Connect.
    m_searchPushButton->setAutoDefault(false);
    left->addWidget(m_searchPushButton, 1, 1, 1, 2);
    left->addItem(new QSpacerItem(31, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 3);

    QVBoxLayout* right = new QVBoxLayout();
    right->setObjectName("local right layout");
    right->setSpacing(6);
    local->addLayout(right);

    m_connectPushButton = new QPushButton(tr("&Connect"), this);
    m_connectPushButton->setObjectName("Connect push button");
    m_connectPushButton->setShortcut(QKeySequence(tr("Alt+C")));
    m_connectPushButton->setToolTip(tr("On-line mode "));
    m_connectPushButton->setWhatsThis(tr("Connect the object dictionary to a CANopen device."));
    m_connectPushButton->setDefault(true);
    right->addWidget(m_connectPushButton);

    m_offlinePushButton = new QPushButton(tr("&Offline"), this);
    m_offlinePushButton->setObjectName("Offline push button");
    m_offlinePushButton->setShortcut(QKeySequence(tr("Alt+O")));
    m_offlinePushButton->setToolTip(tr("Off-line mode"));
    m_offlinePushButton->setWhatsThis(tr("Operate on the object dictionary in off-line mode."));
    m_offlinePushButton->setAutoDefault(false);
    right->addWidget(m_offlinePushButton);

    connect(m_nodeIdListBox, &QListWidget::itemDoubleClicked, this, &CConnectNodeDialog::doubleClicked);
    connect(m_connectPushButton, &QPushButton::clicked, this, &CConnectNodeDialog::acceptConnect);
    connect(m_offlinePushButton, &QPushButton::clicked, this, &CConnectNodeDialog::acceptOffline);
    connect(m_searchPushButton, &QPushButton::clicked, this, &CConnectNodeDialog::searchNode);

    // Entry at list position i stands for node-id i + 1.
    for (int n = kFirstNodeId; n <= kLastNodeId; ++n)
        m_nodeIdListBox->addItem(tr("Node %1").arg(n));

    // A dialog that is rejected without ever being accepted thus reports no connection.
    m_connectFlag = false;

    // Taken after all widgets are in the layout, as the hint depends on them. Width and height are
    // compared separately: a hint of 420 x 340 gives 500 x 340.
    QSize size = minimumSizeHint().expandedTo(QSize(500, 310));
    resize(size);
    setWindowTitle(tr("Connect a Node"));
}

CConnectNodeDialog::~CConnectNodeDialog()
{ }

int CConnectNodeDialog::getNodeId()
{
    return m_nodeIdSpinBox->value();
}

bool CConnectNodeDialog::getConnectFlag()
{
    return m_connectFlag;
}

void CConnectNodeDialog::doubleClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    int position = m_nodeIdListBox->row(item);
    if (position == -1)
        return;
    // Row 0 is node 1 and row 126 is node 127. The spin box has to be set first, because
    // acceptConnect() takes the node-id from there and not from the list.
    m_nodeIdSpinBox->setValue(position + 1);
    acceptConnect();
}

void CConnectNodeDialog::acceptConnect()
{
    int nodeId = m_nodeIdSpinBox->value();
    // The spin box's own range already keeps the value within these limits; the check matters if
    // that range is ever widened. On a bad value the dialog stays open for another try.
    if (nodeId >= kFirstNodeId && nodeId <= kLastNodeId) {
        m_connectFlag = true;
        accept();
    } else {
        QMessageBox::warning(this, tr("Tessaro - Connect a Node"), tr("Invalid node-id. given!\n\nPlease retry."),
                             QMessageBox::Ok);
    }
}

void CConnectNodeDialog::acceptOffline()
{
    // Cleared again here, since an earlier acceptance through Connect would have left it true in a
    // dialog that is shown twice.
    m_connectFlag = false;
    accept();
}

void CConnectNodeDialog::searchNode()
{
    QMessageBox::critical(this, tr("Tessaro - Search node"), tr("Sorry, not realized yet!"), QMessageBox::Ok);
}

const char* CConnectNodeDialog::version()
{
    return VCS_ID;
}
