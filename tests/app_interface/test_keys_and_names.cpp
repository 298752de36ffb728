// A connected document driven from the keyboard and the mouse against
// tessaro-sim: the form (and so the target of Send) follows the tree's current
// item however it moves, each selection reads the entry once, and names that
// carry place markers ("%2") reach every text exactly as written.
#include "tests/app_interface/interface_fixture.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

/* The status messages a document emitted, in order. */
struct MessageLog {
    QStringList texts;

    void listen(CMDIWindow* document)
    {
        QObject::connect(document, &CMDIWindow::message, [this](const QString& text, int) { texts << text; });
    }
};

class KeysAndNames : public InterfaceTest
{
protected:
    void SetUp() override
    {
        // The demo sheet under a name with a place marker, its entry 0x2003
        // renamed likewise.
        ASSERT_TRUE(m_dir.isValid());
        QFile demo(demoSheet());
        ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
        QByteArray text = demo.readAll();
        ASSERT_TRUE(text.contains("ParameterName=Fan duty cycle"));
        text.replace("ParameterName=Fan duty cycle", "ParameterName=Duty 100%2");
        m_sheet = m_dir.filePath("rate%2b.eds");
        QFile file(m_sheet);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        InterfaceTest::SetUp();
    }

    QString sheet() const override { return m_sheet; }

    static QTreeWidget* treeOf(CMDIWindow* document)
    {
        return document->findChild<QTreeWidget*>("object dictionary list view");
    }

    // A mouse click on the tree item with this text.
    static void click(CMDIWindow* document, const QString& text)
    {
        QTreeWidget* tree = treeOf(document);
        const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty()) << text.toStdString();
        QTreeWidgetItem* item = found.first();
        for (QTreeWidgetItem* p = item->parent(); p != nullptr; p = p->parent())
            p->setExpanded(true);
        tree->scrollToItem(item);
        flush();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
        flush();
    }

    static void key(QWidget* widget, Qt::Key k)
    {
        QTest::keyClick(widget, k);
        flush();
    }

    QTemporaryDir m_dir;
    QString m_sheet;
};

TEST_F(KeysAndNames, ArrowKeysMoveTheFormAndTheTargetOfSend)
{
    initialize(busName());
    CMDIWindow* document = openConnected(true);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->isConnected());
    MessageLog log;
    log.listen(document);

    ModalDriver driver;
    click(document, "2003: Duty 100%2");
    EXPECT_EQ(document->getIndex(), 0x2003);
    // One press, one read.
    EXPECT_EQ(log.texts, QStringList("Parameter 'Duty 100%2' successfully read from node #5"));

    // The arrow key makes the next object current: the form follows with
    // the same automatic read.
    log.texts.clear();
    QTreeWidget* tree = treeOf(document);
    key(tree, Qt::Key_Down);
    EXPECT_EQ(tree->currentItem()->text(0), "2004: Nominal voltage");
    EXPECT_EQ(document->getIndex(), 0x2004);
    EXPECT_EQ(document->getSubIndex(), 0);
    EXPECT_EQ(document->findChild<QLineEdit*>("parameter name line edit")->text(), "Nominal voltage");
    EXPECT_EQ(log.texts, QStringList("Parameter 'Nominal voltage' successfully read from node #5"));

    // Send writes the highlighted entry, not the one pressed last.
    SDO_t_UNSIGNED8 before2003 = 0;
    ASSERT_TRUE(document->getAccess()->readUnsigned8(kNode, 0x2003, 0, &before2003));
    auto* input = document->findChild<QLineEdit*>("new value line edit");
    input->setFocus();
    QTest::keyClicks(input, "77");
    key(input, Qt::Key_Return);
    SDO_t_UNSIGNED16 value2004 = 0;
    ASSERT_TRUE(document->getAccess()->readUnsigned16(kNode, 0x2004, 0, &value2004));
    EXPECT_EQ(value2004, 77);
    SDO_t_UNSIGNED8 after2003 = 0;
    ASSERT_TRUE(document->getAccess()->readUnsigned8(kNode, 0x2003, 0, &after2003));
    EXPECT_EQ(after2003, before2003);

    // Up again, then a press on the item the keys made current reads it
    // once more, as pressing an entry again does.
    tree->setFocus();
    log.texts.clear();
    key(tree, Qt::Key_Up);
    EXPECT_EQ(document->getIndex(), 0x2003);
    click(document, "2003: Duty 100%2");
    EXPECT_EQ(log.texts, QStringList({"Parameter 'Duty 100%2' successfully read from node #5",
                                      "Parameter 'Duty 100%2' successfully read from node #5"}));
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
}

TEST_F(KeysAndNames, NamesWithPlaceMarkersAreShownAsWritten)
{
    initialize(busName());
    CMDIWindow* document = openConnected(true);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(statusText(), "File " + m_sheet + " loaded and connected to node #5");
    EXPECT_EQ(documents().last()->windowTitle(), m_sheet + QString::fromUtf8(" \u2014 node 5"));

    MessageLog log;
    log.listen(document);
    ModalDriver driver;
    click(document, "2003: Duty 100%2");
    auto* input = document->findChild<QLineEdit*>("new value line edit");
    input->setFocus();
    QTest::keyClicks(input, "12");
    key(input, Qt::Key_Return);
    EXPECT_EQ(log.texts, QStringList({"Parameter 'Duty 100%2' successfully read from node #5",
                                      "Parameter 'Duty 100%2' successfully sent to node #5"}));
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(" | ").toStdString();
}

}  // namespace
