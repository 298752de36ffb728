/*
 * Builds the form in code, fills its name list from the settings store and hands the chosen name
 * back as a C string. The constructor loads the stored names, and OK closes the dialog only when
 * the name field holds text. The caller then reads the name with getInterface(), which also moves
 * it to the top of the list, and afterwards keeps the list with saveSettings(). Saving first could
 * miss a freshly typed name. Loading and saving share one key scheme, so the name on top is the
 * one preselected next time.
 */
#include "app/InitInterfaceDialog.h"
#include "app/InitInterfaceDialog_vcsid.h"
#include "app/TessaroSettings.h"

#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
const int kMaxInterfaces = 10;
// A row of kBaudrates counted from 0, not a rate, so it has to follow any change in the order of
// that table.
const int kDefaultBaudrate = 3;  // 250 kbit/s
// The order is part of the interface: getBaudrate() returns the row, so "1000" is 0 and "10" is 8.
// Inserting or sorting entries changes what callers receive.
const char* const kBaudrates[] = {"1000", "800", "500", "250", "125", "100", "50", "20", "10"};

// Positions count from 1, so position 1 gives "/Tessarium/Used Interfaces/Interface1". Changing
// any part of the path leaves the lists already stored unread.
QString interfaceKey(int position)
{
    return QString("/%1/%2/%3%4").arg("Tessarium", "Used Interfaces", "Interface", QString::number(position));
}
}  // namespace

CInitInterfaceDialog::CInitInterfaceDialog(QWidget* parent, const char* name)
    : QDialog(parent)
{
    // A null or empty name falls back to the fixed object name.
    setObjectName(name && *name ? QString::fromLatin1(name) : QStringLiteral("Initialize Interface dialog"));

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("Initialize CAN Interface layout");
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);

    auto* upper = new QGridLayout();
    upper->setObjectName("local upper layout");
    upper->setSpacing(6);

    const QString interfaceHelp = "Enter a interface name or select one fron the list";
    auto* interfaceLabel = new QLabel("&Interface:", this);
    interfaceLabel->setObjectName("Interface text label");
    interfaceLabel->setWhatsThis(interfaceHelp);
    upper->addWidget(interfaceLabel, 0, 0);

    m_interfaceComboBox = new QComboBox(this);
    m_interfaceComboBox->setObjectName("Interface combo box");
    m_interfaceComboBox->setEditable(true);
    // This holds back duplicates typed by the user only; items inserted by code are not checked,
    // which is why getInterface() removes the old row itself.
    m_interfaceComboBox->setDuplicatesEnabled(false);
    m_interfaceComboBox->setInsertPolicy(QComboBox::InsertAtTop);
    // Interface names are case-sensitive: completing "CAN0" to a listed
    // "can0" would initialise another interface than the one typed.
    m_interfaceComboBox->completer()->setCaseSensitivity(Qt::CaseSensitive);
    m_interfaceComboBox->setToolTip("Interface to initialize");
    m_interfaceComboBox->setWhatsThis(interfaceHelp);
    upper->addWidget(m_interfaceComboBox, 0, 1, 1, 4);
    interfaceLabel->setBuddy(m_interfaceComboBox);

    const QString baudHelp = "Select a baud rate for CAN communication.";
    auto* baudLabel = new QLabel("&Baud rate:", this);
    baudLabel->setObjectName("Baud rate text label");
    baudLabel->setWhatsThis(baudHelp);
    upper->addWidget(baudLabel, 1, 0);

    m_baudrateComboBox = new QComboBox(this);
    m_baudrateComboBox->setObjectName("Baud rate combo box");
    m_baudrateComboBox->setToolTip("Baud rate for CAN communication");
    m_baudrateComboBox->setWhatsThis(baudHelp);
    upper->addWidget(m_baudrateComboBox, 1, 1);
    baudLabel->setBuddy(m_baudrateComboBox);

    auto* kbpsLabel = new QLabel("Kbps (CiA Bit-timing)", this);
    kbpsLabel->setObjectName("Kbps text label");
    kbpsLabel->setWhatsThis(baudHelp);
    upper->addWidget(kbpsLabel, 1, 2);

    const QString nodeHelp = "Enter the Node-Id. for the CANopen Master.";
    auto* nodeLabel = new QLabel("&Node-Id.:", this);
    nodeLabel->setObjectName("Node-Id. text label");
    nodeLabel->setWhatsThis(nodeHelp);
    upper->addWidget(nodeLabel, 2, 0);

    m_masterIdSpinBox = new QSpinBox(this);
    m_masterIdSpinBox->setObjectName("nodeIdSpinBox");
    m_masterIdSpinBox->setRange(0, 127);
    m_masterIdSpinBox->setValue(0);
    m_masterIdSpinBox->setToolTip("Node-Id. of the CANopen Master");
    m_masterIdSpinBox->setWhatsThis(nodeHelp);
    upper->addWidget(m_masterIdSpinBox, 2, 1);
    nodeLabel->setBuddy(m_masterIdSpinBox);

    auto* masterLabel = new QLabel("for CANopen Master", this);
    masterLabel->setObjectName("Master text label");
    masterLabel->setWhatsThis(nodeHelp);
    upper->addWidget(masterLabel, 2, 2, 1, 2);
    upper->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 4);

    outer->addLayout(upper);
    outer->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* lower = new QHBoxLayout();
    lower->setObjectName("local lower layout");
    lower->setSpacing(6);
    lower->addItem(new QSpacerItem(91, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_okPushButton = new QPushButton("&OK", this);
    m_okPushButton->setObjectName("OK push button");
    // Set after the text, because a button text with an ampersand sets its own shortcut and
    // replaces an earlier one.
    m_okPushButton->setShortcut(QKeySequence("Alt+O"));
    m_okPushButton->setToolTip("Accept decisions");
    m_okPushButton->setWhatsThis("Accept selection and initialize the selected interface.");
    m_okPushButton->setDefault(true);
    lower->addWidget(m_okPushButton);

    m_cancelPushButton = new QPushButton("&Cancel", this);
    m_cancelPushButton->setObjectName("Cancel push button");
    m_cancelPushButton->setShortcut(QKeySequence("Alt+C"));
    m_cancelPushButton->setToolTip("Resistance is futile!");
    m_cancelPushButton->setWhatsThis("Leave without any action.");
    lower->addWidget(m_cancelPushButton);
    outer->addLayout(lower);

    // OK goes through the check for an empty name instead of straight to accept(); Cancel needs no
    // check and stores nothing.
    connect(m_okPushButton, &QPushButton::clicked, this, &CInitInterfaceDialog::acceptInitialize);
    connect(m_cancelPushButton, &QPushButton::clicked, this, &QDialog::reject);

    for (const char* rate : kBaudrates)
        m_baudrateComboBox->addItem(rate);
    // Must follow the filling: an index has no effect on an empty list, and the first item added
    // would otherwise stay selected, giving 1000 instead of 250.
    m_baudrateComboBox->setCurrentIndex(kDefaultBaudrate);

    loadSettings();

    // The bit rate is configured outside the program and the master's node-id
    // is never used: the controls only show the fixed values.
    for (QWidget* w : {static_cast<QWidget*>(m_baudrateComboBox), static_cast<QWidget*>(baudLabel),
                       static_cast<QWidget*>(kbpsLabel), static_cast<QWidget*>(m_masterIdSpinBox),
                       static_cast<QWidget*>(nodeLabel), static_cast<QWidget*>(masterLabel)})
        w->setEnabled(false);

    // Takes the larger value in each direction, so the layout's minimum is kept: a hint of 360 x
    // 150 gives 360 x 170.
    resize(minimumSizeHint().expandedTo(QSize(330, 170)));
    setWindowTitle("Initialize CAN Interface");
}

CInitInterfaceDialog::~CInitInterfaceDialog() = default;

// Reads the positions in ascending order and skips empty ones, so the list closes up: names stored
// at 1 and 3 become rows 0 and 1.
void CInitInterfaceDialog::loadSettings()
{
    CTessaroSettings settings;
    for (int i = 1; i <= kMaxInterfaces; ++i) {
        const QString entry = settings.value(interfaceKey(i), QString()).toString();
        if (!entry.isEmpty())
            m_interfaceComboBox->addItem(entry);
    }
    // With nothing stored the field stays empty, and OK refuses until a name is entered.
    if (m_interfaceComboBox->count() > 0)
        m_interfaceComboBox->setCurrentIndex(0);
}

// Row 0 goes to position 1, row 1 to position 2 and so on. Of twelve rows the first ten are
// written, which drops the names used longest ago as long as getInterface() keeps the newest on
// top.
void CInitInterfaceDialog::saveSettings()
{
    CTessaroSettings settings;
    const int n = qMin(m_interfaceComboBox->count(), kMaxInterfaces);
    for (int i = 0; i < n; ++i)
        settings.setValue(interfaceKey(i + 1), m_interfaceComboBox->itemText(i));
}

void CInitInterfaceDialog::acceptInitialize()
{
    // Tests the text in the field rather than the selected row, since a typed name need not be in
    // the list.
    if (m_interfaceComboBox->currentText().isEmpty()) {
        QMessageBox::warning(this, "Tessaro - Initialize Interface", "No interface given!\n\nPlease retry.",
                             QMessageBox::Ok);
        // Returning without accept() keeps the dialog open for another try.
        return;
    }
    accept();
}

// Changes the list as well as reading it: with can0, can1 listed, choosing can1 gives can1, can0,
// and typing can2 gives can2, can0, can1. The caller does not own the returned pointer, and each
// call refills the buffer behind it.
const char* CInitInterfaceDialog::getInterface()
{
    // Copied before the list is touched, because removing the current row changes the text in the
    // field.
    const QString text = m_interfaceComboBox->currentText();
    for (int i = 0; i < m_interfaceComboBox->count(); ++i) {
        if (m_interfaceComboBox->itemText(i) == text) {
            m_interfaceComboBox->removeItem(i);
            break;
        }
    }
    m_interfaceComboBox->insertItem(0, text);
    m_interfaceComboBox->setCurrentIndex(0);
    // The member keeps the converted bytes alive; a pointer into a temporary would dangle on
    // return.
    m_interfaceName = text.toLocal8Bit();
    return m_interfaceName.constData();
}

int CInitInterfaceDialog::getBaudrate()
{
    // The box is disabled for the user, so this stays at 3 unless code selects another row.
    return m_baudrateComboBox->currentIndex();
}

const char* CInitInterfaceDialog::version()
{
    return VCS_ID;
}
