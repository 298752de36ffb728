/*
 * Texts of failures as the dictionary window's boxes show them.
 *
 * Every box keeps its own first line ("Parameter could not be sent.") and
 * says what went wrong after it: an SDO abort code as eight hexadecimal
 * digits with its CiA 301 text, a result code with its text, typed text that
 * cannot be converted with what the entry's data type takes.  The code texts
 * are those of the device access facade (its result code table and the
 * protocol core's abort code table), so a text added there shows up here;
 * for the few codes the facade's table has no row for but whose meaning is
 * known (a gateway's own error number, a command line that could not be
 * sent) the meaning is named instead of the table's end marker.
 */
#ifndef TESSARO_APP_ERRORTEXT_H
#define TESSARO_APP_ERRORTEXT_H

#include "access/ParamValue.h"

#include <QString>

class CCANopenAccess;

namespace errortext {

/* The text of a result code other than 0, e.g. "Time-out error."; texts
 * is the facade whose table is asked. */
QString resultText(const CCANopenAccess& texts, int code);
/* An abort code as "0x06010002 Attempt to write a read only object.". */
QString abortText(const CCANopenAccess& texts, long code);
/* What ended a failed transfer: "SDO transfer aborted: 0x06010002 Attempt to
 * write a read only object." when the node aborted it, else "Error code
 * -50: Time-out error.". */
QString transferDetail(const CCANopenAccess& texts, bool aborted, long abort, int error);
/* The same after the facade's stored codes of its last transfer. */
QString transferDetail(const CCANopenAccess& access);
/* The box text of a failed transfer: the lead, a blank line, the detail. */
QString transferFailure(const QString& lead, const CCANopenAccess& access);

/* The box text for typed text that was refused (anything but inputOk):
 * "Invalid data entered." with what the data type takes ("256 is out of
 * range: Unsigned8 takes 0 to 255 (0x00 to 0xFF)."), the length limit of a
 * text or byte value that is too long (byteCount bytes), or the
 * unsupported-type text. */
QString inputRefusal(int dataType, const QString& text, CParamValue::TInput result, int byteCount);

const char* version();

}  // namespace errortext

#endif  // TESSARO_APP_ERRORTEXT_H
