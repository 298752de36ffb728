// Parameter values by CANopen data type.
//
// One table row per data type says how big a value is, whether it is
// signed, how it travels through the device access facade (the typed
// integer calls for the 8-, 16- and 32-bit integers, the byte-wise read and
// write with a fixed room for everything else) and how it is shown.  On top
// of it: reading and writing an entry through the facade as the little-
// endian bytes of its type, the text a user types converted into those
// bytes, and the bytes shown in one of the dictionary window's three display
// modes.  A second table names the types as gateway command lines write them
// (u8 ... u64, i8 ... i64, r32, r64, vs, os, d) with their own value texts,
// for the command-line tools.  No widgets; the window, a value column and
// the commissioning tools share this one unit.
#ifndef TESSARO_PARAMVALUE_H
#define TESSARO_PARAMVALUE_H

#include "common/tessaro_defs.h"

#include <QByteArray>
#include <QString>

class CCANopenAccess;

class CParamValue
{
public:
    // Display modes, numbered as the dictionary window stores them: 1 is
    // decimal, 2 octal, any other value hexadecimal.
    enum TDisplay { displayHex = 0, displayDec = 1, displayOct = 2 };

    // How a type's value is shown and typed.
    enum TKind {
        kindInteger,        // INTEGER8/16/32, UNSIGNED8/16/32: a number in the display mode
        kindVisibleString,  // text
        kindDate,           // DATE: its text in decimal mode, else a byte dump
        kindTimeOfDay,      // TIME_OF_DAY: the same
        kindBytes           // everything else: a byte dump in every mode
    };

    // One row of the type table.
    struct SType {
        int dataType;      // CANopen data type index (0 for an unknown one)
        const char* name;  // "UNSIGNED8", "VISIBLE_STRING", ...
        int size;          // bytes of a fixed-size type, 0 for a variable one
        bool isSigned;
        TKind kind;
        short room;     // the most bytes a read takes
        bool typed;     // travels with the facade's typed integer calls
        bool sendable;  // typed text can be converted and sent
    };

    // The row of a data type; the byte dump row for a type without one.
    static const SType& type(int dataType);

    // Reads an entry with the facade call its type asks for: the typed call
    // of an 8-, 16- or 32-bit integer, else a byte-wise read of at most the
    // row's room.  On success value holds the bytes, little-endian, as many
    // as the node sent (never more than the room).  The facade keeps the
    // outcome (getLastError, isSDOAborted, getLastAbort).
    static bool read(CCANopenAccess& access, BYTE nodeId, WORD index, BYTE subIndex, int dataType, QByteArray& value);
    // Writes the bytes of a value with the facade call its type asks for; a
    // typed integer takes exactly the type's size (missing bytes count as
    // zero, extra ones are ignored).
    static bool write(CCANopenAccess& access, BYTE nodeId, WORD index, BYTE subIndex, int dataType,
                      const QByteArray& value);

    // Outcome of converting typed text.
    enum TInput { inputOk, inputInvalid, inputTooLong, inputUnsupported };
    // The most bytes a visible string may have.
    static const int maxStringBytes = 256;
    // The most bytes an octet string or domain may have: what a read takes.
    static constexpr int maxBytes = 1024;
    // Converts the text a user typed into the bytes of a sendable type:
    // integers and the time types with the value text conversion, a visible
    // string by the text rule of textBytes, an octet string or domain as
    // hexadecimal bytes (parseHexBytes).  A string above maxStringBytes, or
    // bytes above maxBytes, is inputTooLong (value then holds all its bytes,
    // so the caller can say how many).  Other types are unsupported.
    static TInput parseInput(int dataType, const QString& text, QByteArray& value);
    // Why a string of that many bytes is refused: "The text is too long: a
    // string parameter takes at most 256 bytes, this one needs 300."
    static QString tooLongText(int bytes);

    // The bytes of a value as the window shows them in a display mode:
    // integers with the printf forms of their width (signed ones with a
    // sign in decimal, as their bit pattern in octal and hexadecimal), a
    // visible string up to its first zero byte by the text rule of
    // bytesText, DATE and TIME_OF_DAY as text
    // in decimal mode (a short value padded with zero bytes) and as a byte
    // dump otherwise, an octet string or domain in hexadecimal mode as the
    // hex bytes it is typed in ("01 02 03 FF"), every other type as a byte
    // dump ("%u ", "%03o " or "0x%02X " per byte, the blank after the last
    // byte included).
    static QString format(int dataType, const QByteArray& value, int mode);

    // The pieces of the above, for callers that hold a number or bytes.
    static QString formatInteger(bool isSigned, int bits, int64_t value, int mode);
    static QString formatByteDump(const QByteArray& bytes, int mode);

    // Text as bytes: Latin-1 when every character fits, else UTF-8; and
    // back: UTF-8 when the bytes are valid UTF-8 holding a multi-byte
    // sequence, else Latin-1 (the rule of the dictionary's text values).
    static QByteArray textBytes(const QString& text);
    static QString bytesText(const QByteArray& bytes);
    // A visible string's text: its bytes up to the first zero byte (devices
    // pad strings with them), by the rule of bytesText.
    static QString stringText(const QByteArray& bytes);

    // ---- Gateway type names ---------------------------------------------
    // The data type a gateway type name stands for (u8, u16, u24, u32, u40,
    // u48, u56, u64, i8 ... i64, r32, r64, vs, os, d); 0 for another name.
    static int gatewayType(const QString& name);
    // The gateway name of a data type; null for a type without one.
    static const char* gatewayName(int dataType);
    // Converts a value as gateway command lines write it into the bytes of
    // the type: integers decimal (with sign), 0x hexadecimal or octal with
    // a leading 0 within the type's range, reals in decimal notation, a
    // visible string bare or in double quotes ("" for a quote inside, at
    // most maxStringBytes), octet strings and domains in Base64.  On failure
    // *why (optional) says what is wrong.
    static bool parseGateway(int dataType, const QString& text, QByteArray& value, QString* why = nullptr);
    // The bytes of a value as a gateway writes it: integers in decimal,
    // reals in the shortest form that reads back the same, a visible string
    // up to its first zero byte in double quotes, octet strings and domains
    // in Base64.  A value whose
    // size differs from its fixed-size type's is shown as hex bytes
    // ("91 01 0F 00").
    static QString formatGateway(int dataType, const QByteArray& value);
    // Hex bytes separated by blanks, upper case: "91 01 0F 00".
    static QString hexBytes(const QByteArray& bytes);
    // And back: two hexadecimal digits per byte, either case, blanks
    // anywhere between bytes ("01 02 03 FF", "010203ff"); a word "0x1F" of
    // the byte dump form is one byte.  Empty text is no bytes.  False for
    // any other character or an odd digit.
    static bool parseHexBytes(const QString& text, QByteArray& value);

    static const char* version();
};

#endif  // TESSARO_PARAMVALUE_H
