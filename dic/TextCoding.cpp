/*
 * Text values between bytes and strings (see TextCoding.h).
 */
#include "dic/TextCoding.h"
#include "dic/TextCoding_vcsid.h"

#include <QStringDecoder>

#include <cstring>

namespace textcoding {

namespace {

/* Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
 * code points above U+10FFFF) holding at least one multi-byte sequence. */
bool isMultiByteUtf8(const unsigned char* p, qsizetype size)
{
    bool multiByte = false;
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int follow;
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            if (c == 0xE0)
                low = 0xA0;  // no overlong form
            else if (c == 0xED)
                high = 0x9F;  // no surrogate
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;  // at most U+10FFFF
        } else {
            return false;
        }
        if (size - i <= follow)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= follow; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        multiByte = true;
        i += follow + 1;
    }
    return multiByte;
}

}  // namespace

const char* version()
{
    return VCS_ID;
}

QString decode(const char* data, qsizetype size)
{
    if (data == nullptr || size <= 0)
        return QString();
    if (isMultiByteUtf8(reinterpret_cast<const unsigned char*>(data), size)) {
        // A byte order mark at the start is a character of the value like
        // any other: dropping it would change the text on its way back.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return utf8(QByteArrayView(data, size));
    }
    return QString::fromLatin1(data, size);
}

QString decode(const QByteArray& bytes)
{
    return decode(bytes.constData(), bytes.size());
}

QString decode(const char* text)
{
    return text ? decode(text, static_cast<qsizetype>(std::strlen(text))) : QString();
}

QByteArray encode(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    // Latin-1 bytes that happen to form UTF-8 ("Ã¼" is C3 BC, the UTF-8 of
    // "ü") would read back as other characters: such a text goes as UTF-8.
    const QByteArray latin1 = text.toLatin1();
    if (isMultiByteUtf8(reinterpret_cast<const unsigned char*>(latin1.constData()), latin1.size()))
        return text.toUtf8();
    return latin1;
}

}  // namespace textcoding
