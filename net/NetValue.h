// Parameter values for the commissioning library and tool.
//
// The CANopen data types a value may have, named as the gateway command
// lines name them (u8 ... u64, i8 ... i64, r32, r64, vs, os, d), with their
// size and kind; the conversion of a value text into the bytes sent by SDO
// (little-endian numbers) and back.  Two text forms are read: the one typed
// on the command line and the one of a data sheet's DefaultValue /
// ParameterValue keys, which may also use $NODEID as a term of a sum (read
// by the protocol core's data sheet value conversion).  Plain C++, no Qt.
#ifndef TESSARO_NET_NETVALUE_H
#define TESSARO_NET_NETVALUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tnet {

enum class ValueKind { Unsigned, Signed, Real, Text, Octets, Domain };

struct ValueType {
    int dataType;      // CANopen data type index (0x0007 = UNSIGNED32, ...)
    const char *name;  // the gateway's name ("u32")
    int size;          // bytes; 0 for strings and domains
    ValueKind kind;
};

// The type of a gateway name, or null.
const ValueType *typeByName(const std::string &name);
// The type of a CANopen data type index, or null for types without a value
// form here (records, PDO parameter types ...).
const ValueType *typeByDataType(int dataType);

// Parses a value as typed on the command line or in a gateway command line
// (numbers decimal, 0x hexadecimal or octal; octet strings and domains as
// hexadecimal digits) into bytes.  On failure returns false with a message
// in error ("value out of range for u8: '300'", ...).
bool parseValue(const ValueType &type, const std::string &text, std::vector<uint8_t> &bytes, std::string &error);

// Parses a data sheet's DefaultValue / ParameterValue text, $NODEID sums
// included (nodeId 1 to 127 is its value), with the data sheet rules of the
// protocol core; the same messages on failure.
bool parseSheetValue(const ValueType &type, const std::string &text, int nodeId, std::vector<uint8_t> &bytes,
                     std::string &error);

// Formats bytes of the given type: unsigned numbers in 0x hexadecimal with
// the type's width, signed numbers in decimal, reals with full precision,
// visible strings as they are, octet strings and domains as hexadecimal
// digits.  Output that parseValue reads back to the same bytes.
std::string formatValue(const ValueType &type, const std::vector<uint8_t> &bytes);

// The bytes as "11 22 33" (empty text for none).
std::string hexBytes(const std::vector<uint8_t> &bytes);

}  // namespace tnet

#endif
