// CANopen values as bytes: integer text, data sheet default values.
//
// The number syntax that data sheets, the command line and gateway lines
// share (optional sign, decimal, 0x hexadecimal or octal with a leading 0),
// its conversion into the little-endian bytes of a CANopen data type and
// back, and the conversion of a data sheet's DefaultValue or ParameterValue
// text, $NODEID sums included, into the bytes of the entry's type.  Plain
// C++ without Qt; data type indexes as in co_protocol.h.
#ifndef TESSARO_CO_VALUE_H
#define TESSARO_CO_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace co {

using Bytes = std::vector<uint8_t>;

// An integer as written: sign, magnitude and whether it was written in
// hexadecimal or octal (then it may stand for a signed type's bit pattern).
struct Number {
    bool negative = false;
    uint64_t magnitude = 0;
    bool pattern = false;
};

// Optional blanks, optional sign, then decimal, 0x hexadecimal or octal with
// a leading 0, optional blanks.  False on anything else, on a prefix without
// digits and on more than 64 bits.
bool parseNumber(const std::string& text, Number& number);

// Stores a number in the little-endian bytes of an integer type (BOOLEAN,
// INTEGERn, UNSIGNEDn); false when it does not fit the type's range (out
// then holds the type's zero).  Hexadecimal and octal numbers may give the
// bit pattern of a signed type: 0xFF is -1 for an INTEGER8.
bool encodeInteger(int dataType, const Number& number, Bytes& out);

// The little-endian bytes of an integer type as a number (sign-extended for
// signed types); at most 8 bytes are used.
int64_t signedValue(const Bytes& bytes);
uint64_t unsignedValue(const Bytes& bytes);

// The bytes of an integer type as decimal text, with a minus sign for
// negative values of signed types.
std::string integerText(int dataType, const Bytes& bytes);

// A decimal floating-point text in the C locale, whatever the process's
// locale is; false on anything else.
bool parseReal(const std::string& text, double& value);

// True when the text uses $NODEID (any case).
bool hasNodeId(const std::string& text);

// Converts a data sheet's value text into the bytes of the entry's type.
// Numbers as parseNumber reads them, or a sum of terms one of which is
// $NODEID ("$NODEID+0x180", "0x200 + $NODEID").  REAL32/REAL64 take a
// decimal number, or 0x and the bit pattern.  VISIBLE_STRING takes the text
// as it is; OCTET_STRING and DOMAIN take an even run of hexadecimal digits
// as bytes, other text as its characters; a type without a fixed size that
// is unknown keeps the text as bytes.  DATE, TIME_OF_DAY and
// TIME_DIFFERENCE take a number as little-endian bytes.  An empty text
// gives zero (fixed-size types) or no bytes.  Returns false when the text
// does not fit the type; out then holds the type's zero value.
bool parseDefaultValue(int dataType, const std::string& text, uint8_t nodeId, Bytes& out);

const char* valueVersion();

}  // namespace co

#endif  // TESSARO_CO_VALUE_H
