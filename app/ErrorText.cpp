// Texts of failures as the dictionary window's boxes show them.  See
// ErrorText.h.
#include "app/ErrorText.h"
#include "app/ErrorText_vcsid.h"

#include "access/CANopenAccess.h"
#include "co/co_protocol.h"
#include "common/tessaro_defs.h"
#include "dic/CANopenObjectEntry.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ErrorText", text);
}

// What the integer types take, in decimal and as bit patterns.
struct SRange {
    int dataType;
    const char* lowest;
    const char* highest;
    const char* patterns;
};

const SRange kRanges[] = {
    {CO_TYPE_INTEGER8, "-128", "127", "0x00 to 0xFF"},
    {CO_TYPE_INTEGER16, "-32768", "32767", "0x0000 to 0xFFFF"},
    {CO_TYPE_INTEGER32, "-2147483648", "2147483647", "0x00000000 to 0xFFFFFFFF"},
    {CO_TYPE_UNSIGNED8, "0", "255", "0x00 to 0xFF"},
    {CO_TYPE_UNSIGNED16, "0", "65535", "0x0000 to 0xFFFF"},
    {CO_TYPE_UNSIGNED32, "0", "4294967295", "0x00000000 to 0xFFFFFFFF"},
};

QString typeName(int dataType)
{
    return CCANopenObjectEntry::getDataTypeByIndex(static_cast<CCANopenObjectEntry::TEntryType>(dataType));
}

/* Text that the integer conversion reads as a number in one of its
 * notations (decimal with a sign, 0x hexadecimal, octal with a leading 0):
 * when such text is refused, the number is out of range. */
bool looksLikeNumber(const QString& text)
{
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-][0-9]+|[1-9][0-9]*|0[xX][0-9a-fA-F]+|0[0-7]+)\\s*$"));
    return number.match(text).hasMatch();
}

QString invalidDetail(int dataType, const QString& text)
{
    const QString name = typeName(dataType);
    const QString shown = text.trimmed().left(40);
    for (const SRange& r : kRanges) {
        if (r.dataType != dataType)
            continue;
        const QString takes
            = tr(co_type_is_signed(dataType) ? "%1 takes %2 to %3 (or the bit patterns %4)."
                                             : "%1 takes %2 to %3 (%4).")
                  .arg(name, QLatin1String(r.lowest), QLatin1String(r.highest), QLatin1String(r.patterns));
        if (looksLikeNumber(text))
            return tr("%1 is out of range: %2").arg(shown, takes);
        return tr("'%1' is not a number: %2").arg(shown, takes);
    }
    switch (dataType) {
    case CO_TYPE_DATE:
    case CO_TYPE_TIME_OF_DAY:
        return tr("'%1' is not a date: %2 takes a date and time such as 2025-03-04 05:06:07.089 (also 04.03.2025 "
                  "or 03/04/2025, the time optional) from %3 to 2037.")
            .arg(shown, name, QLatin1String(dataType == CO_TYPE_DATE ? "1970" : "1984"));
    case CO_TYPE_OCTET_STRING:
    case CO_TYPE_DOMAIN:
        return tr("'%1' is not a series of hexadecimal bytes: %2 takes two hexadecimal digits per byte, such as "
                  "01 02 03 FF (blanks optional).")
            .arg(shown, name);
    default: return QString();
    }
}

}  // namespace

namespace errortext {

QString resultText(const CCANopenAccess& texts, int code)
{
    // The facade names the interfaces' codes and the gateway's own error
    // numbers; only codes that mean nothing keep its fixed text.
    return QString::fromLatin1(texts.getErrorText(code));
}

QString abortText(const CCANopenAccess& texts, long code)
{
    const unsigned long abort = static_cast<unsigned long>(code) & 0xFFFFFFFFUL;
    // 0 asks the facade for its stored code; the unknown code's text is meant.
    const char* text = texts.getAbortText(abort != 0 ? code : static_cast<long>(ABORT_UNKNOWN_SENTINEL));
    return QString("0x%1 %2").arg(QString::number(abort, 16).toUpper().rightJustified(8, QLatin1Char('0')),
                                  QString::fromLatin1(text));
}

QString transferDetail(const CCANopenAccess& texts, bool aborted, long abort, int error)
{
    if (aborted)
        return tr("SDO transfer aborted: %1").arg(abortText(texts, abort));
    return tr("Error code %1: %2").arg(error).arg(resultText(texts, error));
}

QString transferDetail(const CCANopenAccess& access)
{
    return transferDetail(access, access.isSDOAborted(), access.getLastAbort(), access.getLastError());
}

QString transferFailure(const QString& lead, const CCANopenAccess& access)
{
    return lead + QStringLiteral("\n\n") + transferDetail(access);
}

QString inputRefusal(int dataType, const QString& text, CParamValue::TInput result, int byteCount)
{
    switch (result) {
    case CParamValue::inputOk: return QString();
    case CParamValue::inputInvalid: {
        const QString detail = invalidDetail(dataType, text);
        return detail.isEmpty() ? tr("Invalid data entered.\n\nPlease, try again!")
                                : tr("Invalid data entered.\n\n%1\n\nPlease, try again!").arg(detail);
    }
    case CParamValue::inputTooLong:
        // A value above the limit is refused whole rather than sent cut.
        if (dataType == CO_TYPE_VISIBLE_STRING)
            return tr("The text is too long: a string parameter takes at most %1 bytes, this one needs %2.\n\n"
                      "Please, try again!")
                .arg(CParamValue::maxStringBytes)
                .arg(byteCount);
        return tr("The value is too long: %1 takes at most %2 bytes, this one has %3.\n\n"
                  "Please, try again!")
            .arg(typeName(dataType))
            .arg(CParamValue::maxBytes)
            .arg(byteCount);
    case CParamValue::inputUnsupported: break;
    }
    return tr("Specified data type is not supported.\n\nSorry, not realized yet!");
}

const char* version()
{
    return VCS_ID;
}

}  // namespace errortext
