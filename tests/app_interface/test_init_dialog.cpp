// The Initialize-interface dialog: its layout and texts, the fixed baud rate,
// the list of used interfaces in the settings store, and the refusal of an
// empty name.
#include "app/InitInterfaceDialog.h"
#include "app/TessaroSettings.h"
#include "tests/support/modal_driver.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>

// Lives in the global namespace beside QString so that GoogleTest finds it by argument-dependent
// lookup. Inside the unnamed namespace below it would not be found, and a failed comparison would
// print the string in a generic form instead of as quoted text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Positions count from 1, not 0: key(1) ends in "Interface1". Callers with a zero-based index add
// one.
QString key(int position)
{
    return QString("/Tessarium/Used Interfaces/Interface%1").arg(position);
}

// Replaces the stored list: entry i of `names` at position i + 1 (an empty
// text is stored as an empty entry).
void storeInterfaces(const QStringList& names)
{
    // Clearing first matters when a shorter list follows a longer one: without it, storing one
    // name after the ten-entry case would leave positions 2 to 10 behind for the next dialog to
    // load.
    CTessaroSettings settings;
    settings.clear();
    for (int i = 0; i < names.size(); ++i)
        settings.setValue(key(i + 1), names.at(i));
}

// The stored positions 1 to 10 that hold a text, in order.
QStringList storedInterfaces()
{
    CTessaroSettings settings;
    QStringList names;
    for (int i = 1; i <= 10; ++i) {
        // A missing key and an empty entry both give an empty string here, so gaps close up: texts
        // at positions 1, 2 and 4 come back as a list of three. A comparison with the result
        // therefore checks order, not exact positions.
        const QString name = settings.value(key(i)).toString();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

QStringList items(const QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// Finds a descendant at any depth by object name, and only if it also has type T. A miss is
// recorded with EXPECT_NE because ASSERT_NE cannot be used in a function that returns a value; the
// caller then gets null.
template <class T>
T* child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << "no " << name;
    return w;
}

// Takes a plain QWidget so that it serves both a dialog built in the test and the modal widget
// handed to a driver step.
QComboBox* interfaceBox(QWidget* dialog)
{
    return child<QComboBox>(dialog, "Interface combo box");
}

}  // namespace

// Clears the settings store around each test, because the dialog fills its list from there. A name
// left over from elsewhere would, for example, show up as the combo box text that
// WidgetsTextsAndHelp expects to be empty.
class InitDialog : public ::testing::Test
{
protected:
    void SetUp() override { CTessaroSettings().clear(); }
    void TearDown() override { CTessaroSettings().clear(); }
};

TEST_F(InitDialog, WidgetsTextsAndHelp)
{
    CInitInterfaceDialog dialog;
    EXPECT_EQ(dialog.objectName(), QString("Initialize Interface dialog"));
    EXPECT_EQ(CInitInterfaceDialog(nullptr, "named").objectName(), QString("named"));
    EXPECT_EQ(dialog.windowTitle(), QString("Initialize CAN Interface"));
    EXPECT_GE(dialog.width(), 330);
    EXPECT_GE(dialog.height(), 170);
    EXPECT_FALSE(dialog.isModal());

    const QString ifHelp = "Enter a interface name or select one fron the list";
    const QString baudHelp = "Select a baud rate for CAN communication.";
    const QString nodeHelp = "Enter the Node-Id. for the CANopen Master.";
    // The text column holds whatever the widget displays: a label's or button's caption, a combo
    // box's current text, or a spin box's value written as a string, so the node id 0 appears as
    // "0". An empty tip also matches a tool tip that was never set, since Qt compares null and
    // empty strings as equal.
    const struct {
        const char* name;
        QString text;
        QString tip;
        QString help;
        bool enabled;
    } widgets[] = {
        {"Interface text label", "&Interface:", "", ifHelp, true},
        {"Interface combo box", "", "Interface to initialize", ifHelp, true},
        {"Baud rate text label", "&Baud rate:", "", baudHelp, false},
        {"Baud rate combo box", "250", "Baud rate for CAN communication", baudHelp, false},
        {"Kbps text label", "Kbps (CiA Bit-timing)", "", baudHelp, false},
        {"Node-Id. text label", "&Node-Id.:", "", nodeHelp, false},
        {"nodeIdSpinBox", "0", "Node-Id. of the CANopen Master", nodeHelp, false},
        {"Master text label", "for CANopen Master", "", nodeHelp, false},
        {"OK push button", "&OK", "Accept decisions", "Accept selection and initialize the selected interface.", true},
        {"Cancel push button", "&Cancel", "Resistance is futile!", "Leave without any action.", true},
    };
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.name);
        // Fetched as a plain QWidget so that one loop covers all the kinds in the table; the casts
        // below then pick where the text comes from. A widget of another kind would leave the text
        // empty.
        QWidget* widget = child<QWidget>(&dialog, w.name);
        ASSERT_NE(widget, nullptr);
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            text = combo->currentText();
        else if (auto* spin = qobject_cast<QSpinBox*>(widget))
            text = QString::number(spin->value());
        EXPECT_EQ(text, w.text);
        EXPECT_EQ(widget->toolTip(), w.tip);
        EXPECT_EQ(widget->whatsThis(), w.help);
        EXPECT_EQ(widget->isEnabled(), w.enabled);
    }

    // Labels lead to their controls.
    const char* const buddies[][2] = {{"Interface text label", "Interface combo box"},
                                      {"Baud rate text label", "Baud rate combo box"},
                                      {"Node-Id. text label", "nodeIdSpinBox"}};
    for (const auto& b : buddies)
        EXPECT_EQ(child<QLabel>(&dialog, b[0])->buddy(), child<QWidget>(&dialog, b[1])) << b[0];

    auto* interfaces = interfaceBox(&dialog);
    // These three properties carry the behaviour tested in UsedInterfacesInTheSettings: a name can
    // be typed, Enter puts a new one at the top, and a name already listed is not added again.
    EXPECT_TRUE(interfaces->isEditable());
    EXPECT_FALSE(interfaces->duplicatesEnabled());
    EXPECT_EQ(interfaces->insertPolicy(), QComboBox::InsertAtTop);

    auto* baud = child<QComboBox>(&dialog, "Baud rate combo box");
    EXPECT_EQ(items(baud), QStringList({"1000", "800", "500", "250", "125", "100", "50", "20", "10"}));
    // The value is the zero-based place in the list above, not a rate: 1000 is 0, 800 is 1, 500 is
    // 2 and 250 is 3, which matches the "250" shown in the disabled box.
    EXPECT_EQ(dialog.getBaudrate(), 3);

    auto* spin = child<QSpinBox>(&dialog, "nodeIdSpinBox");
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 127);

    auto* ok = child<QPushButton>(&dialog, "OK push button");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->shortcut(), QKeySequence("Alt+O"));
    EXPECT_EQ(child<QPushButton>(&dialog, "Cancel push button")->shortcut(), QKeySequence("Alt+C"));
}

TEST_F(InitDialog, Layout)
{
    CInitInterfaceDialog dialog;
    auto* outer = qobject_cast<QVBoxLayout*>(dialog.layout());
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->objectName(), QString("Initialize CAN Interface layout"));
    EXPECT_EQ(outer->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(outer->spacing(), 6);
    // The three items are, in order, the grid, a spacer and the button row. The count is asserted
    // because itemAt returns null past the end and the lines below dereference its result.
    ASSERT_EQ(outer->count(), 3);

    auto* grid = qobject_cast<QGridLayout*>(outer->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), QString("local upper layout"));
    EXPECT_EQ(grid->spacing(), 6);
    ASSERT_NE(outer->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(outer->itemAt(1)->spacerItem()->sizeHint(), QSize(20, 16));
    // The spacer takes up extra height, so in an enlarged dialog the fields stay at the top and
    // the buttons at the bottom.
    EXPECT_TRUE(outer->itemAt(1)->expandingDirections() & Qt::Vertical);

    // Place of each widget in the grid: row, column, column span.
    const struct {
        const char* name;
        int row, column, span;
    } places[] = {
        {"Interface text label", 0, 0, 1}, {"Interface combo box", 0, 1, 4}, {"Baud rate text label", 1, 0, 1},
        {"Baud rate combo box", 1, 1, 1},  {"Kbps text label", 1, 2, 1},     {"Node-Id. text label", 2, 0, 1},
        {"nodeIdSpinBox", 2, 1, 1},        {"Master text label", 2, 2, 2},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        const int at = grid->indexOf(child<QWidget>(&dialog, p.name));
        // indexOf gives -1 for a widget that is not in this grid, and getItemPosition would then
        // leave the four variables unset.
        ASSERT_GE(at, 0);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, p.row);
        EXPECT_EQ(column, p.column);
        EXPECT_EQ(rowSpan, 1);
        EXPECT_EQ(columnSpan, p.span);
    }
    // The grid has columns 0 to 4. In row 2 the Master label starts at column 2 and spans two,
    // covering 2 and 3, so column 4 is left for the spacer; in row 0 the combo box spans columns 1
    // to 4.
    QLayoutItem* gridSpacer = grid->itemAtPosition(2, 4);
    ASSERT_NE(gridSpacer, nullptr);
    ASSERT_NE(gridSpacer->spacerItem(), nullptr);
    EXPECT_EQ(gridSpacer->sizeHint(), QSize(20, 20));

    auto* lower = qobject_cast<QHBoxLayout*>(outer->itemAt(2)->layout());
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->objectName(), QString("local lower layout"));
    EXPECT_EQ(lower->spacing(), 6);
    ASSERT_EQ(lower->count(), 3);
    ASSERT_NE(lower->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(lower->itemAt(0)->sizeHint(), QSize(91, 20));
    // As the first item of the row, the stretching spacer pushes OK and Cancel to the right edge.
    EXPECT_TRUE(lower->itemAt(0)->expandingDirections() & Qt::Horizontal);
    EXPECT_EQ(lower->itemAt(1)->widget(), child<QWidget>(&dialog, "OK push button"));
    EXPECT_EQ(lower->itemAt(2)->widget(), child<QWidget>(&dialog, "Cancel push button"));
}

// What the dialog loads, which name it returns, and what it stores afterwards.
TEST_F(InitDialog, UsedInterfacesInTheSettings)
{
    // Ten names fill every position that storedInterfaces reads. Adding an eleventh must therefore
    // drop the last, can9, while the others each move down one place.
    const QStringList ten = {"can0", "can1", "can2", "can3", "can4", "can5", "can6", "can7", "can8", "can9"};
    const struct {
        const char* what;
        QStringList stored;  // positions 1, 2, ... before the dialog
        QStringList loaded;  // the list the dialog offers
        int pick;            // list position chosen, or -1 to type `typed`
        QString typed;
        QString returned;        // getInterface()
        QStringList afterwards;  // stored after saveSettings()
    } cases[] = {
        {"nothing stored, a name typed", {}, {}, -1, "vcan0", "vcan0", {"vcan0"}},
        {"the second entry chosen moves to the top",
         {"can0", "can1"},
         {"can0", "can1"},
         1,
         "",
         "can1",
         {"can1", "can0"}},
        {"the first entry offered is the most recent",
         {"can0", "can1"},
         {"can0", "can1"},
         0,
         "",
         "can0",
         {"can0", "can1"}},
        // Only the list's own positions are written: the old fourth entry stays.
        {"empty entries are skipped",
         {"", "localhost:60000", "", "can0"},
         {"localhost:60000", "can0"},
         1,
         "",
         "can0",
         {"can0", "localhost:60000", "can0"}},
        {"a new name on a full list pushes the oldest out",
         ten,
         ten,
         -1,
         "192.168.1.10:5000",
         "192.168.1.10:5000",
         {"192.168.1.10:5000", "can0", "can1", "can2", "can3", "can4", "can5", "can6", "can7", "can8"}},
        {"a typed name already in the list is not doubled",
         {"can0", "can1"},
         {"can0", "can1"},
         -1,
         "can1",
         "can1",
         {"can1", "can0"}},
        {"names are compared with case", {"can0"}, {"can0"}, -1, "CAN0", "CAN0", {"CAN0", "can0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the dialog is built: its list is compared right after construction,
        // with no separate load call.
        storeInterfaces(c.stored);
        CInitInterfaceDialog dialog;
        QComboBox* box = interfaceBox(&dialog);
        EXPECT_EQ(items(box), c.loaded);
        // A filled list starts on its first entry, the most recent name; an empty one has no
        // current entry, which QComboBox reports as -1.
        EXPECT_EQ(box->currentIndex(), c.loaded.isEmpty() ? -1 : 0);
        dialog.show();
        if (c.pick >= 0) {
            box->setCurrentIndex(c.pick);
        } else {
            // Typed as the user does, confirmed with Enter.
            box->lineEdit()->clear();
            // The line edit was cleared first because it shows the current entry: typing "can1"
            // after a preselected "can0" would otherwise give "can0can1".
            QTest::keyClicks(box->lineEdit(), c.typed);
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        }
        const QString returned = QString::fromLocal8Bit(dialog.getInterface());
        EXPECT_EQ(returned, c.returned);
        // The chosen name must now stand first and exactly once. Picking index 1 from can0, can1
        // turns the box into can1, can0, and that is the order saveSettings is expected to write.
        EXPECT_EQ(box->itemText(0), c.returned);
        EXPECT_EQ(items(box).count(c.returned), 1);
        EXPECT_EQ(dialog.getBaudrate(), 3);
        dialog.saveSettings();
        EXPECT_EQ(storedInterfaces(), c.afterwards);
    }
}

// The returned text stays valid while the dialog lives, whatever the list does.
TEST_F(InitDialog, ReturnedNameOutlivesListChanges)
{
    storeInterfaces({"can0"});
    CInitInterfaceDialog dialog;
    const char* name = dialog.getInterface();
    // Drops the item the name came from, so a pointer into the list's own text would dangle here.
    // EXPECT_STREQ then compares the characters, not the addresses.
    interfaceBox(&dialog)->clear();
    interfaceBox(&dialog)->addItem("something else entirely");
    EXPECT_STREQ(name, "can0");
}

TEST_F(InitDialog, EmptyNameIsRefusedAndTheDialogStaysOpen)
{
    CInitInterfaceDialog dialog;
    QString caption, text;
    bool stillOpen = false;
    ModalDriver driver;
    // Three modal steps are queued before exec(), which blocks until the dialog closes: the
    // dialog, the warning box, and the dialog again.
    driver.expect([&](QWidget* modal) {
        auto* box = interfaceBox(modal);
        box->setEditText("");
        // The click is deferred until this step has returned. A direct click would open the
        // warning box, with its own event loop, while this handler was still running.
        QTimer::singleShot(0, modal->findChild<QPushButton*>("OK push button"), &QPushButton::click);
    });
    driver.expectMessageBox(&caption, &text);
    driver.expect([&](QWidget* modal) {
        // Back to the dialog after the warning: it was not accepted.
        stillOpen = modal == &dialog && dialog.isVisible();
        // Cancel is what ends exec() here; since the refusal leaves the dialog open, the test
        // would not get past that call without it.
        modal->findChild<QPushButton*>("Cancel push button")->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(caption, QString("Tessaro - Initialize Interface"));
    EXPECT_EQ(text, QString("No interface given!\n\nPlease retry."));
    // Nothing pending shows that all the queued steps ran, including the return to the dialog;
    // otherwise stillOpen would merely have kept its initial value.
    EXPECT_EQ(driver.pending(), 0u);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
    // A cancelled dialog stores nothing.
    EXPECT_TRUE(storedInterfaces().isEmpty());
}

TEST_F(InitDialog, OkWithANameAccepts)
{
    // The stored name is preselected when the dialog opens, so OK has a name without any typing.
    // No warning box follows, which is why the step below can click directly.
    storeInterfaces({"can0"});
    CInitInterfaceDialog dialog;
    ModalDriver driver;
    driver.expect([](QWidget* modal) { modal->findChild<QPushButton*>("OK push button")->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
    EXPECT_FALSE(CInitInterfaceDialog::version() == nullptr);
    // Only a part of the version text is compared, so the rest of it can change without breaking
    // the test.
    EXPECT_TRUE(QString(CInitInterfaceDialog::version()).contains("InitInterfaceDialog"));
}
