/*
 * CIniReader: strict reader of INI-style text files (the syntax of electronic
 * data sheets).
 *
 * Hands a file to its caller item by item: each item is one key line
 * "key=value" together with the name of the section it stands in.  Only a
 * narrow syntax is accepted (section headers, key lines, blank lines and ';'
 * comments starting in the first column or after blanks); any other line is
 * an error whose line number the reader can tell.  LF and CR LF line ends are
 * accepted, bytes are taken as Latin-1 characters for the syntax (section
 * and key names), a key's value is decoded as a text value (UTF-8 when its
 * bytes are multi-byte UTF-8, else Latin-1; TextCoding.h), and a line longer
 * than 65,535 bytes is read in pieces that count as lines of their own.
 *
 * The line counter and the pending-section flag are shared by all readers,
 * so only one reader may be reading at a time.
 */
#ifndef TESSARO_DIC_INIREADER_H
#define TESSARO_DIC_INIREADER_H

#include <QFile>
#include <QString>

class CIniReader
{
public:
    /* Results of moveToNextItem. */
    enum {
        Section = 1,  // first item of a new section
        Item = 2,     // further item of the current section
        Error = 0,    // syntax error; see getLineOfError
        None = -1     // end of file, or the file could not be opened
    };

    explicit CIniReader(const char* fileName);
    ~CIniReader();

    CIniReader(const CIniReader&) = delete;
    CIniReader& operator=(const CIniReader&) = delete;

    int moveToNextItem();

    QString getSection() const { return m_section; }
    QString getKeyName() const { return m_key; }
    QString getKeyValue() const { return m_value; }

    /* Number of the offending line after Error (1-based), otherwise the
     * number of lines read so far. */
    static int getLineOfError();

    static const char* version();

protected:
    CIniReader();

private:
    int readHeader(const char* line, int length);
    int readKeyLine(const char* line, int length);

    QFile m_file;
    QString m_section;
    QString m_key;
    QString m_value;
};

#endif
