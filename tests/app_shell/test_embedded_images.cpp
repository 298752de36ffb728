// The embedded icons: the generated table, lookup by exact name, lazy and
// single decompression, registration before main().
#include <QByteArray>

#include <gtest/gtest.h>

#include "app/EmbeddedImages.h"

namespace {

// Checks the table of embedded icons and the ways to look one up: uic_findImage by name, a factory
// that keeps what it has unpacked, and tessaroPixmap, which yields nothing while no factory is
// registered. The array of expected names and square sizes serves both the table check, which goes
// by position, and the lookup check, which goes by name. The last test removes and recreates the
// global factory and leaves a renewed one in place.
struct Expected {
    const char* name;
    int size;
};

// The order must match embed_image_vec, since the table test compares the two index by index.
const Expected images[] = {
    {"program.png", 32}, {"document.png", 32},   {"fileopen.png", 22}, {"fileprint.png", 22},   {"fileclose.png", 22},
    {"exit.png", 22},    {"deviceinfo.png", 22}, {"contents.png", 22}, {"contexthelp.png", 22}, {"quellwerk.png", 32},
};

TEST(EmbeddedImages, TableHoldsTenCompressedArgbImagesAndATerminator)
{
    int count = 0;
    for (const EmbedImage* e = embed_image_vec; e->data != nullptr; ++e, ++count) {
        // Checked before the expected array is indexed, so a table without its terminator stops
        // the test instead of running past the tenth entry.
        ASSERT_LT(count, 10);
        SCOPED_TRACE(e->name);
        EXPECT_STREQ(e->name, images[count].name);
        EXPECT_EQ(e->width, images[count].size);
        EXPECT_EQ(e->height, images[count].size);
        EXPECT_EQ(e->depth, 32);
        EXPECT_EQ(e->numColors, 0);
        EXPECT_EQ(e->colorTable, nullptr);
        EXPECT_TRUE(e->alpha);
        // qUncompress format: big-endian size of the unpacked pixels first.
        ASSERT_GT(e->compressed, 4u);
        // A 22-pixel icon unpacks to 22 * 22 * 4 = 1936 bytes, stored as 00 00 07 90 (7 * 256 +
        // 144). The top byte is widened first, because shifting a value of 128 or more by 24 bits
        // would overflow an int.
        const unsigned long unpacked
            = (static_cast<unsigned long>(e->data[0]) << 24) | (e->data[1] << 16) | (e->data[2] << 8) | e->data[3];
        EXPECT_EQ(unpacked, static_cast<unsigned long>(e->width * e->height * 4));
    }
    EXPECT_EQ(count, 10);
}

TEST(EmbeddedImages, EveryImageIsFoundWithItsSizeAndTransparency)
{
    for (const Expected& x : images) {
        SCOPED_TRACE(x.name);
        const QImage image = uic_findImage(x.name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(x.size, x.size));
        EXPECT_EQ(image.depth(), 32);
        EXPECT_TRUE(image.hasAlphaChannel());
        // Drawn icons: neither blank nor a filled square.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_GT(qAlpha(image.pixel(x.size / 2, x.size / 2)), 0);
    }
    EXPECT_EQ(uic_findImage("quellwerk.png"), uic_findImage("program.png"));
    EXPECT_NE(uic_findImage("fileopen.png"), uic_findImage("fileclose.png"));
}

TEST(EmbeddedImages, OnlyExactNamesAreFound)
{
    for (const QString& name : {QString("FileOpen.png"), QString("fileopen.PNG"), QString("fileopen"),
                                QString("nothing.png"), QString(""), QString()}) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_TRUE(uic_findImage(name).isNull());
        MimeSourceFactory_Tessaro factory;
        EXPECT_EQ(factory.data(name), nullptr);
        // A failed lookup must not unpack anything.
        EXPECT_EQ(factory.decompressions(), 0);
        EXPECT_TRUE(tessaroPixmap(name).isNull());
    }
}

TEST(EmbeddedImages, FactoryDecompressesEachImageOnceOnFirstLookup)
{
    MimeSourceFactory_Tessaro factory;
    EXPECT_EQ(factory.decompressions(), 0);
    const QImage* first = factory.data("fileopen.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(factory.decompressions(), 1);
    // The same pointer, not just an equal image, proves that the stored copy is handed out.
    EXPECT_EQ(factory.data("fileopen.png"), first);
    EXPECT_EQ(factory.decompressions(), 1);
    EXPECT_EQ(*first, uic_findImage("fileopen.png"));
    ASSERT_NE(factory.data("exit.png"), nullptr);
    EXPECT_EQ(factory.decompressions(), 2);
    // Adding a second image must not move the first, as callers may still hold its pointer.
    EXPECT_EQ(factory.data("fileopen.png"), first);
    EXPECT_EQ(factory.decompressions(), 2);
}

TEST(EmbeddedImages, FactoryIsRegisteredBeforeMainAndCanBeRenewed)
{
    MimeSourceFactory_Tessaro* registered = tessaroImageFactory();
    ASSERT_NE(registered, nullptr);
    const QPixmap open = tessaroPixmap("fileopen.png");
    EXPECT_EQ(open.size(), QSize(22, 22));
    // Earlier lookups may have unpacked images already, so only the difference from this count
    // matters.
    const int decompressed = registered->decompressions();
    tessaroPixmap("fileopen.png");
    EXPECT_EQ(registered->decompressions(), decompressed);

    qCleanupImages_Tessaro();
    EXPECT_EQ(tessaroImageFactory(), nullptr);
    EXPECT_TRUE(tessaroPixmap("fileopen.png").isNull());
    // A second cleanup finds no factory and must do no harm.
    qCleanupImages_Tessaro();
    qInitImages_Tessaro();
    MimeSourceFactory_Tessaro* renewed = tessaroImageFactory();
    ASSERT_NE(renewed, nullptr);
    // A second initialisation must keep the existing factory.
    qInitImages_Tessaro();
    EXPECT_EQ(tessaroImageFactory(), renewed);
    EXPECT_EQ(tessaroPixmap("program.png").size(), QSize(32, 32));
}

}  // namespace
