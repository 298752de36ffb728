/*
 * The main window: construction, menus and their refresh, the document
 * commands with the recently used files, the help commands and closing.
 */
#include "app/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QFrame>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QStringList>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "access/CANopenAccess.h"
#include "app/EmbeddedImages.h"
#include "app/InitInterfaceDialog.h"
#include "app/InterfaceCall.h"
#include "access/InterfaceName.h"
#include "app/MDIWindow.h"
#include "app/MonitorWindow.h"
#include "app/NetSession.h"
#include "app/NetworkWindow.h"
#include "app/NmtDialog.h"
#include "app/ProgramDialog.h"
#include "app/TessaroSettings.h"
#include "app/tessaro_revision.h"
#include "tessaro_version.h"

#include "app/MainFrame_vcsid.h"

namespace {

const char* const applicationName = "Tessarium";
const char* const versionText = TESSARO_VERSION;
const int statusTime = 2000;
const int recentFileCount = 10;

const char* const copyrightNotice = "Copyright (C) 2026 The Tessarium developers";
const char* const webAddress = "https://tessarium.example.org/";

QString recentFileKey(int position)
{
    return QString("/%1/%2/%3%4")
        .arg(QLatin1String(applicationName), QLatin1String("Recent File List"), QLatin1String("File"),
             QString::number(position));
}

// The present, non-empty entries of positions 1 to 10 other than `except`.
QStringList recentFilesWithout(CTessaroSettings& settings, const QString& except)
{
    QStringList list;
    for (int i = 1; i <= recentFileCount; ++i) {
        const QString entry = settings.value(recentFileKey(i)).toString();
        if (!entry.isEmpty() && entry != except)
            list << entry;
    }
    return list;
}

struct ActionText {
    const char* objectName;
    const char* text;
    const char* menuText;
    const char* accelerator;  // nullptr: none
    const char* icon;         // nullptr: none
    const char* statusTip;
    const char* whatsThis;
};

// The fourteen actions, in the order they are created.
const ActionText actionTexts[] = {
    {"file open", "Open", "&Open...", "Ctrl+O", "fileopen.png",
     "Open an object dictionary from an existing EDS-file and optionally connect it to a CANopen node",
     "Use the <i>Open</i> command from the <i>File</i> menu or press <i>Ctrl+O</i> to open an object "
     "dictionary of a CANopen device from an <u>EDS-file</u>. For data accesses the EDS-file can be "
     "connected to a CANopen node in the present CANopen network."},
    {"file print", "Print", "&Print...", "Ctrl+P", "fileprint.png", "Print the active object dictionary",
     "Use the <i>Print</i> command from the <i>File</i> menu or press <i>Ctrl+P</i> to print the active "
     "object dictionary."},
    {"file close", "Close", "&Close", "Ctrl+W", "fileclose.png", "Close the active object dictionary",
     "Use the <i>Close</i> command from the <i>File</i> menu or press <i>Ctrl+W</i> to close the active "
     "object dictionary."},
    {"file close all", "Close All", "C&lose All", nullptr, nullptr, "Close all object dictionaries",
     "Use the <i>Close All</i> command from the <i>File</i> menu to close all object dictionaries"},
    {"file exit", "Exit", "E&xit", "Ctrl+Q", "exit.png", "Exit the application",
     "Use the <i>Exit</i> command from the <i>File</i> menu or press <i>Ctrl+Q</i> to exit the "
     "application."},
    {"device info", "Device Info", "Device &Info", nullptr, "deviceinfo.png",
     "Show the DeviceInfo section from the active object dictionary",
     "Use the <i>Device Info</i> command from the <i>Device</i> menu to show the DeviceInfo section "
     "from the active object dictionary."},
    {"interface initialize", "Initialize", "&Initialize...", nullptr, nullptr, "Initialize the CAN interface",
     "Use the <i>Initialize</i> command from the <i>Interface</i> menu to initialize the CAN interface."},
    {"interface properties", "Properties", "&Properties...", nullptr, nullptr, "Show properties of the CAN interface",
     "Use the <i>Properties</i> command from the <i>Interface</i> menu to show properties of the CAN "
     "interface."},
    {"file cascade", "Cascade", "&Cascade", nullptr, nullptr, "Arrange all windows so they overlap",
     "Use the <i>Cascade</i> command from the <i>Windows</i> menu to arrange all windows so they overlap"},
    {"file tile", "Tile", "&Tile", nullptr, nullptr, "Arrange all windows as non-overlapping tiles",
     "Use the <i>Tile</i> command from the <i>Windows</i> menu to arrange all windows as non-overlapping "
     "tiles."},
    {"help topic", "Tessaro Handbook", "Tessaro &Handbook", "F1", "contents.png", "Open the online help file",
     "Use the <i>Contents</i> command from the <i>Help</i> menu or press <i>F1</i> key to open the online "
     "help file."},
    {"help context", "What's This", "What's &This", "Shift+F1", "contexthelp.png", "Show context-sensitive help",
     "Use the <i>What's This</i> command from the <i>Help</i> menu or press <i>Shift+F1</i> to show "
     "context-sensitive help for clicked on buttons, menus and windows."},
    {"help about", "About Tessaro", "&About Tessaro", nullptr, "program.png", "Show the application's About box",
     "Use the <i>About</i> command from the <i>Help</i> menu to show program information, version number "
     "and copyright."},
    {"help about qt", "About Qt", "About &Qt", nullptr, nullptr, "Show the Qt library's About box",
     "Use the <i>About Qt</i> command from the <i>Help</i> menu to show Qt library information, version "
     "number and copyright."},
};

// The actions of the Network menu, in the order they are created: Scan
// Nodes, the five NMT commands (in the order of networkNmt), Monitor and
// Network Window.
const ActionText networkActionTexts[] = {
    {"network scan", "Scan Nodes", "&Scan Nodes", nullptr, nullptr,
     "Search the CANopen network for nodes and list them in the network window",
     "Use the <i>Scan Nodes</i> command from the <i>Network</i> menu to search the node-ids 1 to 127 of the "
     "present CANopen network for nodes. The nodes found are listed in the network window with their device "
     "name, vendor-id, product code and NMT state."},
    {"network start", "Start", "St&art...", nullptr, nullptr, "Start a CANopen node or all nodes",
     "Use the <i>Start</i> command from the <i>Network</i> menu to send the NMT command <i>Start Remote Node</i> "
     "to a CANopen node or to all nodes; the node then enters the operational state."},
    {"network stop", "Stop", "S&top...", nullptr, nullptr, "Stop a CANopen node or all nodes",
     "Use the <i>Stop</i> command from the <i>Network</i> menu to send the NMT command <i>Stop Remote Node</i> "
     "to a CANopen node or to all nodes; the node then enters the stopped state and answers no SDO transfers."},
    {"network pre-operational", "Pre-operational", "&Pre-operational...", nullptr, nullptr,
     "Switch a CANopen node or all nodes to pre-operational",
     "Use the <i>Pre-operational</i> command from the <i>Network</i> menu to send the NMT command <i>Enter "
     "Pre-Operational</i> to a CANopen node or to all nodes; the node then enters the pre-operational state."},
    {"network reset node", "Reset Node", "&Reset Node...", nullptr, nullptr, "Reset a CANopen node or all nodes",
     "Use the <i>Reset Node</i> command from the <i>Network</i> menu to send the NMT command <i>Reset Node</i> "
     "to a CANopen node or to all nodes; the node restarts with the default values of all its parameters."},
    {"network reset communication", "Reset Communication", "Reset &Communication...", nullptr, nullptr,
     "Reset the communication of a CANopen node or all nodes",
     "Use the <i>Reset Communication</i> command from the <i>Network</i> menu to send the NMT command <i>Reset "
     "Communication</i> to a CANopen node or to all nodes; the node restarts its communication with the default "
     "values of its communication parameters."},
    {"network monitor", "Monitor", "&Monitor", nullptr, nullptr,
     "Show the bus monitor with the frames on the CANopen network",
     "Use the <i>Monitor</i> command from the <i>Network</i> menu to show the bus monitor, a live log of the "
     "decoded CAN frames and of the SDO transfers of the program."},
    {"network window", "Network Window", "Net&work Window", nullptr, nullptr, "Show the nodes of the CANopen network",
     "Use the <i>Network Window</i> command from the <i>Network</i> menu to show the list of the nodes of the "
     "CANopen network with their NMT state, last heartbeat and emergencies."},
};

/* The look of the document frames: the application's style, except that a
 * maximised document draws its own title bar.  The frames then leave the
 * menu bar and the main window's caption alone. */
class CDocumentFrameStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Workspace_FillSpaceOnMaximize)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Menu text (with '&') in menus; the plain text as icon text and tool tip.
QAction* createAction(QWidget* parent, const ActionText& t)
{
    QAction* action = new QAction(parent);
    action->setObjectName(QLatin1String(t.objectName));
    action->setText(QString::fromLatin1(t.menuText));
    action->setIconText(QString::fromLatin1(t.text));
    action->setToolTip(QString::fromLatin1(t.text));
    action->setStatusTip(QString::fromLatin1(t.statusTip));
    action->setWhatsThis(QString::fromLatin1(t.whatsThis));
    if (t.accelerator != nullptr)
        action->setShortcut(QKeySequence(QString::fromLatin1(t.accelerator)));
    if (t.icon != nullptr) {
        const QPixmap pixmap = tessaroPixmap(QString::fromLatin1(t.icon));
        if (!pixmap.isNull())
            action->setIcon(QIcon(pixmap));
    }
    return action;
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , m_CANopen(nullptr)
    , m_facade(nullptr)
{
    statusBar()->setObjectName("status bar");
    setObjectName(name != nullptr ? QString::fromLatin1(name) : QString("main window"));
    setWindowIcon(QIcon(tessaroPixmap("program.png")));

    QAction* actions[sizeof actionTexts / sizeof actionTexts[0]];
    for (size_t i = 0; i < sizeof actionTexts / sizeof actionTexts[0]; ++i)
        actions[i] = createAction(this, actionTexts[i]);
    QAction* fileOpenAction = actions[0];
    m_filePrintAction = actions[1];
    m_fileCloseAction = actions[2];
    m_fileCloseAllAction = actions[3];
    QAction* fileExitAction = actions[4];
    m_deviceInfoAction = actions[5];
    m_interfaceInitializeAction = actions[6];
    m_interfacePropertiesAction = actions[7];
    m_windowsCascadeAction = actions[8];
    m_windowsTileAction = actions[9];
    QAction* helpTopicAction = actions[10];
    QAction* helpContextAction = actions[11];
    QAction* helpAboutAction = actions[12];
    QAction* helpAboutQtAction = actions[13];

    // Menu bar.
    m_fileMenu = new QMenu("&File", this);
    m_fileMenu->setObjectName("file menu");
    m_fileListMenu = new QMenu("&Recently used", this);
    m_fileListMenu->setObjectName("recently used menu");
    m_fileMenu->addAction(fileOpenAction);
    m_fileMenu->addMenu(m_fileListMenu);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_filePrintAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_fileCloseAction);
    m_fileMenu->addAction(m_fileCloseAllAction);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(fileExitAction);
    menuBar()->addMenu(m_fileMenu);

    m_deviceMenu = new QMenu("&Device", this);
    m_deviceMenu->setObjectName("device menu");
    m_deviceMenu->addAction(m_deviceInfoAction);
    m_deviceInfoAction->setEnabled(false);
    menuBar()->addMenu(m_deviceMenu);

    m_interfaceMenu = new QMenu("&Interface", this);
    m_interfaceMenu->setObjectName("interface menu");
    m_interfaceMenu->addAction(m_interfaceInitializeAction);
    m_interfaceMenu->addSeparator();
    m_interfaceMenu->addAction(m_interfacePropertiesAction);
    menuBar()->addMenu(m_interfaceMenu);

    m_windowsMenu = new QMenu("&Windows", this);
    m_windowsMenu->setObjectName("windows menu");
    menuBar()->addMenu(m_windowsMenu);

    menuBar()->addSeparator();
    QMenu* helpMenu = new QMenu("&Help", this);
    helpMenu->setObjectName("help menu");
    helpMenu->addAction(helpTopicAction);
    helpMenu->addAction(helpContextAction);
    helpMenu->addSeparator();
    helpMenu->addAction(helpAboutAction);
    helpMenu->addAction(helpAboutQtAction);
    menuBar()->addMenu(helpMenu);

    // Tool bar, on a line of its own at the top.
    QToolBar* toolBar = new QToolBar("File Operations", this);
    toolBar->setObjectName("file operations tool bar");
    toolBar->addAction(fileOpenAction);
    toolBar->addSeparator();
    toolBar->addAction(m_deviceInfoAction);
    toolBar->addSeparator();
    toolBar->addAction(helpContextAction);
    toolBar->addAction(helpAboutAction);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, toolBar);

    // The workspace inside a sunken frame.
    QFrame* frame = new QFrame(this);
    frame->setObjectName("workspace frame");
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    QVBoxLayout* frameLayout = new QVBoxLayout(frame);
    frameLayout->setObjectName("workspace frame layout");
    m_workspace = new QMdiArea(frame);
    m_workspace->setObjectName("workspace");
    m_workspace->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_workspace->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A new document is shown normally even while another one is maximised.
    m_workspace->setOption(QMdiArea::DontMaximizeSubWindowOnActivation);
    frameLayout->addWidget(m_workspace);
    setCentralWidget(frame);

    // Activations.
    connect(fileOpenAction, &QAction::triggered, this, &CMainFrame::fileOpen);
    connect(m_filePrintAction, &QAction::triggered, this, &CMainFrame::filePrint);
    connect(m_fileCloseAction, &QAction::triggered, this, &CMainFrame::fileClose);
    connect(m_fileCloseAllAction, &QAction::triggered, this, &CMainFrame::fileCloseAll);
    connect(fileExitAction, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    connect(m_deviceInfoAction, &QAction::triggered, this, &CMainFrame::deviceInfo);
    connect(m_interfaceInitializeAction, &QAction::triggered, this, &CMainFrame::interfaceInitialize);
    connect(m_interfacePropertiesAction, &QAction::triggered, this, &CMainFrame::interfaceProperties);
    connect(m_windowsCascadeAction, &QAction::triggered, m_workspace, &QMdiArea::cascadeSubWindows);
    connect(m_windowsTileAction, &QAction::triggered, this, &CMainFrame::tileDocuments);
    connect(helpTopicAction, &QAction::triggered, this, &CMainFrame::helpTopic);
    connect(helpContextAction, &QAction::triggered, this, [] { QWhatsThis::enterWhatsThisMode(); });
    connect(helpAboutAction, &QAction::triggered, this, &CMainFrame::helpAbout);
    connect(helpAboutQtAction, &QAction::triggered, this, &CMainFrame::helpAboutQt);

    // The caption is this window's own (showCaption): a maximised document
    // keeps its title bar with its buttons in the workspace, and the
    // workspace does not write the caption.
    m_documentFrameStyle = new CDocumentFrameStyle();
    m_documentFrameStyle->setParent(this);
    connect(this, &QWidget::windowTitleChanged, this, [this](const QString& title) {
        if (m_showingCaption)
            return;
        m_caption = title;
        showCaption();
    });
    connect(m_workspace, &QMdiArea::subWindowActivated, this, [this] { showCaption(); });

    connect(m_fileMenu, &QMenu::aboutToShow, this, &CMainFrame::fileMenuAboutToShow);
    connect(m_fileListMenu, &QMenu::aboutToShow, this, &CMainFrame::fileListMenuAboutToShow);
    connect(m_deviceMenu, &QMenu::aboutToShow, this, &CMainFrame::deviceMenuAboutToShow);
    connect(m_interfaceMenu, &QMenu::aboutToShow, this, &CMainFrame::interfaceMenuAboutToShow);
    connect(m_windowsMenu, &QMenu::aboutToShow, this, &CMainFrame::windowsMenuAboutToShow);

    // Room for a maximised document with its whole form, on a 1024 by 768
    // screen as on larger ones.
    QSize size = defaultSize();
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);

    createNetworkMenu();

    statusBar()->showMessage("Ready", statusTime);
}

CMainFrame::~CMainFrame()
{
    // The document windows die with the workspace after this object is gone;
    // their end must not call back into it.
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList();
    disconnect(m_workspace, nullptr, this, nullptr);
    for (QMdiSubWindow* window : windows)
        disconnect(window, nullptr, this, nullptr);
    // Documents may still hold the facade: they go first.
    for (QMdiSubWindow* window : windows)
        delete window;
    releaseInterface();
}

const char* CMainFrame::version()
{
    return VCS_ID;
}

int CMainFrame::buildNumber(const char* revisionKeyword)
{
    int build = 0;
    if (revisionKeyword == nullptr || std::sscanf(revisionKeyword, "$Rev: %i $", &build) != 1)
        return 0;
    return build;
}

int CMainFrame::programBuildNumber()
{
    return buildNumber(TESSARO_REVISION_KEYWORD);
}

QString CMainFrame::startCaption(int build)
{
    return QString("%1 - Version %2 Build %3")
        .arg(QLatin1String(applicationName), QLatin1String(versionText), QString::number(build));
}

QString CMainFrame::aboutText(int build)
{
    return QString("<h3>%1</h3><p>Tessaro, the CANopen commissioning tool.</p>"
                   "<p>Version %2 Build %3</p><p>%4</p><p><a href=\"%5\">%5</a></p>")
        .arg(QLatin1String(applicationName), QLatin1String(versionText), QString::number(build),
             QLatin1String(copyrightNotice), QLatin1String(webAddress));
}

// ---------------------------------------------------------------- documents

CMDIWindow* CMainFrame::newDocument()
{
    const bool first = m_workspace->subWindowList().isEmpty();
    CMDIWindow* document = new CMDIWindow(nullptr, nullptr, Qt::WindowFlags());
    QMdiSubWindow* window = m_workspace->addSubWindow(document);
    window->setStyle(m_documentFrameStyle);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(document, &CMDIWindow::message, statusBar(), &QStatusBar::showMessage);
    connect(window, &QObject::destroyed, this, [this](QObject* gone) {
        updateDocumentActions(gone);
        showCaption(gone);
    });
    connect(window, &QMdiSubWindow::windowStateChanged, this, [this] { showCaption(); });
    connect(window, &QWidget::windowTitleChanged, this, [this] { showCaption(); });
    const QIcon icon(tessaroPixmap("document.png"));
    document->setWindowTitle("unnamed document");
    document->setWindowIcon(icon);
    window->setWindowTitle("unnamed document");
    window->setWindowIcon(icon);
    // Ctrl+W is File > Close; the sub-window's own Close item keeps its other
    // keys, so the two no longer make the key ambiguous.
    if (QMenu* systemMenu = window->systemMenu()) {
        const QList<QAction*> items = systemMenu->actions();
        for (QAction* item : items) {
            QList<QKeySequence> keys = item->shortcuts();
            if (keys.removeAll(m_fileCloseAction->shortcut()) > 0)
                item->setShortcuts(keys);
        }
    }
    if (first) {
        window->showMaximized();
    } else {
        window->show();
        // The document at the size it asks for (720 by 400 or its minimum),
        // plus the sub-window's frame.
        window->resize(window->size() - document->size() + documentSize(document));
    }
    updateDocumentActions();
    return document;
}

QSize CMainFrame::documentSize(const QWidget* document)
{
    return document->minimumSizeHint().expandedTo(QSize(720, 400));
}

void CMainFrame::openFile(const QString& fileName)
{
    CMDIWindow* document = newDocument();
    if (document->openDocument(fileName, m_CANopen))
        setRecentFile(fileName);
    else
        deleteFileName(fileName);
    setWindowTitle(QLatin1String(applicationName));
    // The node is known only now.
    updateDownloadProgramAction();
}

void CMainFrame::fileOpen()
{
    // The dialog starts in the folder of the file opened last.
    QString folder;
    {
        CTessaroSettings settings;
        const QString last = settings.value(recentFileKey(1)).toString();
        if (!last.isEmpty() && QFileInfo(last).absoluteDir().exists())
            folder = QFileInfo(last).absolutePath();
    }
    QFileDialog dialog(this, QString(), folder, "CANopen EDS-files (*.eds);;Any files (*)");
    dialog.setObjectName("file open dialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    QString fileName;
    if (dialog.exec() == QDialog::Accepted)
        fileName = dialog.selectedFiles().value(0);
    if (fileName.isEmpty()) {
        statusBar()->showMessage("Operation aborted", statusTime);
        return;
    }
    openFile(fileName);
}

void CMainFrame::filePrint()
{
    QMessageBox::critical(this, "Tessaro - Print", "Sorry, not realized yet!", QMessageBox::Ok);
}

void CMainFrame::fileClose()
{
    if (QMdiSubWindow* window = m_workspace->currentSubWindow())
        window->close();
}

void CMainFrame::fileCloseAll()
{
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* window : windows)
        window->close();
}

void CMainFrame::deviceInfo()
{
    QMdiSubWindow* window = m_workspace->currentSubWindow();
    if (window == nullptr)
        return;
    if (CMDIWindow* document = qobject_cast<CMDIWindow*>(window->widget()))
        document->showDeviceInfo();
}

void CMainFrame::setRecentFile(const QString& fileName)
{
    CTessaroSettings settings;
    QStringList list = recentFilesWithout(settings, fileName);
    list.prepend(fileName);
    for (int i = 0; i < list.size() && i < recentFileCount; ++i)
        settings.setValue(recentFileKey(i + 1), list.at(i));
}

void CMainFrame::deleteFileName(const QString& fileName)
{
    CTessaroSettings settings;
    const QStringList list = recentFilesWithout(settings, fileName);
    for (int i = 0; i < recentFileCount; ++i)
        settings.setValue(recentFileKey(i + 1), i < list.size() ? list.at(i) : QString(""));
}

void CMainFrame::fileListMenuAboutToShow()
{
    m_fileListMenu->clear();
    CTessaroSettings settings;
    int id = 0;
    for (int i = 1; i <= recentFileCount; ++i) {
        const QString entry = settings.value(recentFileKey(i)).toString();
        if (entry.isEmpty())
            continue;
        QAction* item = m_fileListMenu->addAction(entry);
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, id] { fileListMenuActivated(id); });
        ++id;
    }
    if (id == 0)
        m_fileListMenu->addAction("<recently used files>")->setEnabled(false);
}

void CMainFrame::fileListMenuActivated(int id)
{
    QString fileName;
    const QList<QAction*> items = m_fileListMenu->actions();
    for (QAction* item : items) {
        if (item->data().isValid() && item->data().toInt() == id) {
            fileName = item->text();
            break;
        }
    }
    if (fileName.isEmpty()) {
        statusBar()->showMessage("Operation aborted", statusTime);
        return;
    }
    openFile(fileName);
}

// ---------------------------------------------------------------- interface

void CMainFrame::initializeInterface()
{
    interfaceInitialize();
}

void CMainFrame::interfaceInitialize()
{
    _can_param canParam;
    _top_param topParam;
    presetInterfaceParams(&canParam, &topParam);
    short library = CCANopenAccess::libUndefined;

    // The dialog lives on until initialize() has returned: the interface name
    // handed to the back end is the dialog's text.
    CInitInterfaceDialog dialog(this, nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const char* name = dialog.getInterface();
    const int baudrate = dialog.getBaudrate();
    if (name != nullptr)
        library = classifyInterfaceName(name, &canParam, &topParam);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One facade object serves the whole run.  Documents keep the pointer
    // they were opened with, so the object is only terminated and opened
    // again here, never replaced: a document opened before a failed attempt
    // then gets the facade's "not initialized" answer instead of using a
    // destroyed object.
    endNetSession();
    if (m_facade == nullptr)
        m_facade = new CCANopenAccess();
    else
        m_facade->terminate();
    void* param = library == CCANopenAccess::libCANopenOverTcpIp ? static_cast<void*>(&topParam)
                                                                 : static_cast<void*>(&canParam);
    bool ok = m_facade->initialize(library, -1, param, static_cast<BYTE>(baudrate));
    // A gateway that accepts the connection is not yet one that answers:
    // one harmless command (its usual SDO time-out) must get an answer,
    // waited for away from the window's thread.
    QString silentText;
    if (ok && library == CCANopenAccess::libCANopenOverTcpIp) {
        m_facade->setAnswerTimeout(gatewayAnswerTimeout());
        silentText = checkGatewayAnswers(QString::fromLocal8Bit(name));
        ok = silentText.isEmpty();
    }
    QApplication::restoreOverrideCursor();

    if (ok) {
        // Long values go by SDO block transfer unless the setting says no.
        m_facade->setBlockTransfer(blockTransferSetting());
        m_CANopen = m_facade;
        m_session = new CNetSession(*m_facade, library == CCANopenAccess::libCANopenOverTcpIp,
                                    QString::fromLocal8Bit(name), this);
        emit netSessionChanged(m_session);
        statusBar()->showMessage("CAN interface successfully initialized", statusTime);
        dialog.saveSettings();
        return;
    }
    // The code's text, then the interface's own reason where it gave one
    // ("no CAN interface or virtual bus named can9").
    QString detail = silentText;
    if (detail.isEmpty()) {
        detail = QString::fromLatin1(m_facade->getErrorText(0));
        const QString reason = QString::fromStdString(m_facade->getErrorReason());
        if (!reason.isEmpty())
            detail += QStringLiteral("\n\t") + reason;
    }
    QMessageBox::critical(this, "Tessaro - Initialize Interface",
                          QString("Error %1: Interface '%2' could not be initialized!\n\n\t%3")
                              .arg(QString::number(m_facade->getLastError()),
                                   name != nullptr ? QString::fromLocal8Bit(name) : QString(), detail),
                          QMessageBox::Ok);
    // The window holds no interface any more; the object itself stays for
    // the documents that still point to it.
    m_facade->terminate();
    m_CANopen = nullptr;
}

/* How long a command waits for the gateway's answer, in milliseconds, from
 * the settings key "/Tessarium/Settings/Gateway Answer Time-out"; 0 (the
 * default) leaves the gateway client's own choice, the gateway's SDO
 * time-out plus a margin (5 s).  A gateway that says nothing for that long
 * is reported as a time-out. */
long CMainFrame::gatewayAnswerTimeout()
{
    CTessaroSettings settings;
    bool ok = false;
    const long ms = settings.value(QString("/%1/%2/%3").arg("Tessarium", "Settings", "Gateway Answer Time-out"), 0)
                        .toString()
                        .toLong(&ok);
    return ok && ms > 0 ? ms : 0;
}

/* Whether long values the window's bus work reads and writes (Read All,
 * Save and Apply DCF) go by SDO block transfer where the node does it: the
 * settings key
 * "/Tessarium/Settings/SDO Block Transfer", true by default; false sends them
 * segmented, for devices that announce block transfer but do it badly.  A
 * gateway chooses its own transfers. */
bool CMainFrame::blockTransferSetting()
{
    CTessaroSettings settings;
    return settings.value(QString("/%1/%2/%3").arg("Tessarium", "Settings", "SDO Block Transfer"), true).toBool();
}

/* Sends the new gateway one harmless command, "set sdo_timeout 500" (the
 * gateway's usual SDO time-out, which the program's work assumes), and gives
 * the reason when no answer comes: empty when the gateway answered, with OK
 * or with an error of its own. */
QString CMainFrame::checkGatewayAnswers(const QString& name)
{
    CCANopenAccess* facade = m_facade;
    auto answered = std::make_shared<bool>(false);
    const bool cancelled
        = CInterfaceCall::run(this, facade, "Tessaro - Initialize Interface",
                              tr("Waiting for the gateway %1 to answer...").arg(name), [facade, answered](CNetJob*) {
                                  facade->setSDOTimeout(500);
                                  const int error = facade->getLastError();
                                  *answered = error != RC_SEND_ERROR && error != RC_TIMEOUT && error != RC_FORMAT_ERROR;
                              });
    if (*answered && !cancelled)
        return QString();
    if (cancelled)
        return tr("Cancelled while waiting for the gateway's first answer.");
    const QString reason = QString::fromStdString(facade->getErrorReason());
    return tr("The gateway accepted the connection but did not answer the command "
              "\"set sdo_timeout 500\" (%1).")
        .arg(reason.isEmpty() ? QString::fromLatin1(facade->getErrorText(0)) : reason);
}

void CMainFrame::interfaceProperties()
{
    const QString caption = "Tessaro - Interface Properties";
    if (m_CANopen == nullptr) {
        QMessageBox::warning(this, caption, "Interface not initialized.\n\nProbably no board present.",
                             QMessageBox::Ok);
        return;
    }
    // The three questions go to the interface on its own thread; the
    // answer comes back here.
    struct SProperties {
        bool ok = false;
        char hardware[100] = "";
        char firmware[100] = "";
        char copyright[100] = "";
        QString api;
    };
    auto result = std::make_shared<SProperties>();
    CCANopenAccess* access = m_CANopen;
    QPointer<CMainFrame> self(this);
    CInterfaceCall::start(
        this, access, caption, tr("Asking the CAN interface for its properties..."),
        [access, result](CNetJob*) {
            result->ok = access->getHardwareVersion(result->hardware, sizeof result->hardware)
                         && access->getFirmwareVersion(result->firmware, sizeof result->firmware)
                         && access->getCopyright(result->copyright, sizeof result->copyright);
            const char* api = access->getAPIVersion();
            result->api = QString::fromLatin1(api != nullptr ? api : "");
        },
        [self, caption, result](bool cancelled) {
            if (!self)
                return;
            if (cancelled) {
                self->statusBar()->showMessage(tr("Interface properties: cancelled"), statusTime);
                return;
            }
            if (!result->ok) {
                QMessageBox::critical(self, caption, "Error ?: Properties could not be retrieved!", QMessageBox::Ok);
                return;
            }
            QMessageBox::information(self, caption,
                                     QString("Hardware: %1\nFirmware: %2\nSoftware: %3\nCopyright %4\n")
                                         .arg(QString::fromLatin1(result->hardware),
                                              QString::fromLatin1(result->firmware), result->api,
                                              QString::fromLatin1(result->copyright)),
                                     QMessageBox::Ok);
        });
}

void CMainFrame::releaseInterface()
{
    // Called once every document window has closed: none uses the facade
    // any more.
    endNetSession();
    if (m_facade != nullptr) {
        m_facade->terminate();
        delete m_facade;
    }
    m_facade = nullptr;
    m_CANopen = nullptr;
}

void CMainFrame::endNetSession()
{
    // Single calls still waiting on the interface end first.
    CInterfaceCall::cancelAll();
    if (m_session == nullptr)
        return;
    CNetSession* session = m_session;
    m_session = nullptr;
    emit netSessionChanged(nullptr);
    delete session;
}

// ---------------------------------------------------------------- help

void CMainFrame::helpTopic()
{
    QMessageBox::critical(this, "Tessaro - Help Topic", "Sorry, not realized yet!", QMessageBox::Ok);
}

void CMainFrame::helpAbout()
{
    QMessageBox::about(this, QLatin1String(applicationName), aboutText(programBuildNumber()));
}

void CMainFrame::helpAboutQt()
{
    QMessageBox::aboutQt(this, QLatin1String(applicationName));
}

// ---------------------------------------------------------------- menus

void CMainFrame::updateDocumentActions(const QObject* leaving)
{
    bool documents = false;
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList();
    for (QMdiSubWindow* window : windows) {
        if (window != nullptr && static_cast<const QObject*>(window) != leaving)
            documents = true;
    }
    m_fileCloseAction->setEnabled(documents);
    m_fileCloseAllAction->setEnabled(documents);
    m_filePrintAction->setEnabled(documents);
    m_deviceInfoAction->setEnabled(documents);
    updateDownloadProgramAction(leaving);
}

void CMainFrame::fileMenuAboutToShow()
{
    const bool documents = !m_workspace->subWindowList().isEmpty();
    m_fileCloseAction->setEnabled(documents);
    m_fileCloseAllAction->setEnabled(documents);
    m_filePrintAction->setEnabled(documents);
}

void CMainFrame::deviceMenuAboutToShow()
{
    m_deviceInfoAction->setEnabled(!m_workspace->subWindowList().isEmpty());
    if (m_deviceChooseSheetAction != nullptr) {
        QMdiSubWindow* window = m_workspace->currentSubWindow();
        auto* document = window != nullptr ? qobject_cast<CMDIWindow*>(window->widget()) : nullptr;
        // Only then the item is in the menu; otherwise it holds Device Info
        // alone, as always.
        if (document != nullptr && document->isNodeDocument()) {
            if (!m_deviceMenu->actions().contains(m_deviceChooseSheetAction))
                m_deviceMenu->insertAction(m_deviceDownloadProgramAction, m_deviceChooseSheetAction);
        } else {
            m_deviceMenu->removeAction(m_deviceChooseSheetAction);
        }
        m_deviceChooseSheetAction->setEnabled(m_session != nullptr);
    }
    updateDownloadProgramAction();
}

void CMainFrame::interfaceMenuAboutToShow()
{
    // Initialize and Properties are always available.
}

void CMainFrame::windowsMenuAboutToShow()
{
    m_windowsMenu->clear();
    m_windowsMenu->addAction(m_windowsCascadeAction);
    m_windowsMenu->addAction(m_windowsTileAction);
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList(QMdiArea::CreationOrder);
    const bool documents = !windows.isEmpty();
    m_windowsCascadeAction->setEnabled(documents);
    m_windowsTileAction->setEnabled(documents);
    if (!documents)
        return;
    m_windowsMenu->addSeparator();
    QMdiSubWindow* active = m_workspace->currentSubWindow();
    for (int i = 0; i < windows.size(); ++i) {
        QAction* item = m_windowsMenu->addAction(windows.at(i)->windowTitle());
        item->setCheckable(true);
        item->setChecked(windows.at(i) == active);
        connect(item, &QAction::triggered, this, [this, i] { windowsMenuActivated(i); });
    }
}

/* The caption: the window's own text, and while a document is maximised
 * "<own text> - [<active document>]", naming the document the user works in
 * even when it is a normal one above the maximised one.  `leaving` is a
 * document window being destroyed. */
void CMainFrame::showCaption(const QObject* leaving)
{
    QMdiSubWindow* active = m_workspace->activeSubWindow();
    bool maximised = false;
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList();
    for (QMdiSubWindow* window : windows) {
        if (static_cast<const QObject*>(window) != leaving && window->isMaximized())
            maximised = true;
    }
    QString caption = m_caption;
    if (maximised && active != nullptr && static_cast<const QObject*>(active) != leaving)
        caption += " - [" + active->windowTitle() + "]";
    m_showingCaption = true;
    setWindowTitle(caption);
    m_showingCaption = false;
}

/* Non-overlapping tiles in rows and columns, as the workspace's own tiling
 * does, but never smaller than the largest minimum size of the documents:
 * with too little room there are fewer columns and the workspace scrolls,
 * instead of squeezing the object tree away. */
void CMainFrame::tileDocuments()
{
    QList<QMdiSubWindow*> windows;
    const QList<QMdiSubWindow*> all = m_workspace->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* window : all) {
        if (window->isVisible() && !window->isMinimized())
            windows << window;
    }
    if (windows.isEmpty())
        return;
    QSize minimum(0, 0);
    for (QMdiSubWindow* window : windows) {
        if (window->isMaximized())
            window->showNormal();
        minimum = minimum.expandedTo(window->minimumSizeHint()).expandedTo(window->minimumSize());
    }
    // The room without scroll bars; where the tiles need more height, the
    // vertical scroll bar takes its width from them.
    QSize area = m_workspace->viewport()->size();
    if (m_workspace->verticalScrollBar()->isVisible())
        area.rwidth() += m_workspace->verticalScrollBar()->width();
    if (m_workspace->horizontalScrollBar()->isVisible())
        area.rheight() += m_workspace->horizontalScrollBar()->height();
    const int count = static_cast<int>(windows.size());
    int columns = 1;
    while (columns * columns < count)
        ++columns;
    while (columns > 1 && area.width() / columns < minimum.width())
        --columns;
    const int rows = (count + columns - 1) / columns;
    const int height = std::max(area.height() / rows, minimum.height());
    if (height * rows > area.height())
        area.rwidth() -= m_workspace->verticalScrollBar()->sizeHint().width();
    const int width = std::max(area.width() / columns, minimum.width());
    for (int i = 0; i < count; ++i)
        windows.at(i)->setGeometry((i % columns) * width, (i / columns) * height, width, height);
    if (QMdiSubWindow* active = m_workspace->activeSubWindow())
        m_workspace->setActiveSubWindow(active);
}

void CMainFrame::windowsMenuActivated(int id)
{
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList(QMdiArea::CreationOrder);
    if (id < 0 || id >= windows.size())
        return;
    QMdiSubWindow* window = windows.at(id);
    window->showNormal();
    m_workspace->setActiveSubWindow(window);
    window->setFocus();
}

// ---------------------------------------------------------------- network

namespace {

const ActionText deviceChooseSheetText
    = {"device choose data sheet",
       "Choose Data Sheet",
       "&Choose Data Sheet...",
       nullptr,
       nullptr,
       "Choose another data sheet for the node of the active object dictionary",
       "Use the <i>Choose Data Sheet</i> command from the <i>Device</i> menu to open another <u>EDS-file</u> for "
       "the node of an object dictionary opened from the network window. A data sheet that describes another "
       "device than the node is only opened when you confirm it."};

const ActionText deviceDownloadProgramText
    = {"device download program",
       "Download Program",
       "Download &Program...",
       nullptr,
       nullptr,
       "Download a program into the node of the active object dictionary",
       "Use the <i>Download Program</i> command from the <i>Device</i> menu to download a program file into a "
       "program area of the node the active object dictionary is connected to, start it and check its "
       "identification. The command needs an initialized CAN interface."};

}  // namespace

/* The Network menu after the Interface menu, and the network window's dock
 * (hidden until opened).  The menu is enabled while an interface is
 * initialised. */
void CMainFrame::createNetworkMenu()
{
    const size_t count = sizeof networkActionTexts / sizeof networkActionTexts[0];
    QAction* actions[count];
    for (size_t i = 0; i < count; ++i)
        actions[i] = createAction(this, networkActionTexts[i]);
    m_networkScanAction = actions[0];

    m_networkMenu = new QMenu("&Network", this);
    m_networkMenu->setObjectName("network menu");
    m_networkMenu->addAction(m_networkScanAction);
    m_networkMenu->addSeparator();
    for (int i = 0; i < 5; ++i) {
        m_networkMenu->addAction(actions[1 + i]);
        connect(actions[1 + i], &QAction::triggered, this, [this, i] { networkNmt(i); });
    }
    m_networkMenu->addSeparator();
    m_networkMenu->addAction(actions[6]);
    m_networkMenu->addAction(actions[7]);
    menuBar()->insertMenu(m_windowsMenu->menuAction(), m_networkMenu);

    connect(m_networkScanAction, &QAction::triggered, this, &CMainFrame::networkScan);
    connect(actions[6], &QAction::triggered, this, &CMainFrame::showMonitor);
    connect(actions[7], &QAction::triggered, this, &CMainFrame::showNetworkWindow);
    connect(m_networkMenu, &QMenu::aboutToShow, this, &CMainFrame::networkMenuAboutToShow);

    m_networkWindow = new CNetworkWindow(this);
    m_networkWindow->setDocumentOpener(
        [this](const QString& fileName, int nodeId) { return openNodeDocument(fileName, nodeId); });
    // A document opened from the network window can have its data sheet
    // chosen again from the Device menu; the item shows only for those.
    m_deviceChooseSheetAction = createAction(this, deviceChooseSheetText);
    connect(m_deviceChooseSheetAction, &QAction::triggered, this, [this] {
        QMdiSubWindow* window = m_workspace->currentSubWindow();
        auto* document = window != nullptr ? qobject_cast<CMDIWindow*>(window->widget()) : nullptr;
        if (document != nullptr && document->isNodeDocument())
            m_networkWindow->openDataSheet(document->getNodeId(), true);
    });
    connect(m_networkWindow, &CNetworkWindow::message, statusBar(), &QStatusBar::showMessage);
    // Device > Download Program..., for a connected document while an
    // interface is initialised.
    m_deviceDownloadProgramAction = createAction(this, deviceDownloadProgramText);
    m_deviceMenu->addAction(m_deviceDownloadProgramAction);
    connect(m_deviceDownloadProgramAction, &QAction::triggered, this, &CMainFrame::deviceDownloadProgram);
    connect(m_workspace, &QMdiArea::subWindowActivated, this, &CMainFrame::updateDownloadProgramAction);
    m_networkDock = new QDockWidget("Network", this);
    m_networkDock->setObjectName("network dock");
    m_networkDock->setWidget(m_networkWindow);
    addDockWidget(Qt::BottomDockWidgetArea, m_networkDock);
    m_networkDock->hide();

    connect(this, &CMainFrame::netSessionChanged, this, &CMainFrame::followNetSession);
    followNetSession(m_session);
}

void CMainFrame::followNetSession(CNetSession* session)
{
    m_networkMenu->menuAction()->setEnabled(session != nullptr);
    const QList<QAction*> items = m_networkMenu->actions();
    for (QAction* item : items)
        item->setEnabled(session != nullptr);
    m_networkWindow->setSession(session);
    updateDownloadProgramAction();
    if (m_monitorWindow != nullptr)
        m_monitorWindow->setSession(session);
    // Every document follows the session, shown yet or not.
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList();
    for (QMdiSubWindow* window : windows) {
        if (CMDIWindow* document = qobject_cast<CMDIWindow*>(window->widget()))
            QMetaObject::invokeMethod(document, "netSessionChanged", Qt::QueuedConnection);
    }
}

void CMainFrame::networkMenuAboutToShow()
{
    m_networkScanAction->setEnabled(m_session != nullptr && !m_networkWindow->isScanning());
}

/* The height a dock at the bottom starts with: a third of the window, but
 * no more than leaves the documents their full height (the data access box
 * of a document stays in reach), and never less than a few rows. */
int CMainFrame::dockStartHeight(QDockWidget* dock) const
{
    const int preferred = std::max(180, height() / 3);
    int needed = 0;
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList();
    for (QMdiSubWindow* window : windows) {
        if (!window->isMinimized())
            needed = std::max(needed, window->minimumSizeHint().height());
    }
    if (needed == 0)
        return preferred;
    // The room below the workspace's documents: what the workspace has now
    // plus what the dock already takes, less the dock's own title and tabs.
    const int overhead = dock->height() - (dock->widget() != nullptr ? dock->widget()->height() : 0) + 30;
    const int room = m_workspace->height() + (dock->isVisible() ? dock->height() : 0) - needed - overhead;
    return std::max(120, std::min(preferred, room));
}

void CMainFrame::showNetworkWindow()
{
    const bool first = !m_networkDock->isVisible();
    m_networkDock->show();
    m_networkDock->raise();
    if (first && !m_networkDock->isFloating())
        resizeDocks({m_networkDock}, {dockStartHeight(m_networkDock)}, Qt::Vertical);
}

void CMainFrame::showMonitor()
{
    if (m_monitorDock == nullptr) {
        m_monitorWindow = new CMonitorWindow(this);
        m_monitorDock = new QDockWidget("Monitor", this);
        m_monitorDock->setObjectName("monitor dock");
        m_monitorDock->setWidget(m_monitorWindow);
        addDockWidget(Qt::BottomDockWidgetArea, m_monitorDock);
        // One place at the bottom for both: the monitor beside the network
        // window as a tab.
        tabifyDockWidget(m_networkDock, m_monitorDock);
        m_monitorWindow->setSession(m_session);
    }
    const bool first = !m_monitorDock->isVisible();
    m_monitorDock->show();
    m_monitorDock->raise();
    if (first && !m_monitorDock->isFloating())
        resizeDocks({m_monitorDock}, {dockStartHeight(m_monitorDock)}, Qt::Vertical);
}

void CMainFrame::networkScan()
{
    if (m_session == nullptr)
        return;
    showNetworkWindow();
    m_networkWindow->scanNodes();
}

void CMainFrame::networkNmt(int command)
{
    static const tnet::NmtCommand commands[]
        = {tnet::NmtCommand::Start, tnet::NmtCommand::Stop, tnet::NmtCommand::PreOperational,
           tnet::NmtCommand::ResetNode, tnet::NmtCommand::ResetCommunication};
    if (m_session == nullptr || command < 0 || command >= 5)
        return;
    const int selected = m_networkWindow->selectedNode();
    CNmtDialog dialog(CNetworkWindow::commandName(commands[command]), selected != 0 ? selected : m_lastNmtNode, this);
    if (dialog.exec() != QDialog::Accepted || m_session == nullptr) {
        statusBar()->showMessage("Operation aborted", statusTime);
        return;
    }
    if (dialog.nodeId() != 0)
        m_lastNmtNode = dialog.nodeId();
    showNetworkWindow();
    m_networkWindow->sendNmt(commands[command], dialog.nodeId());
}

/* The active document when it is connected to a node, or null. */
CMDIWindow* CMainFrame::connectedDocument(const QObject* leaving) const
{
    QMdiSubWindow* window = m_workspace->currentSubWindow();
    if (window == nullptr || static_cast<const QObject*>(window) == leaving)
        return nullptr;
    auto* document = qobject_cast<CMDIWindow*>(window->widget());
    return document != nullptr && document->isConnected() ? document : nullptr;
}

void CMainFrame::updateDownloadProgramAction(const QObject* leaving)
{
    if (m_deviceDownloadProgramAction != nullptr)
        m_deviceDownloadProgramAction->setEnabled(m_session != nullptr && connectedDocument(leaving) != nullptr);
}

/* Device > Download Program...: the dialog for the node of the active
 * document; the download itself runs as a job of the session. */
void CMainFrame::deviceDownloadProgram()
{
    CMDIWindow* document = connectedDocument();
    if (m_session == nullptr || document == nullptr) {
        updateDownloadProgramAction();
        statusBar()->showMessage("Operation aborted", statusTime);
        return;
    }
    CProgramDialog dialog(m_session, document->getNodeId(), m_lastProgramFile, this);
    connect(&dialog, &CProgramDialog::message, statusBar(), &QStatusBar::showMessage);
    dialog.exec();
    if (!dialog.fileName().isEmpty())
        m_lastProgramFile = dialog.fileName();
}

bool CMainFrame::openNodeDocument(const QString& fileName, int nodeId)
{
    CMDIWindow* document = newDocument();
    const bool ok = document->openDocument(fileName, m_CANopen, static_cast<unsigned char>(nodeId));
    if (ok) {
        setRecentFile(fileName);
    } else {
        deleteFileName(fileName);
        // Nothing was opened: the empty document goes again.
        if (auto* window = qobject_cast<QMdiSubWindow*>(document->parentWidget()))
            window->close();
    }
    setWindowTitle(QLatin1String(applicationName));
    updateDownloadProgramAction();
    return ok;
}

// ---------------------------------------------------------------- closing

void CMainFrame::closeEvent(QCloseEvent* event)
{
    const QList<QMdiSubWindow*> windows = m_workspace->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* window : windows) {
        if (!window->close()) {
            event->ignore();
            return;
        }
    }
    releaseInterface();
    event->accept();
}
