// The dictionary window: its widgets, the display mode taken from the
// settings, opening documents (loaded, failed, connected, off-line, cancelled)
// and the object tree of our own and of real data sheets.
#include "tests/app_window/window_support.h"

#include "app/DeviceInfoDialog.h"
#include "app/MDIWindow.h"
#include "app/TessaroSettings.h"
#include "access/CANopenAccess.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds real dictionary windows, reaches their widgets by object name, and compares what these
// show with the data sheet and the stored settings. A document goes from a sheet on disk through
// openDocument into the tree, the caption and the status messages. A null facade opens it off-line
// without a question, while a non-null one brings up the connect dialog once the sheet has loaded.
// Objects that answer dialogs or record messages must therefore exist before the call they watch.
// The stored display mode outlives a window, so tests that depend on it first set or remove it.
const char* const kDisplayKey = "/Tessarium/Settings/Display";

/* A real facade that was never initialised: the window only keeps the pointer
 * while a document is opened and browsed by category. */
CCANopenAccess* someFacade()
{
    // One object for the whole run: each call returns the same address, so a test can compare
    // getAccess() with a second call to someFacade(). It also outlives the windows, which are
    // locals of the tests.
    static CCANopenAccess facade;
    return &facade;
}

// Searches all levels below the parent, so a widget deep inside the form can be found from the
// window itself. Both name and type T must match: QWidget accepts a widget of whatever kind,
// QSpinBox just a spin box. The result is null if nothing matches.
template <class T>
T* child(QObject* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace

TEST(MDIWindow, BuildsTheFormWithItsNamesTextsAndTips)
{
    CMDIWindow window;
    struct Row {
        const char* name;
        const char* text;  // label, button, check box text or group title
        const char* toolTip;
        const char* whatsThis;
    };
    // An empty string is an expectation too, not a column to skip: the widget must then have no
    // such text. Line edits keep the text column empty because the loop below reads text from
    // labels, buttons and group boxes. The & marks are compared as well, since text() returns them
    // along with the words.
    const Row rows[] = {
        {"object description group box", "Object description", "", ""},
        {"entry description group box", "Entry description", "", ""},
        {"data access group box", "Data access", "", ""},
        {"object name text label", "Object name:", "", "Name of the object."},
        {"object name line edit", "", "Object name", "Name of the object."},
        {"object code line edit", "", "Object code", "Object code: VAR, ARRAY, RECORD, ...."},
        {"object data type line edit", "", "Data type", "Data type of the object."},
        {"compound object check box", "Compound object", "If it is an ARRAY or a RECORD",
         "The check mark is set in case of an ARRAY or a RECORD."},
        {"mandatory object check box", "Mandatory object", "If it is a mandatory object",
         "The check mark is set if the object is a mandatory object."},
        {"parameter name text label", "Parameter name:", "", "Name of the parameter."},
        {"parameter data type line edit", "", "Data type", "Data type of the parameter."},
        {"access type text label", "Access type:", "", "Access type of the parameter."},
        {"value range line edit", "", "Value range", "Value range of the parameter if given."},
        {"default value text label", "Default value:", "", "Default value of the parameter if given."},
        {"mandatory entry check box", "Mandatory entry", "If it is a mandatory entry",
         "The check mark is set if the entry is a mandatory parameter."},
        {"mapped entry check box", "PDO Mapping", "If it is mapped into a PDO",
         "The check mark is set if the entry is mapped into a PDO."},
        {"new value text label", "Enter new &value:", "", "Input field to enter a new parameter value."},
        {"new value line edit", "", "New parameter value", "Input field to enter a new parameter value."},
        {"actual value line edit", "", "Actual parameter value", "Actual parameter value read from the device."},
        {"send push button", "&Send", "Send the entered parameter value",
         "Push button to send the entered parameter value to the device."},
        {"read push button", "&Read", "Read the parameter value",
         "Push button to read the parameter value from the device."},
        {"hex radio button", "&hexadecimal", "Display actual value in hexadecimal format",
         "Radio button to display the actual parameter value in hexadecimal format."},
        {"dec radio button", "&decimal", "Display actual value in decimal format",
         "Radio button to display the actual parameter value in decimal format."},
        {"oct radio button", "&octal", "Display actual value in octal format",
         "Radio button to display the actual parameter value in octal format."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* widget = child<QWidget>(&window, row.name);
        ASSERT_NE(widget, nullptr);
        QString text;
        // QAbstractButton covers push buttons, check boxes and radio buttons in one branch. A line
        // edit matches none of the three casts and leaves text null, which compares equal to the
        // empty string in its row.
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            text = group->title();
        EXPECT_EQ(text, QString(row.text));
        EXPECT_EQ(widget->toolTip(), QString(row.toolTip));
        EXPECT_EQ(widget->whatsThis(), QString(row.whatsThis));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Fatal on null, because the next check reads through the buddy. Label and buddy must
            // carry the same help, so a changed What's This text has to be changed on both.
            ASSERT_NE(label->buddy(), nullptr);  // every label names the control of its row
            EXPECT_EQ(label->buddy()->whatsThis(), label->whatsThis());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // The row name decides the expected value: the comparison is false for the field where
            // a new value is typed, and true for the other line edits, which must be read-only.
            EXPECT_EQ(edit->isReadOnly(), QString(row.name) != "new value line edit");
        }
    }

    auto* central = child<QWidget>(&window, "client central widget");
    ASSERT_EQ(window.centralWidget(), central);
    EXPECT_EQ(central->whatsThis(),
              QString("The Object Dictionary window displays the CANopen object dictionary of a CANopen device taken "
                      "either from an EDS-File or from a XML-File. On the left side of the window all objects are "
                      "listed in a tree view order by categories. To navigate through the object tree use either the "
                      "cursor-up/-down keys or click with the mouse on an item. On the right side all attributes and "
                      "attribute values of the highlighted object are shown."));
    auto* splitter = child<QSplitter>(central, "client splitter window");
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Horizontal);
    auto* tree = child<QTreeWidget>(splitter, "object dictionary list view");
    ASSERT_NE(tree, nullptr);
    // The position in the splitter fixes the sides: index 0 is the left pane with the tree, index
    // 1 the right pane with the attributes.
    EXPECT_EQ(splitter->widget(0), tree);
    EXPECT_EQ(splitter->widget(1), child<QWidget>(splitter, "object attributes form widget"));
    EXPECT_EQ(tree->columnCount(), 1);
    // The trailing blanks belong to the compared text, even though the header is hidden. The root
    // item of an opened document has the same words without them.
    EXPECT_EQ(tree->headerItem()->text(0), QString("CANopen: Object dictionary       "));
    EXPECT_TRUE(tree->header()->isHidden());
    EXPECT_TRUE(tree->rootIsDecorated());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(tree->isSortingEnabled());
    EXPECT_EQ(tree->toolTip(), QString("Object Dictionary"));

    // 720 by 400, or the minimum size hint where that is larger.
    EXPECT_EQ(window.size(), window.minimumSizeHint().expandedTo(QSize(720, 400)));
    // expandedTo takes the larger value in each direction separately, so a size hint of 800 by 300
    // would give 800 by 400. These two bounds hold whatever the fonts and style make of the hint.
    EXPECT_GE(window.width(), 720);
    EXPECT_GE(window.height(), 400);
}

TEST(MDIWindow, DisplayModeComesFromTheSettings)
{
    struct Case {
        QVariant stored;  // invalid: no value stored
        int mode;
        bool hex, dec, oct;
    };
    // A missing value gives the same result as a stored 0, hexadecimal. The number 5 belongs to no
    // button: the window keeps it as its mode, and all three buttons stay unchecked.
    const Case cases[] = {
        {QVariant(), 0, true, false, false},   {QVariant(0), 0, true, false, false},
        {QVariant(1), 1, false, true, false},  {QVariant(2), 2, false, false, true},
        {QVariant(5), 5, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        {
            // The inner block ends the life of this settings object before the window is built, so
            // the window gets the mode through its own access to the settings.
            CTessaroSettings settings;
            // An invalid QVariant stands for "no value", so the key has to be removed. Leaving it
            // alone would let a mode stored by an earlier test decide this case.
            if (c.stored.isValid())
                settings.setValue(kDisplayKey, c.stored);
            else
                settings.remove(kDisplayKey);
        }
        CMDIWindow window;
        EXPECT_EQ(static_cast<int>(window.getDisplayMode()), c.mode);
        EXPECT_EQ(child<QRadioButton>(&window, "hex radio button")->isChecked(), c.hex);
        EXPECT_EQ(child<QRadioButton>(&window, "dec radio button")->isChecked(), c.dec);
        EXPECT_EQ(child<QRadioButton>(&window, "oct radio button")->isChecked(), c.oct);
    }
}

TEST(MDIWindow, ChoosingADisplayModeStoresItForLaterWindows)
{
    {
        CTessaroSettings settings;
        // Starts from a mode that no button stands for, so every click in the table is a real
        // change: 5 to 2, then to 1, then to 0.
        settings.setValue(kDisplayKey, 5);
    }
    CMDIWindow window;
    const struct {
        const char* button;
        int mode;
    } clicks[] = {{"oct radio button", 2}, {"dec radio button", 1}, {"hex radio button", 0}};
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.button);
        child<QRadioButton>(&window, click.button)->click();
        EXPECT_EQ(static_cast<int>(window.getDisplayMode()), click.mode);
        // Reads through a new settings object right after the click, while the window is still
        // open, so the mode must be stored by the click and not when the window closes. For the
        // last click, 0 cannot come from a leftover, as the value before it was 1.
        EXPECT_EQ(CTessaroSettings().value(kDisplayKey).toInt(), click.mode);
        EXPECT_EQ(child<QRadioButton>(&window, "hex radio button")->isChecked(), click.mode == 0);
        EXPECT_EQ(child<QRadioButton>(&window, "dec radio button")->isChecked(), click.mode == 1);
        EXPECT_EQ(child<QRadioButton>(&window, "oct radio button")->isChecked(), click.mode == 2);
        // Built while the first window is still open; it has had no click of its own, so its mode
        // can come only from what was stored.
        CMDIWindow later;
        EXPECT_EQ(static_cast<int>(later.getDisplayMode()), click.mode);
    }
}

TEST(MDIWindow, OpeningOffLineFillsTheTreeWithoutAsking)
{
    const QString path = writeSheet("browse.eds", browseSheet());
    CMDIWindow window;
    window.setWindowTitle("unnamed document");
    MessageLog log;
    log.listen(&window);
    // No dialog is expected here. If one did appear, closing it lets openDocument return, and the
    // test fails on seen() instead of waiting for a user.
    NextModal unexpected([](QWidget* w) { w->close(); });

    ASSERT_TRUE(window.openDocument(path, nullptr));
    EXPECT_FALSE(unexpected.seen());
    // The caption names the file and that the document is off-line.
    EXPECT_EQ(window.windowTitle(), path + QString::fromUtf8(" \u2014 off-line"));
    EXPECT_EQ(window.getFileName(), path);
    // Node number 0 means that there is no node; together with the null facade it marks the
    // off-line document.
    EXPECT_EQ(window.getNodeId(), 0);
    EXPECT_EQ(window.getAccess(), nullptr);
    // Comparing the whole list with one element also proves that opening sent no second message.
    // The listener was attached before openDocument for that reason.
    EXPECT_EQ(log.texts, QStringList{QString("File %1 loaded in off-line mode").arg(path)});
    EXPECT_EQ(log.times, QList<int>{2000});

    auto* tree = child<QTreeWidget>(&window, "object dictionary list view");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QString("CANopen: Object dictionary"));
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(childTexts(root),
              (QStringList{"CiA DS-301", "Device profile", "Manufacturer specific", "Other objects"}));

    // Objects sorted by text under their category; only the DS-301 category
    // starts open; leaf VAR objects, entries of compound objects as children.
    const struct {
        // The objects are listed in the order the tree must show them, not the order of the sheet.
        // Indexes are lower-case hexadecimal, so 100a comes after 1003 and before 1018.
        const char* category;
        bool expanded;
        QStringList objects;
    } categories[] = {
        {"CiA DS-301",
         true,
         {"1000: Device type", "1003: Error field", "100a: Software version", "1018: Identity object"}},
        {"Device profile", false, {"6000: Read inputs"}},
        {"Manufacturer specific", false, {"2000: Limited value", "2001: "}},
        {"Other objects", false, {"3000: Unlisted object"}},
    };
    for (const auto& category : categories) {
        SCOPED_TRACE(category.category);
        QTreeWidgetItem* item = findItem(tree, category.category);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->parent(), root);
        EXPECT_EQ(item->isExpanded(), category.expanded);
        EXPECT_EQ(childTexts(item), category.objects);
    }
    // An empty list demands an item without children. Sub-indexes are hexadecimal and filled to
    // two places with a blank, so sub-index 26 reads "1a" and 0 reads " 0". An object without a
    // name keeps the colon and the blank after its index, as "2001: " shows.
    const struct {
        const char* object;
        QStringList entries;
    } objects[] = {
        {"1000: Device type", {}},
        {"100a: Software version", {}},
        {"2000: Limited value", {}},
        {"2001: ", {}},
        {"1003: Error field", {" 0: Number of errors"}},  // an ARRAY with only sub-index 0
        {"1018: Identity object", {" 0: Highest sub-index supported", " 1: Vendor-ID", " 4: Serial number"}},
        {"6000: Read inputs", {" 0: Number of inputs", "1a: Input block 26"}},
    };
    for (const auto& object : objects) {
        SCOPED_TRACE(object.object);
        QTreeWidgetItem* item = findItem(tree, object.object);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(childTexts(item), object.entries);
        EXPECT_FALSE(item->isExpanded());
    }
}

// Opens the same sheet three times with a facade, each time in a new window, and varies just the
// answer to the dialog. Return value, node, facade, tree, caption and message must all agree with
// that answer.
TEST(MDIWindow, ConnectDialogDecidesTheConnection)
{
    enum Action { pickNode42, goOffline, closeDialog };
    const struct {
        const char* name;
        Action action;
        bool opened;
        int nodeId;
        const char* root;     // empty: tree stays empty
        const char* message;  // %1 = file name; empty: no message
    } cases[] = {
        {"connect", pickNode42, true, 42, "CANopen: Node #42", "File %1 loaded and connected to node #42"},
        {"offline", goOffline, true, 0, "CANopen: Object dictionary", "File %1 loaded in off-line mode"},
        {"cancelled", closeDialog, false, 0, "", ""},
    };
    const QString path = writeSheet("connect.eds", browseSheet());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMDIWindow window;
        // A known caption set beforehand makes it visible whether opening replaced it; the
        // cancelled case must leave it as it is.
        window.setWindowTitle("unnamed document");
        MessageLog log;
        log.listen(&window);
        QString dialogName;
        // The callback runs inside openDocument, while the dialog is open, and reaches c and
        // dialogName by reference. Both are declared ahead of the driver and so outlive it.
        NextModal driver([&](QWidget* modal) {
            dialogName = modal->objectName();
            if (c.action == pickNode42) {
                // The number goes in before the button is pressed, because the press ends the
                // dialog. The 42 must then turn up in getNodeId(), the root text, the caption and
                // the message.
                child<QSpinBox>(modal, "Node-Id. spin box")->setValue(42);
                child<QPushButton>(modal, "Connect push button")->click();
            } else if (c.action == goOffline) {
                child<QPushButton>(modal, "Offline push button")->click();
            } else {
                modal->close();
            }
        });
        EXPECT_EQ(window.openDocument(path, someFacade()), c.opened);
        EXPECT_TRUE(driver.seen());
        EXPECT_EQ(dialogName, QString("Connect Node dialog"));
        EXPECT_EQ(window.getNodeId(), c.nodeId);
        // Holding a facade is not the same as being connected: the off-line case keeps the pointer
        // but has node 0, and must report false.
        EXPECT_EQ(window.isConnected(), c.nodeId != 0);
        // The facade is kept for any accepted outcome, also off-line.
        EXPECT_EQ(window.getAccess(), c.opened ? someFacade() : nullptr);
        auto* tree = child<QTreeWidget>(&window, "object dictionary list view");
        // An empty root text marks the cancelled case. The other two need exactly one top-level
        // item before topLevelItem(0) may be read, hence the fatal check inside.
        if (*c.root) {
            ASSERT_EQ(tree->topLevelItemCount(), 1);
            EXPECT_EQ(tree->topLevelItem(0)->text(0), QString(c.root));
            // The caption names the file and the node, or off-line.
            EXPECT_EQ(window.windowTitle(),
                      path + QString::fromUtf8(c.nodeId ? " \u2014 node 42" : " \u2014 off-line"));
            EXPECT_EQ(log.texts, QStringList{QString(c.message).arg(path)});
        } else {
            EXPECT_EQ(tree->topLevelItemCount(), 0);
            EXPECT_EQ(window.windowTitle(), QString("unnamed document"));
            EXPECT_TRUE(log.texts.isEmpty());
            // The dictionary was loaded all the same; only the tree is left empty.
            EXPECT_GT(window.getDictionary().m_objectArray.count(), 0);
        }
    }
}

TEST(MDIWindow, ConnectedDocumentShowsItsNodeOnTheDataAccessGroup)
{
    const QString path = writeSheet("connected.eds", browseSheet());
    CMDIWindow window;
    NextModal driver([](QWidget* modal) {
        child<QSpinBox>(modal, "Node-Id. spin box")->setValue(5);
        child<QPushButton>(modal, "Connect push button")->click();
    });
    ASSERT_TRUE(window.openDocument(path, someFacade()));
    auto* tree = child<QTreeWidget>(&window, "object dictionary list view");
    auto* group = child<QGroupBox>(&window, "data access group box");
    // Opening alone does not put the node into the title; that happens when an item is pressed.
    EXPECT_EQ(group->title(), QString("Data access"));
    // Sends the tree's signal directly, so the window need not be shown and no mouse position
    // worked out. A category is enough: the title gets its node even though no object is selected.
    emit tree->itemPressed(findItem(tree, "CiA DS-301"), 0);
    EXPECT_EQ(group->title(), QString("Data access: #5"));
}

TEST(MDIWindow, FailedLoadReportsAndLeavesTheWindowAsItWas)
{
    // The second sheet starts with bytes that include zeros, so the length 17 is given; without it
    // the array would end at the first zero. It counts 4 bytes up to the F, 6 control bytes and 7
    // for " binary". The \x7f stands in a literal of its own because the E after it would be read
    // as another hexadecimal digit. The text added behind it has a section without its closing
    // bracket and a key without a value.
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"missing file", scratchDir() + "/no-such-sheet.eds"},
        {"not a data sheet", writeSheet("garbage.eds", QByteArray("\x7f"
                                                                  "ELF\x02\x01\x01\0\0\0 binary",
                                                                  17)
                                                           + "\n[unclosed section\nkey without value\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMDIWindow window;
        window.setWindowTitle("unnamed document");
        MessageLog log;
        log.listen(&window);
        // Filled in by the driver through the pointer given to acceptBox, so it is declared first
        // and lives longer than the driver.
        BoxSeen box;
        NextModal driver(acceptBox(&box));
        // A facade is passed on purpose: with null no connect dialog would come up anyway, and the
        // test could not show that a failed load ends before that step.
        EXPECT_FALSE(window.openDocument(c.path, someFacade()));
        const QString text = QString("File %1 could not be loaded").arg(c.path);
        EXPECT_EQ(log.texts, QStringList{text});
        EXPECT_EQ(log.times, QList<int>{2000});
        EXPECT_TRUE(driver.seen());  // the box, never the connect dialog
        EXPECT_EQ(box.caption, QString("Tessaro - Load document"));
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(window.windowTitle(), QString("unnamed document"));
        EXPECT_TRUE(window.getFileName().isEmpty());
        // The facade handed in must not be kept after a failure, unlike an accepted off-line
        // opening, which does keep it.
        EXPECT_EQ(window.getAccess(), nullptr);
        EXPECT_EQ(child<QTreeWidget>(&window, "object dictionary list view")->topLevelItemCount(), 0);
    }
}

TEST(MDIWindow, DeviceInfoCommandShowsTheDialogEvenWithoutDeviceInformation)
{
    const QString withInfo = writeSheet("with-info.eds", browseSheet());
    QByteArray bare = browseSheet();
    // Renames just the section header. The keys below it stay in the sheet but no longer belong to
    // a DeviceInfo section, and the rest of the document loads as before.
    bare.replace("[DeviceInfo]", "[NoDeviceInfoHere]");
    const QString withoutInfo = writeSheet("without-info.eds", bare);
    const struct {
        QString path;
        QStringList messages;
    } cases[] = {
        {withInfo, {}},
        {withoutInfo, {"No device info present"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CMDIWindow window;
        ASSERT_TRUE(window.openDocument(c.path, nullptr));
        // Attached after openDocument, so the message about the loaded file is not in the log. The
        // expected lists hold only what showDeviceInfo sends: nothing, or the one notice.
        MessageLog log;
        log.listen(&window);
        QString caption;
        bool isDeviceInfo = false;
        // Everything about the dialog is noted before OK is pressed, since the pointer is not used
        // once showDeviceInfo has returned. The checks then work on the copies.
        NextModal driver([&](QWidget* modal) {
            isDeviceInfo = qobject_cast<CDeviceInfoDialog*>(modal) != nullptr;
            caption = modal->windowTitle();
            child<QAbstractButton>(modal, "OK push button")->click();
        });
        window.showDeviceInfo();
        EXPECT_TRUE(driver.seen());
        EXPECT_TRUE(isDeviceInfo);
        EXPECT_EQ(caption, c.path);
        EXPECT_EQ(log.texts, c.messages);
    }
}

/* Every level of every tree is ordered by text; every object of the model is
 * an item under the category of its profile number; compound objects and
 * objects with several entries list their entries, in any real data sheet. */
TEST(MDIWindow, TreesOfRealDataSheets)
{
    const QStringList sheets = QDir(TESSARO_EDS_DIR).entryList(QStringList{"*.eds"}, QDir::Files, QDir::Name);
    // Stops at once if the directory holds no sheets, as the loop would otherwise check nothing.
    ASSERT_FALSE(sheets.isEmpty());
    int opened = 0;
    for (const QString& name : sheets) {
        SCOPED_TRACE(name.toStdString());
        const QString path = QString(TESSARO_EDS_DIR) + "/" + name;
        CMDIWindow window;
        BoxSeen box;
        NextModal failure(acceptBox(&box));
        // A real sheet may fail to load, as long as the box names it in the usual words. The count
        // after the loop keeps such failures from becoming the rule.
        if (!window.openDocument(path, nullptr)) {
            EXPECT_EQ(box.text, QString("File %1 could not be loaded").arg(path));
            continue;
        }
        ++opened;
        auto* tree = child<QTreeWidget>(&window, "object dictionary list view");
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree->topLevelItem(0);

        int items = 0;
        // The lambda calls itself for the children, so it needs a named std::function with a
        // written-out type; auto could not be used inside its own initialiser. It counts the item
        // it is given as well, so walking from the root includes the root.
        std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
            ++items;
            // Compares each child with the one before it, so levels with no child or a single one
            // pass without a comparison. Equal texts are allowed, because a sheet can repeat an
            // index.
            for (int i = 1; i < item->childCount(); ++i)
                EXPECT_LE(QString::localeAwareCompare(item->child(i - 1)->text(0), item->child(i)->text(0)), 0)
                    << item->child(i)->text(0).toStdString();
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i));
        };
        walk(root);

        const CCANopen& dictionary = window.getDictionary();
        QSet<QString> categories;
        // Begins at 1 for the root item. Objects and their listed entries are added in the loop,
        // the categories after it.
        int expected = 1;
        for (int i = 0; i < dictionary.m_objectArray.count(); ++i) {
            const CCANopenObject* object = dictionary.m_objectArray[i];
            const QString number = object->getProfileNumber();
            // An object with no profile number goes under "Other objects". The set keeps each
            // category once, however many objects share it.
            const QString category = number.isEmpty() ? QString("Other objects") : number;
            categories << category;
            // Rebuilds the item text from the model: index 0x100A with the name "Software version"
            // becomes "100a: Software version". It has to match the tree's format exactly, as the
            // search below accepts no partial match.
            const QString text = QString("%1: %2").arg(object->getIndex(), 0, 16).arg(object->getName());
            const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty()) << text.toStdString();
            QTreeWidgetItem* item = found.first();
            ASSERT_NE(item->parent(), nullptr);
            EXPECT_EQ(item->parent()->text(0), category);
            EXPECT_EQ(item->parent()->parent(), root);
            const int entries = object->m_objectEntryArray.count();
            // A VAR with its single entry stays a leaf, while an ARRAY or RECORD lists its entries
            // even if it has just one.
            const bool listed = object->isMultipleObject() || entries > 1;
            if (found.size() == 1) {  // duplicated indexes give several items of one text
                EXPECT_EQ(item->childCount(), listed ? entries : 0) << text.toStdString();
            }
            expected += 1 + (listed ? entries : 0);
        }
        // Added last, when the set is complete. For example, a VAR with one entry and a RECORD
        // with four in the same category give 1 + 1 + 5 + 1 = 8 items. This total also covers
        // objects with duplicated texts, whose child counts are not compared one by one.
        expected += categories.size();
        EXPECT_EQ(items, expected);
        EXPECT_EQ(root->childCount(), categories.size());
        // A sheet need not have objects of this category, so its absence is no failure.
        if (QTreeWidgetItem* ds301 = findItem(tree, "CiA DS-301")) {
            EXPECT_TRUE(ds301->isExpanded());
        }
    }
    // More than half of the sheets must open. With 9 sheets the integer division gives 4, so at
    // least 5 are needed; with 10 it gives 5, so at least 6.
    EXPECT_GT(opened, sheets.size() / 2);

    // One sheet in detail: the identity RECORD with its gap at sub-index 3;
    // some of its objects have a section but are named in no list.
    CMDIWindow window;
    ASSERT_TRUE(window.openDocument(QString(TESSARO_EDS_DIR) + "/pycanopen-sample.eds", nullptr));
    auto* tree = child<QTreeWidget>(&window, "object dictionary list view");
    EXPECT_EQ(childTexts(tree->topLevelItem(0)), (QStringList{"CiA DS-301", "Manufacturer specific", "Other objects"}));
    QTreeWidgetItem* identity = findItem(tree, "1018: Identity object");
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(childTexts(identity), (QStringList{" 0: Highest sub-index supported", " 1: Vendor-ID", " 2: Product code",
                                                 " 4: Serial number"}));
    // The opposite of the RECORD above: a simple object must show no children, its one entry being
    // reached through the object's own item.
    QTreeWidgetItem* deviceType = findItem(tree, "1000: Device type");
    ASSERT_NE(deviceType, nullptr);
    EXPECT_EQ(deviceType->childCount(), 0);
}
