/*
 * Shows the device and file information of an object dictionary on four read-only tab pages. The
 * constructor builds the pages from static tables of texts and stores each line edit in a member
 * through a parallel array of pointers; populate() later fills these members from the dictionary.
 * The tables, the pointer arrays and the row counts belong together by position only, so a new row
 * means a change in each of them and in populate(). Pages 1 to 3 need the dictionary's device
 * info, whereas page 4 can be filled without it.
 */
#include "app/DeviceInfoDialog.h"
#include "app/DeviceInfoDialog_vcsid.h"

#include "dic/CANopen.h"
#include "dic/CANopenDeviceInfo.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cassert>

namespace {

/* One labelled row of a page: label object name, label text, line edit
 * object name, tool tip, what's-this text. */
struct RowText {
    // The two object names are used as they are, while the three texts for the user pass through
    // tr() when the row is made.
    const char* labelName;
    const char* labelText;
    const char* editName;
    const char* toolTip;
    const char* whatsThis;
};

/* Sets a read-only line and shows its beginning, not its end. */
void showText(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
}

// Gives "is supported" or "is not supported", the wording shared by the yes-or-no lines of page 3.
QString supported(bool flag)
{
    return QString("%1 supported").arg(flag ? "is" : "is not");
}

}  // namespace

/* A page widget with a top-aligned grid: labels in column 0, line edits in
 * column 1.  The line edits are read-only and take the dialog's background so
 * that they read like labels whose text can still be selected and copied. */
static QWidget* makePage(QDialog* dialog, const char* pageName, QGridLayout*& grid)
{
    // The page starts as a child of the dialog and is taken over by the tab widget in addTab().
    // The new grid is handed back through the reference, which replaces the caller's previous
    // pointer, so a page's rows have to be added before the next page is made.
    QWidget* page = new QWidget(dialog);
    page->setObjectName(pageName);
    grid = new QGridLayout(page);
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    grid->setAlignment(Qt::AlignTop);
    return page;
}

static QLineEdit* makeLineEdit(QDialog* dialog, QWidget* page, const char* name, const char* toolTip)
{
    QLineEdit* edit = new QLineEdit(page);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    // The colour is copied from the dialog when the line is made. Only the Base role is changed,
    // so the text and selection colours stay those of a normal line edit.
    palette.setColor(QPalette::Base, dialog->palette().color(QPalette::Window));
    edit->setPalette(palette);
    edit->setToolTip(QObject::tr(toolTip));
    return edit;
}

// Fills grid rows 0 to count - 1 from the table. Each element of edits is the address of a member
// pointer, and the new line edit is stored through it. Both arrays must hold at least count
// elements, as there is no check.
static void makeRows(QDialog* dialog, QWidget* page, QGridLayout* grid, const RowText* rows, int count,
                     QLineEdit** edits[])
{
    for (int i = 0; i < count; ++i) {
        QLabel* label = new QLabel(QObject::tr(rows[i].labelText), page);
        label->setObjectName(rows[i].labelName);
        QLineEdit* edit = makeLineEdit(dialog, page, rows[i].editName, rows[i].toolTip);
        label->setBuddy(edit);
        // The label and its line edit get the same help text, so What's This answers alike on
        // either half of the row.
        label->setWhatsThis(QObject::tr(rows[i].whatsThis));
        edit->setWhatsThis(QObject::tr(rows[i].whatsThis));
        grid->addWidget(label, i, 0);
        grid->addWidget(edit, i, 1);
        *edits[i] = edit;
    }
}

// Builds all widgets but leaves the lines empty, so populate() has to run before the dialog shows
// anything useful. The order of the tabs is fixed by the addTab() calls at the end and not by the
// order in which the pages are made.
CDeviceInfoDialog::CDeviceInfoDialog(QWidget* parent, const char* name)
    : QDialog(parent)
{
    setObjectName(name && *name ? QString::fromLatin1(name) : QStringLiteral("Device Info dialog"));

    QVBoxLayout* layout = new QVBoxLayout(this);
    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setObjectName("device info tab widget");
    layout->addWidget(m_tabWidget);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName("device info button box");
    buttons->button(QDialogButtonBox::Ok)->setObjectName("OK push button");
    // OK is the only button and simply closes the dialog, as there is nothing to take over from
    // read-only lines.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    QGridLayout* grid = nullptr;

    // Page 1: identification of the device.
    static const RowText page1[] = {
        {"vendor name text label", "Vendor name:", "vendor name line edit", "Vendor name", "Name of the vendor."},
        {"vendor number text label", "Vendor number:", "vendor number line edit", "Vendor number",
         "VendorId from CiA."},
        {"product name text label", "Product name:", "product name line edit", "Product name", "Name of the product."},
        {"product number text label", "Product number:", "product number line edit", "Product number",
         "Identification of the product."},
        {"revision number text label", "Revision number:", "revision number line edit", "Revision number",
         "Revision of the device."},
        {"order code text label", "Order code:", "order code line edit", "Oder code", "Oder code of the device."},
        {"description text label", "Description:", "description line edit", "Brief description",
         "Description of the device."},
    };
    // Must follow the order of the table above. All elements have the same type, so the compiler
    // does not notice two swapped ones, and a value would then appear beside the wrong label.
    QLineEdit** edits1[]
        = {&m_page1.m_vendorNameLineEdit,    &m_page1.m_vendorNumberLineEdit,   &m_page1.m_productNameLineEdit,
           &m_page1.m_productNumberLineEdit, &m_page1.m_revisionNumberLineEdit, &m_page1.m_orderCodeLineEdit,
           &m_page1.m_descriptionLineEdit};
    QWidget* p1 = makePage(this, "page 1 widget", grid);
    // The 7 is the number of rows in both arrays and is not derived from them, so it has to be
    // changed by hand along with them.
    makeRows(this, p1, grid, page1, 7, edits1);

    // Page 2: one label, eight bit-rate lines (there is no line for 100 kbit/s).
    QWidget* p2 = makePage(this, "page 2 widget", grid);
    // This page has a single label for all its lines, so it does not fit makeRows() and is put
    // together by hand.
    QLabel* baudLabel = new QLabel(tr("Baud rate:"), p2);
    baudLabel->setObjectName("baudrate text label");
    grid->addWidget(baudLabel, 0, 0);
    // The index in the tool tip is not the row: it jumps from 4 to 6 because of the rate left out,
    // so row 5 shows index 6 and row 7 shows index 8.
    static const struct {
        const char* name;
        const char* toolTip;
    } page2[] = {
        {"baudrate 1000 line edit", "Baud rate index 0"}, {"baudrate 800 line edit", "Baud rate index 1"},
        {"baudrate 500 line edit", "Baud rate index 2"},  {"baudrate 250 line edit", "Baud rate index 3"},
        {"baudrate 125 line edit", "Baud rate index 4"},  {"baudrate 50 line edit", "Baud rate index 6"},
        {"baudrate 20 line edit", "Baud rate index 7"},   {"baudrate 10 line edit", "Baud rate index 8"},
    };
    // Same order as the table above, from the fastest rate to the slowest. populate() uses the
    // members by name, so it does not depend on this array.
    QLineEdit** edits2[]
        = {&m_page2.m_baudrate1000LineEdit, &m_page2.m_baudrate800LineEdit, &m_page2.m_baudrate500LineEdit,
           &m_page2.m_baudrate250LineEdit,  &m_page2.m_baudrate125LineEdit, &m_page2.m_baudrate50LineEdit,
           &m_page2.m_baudrate20LineEdit,   &m_page2.m_baudrate10LineEdit};
    // The label stays in row 0 of column 0, and the eight lines run down column 1 beside and below
    // it.
    for (int i = 0; i < 8; ++i) {
        QLineEdit* edit = makeLineEdit(this, p2, page2[i].name, page2[i].toolTip);
        edit->setWhatsThis(tr("Shows if the given baud rate is supported."));
        grid->addWidget(edit, i, 1);
        *edits2[i] = edit;
    }

    // Page 3: boot-up, PDO and layer-setting capabilities.
    static const RowText page3[] = {
        {"bootup master text label", "Simple boot-up master:", "bootup master line edit", "Simple boot-up master",
         "Shows if the simple boot-up master function is supported."},
        {"bootup slave text label", "Simple boot-up slave:", "bootup slave line edit", "Simple boot-up slave",
         "Shows if the simple boot-up slave function is supported."},
        {"number of PDOs text label", "Number of PDOs:", "number of PDOs line edit", "Number of PDOs",
         "Shows the number of Receive PDOs and transmit PDOs."},
        {"granularity text label", "Granularity:", "granularity line edit", "PDO granularity",
         "Shows the PDO mapping granularity."},
        {"dynamic channels text label", "Dynamic channels:", "dynamic channels line edit", "Dynamic channels",
         "Shows if dynamic channels are supported."},
        {"group messaging text label", "Group messaging:", "group messaging line edit", "Group Messaging",
         "Shows if Group Messaging is supported."},
        {"layer settings text label", "Layer settings (LSS):", "layer settings line edit",
         "Layer Services and Settings", "Shows if Layer Services and Settings is supported."},
    };
    // Parallel to page3, with boot-up first and layer settings last.
    QLineEdit** edits3[]
        = {&m_page3.m_bootupMasterLineEdit, &m_page3.m_bootupSlaveLineEdit,     &m_page3.m_numberOfPDOsLineEdit,
           &m_page3.m_granularityLineEdit,  &m_page3.m_dynamicChannelsLineEdit, &m_page3.m_groupMessagingLineEdit,
           &m_page3.m_layerSettingsLineEdit};
    QWidget* p3 = makePage(this, "page 3 widget", grid);
    makeRows(this, p3, grid, page3, 7, edits3);

    // Page 4: the file itself.
    static const RowText page4[] = {
        {"file name text label", "File name:", "file name line edit", "File name",
         "File name of the object dictionary."},
        {"file version text label", "File version:", "file version line edit", "File version",
         "File version of the object dictionary."},
        {"EDS version text label", "EDS version:", "EDS version line edit", "EDS version",
         "EDS version of the object dictionary."},
        {"author text label", "Author:", "author line edit", "Author", "Author of the object dictionary."},
        {"company text label", "Company:", "company line edit", "Company", "TBD"},
        {"date text label", "Date:", "date line edit", "Date & time", "Shows date and time of the object dictionary."},
        {"description text label", "Description:", "description line edit", "Brief description",
         "Description of the device."},
    };
    // Parallel to page4. The description has a member of its own here, apart from the one on page
    // 1, although populate() gives both the same text.
    QLineEdit** edits4[]
        = {&m_page4.m_fileNameLineEdit,   &m_page4.m_fileVersionLineEdit, &m_page4.m_EDSVersionLineEdit,
           &m_page4.m_authorLineEdit,     &m_page4.m_companyLineEdit,     &m_page4.m_dateLineEdit,
           &m_page4.m_descriptionLineEdit};
    QWidget* p4 = makePage(this, "page 4 widget", grid);
    makeRows(this, p4, grid, page4, 7, edits4);

    // From here on the tab widget owns the pages, and with them the labels and line edits that the
    // members point to.
    m_tabWidget->addTab(p1, tr("Device Info (1)"));
    m_tabWidget->addTab(p2, tr("DeviceInfo (2)"));
    m_tabWidget->addTab(p3, tr("DeviceInfo (3)"));
    m_tabWidget->addTab(p4, tr("File Info"));

    // Wide enough for long file names and descriptions; tall enough for the
    // eight bit-rate lines of the largest page.
    resize(sizeHint().expandedTo(QSize(480, 0)));
}

CDeviceInfoDialog::~CDeviceInfoDialog()
{ }

// Copies the texts into the lines, so later changes of the dictionary show only after another
// call. Returns true only if the dictionary has device info; after a false for want of it, page 4
// and the window title are set all the same.
bool CDeviceInfoDialog::populate(CCANopen* dictionary)
{
    // A null dictionary stops a debug build here. Where NDEBUG removes the assertion, the test
    // below returns false before any line is touched.
    assert(dictionary);
    if (!dictionary)
        return false;

    const CCANopenDeviceInfo* info = dictionary->m_deviceInfo;
    // Without device info the lines of pages 1 to 3 keep the text they have, which is none in a
    // new dialog.
    if (info) {
        showText(m_page1.m_vendorNameLineEdit, info->getVendorName());
        showText(m_page1.m_vendorNumberLineEdit, QString("%1").arg(info->getVendorNumber()));
        showText(m_page1.m_productNameLineEdit, info->getProductName());
        showText(m_page1.m_productNumberLineEdit, QString("%1").arg(info->getProductNumber()));
        // The upper 16 bits are shown before the dot and the lower 16 bits after it, both in
        // decimal: 0x00010002 becomes "1.2" and 0x0002000A becomes "2.10". The mask on the upper
        // half also drops bits above the 32nd where unsigned long is wider.
        unsigned long revision = info->getRevisionNumber();
        showText(m_page1.m_revisionNumberLineEdit, QString("%1.%2").arg(QString::number((revision >> 16) & 0xFFFFUL),
                                                                        QString::number(revision & 0xFFFFUL)));
        showText(m_page1.m_orderCodeLineEdit, info->getOrderCode());
        showText(m_page1.m_descriptionLineEdit, info->getDescription());

        // Pairs each text with the index that getBaudrate() takes. Asking by named index and not
        // by row keeps the gap in the indices out of the loop below.
        static const struct {
            const char* format;
            CCANopenDeviceInfo::TBaudrateIndex index;
        } rates[] = {
            {"1.0 MBit/s  %1 supported", CCANopenDeviceInfo::baudrate1000},
            {"800 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate800},
            {"500 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate500},
            {"250 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate250},
            {"125 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate125},
            {"50 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate50},
            {"20 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate20},
            {"10 kBit/s  %1 supported", CCANopenDeviceInfo::baudrate10},
        };
        // Line i shows rates[i], so both arrays have to keep the same order and the same eight
        // elements.
        QLineEdit* lines[]
            = {m_page2.m_baudrate1000LineEdit, m_page2.m_baudrate800LineEdit, m_page2.m_baudrate500LineEdit,
               m_page2.m_baudrate250LineEdit,  m_page2.m_baudrate125LineEdit, m_page2.m_baudrate50LineEdit,
               m_page2.m_baudrate20LineEdit,   m_page2.m_baudrate10LineEdit};
        for (int i = 0; i < 8; ++i)
            showText(lines[i], QString(rates[i].format).arg(info->getBaudrate(rates[i].index) ? "is" : "is not"));

        showText(m_page3.m_bootupMasterLineEdit, supported(info->getSimpleBootUpMaster()));
        showText(m_page3.m_bootupSlaveLineEdit, supported(info->getSimpleBootUpSlave()));
        showText(m_page3.m_numberOfPDOsLineEdit,
                 QString("%1 RxPDO(s) and %2 TxPDO(s) supported")
                     .arg(QString::number(info->getNumberOfRxPDO()), QString::number(info->getNumberOfTxPDO())));
        // The number is shown with its meaning: 0 gives "0 - mapping not modifiable", and any
        // other value, such as 8, gives "8 - dynamic mapping supported".
        unsigned granularity = info->getPDOGranularity();
        showText(m_page3.m_granularityLineEdit,
                 QString("%1 - %2").arg(
                     QString::number(granularity),
                     QLatin1String(granularity != 0 ? "dynamic mapping supported" : "mapping not modifiable")));
        showText(m_page3.m_dynamicChannelsLineEdit, supported(info->getDynamicChannels()));
        showText(m_page3.m_groupMessagingLineEdit, supported(info->getGroupMessaging()));
        showText(m_page3.m_layerSettingsLineEdit, supported(info->getLayerSettings()));
    }

    // These values come from the dictionary itself, except for the EDS version and the
    // description, which belong to the device info and need a substitute when there is none.
    showText(m_page4.m_fileNameLineEdit, dictionary->getFileName());
    showText(m_page4.m_fileVersionLineEdit, dictionary->getRevision());
    // Falls back to "3.0" without device info, whereas the description below is then left empty.
    showText(m_page4.m_EDSVersionLineEdit, info ? info->getEDSVersion() : QString("3.0"));
    showText(m_page4.m_authorLineEdit, dictionary->getAuthor());
    showText(m_page4.m_companyLineEdit, dictionary->getCompany());
    showText(m_page4.m_dateLineEdit, dictionary->getDate() + " " + dictionary->getTime());
    showText(m_page4.m_descriptionLineEdit, info ? info->getDescription() : QString());

    // Set on each call, so a dialog filled again carries the name of the dictionary it now shows.
    setWindowTitle(dictionary->getFileName());
    return info != nullptr;
}

const char* CDeviceInfoDialog::version()
{
    return VCS_ID;
}
