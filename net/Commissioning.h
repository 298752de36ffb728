// Saving, applying and comparing a device's whole configuration.
//
// save reads every readable entry of a data sheet from a node and writes a
// DCF (the sheet with ParameterValue= per entry read and the node-id in a
// commissioning section), replacing the target whole or not at all; entries
// that have no data (abort 0x08000024, an empty error history) and
// write-only ones are left out with a note.  apply writes the values of a
// DCF exactly or nothing: the whole file is checked first (a damaged file,
// values that do not fit their types, PDO mappings, the device's identity),
// then the device's values are read and only those that differ are written,
// the PDO parameters in the order devices demand (invalidate the PDO, clear
// its mapping, map, count, parameters, re-validate); the first entry the
// device refuses stops the writes.  diff lists the entries whose device
// value differs from the file.  Plain C++, no Qt.
#ifndef TESSARO_NET_COMMISSIONING_H
#define TESSARO_NET_COMMISSIONING_H

#include <string>
#include <vector>

#include "net/DataSheet.h"
#include "net/Network.h"

namespace tnet {

struct EntryResult {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::string name;
    std::string type;  // gateway type name
    bool ok = true;
    std::string value;    // value read (save), written (apply), the file's (diff)
    std::string current;  // the device's value (dry run, diff)
    std::string error;    // why it failed
};

struct SaveResult {
    std::vector<EntryResult> entries;  // every entry tried
    size_t failed = 0;
    std::vector<std::string> notes;  // entries left out on purpose (no data, write-only)
    bool written = false;            // the file was replaced
    std::string error;               // why the file was not written
};

// Reads the entries and writes outPath.  Entries of types without a value
// form (records and the like) are not read.  The file is replaced only when
// the node answered throughout and gave at least one value; it keeps no
// value for an entry the device refused.  false when an entry failed for
// another reason than "no data" or write-only, or the file was not written.
bool saveConfiguration(Network &net, int node, const DataSheet &sheet, const std::string &outPath, int timeoutMs,
                       SaveResult &result, const Progress &progress = Progress());

struct ApplyOptions {
    bool dryRun = false;
    bool force = false;            // apply to a device of another identity, or of none the file states
    bool continueOnError = false;  // write the rest after a refusal (and entries the device lacks)
    int timeoutMs = 500;           // reading the device's values
};

struct ApplyResult {
    // Written, failed, not written after a refusal or (dry run) to be
    // written, each with the device's value in current.
    std::vector<EntryResult> entries;
    size_t equal = 0;                   // entries that already hold the file's value
    std::vector<std::string> notes;     // values of the file left out (no value)
    std::vector<std::string> identity;  // identity differences and what could not be compared
    bool identityDiffers = false;       // identity is not empty
    std::vector<std::string> warnings;
    size_t failed = 0;
    bool refused = false;         // nothing written: see error
    bool damaged = false;         // refused for the file's damage (warnings name it)
    bool missingEntries = false;  // refused for entries the device does not have
    bool stopped = false;         // the writes stopped at the device's first refusal
    std::string error;
};

// What apply needs of a node.  The commissioning library's own works over
// a Network; tests and fuzzers give one of their own.
class NodeIo
{
public:
    virtual ~NodeIo() = default;
    virtual Outcome read(uint16_t index, uint8_t sub, std::vector<uint8_t> &data) = 0;
    virtual Outcome write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data) = 0;
    // Every upload of the node (their node field is ignored); by default
    // one read after the other.
    virtual void readAll(std::vector<Upload> &uploads, const Progress &progress);
    virtual bool cancelled() const { return false; }
};

bool applyConfiguration(NodeIo &io, int node, const DataSheet &sheet, const ApplyOptions &options, ApplyResult &result,
                        const Progress &progress = Progress());
bool applyConfiguration(Network &net, int node, const DataSheet &sheet, const ApplyOptions &options,
                        ApplyResult &result, const Progress &progress = Progress());

struct DiffResult {
    std::vector<EntryResult> differing;  // ok entries that differ, failed ones with error
    std::vector<std::string> notes;      // entries not compared on purpose (no data, no value)
    size_t failed = 0;                   // entries that could not be read
    size_t badValues = 0;                // values of the file that do not fit their types
    size_t compared = 0;
};

// Device values against the file's ParameterValue (a DCF) or DefaultValue
// (an EDS).  false when an entry could not be read or compared.
bool diffConfiguration(Network &net, int node, const DataSheet &sheet, int timeoutMs, DiffResult &result,
                       const Progress &progress = Progress());

}  // namespace tnet

#endif
