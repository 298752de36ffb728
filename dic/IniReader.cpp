/*
 * Strict INI reader: see IniReader.h.
 */
#include "dic/IniReader.h"
#include "dic/IniReader_vcsid.h"
#include "dic/TextCoding.h"

#include <QChar>
#include <cstring>

namespace {

/* Number of physical lines (or line pieces) read since the last successful
 * open; after an error the number of the offending line. */
int nLine = 0;
/* A section header has been read whose section is not yet reported. */
bool bSection = false;

/* One read takes at most this many bytes of a line, plus the terminating NUL. */
constexpr int kLineBuffer = 65536;

/* Name characters: letters and digits of the Latin-1 character set (in the
 * Unicode sense, so accented letters count) and the underscore. */
struct NameCharTable {
    bool isName[256];
    NameCharTable()
    {
        for (int c = 0; c < 256; ++c) {
            const QChar ch(static_cast<ushort>(c));
            isName[c] = ch.isLetter() || ch.isDigit() || c == '_';
        }
    }
};
const NameCharTable nameChars;

inline bool isNameChar(char c)
{
    return nameChars.isName[static_cast<unsigned char>(c)];
}

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/* True when only blanks stand between from and the first ';' or the end. */
bool onlyBlanksBeforeComment(const char* line, int from, int length)
{
    for (int i = from; i < length && line[i] != ';'; ++i)
        if (!isBlank(line[i]))
            return false;
    return true;
}

}  // namespace

CIniReader::CIniReader() = default;

CIniReader::CIniReader(const char* fileName)
{
    m_file.setFileName(QString::fromLocal8Bit(fileName ? fileName : ""));
    // Read-only without newline translation: CR LF is handled below.
    if (fileName && m_file.open(QIODevice::ReadOnly))
        nLine = 0;
}

CIniReader::~CIniReader()
{
    if (m_file.isOpen())
        m_file.close();
}

int CIniReader::getLineOfError()
{
    return nLine;
}

const char* CIniReader::version()
{
    return VCS_ID;
}

int CIniReader::moveToNextItem()
{
    if (!m_file.isOpen())
        return None;

    char buffer[kLineBuffer];
    for (;;) {
        const qint64 got = m_file.readLine(buffer, kLineBuffer);
        if (got <= 0) {
            bSection = false;
            return None;
        }
        // Bytes up to the first NUL are the line.
        int length = static_cast<int>(::strnlen(buffer, static_cast<size_t>(got)));
        ++nLine;

        if (length > 0 && buffer[length - 1] == '\n')
            --length;
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
        if (length == 0)
            continue;

        const char first = buffer[0];
        if (isBlank(first) || first == ';') {
            // Blank or comment line; anything but blanks before the ';' is an
            // indented section or key, which is refused.
            if (!onlyBlanksBeforeComment(buffer, 0, length))
                return Error;
            continue;
        }
        if (first == '[') {
            const int result = readHeader(buffer, length);
            if (result != Section)
                return result;
            bSection = true;
            continue;
        }
        return readKeyLine(buffer, length);
    }
}

/* Reads the header "[name]" with an optional comment after blanks; returns
 * Section when valid (the caller marks it pending), else Error. */
int CIniReader::readHeader(const char* line, int length)
{
    m_section.clear();
    m_key.clear();
    m_value.clear();

    if (length < 2 || !isNameChar(line[1]))
        return Error;
    // The name is kept as far as it was read, also when the header then
    // fails: a caller reading on after the error finds its key lines in it.
    int i = 1;
    while (i < length && line[i] != ']' && isNameChar(line[i]))
        ++i;
    const int nameLength = i - 1;
    m_section = QString::fromLatin1(line + 1, nameLength);
    if (i >= length || line[i] != ']')
        return Error;  // a character that is no name character, or no ']'
    ++i;               // past ']'
    if (nameLength == 1 && line[1] == '_')
        return Error;
    if (!onlyBlanksBeforeComment(line, i, length))
        return Error;
    return Section;
}

/* Reads the key line "key=value ;comment" of the current section. */
int CIniReader::readKeyLine(const char* line, int length)
{
    m_key.clear();
    m_value.clear();

    if (m_section.isEmpty())
        return Error;  // key before the first section header
    if (!isNameChar(line[0]))
        return Error;
    // Like the section name, the key is kept as far as it was read.
    int i = 0;
    while (i < length && line[i] != '=' && isNameChar(line[i]))
        ++i;
    m_key = QString::fromLatin1(line, i);
    if (i >= length || line[i] != '=')
        return Error;  // a character that is no name character, or no '='
    if (i == 1 && line[0] == '_')
        return Error;
    ++i;  // past '='

    int end = i;
    while (end < length && line[end] != ';')
        ++end;
    // Names above are Latin-1 byte for byte; the value is a text value,
    // decoded before it is trimmed so that no character loses a byte.
    m_value = textcoding::decode(line + i, end - i).trimmed();

    if (bSection) {
        bSection = false;
        return Section;
    }
    return Item;
}
