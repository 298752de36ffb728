/*
 * Value store of one simulated node.
 *
 * The simulator keeps a typed value for every entry (index, sub-index) of the
 * data sheet it serves: the default value read from the sheet, the value the
 * bus last wrote, the data type (CANopen type index) and the access type.
 * This unit knows nothing of the bus or of the EDS loader; it is filled
 * either by SimEdsLoad (from a data sheet) or directly by tests.  Data type
 * indexes, sizes and value conversions are those of the protocol core
 * (co/co_protocol.h, co/co_value.h).
 */
#ifndef TESSARO_SIM_DICTIONARY_H
#define TESSARO_SIM_DICTIONARY_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "co/co_protocol.h"
#include "co/co_value.h"
#include "common/tessaro_defs.h"

namespace tsim {

/* Access types, numbered as in the data sheet model. */
enum { acConst = 0, acRO = 1, acWO = 2, acRW = 3, acRWR = 4, acRWW = 5 };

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

class CSimDictionary
{
public:
    /* Adds an entry, or replaces one with the same index and sub-index. */
    void add(const SimEntry &entry);
    SimEntry *find(WORD index, BYTE subIndex);
    const SimEntry *find(WORD index, BYTE subIndex) const;
    /* Removes an entry, if there is one. */
    void remove(WORD index, BYTE subIndex) { m_entries.erase({index, subIndex}); }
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

}  // namespace tsim

#endif
