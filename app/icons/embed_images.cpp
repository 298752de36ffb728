/*
 * Build-time tool: renders the program's SVG icons and writes the C++ unit
 * with the compressed image table embed_image_vec (see app/EmbeddedImages.h).
 *
 *   tessaro_embed_images <output.cpp> <name>=<file.svg>:<size> ...
 *
 * Each icon is rendered at size x size pixels into 32-bit ARGB (not
 * premultiplied), stored row by row as host-order words, and compressed in
 * the qCompress format.
 */
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

namespace {

struct Icon {
    QString name;
    QString file;
    int size = 0;
};

bool parseArgument(const QString& arg, Icon* icon)
{
    const int eq = arg.indexOf('=');
    const int colon = arg.lastIndexOf(':');
    if (eq <= 0 || colon <= eq + 1)
        return false;
    bool ok = false;
    icon->name = arg.left(eq);
    icon->file = arg.mid(eq + 1, colon - eq - 1);
    icon->size = arg.mid(colon + 1).toInt(&ok);
    return ok && icon->size > 0 && icon->size <= 256;
}

QByteArray pixelBytes(const QImage& image)
{
    QByteArray raw;
    raw.reserve(image.width() * image.height() * 4);
    for (int y = 0; y < image.height(); ++y)
        raw.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return raw;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output.cpp> <name>=<file.svg>:<size> ...\n", argv[0]);
        return 2;
    }

    QByteArray out;
    out += "/* Generated at build time from the SVG icons in app/icons/; do not edit. */\n";
    out += "#include \"app/EmbeddedImages.h\"\n\nnamespace {\n\n";
    QByteArray table = "const EmbedImage embed_image_vec[] = {\n";

    for (int i = 2; i < argc; ++i) {
        Icon icon;
        if (!parseArgument(QString::fromLocal8Bit(argv[i]), &icon)) {
            std::fprintf(stderr, "bad icon argument: %s\n", argv[i]);
            return 2;
        }
        QSvgRenderer renderer(icon.file);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "cannot render %s\n", qPrintable(icon.file));
            return 1;
        }
        QImage image(icon.size, icon.size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, icon.size, icon.size));
        }
        image = image.convertToFormat(QImage::Format_ARGB32);
        const QByteArray packed = qCompress(pixelBytes(image), 9);

        const QByteArray var = "image_" + QByteArray::number(i - 2) + "_data";
        out += "const unsigned char " + var + "[] = {";
        for (int k = 0; k < packed.size(); ++k) {
            if (k % 16 == 0)
                out += "\n   ";
            out += " " + QByteArray::number(static_cast<unsigned char>(packed[k])) + ",";
        }
        out += "\n};\n\n";
        table += "    {" + QByteArray::number(icon.size) + ", " + QByteArray::number(icon.size) + ", 32, " + var + ", "
                 + QByteArray::number(packed.size()) + "ul, 0, nullptr, true, \"" + icon.name.toUtf8() + "\"},\n";
    }
    table += "    {0, 0, 0, nullptr, 0ul, 0, nullptr, false, nullptr},\n};\n";
    out += "} // namespace\n\n" + table;

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
