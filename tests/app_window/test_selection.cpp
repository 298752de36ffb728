// From a tree item to the attribute form: objects, entries, categories and a
// nameless object; the clearing rules and the status messages; mouse and
// Return key on the real tree.
#include "tests/app_window/window_support.h"

#include "app/MDIWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

/* What the form shows. */
struct Form {
    unsigned short index;
    // 0xFF here means that no entry is selected: the cases below expect it for 1018 itself and for
    // categories, while a leaf VAR such as 2000 expects sub-index 0.
    unsigned char subIndex;
    QString objectTitle, objectName, objectCode, objectType;
    bool compound, mandatoryObject;
    QString entryTitle, entryName, entryType, access, range, defaultValue;
    bool mandatoryEntry, mapped;
    QString accessTitle;
};

// Takes a snapshot of the form through the window's two getters and its child widgets, found by
// object name. Name and widget class must both match, since findChild returns null otherwise and
// the lambdas use the result at once.
Form formOf(CMDIWindow& window)
{
    auto line = [&](const char* name) { return window.findChild<QLineEdit*>(name)->text(); };
    auto box = [&](const char* name) { return window.findChild<QCheckBox*>(name)->isChecked(); };
    auto title = [&](const char* name) { return window.findChild<QGroupBox*>(name)->title(); };
    // Aggregate initialisation follows the order in which Form declares its members. Neighbouring
    // fields are often of the same type, so a swapped pair would still compile and end up under
    // the wrong name.
    return Form{window.getIndex(),
                window.getSubIndex(),
                title("object description group box"),
                line("object name line edit"),
                line("object code line edit"),
                line("object data type line edit"),
                box("compound object check box"),
                box("mandatory object check box"),
                title("entry description group box"),
                line("parameter name line edit"),
                line("parameter data type line edit"),
                line("access type line edit"),
                line("value range line edit"),
                line("default value line edit"),
                box("mandatory entry check box"),
                box("mapped entry check box"),
                title("data access group box")};
}

void expectForm(const Form& actual, const Form& expected)
{
    EXPECT_EQ(actual.index, expected.index);
    EXPECT_EQ(actual.subIndex, expected.subIndex);
    EXPECT_EQ(actual.objectTitle, expected.objectTitle);
    EXPECT_EQ(actual.objectName, expected.objectName);
    EXPECT_EQ(actual.objectCode, expected.objectCode);
    EXPECT_EQ(actual.objectType, expected.objectType);
    EXPECT_EQ(actual.compound, expected.compound);
    EXPECT_EQ(actual.mandatoryObject, expected.mandatoryObject);
    EXPECT_EQ(actual.entryTitle, expected.entryTitle);
    EXPECT_EQ(actual.entryName, expected.entryName);
    EXPECT_EQ(actual.entryType, expected.entryType);
    EXPECT_EQ(actual.access, expected.access);
    EXPECT_EQ(actual.range, expected.range);
    EXPECT_EQ(actual.defaultValue, expected.defaultValue);
    EXPECT_EQ(actual.mandatoryEntry, expected.mandatoryEntry);
    EXPECT_EQ(actual.mapped, expected.mapped);
    EXPECT_EQ(actual.accessTitle, expected.accessTitle);
}

const Form kEmptyForm{
    0,     0xFF,  "Object description", "", "", "", false, false, "Entry description", "", "", "", "", "",
    false, false, "Data access: N/A"};

// Opens the browse sheet in a fresh window for each test and finds the tree in it. The tests then
// select items, either by emitting the tree's signal through press() or by real input events, and
// compare the form with what they expect.
class Selection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = writeSheet("selection.eds", browseSheet());
        ASSERT_TRUE(m_window.openDocument(m_path, nullptr));
        m_tree = m_window.findChild<QTreeWidget*>("object dictionary list view");
        // Connected after the document is open, so messages emitted while loading do not count in
        // the tests.
        m_log.listen(&m_window);
    }

    /* Presses an item the way the tree reports a mouse press. */
    void press(const char* text, const char* parentText = nullptr)
    {
        // The search covers the whole tree, and parentText narrows it where the same text could
        // stand under several objects. If several items still match, the last one is taken.
        QTreeWidgetItem* item = nullptr;
        for (QTreeWidgetItem* candidate : m_tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive))
            if (!parentText || (candidate->parent() && candidate->parent()->text(0) == parentText))
                item = candidate;
        ASSERT_NE(item, nullptr) << text;
        // Emitting the signal directly needs no visible window, layout or item position, which is
        // why just the last test has to show the window.
        emit m_tree->itemPressed(item, 0);
    }

    QString m_path;
    CMDIWindow m_window;
    QTreeWidget* m_tree = nullptr;
    MessageLog m_log;
};

}  // namespace

TEST_F(Selection, EachKindOfItemFillsTheForm)
{
    // The expected values come from browseSheet(). A VAR gives a plain object, ARRAY and RECORD a
    // compound one. The range repeats the type name unless the sheet sets limits: 2000 has
    // LowLimit 0x01 and HighLimit 0x7F, which gives 0x01,..,0x7F. Mapped follows PDOMapping=1.
    // Mandatory is separate for object and entry: 1003 is optional, but its sub-index 0 is
    // expected as mandatory.
    const struct {
        const char* item;
        const char* parent;
        Form form;
        QStringList messages;
    } cases[] = {
        {"1018: Identity object",
         nullptr,
         {0x1018, 0xFF, "Object: Index 1018h", "Identity object", "RECORD", "User-defined Type", true, true,
          "Entry description", "", "", "", "", "", false, false, "Data access: N/A"},
         {}},
        {" 4: Serial number",
         "1018: Identity object",
         {0x1018, 4, "Object: Index 1018h", "Identity object", "RECORD", "User-defined Type", true, true,
          "Entry: Subndex  4h", "Serial number", "Unsigned32", "RO", "Unsigned32", "", true, false, "Data access: N/A"},
         {}},
        {"1a: Input block 26",
         "6000: Read inputs",
         {0x6000, 0x1a, "Object: Index 6000h", "Read inputs", "ARRAY", "User-defined Type", true, false,
          "Entry: Subndex 1ah", "Input block 26", "Unsigned8", "RO", "Unsigned8", "", false, true, "Data access: N/A"},
         {}},
        // A leaf VAR stands for its entry at sub-index 0.
        {"2000: Limited value",
         nullptr,
         {0x2000, 0, "Object: Index 2000h", "Limited value", "VAR", "Unsigned8", false, false, "Entry: Subndex  0h",
          "Limited value", "Unsigned8", "RW", "0x01,..,0x7F", "0x10", false, true, "Data access: N/A"},
         {}},
        {"1000: Device type",
         nullptr,
         {0x1000, 0, "Object: Index 1000h", "Device type", "VAR", "Unsigned32", false, true, "Entry: Subndex  0h",
          "Device type", "Unsigned32", "RO", "Unsigned32", "0x00020192", true, false, "Data access: N/A"},
         {}},
        {"100a: Software version",
         nullptr,
         {0x100a, 0, "Object: Index 100ah", "Software version", "VAR", "Visible String", false, false,
          "Entry: Subndex  0h", "Software version", "Visible String", "CONST", "Visible String", "", false, false,
          "Data access: N/A"},
         {}},
        // An ARRAY with only sub-index 0 still lists it as its child.
        {" 0: Number of errors",
         "1003: Error field",
         {0x1003, 0, "Object: Index 1003h", "Error field", "ARRAY", "User-defined Type", true, false,
          "Entry: Subndex  0h", "Number of errors", "Unsigned8", "RW", "Unsigned8", "0", true, false,
          "Data access: N/A"},
         {}},
        {"CiA DS-301", nullptr, kEmptyForm, {"No object attributes loaded"}},
        {"CANopen: Object dictionary", nullptr, kEmptyForm, {"No object attributes loaded"}},
        // A nameless object does not read as an object.
        {"2001: ", nullptr, kEmptyForm, {"No object attributes loaded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        press("Other objects");  // start every case from another selection
        // Leaves the form at 3000, sub-index 0, which no case has as its target. Without it a form
        // left over from the case before could satisfy the check, as between the category cases at
        // the end, which expect the same empty form.
        press("3000: Unlisted object");
        // The presses above can emit messages themselves, so the log is emptied just before the
        // press under test.
        m_log.texts.clear();
        press(c.item, c.parent);
        expectForm(formOf(m_window), c.form);
        EXPECT_EQ(m_log.texts, c.messages);
    }
}

TEST_F(Selection, SameEntryTwiceChangesNothingWhileMovingClearsTheValues)
{
    press(" 1: Vendor-ID", "1018: Identity object");
    auto* input = m_window.findChild<QLineEdit*>("new value line edit");
    auto* output = m_window.findChild<QLineEdit*>("actual value line edit");
    // Both texts are markers set by hand: the sheet gives entry 1018sub1 no DefaultValue that
    // could put them there, so finding them later shows that the fields were left alone.
    input->setText("0x1234");
    output->setText("0x00000001");
    const Form before = formOf(m_window);

    m_log.texts.clear();
    press(" 1: Vendor-ID", "1018: Identity object");
    expectForm(formOf(m_window), before);
    EXPECT_EQ(input->text(), QString("0x1234"));
    EXPECT_TRUE(m_log.texts.isEmpty());

    // Another entry of the same object keeps the object part.
    press(" 4: Serial number", "1018: Identity object");
    EXPECT_EQ(m_window.getIndex(), 0x1018);
    EXPECT_EQ(m_window.getSubIndex(), 4);
    EXPECT_EQ(formOf(m_window).objectName, QString("Identity object"));
    // A value belongs to one entry, so going from sub-index 1 to 4 empties both fields although
    // the object stays the same.
    EXPECT_TRUE(input->text().isEmpty());
    EXPECT_TRUE(output->text().isEmpty());

    // Back to the object itself: the entry part is emptied.
    press("1018: Identity object");
    Form objectOnly = formOf(m_window);
    EXPECT_EQ(objectOnly.subIndex, 0xFF);
    EXPECT_EQ(objectOnly.objectTitle, QString("Object: Index 1018h"));
    EXPECT_EQ(objectOnly.entryTitle, QString("Entry description"));
    EXPECT_TRUE(objectOnly.entryName.isEmpty());
    EXPECT_TRUE(m_log.texts.isEmpty());

    // A category empties everything.
    press("Manufacturer specific");
    expectForm(formOf(m_window), kEmptyForm);
    EXPECT_EQ(m_log.texts, QStringList{"No object attributes loaded"});
    // The times were not cleared along with the texts, so a single value also shows that the first
    // press of this test emitted no message.
    EXPECT_EQ(m_log.times, QList<int>{2000});
}

TEST_F(Selection, MouseAndReturnKeyOnTheTree)
{
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    QTreeWidgetItem* identity = m_tree->findItems("1018: Identity object", Qt::MatchExactly | Qt::MatchRecursive)[0];
    // Scrolling to the item also opens its collapsed parents, so visualItemRect has a rectangle to
    // return.
    m_tree->scrollToItem(identity);
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the tree itself.
    QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, Qt::NoModifier, m_tree->visualItemRect(identity).center());
    EXPECT_EQ(m_window.getIndex(), 0x1018);
    EXPECT_EQ(m_window.getSubIndex(), 0xFF);

    // Return selects the current item and opens or closes it.
    QTreeWidgetItem* inputs = m_tree->findItems("6000: Read inputs", Qt::MatchExactly | Qt::MatchRecursive)[0];
    inputs->parent()->setExpanded(true);
    m_tree->setCurrentItem(inputs);
    // The key toggles the item, so the checks below hold only from a closed start.
    ASSERT_FALSE(inputs->isExpanded());
    m_tree->setFocus();
    QTest::keyClick(m_tree, Qt::Key_Return);
    EXPECT_EQ(m_window.getIndex(), 0x6000);
    EXPECT_TRUE(inputs->isExpanded());
    // Key_Enter is the keypad key, which Qt reports apart from Key_Return. It must toggle as well,
    // here from open to closed.
    QTest::keyClick(m_tree, Qt::Key_Enter);
    EXPECT_FALSE(inputs->isExpanded());

    // On a leaf only the selection changes.
    QTreeWidgetItem* leaf = m_tree->findItems("3000: Unlisted object", Qt::MatchExactly | Qt::MatchRecursive)[0];
    m_tree->setCurrentItem(leaf);
    QTest::keyClick(m_tree, Qt::Key_Return);
    EXPECT_EQ(m_window.getIndex(), 0x3000);
    EXPECT_EQ(m_window.getSubIndex(), 0);
    EXPECT_EQ(leaf->childCount(), 0);
}
