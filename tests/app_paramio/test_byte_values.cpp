// Octet strings and domains in the dictionary window against tessaro-sim,
// over the bus and over the gateway: typed as hexadecimal bytes, sent, and
// read back in the same form; a value longer than a read can show is
// refused with the limit named.
#include "tests/app_paramio/paramio_support.h"

using namespace paramio;

namespace {

class ByteValues : public ::testing::TestWithParam<BackEnd>
{
};

// The node serves a domain and an octet string.
QString byteSheet()
{
    return writeSheet("bytes.eds", "[FileInfo]\nFileName=bytes.eds\nEDSVersion=4.0\n\n"
                                   "[ManufacturerObjects]\nSupportedObjects=2\n1=0x2013\n2=0x2014\n\n"
                                   "[2013]\nParameterName=Parameter set\nObjectType=0x7\nDataType=0x000F\n"
                                   "AccessType=rw\nDefaultValue=54657373617269756D\n\n"
                                   "[2014]\nParameterName=Key bytes\nObjectType=0x7\nDataType=0x000A\n"
                                   "AccessType=rw\nDefaultValue=0A0B0C\n");
}

// 700 bytes: as long as a domain written through a gateway's command line
// may be.
QString longValue(QString* shown)
{
    QString typed;
    for (int i = 0; i < 700; ++i) {
        const QString b = QString("%1").arg((i * 13 + 5) & 0xFF, 2, 16, QLatin1Char('0'));
        typed += b;  // no blanks: they are optional
        *shown += (i ? " " : "") + b.toUpper();
    }
    return typed;
}

TEST_P(ByteValues, HexBytesAreSentAndReadBackInTheSameForm)
{
    const QString sheet = byteSheet();
    Peer peer(GetParam(), {}, sheet);
    ASSERT_TRUE(peer.ready()) << peer.errors();
    Window w;
    ASSERT_TRUE(w.open(sheet, peer.access()));
    w.chooseMode(0);

    QString longShown;
    const QString longTyped = longValue(&longShown);
    struct Case {
        const char* object;
        const char* name;
        QString typed;
        QString shown;  // echo and read back, hexadecimal mode
        QString dec;    // read back in decimal mode
    };
    const Case cases[] = {
        {"2013: Parameter set", "Parameter set", "01 02 03 FF", "01 02 03 FF", "1 2 3 255 "},
        {"2013: Parameter set", "Parameter set", "deadBEEF", "DE AD BE EF", "222 173 190 239 "},
        {"2013: Parameter set", "Parameter set", longTyped, longShown, QString()},
        {"2014: Key bytes", "Key bytes", "0x10 0x20 0x3", "10 20 03", "16 32 3 "},
        {"2014: Key bytes", "Key bytes", " 7f ", "7F", "127 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.object + QString(" <- ") + c.typed.left(20)).toStdString());
        w.chooseMode(0);
        ASSERT_TRUE(w.select(c.object));
        w.input()->setText(c.typed);
        w.log().texts.clear();
        QStringList boxes = boxesDuring([&] { w.send(); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), c.shown);
        EXPECT_EQ(w.log().texts, QStringList(QString("Parameter '%1' successfully sent to node #5").arg(c.name)));

        w.output()->clear();
        boxes = boxesDuring([&] { w.read(); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), c.shown) << "read back";
        if (!c.dec.isEmpty()) {
            w.chooseMode(1);
            EXPECT_EQ(w.output()->text(), c.dec) << "read back in decimal";
        }
        // What was read can be sent again as it stands.
        w.chooseMode(0);
        w.input()->setText(w.output()->text());
        boxes = boxesDuring([&] { w.send(); });
        EXPECT_EQ(boxes, QStringList());
        EXPECT_EQ(w.output()->text(), c.shown) << "sent again";
    }

    // More than a read can show back is refused before anything is sent.
    ASSERT_TRUE(w.select("2014: Key bytes"));
    const QString before = w.output()->text();
    w.input()->setText(QString("ab").repeated(1025));
    const QStringList boxes = boxesDuring([&] { w.send(); });
    EXPECT_EQ(boxes, QStringList(box("Tessaro - Send parameter",
                                     "The value is too long: Octet String takes at most 1024 bytes, this one has "
                                     "1025.\n\nPlease, try again!")));
    w.output()->clear();
    w.read();
    EXPECT_EQ(w.output()->text(), before);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ByteValues, ::testing::Values(BackEnd::SocketCAN, BackEnd::Gateway), backEndName);

}  // namespace
