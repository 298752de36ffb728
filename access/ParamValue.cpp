// Parameter values by CANopen data type.  See ParamValue.h.
#include "access/ParamValue.h"
#include "access/ParamValue_vcsid.h"

#include "access/CANopenAccess.h"
#include "access/CANopenTypes.h"
#include "co/co_base64.h"
#include "co/co_protocol.h"
#include "co/co_value.h"
#include "dic/TextCoding.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room for a visible string (without its end mark) and for raw data.
const short kStringRoom = 256;
const short kRawRoom = 1024;

using Row = CParamValue::SType;

// Types with special handling; type() searches this array before the core's table. The last two
// columns are read as typed, which sends write() through the integer calls, and sendable. A size
// of 0, as for VISIBLE_STRING, means no fixed length.
const Row kRows[] = {
    {CO_TYPE_INTEGER8, "INTEGER8", 1, true, CParamValue::kindInteger, 1, true, true},
    {CO_TYPE_INTEGER16, "INTEGER16", 2, true, CParamValue::kindInteger, 2, true, true},
    {CO_TYPE_INTEGER32, "INTEGER32", 4, true, CParamValue::kindInteger, 4, true, true},
    {CO_TYPE_UNSIGNED8, "UNSIGNED8", 1, false, CParamValue::kindInteger, 1, true, true},
    {CO_TYPE_UNSIGNED16, "UNSIGNED16", 2, false, CParamValue::kindInteger, 2, true, true},
    {CO_TYPE_UNSIGNED32, "UNSIGNED32", 4, false, CParamValue::kindInteger, 4, true, true},
    {CO_TYPE_VISIBLE_STRING, "VISIBLE_STRING", 0, false, CParamValue::kindVisibleString, kStringRoom, false, true},
    {CO_TYPE_DATE, "DATE", 7, false, CParamValue::kindDate, 7, false, true},
    {CO_TYPE_TIME_OF_DAY, "TIME_OF_DAY", 6, false, CParamValue::kindTimeOfDay, 6, false, true},
};

// The rows of the types without a text form are made from the core's table.
const Row& bytesRow(int dataType)
{
    // A type that is neither here nor in kRows ends as the UNKNOWN row, even if the core's table
    // has an entry for it.
    static const int kTypes[] = {CO_TYPE_BOOLEAN,
                                 CO_TYPE_REAL32,
                                 CO_TYPE_OCTET_STRING,
                                 CO_TYPE_TIME_DIFFERENCE,
                                 CO_TYPE_DOMAIN,
                                 CO_TYPE_INTEGER24,
                                 CO_TYPE_REAL64,
                                 CO_TYPE_INTEGER40,
                                 CO_TYPE_INTEGER48,
                                 CO_TYPE_INTEGER56,
                                 CO_TYPE_INTEGER64,
                                 CO_TYPE_UNSIGNED24,
                                 CO_TYPE_UNSIGNED40,
                                 CO_TYPE_UNSIGNED48,
                                 CO_TYPE_UNSIGNED56,
                                 CO_TYPE_UNSIGNED64,
                                 CO_TYPE_PDO_COMMUNICATION,
                                 CO_TYPE_PDO_MAPPING,
                                 CO_TYPE_SDO_PARAMETER,
                                 CO_TYPE_IDENTITY};
    // Built once, on the first call, and not changed afterwards. type() hands out references into
    // this vector, so growing it later could leave callers with dangling ones.
    static const std::vector<Row> rows = [] {
        std::vector<Row> r;
        // Octet strings and domains are typed as hexadecimal bytes; the
        // other types have no text form.
        for (int t : kTypes)
            r.push_back({t, co_type_name(t), co_type_size(t), co_type_is_signed(t) != 0, CParamValue::kindBytes,
                         kRawRoom, false, t == CO_TYPE_OCTET_STRING || t == CO_TYPE_DOMAIN});
        return r;
    }();
    // Stands in for unlisted types so that a lookup always has a row to return. Its raw room still
    // lets read() fetch up to 1024 bytes of such a type.
    static const Row unknown = {0, "UNKNOWN", 0, false, CParamValue::kindBytes, kRawRoom, false, false};
    for (const Row& r : rows)
        if (r.dataType == dataType)
            return r;
    return unknown;
}

// The longest output used here is 11 characters, such as -2147483648 or a 32-bit octal value. A
// format that needs more than 31 characters would be cut without notice.
template <typename... Args>
QString printed(const char* format, Args... args)
{
    char text[32];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromLatin1(text);
}

// Puts the lowest byte first: 0x1234 with size 2 becomes 34 12. The size must not exceed 8,
// because shifting a 64-bit value by 64 or more is undefined.
QByteArray littleEndian(uint64_t raw, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(raw >> (8 * i));
    return bytes;
}

co::Bytes toBytes(const QByteArray& value)
{
    return co::Bytes(reinterpret_cast<const uint8_t*>(value.constData()),
                     reinterpret_cast<const uint8_t*>(value.constData()) + value.size());
}

// The byte-wise read of up to room bytes; the count the facade reports is
// kept inside the buffer whatever it claims.
bool readBytes(CCANopenAccess& access, BYTE nodeId, WORD index, BYTE subIndex, short room, QByteArray& value)
{
    // The facade is told room, not the buffer's real size, so the last byte is kept out of what it
    // may fill. A length it leaves untouched stays 0 and gives an empty value.
    std::vector<BYTE> buffer(static_cast<size_t>(room) + 1, 0);
    short length = 0;
    const bool done = access.read(nodeId, index, subIndex, &length, buffer.data(), room);
    // With room 1024, a reported 2000 becomes 1024 and a negative count becomes 0.
    const int received = std::max(0, std::min(static_cast<int>(length), static_cast<int>(room)));
    value = done ? QByteArray(reinterpret_cast<const char*>(buffer.data()), received) : QByteArray();
    return done;
}

struct GatewayName {
    const char* name;
    int dataType;
};

// Serves both directions, gatewayType() and gatewayName(). Each name and each type occurs once, so
// the two lookups undo each other. Types not listed, such as BOOLEAN, DATE and TIME_OF_DAY, are
// refused by parseGateway().
const GatewayName kGatewayNames[] = {
    {"u8", CO_TYPE_UNSIGNED8},      {"u16", CO_TYPE_UNSIGNED16},  {"u24", CO_TYPE_UNSIGNED24},
    {"u32", CO_TYPE_UNSIGNED32},    {"u40", CO_TYPE_UNSIGNED40},  {"u48", CO_TYPE_UNSIGNED48},
    {"u56", CO_TYPE_UNSIGNED56},    {"u64", CO_TYPE_UNSIGNED64},  {"i8", CO_TYPE_INTEGER8},
    {"i16", CO_TYPE_INTEGER16},     {"i24", CO_TYPE_INTEGER24},   {"i32", CO_TYPE_INTEGER32},
    {"i40", CO_TYPE_INTEGER40},     {"i48", CO_TYPE_INTEGER48},   {"i56", CO_TYPE_INTEGER56},
    {"i64", CO_TYPE_INTEGER64},     {"r32", CO_TYPE_REAL32},      {"r64", CO_TYPE_REAL64},
    {"vs", CO_TYPE_VISIBLE_STRING}, {"os", CO_TYPE_OCTET_STRING}, {"d", CO_TYPE_DOMAIN},
};

// Lets callers that don't need the reason pass null.
void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

}  // namespace

// Always yields a row, falling back to UNKNOWN, so callers need no failure check. The rows are
// static, so the reference stays valid after the call.
const CParamValue::SType& CParamValue::type(int dataType)
{
    for (const Row& r : kRows)
        if (r.dataType == dataType)
            return r;
    return bytesRow(dataType);
}

// Reads the six integer types of 8, 16 and 32 bits through the facade's typed calls and stores
// them as little-endian bytes of exactly their width. Other types are read byte by byte and keep
// the length that was received. A failed read leaves value empty.
bool CParamValue::read(CCANopenAccess& access, BYTE nodeId, WORD index, BYTE subIndex, int dataType, QByteArray& value)
{
    value.clear();
    bool ok = false;
    switch (dataType) {
    case CO_TYPE_INTEGER8: {
        SDO_t_INTEGER8 v = 0;
        // The assignment inside the condition keeps the result for the return and fills value only
        // on success; the other integer cases do the same.
        if ((ok = access.readInteger8(nodeId, index, subIndex, &v)))
            value = littleEndian(static_cast<uint8_t>(v), 1);
        break;
    }
    case CO_TYPE_INTEGER16: {
        SDO_t_INTEGER16 v = 0;
        if ((ok = access.readInteger16(nodeId, index, subIndex, &v)))
            value = littleEndian(static_cast<uint16_t>(v), 2);
        break;
    }
    case CO_TYPE_INTEGER32: {
        SDO_t_INTEGER32 v = 0;
        if ((ok = access.readInteger32(nodeId, index, subIndex, &v)))
            value = littleEndian(static_cast<uint32_t>(v), 4);
        break;
    }
    case CO_TYPE_UNSIGNED8: {
        SDO_t_UNSIGNED8 v = 0;
        if ((ok = access.readUnsigned8(nodeId, index, subIndex, &v)))
            value = littleEndian(v, 1);
        break;
    }
    case CO_TYPE_UNSIGNED16: {
        SDO_t_UNSIGNED16 v = 0;
        if ((ok = access.readUnsigned16(nodeId, index, subIndex, &v)))
            value = littleEndian(v, 2);
        break;
    }
    case CO_TYPE_UNSIGNED32: {
        SDO_t_UNSIGNED32 v = 0;
        if ((ok = access.readUnsigned32(nodeId, index, subIndex, &v)))
            value = littleEndian(v, 4);
        break;
    }
    // The room comes from the row: 256 bytes for a visible string, 7 for DATE, 6 for TIME_OF_DAY
    // and 1024 for the rest, including 24-bit and 64-bit integers.
    default: ok = readBytes(access, nodeId, index, subIndex, type(dataType).room, value); break;
    }
    return ok;
}

// Takes value in the byte form that read() and parseInput() produce. The limits on string and raw
// data length are applied in parseInput(), not here.
bool CParamValue::write(CCANopenAccess& access, BYTE nodeId, WORD index, BYTE subIndex, int dataType,
                        const QByteArray& value)
{
    const Row& row = type(dataType);
    if (row.typed) {
        // Brings the value to the exact width. Cutting first keeps the padding count from going
        // negative. Zeros are appended whatever the sign, so a lone FE for an INTEGER16 becomes FE
        // 00, which is 254 in little-endian order and not -2.
        QByteArray bytes = value.left(row.size);
        bytes.append(QByteArray(row.size - bytes.size(), '\0'));
        const uint64_t raw = co::unsignedValue(toBytes(bytes));
        switch (dataType) {
        // raw is unsigned; narrowing it to the signed type brings the sign back, so 0xFE becomes
        // -2.
        case CO_TYPE_INTEGER8: return access.writeInteger8(nodeId, index, subIndex, static_cast<SDO_t_INTEGER8>(raw));
        case CO_TYPE_INTEGER16:
            return access.writeInteger16(nodeId, index, subIndex, static_cast<SDO_t_INTEGER16>(raw));
        case CO_TYPE_INTEGER32:
            return access.writeInteger32(nodeId, index, subIndex, static_cast<SDO_t_INTEGER32>(raw));
        case CO_TYPE_UNSIGNED8:
            return access.writeUnsigned8(nodeId, index, subIndex, static_cast<SDO_t_UNSIGNED8>(raw));
        case CO_TYPE_UNSIGNED16:
            return access.writeUnsigned16(nodeId, index, subIndex, static_cast<SDO_t_UNSIGNED16>(raw));
        // UNSIGNED32 is the one typed row without a case above. Another typed row would need its
        // own case, or it would be written as UNSIGNED32.
        default: return access.writeUnsigned32(nodeId, index, subIndex, static_cast<SDO_t_UNSIGNED32>(raw));
        }
    }
    // The facade takes a non-const buffer; lengths beyond a short are cut
    // to what the interface can carry.
    QByteArray bytes = value.left(0x7FFF);
    return access.write(nodeId, index, subIndex, static_cast<short>(bytes.size()),
                        reinterpret_cast<BYTE*>(bytes.data()));
}

// Turns typed text into the bytes that write() sends. Use value only after inputOk: a refused
// hexadecimal text can leave the bytes before the bad word in it, and inputTooLong leaves the
// whole oversized value, whose size tooLongText() can report.
CParamValue::TInput CParamValue::parseInput(int dataType, const QString& text, QByteArray& value)
{
    value.clear();
    // ascii points into this array, so it has to live until the switch is done. The string and
    // hexadecimal cases work on text itself.
    const QByteArray latin = text.toLatin1();
    const char* ascii = latin.constData();
    bool ok = false;
    switch (dataType) {
    case CO_TYPE_INTEGER8: {
        SDO_t_INTEGER8 v = 0;
        // The scanner may leave a partial number in v, so v counts only when ok is set. For
        // INTEGER8, -128 gives the byte 80, while 128 fails: after 12 the next digit may be at
        // most 7. Out of range is reported as inputInvalid, like a syntax error.
        if ((ok = CCANopenTypes::ascii2integer8(ascii, &v)))
            value = littleEndian(static_cast<uint8_t>(v), 1);
        break;
    }
    case CO_TYPE_INTEGER16: {
        SDO_t_INTEGER16 v = 0;
        if ((ok = CCANopenTypes::ascii2integer16(ascii, &v)))
            value = littleEndian(static_cast<uint16_t>(v), 2);
        break;
    }
    case CO_TYPE_INTEGER32: {
        SDO_t_INTEGER32 v = 0;
        if ((ok = CCANopenTypes::ascii2integer32(ascii, &v)))
            value = littleEndian(static_cast<uint32_t>(v), 4);
        break;
    }
    case CO_TYPE_UNSIGNED8: {
        SDO_t_UNSIGNED8 v = 0;
        if ((ok = CCANopenTypes::ascii2unsigned8(ascii, &v)))
            value = littleEndian(v, 1);
        break;
    }
    case CO_TYPE_UNSIGNED16: {
        SDO_t_UNSIGNED16 v = 0;
        if ((ok = CCANopenTypes::ascii2unsigned16(ascii, &v)))
            value = littleEndian(v, 2);
        break;
    }
    case CO_TYPE_UNSIGNED32: {
        SDO_t_UNSIGNED32 v = 0;
        if ((ok = CCANopenTypes::ascii2unsigned32(ascii, &v)))
            value = littleEndian(v, 4);
        break;
    }
    case CO_TYPE_VISIBLE_STRING:
        // A text above the limit is refused whole rather than sent cut.
        value = textBytes(text);
        // The limit counts encoded bytes, not characters, and a text of exactly maxStringBytes
        // still passes. An empty text is accepted as an empty value.
        return value.size() > maxStringBytes ? inputTooLong : inputOk;
    case CO_TYPE_DATE: {
        SDO_t_DATE date;
        std::memset(&date, 0, sizeof date);
        // The data view of the union is the transfer form. For 2024-03-05 10:20:30.400 the first
        // field is 30 * 1000 + 400 = 30400 = 0x76C0, and the bytes are C0 76 14 0A 05 03 18.
        // Missing fields come from the current local time, so the text 15 means day 15 of this
        // month.
        if ((ok = CCANopenTypes::ascii2date(ascii, &date)))
            value = QByteArray(reinterpret_cast<const char*>(date.data), sizeof date.data);
        break;
    }
    case CO_TYPE_TIME_OF_DAY: {
        SDO_t_TIME_OF_DAY timeOfDay;
        std::memset(&timeOfDay, 0, sizeof timeOfDay);
        // The fields are read as local standard time but stored as days and milliseconds counted
        // in UTC, so the stored bytes depend on the host's time zone. Moments before 1 January
        // 1984 UTC fail.
        if ((ok = CCANopenTypes::ascii2timeOfDay(ascii, &timeOfDay)))
            value = QByteArray(reinterpret_cast<const char*>(timeOfDay.data), sizeof timeOfDay.data);
        break;
    }
    case CO_TYPE_OCTET_STRING:
    case CO_TYPE_DOMAIN:
        // More than a read can show back is refused whole, not sent cut.
        if (!parseHexBytes(text, value))
            return inputInvalid;
        // An empty text has no words to refuse and gives an empty value with inputOk.
        return value.size() > maxBytes ? inputTooLong : inputOk;
    // BOOLEAN, the real types and the wider integers end here, although read() and format() do
    // handle them.
    default: return inputUnsupported;
    }
    return ok ? inputOk : inputInvalid;
}

// Octal and hexadecimal show the bit pattern at the given width, decimal shows the number: -1 as a
// signed 16-bit value is 0xFFFF or -1. Any width other than 8 or 16 is treated as 32, and any mode
// other than decimal or octal as hexadecimal.
QString CParamValue::formatInteger(bool isSigned, int bits, int64_t value, int mode)
{
    // The printf forms the window has always shown, per width and mode.
    const auto u8 = static_cast<unsigned>(static_cast<uint8_t>(value));
    const auto u16 = static_cast<unsigned>(static_cast<uint16_t>(value));
    const auto u32 = static_cast<unsigned long>(static_cast<uint32_t>(value));
    if (mode == displayDec) {
        // A sign is printed for positive numbers too, so 5 shows as +5, which the integer scanners
        // accept back. The 8-bit and 16-bit values are not narrowed here and must arrive already
        // sign-extended.
        if (isSigned)
            return bits == 32 ? printed("%+li", static_cast<long>(static_cast<int32_t>(value)))
                              : printed("%+i", static_cast<int>(value));
        return bits == 8 ? printed("%u", u8) : bits == 16 ? printed("%u", u16) : printed("%lu", u32);
    }
    // The widths 3, 6 and 11 fit the largest patterns: 377, 177777 and 37777777777.
    if (mode == displayOct)
        return bits == 8 ? printed("%03o", u8) : bits == 16 ? printed("%06o", u16) : printed("%011lo", u32);
    return bits == 8 ? printed("0x%02X", u8) : bits == 16 ? printed("0x%04X", u16) : printed("0x%08lX", u32);
}

// Each byte is followed by a blank, the last one included: 01 FF in hexadecimal gives 0x01 0xFF
// and a trailing blank. parseHexBytes() skips that blank and reads this form back.
QString CParamValue::formatByteDump(const QByteArray& bytes, int mode)
{
    QString text;
    for (const char c : bytes) {
        // Going through uint8_t keeps a negative char from being sign-extended, which would print
        // FF as FFFFFFFF.
        const auto b = static_cast<unsigned>(static_cast<uint8_t>(c));
        if (mode == displayDec)
            text += printed("%u ", b);
        else if (mode == displayOct)
            text += printed("%03o ", b);
        else
            text += printed("0x%02X ", b);
    }
    return text;
}

// Chooses the text form by the row's kind, so a type without a row of its own still shows as a
// byte dump. Visible strings ignore the mode.
QString CParamValue::format(int dataType, const QByteArray& value, int mode)
{
    const Row& row = type(dataType);
    switch (row.kind) {
    case kindInteger: {
        const co::Bytes bytes = toBytes(value.left(row.size));
        // Integer rows are at most 4 bytes wide, so every unsigned value fits into int64_t.
        const int64_t v = row.isSigned ? co::signedValue(bytes) : static_cast<int64_t>(co::unsignedValue(bytes));
        return formatInteger(row.isSigned, row.size * 8, v, mode);
    }
    case kindVisibleString: {
        const int end = value.indexOf('\0');
        return bytesText(end < 0 ? value : value.left(end));  // up to the first zero byte
    }
    case kindDate:
    case kindTimeOfDay: {
        // Only decimal mode shows a calendar text; the others show the transferred bytes.
        if (mode != displayDec)
            return formatByteDump(value, mode == displayOct ? displayOct : displayHex);
        // A short value is shown as the record padded with zero bytes.
        QString text;
        if (row.kind == kindDate) {
            SDO_t_DATE date;
            std::memset(&date, 0, sizeof date);
            // The smaller size bounds the copy both ways: no read past a short value and no write
            // past the record. With no bytes at all, date2ascii() shows the zero record as 1
            // January 1970.
            std::memcpy(date.data, value.constData(), std::min<size_t>(sizeof date.data, value.size()));
            CCANopenTypes::date2ascii(date, text);
        } else {
            SDO_t_TIME_OF_DAY timeOfDay;
            std::memset(&timeOfDay, 0, sizeof timeOfDay);
            // With no bytes at all, the zero record stands for 1 January 1984 00:00 UTC, shown in
            // local time.
            std::memcpy(timeOfDay.data, value.constData(), std::min<size_t>(sizeof timeOfDay.data, value.size()));
            CCANopenTypes::timeOfDay2ascii(timeOfDay, text);
        }
        return text;
    }
    case kindBytes:
        // The types typed as hexadecimal bytes show them in the same form.
        if (row.sendable && mode != displayDec && mode != displayOct)
            return hexBytes(value);
        break;
    }
    return formatByteDump(value, mode);
}

// The string paths of this class encode here and decode in bytesText(), so both directions share
// one coding and the length checks see the encoded size.
QByteArray CParamValue::textBytes(const QString& text)
{
    return textcoding::encode(text);
}

QString CParamValue::bytesText(const QByteArray& bytes)
{
    return textcoding::decode(bytes);
}

// The match is exact and case-sensitive: U8 is not found. 0 means no such name.
int CParamValue::gatewayType(const QString& name)
{
    for (const GatewayName& g : kGatewayNames)
        if (name == QLatin1String(g.name))
            return g.dataType;
    return 0;
}

// Returns null for a type without a gateway name, so the result must be checked before use, as
// parseGateway() does.
const char* CParamValue::gatewayName(int dataType)
{
    for (const GatewayName& g : kGatewayNames)
        if (g.dataType == dataType)
            return g.name;
    return nullptr;
}

// Parses the gateway's notation, which differs from parseInput(): it also covers the real types
// and integers up to 64 bits, and takes octet strings and domains as Base64 instead of
// hexadecimal. why is written only on failure. A string refused for its length leaves its bytes in
// value.
bool CParamValue::parseGateway(int dataType, const QString& text, QByteArray& value, QString* why)
{
    value.clear();
    const char* name = gatewayName(dataType);
    if (!name) {
        // The type is padded to four hexadecimal digits, so 12 shows as 0x000c.
        setWhy(why, QStringLiteral("no gateway type for data type 0x%1").arg(dataType, 4, 16, QLatin1Char('0')));
        return false;
    }
    const std::string s = text.toStdString();
    if (co_type_is_integer(dataType)) {
        co::Number n;
        co::Bytes bytes;
        if (!co::parseNumber(s, n)) {
            setWhy(why, QStringLiteral("'%1' is not a number").arg(text));
            return false;
        }
        // Parsing and range are separate steps, so a well-formed number that does not fit the type
        // gets its own message.
        if (!co::encodeInteger(dataType, n, bytes)) {
            setWhy(why, QStringLiteral("%1 is out of range for %2").arg(text.trimmed(), QLatin1String(name)));
            return false;
        }
        value = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
        return true;
    }
    if (co_type_is_real(dataType)) {
        double d = 0;
        if (!co::parseReal(s, d)) {
            setWhy(why, QStringLiteral("'%1' is not a decimal number").arg(text));
            return false;
        }
        // The bytes are copied straight from host memory, which is the transfer order because
        // CANopenTypes.h admits only little-endian hosts. As REAL32, 1.0 gives 00 00 80 3F.
        if (dataType == CO_TYPE_REAL32) {
            const float f = static_cast<float>(d);
            value = QByteArray(reinterpret_cast<const char*>(&f), 4);
        } else {
            value = QByteArray(reinterpret_cast<const char*>(&d), 8);
        }
        return true;
    }
    if (dataType == CO_TYPE_VISIBLE_STRING) {
        QString plain = text;
        // Text that does not start with a quote is taken literally, blanks included. The text is
        // not trimmed, so a blank after the closing quote makes the quoted form fail.
        if (text.startsWith(QLatin1Char('"'))) {
            // A single quote character both starts and ends the text; the size test refuses it.
            if (text.size() < 2 || !text.endsWith(QLatin1Char('"'))) {
                setWhy(why, QStringLiteral("the quoted text has no closing quote"));
                return false;
            }
            const QString inner = text.mid(1, text.size() - 2);
            plain.clear();
            for (int i = 0; i < inner.size(); ++i) {
                // Inside the quotes, a pair stands for one quote: the index moves to the second of
                // the pair and that one is appended. So a""b between the outer quotes becomes a"b,
                // while a lone quote fails.
                if (inner.at(i) == QLatin1Char('"')) {
                    if (i + 1 >= inner.size() || inner.at(i + 1) != QLatin1Char('"')) {
                        setWhy(why, QStringLiteral("a quote inside quoted text must be doubled"));
                        return false;
                    }
                    ++i;
                }
                plain += inner.at(i);
            }
        }
        value = textBytes(plain);
        if (value.size() > maxStringBytes) {
            setWhy(why, tooLongText(value.size()));
            return false;
        }
        return true;
    }
    // Octet strings and domains: Base64.
    const QByteArray ascii = text.trimmed().toLatin1();
    // Four Base64 characters carry at most three bytes. The extra 3 covers an incomplete last
    // group and keeps the buffer non-empty for an empty text: 8 characters get 9 bytes of room for
    // at most 6.
    std::vector<uint8_t> out(static_cast<size_t>(ascii.size()) / 4 * 3 + 3);
    const long n = co_base64_decode(ascii.constData(), static_cast<size_t>(ascii.size()), out.data(), out.size());
    // The size comparison also refuses text whose conversion to Latin-1 changed its length.
    if (n < 0 || text.trimmed().size() != ascii.size()) {
        setWhy(why, QStringLiteral("'%1' is not Base64").arg(text));
        return false;
    }
    value = QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(n));
    return true;
}

QString CParamValue::tooLongText(int bytes)
{
    return QStringLiteral("The text is too long: a string parameter takes at most %1 bytes, this one needs %2.")
        .arg(maxStringBytes)
        .arg(bytes);
}

// Cuts at the first zero byte before decoding, so 41 42 00 43 is decoded from 41 42 alone.
QString CParamValue::stringText(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return bytesText(nul < 0 ? bytes : bytes.left(nul));
}

// Accepts words with or without the prefix, mixed freely: 1F2A and 0x1F 0x2a both give 1F 2A,
// while 123 and 0x1234 are refused. After a failure value may still hold the bytes of earlier
// words.
bool CParamValue::parseHexBytes(const QString& text, QByteArray& value)
{
    value.clear();
    // Skipping empty parts makes leading, trailing and repeated blanks harmless.
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (QString word : words) {
        // A word of the byte dump form ("0x1F") is one byte of one or two
        // digits; any other word is a run of two digits per byte.
        const bool prefixed = word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        if (prefixed) {
            word = word.mid(2);
            if (word.isEmpty() || word.size() > 2)
                return false;
            // 0x5 becomes 05, so it passes the even-length test below.
            if (word.size() == 1)
                word.prepend(QLatin1Char('0'));
        }
        if (word.size() % 2 != 0)
            return false;
        // The digits are checked before the conversion, because toUInt() gets no success flag here
        // and a bad pair would silently become 0.
        for (const QChar c : word)
            if (c.unicode() > 0x7F || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
                return false;
        for (int i = 0; i < word.size(); i += 2)
            value.append(static_cast<char>(QStringView(word).mid(i, 2).toUInt(nullptr, 16)));
    }
    return true;
}

// Puts a blank between bytes but none at the end, and parseHexBytes() reads the result back.
QString CParamValue::hexBytes(const QByteArray& bytes)
{
    QString text;
    for (int i = 0; i < bytes.size(); ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += printed("%02X", static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
    }
    return text;
}

// Writes the notation that parseGateway() reads. Types without a gateway name, such as DATE, fall
// through to plain hexadecimal bytes.
QString CParamValue::formatGateway(int dataType, const QByteArray& value)
{
    // A fixed-size type with the wrong number of bytes is shown as hexadecimal. This also protects
    // the copies of 4 and 8 bytes below from reading past value. Types of size 0 have no fixed
    // length and skip the test.
    const int size = co_type_size(dataType);
    if (size > 0 && value.size() != size)
        return hexBytes(value);
    if (co_type_is_integer(dataType))
        return QString::fromStdString(co::integerText(dataType, toBytes(value)));
    if (co_type_is_real(dataType)) {
        char text[64];
        // Without a precision, to_chars gives the shortest text that reads back to the same number
        // of that type. A REAL32 is therefore formatted as float: 0.1 stays 0.1, where a widened
        // double would show 0.10000000149011612.
        std::to_chars_result r;
        if (dataType == CO_TYPE_REAL32) {
            float f;
            std::memcpy(&f, value.constData(), 4);
            r = std::to_chars(text, text + sizeof text - 1, f);
        } else {
            double d;
            std::memcpy(&d, value.constData(), 8);
            r = std::to_chars(text, text + sizeof text - 1, d);
        }
        *r.ptr = '\0';
        return QString::fromLatin1(text);
    }
    if (dataType == CO_TYPE_VISIBLE_STRING) {
        QString text = stringText(value);
        // Inner quotes are doubled before the outer ones are added, or the outer ones would be
        // doubled too.
        text.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    if (dataType == CO_TYPE_OCTET_STRING || dataType == CO_TYPE_DOMAIN) {
        // The vector starts zeroed and has one byte beyond the encoded size, so fromLatin1() finds
        // an end mark.
        std::vector<char> out(co_base64_encoded_size(static_cast<size_t>(value.size())) + 1);
        co_base64_encode(reinterpret_cast<const uint8_t*>(value.constData()), static_cast<size_t>(value.size()),
                         out.data(), out.size());
        return QString::fromLatin1(out.data());
    }
    return hexBytes(value);
}

const char* CParamValue::version()
{
    return VCS_ID;
}
