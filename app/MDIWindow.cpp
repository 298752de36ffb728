#include "app/MDIWindow.h"
#include "app/MDIWindow_vcsid.h"

#include "app/ConnectNodeDialog.h"
#include "app/DeviceInfoDialog.h"
#include "app/DictionaryValues.h"
#include "app/ErrorText.h"
#include "app/InterfaceCall.h"
#include "app/NetSession.h"
#include "app/TessaroSettings.h"
#include "app/ValueStore.h"
#include "app/ValuesToolBar.h"

#include "access/CANopenAccess.h"
#include "access/ParamValue.h"

#include "dic/CANopenObject.h"
#include "dic/CANopenObjectEntry.h"
#include "dic/CANopenReader.h"

#include <QApplication>
#include <QCollator>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPair>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cctype>

namespace {

const int kMessageTime = 2000;
const unsigned char kNoEntry = 0xFF;
const char* const kDS301 = "CiA DS-301";
// The narrowest the object tree gets, in pixels.
const int kTreeMinimumWidth = 200;

QString displayKey()
{
    return QString("/%1/%2/%3").arg("Tessarium", "Settings", "Display");
}

/* "<hex number>: <name>", the number in lower-case hexadecimal digits,
 * right-aligned with blanks to `width` places; made in one piece, as the
 * tree of a large sheet makes one for every item. */
QString itemText(unsigned number, int width, const QString& name)
{
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%*x: ", width, number);
    QString text(n + name.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 0; i < n; ++i)
        out[i] = QLatin1Char(digits[i]);
    std::copy(name.cbegin(), name.cend(), out + n);
    return text;
}

/* Tree items compare their texts locale-aware, so every level of the tree is
 * ordered the way the user's locale sorts text. */
class CDictionaryItem : public QTreeWidgetItem
{
public:
    explicit CDictionaryItem(const QString& text)
        : QTreeWidgetItem(QStringList(text))
        , m_sortKey(collator().sortKey(text))
    { }
    CDictionaryItem(QTreeWidgetItem* parent, const QString& text)
        : QTreeWidgetItem(parent)
        , m_sortKey(collator().sortKey(text))
    {
        setText(0, text);
    }

    /* The texts in the locale's order, as QString::localeAwareCompare puts
     * them; the item's text does not change, so its collation key is made
     * once instead of at every comparison of the sort. */
    bool operator<(const QTreeWidgetItem& other) const override
    {
        if (const auto* item = dynamic_cast<const CDictionaryItem*>(&other))
            return m_sortKey.compare(item->m_sortKey) < 0;
        return QString::localeAwareCompare(text(0), other.text(0)) < 0;
    }

private:
    static const QCollator& collator()
    {
        static const QCollator instance(QLocale::system().collation());
        return instance;
    }

    QCollatorSortKey m_sortKey;
};

}  // namespace

/* Reads an item text of the form "<hex number>: <name>": optional blanks, a
 * hexadecimal number (optionally signed, optionally with 0x), a colon,
 * optional white space and at least one non-blank character.  The number is
 * kept modulo 2^32; callers truncate it to the index or sub-index width. */
bool CMDIWindow::readItemText(const QString& text, unsigned long& number)
{
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end && p->isSpace())
        ++p;
    bool negative = false;
    if (p < end && (*p == QLatin1Char('+') || *p == QLatin1Char('-'))) {
        negative = *p == QLatin1Char('-');
        ++p;
    }
    if (end - p >= 3 && *p == QLatin1Char('0') && (p[1] == QLatin1Char('x') || p[1] == QLatin1Char('X'))
        && std::isxdigit(static_cast<unsigned char>(p[2].toLatin1())))
        p += 2;
    unsigned long value = 0;
    int digits = 0;
    for (; p < end; ++p, ++digits) {
        char c = p->toLatin1();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = ((value << 4) | static_cast<unsigned long>(digit)) & 0xFFFFFFFFUL;
    }
    if (digits == 0 || p >= end || *p != QLatin1Char(':'))
        return false;
    ++p;
    while (p < end && p->isSpace())
        ++p;
    if (p >= end)
        return false;  // the name field is missing
    number = negative ? ((0UL - value) & 0xFFFFFFFFUL) : value;
    return true;
}

namespace {

/* Read-only line edits take the window's background colour so that they read
 * like labels whose text can still be selected and copied. */
QLineEdit* makeOutputLine(QWidget* parent, const QColor& background, const char* name)
{
    QLineEdit* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, background);
    edit->setPalette(palette);
    return edit;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QWidget* buddy, const QString& whatsThis)
{
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    label->setWhatsThis(whatsThis);
    return label;
}

/* A group of the attribute form: a titled box whose grid sticks to the top. */
QGroupBox* makeGroup(QWidget* parent, const char* name, const QString& title, QGridLayout*& grid)
{
    QGroupBox* group = new QGroupBox(title, parent);
    group->setObjectName(name);
    grid = new QGridLayout(group);
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    grid->setAlignment(Qt::AlignTop);
    return group;
}

/* A check box that shows an attribute of the data sheet: only the form sets
 * it; a click, the space bar or a shortcut leaves its state as it is. */
class CDisplayCheckBox : public QCheckBox
{
public:
    CDisplayCheckBox(const QString& text, QWidget* parent)
        : QCheckBox(text, parent)
    { }

protected:
    void nextCheckState() override { }
};

/* Sets a read-only line and shows its beginning, not its end. */
void showText(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
}

}  // namespace

CMDIWindow::CMDIWindow(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , m_CANopen(nullptr)
    , m_nodeId(0)
    , m_index(0)
    , m_subIndex(kNoEntry)
{
    if (name && *name)
        setObjectName(QString::fromLatin1(name));

    QWidget* central = new QWidget(this);
    central->setObjectName("client central widget");
    setCentralWidget(central);
    QVBoxLayout* windowLayout = new QVBoxLayout(central);
    windowLayout->setObjectName("client window layout");
    windowLayout->setContentsMargins(11, 11, 11, 11);
    windowLayout->setSpacing(6);
    const QColor background = central->palette().color(QPalette::Window);

    QSplitter* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setObjectName("client splitter window");
    windowLayout->addWidget(splitter);

    // The tree: one column whose label carries seven trailing blanks that
    // widen the initial column; header hidden; sorted by item text.
    m_dictionaryListView = new QTreeWidget(splitter);
    m_dictionaryListView->setObjectName("object dictionary list view");
    m_dictionaryListView->setColumnCount(1);
    m_dictionaryListView->setHeaderLabels(QStringList(tr("CANopen: Object dictionary") + "       "));
    m_dictionaryListView->setRootIsDecorated(true);
    m_dictionaryListView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_dictionaryListView->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_dictionaryListView->header()->hide();
    m_dictionaryListView->setSortingEnabled(true);
    m_dictionaryListView->sortByColumn(0, Qt::AscendingOrder);
    m_dictionaryListView->setToolTip(tr("Object Dictionary"));
    m_dictionaryListView->installEventFilter(this);
    m_dictionaryListView->viewport()->installEventFilter(this);
    // The tree keeps room for its texts however small the window gets.
    m_dictionaryListView->setMinimumWidth(kTreeMinimumWidth);
    splitter->setChildrenCollapsible(false);

    QWidget* form = new QWidget(splitter);
    form->setObjectName("object attributes form widget");
    QVBoxLayout* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(11, 11, 11, 11);
    formLayout->setSpacing(6);

    QGridLayout* grid = nullptr;

    // Object description.
    m_objectGroupBox = makeGroup(form, "object description group box", tr("Object description"), grid);
    m_objectDescription.m_nameLineEdit = makeOutputLine(m_objectGroupBox, background, "object name line edit");
    m_objectDescription.m_codeLineEdit = makeOutputLine(m_objectGroupBox, background, "object code line edit");
    m_objectDescription.m_typeLineEdit = makeOutputLine(m_objectGroupBox, background, "object data type line edit");
    m_objectDescription.m_compoundCheckBox = new CDisplayCheckBox(tr("Compound object"), m_objectGroupBox);
    m_objectDescription.m_compoundCheckBox->setObjectName("compound object check box");
    m_objectDescription.m_mandatoryCheckBox = new CDisplayCheckBox(tr("Mandatory object"), m_objectGroupBox);
    m_objectDescription.m_mandatoryCheckBox->setObjectName("mandatory object check box");
    grid->addWidget(makeLabel(m_objectGroupBox, "object name text label", tr("Object name:"),
                              m_objectDescription.m_nameLineEdit, tr("Name of the object.")),
                    0, 0);
    grid->addWidget(m_objectDescription.m_nameLineEdit, 0, 1);
    grid->addWidget(makeLabel(m_objectGroupBox, "object code text label", tr("Object code:"),
                              m_objectDescription.m_codeLineEdit, tr("Object code: VAR, ARRAY, RECORD, ....")),
                    1, 0);
    grid->addWidget(m_objectDescription.m_codeLineEdit, 1, 1);
    grid->addWidget(m_objectDescription.m_compoundCheckBox, 1, 2);
    grid->addWidget(makeLabel(m_objectGroupBox, "object data type text label", tr("Data type:"),
                              m_objectDescription.m_typeLineEdit, tr("Data type of the object.")),
                    2, 0);
    grid->addWidget(m_objectDescription.m_typeLineEdit, 2, 1);
    grid->addWidget(m_objectDescription.m_mandatoryCheckBox, 2, 2);
    formLayout->addWidget(m_objectGroupBox);

    // Entry description.
    m_entryGroupBox = makeGroup(form, "entry description group box", tr("Entry description"), grid);
    m_entryDescription.m_nameLineEdit = makeOutputLine(m_entryGroupBox, background, "parameter name line edit");
    m_entryDescription.m_typeLineEdit = makeOutputLine(m_entryGroupBox, background, "parameter data type line edit");
    m_entryDescription.m_accessLineEdit = makeOutputLine(m_entryGroupBox, background, "access type line edit");
    m_entryDescription.m_rangeLineEdit = makeOutputLine(m_entryGroupBox, background, "value range line edit");
    m_entryDescription.m_defaultLineEdit = makeOutputLine(m_entryGroupBox, background, "default value line edit");
    m_entryDescription.m_mandatoryCheckBox = new CDisplayCheckBox(tr("Mandatory entry"), m_entryGroupBox);
    m_entryDescription.m_mandatoryCheckBox->setObjectName("mandatory entry check box");
    m_entryDescription.m_mappingCheckBox = new CDisplayCheckBox(tr("PDO Mapping"), m_entryGroupBox);
    m_entryDescription.m_mappingCheckBox->setObjectName("mapped entry check box");
    grid->addWidget(makeLabel(m_entryGroupBox, "parameter name text label", tr("Parameter name:"),
                              m_entryDescription.m_nameLineEdit, tr("Name of the parameter.")),
                    0, 0);
    grid->addWidget(m_entryDescription.m_nameLineEdit, 0, 1);
    grid->addWidget(makeLabel(m_entryGroupBox, "parameter data type text label", tr("Data type:"),
                              m_entryDescription.m_typeLineEdit, tr("Data type of the parameter.")),
                    1, 0);
    grid->addWidget(m_entryDescription.m_typeLineEdit, 1, 1);
    grid->addWidget(m_entryDescription.m_mandatoryCheckBox, 1, 2);
    grid->addWidget(makeLabel(m_entryGroupBox, "access type text label", tr("Access type:"),
                              m_entryDescription.m_accessLineEdit, tr("Access type of the parameter.")),
                    2, 0);
    grid->addWidget(m_entryDescription.m_accessLineEdit, 2, 1);
    grid->addWidget(m_entryDescription.m_mappingCheckBox, 2, 2);
    grid->addWidget(makeLabel(m_entryGroupBox, "value range text label", tr("Value range:"),
                              m_entryDescription.m_rangeLineEdit, tr("Value range of the parameter if given.")),
                    3, 0);
    grid->addWidget(m_entryDescription.m_rangeLineEdit, 3, 1);
    grid->addWidget(makeLabel(m_entryGroupBox, "default value text label", tr("Default value:"),
                              m_entryDescription.m_defaultLineEdit, tr("Default value of the parameter if given.")),
                    4, 0);
    grid->addWidget(m_entryDescription.m_defaultLineEdit, 4, 1);
    formLayout->addWidget(m_entryGroupBox);

    // Data access.
    m_accessGroupBox = makeGroup(form, "data access group box", tr("Data access"), grid);
    m_dataAccess.m_inputLineEdit = new QLineEdit(m_accessGroupBox);
    m_dataAccess.m_inputLineEdit->setObjectName("new value line edit");
    m_dataAccess.m_outputLineEdit = makeOutputLine(m_accessGroupBox, background, "actual value line edit");
    m_dataAccess.m_sendPushButton = new QPushButton(tr("&Send"), m_accessGroupBox);
    m_dataAccess.m_sendPushButton->setObjectName("send push button");
    m_dataAccess.m_readPushButton = new QPushButton(tr("&Read"), m_accessGroupBox);
    m_dataAccess.m_readPushButton->setObjectName("read push button");
    grid->addWidget(makeLabel(m_accessGroupBox, "new value text label", tr("Enter new &value:"),
                              m_dataAccess.m_inputLineEdit, tr("Input field to enter a new parameter value.")),
                    0, 0);
    grid->addWidget(m_dataAccess.m_inputLineEdit, 0, 1);
    grid->addWidget(m_dataAccess.m_sendPushButton, 0, 2);
    grid->addWidget(makeLabel(m_accessGroupBox, "actual value text label", tr("Parameter value:"),
                              m_dataAccess.m_outputLineEdit, tr("Actual parameter value read from the device.")),
                    1, 0);
    grid->addWidget(m_dataAccess.m_outputLineEdit, 1, 1);
    grid->addWidget(m_dataAccess.m_readPushButton, 1, 2);
    QHBoxLayout* modeLayout = new QHBoxLayout();
    modeLayout->setObjectName("display mode buttons layout");
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(6);
    // The three radio buttons share the group box as parent and so exclude
    // each other.
    m_dataAccess.m_hexRadioButton = new QRadioButton(tr("&hexadecimal"), m_accessGroupBox);
    m_dataAccess.m_hexRadioButton->setObjectName("hex radio button");
    m_dataAccess.m_decRadioButton = new QRadioButton(tr("&decimal"), m_accessGroupBox);
    m_dataAccess.m_decRadioButton->setObjectName("dec radio button");
    m_dataAccess.m_octRadioButton = new QRadioButton(tr("&octal"), m_accessGroupBox);
    m_dataAccess.m_octRadioButton->setObjectName("oct radio button");
    modeLayout->addWidget(m_dataAccess.m_hexRadioButton);
    modeLayout->addWidget(m_dataAccess.m_decRadioButton);
    modeLayout->addWidget(m_dataAccess.m_octRadioButton);
    grid->addLayout(modeLayout, 2, 1);
    formLayout->addWidget(m_accessGroupBox);

    formLayout->addItem(new QSpacerItem(6, 11, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Tool tips.
    m_objectDescription.m_nameLineEdit->setToolTip(tr("Object name"));
    m_objectDescription.m_codeLineEdit->setToolTip(tr("Object code"));
    m_objectDescription.m_typeLineEdit->setToolTip(tr("Data type"));
    m_objectDescription.m_compoundCheckBox->setToolTip(tr("If it is an ARRAY or a RECORD"));
    m_objectDescription.m_mandatoryCheckBox->setToolTip(tr("If it is a mandatory object"));
    m_entryDescription.m_nameLineEdit->setToolTip(tr("Parameter name"));
    m_entryDescription.m_typeLineEdit->setToolTip(tr("Data type"));
    m_entryDescription.m_accessLineEdit->setToolTip(tr("Access type"));
    m_entryDescription.m_rangeLineEdit->setToolTip(tr("Value range"));
    m_entryDescription.m_defaultLineEdit->setToolTip(tr("Default value"));
    m_entryDescription.m_mandatoryCheckBox->setToolTip(tr("If it is a mandatory entry"));
    m_entryDescription.m_mappingCheckBox->setToolTip(tr("If it is mapped into a PDO"));
    m_dataAccess.m_inputLineEdit->setToolTip(tr("New parameter value"));
    m_dataAccess.m_outputLineEdit->setToolTip(tr("Actual parameter value"));
    m_dataAccess.m_hexRadioButton->setToolTip(tr("Display actual value in hexadecimal format"));
    m_dataAccess.m_decRadioButton->setToolTip(tr("Display actual value in decimal format"));
    m_dataAccess.m_octRadioButton->setToolTip(tr("Display actual value in octal format"));
    m_dataAccess.m_sendPushButton->setToolTip(tr("Send the entered parameter value"));
    m_dataAccess.m_readPushButton->setToolTip(tr("Read the parameter value"));

    // What's-this texts (labels got theirs above).
    central->setWhatsThis(
        tr("The Object Dictionary window displays the CANopen object dictionary of a CANopen device taken either "
           "from an EDS-File or from a XML-File. On the left side of the window all objects are listed in a tree "
           "view order by categories. To navigate through the object tree use either the cursor-up/-down keys or "
           "click with the mouse on an item. On the right side all attributes and attribute values of the "
           "highlighted object are shown."));
    m_objectDescription.m_nameLineEdit->setWhatsThis(tr("Name of the object."));
    m_objectDescription.m_codeLineEdit->setWhatsThis(tr("Object code: VAR, ARRAY, RECORD, ...."));
    m_objectDescription.m_typeLineEdit->setWhatsThis(tr("Data type of the object."));
    m_entryDescription.m_nameLineEdit->setWhatsThis(tr("Name of the parameter."));
    m_entryDescription.m_typeLineEdit->setWhatsThis(tr("Data type of the parameter."));
    m_entryDescription.m_accessLineEdit->setWhatsThis(tr("Access type of the parameter."));
    m_entryDescription.m_rangeLineEdit->setWhatsThis(tr("Value range of the parameter if given."));
    m_entryDescription.m_defaultLineEdit->setWhatsThis(tr("Default value of the parameter if given."));
    m_dataAccess.m_inputLineEdit->setWhatsThis(tr("Input field to enter a new parameter value."));
    m_dataAccess.m_outputLineEdit->setWhatsThis(tr("Actual parameter value read from the device."));
    m_objectDescription.m_compoundCheckBox->setWhatsThis(tr("The check mark is set in case of an ARRAY or a RECORD."));
    m_objectDescription.m_mandatoryCheckBox->setWhatsThis(
        tr("The check mark is set if the object is a mandatory object."));
    m_entryDescription.m_mandatoryCheckBox->setWhatsThis(
        tr("The check mark is set if the entry is a mandatory parameter."));
    m_entryDescription.m_mappingCheckBox->setWhatsThis(tr("The check mark is set if the entry is mapped into a PDO."));
    m_dataAccess.m_hexRadioButton->setWhatsThis(
        tr("Radio button to display the actual parameter value in hexadecimal format."));
    m_dataAccess.m_decRadioButton->setWhatsThis(
        tr("Radio button to display the actual parameter value in decimal format."));
    m_dataAccess.m_octRadioButton->setWhatsThis(
        tr("Radio button to display the actual parameter value in octal format."));
    m_dataAccess.m_sendPushButton->setWhatsThis(tr("Push button to send the entered parameter value to the device."));
    m_dataAccess.m_readPushButton->setWhatsThis(tr("Push button to read the parameter value from the device."));

    // Signals.  The Return key on the tree is caught by eventFilter().  The
    // form follows the tree's current item however it moves (arrow keys,
    // Page Up/Down, Home/End, typing a name); a mouse press that makes an
    // item current is one selection, not two, so it reads the entry once.
    connect(m_dictionaryListView, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item, int) {
        if (item != nullptr && item == m_followedItem) {
            m_followedItem = nullptr;
            return;
        }
        mouseLeftPressed(item);
    });
    connect(m_dictionaryListView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                // The first current item comes with the tree getting the focus
                // and stands for the empty form already shown.
                if (current == nullptr || previous == nullptr)
                    return;
                m_followedItem = current;
                mouseLeftPressed(current);
            });
    connect(m_dataAccess.m_sendPushButton, &QPushButton::clicked, this, &CMDIWindow::buttonSendClicked);
    connect(m_dataAccess.m_inputLineEdit, &QLineEdit::returnPressed, this, &CMDIWindow::buttonSendClicked);
    connect(m_dataAccess.m_readPushButton, &QPushButton::clicked, this, &CMDIWindow::buttonReadClicked);
    connect(m_dataAccess.m_hexRadioButton, &QRadioButton::clicked, this, &CMDIWindow::buttonHexClicked);
    connect(m_dataAccess.m_decRadioButton, &QRadioButton::clicked, this, &CMDIWindow::buttonDecClicked);
    connect(m_dataAccess.m_octRadioButton, &QRadioButton::clicked, this, &CMDIWindow::buttonOctClicked);

    // The display mode is one setting for the whole program.  A stored value
    // outside 0 to 2 checks no button but is kept as the mode all the same.
    {
        CTessaroSettings settings;
        m_dataAccess.m_displayMode = static_cast<TDisplayMode>(settings.value(displayKey(), 0).toInt());
    }
    m_dataAccess.m_hexRadioButton->setChecked(m_dataAccess.m_displayMode == modeHex);
    m_dataAccess.m_decRadioButton->setChecked(m_dataAccess.m_displayMode == modeDec);
    m_dataAccess.m_octRadioButton->setChecked(m_dataAccess.m_displayMode == modeOct);

    // The display-mode buttons keep their mnemonics (Alt+H, Alt+D, Alt+O),
    // but only while the focus is inside the data access box: everywhere
    // else those keys belong to the main window's menus (&Device, &Help).
    // The buttons' own window-wide shortcuts are given up; the box's widgets
    // claim the three keys themselves (eventFilter).
    for (QRadioButton* button :
         {m_dataAccess.m_hexRadioButton, m_dataAccess.m_decRadioButton, m_dataAccess.m_octRadioButton})
        button->setShortcut(QKeySequence());
    const QList<QWidget*> accessWidgets = m_accessGroupBox->findChildren<QWidget*>();
    for (QWidget* widget : accessWidgets)
        widget->installEventFilter(this);

    // The values of the whole dictionary: the tree's value column and the
    // "Values" tool bar.  Their status texts are the window's.
    m_dictionaryValues = new CDictionaryValues(*this, m_dictionaryListView, m_dictionary);
    m_valuesToolBar = new CValuesToolBar(*this, *m_dictionaryValues);
    connect(m_valuesToolBar, &CValuesToolBar::message, this,
            [this](const QString& text) { emit message(text, kMessageTime); });

    resize(minimumSizeHint().expandedTo(QSize(720, 400)));
}

CMDIWindow::~CMDIWindow()
{
    // The tree lets go of its items after this object's members are gone.
    disconnect(m_dictionaryListView, nullptr, this, nullptr);
}

/* The display-mode button whose mnemonic the key event carries (Alt and the
 * underlined letter), or null. */
QRadioButton* CMDIWindow::modeButtonFor(const QKeyEvent* key) const
{
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
        return nullptr;
    for (QRadioButton* button :
         {m_dataAccess.m_hexRadioButton, m_dataAccess.m_decRadioButton, m_dataAccess.m_octRadioButton}) {
        if (QKeySequence::mnemonic(button->text())
            == QKeySequence(QKeyCombination(Qt::AltModifier, static_cast<Qt::Key>(key->key()))))
            return button;
    }
    return nullptr;
}

bool CMDIWindow::openDocument(const QString& fileName, CCANopenAccess* CANopen)
{
    if (!loadDocument(fileName))
        return false;

    if (CANopen) {
        // Created on the stack with the window as parent: it is gone when the
        // choice has been read, instead of piling up until the window closes.
        CConnectNodeDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        m_nodeId = dialog.getConnectFlag() ? static_cast<unsigned char>(dialog.getNodeId()) : 0;
        m_CANopen = CANopen;
    }
    showDocument(fileName);
    return true;
}

bool CMDIWindow::openDocument(const QString& fileName, CCANopenAccess* CANopen, unsigned char nodeId)
{
    // The node is known already: no connect dialog, and the tree, its value
    // column and the tool bar are set up for the connected document at once.
    if (!loadDocument(fileName))
        return false;
    m_CANopen = CANopen;
    m_nodeId = CANopen != nullptr ? nodeId : 0;
    m_nodeDocument = isConnected();
    showDocument(fileName);
    return true;
}

bool CMDIWindow::loadDocument(const QString& fileName)
{
    // The loader reads a file that cannot be opened as an empty data sheet;
    // a document that does not exist or cannot be read fails to load here, so
    // that it is reported and leaves the recently used files.
    int loaded = 0;
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        file.close();
        CCANopenReader reader(&m_dictionary, CCANopen::typeEDS);
        loaded = reader.load(fileName.toLocal8Bit().constData());
    }
    if (loaded == 0) {
        const QString text = tr("File %1 could not be loaded").arg(fileName);
        emit message(text, kMessageTime);
        QMessageBox::critical(this, tr("Tessaro - Load document"), text, QMessageBox::Ok);
        return false;
    }
    return true;
}

void CMDIWindow::showDocument(const QString& fileName)
{
    populateDictionaryList();
    m_fileName = fileName;
    setWindowTitle(documentCaption(fileName, isConnected() ? m_nodeId : 0));

    if (isConnected())
        emit message(tr("File %1 loaded and connected to node #%2").arg(fileName, QString::number(m_nodeId)),
                     kMessageTime);
    else
        emit message(tr("File %1 loaded in off-line mode").arg(fileName), kMessageTime);
}

QString CMDIWindow::documentCaption(const QString& fileName, int nodeId)
{
    // Two documents of one data sheet differ by their node in the caption
    // and in the Windows menu.
    const QString dash = QStringLiteral(" ") + QChar(0x2014) + QStringLiteral(" ");
    if (nodeId > 0 && nodeId <= 127)
        return fileName + dash + tr("node %1").arg(nodeId);
    return fileName + dash + tr("off-line");
}

void CMDIWindow::showDeviceInfo()
{
    CDeviceInfoDialog dialog(this);
    if (!dialog.populate(&m_dictionary))
        emit message(tr("No device info present"), kMessageTime);
    dialog.exec();
}

void CMDIWindow::closeEvent(QCloseEvent* event)
{
    // A document window can always be closed; nothing is asked or saved.
    event->accept();
}

bool CMDIWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dictionaryListView->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A new press: the item it presses is selected again even when the
        // keys made it current before.
        m_followedItem = nullptr;
        return QMainWindow::eventFilter(watched, event);
    }
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && watched->isWidgetType()
        && m_accessGroupBox->isAncestorOf(static_cast<QWidget*>(watched))) {
        QKeyEvent* key = static_cast<QKeyEvent*>(event);
        if (QRadioButton* button = modeButtonFor(key)) {
            if (event->type() == QEvent::ShortcutOverride) {
                // Keeps the key from the window-wide shortcuts (the menus).
                event->accept();
            } else {
                button->setFocus(Qt::ShortcutFocusReason);
                button->click();
            }
            return true;
        }
    }
    if (watched == m_dictionaryListView && event->type() == QEvent::KeyPress) {
        QKeyEvent* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            returnKeyPressed(m_dictionaryListView->currentItem());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

/* Fills the tree once: root, categories by profile number (chapters below
 * them), objects, and the entries of compound objects.  Items are created with
 * sorting suspended and sorted once at the end, so filling stays n log n. */
void CMDIWindow::populateDictionaryList()
{
    QTreeWidget* view = m_dictionaryListView;
    view->setSortingEnabled(false);
    view->setUpdatesEnabled(false);

    // The tree is built apart from the view and handed to it whole: every
    // item added to a shown tree would be announced to the view on its own.
    QTreeWidgetItem* root
        = new CDictionaryItem(isConnected() ? tr("CANopen: Node #%1").arg(m_nodeId) : tr("CANopen: Object dictionary"));

    // The first child of a category-level item with a given text, as the
    // "look among the children for that text" rule finds it.
    QHash<QPair<QTreeWidgetItem*, QString>, QTreeWidgetItem*> children;
    auto childOf = [&children](QTreeWidgetItem* parent, const QString& text) -> QTreeWidgetItem* {
        QTreeWidgetItem*& item = children[qMakePair(parent, text)];
        if (!item)
            item = new CDictionaryItem(parent, text);
        return item;
    };
    auto note = [&children](QTreeWidgetItem* parent, QTreeWidgetItem* item) {
        QTreeWidgetItem*& first = children[qMakePair(parent, item->text(0))];
        if (!first)
            first = item;
    };

    // Only the categories of profiles are searched for chapters, so only
    // their objects need noting; "Other objects" is one of them only when a
    // profile bears that name.
    const QString others = tr("Other objects");
    bool othersSearched = false;
    const int objects = m_dictionary.m_objectArray.count();
    for (int i = 0; i < objects && !othersSearched; ++i)
        if (const CCANopenObject* object = m_dictionary.m_objectArray[i])
            othersSearched = object->getProfileNumber() == others;
    // Neighbouring objects mostly share their category: the last one found
    // at the top is tried first.
    QString lastCategory;
    QTreeWidgetItem* lastCategoryItem = nullptr;
    auto category = [&](const QString& text) {
        if (!lastCategoryItem || text != lastCategory) {
            lastCategoryItem = childOf(root, text);
            lastCategory = text;
        }
        return lastCategoryItem;
    };

    QTreeWidgetItem* ds301 = nullptr;
    for (int i = 0; i < objects; ++i) {
        CCANopenObject* object = m_dictionary.m_objectArray[i];
        if (!object)
            continue;
        const QString text = itemText(object->getIndex(), 1, object->getName());
        const QString number = object->getProfileNumber();

        QTreeWidgetItem* parent;
        bool searched;
        if (number == QLatin1String(kDS301)) {
            parent = category(QString::fromLatin1(kDS301));
            ds301 = parent;
            searched = false;
        } else if (!number.isEmpty()) {
            parent = category(number);
            searched = true;
            const QString chapter = object->getProfileChapter();
            if (!chapter.isEmpty())
                parent = childOf(parent, chapter);
        } else {
            parent = category(others);
            searched = othersSearched;
        }
        QTreeWidgetItem* objectItem = new CDictionaryItem(parent, text);
        if (searched && parent->parent() == root)
            note(parent, objectItem);  // objects directly in a category count as its children too

        const int entries = object->m_objectEntryArray.count();
        const CCANopenObject::TObjectClass objectClass = object->getClass();
        if (objectClass == CCANopenObject::classARRAY || objectClass == CCANopenObject::classRECORD || entries > 1) {
            for (int j = 0; j < entries; ++j) {
                CCANopenObjectEntry* entry = object->m_objectEntryArray[j];
                if (!entry)
                    continue;
                // The sub-index in hex, right-aligned in two places.
                new CDictionaryItem(objectItem, itemText(entry->getSubindex(), 2, entry->getName()));
            }
        }
    }

    view->addTopLevelItem(root);
    // Sorting starts in the order of the header's indicator; set first, it
    // makes the one sort that enabling does the ascending one.
    view->header()->setSortIndicator(0, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    if (ds301)
        ds301->setExpanded(true);
    root->setExpanded(true);
    // The column keeps a manual width, set to the open items' texts (again
    // whenever an item is opened) so that long names scroll sideways instead
    // of being cut.
    view->resizeColumnToContents(0);
    connect(
        view, &QTreeWidget::itemExpanded, view, [view] { view->resizeColumnToContents(0); }, Qt::QueuedConnection);
    view->setUpdatesEnabled(true);

    // A connected document shows the values read from its node beside the
    // names; the Values tool bar follows the document.
    m_dictionaryValues->treeFilled();
    m_valuesToolBar->updateValueActions();
}

/* Derives the selection from the item texts: an item reading "<hex>: <name>"
 * under a parent that reads the same way is an entry; under any other parent
 * it is an object.  Root, category and chapter items select nothing. */
void CMDIWindow::mouseLeftPressed(QTreeWidgetItem* item)
{
    if (!item)
        return;
    unsigned short index = 0;
    unsigned char subIndex = kNoEntry;
    unsigned long number = 0;
    const QString text = item->text(0);
    if (!text.isEmpty() && readItemText(text, number)) {
        QTreeWidgetItem* parent = item->parent();
        if (parent && !parent->text(0).isEmpty()) {
            unsigned long parentNumber = 0;
            if (readItemText(parent->text(0), parentNumber)) {
                index = static_cast<unsigned short>(parentNumber);
                subIndex = static_cast<unsigned char>(number);
            } else {
                index = static_cast<unsigned short>(number);
                // An object shown without entries stands for its sub-index 0.
                subIndex = item->childCount() > 0 ? kNoEntry : 0;
            }
        }
    }
    populateAttributesForm(index, subIndex);
}

void CMDIWindow::returnKeyPressed(QTreeWidgetItem* item)
{
    if (!item)
        return;
    mouseLeftPressed(item);
    if (item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
}

void CMDIWindow::mouseRightClicked(QTreeWidgetItem* item, const QPoint& point)
{
    // There is no context menu.
    Q_UNUSED(item);
    Q_UNUSED(point);
}

void CMDIWindow::populateAttributesForm(unsigned short index, unsigned char subIndex)
{
    unsigned short workingIndex = index;

    auto showEntry = [this](const CCANopenObjectEntry* entry) {
        m_entryGroupBox->setTitle(
            tr("Entry: Subndex %1h").arg(static_cast<unsigned>(entry->getSubindex()), 2, 16, QLatin1Char(' ')));
        showText(m_entryDescription.m_nameLineEdit, entry->getName());
        showText(m_entryDescription.m_typeLineEdit, CCANopenObjectEntry::getDataTypeByIndex(entry->getDataType()));
        showText(m_entryDescription.m_accessLineEdit, CCANopenObjectEntry::getAccessByIndex(entry->getAccess()));
        showText(m_entryDescription.m_rangeLineEdit, entry->getValueRange());
        showText(m_entryDescription.m_defaultLineEdit, entry->getDefaultValue());
        m_entryDescription.m_mandatoryCheckBox->setChecked(entry->getCategory()
                                                           != CCANopenObjectEntry::categoryOptional);
        m_entryDescription.m_mappingCheckBox->setChecked(entry->getPDOMapping() != CCANopenObjectEntry::mappingNo);
    };

    if (index != m_index) {
        // Another object.
        clearAttributesForm(false);
        int position = index != 0 ? m_dictionary.find(index) : -1;
        CCANopenObject* object = position >= 0 ? m_dictionary.m_objectArray[position] : nullptr;
        if (!object) {
            workingIndex = 0;
            m_subIndex = subIndex;
            m_index = 0;
        } else {
            m_objectGroupBox->setTitle(tr("Object: Index %1h").arg(QString::number(index, 16)));
            showText(m_objectDescription.m_nameLineEdit, object->getName());
            showText(m_objectDescription.m_codeLineEdit, CCANopenObject::getClassByIndex(object->getClass()));
            showText(m_objectDescription.m_typeLineEdit, CCANopenObject::getDataTypeByIndex(object->getDataType()));
            m_objectDescription.m_compoundCheckBox->setChecked(object->isMultipleObject());
            m_objectDescription.m_mandatoryCheckBox->setChecked(object->getCategory()
                                                                != CCANopenObject::categoryOptional);
            unsigned char workingSubIndex = subIndex;
            int entryPosition = object->find(subIndex);
            CCANopenObjectEntry* entry = entryPosition >= 0 ? object->m_objectEntryArray[entryPosition] : nullptr;
            if (entry)
                showEntry(entry);
            else
                workingSubIndex = kNoEntry;
            m_subIndex = workingSubIndex;
            m_index = workingIndex;
        }
    } else if (subIndex != m_subIndex) {
        // The same object, another entry.
        clearAttributesForm(true);
        if (subIndex != kNoEntry) {
            int position = m_dictionary.find(index);
            CCANopenObject* object = position >= 0 ? m_dictionary.m_objectArray[position] : nullptr;
            int entryPosition = object ? object->find(subIndex) : -1;
            CCANopenObjectEntry* entry = entryPosition >= 0 ? object->m_objectEntryArray[entryPosition] : nullptr;
            if (!entry) {
                workingIndex = 0;
                m_subIndex = kNoEntry;
            } else {
                showEntry(entry);
                m_subIndex = subIndex;
            }
        }
    }

    if (isConnected()) {
        m_accessGroupBox->setTitle(tr("Data access: #%1").arg(m_nodeId));
        if (m_index != 0 && m_subIndex != kNoEntry)
            readParameter(true);
    } else {
        m_accessGroupBox->setTitle(tr("Data access: N/A"));
    }

    if (workingIndex == 0)
        emit message(tr("No object attributes loaded"), kMessageTime);
}

void CMDIWindow::clearAttributesForm(bool entryOnly)
{
    if (!entryOnly) {
        m_objectGroupBox->setTitle(tr("Object description"));
        m_objectDescription.m_nameLineEdit->clear();
        m_objectDescription.m_codeLineEdit->clear();
        m_objectDescription.m_typeLineEdit->clear();
        m_objectDescription.m_compoundCheckBox->setChecked(false);
        m_objectDescription.m_mandatoryCheckBox->setChecked(false);
        m_index = 0;
    }
    m_entryGroupBox->setTitle(tr("Entry description"));
    m_entryDescription.m_nameLineEdit->clear();
    m_entryDescription.m_typeLineEdit->clear();
    m_entryDescription.m_accessLineEdit->clear();
    m_entryDescription.m_rangeLineEdit->clear();
    m_entryDescription.m_defaultLineEdit->clear();
    m_entryDescription.m_mandatoryCheckBox->setChecked(false);
    m_entryDescription.m_mappingCheckBox->setChecked(false);
    m_accessGroupBox->setTitle(tr("Data access"));
    m_dataAccess.m_inputLineEdit->clear();
    m_dataAccess.m_outputLineEdit->clear();
    m_dataAccess.m_outputLineEdit->setPlaceholderText(QString());
    m_subIndex = kNoEntry;
}

/* The entry of the current selection, or null when the selection names
 * none (which the form never lets happen while data access is possible). */
CCANopenObjectEntry* CMDIWindow::selectedEntry() const
{
    const int position = m_dictionary.find(m_index);
    CCANopenObject* object = position >= 0 ? m_dictionary.m_objectArray[position] : nullptr;
    const int entryPosition = object ? object->find(m_subIndex) : -1;
    return entryPosition >= 0 ? object->m_objectEntryArray[entryPosition] : nullptr;
}

/* The checks every transfer makes first: a connected document with a facade
 * and a selected entry.  Shows the warning box (caption by command) and
 * returns null when data access is not possible. */
CCANopenObjectEntry* CMDIWindow::accessibleEntry(const QString& caption)
{
    if (!isConnected() || m_CANopen == nullptr) {
        QMessageBox::warning(this, caption,
                             tr("Data access is not possible in off-line mode!\n\n"
                                "Close the document and connect to a device."),
                             QMessageBox::Ok);
        return nullptr;
    }
    CCANopenObjectEntry* entry = m_index != 0 && m_subIndex != kNoEntry ? selectedEntry() : nullptr;
    Q_ASSERT(m_index == 0 || m_subIndex == kNoEntry || entry != nullptr);
    if (entry == nullptr) {
        QMessageBox::warning(this, caption, tr("No parameter is selected!\n\nSelect one and try again."),
                             QMessageBox::Ok);
        return nullptr;
    }
    return entry;
}

/* The lead of a failed transfer's box, then what ended it: the abort code
 * with its text, or the result code with its text. */
QString CMDIWindow::transferFailure(const QString& lead) const
{
    return errortext::transferFailure(lead, *m_CANopen);
}

void CMDIWindow::buttonSendClicked()
{
    const QString caption = tr("Tessaro - Send parameter");
    CCANopenObjectEntry* entry = accessibleEntry(caption);
    if (entry == nullptr)
        return;

    const int type = entry->getDataType();
    QByteArray bytes;
    const CParamValue::TInput input = CParamValue::parseInput(type, m_dataAccess.m_inputLineEdit->text(), bytes);
    if (input != CParamValue::inputOk) {
        // What the type takes, or the limit a value exceeds; a value above
        // its limit is refused whole rather than sent cut.  Every path that
        // makes no transfer fails by itself.
        QMessageBox::warning(this, caption,
                             errortext::inputRefusal(type, m_dataAccess.m_inputLineEdit->text(), input, bytes.size()),
                             QMessageBox::Ok);
        emit message(
            tr("Parameter '%1' could not be sent to node #%2").arg(entry->getName(), QString::number(m_nodeId)),
            kMessageTime);
        return;
    }

    // The transfer runs on the interface's thread; the window goes on.
    CCANopenAccess* access = m_CANopen;
    const unsigned char node = m_nodeId;
    const unsigned short index = m_index;
    const unsigned char subIndex = m_subIndex;
    const QString name = entry->getName();
    auto ok = std::make_shared<bool>(false);
    QPointer<CMDIWindow> self(this);
    CInterfaceCall::start(
        this, access, caption, tr("Sending '%1' to node #%2...").arg(name, QString::number(node)),
        [access, node, index, subIndex, type, bytes, ok](CNetJob*) {
            *ok = CParamValue::write(*access, node, index, subIndex, type, bytes);
        },
        [self, caption, node, index, subIndex, type, bytes, name, ok](bool cancelled) {
            if (self)
                self->sendFinished(caption, node, index, subIndex, type, bytes, name, *ok, cancelled);
        });
}

/* The end of a Send, on the window's thread: the facade still holds the
 * codes of the transfer. */
void CMDIWindow::sendFinished(const QString& caption, unsigned char node, unsigned short index, unsigned char subIndex,
                              int type, const QByteArray& bytes, const QString& name, bool ok, bool cancelled)
{
    QString msg;
    if (cancelled) {
        emit message(tr("Sending '%1' to node #%2 cancelled").arg(name, QString::number(node)), kMessageTime);
        return;
    }
    // The value that was sent, in the current display mode.
    const QString value = CParamValue::format(type, bytes, m_dataAccess.m_displayMode);
    if (!ok) {
        msg = transferFailure(tr("Parameter could not be sent."));
        logTransfer(node, index, subIndex, true, false, value, transferResultText());
        QMessageBox::warning(this, caption, msg, QMessageBox::Ok);
        msg = tr("Parameter '%1' could not be sent to node #%2").arg(name, QString::number(node));
    } else {
        logTransfer(node, index, subIndex, true, true, value, QStringLiteral("OK"));
        // The node holds what was sent: the value column shows it.
        m_dictionaryValues->store().setValue(index, subIndex, bytes);
        if (index == m_index && subIndex == m_subIndex)
            showText(m_dataAccess.m_outputLineEdit, value);
        msg = tr("Parameter '%1' successfully sent to node #%2").arg(name, QString::number(node));
    }
    emit message(msg, kMessageTime);
}

void CMDIWindow::buttonReadClicked()
{
    readParameter(false);
}

/* Reads the selected entry.  The explicit Read reports a failure in a box;
 * the automatic read (the form following the tree, a new display mode)
 * reports it in the value line, the value column and the status bar only,
 * and is dropped when the selection has moved on before its turn. */
void CMDIWindow::readParameter(bool automatic)
{
    const QString caption = tr("Tessaro - Read parameter");
    CCANopenObjectEntry* entry;
    if (automatic) {
        if (!isConnected() || m_CANopen == nullptr || m_index == 0 || m_subIndex == kNoEntry)
            return;
        entry = selectedEntry();
    } else {
        entry = accessibleEntry(caption);
    }
    if (entry == nullptr)
        return;
    if (entry->getAccess() == CCANopenObjectEntry::accessWO) {
        // Nothing to read back from a write-only entry.
        m_dataAccess.m_outputLineEdit->clear();
        return;
    }

    const int type = entry->getDataType();
    CCANopenAccess* access = m_CANopen;
    const unsigned char node = m_nodeId;
    const unsigned short index = m_index;
    const unsigned char subIndex = m_subIndex;
    const QString name = entry->getName();
    const int serial = ++*m_readSerial;
    std::shared_ptr<std::atomic<int>> latest = m_readSerial;
    struct SResult {
        bool ran = false;
        bool ok = false;
        QByteArray bytes;
    };
    auto result = std::make_shared<SResult>();
    m_dataAccess.m_outputLineEdit->setPlaceholderText(QString());
    QPointer<CMDIWindow> self(this);
    CInterfaceCall::start(
        this, access, caption, tr("Reading '%1' from node #%2...").arg(name, QString::number(node)),
        [access, node, index, subIndex, type, result, automatic, serial, latest](CNetJob*) {
            // An automatic read whose entry is no longer selected is not made.
            if (automatic && latest->load() != serial)
                return;
            result->ran = true;
            // The facade call and the display form follow the entry's type:
            // the typed calls for the 8-, 16- and 32-bit integers, a
            // byte-wise read for everything else.
            result->ok = CParamValue::read(*access, node, index, subIndex, type, result->bytes);
        },
        [self, caption, node, index, subIndex, type, name, result, automatic](bool cancelled) {
            if (self && result->ran)
                self->readFinished(caption, node, index, subIndex, type, name, result->ok, result->bytes, automatic,
                                   cancelled);
            else if (self && cancelled)
                emit self->message(tr("Reading '%1' from node #%2 cancelled").arg(name, QString::number(node)),
                                   kMessageTime);
        });
}

/* The end of a read, on the window's thread: the facade still holds the
 * codes of the transfer.  The form shows it only while its entry is still
 * the selected one. */
void CMDIWindow::readFinished(const QString& caption, unsigned char node, unsigned short index, unsigned char subIndex,
                              int type, const QString& name, bool ok, const QByteArray& bytes, bool automatic,
                              bool cancelled)
{
    const bool shown = index == m_index && subIndex == m_subIndex && node == m_nodeId;
    if (cancelled && !ok) {
        if (shown)
            m_dataAccess.m_outputLineEdit->clear();
        emit message(tr("Reading '%1' from node #%2 cancelled").arg(name, QString::number(node)), kMessageTime);
        return;
    }
    QString value;
    QString msg;
    if (ok) {
        value = CParamValue::format(type, bytes, m_dataAccess.m_displayMode);
        logTransfer(node, index, subIndex, false, true, value, QStringLiteral("OK"));
        m_dictionaryValues->store().setValue(index, subIndex, bytes);
    } else {
        msg = transferFailure(tr("Parameter could not be read."));
        const QString result = transferResultText();
        logTransfer(node, index, subIndex, false, false, QString(), result);
        m_dictionaryValues->store().setFailed(index, subIndex, result);
        if (shown)
            m_dataAccess.m_outputLineEdit->setPlaceholderText(tr("Not read: %1").arg(result));
    }
    if (shown)
        showText(m_dataAccess.m_outputLineEdit, value);

    if (!ok) {
        if (!automatic)
            QMessageBox::warning(this, caption, msg, QMessageBox::Ok);
        msg = tr("Parameter '%1' could not be read from node #%2").arg(name, QString::number(node));
    } else {
        msg = tr("Parameter '%1' successfully read from node #%2").arg(name, QString::number(node));
    }
    emit message(msg, kMessageTime);
}

void CMDIWindow::setDisplayMode(int mode)
{
    m_dataAccess.m_displayMode = static_cast<TDisplayMode>(mode);
    {
        CTessaroSettings settings;
        settings.setValue(displayKey(), mode);
    }
    m_dataAccess.m_hexRadioButton->setChecked(mode == modeHex);
    m_dataAccess.m_decRadioButton->setChecked(mode == modeDec);
    m_dataAccess.m_octRadioButton->setChecked(mode == modeOct);
    // The value column follows the mode at once, without reading again.
    m_dictionaryValues->showAllValues();
    if (isConnected() && m_index != 0 && m_subIndex != kNoEntry)
        readParameter(true);
}

void CMDIWindow::buttonHexClicked()
{
    setDisplayMode(modeHex);
}

void CMDIWindow::buttonDecClicked()
{
    setDisplayMode(modeDec);
}

void CMDIWindow::buttonOctClicked()
{
    setDisplayMode(modeOct);
}

const CValueStore& CMDIWindow::values() const
{
    return m_dictionaryValues->store();
}

bool CMDIWindow::isValuesJobRunning() const
{
    return m_valuesToolBar->isJobRunning();
}

void CMDIWindow::netSessionChanged()
{
    m_valuesToolBar->updateValueActions();
}

void CMDIWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The main window announces a new interface session with its signal
    // netSessionChanged(CNetSession*); the window follows it when it lives
    // in such a main window.
    if (!m_sessionSignalFollowed) {
        for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
            if (w->metaObject()->indexOfSignal("netSessionChanged(CNetSession*)") >= 0) {
                connect(w, SIGNAL(netSessionChanged(CNetSession*)), this, SLOT(netSessionChanged()));
                m_sessionSignalFollowed = true;
                break;
            }
        }
    }
    m_valuesToolBar->updateValueActions();
}

void CMDIWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_valuesToolBar->updateValueActions();
}

QString CMDIWindow::transferResultText() const
{
    if (m_CANopen->isSDOAborted())
        return errortext::abortText(*m_CANopen, m_CANopen->getLastAbort());
    return errortext::resultText(*m_CANopen, m_CANopen->getLastError());
}

void CMDIWindow::logTransfer(unsigned char node, unsigned short index, unsigned char subIndex, bool write, bool ok,
                             const QString& value, const QString& result) const
{
    CNetTransfer record;
    record.node = node;
    record.index = index;
    record.subIndex = subIndex;
    record.write = write;
    record.ok = ok;
    record.value = value;
    record.result = result;
    record.origin = write ? QStringLiteral("Send") : QStringLiteral("Read");
    CNetSession::logTransfer(record);
}

const char* CMDIWindow::version()
{
    return VCS_ID;
}
