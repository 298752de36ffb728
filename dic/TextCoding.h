/*
 * Text values between bytes and strings: one rule for every text that comes
 * from outside (values of data sheet keys, strings read from a device) and
 * one for every text that goes to a device.
 *
 * Reading: bytes that are valid UTF-8 and hold at least one multi-byte
 * sequence are UTF-8 (open-source stacks and their data sheets write it);
 * all other bytes are Latin-1, one byte per character, so ASCII and Latin-1
 * text read exactly as they always did.
 *
 * Writing: Latin-1 when every character fits, else UTF-8, so that what is
 * read back by the rule above shows what was typed (also UTF-8 for the rare
 * text whose Latin-1 bytes would read as UTF-8, such as "Ã¼").
 */
#ifndef TESSARO_DIC_TEXTCODING_H
#define TESSARO_DIC_TEXTCODING_H

#include <QByteArray>
#include <QString>

namespace textcoding {

/* Version-control identification of this module. */
const char* version();

/* The text of size bytes at data (a null pointer gives an empty text). */
QString decode(const char* data, qsizetype size);
QString decode(const QByteArray& bytes);
/* The text of a zero-terminated byte string (null gives an empty text). */
QString decode(const char* text);

/* The bytes to send for a text. */
QByteArray encode(const QString& text);

}  // namespace textcoding

#endif /* TESSARO_DIC_TEXTCODING_H */
