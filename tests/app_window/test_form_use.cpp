// The attribute form in use, keys and clicks sent to the real widgets: the
// check boxes show the data sheet and nothing the user does changes them, the
// form follows the tree's current item however the keys move it, and the
// off-line boxes of Send and Read are warnings.
#include "tests/app_window/window_support.h"

#include "app/MDIWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FormUse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_window.openDocument(writeSheet("form-use.eds", browseSheet()), nullptr));
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_tree = m_window.findChild<QTreeWidget*>("object dictionary list view");
        m_tree->expandAll();
        QApplication::processEvents();
    }

    void click(const char* text)
    {
        QTreeWidgetItem* item = findItem(m_tree, text);
        ASSERT_NE(item, nullptr) << text;
        m_tree->scrollToItem(item);
        QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, Qt::NoModifier, m_tree->visualItemRect(item).center());
    }

    QCheckBox* box(const char* name) { return m_window.findChild<QCheckBox*>(name); }

    CMDIWindow m_window;
    QTreeWidget* m_tree = nullptr;
};

TEST_F(FormUse, CheckBoxesShowTheSheetAndIgnoreTheUser)
{
    // The compound and mapping marks the sheet gives; the mandatory marks
    // are taken as the form shows them, and must stay so.
    const struct {
        const char* item;
        bool compound, mapped;
    } cases[] = {
        {"2000: Limited value", false, true},
        {"1000: Device type", false, false},
        {"1a: Input block 26", true, true},
    };
    const char* const names[] = {"compound object check box", "mapped entry check box", "mandatory object check box",
                                 "mandatory entry check box"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        click(c.item);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(names[i]);
            QCheckBox* check = box(names[i]);
            ASSERT_NE(check, nullptr);
            const bool shown = check->isChecked();
            if (i == 0) {
                EXPECT_EQ(shown, c.compound);
            } else if (i == 1) {
                EXPECT_EQ(shown, c.mapped);
            }
            QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(8, check->height() / 2));
            EXPECT_EQ(check->isChecked(), shown) << "a click on the box changed it";
            QTest::mouseClick(check, Qt::LeftButton);
            EXPECT_EQ(check->isChecked(), shown) << "a click on its text changed it";
            check->setFocus();
            QTest::keyClick(check, Qt::Key_Space);
            EXPECT_EQ(check->isChecked(), shown) << "the space bar changed it";
            EXPECT_FALSE(check->text().contains('&')) << "no mnemonic";
        }
    }
    // The mandatory marks of a mandatory object still show.
    click("1000: Device type");
    EXPECT_TRUE(box("mandatory object check box")->isChecked());
}

// Up, Down, Home and End change the current item; the form shows it as a
// press would, with the selection that Send and Read act on.
TEST_F(FormUse, TheFormFollowsTheCurrentItemMovedByKeys)
{
    click("1000: Device type");
    ASSERT_EQ(m_window.getIndex(), 0x1000);
    m_tree->setFocus();
    auto* name = m_window.findChild<QLineEdit*>("object name line edit");
    auto* entry = m_window.findChild<QLineEdit*>("parameter name line edit");

    const struct {
        Qt::Key key;
        const char* current;
        unsigned short index;
        unsigned char subIndex;
        const char* objectName;
        const char* entryName;
    } steps[] = {
        {Qt::Key_Down, "1003: Error field", 0x1003, 0xFF, "Error field", ""},
        {Qt::Key_Down, " 0: Number of errors", 0x1003, 0, "Error field", "Number of errors"},
        {Qt::Key_Down, "100a: Software version", 0x100A, 0, "Software version", "Software version"},
        {Qt::Key_Up, " 0: Number of errors", 0x1003, 0, "Error field", "Number of errors"},
        {Qt::Key_Home, "CANopen: Object dictionary", 0, 0xFF, "", ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.current);
        QTest::keyClick(m_tree, s.key);
        ASSERT_NE(m_tree->currentItem(), nullptr);
        EXPECT_EQ(m_tree->currentItem()->text(0), QString(s.current));
        EXPECT_EQ(m_window.getIndex(), s.index);
        EXPECT_EQ(m_window.getSubIndex(), s.subIndex);
        EXPECT_EQ(name->text(), QString(s.objectName));
        EXPECT_EQ(entry->text(), QString(s.entryName));
    }
}

TEST_F(FormUse, OffLineSendAndReadBoxesAreWarnings)
{
    click("2000: Limited value");
    const char* const buttons[] = {"send push button", "read push button"};
    const char* const captions[] = {"Tessaro - Send parameter", "Tessaro - Read parameter"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(buttons[i]);
        BoxSeen seen;
        NextModal driver(acceptBox(&seen));
        QTest::mouseClick(m_window.findChild<QPushButton*>(buttons[i]), Qt::LeftButton);
        EXPECT_TRUE(driver.seen());
        EXPECT_EQ(seen.caption, QString(captions[i]));
        EXPECT_EQ(seen.text, QString("Data access is not possible in off-line mode!\n\n"
                                     "Close the document and connect to a device."));
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
    }
}

}  // namespace
