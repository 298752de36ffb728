// Writing parameters in the dictionary window against tessaro-sim, over the
// bus and over the gateway: the conversion by data type, the echo in each
// display mode, the value read back, the Return key, and the boxes of a
// refused text, an unsupported type, an abort, off-line and no selection.
#include "tests/app_paramio/paramio_support.h"

using namespace paramio;

namespace {

// Holds no state of its own: the BackEnd parameter goes into the Peer that a test builds, so a
// test body runs unchanged over either transport. Every test starts its own peer, so values
// written in one do not reach the next.
class ParameterWrite : public ::testing::TestWithParam<BackEnd>
{
};

// One write and its expected display. A single echo serves two checks, because the text shown
// after sending and the text read back from the node must agree. A null entry means the object
// itself is selected.
struct WriteCase {
    const char* object;
    const char* entry;
    const char* name;
    QString text;  // typed into the new value line
    int mode;      // display mode while sending
    QString echo;  // shown after the write, and again after a read
};

// Four characters replace four, so the length stays 300, which is 44 bytes above the limit of 256
// that the refusal message names.
const QString kLong = QString(300, QLatin1Char('x')).replace(0, 4, "long");
// Exactly 256 ASCII characters, hence 256 bytes in UTF-8: the longest text that is still accepted.
const QString kLongest = QString(256, QLatin1Char('y'));
// Characters outside Latin-1 go out as UTF-8 and read back as typed.
const QString kGreeting = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                            "e \xe2\x82\xac");

// The rows run in this order against one node, so a row finds the value that an earlier row left
// in the same object. The typed text may be decimal or hexadecimal whatever the display mode is;
// the mode shapes only the echo. For example, -2 in 16 bits is 0xFFFE, shown in octal as 177776,
// and 0x1f is 31, shown as 037 with the octal form filled to three digits. For the signed Position
// offset, 0xFFFFFFFF is taken as a bit pattern and comes back as -1.
const std::vector<WriteCase> kWrites = {
    {"2000: Speed offset", nullptr, "Speed offset", "-1", 0, "0xFF"},
    {"2000: Speed offset", nullptr, "Speed offset", "-1", 2, "377"},
    {"2000: Speed offset", nullptr, "Speed offset", "5", 1, "+5"},
    {"2001: Temperature correction", nullptr, "Temperature correction", "-2", 2, "177776"},
    {"2002: Position offset", nullptr, "Position offset", "-1", 0, "0xFFFFFFFF"},
    {"2002: Position offset", nullptr, "Position offset", "-1", 2, "37777777777"},
    {"2002: Position offset", nullptr, "Position offset", "0xFFFFFFFF", 1, "-1"},
    {"2003: Fan duty cycle", nullptr, "Fan duty cycle", "0x1f", 0, "0x1F"},
    {"2003: Fan duty cycle", nullptr, "Fan duty cycle", "0x1f", 1, "31"},
    {"2003: Fan duty cycle", nullptr, "Fan duty cycle", "0x1f", 2, "037"},
    {"2004: Nominal voltage", nullptr, "Nominal voltage", "65535", 0, "0xFFFF"},
    {"2031: Motor settings", " 2: Maximum speed", "Maximum speed", "4000000000", 1, "4000000000"},
    {"2010: Device label", nullptr, "Device label", "Written by the window", 0, "Written by the window"},
    {"2010: Device label", nullptr, "Device label",
     QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                       "e"),
     1,
     QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                       "e")},
    {"2010: Device label", nullptr, "Device label", kGreeting, 0, kGreeting},
    {"2010: Device label", nullptr, "Device label", kLongest, 2, kLongest},
    {"2011: Calibration date", nullptr, "Calibration date", "2025-03-04 05:06:07.089", 1, "2025-03-04 05:06:07.089"},
    // The DATE's bytes: milliseconds of the minute 7089 = 0x1BB1, minute 6,
    // hour 5, day 4, month 3, year 25.
    {"2011: Calibration date", nullptr, "Calibration date", "2025-03-04 05:06:07.089", 0,
     "0xB1 0x1B 0x06 0x05 0x04 0x03 0x19 "},
    // A TIME_OF_DAY keeps the milliseconds in its bytes, its text shows whole
    // seconds: 86398500 ms = 0x05265624, day 14669 = 0x394D after 1984-01-01.
    {"2012: Last service", nullptr, "Last service", "2024-02-29 23:59:58.500", 1, "2024-02-29 23:59:58.000"},
    {"2012: Last service", nullptr, "Last service", "2024-02-29 23:59:58.500", 2, "044 126 046 005 115 071 "},
};

TEST_P(ParameterWrite, SentValueIsEchoedAndReadBack)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    ASSERT_TRUE(w.open(kDemoSheet, peer.access()));

    // Flipped before use, so the first row goes out by the Return key, the second by the button,
    // and so on in turn. Adding a row in the middle swaps the way the later ones are sent.
    bool useReturn = false;
    for (const WriteCase& c : kWrites) {
        // Only the first 30 characters are quoted, which keeps the 256-character row readable in a
        // failure trace.
        SCOPED_TRACE((c.object + QString(" <- ") + c.text.left(30) + " mode " + QString::number(c.mode)).toStdString());
        // The mode is set before the selection, so the automatic read already shows the old value
        // in this form. Messages logged by these two steps are dropped further down, before the
        // write.
        w.chooseMode(c.mode);
        ASSERT_TRUE(w.select(c.object, c.entry ? c.entry : QString()));
        // The automatic read has just filled this line, possibly with the very text expected as
        // echo: the second row writes -1 over the -1 of the first and would find 377 already
        // there. Emptying it proves that the write itself produced the echo.
        w.output()->clear();
        w.input()->setText(c.text);
        w.log().texts.clear();
        // The Return key in the new value line sends like the button.
        useReturn = !useReturn;
        const QStringList boxes = boxesDuring([&] {
            if (useReturn) {
                QTest::keyClick(w.input(), Qt::Key_Return);
                // The key press bypasses the window helper's send(), so the wait must stand here,
                // inside the lambda; otherwise the checks below could run before the transfer has
                // finished.
                waitForInterfaceCalls();
            } else {
                w.send();
            }
        });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), c.echo);
        EXPECT_EQ(w.log().texts, QStringList(QString("Parameter '%1' successfully sent to node #5").arg(c.name)));
        EXPECT_EQ(w.input()->text(), c.text);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // Emptied again so that the leftover echo cannot pass for the value read from the node.
        w.output()->clear();
        w.read();
        EXPECT_EQ(w.output()->text(), c.echo) << "read back";
    }
}

TEST_P(ParameterWrite, RefusedWritesShowTheirBoxAndKeepTheShownValue)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    ASSERT_TRUE(w.open(kDemoSheet, peer.access()));
    w.chooseMode(1);

    // The box field holds only the message text; the caption is the same in every case and is
    // added at the comparison.
    struct Case {
        const char* object;
        const char* name;
        QString text;
        QString box;
    };
    // Two kinds of refusal are mixed here: the read-only objects are refused by an SDO abort, the
    // others because of the text itself. The string limit counts UTF-8 bytes, not characters: 100
    // euro signs of three bytes give the same 300 as the long ASCII text. Several values sit just
    // past a boundary: 256 for Unsigned8, -129 for Integer8, and 1025 pairs of digits for a Domain
    // of at most 1024 bytes.
    const Case cases[] = {
        // A text above the limit is refused whole, not sent cut.
        {"2010: Device label", "Device label", kLong,
         "The text is too long: a string parameter takes at most 256 bytes, this one needs 300.\n\n"
         "Please, try again!"},
        {"2010: Device label", "Device label", QString(100, QChar(0x20AC)),
         "The text is too long: a string parameter takes at most 256 bytes, this one needs 300.\n\n"
         "Please, try again!"},
        {"1001: Error register", "Error register", "1",
         "Parameter could not be sent.\n\nSDO transfer aborted: 0x06010002 Attempt to write a read only object."},
        {"2020: Operating hours", "Operating hours", "7",
         "Parameter could not be sent.\n\nSDO transfer aborted: 0x06010002 Attempt to write a read only object."},
        // Refused text names what the type takes.
        {"2003: Fan duty cycle", "Fan duty cycle", "256",
         "Invalid data entered.\n\n256 is out of range: Unsigned8 takes 0 to 255 (0x00 to 0xFF).\n\n"
         "Please, try again!"},
        {"2003: Fan duty cycle", "Fan duty cycle", "twelve",
         "Invalid data entered.\n\n'twelve' is not a number: Unsigned8 takes 0 to 255 (0x00 to 0xFF).\n\n"
         "Please, try again!"},
        {"2000: Speed offset", "Speed offset", "-129",
         "Invalid data entered.\n\n-129 is out of range: Integer8 takes -128 to 127 (or the bit patterns 0x00 to "
         "0xFF).\n\nPlease, try again!"},
        {"2011: Calibration date", "Calibration date", "yesterday",
         "Invalid data entered.\n\n'yesterday' is not a date: Date takes a date and time such as 2025-03-04 "
         "05:06:07.089 (also 04.03.2025 or 03/04/2025, the time optional) from 1970 to 2037.\n\nPlease, try again!"},
        {"2012: Last service", "Last service", "25:61",
         "Invalid data entered.\n\n'25:61' is not a date: Time Of Day takes a date and time such as 2025-03-04 "
         "05:06:07.089 (also 04.03.2025 or 03/04/2025, the time optional) from 1984 to 2037.\n\nPlease, try again!"},
        {"2013: Parameter set", "Parameter set", "0x1G",
         "Invalid data entered.\n\n'0x1G' is not a series of hexadecimal bytes: Domain takes two "
         "hexadecimal digits per byte, such as 01 02 03 FF (blanks optional).\n\nPlease, try again!"},
        {"2013: Parameter set", "Parameter set", QString("00").repeated(1025),
         "The value is too long: Domain takes at most 1024 bytes, this one has 1025.\n\n"
         "Please, try again!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.object + QString(" <- ") + c.text.left(30)).toStdString());
        ASSERT_TRUE(w.select(c.object));
        // Taken from the automatic read instead of a fixed text, so the comparison after the
        // refusal holds whatever the node serves.
        const QString shown = w.output()->text();
        ASSERT_FALSE(shown.isEmpty());  // the automatic read worked
        w.input()->setText(c.text);
        // Removes the success message of the automatic read; the check below compares the whole
        // list and allows only the failure message.
        w.log().texts.clear();
        const QStringList boxes = boxesDuring([&] { w.send(); });
        EXPECT_EQ(boxes, QStringList(box("Tessaro - Send parameter", c.box)));
        EXPECT_EQ(w.output()->text(), shown);
        EXPECT_EQ(w.input()->text(), c.text);
        EXPECT_EQ(w.log().texts, QStringList(QString("Parameter '%1' could not be sent to node #5").arg(c.name)));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// A BOOLEAN has no text conversion: the unsupported-type box, whatever the
// automatic read before it gave (here an abort, the node lacks the object).
TEST_P(ParameterWrite, UnsupportedTypeIsRefusedAfterAFailedRead)
{
    Peer peer(GetParam());
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    // The larger sheet goes to the window alone and not to the peer, which is how the window comes
    // to offer an object that the node does not have.
    ASSERT_TRUE(w.open(writeSheet("larger.eds", largerSheet()), peer.access()));
    // The automatic read fails without a box.
    QStringList boxes = boxesDuring([&] { ASSERT_TRUE(w.select("3001: Missing flag")); });
    ASSERT_EQ(boxes.size(), 0);
    ASSERT_TRUE(w.output()->placeholderText().startsWith("Not read: 0x06020000"));
    w.input()->setText("1");
    w.log().texts.clear();
    boxes = boxesDuring([&] {
        QTest::keyClick(w.input(), Qt::Key_Return);
        waitForInterfaceCalls();
    });
    EXPECT_EQ(boxes, QStringList(box("Tessaro - Send parameter",
                                     "Specified data type is not supported.\n\nSorry, not realized yet!")));
    EXPECT_EQ(w.log().texts, QStringList("Parameter 'Missing flag' could not be sent to node #5"));
}

TEST_P(ParameterWrite, SilentNodeReportsTheErrorCode)
{
    Peer peer(GetParam(), {"--mute", "5"});
    ASSERT_TRUE(peer.ready()) << peer.errors();
    // Set before the window opens, so the limit already applies to the automatic read on selection
    // and not just to the send.
    ASSERT_TRUE(peer.access()->setSDOTimeout(100));
    Window w;
    ASSERT_TRUE(w.open(kDemoSheet, peer.access()));
    // The automatic read must fail here too; its boxes are collected but not checked, since this
    // test is about the send.
    boxesDuring([&] { ASSERT_TRUE(w.select("2004: Nominal voltage")); });
    w.input()->setText("7");
    w.log().texts.clear();
    const QStringList boxes = boxesDuring([&] { w.send(); });
    // The reason depends on the back end, so the expected text is built from the test parameter.
    EXPECT_EQ(boxes, QStringList(box("Tessaro - Send parameter",
                                     "Parameter could not be sent.\n\n" + silentNodeFailure(GetParam()))));
    EXPECT_EQ(w.log().texts, QStringList("Parameter 'Nominal voltage' could not be sent to node #5"));
}

// Runs the TEST_P cases above once per back end. The plain TEST below is outside this and runs
// once.
INSTANTIATE_TEST_SUITE_P(BackEnds, ParameterWrite, ::testing::Values(BackEnd::SocketCAN, BackEnd::Gateway),
                         backEndName);

// Without a connection, or without an entry, neither button transfers
// anything: a warning box and no status text.  No node is needed; the
// connected document holds a facade that is never initialised.
TEST(ParameterAccess, OffLineAndNothingSelectedAreRefused)
{
    const QString offLine
        = "Data access is not possible in off-line mode!\n\nClose the document and connect to a device.";
    const QString noEntry = "No parameter is selected!\n\nSelect one and try again.";
    // Declared outside the loop so that it outlives the windows whose documents are given its
    // address.
    CCANopenAccess facade;
    struct Case {
        bool connected;
        const char* object;  // selected before the click, or null
        bool send;
        const char* caption;
        QString text;
    };
    // The third row has neither connection nor selection and expects the off-line text, which
    // fixes the order of the two checks. Identity object is selected without one of its entries,
    // such as Vendor-ID, and so counts as no parameter.
    const Case cases[] = {
        {false, "2003: Fan duty cycle", true, "Tessaro - Send parameter", offLine},
        {false, "2003: Fan duty cycle", false, "Tessaro - Read parameter", offLine},
        {false, nullptr, true, "Tessaro - Send parameter", offLine},
        {true, nullptr, true, "Tessaro - Send parameter", noEntry},
        {true, nullptr, false, "Tessaro - Read parameter", noEntry},
        {true, "1018: Identity object", true, "Tessaro - Send parameter", noEntry},
        {true, "1018: Identity object", false, "Tessaro - Read parameter", noEntry},
        {true, "CiA DS-301", false, "Tessaro - Read parameter", noEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(c.connected).arg(c.object ? c.object : "-").arg(c.send).toStdString());
        // A new window per case, so no selection is carried over into the rows that need none.
        Window w;
        ASSERT_TRUE(w.open(kDemoSheet, c.connected ? &facade : nullptr));
        if (c.object) {
            ASSERT_TRUE(w.select(c.object));
        }
        w.input()->setText("1");
        // Set after the selection, so that a transfer started by mistake would show up as a
        // changed line.
        w.output()->setText("kept");
        w.log().texts.clear();
        const QStringList boxes = boxesDuring([&] { (c.send ? w.sendButton() : w.readButton())->click(); });
        EXPECT_EQ(boxes, QStringList(box(c.caption, c.text)));
        EXPECT_EQ(w.output()->text(), QString("kept"));
        EXPECT_EQ(w.log().texts, QStringList());
    }
}

}  // namespace
