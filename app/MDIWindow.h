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
 * (connected documents only; CDictionaryValues).  Its "Values" tool bar
 * (CValuesToolBar) reads every readable entry at once, saves and applies
 * DCF-files, compares with the defaults and filters the tree.  The window
 * tells those parts when its tree has been filled, when the display mode
 * has changed and when the interface session may have changed; they ask it
 * for the node, the facade, the data sheet and the display mode.
 */
#ifndef MDIWINDOW_H
#define MDIWINDOW_H

#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>

#include "dic/CANopen.h"

class CCANopenAccess;
class CCANopenObjectEntry;
class CDictionaryValues;
class CValueStore;
class CValuesToolBar;
class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QGroupBox;
class QLineEdit;
class QPoint;
class QPushButton;
class QRadioButton;
class QShowEvent;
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
    const CValueStore& values() const;
    /* A command of the "Values" tool bar is at work on the bus. */
    bool isValuesJobRunning() const;

    /* Reads an item text of the tree, "<hex number>: <name>", as the
     * selection reads it; false for any other text. */
    static bool readItemText(const QString& text, unsigned long& number);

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

    // The values of the whole dictionary (see the header comment).
    CDictionaryValues* m_dictionaryValues = nullptr;
    CValuesToolBar* m_valuesToolBar = nullptr;
    bool m_sessionSignalFollowed = false;
};

#endif  // MDIWINDOW_H
