// Parameter values as a DCF writes them.
//
// The kind and size of each CANopen data type (from the protocol core) with
// its gateway name (from the parameter value unit) for reports; the bytes of
// a value as a ParameterValue= text and that text, $NODEID sums included,
// back into bytes by the protocol core's data sheet rules.  Values typed on
// the command line take the gateway syntax of the parameter value unit.
#ifndef TESSARO_NET_NETVALUE_H
#define TESSARO_NET_NETVALUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tnet {

enum class ValueKind { Unsigned, Signed, Real, Text, Octets, Domain };

struct ValueType {
    int dataType;      // CANopen data type index (0x0007 = UNSIGNED32, ...)
    const char *name;  // the gateway's name ("u32"), else the type's name
    int size;          // bytes; 0 for strings and domains
    ValueKind kind;
};

// The type of a CANopen data type index, or null for types without a value
// form (records, PDO parameter types ...).
const ValueType *typeByDataType(int dataType);

// Parses a data sheet's DefaultValue / ParameterValue text, $NODEID sums
// included (nodeId 1 to 127 is its value), into bytes.  On failure returns
// false with a message in error ("value out of range for u8: '300'", ...).
bool parseSheetValue(const ValueType &type, const std::string &text, int nodeId, std::vector<uint8_t> &bytes,
                     std::string &error);

// The most bytes a string value takes (the window's and the gateway's
// limit), and the message for a longer one.
const size_t kMaxStringBytes = 256;
std::string tooLongText(size_t bytes);

// A DCF's ParameterValue as apply writes it: the rules of parseSheetValue
// and, on top, what keeps a written value exactly the file's: an empty text
// is no value (false with noValue set), OCTET_STRING and DOMAIN values are
// hexadecimal bytes only (an even number of digits 0-9 A-F a-f, no prefix,
// no blanks, as save writes them), strings take at most kMaxStringBytes
// and no carriage return or NUL byte.
bool parseDcfValue(const ValueType &type, const std::string &text, int nodeId, std::vector<uint8_t> &bytes,
                   std::string &error, bool &noValue);

// A real number as a REAL32: false when it lies beyond what rounds to the
// largest REAL32 (half a step above it; the shortest text of the largest
// value, 3.40282347e+38, lies in that half step).  Infinities and NaN pass.
bool toReal32(double d, float &f);

// Formats bytes of the given type for a ParameterValue: unsigned numbers in 0x hexadecimal with
// the type's width, signed numbers in decimal, reals with full precision,
// visible strings as they are, octet strings and domains as hexadecimal
// digits.  Output that parseSheetValue reads back to the same bytes.
std::string formatValue(const ValueType &type, const std::vector<uint8_t> &bytes);

// The bytes as "11 22 33" (empty text for none).
std::string hexBytes(const std::vector<uint8_t> &bytes);

}  // namespace tnet

#endif
