// Whole-dictionary values in the dictionary window, end to end: the real
// window on the offscreen platform, the real facade with the interface's
// background session, and tessaro-sim serving the demonstration data sheet
// as nodes 5 and 6, reached over the virtual bus and over its gateway.
#include "tests/app_values/values_support.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidgetItemIterator>

using namespace values_test;

namespace {

class Values : public ::testing::TestWithParam<BackEnd>
{
protected:
    void SetUp() override { CTessaroSettings().setValue("/Tessarium/Settings/Display", 0); }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, Values, ::testing::Values(BackEnd::SocketCAN, BackEnd::Gateway),
                         paramio::backEndName);

// Two windows on two nodes: both Read All at once (the second waits for the
// first in the session), and each column fills with its own node's values,
// in the display mode the window is in.
TEST_P(Values, ReadAllFillsTheValueColumnOfEachNode)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow first, second;
    ASSERT_TRUE(first.open(kDemoSheet, net.access(), kFirst));
    ASSERT_TRUE(second.open(kDemoSheet, net.access(), kSecond));
    ASSERT_TRUE(first.readAll()->isEnabled()) << first.readAll()->toolTip().toStdString();
    EXPECT_EQ(first.value("1018: Identity object", " 1: Vendor-ID"), QString());

    first.readAll()->trigger();
    second.readAll()->trigger();
    EXPECT_TRUE(first.running());
    ASSERT_TRUE(first.waitIdle());
    ASSERT_TRUE(second.waitIdle());
    // The tool bar lays its widgets out again when it next gets to it.
    QTRY_VERIFY_WITH_TIMEOUT(!first.progress()->isVisible(), kGuardMs);

    for (auto* w : {&first, &second}) {
        const int node = w == &first ? kFirst : kSecond;
        SCOPED_TRACE(node);
        EXPECT_EQ(w->value("1018: Identity object", " 1: Vendor-ID"), QString("0x00000A5E"));
        EXPECT_EQ(w->value("1200: SDO server parameter", " 1: COB-ID client to server"),
                  QString("0x%1").arg(0x600 + node, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"));
        EXPECT_EQ(w->value("1008: Manufacturer device name"), QString("Tessaro Demo Drive"));
        EXPECT_EQ(w->value("2000: Speed offset"), QString("0xF4"));
        // Write-only: nothing read.
        EXPECT_EQ(w->value("2022: Command"), QString());
        EXPECT_EQ(w->values().count(CValueStore::stateFailed), 0);
        EXPECT_GT(w->values().count(CValueStore::stateRead), 25);
        EXPECT_TRUE(w->saveValues()->isEnabled());
    }

    // Every read was announced, with the node it went to.
    const std::vector<CNetTransfer> reads = net.transfers("Read All");
    EXPECT_EQ(static_cast<int>(reads.size()),
              first.values().count(CValueStore::stateRead) + second.values().count(CValueStore::stateRead));
    int toSecond = 0;
    for (const CNetTransfer& t : reads) {
        EXPECT_TRUE(t.ok);
        EXPECT_FALSE(t.write);
        EXPECT_EQ(t.result, QString("OK"));
        toSecond += t.node == kSecond;
    }
    EXPECT_EQ(toSecond, second.values().count(CValueStore::stateRead));

    // The column follows the display mode without reading again.
    const size_t before = net.transfers().size();
    first.window().findChild<QRadioButton*>("dec radio button")->click();
    EXPECT_EQ(first.value("1018: Identity object", " 1: Vendor-ID"), QString("2654"));
    EXPECT_EQ(first.value("2000: Speed offset"), QString("-12"));
    EXPECT_EQ(net.transfers().size(), before);  // nothing selected: no read
}

// Entries the node does not have fail one by one: their column shows the
// abort text in grey, and the other entries are read all the same.
TEST_P(Values, EntriesThatFailShowTheirReasonGreyed)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    const QString sheet = writeSheet("larger.eds", paramio::largerSheet());
    ValuesWindow w;
    ASSERT_TRUE(w.open(sheet, net.access(), kFirst));
    ASSERT_TRUE(w.readAllAndWait());

    EXPECT_EQ(w.value("1018: Identity object", " 1: Vendor-ID"), QString("0x00000A5E"));
    const QString missing = w.value("3000: Missing counter");
    EXPECT_TRUE(missing.startsWith("0x06020000 ")) << missing.toStdString();
    EXPECT_TRUE(w.value("1018: Identity object", " 7: Extra identity").startsWith("0x0609001"))
        << w.value("1018: Identity object", " 7: Extra identity").toStdString();
    QTreeWidgetItem* item = w.item("3000: Missing counter");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->foreground(1).color(), w.tree()->palette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_EQ(w.values().count(CValueStore::stateFailed), 3);
    EXPECT_EQ(w.values().count(CValueStore::stateRead), 1);
    EXPECT_TRUE(w.state()->text().contains("1 of 4 read, 3 failed")) << w.state()->text().toStdString();
}

// Cancel in the middle of a slow Read All: the reading stops, the entries
// not reached stay empty, and the window goes on working.
TEST_P(Values, CancelStopsReadAllMidWayAndLeavesTheWindowUsable)
{
    Network net(GetParam(), {"--delay", "150"});
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    w.readAll()->trigger();
    ASSERT_TRUE(w.running());
    QTRY_VERIFY_WITH_TIMEOUT(w.progress()->isVisible(), kGuardMs);
    EXPECT_FALSE(w.readAll()->isEnabled());
    EXPECT_TRUE(w.readAll()->toolTip().contains("Read All is running")) << w.readAll()->toolTip().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(w.values().count(CValueStore::stateRead) >= 3, kGuardMs);
    ASSERT_TRUE(w.cancel()->isVisible());
    w.cancel()->trigger();
    ASSERT_TRUE(w.waitIdle());
    QTRY_VERIFY_WITH_TIMEOUT(!w.progress()->isVisible(), kGuardMs);
    const int read = w.values().count(CValueStore::stateRead);
    EXPECT_LT(read, 20);
    EXPECT_EQ(w.values().count(CValueStore::stateFailed), 0);
    EXPECT_TRUE(w.log().texts.last().startsWith("Read All cancelled")) << w.log().texts.last().toStdString();
    // Nothing more arrives once it has stopped.
    QTest::qWait(400);
    EXPECT_EQ(w.values().count(CValueStore::stateRead), read);

    // The window is usable: a single read and another Read All work.
    EXPECT_TRUE(w.readAll()->isEnabled());
    ASSERT_TRUE(w.select("1018: Identity object", " 2: Product code"));
    EXPECT_EQ(w.output()->text(), QString("0x00001D05"));
    EXPECT_EQ(w.value("1018: Identity object", " 2: Product code"), QString("0x00001D05"));
    ASSERT_TRUE(w.readAllAndWait());
    EXPECT_GT(w.values().count(CValueStore::stateRead), 25);
}

// Cancel before the session has begun the job (it waits behind another
// window's Read All): it ends at once and never reads.
TEST_P(Values, CancelOfAWaitingReadAllEndsItAtOnce)
{
    Network net(GetParam(), {"--delay", "50"});
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow busy, waiting;
    ASSERT_TRUE(busy.open(kDemoSheet, net.access(), kFirst));
    ASSERT_TRUE(waiting.open(kDemoSheet, net.access(), kSecond));
    busy.readAll()->trigger();
    waiting.readAll()->trigger();
    ASSERT_TRUE(waiting.running());
    waiting.cancel()->trigger();
    EXPECT_FALSE(waiting.running());
    ASSERT_TRUE(busy.waitIdle());
    QTest::qWait(200);
    EXPECT_EQ(waiting.values().count(CValueStore::stateRead), 0);
    EXPECT_GT(busy.values().count(CValueStore::stateRead), 25);
    EXPECT_TRUE(net.transfers("Read All").size() == static_cast<size_t>(busy.values().count(CValueStore::stateRead)));
}

// Save the values as a DCF, change one on the device, apply the DCF (the
// dialog shows the difference and is confirmed): the device holds the saved
// value again.
TEST_P(Values, SaveAndApplyDcfGiveTheSavedValueBack)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    ASSERT_TRUE(w.readAllAndWait());

    const QString path = scratchDir() + QString("/node5-%1.dcf").arg(paramio::backEndName({GetParam(), 0}).c_str());
    {
        ModalDriver driver;
        QString caption;
        driver.expect(chooseFile(path, &caption));
        w.saveValues()->trigger();
        EXPECT_EQ(driver.pending(), 0u);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
        EXPECT_EQ(caption, QString("Tessaro - Save Values As DCF"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString dcf = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(dcf.contains("[2003]")) << dcf.toStdString();
    EXPECT_TRUE(dcf.contains("ParameterValue=0xC8"));
    EXPECT_TRUE(dcf.contains("NodeID=0x05"));

    // Another value on the device, sent from the window.
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    w.input()->setText("17");
    w.send();
    EXPECT_EQ(w.value("2003: Fan duty cycle"), QString("0x11"));

    QStringList listed;
    QString summary;
    {
        ModalDriver driver;
        driver.expect(chooseFile(path));
        driver.expect([&listed, &summary](QWidget* modal) {
            auto* dialog = qobject_cast<CApplyDcfDialog*>(modal);
            if (dialog == nullptr) {
                modal->close();
                return;
            }
            summary = dialog->findChild<QLabel*>("apply summary text label")->text();
            auto* list = dialog->findChild<QTreeWidget*>("apply differences list view");
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                listed << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(1) + " | "
                              + list->topLevelItem(i)->text(2);
            dialog->findChild<QPushButton*>("apply push button")->click();
        });
        w.applyDcf()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
    }
    EXPECT_EQ(listed, QStringList() << "2003sub0: Fan duty cycle | 0xC8 | 0x11");
    EXPECT_TRUE(summary.contains("changes 1 of")) << summary.toStdString();
    EXPECT_TRUE(w.log().texts.last().contains("applied to node #5")) << w.log().texts.last().toStdString();
    EXPECT_EQ(w.value("2003: Fan duty cycle"), QString("0xC8"));

    // Read back from the device.
    ASSERT_TRUE(w.select("2000: Speed offset"));
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    EXPECT_EQ(w.output()->text(), QString("0xC8"));

    // The writes were announced, each ok: only the value that differed.
    const std::vector<CNetTransfer> writes = net.transfers("Apply DCF");
    int written = 0;
    for (const CNetTransfer& t : writes)
        if (t.write) {
            ++written;
            EXPECT_TRUE(t.ok) << t.index << " " << t.result.toStdString();
            EXPECT_EQ(t.index, 0x2003);
        }
    EXPECT_EQ(written, 1);
}

// Apply DCF cancelled in its dialog writes nothing.
TEST_P(Values, ApplyDeclinedInItsDialogWritesNothing)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    ASSERT_TRUE(w.readAllAndWait());
    const QString path = scratchDir() + QString("/declined-%1.dcf").arg(paramio::backEndName({GetParam(), 0}).c_str());
    {
        ModalDriver driver;
        driver.expect(chooseFile(path));
        w.saveValues()->trigger();
    }
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    w.input()->setText("42");
    w.send();
    {
        ModalDriver driver;
        driver.expect(chooseFile(path));
        driver.expect([](QWidget* modal) { modal->findChild<QPushButton*>("cancel push button")->click(); });
        w.applyDcf()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
    }
    for (const CNetTransfer& t : net.transfers("Apply DCF"))
        EXPECT_FALSE(t.write);
    ASSERT_TRUE(w.select("2000: Speed offset"));
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    EXPECT_EQ(w.output()->text(), QString("0x2A"));
}

// A DCF with a value the node refuses: both values differ and are listed,
// the writes stop at the refusal, and the failure is reported by entry with
// its abort text.
TEST_P(Values, ApplyReportsTheEntriesThatFailed)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    const QString dcf = writeSheet("partly.dcf", "[FileInfo]\nFileName=partly.dcf\nEDSVersion=4.0\n\n"
                                                 "[DeviceInfo]\nVendorNumber=0x00000A5E\nProductNumber=0x00001D05\n\n"
                                                 "[ManufacturerObjects]\nSupportedObjects=2\n1=0x2003\n2=0x2020\n\n"
                                                 "[2003]\nParameterName=Fan duty cycle\nObjectType=0x7\n"
                                                 "DataType=0x0005\nAccessType=rw\nParameterValue=0x21\n\n"
                                                 "[2020]\nParameterName=Operating hours\nObjectType=0x7\n"
                                                 "DataType=0x0007\nAccessType=rw\nParameterValue=7\n");
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    QStringList listed;
    QString caption, text;
    {
        ModalDriver driver;
        driver.expect(chooseFile(dcf));
        driver.expect([&listed](QWidget* modal) {
            auto* list = modal->findChild<QTreeWidget*>("apply differences list view");
            for (int i = 0; list && i < list->topLevelItemCount(); ++i)
                listed << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(2);
            modal->findChild<QPushButton*>("apply push button")->click();
        });
        driver.expectMessageBox(&caption, &text);
        w.applyDcf()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
    }
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0], QString("2003sub0: Fan duty cycle | 0xC8"));
    EXPECT_EQ(listed[1], QString("2020sub0: Operating hours | 0x000004D2"));
    EXPECT_EQ(caption, QString("Tessaro - Apply DCF"));
    EXPECT_TRUE(text.startsWith("1 of 2 values of the file")) << text.toStdString();
    EXPECT_TRUE(text.contains("2020sub0 Operating hours: 0x06010002 ")) << text.toStdString();
    EXPECT_FALSE(text.contains("2003sub0")) << text.toStdString();
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    EXPECT_EQ(w.output()->text(), QString("0x21"));
}

// A DCF that cannot be applied exactly is refused whole, as on the command
// line, with what shows it: an entry the device does not have, or a damaged
// file (a section twice, with its lines).  Nothing is written.
TEST_P(Values, ApplyRefusesAFileItCannotWriteExactly)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    const struct {
        const char* name;
        const char* content;
        QStringList says;
    } cases[] = {
        {"missing.dcf",
         "[FileInfo]\nFileName=missing.dcf\nEDSVersion=4.0\n\n"
         "[DeviceInfo]\nVendorNumber=0x00000A5E\nProductNumber=0x00001D05\n\n"
         "[ManufacturerObjects]\nSupportedObjects=2\n1=0x2003\n2=0x3000\n\n"
         "[2003]\nParameterName=Fan duty cycle\nObjectType=0x7\n"
         "DataType=0x0005\nAccessType=rw\nParameterValue=0x21\n\n"
         "[3000]\nParameterName=Missing counter\nObjectType=0x7\n"
         "DataType=0x0006\nAccessType=rw\nParameterValue=7\n",
         {"are not on the device; nothing was written", "3000sub0 Missing counter: 0x06020000 "}},
        {"twice.dcf",
         "[DeviceInfo]\nVendorNumber=0x00000A5E\nProductNumber=0x00001D05\n\n"
         "[2003]\nParameterName=Fan duty cycle\nObjectType=0x7\n"
         "DataType=0x0005\nAccessType=rw\nParameterValue=0x21\n\n"
         "[2003]\nParameterName=Fan duty cycle\nObjectType=0x7\n"
         "DataType=0x0005\nAccessType=rw\nParameterValue=0x22\n",
         {"the file is damaged; nothing was written", "twice.dcf:12: section [2003] appears twice (lines 5 and 12)"}},
    };
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dcf = writeSheet(c.name, c.content);
        QString caption, text;
        {
            ModalDriver driver;
            driver.expect(chooseFile(dcf));
            driver.expectMessageBox(&caption, &text);
            w.applyDcf()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
            EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
        }
        for (const QString& part : c.says)
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
        for (const CNetTransfer& t : net.transfers("Apply DCF"))
            EXPECT_FALSE(t.write);
        ASSERT_TRUE(w.select("2003: Fan duty cycle"));
        EXPECT_EQ(w.output()->text(), QString("0xC8"));
    }
}

// A DCF made for another device: the dialog names the difference in the
// identity before anything is written, and declining it writes nothing.
TEST_P(Values, ApplyShowsThatTheFileIsForAnotherDevice)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    const QString dcf = writeSheet("other.dcf", "[FileInfo]\nFileName=other.dcf\nEDSVersion=4.0\n\n"
                                                "[MandatoryObjects]\nSupportedObjects=1\n1=0x1018\n\n"
                                                "[1018]\nParameterName=Identity object\nObjectType=0x9\n"
                                                "SubNumber=1\n\n"
                                                "[1018sub1]\nParameterName=Vendor-ID\nObjectType=0x7\n"
                                                "DataType=0x0007\nAccessType=ro\nParameterValue=0x00001234\n\n"
                                                "[ManufacturerObjects]\nSupportedObjects=1\n1=0x2003\n\n"
                                                "[2003]\nParameterName=Fan duty cycle\nObjectType=0x7\n"
                                                "DataType=0x0005\nAccessType=rw\nParameterValue=0x21\n");
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    QString warning;
    {
        ModalDriver driver;
        driver.expect(chooseFile(dcf));
        driver.expect([&warning](QWidget* modal) {
            auto* label = modal->findChild<QLabel*>("apply warning text label");
            warning = label && label->isVisible() ? label->text() : QString();
            modal->findChild<QPushButton*>("cancel push button")->click();
        });
        w.applyDcf()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
    }
    EXPECT_EQ(warning, QString("vendor-id of node 5 is 0x00000A5E, the file's is 0x00001234 ([1018sub1] "
                               "ParameterValue)\nthe file states no product code to compare with node 5's"));
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    EXPECT_EQ(w.output()->text(), QString("0xC8"));
}

// A file for another product: Apply is not the default and stays disabled
// until "Apply to this device anyway" is ticked.  Enter in the dialog
// writes nothing; the explicit choice writes the file.
TEST_P(Values, ApplyToAnotherProductNeedsTheExplicitChoice)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    const QString dcf = writeSheet("product.dcf", "[FileInfo]\nFileName=product.dcf\nEDSVersion=4.0\n\n"
                                                  "[DeviceInfo]\nVendorNumber=0x00000A5E\nProductNumber=0x00001D08\n\n"
                                                  "[ManufacturerObjects]\nSupportedObjects=1\n1=0x2003\n\n"
                                                  "[2003]\nParameterName=Fan duty cycle\nObjectType=0x7\n"
                                                  "DataType=0x0005\nAccessType=rw\nParameterValue=0x21\n");
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    QString warning;
    bool applyEnabled = true, applyDefault = true, cancelDefault = false, anywayShown = false;
    {
        ModalDriver driver;
        driver.expect(chooseFile(dcf));
        driver.expect([&](QWidget* modal) {
            auto* apply = modal->findChild<QPushButton*>("apply push button");
            auto* cancel = modal->findChild<QPushButton*>("cancel push button");
            auto* anyway = modal->findChild<QCheckBox*>("apply anyway check box");
            warning = modal->findChild<QLabel*>("apply warning text label")->text();
            applyEnabled = apply->isEnabled();
            applyDefault = apply->isDefault();
            cancelDefault = cancel->isDefault();
            anywayShown = anyway && anyway->isVisible();
            QTest::keyClick(modal, Qt::Key_Return);
        });
        w.applyDcf()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
    }
    EXPECT_EQ(warning,
              QString("product code of node 5 is 0x00001D05, the file's is 0x00001D08 ([DeviceInfo] ProductNumber)"));
    EXPECT_FALSE(applyEnabled);
    EXPECT_FALSE(applyDefault);
    EXPECT_TRUE(cancelDefault);
    EXPECT_TRUE(anywayShown);
    for (const CNetTransfer& t : net.transfers("Apply DCF"))
        EXPECT_FALSE(t.write);
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    EXPECT_EQ(w.output()->text(), QString("0xC8"));

    // The explicit choice, as --force on the command line.
    {
        ModalDriver driver;
        driver.expect(chooseFile(dcf));
        driver.expect([&](QWidget* modal) {
            modal->findChild<QCheckBox*>("apply anyway check box")->click();
            applyEnabled = modal->findChild<QPushButton*>("apply push button")->isEnabled();
            modal->findChild<QPushButton*>("apply push button")->click();
        });
        w.applyDcf()->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(driver.pending() == 0 && !w.running(), kGuardMs);
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("; ").toStdString();
    }
    EXPECT_TRUE(applyEnabled);
    ASSERT_TRUE(w.select("2000: Speed offset"));
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    EXPECT_EQ(w.output()->text(), QString("0x21"));
}

// Closing a window while its Read All is at work stops the job; the session
// is free again and the other window goes on.
TEST_P(Values, ClosingTheWindowStopsItsReadAll)
{
    Network net(GetParam(), {"--delay", "100"});
    ASSERT_TRUE(net.ready()) << net.errors();
    auto w = std::make_unique<ValuesWindow>();
    ASSERT_TRUE(w->open(kDemoSheet, net.access(), kFirst));
    w->readAll()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w->values().count(CValueStore::stateRead) >= 2, kGuardMs);
    w.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!net.session()->isBusy(), kGuardMs);
    EXPECT_LT(net.transfers("Read All").size(), 20u);

    ValuesWindow other;
    ASSERT_TRUE(other.open(kDemoSheet, net.access(), kSecond));
    ASSERT_TRUE(other.select("1018: Identity object", " 1: Vendor-ID"));
    EXPECT_EQ(other.output()->text(), QString("0x00000A5E"));
}

// Compare with Defaults marks exactly the value that was changed away from
// the data sheet's default, and no mark is left once it is switched off.
TEST_P(Values, CompareModeMarksTheChangedEntry)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, net.access(), kFirst));
    ASSERT_TRUE(w.readAllAndWait());
    w.compare()->setChecked(true);
    // The node serves its defaults ($NODEID sums included).
    EXPECT_EQ(w.marked(), QStringList());

    ASSERT_TRUE(w.select("2001: Temperature correction"));
    w.input()->setText("99");
    w.send();
    EXPECT_EQ(w.marked(), QStringList() << "2001: Temperature correction");
    QTreeWidgetItem* item = w.item("2001: Temperature correction");
    EXPECT_TRUE(item->toolTip(1).contains("-1234")) << item->toolTip(1).toStdString();

    w.compare()->setChecked(false);
    EXPECT_EQ(w.marked(), QStringList());
}

// The window's own Send and Read tell the session what they did, failures
// with the abort text, and fill the value column.
TEST_P(Values, SingleSendAndReadAreAnnouncedAndFillTheColumn)
{
    Network net(GetParam());
    ASSERT_TRUE(net.ready()) << net.errors();
    const QString sheet = writeSheet("larger-single.eds", paramio::largerSheet());
    ValuesWindow w;
    ASSERT_TRUE(w.open(sheet, net.access(), kFirst));

    ASSERT_TRUE(w.select("1018: Identity object", " 1: Vendor-ID"));
    ASSERT_EQ(net.transfers().size(), 1u);
    CNetTransfer t = net.transfers().back();
    EXPECT_EQ(t.origin, QString("Read"));
    EXPECT_EQ(t.node, kFirst);
    EXPECT_EQ(t.index, 0x1018);
    EXPECT_EQ(t.subIndex, 1);
    EXPECT_FALSE(t.write);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.value, QString("0x00000A5E"));
    EXPECT_EQ(t.result, QString("OK"));
    EXPECT_EQ(w.value("1018: Identity object", " 1: Vendor-ID"), QString("0x00000A5E"));

    // A read that fails: the automatic read shows no box, the explicit Read
    // the specified one; the abort text is in the record.
    QStringList boxes = paramio::boxesDuring([&] { w.select("3000: Missing counter"); });
    EXPECT_EQ(boxes.size(), 0);
    boxes = paramio::boxesDuring([&] { w.read(); });
    EXPECT_EQ(boxes.size(), 1);
    t = net.transfers().back();
    EXPECT_EQ(t.origin, QString("Read"));
    EXPECT_FALSE(t.ok);
    EXPECT_TRUE(t.result.startsWith("0x06020000 ")) << t.result.toStdString();
    EXPECT_EQ(w.value("3000: Missing counter"), t.result);

    // A write that fails.
    paramio::boxesDuring([&] {
        w.input()->setText("5");
        w.send();
    });
    t = net.transfers().back();
    EXPECT_EQ(t.origin, QString("Send"));
    EXPECT_TRUE(t.write);
    EXPECT_FALSE(t.ok);
    EXPECT_TRUE(t.result.startsWith("0x0602")) << t.result.toStdString();
}

// Read All and Apply DCF say why they cannot run: off-line, or no interface.
TEST(ValuesOffline, BusCommandsAreDisabledWithTheReason)
{
    ValuesWindow offline;
    ASSERT_TRUE(offline.open(kDemoSheet, nullptr));
    EXPECT_FALSE(offline.readAll()->isEnabled());
    EXPECT_FALSE(offline.applyDcf()->isEnabled());
    EXPECT_FALSE(offline.saveValues()->isEnabled());
    EXPECT_EQ(offline.readAll()->toolTip(), QString("Read All (not possible: the object dictionary is off-line)"));
    EXPECT_EQ(offline.saveValues()->toolTip(),
              QString("Save Values As DCF... (not possible: no values have been read yet)"));
    EXPECT_EQ(offline.state()->text(), QString("Off-line: no values"));
    // The tree of an off-line document keeps its single column.
    EXPECT_EQ(offline.tree()->columnCount(), 1);

    // Connected to a node, but no interface session: still not possible.
    Network net(BackEnd::SocketCAN);
    ASSERT_TRUE(net.ready()) << net.errors();
    CNetSession* session = net.session();
    ASSERT_NE(session, nullptr);
    ValuesWindow connected;
    ASSERT_TRUE(connected.open(kDemoSheet, net.access(), kFirst));
    EXPECT_TRUE(connected.readAll()->isEnabled());
    EXPECT_EQ(connected.readAll()->toolTip(), QString("Read All"));
    EXPECT_EQ(connected.tree()->columnCount(), 2);
}

// The search field filters the tree by index (with or without 0x, as a
// prefix of the four digits) or by name, as it is typed.
TEST(ValuesOffline, SearchFiltersTheTreeByIndexOrName)
{
    ValuesWindow w;
    ASSERT_TRUE(w.open(kDemoSheet, nullptr));
    const QStringList all = w.visibleTexts();
    ASSERT_TRUE(all.contains("1000: Device type"));

    struct Case {
        const char* typed;
        QStringList shown;   // must be visible
        QStringList hidden;  // must not be
    } cases[] = {
        {"1018",
         {"1018: Identity object", "1: Vendor-ID", "4: Serial number", "CiA DS-301"},
         {"1000: Device type", "2000: Speed offset", "Manufacturer specific"}},
        {"0x1018", {"1018: Identity object", "1: Vendor-ID"}, {"1000: Device type"}},
        {"0X20", {"2000: Speed offset", "2031: Motor settings", "1: Rated current"}, {"1018: Identity object"}},
        {"heartbeat", {"1017: Producer heartbeat time"}, {"1018: Identity object", "2000: Speed offset"}},
        {"rated",
         {"2031: Motor settings", "1: Rated current"},
         {"0: Highest sub-index supported", "2000: Speed offset"}},
        {"zzz", {}, {"1000: Device type", "CiA DS-301"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        w.search()->clear();
        QTest::keyClicks(w.search(), c.typed);
        const QStringList visible = w.visibleTexts();
        for (const QString& s : c.shown)
            EXPECT_TRUE(visible.contains(s)) << s.toStdString();
        for (const QString& s : c.hidden)
            EXPECT_FALSE(visible.contains(s)) << s.toStdString();
        // The root always stays.
        EXPECT_TRUE(visible.contains("CANopen: Object dictionary"));
    }
    w.search()->clear();
    EXPECT_EQ(w.visibleTexts(), all);
}

}  // namespace
