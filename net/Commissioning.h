// Saving, applying and comparing a device's whole configuration.
//
// save reads every readable entry of a data sheet from a node and writes a
// DCF (the sheet with ParameterValue= per entry read and the node-id in a
// commissioning section); apply writes every writable entry of a DCF that
// has a ParameterValue (except the store and restore commands 0x1010 and
// 0x1011), the PDO parameters in the order devices demand
// (invalidate the PDO, clear its mapping, map, count, parameters,
// re-validate); diff lists the entries whose device value differs from the
// file.  Each entry gets its own result, so one failure never hides the
// rest.  Plain C++, no Qt.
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
    std::string error;  // the file could not be written
};

// Reads the entries and writes outPath.  Entries of types without a value
// form (records and the like) are not read.  false when any entry failed or
// the file could not be written; the file is written in both cases.
bool saveConfiguration(Network &net, int node, const DataSheet &sheet, const std::string &outPath, int timeoutMs,
                       SaveResult &result, const Progress &progress = Progress());

struct ApplyOptions {
    bool dryRun = false;
    bool force = false;
};

struct ApplyResult {
    std::vector<EntryResult> entries;  // written, failed or (dry run) to be written
    std::vector<std::string> warnings;
    size_t failed = 0;
    bool refused = false;  // nothing written: see error
    std::string error;
};

bool applyConfiguration(Network &net, int node, const DataSheet &sheet, const ApplyOptions &options,
                        ApplyResult &result, const Progress &progress = Progress());

struct DiffResult {
    std::vector<EntryResult> differing;  // ok entries that differ, failed ones with error
    size_t failed = 0;
    size_t compared = 0;
};

// Device values against the file's ParameterValue (a DCF) or DefaultValue
// (an EDS).  false when an entry could not be read or compared.
bool diffConfiguration(Network &net, int node, const DataSheet &sheet, int timeoutMs, DiffResult &result,
                       const Progress &progress = Progress());

}  // namespace tnet

#endif
