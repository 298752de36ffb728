/*
 * CMDIWindow: the document window of one opened data sheet.
 *
 * One instance per opened EDS file, living in the main window's workspace.
 * It owns the object dictionary loaded from the file, shows it as a tree of
 * categories, objects and sub-index entries on the left and as an attribute
 * form with the data access panel on the right, and remembers the node of the
 * CAN network the document is connected to (node-id 1 to 127; anything else
 * means off-line).  The device access facade is the main window's; the
 * document only keeps a pointer to it.  While connected, the data access
 * panel writes the typed value of the selected entry to the node and reads it
 * back (at once whenever an entry is selected), shown in the display mode
 * chosen by the three radio buttons.
 *
 * Beyond the single entry, the window keeps the values it has read from its
 * node in a value store and shows them in a second column of the tree
 * (connected documents only).  Its "Values" tool bar reads every readable
 * entry at once ("Read All"), saves the values as a DCF, applies a DCF after
 * showing the differences, marks the values that differ from the data
 * sheet's defaults and filters the tree by index or name.  The bus work of
 * those commands runs as jobs of the interface's background session, with a
 * progress bar and Cancel in the tool bar, so the window never waits for it.
 */
#ifndef MDIWINDOW_H
#define MDIWINDOW_H

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "dic/CANopen.h"

class CCANopenAccess;
class CCANopenObjectEntry;
class CNetJob;
class CNetSession;
class CValueStore;
namespace tnet {
class DataSheet;
struct ApplyResult;
}  // namespace tnet
class QAction;
class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPoint;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

class CMDIWindow : public QMainWindow
{
    Q_OBJECT

public:
    /* How a value read from the device is shown; stored as a plain integer
     * in the settings ("/Tessarium/Settings/Display").  The fixed underlying
     * type lets a stored value outside 0 to 2 be kept as it is. */
    enum TDisplayMode : int { modeHex = 0, modeDec = 1, modeOct = 2 };

    CMDIWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    virtual ~CMDIWindow();

    /* Loads the file, lets the user pick a node when a facade is given, fills
     * the tree.  False when the file could not be loaded or the connect
     * dialog was cancelled. */
    bool openDocument(const QString& fileName, CCANopenAccess* CANopen);
    /* Loads the file and connects it to nodeId (1 to 127) of the facade
     * without asking, as the network window opens a node's data sheet.
     * False when the file could not be loaded. */
    bool openDocument(const QString& fileName, CCANopenAccess* CANopen, unsigned char nodeId);
    /* Shows the device-info dialog of this document (modal). */
    void showDeviceInfo();
    /* The caption of an opened document: the file name and the node it is
     * connected to ("tessaro-demo.eds — node 5"), or "off-line" (nodeId
     * outside 1 to 127). */
    static QString documentCaption(const QString& fileName, int nodeId);

    /* Read-only views of the window's state, for the main window and tests. */
    const QString& getFileName() const { return m_fileName; }
    const CCANopen& getDictionary() const { return m_dictionary; }
    CCANopenAccess* getAccess() const { return m_CANopen; }
    unsigned char getNodeId() const { return m_nodeId; }
    unsigned short getIndex() const { return m_index; }
    unsigned char getSubIndex() const { return m_subIndex; }
    TDisplayMode getDisplayMode() const { return m_dataAccess.m_displayMode; }
    /* A node-id counts as connected when, taken as a signed 8-bit number, it
     * is greater than 0 (1 to 127). */
    bool isConnected() const { return static_cast<signed char>(m_nodeId) > 0; }
    /* Opened for a node of the network window (its data sheet can be
     * chosen again there). */
    bool isNodeDocument() const { return m_nodeDocument; }
    /* The values read from the node (value column, Read All, DCF). */
    const CValueStore& values() const { return *m_values; }
    /* A command of the "Values" tool bar is at work on the bus. */
    bool isValuesJobRunning() const { return m_job.running; }

    static const char* version();

signals:
    /* Every status text of the window; the main window shows it in its
     * status bar for the given time. */
    void message(const QString& text, int milliseconds);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void mouseLeftPressed(QTreeWidgetItem* item);
    void returnKeyPressed(QTreeWidgetItem* item);
    void mouseRightClicked(QTreeWidgetItem* item, const QPoint& point);
    void buttonSendClicked();
    void buttonReadClicked();
    void buttonHexClicked();
    void buttonDecClicked();
    void buttonOctClicked();
    // The "Values" tool bar.
    void readAllValues();
    void saveValuesAsDcf();
    void applyDcf();
    void compareWithDefaults(bool on);
    void filterDictionaryList(const QString& text);
    void cancelValuesJob();
    /* The main window has a new interface session (or none). */
    void netSessionChanged();

private:
    /* Loads the data sheet into the dictionary; a failure is reported in a
     * box and false. */
    bool loadDocument(const QString& fileName);
    /* Fills the tree for the node chosen, names the window, tells the main
     * window. */
    void showDocument(const QString& fileName);
    void populateDictionaryList();
    void populateAttributesForm(unsigned short index, unsigned char subIndex);
    void clearAttributesForm(bool entryOnly);
    void setDisplayMode(int mode);
    /* The entry of the current selection, or null. */
    CCANopenObjectEntry* selectedEntry() const;
    /* The selected entry when a transfer is possible; otherwise shows the
     * off-line or nothing-selected box (with this caption) and gives null. */
    CCANopenObjectEntry* accessibleEntry(const QString& caption);
    /* The box text of a failed transfer: the lead, then the abort code or
     * the facade's error code. */
    QString transferFailure(const QString& lead) const;
    QRadioButton* modeButtonFor(const QKeyEvent* key) const;

    // Whole-dictionary values.
    struct SItemInfo {
        quint16 index = 0;
        quint8 subIndex = 0;
        bool object = false;    // an object item (else an entry item)
        bool hasValue = false;  // shows the value of (index, subIndex)
        QString name;
    };
    void createValuesToolBar();
    /* Notes which item shows which object or entry (from the item texts). */
    void indexDictionaryItems();
    void showValue(quint16 index, quint8 subIndex);
    void showAllValues();
    void markValue(QTreeWidgetItem* item, const CCANopenObjectEntry* entry);
    CCANopenObjectEntry* entryOf(quint16 index, quint8 subIndex) const;
    /* Gives the value column room next to the names once values arrive. */
    void makeRoomForValues();
    /* Follows CNetSession::current() and enables the commands. */
    void updateValueActions();
    /* Why the bus commands cannot run now; empty when they can. */
    QString valuesBusReason() const;
    /* The text of the facade's last failure: the abort code with its text,
     * or the result code's text. */
    QString transferResultText() const;
    void logTransfer(unsigned char node, unsigned short index, unsigned char subIndex, bool write, bool ok,
                     const QString& value, const QString& result) const;
    /* Single transfers: they run on the interface's thread and end here. */
    void readParameter(bool automatic);
    void readFinished(const QString& caption, unsigned char node, unsigned short index, unsigned char subIndex,
                      int type, const QString& name, bool ok, const QByteArray& bytes, bool automatic, bool cancelled);
    void sendFinished(const QString& caption, unsigned char node, unsigned short index, unsigned char subIndex,
                      int type, const QByteArray& bytes, const QString& name, bool ok, bool cancelled);
    /* What a job of the window and its Cancel share across the threads. */
    struct SJobFlags {
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
    };
    /* Runs work as a job of the session with the progress bar and Cancel;
     * finished runs on this thread when it has ended. */
    void startValuesJob(const QString& title, bool cancelsSession, std::function<void(CNetJob&, const SJobFlags&)> work,
                        std::function<void(bool cancelled)> finished);
    void endValuesJob(bool cancelled);
    void storeReadResult(quint16 index, quint8 subIndex, bool ok, const QByteArray& bytes, const QString& error);
    /* The second half of Apply DCF: shows the dry run's differences, asks,
     * and writes the file's values as a job. */
    void confirmApply(const QString& path, std::shared_ptr<const tnet::DataSheet> sheet,
                      std::shared_ptr<const tnet::ApplyResult> dryRun);
    void reportApply(const QString& path, std::shared_ptr<const tnet::DataSheet> sheet,
                     std::shared_ptr<const tnet::ApplyResult> result, bool cancelled);

    QString m_fileName;
    CCANopen m_dictionary;
    QTreeWidget* m_dictionaryListView;
    QGroupBox* m_objectGroupBox;
    QGroupBox* m_entryGroupBox;
    QGroupBox* m_accessGroupBox;
    struct {
        QLineEdit* m_nameLineEdit;
        QLineEdit* m_codeLineEdit;
        QLineEdit* m_typeLineEdit;
        QCheckBox* m_compoundCheckBox;
        QCheckBox* m_mandatoryCheckBox;
    } m_objectDescription;
    struct {
        QLineEdit* m_nameLineEdit;
        QLineEdit* m_typeLineEdit;
        QLineEdit* m_accessLineEdit;
        QLineEdit* m_rangeLineEdit;
        QLineEdit* m_defaultLineEdit;
        QCheckBox* m_mandatoryCheckBox;
        QCheckBox* m_mappingCheckBox;
    } m_entryDescription;
    struct {
        QLineEdit* m_inputLineEdit;
        QLineEdit* m_outputLineEdit;
        QPushButton* m_sendPushButton;
        QPushButton* m_readPushButton;
        QRadioButton* m_hexRadioButton;
        QRadioButton* m_decRadioButton;
        QRadioButton* m_octRadioButton;
        TDisplayMode m_displayMode;
    } m_dataAccess;
    CCANopenAccess* m_CANopen;
    unsigned char m_nodeId;
    unsigned short m_index;
    unsigned char m_subIndex;
    bool m_nodeDocument = false;
    /* The item the form last followed as the tree's current item, until the
     * mouse press that made it current has been seen. */
    QTreeWidgetItem* m_followedItem = nullptr;
    /* Counts the reads started; an automatic read older than the last one
     * is not made (shared with the interface's thread). */
    std::shared_ptr<std::atomic<int>> m_readSerial = std::make_shared<std::atomic<int>>(0);

    CValueStore* m_values = nullptr;
    QToolBar* m_valuesToolBar = nullptr;
    QAction* m_readAllAction = nullptr;
    QAction* m_saveValuesAction = nullptr;
    QAction* m_applyDcfAction = nullptr;
    QAction* m_compareAction = nullptr;
    QLineEdit* m_searchLineEdit = nullptr;
    QProgressBar* m_jobProgressBar = nullptr;
    QAction* m_jobProgressAction = nullptr;
    QAction* m_jobCancelAction = nullptr;
    QLabel* m_valuesStateLabel = nullptr;
    QAction* m_valuesStateAction = nullptr;
    QHash<QTreeWidgetItem*, SItemInfo> m_itemInfo;
    QHash<quint32, QTreeWidgetItem*> m_valueItems;
    mutable QHash<quint16, int> m_objectPositions;  // first position of each index, see entryOf
    bool m_valueColumn = false;                     // the tree shows values (connected document)
    bool m_valueRoomMade = false;
    bool m_sessionSignalFollowed = false;
    QPointer<CNetSession> m_session;
    struct {
        bool running = false;
        bool cancelsSession = false;  // Cancel must stop the session's network
        int id = 0;
        QString title;
        std::shared_ptr<SJobFlags> flags;
        std::function<void(bool)> finished;
    } m_job;
};

#endif  // MDIWINDOW_H
