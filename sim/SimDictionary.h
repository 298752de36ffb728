/*
 * Value store of one simulated node.
 *
 * The simulator keeps a typed value for every entry (index, sub-index) of the
 * data sheet it serves: the default value read from the sheet, the value the
 * bus last wrote, the data type (CANopen type index) and the access type.
 * This unit knows nothing of the bus or of the EDS loader; it is filled
 * either by SimEdsLoad (from a data sheet) or directly by tests.
 */
#ifndef TESSARO_SIM_DICTIONARY_H
#define TESSARO_SIM_DICTIONARY_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/tessaro_defs.h"

namespace tsim {

/* CANopen data type indexes the simulator gives a meaning to. */
enum {
    dtBoolean = 1, dtInteger8 = 2, dtInteger16 = 3, dtInteger32 = 4,
    dtUnsigned8 = 5, dtUnsigned16 = 6, dtUnsigned32 = 7, dtReal32 = 8,
    dtVisibleString = 9, dtOctetString = 10, dtDate = 11, dtTimeOfDay = 12,
    dtTimeDifference = 13, dtDomain = 15, dtInteger24 = 16, dtReal64 = 17,
    dtInteger40 = 18, dtInteger48 = 19, dtInteger56 = 20, dtInteger64 = 21,
    dtUnsigned24 = 22, dtUnsigned40 = 24, dtUnsigned48 = 25, dtUnsigned56 = 26,
    dtUnsigned64 = 27
};

/* Access types, numbered as in the data sheet model. */
enum { acConst = 0, acRO = 1, acWO = 2, acRW = 3, acRWR = 4, acRWW = 5 };

/* Size in bytes of a fixed-size data type; 0 for strings, domains and
 * types the simulator does not know (those take any length). */
int typeSize(int dataType);
bool isSignedType(int dataType);
bool isIntegerType(int dataType);   /* boolean, signed and unsigned integers */

struct SimEntry {
    WORD index = 0;
    BYTE subIndex = 0;
    int dataType = 0;
    int access = acRW;
    std::string name;
    std::vector<BYTE> defaultValue;
    std::vector<BYTE> value;

    bool readable() const { return access != acWO; }
    bool writable() const { return access == acWO || access == acRW || access == acRWR || access == acRWW; }
};

/* Converts the default value text of a data sheet into the bytes of the
 * entry's type (little-endian for numbers).  Numbers may be decimal, 0x
 * hexadecimal or octal with a leading 0, and may use $NODEID as a term of a
 * sum ("$NODEID+0x180", "0x200+$NODEID").  Strings take their text as it is;
 * octet strings and domains take an even run of hexadecimal digits as bytes,
 * other text as its characters.  An empty text gives zero (numbers) or no
 * bytes (strings).  Returns false when the text does not fit the type; out
 * then holds the type's zero value. */
bool parseDefault(int dataType, const std::string &text, BYTE nodeId, std::vector<BYTE> &out);

/* Integer text as used on the command line and in the gateway: optional
 * sign, decimal, 0x hexadecimal or leading-0 octal.  Returns false on
 * anything else or on overflow of 64 bits. */
struct SimNumber {
    bool negative = false;
    uint64_t magnitude = 0;
    bool pattern = false;   /* written in hexadecimal or octal: a bit pattern */
};
bool parseInteger(const std::string &text, SimNumber &number);

/* Stores an integer in the little-endian bytes of a type; false when it
 * does not fit the type's range.  Hexadecimal and octal numbers may give
 * the bit pattern of a signed type (0xFF is -1 for an INTEGER8). */
bool encodeInteger(int dataType, const SimNumber &number, std::vector<BYTE> &out);

/* Reads the little-endian bytes of an integer type back as text: decimal
 * with a sign for signed types, decimal for unsigned ones. */
std::string integerText(int dataType, const std::vector<BYTE> &bytes);

class CSimDictionary {
public:
    /* Adds an entry, or replaces one with the same index and sub-index. */
    void add(const SimEntry &entry);
    SimEntry *find(WORD index, BYTE subIndex);
    bool hasObject(WORD index) const;
    /* Restores the default values of the entries whose index lies in
     * [first, last]. */
    void restoreDefaults(WORD first = 0x0000, WORD last = 0xFFFF);
    size_t size() const { return m_entries.size(); }
    const std::map<std::pair<WORD, BYTE>, SimEntry> &entries() const { return m_entries; }
    static const char *version();

private:
    std::map<std::pair<WORD, BYTE>, SimEntry> m_entries;
};

} // namespace tsim

#endif
