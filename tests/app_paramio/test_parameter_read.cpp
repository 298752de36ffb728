// Reading parameters in the dictionary window against tessaro-sim, over the
// bus and over the gateway: the automatic read on selection, the three
// display modes with the re-read on a mode change and the stored mode, the
// write-only entry, aborts and a node that does not answer.
#include "tests/app_paramio/paramio_support.h"

using namespace paramio;

namespace {

class ParameterRead : public ::testing::TestWithParam<BackEnd>
{
};

struct ReadCase {
    const char* object;
    const char* entry;  // null for an object without entries
    const char* name;   // the entry's name in the status message
    QString hex, dec, oct;
};

// The demonstration sheet's defaults, which the node serves after start.
const std::vector<ReadCase> kReads = {
    {"2000: Speed offset", nullptr, "Speed offset", "0xF4", "-12", "364"},
    {"2001: Temperature correction", nullptr, "Temperature correction", "0xFB2E", "-1234", "175456"},
    {"2002: Position offset", nullptr, "Position offset", "0xF8A432EB", "-123456789", "37051031353"},
    {"2031: Motor settings", " 3: Direction", "Direction", "0x01", "+1", "001"},
    {"2003: Fan duty cycle", nullptr, "Fan duty cycle", "0xC8", "200", "310"},
    {"2004: Nominal voltage", nullptr, "Nominal voltage", "0xBEEF", "48879", "137357"},
    {"2005: Serial key", nullptr, "Serial key", "0xDEADBEEF", "3735928559", "33653337357"},
    {"2030: Analogue inputs", " 2: Analogue input 2", "Analogue input 2", "0xFF38", "-200", "177470"},
    {"1018: Identity object", " 1: Vendor-ID", "Vendor-ID", "0x00000A5E", "2654", "00000005136"},
    {"2010: Device label", nullptr, "Device label", "Hello from Tessaro", "Hello from Tessaro", "Hello from Tessaro"},
    {"2011: Calibration date", nullptr, "Calibration date", "0x98 0x3A 0x1E 0x0A 0x10 0x0C 0x1A ",
     "2026-12-16 10:30:15.000", "230 072 036 012 020 014 032 "},
    {"2012: Last service", nullptr, "Last service", "0x00 0x2E 0x93 0x02 0x4A 0x3D ", "2026-12-16 12:00:00.000",
     "000 056 223 002 112 075 "},
    // An octet string in hexadecimal mode: the hex bytes it is typed in.
    {"2013: Parameter set", nullptr, "Parameter set", "54 65 73 73 61 72 69 75 6D",
     "84 101 115 115 97 114 105 117 109 ", "124 145 163 163 141 162 151 165 155 "},
};

TEST_P(ParameterRead, SelectionReadsAndEveryModeShowsItsForm)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    ASSERT_TRUE(w.open(kDemoSheet, peer.access()));
    w.chooseMode(0);

    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.object);
        // Selecting reads at once in the current mode (hexadecimal).
        w.log().texts.clear();
        QStringList boxes = boxesDuring([&] { ASSERT_TRUE(w.select(c.object, c.entry ? c.entry : QString())); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), c.hex);
        EXPECT_EQ(w.log().texts.value(0), QString("Parameter '%1' successfully read from node #5").arg(c.name));
        // Each mode reads the entry again and shows it in its own form.
        const QString expected[3] = {c.hex, c.dec, c.oct};
        for (int mode : {1, 2, 0}) {
            w.log().texts.clear();
            boxes = boxesDuring([&] { w.chooseMode(mode); });
            EXPECT_EQ(boxes, QStringList());
            EXPECT_EQ(w.output()->text(), expected[mode]) << "mode " << mode;
            EXPECT_EQ(w.log().texts.size(), 1) << "mode " << mode;
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
    }
}

TEST_P(ParameterRead, WriteOnlyEntryEmptiesTheLineWithoutAnyMessage)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    ASSERT_TRUE(w.open(kDemoSheet, peer.access()));
    ASSERT_TRUE(w.select("2003: Fan duty cycle"));
    ASSERT_FALSE(w.output()->text().isEmpty());
    w.log().texts.clear();
    const QStringList boxes = boxesDuring([&] {
        ASSERT_TRUE(w.select("2022: Command"));
        w.output()->setText("stale");
        w.read();
    });
    EXPECT_EQ(boxes, QStringList());
    EXPECT_EQ(w.output()->text(), QString());
    EXPECT_EQ(w.log().texts, QStringList());
}

TEST_P(ParameterRead, EntriesTheNodeLacksAbortWithTheirCodes)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    const QString sheet = writeSheet("larger.eds", largerSheet());
    Window w;
    ASSERT_TRUE(w.open(sheet, peer.access()));

    struct Case {
        const char* object;
        const char* entry;
        const char* name;
        const char* abort;
    };
    const Case cases[] = {
        {"3000: Missing counter", nullptr, "Missing counter",
         "0x06020000 Object does not exist in the object dictionary."},
        {"3001: Missing flag", nullptr, "Missing flag",
         "0x06020000 Object does not exist in the object dictionary."},  // raw read of a BOOLEAN
        {"1018: Identity object", " 7: Extra identity", "Extra identity", "0x06090011 Sub-index does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        // A value from a good read first, so the failure visibly empties it.
        ASSERT_TRUE(w.select("1018: Identity object", " 1: Vendor-ID"));
        ASSERT_EQ(w.output()->text(), QString("0x00000A5E"));
        w.log().texts.clear();
        // The automatic read on selection shows no box: the reason stands
        // in the empty value line.  The explicit Read shows the box.
        QStringList boxes = boxesDuring([&] { ASSERT_TRUE(w.select(c.object, c.entry ? c.entry : QString())); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), QString());
        EXPECT_TRUE(w.output()->placeholderText().startsWith(QString("Not read: 0x%1").arg(c.abort + 2, 8, '0')))
            << w.output()->placeholderText().toStdString();
        boxes = boxesDuring([&] { w.read(); });
        EXPECT_EQ(boxes,
                  QStringList(box("Tessaro - Read parameter",
                                  QString("Parameter could not be read.\n\nSDO transfer aborted: %1").arg(c.abort))));
        EXPECT_EQ(w.output()->text(), QString());
        EXPECT_EQ(w.log().texts.value(0), QString("Parameter '%1' could not be read from node #5").arg(c.name));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_P(ParameterRead, SilentNodeReportsTheErrorCodeOnEverySelection)
{
    Peer peer(GetParam(), {"--mute", "5"});
    ASSERT_TRUE(peer.ready()) << peer.errors();
    ASSERT_TRUE(peer.access()->setSDOTimeout(100));
    Window w;
    ASSERT_TRUE(w.open(kDemoSheet, peer.access()));
    for (const char* object : {"2003: Fan duty cycle", "2010: Device label"}) {
        SCOPED_TRACE(object);
        w.log().texts.clear();
        // No box from the automatic read; the explicit Read shows it.
        QStringList boxes = boxesDuring([&] { ASSERT_TRUE(w.select(object)); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_TRUE(w.output()->placeholderText().startsWith("Not read: "));
        boxes = boxesDuring([&] { w.read(); });
        EXPECT_EQ(boxes, QStringList(box("Tessaro - Read parameter",
                                         "Parameter could not be read.\n\n" + silentNodeFailure(GetParam()))));
        EXPECT_EQ(w.output()->text(), QString());
        EXPECT_EQ(w.log().texts.value(0),
                  QString("Parameter '%1' could not be read from node #5").arg(QString(object).mid(6)));
    }
}

// A sheet whose entry is narrower than the node's object: the UNSIGNED32
// "Operating hours" (1234) declared as UNSIGNED16.  The bus back end's SDO
// client keeps the two bytes the type holds; a gateway answers with a dump
// of the object's bytes, which the window shows as a failed read, never as
// a value.
TEST_P(ParameterRead, MismatchedTypedRead)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    const QString sheet
        = writeSheet("narrow.eds", "[FileInfo]\nFileName=narrow.eds\nEDSVersion=4.0\n\n"
                                   "[ManufacturerObjects]\nSupportedObjects=1\n1=0x2020\n\n"
                                   "[2020]\nParameterName=Operating hours\nObjectType=0x7\nDataType=0x0006\n"
                                   "AccessType=ro\n");
    Window w;
    ASSERT_TRUE(w.open(sheet, peer.access()));
    w.chooseMode(1);
    // The explicit Read after the automatic one: only it may show a box.
    const QStringList boxes = boxesDuring([&] {
        ASSERT_TRUE(w.select("2020: Operating hours"));
        w.read();
    });
    if (GetParam() == BackEnd::SocketCAN) {
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), QString("1234"));
    } else {
        EXPECT_EQ(boxes,
                  QStringList(box(
                      "Tessaro - Read parameter",
                      QString("Parameter could not be read.\n\nError code %1: Format error.").arg(RC_FORMAT_ERROR))));
        EXPECT_EQ(w.output()->text(), QString());
        EXPECT_EQ(w.log().texts.value(0), QString("Parameter 'Operating hours' could not be read from node #5"));
    }
}

// A domain of 1,000 bytes is read whole over both back ends and shown as
// every byte in hexadecimal, the form it is typed in.
TEST_P(ParameterRead, ThousandByteDomainIsShownWhole)
{
    QByteArray hex;
    QString dump;
    for (int i = 0; i < 1000; ++i) {
        const int b = (i * 7 + 3) & 0xFF;
        hex += QByteArray::number(b + 0x100, 16).mid(1).toUpper();
        dump += QString(i ? " %1" : "%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    const QString sheet
        = writeSheet("large-domain.eds", "[FileInfo]\nFileName=large-domain.eds\nEDSVersion=4.0\n\n"
                                         "[ManufacturerObjects]\nSupportedObjects=1\n1=0x2013\n\n"
                                         "[2013]\nParameterName=Parameter set\nObjectType=0x7\nDataType=0x000F\n"
                                         "AccessType=rw\nDefaultValue="
                                             + hex + "\n");
    Peer peer(GetParam(), {}, sheet);
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    ASSERT_TRUE(w.open(sheet, peer.access()));
    w.chooseMode(0);
    const QStringList boxes = boxesDuring([&] { ASSERT_TRUE(w.select("2013: Parameter set")); });
    EXPECT_EQ(boxes, QStringList());
    EXPECT_EQ(w.output()->text(), dump);
    EXPECT_EQ(w.log().texts.value(0), QString("Parameter 'Parameter set' successfully read from node #5"));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ParameterRead, ::testing::Values(BackEnd::SocketCAN, BackEnd::Gateway), backEndName);

// The display mode is one stored setting: a click stores it, a new window
// starts with it, and off-line a click only stores it.
TEST(DisplayMode, ClickStoresTheModeAndOffLineNothingIsRead)
{
    Window first;
    ASSERT_TRUE(first.open(kDemoSheet, nullptr));
    ASSERT_TRUE(first.select("2003: Fan duty cycle"));
    first.output()->setText("kept");
    for (int mode : {2, 1, 0, 2}) {
        const QStringList boxes = boxesDuring([&] { first.chooseMode(mode); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(CTessaroSettings().value("/Tessarium/Settings/Display").toInt(), mode);
        EXPECT_EQ(first.window().getDisplayMode(), mode);
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(first.modeButton(other)->isChecked(), other == mode);
    }
    EXPECT_EQ(first.output()->text(), QString("kept"));

    Window second;
    EXPECT_EQ(second.window().getDisplayMode(), CMDIWindow::modeOct);
    EXPECT_TRUE(second.modeButton(2)->isChecked());
}

}  // namespace
