// A data sheet (EDS) or device configuration file (DCF) as text.
//
// Reads the file's sections and keys in their order, and the object entries
// they describe (index, sub-index, name, data type, access type, default
// value and, in a DCF, the parameter value) together with the node-id of the
// commissioning section.  Writes the same content back without comments,
// with the given parameter values and a commissioning section, in a form the
// project's EDS loader reads.  Plain C++, no Qt.
#ifndef TESSARO_NET_DATASHEET_H
#define TESSARO_NET_DATASHEET_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tnet {

struct SheetKey {
    std::string key;
    std::string value;
    int line = 0;  // line number in the file, from 1
};

struct SheetSection {
    std::string name;
    std::vector<SheetKey> keys;
    int line = 0;  // line of the header
    // The value of a key (names compared without case), or null.
    const std::string *find(const std::string &key) const;
};

enum SheetAccess { sheetConst = 0, sheetRO = 1, sheetWO = 2, sheetRW = 3, sheetRWR = 4, sheetRWW = 5 };

struct SheetEntry {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::string name;
    int dataType = 0;
    int access = sheetRO;
    std::string defaultValue;
    bool hasParameterValue = false;
    std::string parameterValue;
    size_t section = 0;  // position in DataSheet::sections

    bool readable() const { return access != sheetWO; }
    bool writable() const { return access == sheetWO || access == sheetRW || access == sheetRWR || access == sheetRWW; }
};

using EntryKey = std::pair<uint16_t, uint8_t>;

class DataSheet
{
public:
    // Reads the file; false with a message naming the line on a syntax
    // error, an unreadable file or a file without object entries.
    bool load(const std::string &path, std::string &error);
    // The same for the file's content; name stands for the file in messages.
    bool parse(const std::string &content, const std::string &name, std::string &error);

    // The entry of (index, sub-index), or null.
    const SheetEntry *find(uint16_t index, uint8_t sub) const;

    // The content with ParameterValue= set for each entry in values (and
    // removed from the others), without the file's own commissioning
    // section, followed by a "[DeviceComissioning]" section with NodeID.
    std::string dcfText(const std::map<EntryKey, std::string> &values, int nodeId) const;

    std::vector<SheetSection> sections;
    std::vector<SheetEntry> entries;  // in file order
    int nodeId = 0;                   // NodeID of the commissioning section; 0 without one
    bool hasCommissioning = false;    // either spelling of the commissioning section
    bool hasParameterValues = false;  // any entry has a ParameterValue key
    // What makes the file unfit to be applied, each with its line: a file
    // cut short (the last line without its line end, sections that the
    // object lists or a SubNumber announce missing at the end), a section
    // or a key that appears twice, a carriage return inside a line or a NUL
    // byte.  Reading it as a data sheet is not affected.
    std::vector<std::string> damage;

private:
    void findMissingSections(const std::string &path, int lastLine);
};

}  // namespace tnet

#endif
