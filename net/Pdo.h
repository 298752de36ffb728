// Process data objects of a device: their parameters, their mapping and
// the frames they carry.
//
// A PDO is a receive PDO (RPDO, the device takes its data) or a transmit PDO
// (TPDO, the device sends it), numbered from 1 to 512.  Its communication
// parameter lives at 0x1400+n-1 (RPDO) or 0x1800+n-1 (TPDO), its mapping at
// 0x1600+n-1 or 0x1A00+n-1: sub-index 0 counts the mapped objects, each of
// sub-indexes 1 to count is index << 16 | sub-index << 8 | bit length.
// The mapped objects fill the frame from the lowest bit of its first byte
// on, each little-endian; indexes 0x0001 to 0x0007 (the data types BOOLEAN
// to UNSIGNED32) are dummies that only take room.
//
// readPdoConfiguration reads every PDO of a node; decodePdo and encodePdo
// turn a frame into values and back; mapPdo changes a mapping in the order
// devices demand (make the PDO invalid, clear the mapping, map, count,
// parameters, make it valid) after checking everything it can before
// anything is written.  Plain C++, no Qt.
#ifndef TESSARO_NET_PDO_H
#define TESSARO_NET_PDO_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/DataSheet.h"
#include "net/Network.h"

namespace tnet {

enum class PdoDirection { Receive, Transmit };

const int kMaxPdoNumber = 512;
const unsigned kMaxPdoBits = 64;     // a PDO carries at most 8 bytes
const unsigned kMaxPdoObjects = 64;  // and maps at most 64 objects

// Bits of a PDO's COB-ID (sub-index 1 of its communication parameter).
const uint32_t kPdoInvalid = 0x80000000u;   // bit 31: the PDO is not used
const uint32_t kPdoNoRtr = 0x40000000u;     // bit 30: no remote frame asks for it
const uint32_t kPdoExtended = 0x20000000u;  // bit 29: a 29-bit identifier

// Small pieces the PDO and configuration code share: an entry as
// "0x1A00:01", a number as "0x80000185", the first four bytes of a value
// as a little-endian number (as many as there are), and the size lowest
// bytes of a number little-endian.
std::string entryText(uint16_t index, uint8_t sub);
std::string hex32(uint32_t v);
uint32_t u32Of(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> bytesOf(uint64_t v, int size);

// "RPDO1", "TPDO12".
std::string pdoName(PdoDirection direction, int number);
uint16_t pdoCommunicationIndex(PdoDirection direction, int number);
uint16_t pdoMappingIndex(PdoDirection direction, int number);
// 0x1400 to 0x1BFF: the communication and mapping parameters of all PDOs.
bool isPdoParameter(uint16_t index);
// 0x1600 to 0x17FF and 0x1A00 to 0x1BFF.
bool isPdoMapping(uint16_t index);

// The node did not answer at all (time-out, interface failure, not
// started), as opposed to an abort of the device.
bool unanswered(const Outcome &o);

// One mapped object.  name and dataType come from a data sheet where one
// was given (a dummy's dataType is its index); dataType 0 is unknown.
struct MappedObject {
    uint16_t index = 0;
    uint8_t sub = 0;
    unsigned bits = 0;
    std::string name;
    int dataType = 0;

    bool dummy() const { return index >= 0x0001 && index <= 0x0007; }
    // The mapping entry: index << 16 | sub-index << 8 | bits.
    uint32_t entry() const;
    static MappedObject fromEntry(uint32_t entry);
};

struct PdoMapping {
    std::vector<MappedObject> objects;
    unsigned bits() const;
};

// Why the bit length an object is mapped with does not fit the entry the
// sheet describes ("maps 0x6000:01 with 16 bits, the entry has 8"); empty
// when it fits or the sheet does not tell.  A BOOLEAN may take any length.
std::string mappedLengthProblem(const DataSheet &sheet, const MappedObject &object);

// Whether the sheet lets the entry be mapped (PDOMapping=1) into a PDO of
// this direction: a TPDO sends readable entries, an RPDO writes writable
// ones.  Empty when it may, else why not.
std::string mappingProblem(const DataSheet &sheet, const SheetEntry &entry, PdoDirection direction);

// The communication parameter as read; a sub-index the device lacks is
// not set.
struct PdoCommunication {
    uint32_t cobId = 0;
    std::optional<uint8_t> transmissionType;
    std::optional<uint16_t> inhibitTime;  // 100 µs units (TPDO)
    std::optional<uint16_t> eventTimer;   // ms
    std::optional<uint8_t> syncStart;     // TPDO

    bool valid() const { return !(cobId & kPdoInvalid); }
    bool remoteAllowed() const { return !(cobId & kPdoNoRtr); }
    bool extended() const { return cobId & kPdoExtended; }
    uint32_t canId() const { return cobId & (extended() ? 0x1FFFFFFFu : 0x7FFu); }
};

struct PdoConfig {
    PdoDirection direction = PdoDirection::Receive;
    int number = 0;
    PdoCommunication communication;
    PdoMapping mapping;
    // What could not be read ("0x1A00:02 mapped object 2: 0x06040047 ...");
    // the rest of the PDO is read all the same.
    std::vector<std::string> errors;
};

// Reads every RPDO, then every TPDO of the node, each direction up to the
// first communication parameter the device does not have (0x06020000).
// Names and data types of the mapped objects come from sheet when given.
// false when a PDO could not be read completely (its errors say what) or
// the node stopped answering (error says so; out holds the PDOs read
// before).
bool readPdoConfiguration(Network &net, int node, const DataSheet *sheet, std::vector<PdoConfig> &out,
                          std::string &error);

enum class PdoValueKind { Unsigned, Signed, Real, Boolean, Bits };

// One mapped object's value in a frame.  raw holds exactly the object's
// bits (zero above them); integer is the value of a signed object (sign
// extended from its width), of others raw; real the value of a REAL32
// mapped with 32 or REAL64 mapped with 64 bits.  An object of another type
// or none known is Bits.  text is the value as a gateway line writes it:
// integers in decimal, reals in the shortest form that reads back the
// same, a BOOLEAN as 0 or 1, Bits in hexadecimal with the object's width
// ("0x01F").
struct PdoValue {
    uint16_t index = 0;
    uint8_t sub = 0;
    std::string name;
    int dataType = 0;
    unsigned offset = 0;  // first bit in the frame
    unsigned bits = 0;
    PdoValueKind kind = PdoValueKind::Bits;
    uint64_t raw = 0;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

// The values of a frame's data, one per mapped object that is no dummy,
// in mapping order.  false with no values and the reason in error for a
// frame shorter than the mapping ("the frame carries 2 bytes, the mapping
// takes 24 bits") and for a mapping no device holds (above 64 objects or
// 64 bits, an object of 0 bits).  Bytes beyond the mapping are ignored.
bool decodePdo(const PdoMapping &mapping, const uint8_t *data, int length, std::vector<PdoValue> &values,
               std::string &error);

// A value for an object from text in the gateway syntax: integers decimal
// with sign, 0x hexadecimal or octal (a hexadecimal or octal number may
// give a signed object's bit pattern), within the object's bit length;
// reals in decimal; a BOOLEAN 0, 1, true or false.
bool parsePdoValue(const MappedObject &object, const std::string &text, PdoValue &value, std::string &error);

// The frame data for the values, one per mapped object that is no dummy
// in mapping order, each given by its raw bits (as decodePdo and
// parsePdoValue give them); dummies are zero.  The data takes as many bytes
// as the mapping's bits fill.  false when the count of values differs or a
// value has bits beyond its object's length.
bool encodePdo(const PdoMapping &mapping, const std::vector<PdoValue> &values, std::vector<uint8_t> &data,
               std::string &error);

// Parameters mapPdo writes besides the mapping; those not set are left as
// they are.  The COB-ID written last makes the PDO valid: cobId without
// bit 31, or the PDO's own COB-ID without it.
struct PdoOptions {
    std::optional<uint32_t> cobId;
    std::optional<uint8_t> transmissionType;
    std::optional<uint16_t> inhibitTime;  // TPDO only
    std::optional<uint16_t> eventTimer;
    std::optional<uint8_t> syncStart;  // TPDO only
};

struct PdoMapResult {
    std::vector<std::string> steps;  // the steps done, in order
    bool written = false;            // anything was written to the device
    std::string error;               // the step refused and why, or why nothing was written
};

// Maps the objects into PDO number of the node.  Each object is an index
// and sub-index of the sheet; bits 0 takes the entry's size (a BOOLEAN
// takes 1 bit); a dummy (index 0x0001 to 0x0007) takes its type's size.
// Before anything is written: the PDO number is within 1 to 512, every
// object is in the sheet and may be mapped in this direction, with a
// length that fits it (a dummy of a type the sheet's [DummyUsage] allows), at most 64 objects and 64 bits, the options fit the
// direction, and the device has the PDO (its COB-ID and mapping count
// read).  Then: the COB-ID with bit 31 set (unless it is set already), the
// mapping count 0, the objects, the count, the options' parameters, the
// COB-ID valid.  A step the device refuses ends the procedure there, the
// PDO left as it is then; the error names the step ("setting the mapping
// count to 0: 0x06090030 ...").
bool mapPdo(Network &net, int node, const DataSheet &sheet, PdoDirection direction, int number,
            const std::vector<MappedObject> &objects, const PdoOptions &options, PdoMapResult &result);

// Sets bit 31 of the PDO's COB-ID (when it is not set already).
Outcome disablePdo(Network &net, int node, PdoDirection direction, int number);

}  // namespace tnet

#endif
