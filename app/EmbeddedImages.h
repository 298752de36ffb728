/*
 * The program's icon collection.
 *
 * The icons are drawn as SVG sources in app/icons/ and turned, at build time,
 * into a table of compressed 32-bit ARGB pixel blocks (embed_image_vec) that is
 * linked into the program.  Windows ask for an icon by its file name, for
 * example tessaroPixmap("fileopen.png"); the registered factory decompresses
 * each image on its first lookup only and keeps it for the rest of the run.
 * Registration happens before main() through a static object.
 */
#ifndef EMBEDDEDIMAGES_H
#define EMBEDDEDIMAGES_H

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRgb>
#include <QString>

/* One entry of the image table.  data holds `compressed` bytes in the format
 * of qUncompress (4-byte big-endian size, then a zlib stream); unpacked it is
 * width x height host-order 32-bit ARGB words, row by row from the top. */
struct EmbedImage {
    int width;
    int height;
    int depth;
    const unsigned char* data;
    unsigned long compressed;
    int numColors;
    const QRgb* colorTable;
    bool alpha;
    const char* name;
};

/* The generated table: the images, then one record whose data is null. */
extern const EmbedImage embed_image_vec[];

/* The decompressed image of that name (exact, case-sensitive match), or a null
 * image when the name is unknown or its data is damaged. */
QImage uic_findImage(const QString& name);

/* Answers lookups by name from the image table, decompressing each image at
 * most once and keeping it afterwards. */
class MimeSourceFactory_Tessaro
{
public:
    MimeSourceFactory_Tessaro();
    virtual ~MimeSourceFactory_Tessaro();

    /* The image of that name, or nullptr for an unknown or null name.  The
     * pointer stays valid as long as the factory exists. */
    const QImage* data(const QString& name);

    /* How many images this factory has decompressed so far. */
    int decompressions() const { return m_decompressions; }

    static const char* version();

private:
    MimeSourceFactory_Tessaro(const MimeSourceFactory_Tessaro&) = delete;
    MimeSourceFactory_Tessaro& operator=(const MimeSourceFactory_Tessaro&) = delete;

    QHash<QString, QImage> m_images;
    int m_decompressions;
};

/* Register / unregister the program's factory; both may be called repeatedly. */
void qInitImages_Tessaro();
void qCleanupImages_Tessaro();

/* The registered factory, or nullptr when none is registered. */
MimeSourceFactory_Tessaro* tessaroImageFactory();

/* The pixmap of an embedded image by file name ("fileopen.png"); a null pixmap
 * when the name is unknown or no factory is registered.  Needs the
 * QGuiApplication to exist. */
QPixmap tessaroPixmap(const QString& name);

#endif  // EMBEDDEDIMAGES_H
