/*
 * Lookup of the embedded icons by file name (see EmbeddedImages.h).  The table
 * itself is generated at build time from the SVG sources in app/icons/.
 */
#include "app/EmbeddedImages.h"

#include <QByteArray>

#include "app/EmbeddedImages_vcsid.h"

QImage uic_findImage(const QString& name)
{
    for (const EmbedImage* e = embed_image_vec; e->data != nullptr; ++e) {
        if (QString::fromUtf8(e->name) != name)
            continue;
        // Only the 32-bit layout is ever generated; anything else is damage.
        if (e->depth != 32 || e->width <= 0 || e->height <= 0)
            return QImage();
        const QByteArray baked = qUncompress(e->data, static_cast<qsizetype>(e->compressed));
        const qsizetype need = static_cast<qsizetype>(e->width) * e->height * 4;
        if (baked.size() < need)
            return QImage();
        const QImage view(reinterpret_cast<const uchar*>(baked.constData()), e->width, e->height, e->width * 4,
                          e->alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        // Deep copy: the view refers to the temporary buffer.
        return view.copy();
    }
    return QImage();
}

MimeSourceFactory_Tessaro::MimeSourceFactory_Tessaro()
    : m_decompressions(0)
{ }

MimeSourceFactory_Tessaro::~MimeSourceFactory_Tessaro() = default;

const QImage* MimeSourceFactory_Tessaro::data(const QString& name)
{
    auto it = m_images.constFind(name);
    if (it != m_images.constEnd())
        return &it.value();
    if (name.isNull())
        return nullptr;
    const QImage image = uic_findImage(name);
    if (image.isNull())
        return nullptr;
    ++m_decompressions;
    return &m_images.insert(name, image).value();
}

const char* MimeSourceFactory_Tessaro::version()
{
    return VCS_ID;
}

namespace {

MimeSourceFactory_Tessaro* factory = nullptr;

// Registers the factory during static initialisation, before main() runs, and
// removes it again at program exit.
class StaticInitImages_Tessaro
{
public:
    StaticInitImages_Tessaro() { qInitImages_Tessaro(); }
    ~StaticInitImages_Tessaro() { qCleanupImages_Tessaro(); }
};

StaticInitImages_Tessaro staticImages;

}  // namespace

void qInitImages_Tessaro()
{
    if (factory == nullptr)
        factory = new MimeSourceFactory_Tessaro;
}

void qCleanupImages_Tessaro()
{
    if (factory != nullptr) {
        delete factory;
        factory = nullptr;
    }
}

MimeSourceFactory_Tessaro* tessaroImageFactory()
{
    return factory;
}

QPixmap tessaroPixmap(const QString& name)
{
    if (factory == nullptr)
        return QPixmap();
    const QImage* image = factory->data(name);
    if (image == nullptr)
        return QPixmap();
    return QPixmap::fromImage(*image);
}
