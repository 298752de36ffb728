/*
 * CMainFrame: the program's main window.
 *
 * A multi-document frame: menu bar, the tool bar "File Operations", a status
 * bar and, as central widget, the workspace holding one dictionary window
 * (CMDIWindow) per opened data sheet.  It carries the document commands with
 * the list of recently used files (kept in the settings store), the interface
 * commands, the help commands and the closing of all documents.  It holds the
 * one device access facade of the run and hands it to every document it opens.
 * The Network menu (enabled while an interface is initialised) scans the
 * network, sends NMT commands and shows the network window and the bus
 * monitor, both docks at the bottom of the window.  Device > Download
 * Program... downloads a program into the node of the active document.
 */
#ifndef MAINFRAME_H
#define MAINFRAME_H

#include <QMainWindow>
#include <QSize>
#include <QString>

class CCANopenAccess;
class CMDIWindow;
class CMonitorWindow;
class CNetSession;
class CNetworkWindow;
class QDockWidget;
class QAction;
class QCloseEvent;
class QMdiArea;
class QMenu;
class QStyle;

class CMainFrame : public QMainWindow
{
    Q_OBJECT

public:
    CMainFrame(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~CMainFrame() override;

    /* Runs the Initialize command; called once at start-up. */
    void initializeInterface();

    static const char* version();

    /* The build number in a "$Rev: N $" keyword; 0 when it does not scan. */
    static int buildNumber(const char* revisionKeyword);
    /* The build number of this program, from the keyword compiled into it. */
    static int programBuildNumber();
    /* "Tessarium - Version 0.2 Build N", the caption shown at start-up. */
    static QString startCaption(int build);
    /* The text of the About box for a build number. */
    static QString aboutText(int build);
    /* The main window's size at start: it fits a 1024 by 768 screen with
     * room for the window frame and a panel. */
    static QSize defaultSize() { return QSize(960, 680); }
    /* The size a document window opens with: 720 by 400, or its minimum
     * where that is larger. */
    static QSize documentSize(const QWidget* document);

    /* The network work of the initialised interface, or null while none
     * is initialised. */
    CNetSession* netSession() const { return m_session; }

    /* The dock of the network window (hidden until opened) and the window. */
    QDockWidget* networkDock() const { return m_networkDock; }
    CNetworkWindow* networkWindow() const { return m_networkWindow; }
    /* The dock of the bus monitor; null until the Monitor command made it. */
    QDockWidget* monitorDock() const { return m_monitorDock; }

signals:
    /* A session began (after a successful Initialize) or ended (null). */
    void netSessionChanged(CNetSession* session);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    CMDIWindow* newDocument();
    void fileOpen();
    void filePrint();
    void fileClose();
    void fileCloseAll();
    void deviceInfo();
    void interfaceInitialize();
    void interfaceProperties();
    void helpTopic();
    void helpAbout();
    void helpAboutQt();
    void fileMenuAboutToShow();
    void fileListMenuAboutToShow();
    void deviceMenuAboutToShow();
    void interfaceMenuAboutToShow();
    void windowsMenuAboutToShow();
    void fileListMenuActivated(int id);
    void windowsMenuActivated(int id);

private:
    void setRecentFile(const QString& fileName);
    void deleteFileName(const QString& fileName);

    /* Opens a file into a new document and updates the recent-file list. */
    void openFile(const QString& fileName);
    /* Enables Close, Close All, Print and Device Info when documents exist;
     * `leaving` is a document window that is being destroyed and no longer
     * counts. */
    void updateDocumentActions(const QObject* leaving = nullptr);
    /* Ends the use of the device access facade when the window closes. */
    void releaseInterface();
    /* Whether a newly opened gateway answers; the reason when not. */
    QString checkGatewayAnswers(const QString& name);
    static long gatewayAnswerTimeout();
    static bool blockTransferSetting();
    /* Ends the network session, before its interface is closed. */
    void endNetSession();
    /* Shows the caption for the documents as they are. */
    void showCaption(const QObject* leaving = nullptr);
    /* Windows > Tile. */
    void tileDocuments();

    /* The Network menu, its docks and commands. */
    void createNetworkMenu();
    void networkMenuAboutToShow();
    void followNetSession(CNetSession* session);
    void showNetworkWindow();
    int dockStartHeight(QDockWidget* dock) const;
    void showMonitor();
    void networkScan();
    /* An NMT command (its position in the menu's order: Start, Stop,
     * Pre-operational, Reset Node, Reset Communication) to a node chosen in
     * a dialog. */
    void networkNmt(int command);
    /* Device > Download Program... for the node of the active document. */
    void deviceDownloadProgram();
    /* Enabled while an interface is initialised and the active document
     * (other than `leaving`, a window being destroyed) is connected. */
    void updateDownloadProgramAction(const QObject* leaving = nullptr);
    CMDIWindow* connectedDocument(const QObject* leaving = nullptr) const;
    /* Opens a data sheet connected to a node without the connect dialog,
     * for the network window. */
    bool openNodeDocument(const QString& fileName, int nodeId);

    QMdiArea* m_workspace;
    QMenu* m_fileMenu;
    QMenu* m_fileListMenu;
    QMenu* m_deviceMenu;
    QMenu* m_interfaceMenu;
    QMenu* m_windowsMenu;
    QAction* m_fileCloseAction;
    QAction* m_fileCloseAllAction;
    QAction* m_filePrintAction;
    QAction* m_deviceInfoAction;
    QAction* m_interfaceInitializeAction;
    QAction* m_interfacePropertiesAction;
    QAction* m_windowsCascadeAction;
    QAction* m_windowsTileAction;
    /* The interface in use, or null while none is initialised. */
    CCANopenAccess* m_CANopen;
    /* The one facade object of the run: created by the first Initialize,
     * terminated (not destroyed) by a failed one so that documents holding it
     * stay safe, destroyed when the window closes or dies. */
    CCANopenAccess* m_facade;
    /* The background network work on m_CANopen while it is initialised. */
    CNetSession* m_session = nullptr;
    /* The window's own caption, without the name of a document. */
    QString m_caption;
    bool m_showingCaption = false;
    /* The style of the document frames (see newDocument). */
    QStyle* m_documentFrameStyle = nullptr;
    /* The Network menu and its docks. */
    QMenu* m_networkMenu = nullptr;
    QAction* m_networkScanAction = nullptr;
    /* Device > Choose Data Sheet..., for documents opened from the network
     * window. */
    QAction* m_deviceChooseSheetAction = nullptr;
    /* Device > Download Program..., and the program file chosen last. */
    QAction* m_deviceDownloadProgramAction = nullptr;
    QString m_lastProgramFile;
    QDockWidget* m_networkDock = nullptr;
    CNetworkWindow* m_networkWindow = nullptr;
    QDockWidget* m_monitorDock = nullptr;
    CMonitorWindow* m_monitorWindow = nullptr;
    /* The node the last NMT command went to, offered first next time. */
    int m_lastNmtNode = 1;
};

#endif  // MAINFRAME_H
