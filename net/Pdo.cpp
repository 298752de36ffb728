/*
 * Reads, changes, packs and unpacks CANopen PDOs. Mapping entries become MappedObject records,
 * which decodePdo uses to cut a frame into values and encodePdo to pack values back, both counting
 * bits from the lowest bit of the first byte. parsePdoValue turns typed text into the raw bits
 * that encodePdo takes. The device side goes through Network's single reads and writes:
 * readPdoConfiguration collects the PDOs a node holds, mapPdo checks a wish against the data sheet
 * before it writes in a fixed order, and disablePdo sets the invalid bit alone.
 */
#include "net/Pdo.h"

#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "co/co_protocol.h"
#include "co/co_value.h"
#include "net/NetValue.h"

namespace tnet {

namespace {

// A mask of the lowest bits, e.g. 0xFFF for 12. The full width is a case of its own because
// shifting a 64-bit value by 64 is undefined in C++.
uint64_t lowBits(unsigned bits)
{
    return bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
}

// The bit length an object of the type takes when its mapping does not
// say: the type's size, 1 bit for a BOOLEAN; 0 for types without a size.
unsigned naturalBits(int dataType)
{
    // BOOLEAN is answered before the table is asked, since table sizes count whole bytes and could
    // not express one bit.
    if (dataType == CO_TYPE_BOOLEAN)
        return 1;
    const ValueType *type = typeByDataType(dataType);
    return type && type->size > 0 ? static_cast<unsigned>(type->size * 8) : 0;
}

PdoValueKind kindOf(int dataType, unsigned bits)
{
    if (dataType == CO_TYPE_BOOLEAN)
        return PdoValueKind::Boolean;
    if (co_type_is_signed(dataType))
        return PdoValueKind::Signed;
    if (co_type_is_unsigned(dataType))
        return PdoValueKind::Unsigned;
    // A real needs its full IEEE length to be read as one. A REAL32 mapped with 16 bits therefore
    // falls through to Bits and is shown as hexadecimal, and complete() may copy 4 or 8 bytes
    // without checking the length again.
    if ((dataType == CO_TYPE_REAL32 && bits == 32) || (dataType == CO_TYPE_REAL64 && bits == 64))
        return PdoValueKind::Real;
    return PdoValueKind::Bits;
}

// The shortest decimal text that reads back as the same value.
std::string realText(double d, bool single)
{
    char buf[48];
    // Tries one more significant digit each round until the text converts back to the same number;
    // 17 digits are enough for any double. For a float the comparison is made in single precision:
    // 0.1f widened to double is 0.10000000149..., yet the text "0.1" already gives the same float,
    // so the loop ends at the first round.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        const double back = std::strtod(buf, nullptr);
        if (single ? static_cast<float>(back) == static_cast<float>(d) : back == d)
            return buf;
        // NaN compares unequal even to itself, so without this exit it would run through all the
        // rounds.
        if (std::isnan(d))
            return buf;
    }
    return buf;
}

// Fills in what follows from the object and its raw bits.
void complete(PdoValue &v)
{
    v.kind = kindOf(v.dataType, v.bits);
    // For an unsigned 64-bit value of 2^63 or more this turns negative; the text is made from raw
    // and stays right.
    v.integer = static_cast<int64_t>(v.raw);
    v.real = 0;
    char buf[32];
    switch (v.kind) {
    case PdoValueKind::Signed: {
        uint64_t x = v.raw;
        // Sign extension: when the top mapped bit is set, all bits above it are set too. With 12
        // bits, raw 0xFFE has bit 11 set and becomes 0xFFFFFFFFFFFFFFFE, which is -2. At 64 bits
        // there is nothing to extend and the shift would be undefined. Callers must have ruled out
        // a length of 0, or the shift by bits - 1 goes wrong.
        if (v.bits < 64 && ((x >> (v.bits - 1)) & 1))
            x |= ~0ULL << v.bits;
        v.integer = static_cast<int64_t>(x);
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.integer));
        v.text = buf;
        break;
    }
    case PdoValueKind::Unsigned:
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.raw));
        v.text = buf;
        break;
    case PdoValueKind::Boolean: v.text = v.raw ? "1" : "0"; break;
    case PdoValueKind::Real:
        if (v.bits == 32) {
            const uint32_t u = static_cast<uint32_t>(v.raw);
            float f;
            // Copying the bytes takes over the bit pattern; a cast would convert the integer's
            // numeric value instead.
            std::memcpy(&f, &u, 4);
            v.real = f;
            v.text = realText(v.real, true);
        } else {
            std::memcpy(&v.real, &v.raw, 8);
            v.text = realText(v.real, false);
        }
        break;
    case PdoValueKind::Bits:
        // One hexadecimal digit for every four bits begun, with leading zeros, so the text shows
        // the length: 12 bits give three digits, 13 bits give four.
        std::snprintf(buf, sizeof buf, "0x%0*llX", static_cast<int>((v.bits + 3) / 4),
                      static_cast<unsigned long long>(v.raw));
        v.text = buf;
        break;
    }
}

// A mapping no device holds: too many objects or bits, an object of none.
std::string mappingShapeProblem(const PdoMapping &mapping)
{
    if (mapping.objects.size() > kMaxPdoObjects)
        return "the mapping holds " + std::to_string(mapping.objects.size()) + " objects, a PDO maps at most "
               + std::to_string(kMaxPdoObjects);
    // Each length is checked before the sum is, so the message can name the entry at fault, and
    // the bit loops of the callers never meet a length of 0 or one above the limit.
    for (const auto &o : mapping.objects)
        if (o.bits == 0 || o.bits > kMaxPdoBits)
            return "the mapping entry " + hex32(o.entry()) + " maps " + std::to_string(o.bits) + " bits";
    if (mapping.bits() > kMaxPdoBits)
        return "the mapped objects take " + std::to_string(mapping.bits()) + " bits, a PDO carries "
               + std::to_string(kMaxPdoBits);
    return std::string();
}

bool pdoNumberFits(int number)
{
    return number >= 1 && number <= kMaxPdoNumber;
}

const char *kRefusedText = "nothing was written";

}  // namespace

std::string entryText(uint16_t index, uint8_t sub)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X:%02X", index, sub);
    return buf;
}

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

uint32_t u32Of(const std::vector<uint8_t> &d)
{
    // CANopen sends the least significant byte first: the bytes 81 01 00 00 give 0x00000181. Fewer
    // than four bytes leave the upper part 0 and further ones are ignored, so callers that need an
    // exact length compare d.size() themselves.
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < d.size(); ++i)
        v |= uint32_t(d[i]) << (8 * i);
    return v;
}

std::vector<uint8_t> bytesOf(uint64_t v, int size)
{
    // The counterpart of u32Of, lowest byte first: 0x1234 with size 2 gives 34 12. The size must
    // not exceed 8, the width of the value being shifted.
    std::vector<uint8_t> d;
    for (int i = 0; i < size; ++i)
        d.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return d;
}

std::string pdoName(PdoDirection direction, int number)
{
    return (direction == PdoDirection::Receive ? "RPDO" : "TPDO") + std::to_string(number);
}

uint16_t pdoCommunicationIndex(PdoDirection direction, int number)
{
    // PDO numbers count from 1 and indexes from the base, so RPDO 1 is 0x1400 and TPDO 3 is
    // 0x1802. The number is not checked here; one out of range would yield the index of some other
    // object, which is why mapPdo and disablePdo test it first.
    return static_cast<uint16_t>((direction == PdoDirection::Receive ? 0x1400 : 0x1800) + number - 1);
}

uint16_t pdoMappingIndex(PdoDirection direction, int number)
{
    return static_cast<uint16_t>(pdoCommunicationIndex(direction, number) + 0x200);
}

bool isPdoParameter(uint16_t index)
{
    // The range takes in the communication and the mapping parameters of both directions;
    // isPdoMapping picks out the mapping blocks alone.
    return index >= 0x1400 && index <= 0x1BFF;
}

bool isPdoMapping(uint16_t index)
{
    return (index >= 0x1600 && index <= 0x17FF) || (index >= 0x1A00 && index <= 0x1BFF);
}

bool unanswered(const Outcome &o)
{
    // A failure without an abort code counts as silence, as does the time-out abort. Any other
    // abort is an answer: the node is there and refused. Outcomes built in this file for answers
    // of a wrong length also carry abort 0, so this test has to be made on the result of the read
    // before such an outcome replaces it.
    return !o.ok && (o.abort == 0 || o.abort == static_cast<long>(CO_ABORT_TIMEOUT));
}

uint32_t MappedObject::entry() const
{
    return uint32_t(index) << 16 | uint32_t(sub) << 8 | (bits & 0xFF);
}

MappedObject MappedObject::fromEntry(uint32_t entry)
{
    // The entry holds the index in the upper 16 bits, then the sub-index, then the length in bits:
    // 0x60410010 is 0x6041:00 with 16 bits. Name and, except for dummies, data type are not part
    // of it and must come from a data sheet.
    MappedObject m;
    m.index = static_cast<uint16_t>(entry >> 16);
    m.sub = static_cast<uint8_t>(entry >> 8);
    m.bits = entry & 0xFF;
    // A dummy entry's index is itself the number of a data type, so the type is known without a
    // data sheet.
    if (m.dummy())
        m.dataType = m.index;
    return m;
}

unsigned PdoMapping::bits() const
{
    unsigned n = 0;
    for (const auto &o : objects)
        n += o.bits;
    return n;
}

std::string mappedLengthProblem(const DataSheet &sheet, const MappedObject &object)
{
    // Indexes below 0x20 are data types used as dummies, not entries to look up. An entry missing
    // from the sheet, a type without a fixed size and a BOOLEAN give no complaint, as there is no
    // length to compare with. An UNSIGNED16 mapped with 8 bits does: "with 8 bits, the entry has
    // 16".
    const SheetEntry *target = object.index >= 0x20 ? sheet.find(object.index, object.sub) : nullptr;
    const ValueType *type = target ? typeByDataType(target->dataType) : nullptr;
    if (!type || type->size <= 0 || target->dataType == CO_TYPE_BOOLEAN
        || static_cast<unsigned>(type->size * 8) == object.bits)
        return std::string();
    return "maps " + entryText(object.index, object.sub) + " with " + std::to_string(object.bits)
           + " bits, the entry has " + std::to_string(type->size * 8);
}

std::string mappingProblem(const DataSheet &sheet, const SheetEntry &entry, PdoDirection direction)
{
    const std::string what = entryText(entry.index, entry.sub) + " " + entry.name;
    const std::string *flag
        = entry.section < sheet.sections.size() ? sheet.sections[entry.section].find("PDOMapping") : nullptr;
    char *end = nullptr;
    // Base 0 accepts 1 as well as 0x1. A missing key, a text without a leading number (end stays
    // at its start) and 0 all mean that the entry may not be mapped.
    const long mappable = flag ? std::strtol(flag->c_str(), &end, 0) : 0;
    if (!flag || end == flag->c_str() || mappable == 0)
        return what + " may not be mapped into a PDO (the data sheet has no PDOMapping=1 for it)";
    if (direction == PdoDirection::Transmit && !entry.readable())
        return what + " is write-only: a TPDO sends readable entries";
    if (direction == PdoDirection::Receive && !entry.writable())
        return what + " is not writable: an RPDO writes writable entries";
    return std::string();
}

bool decodePdo(const PdoMapping &mapping, const uint8_t *data, int length, std::vector<PdoValue> &values,
               std::string &error)
{
    values.clear();
    error = mappingShapeProblem(mapping);
    if (!error.empty())
        return false;
    const unsigned need = mapping.bits();
    // A negative length is caught before the cast, which would make it huge. The frame may be
    // longer than the mapping, and what is left over is ignored; with 12 mapped bits one byte is
    // refused and two are enough.
    if (length < 0 || static_cast<unsigned>(length) * 8 < need) {
        error = "the frame carries " + std::to_string(length < 0 ? 0 : length) + " bytes, the mapping takes "
                + std::to_string(need) + " bits";
        return false;
    }
    unsigned offset = 0;
    for (const auto &o : mapping.objects) {
        // Dummies yield no value, but their bits still move the offset on, or every later object
        // would be read from the wrong place.
        if (!o.dummy()) {
            PdoValue v;
            v.index = o.index;
            v.sub = o.sub;
            v.name = o.name;
            v.dataType = o.dataType;
            v.offset = offset;
            v.bits = o.bits;
            // Bit i of the value is bit (offset + i) of the frame, counted from the lowest bit of
            // byte 0, so objects may begin and end inside a byte. With the bytes 21 43, a 4-bit
            // object followed by a 12-bit one gives 0x1 and 0x432.
            for (unsigned i = 0; i < o.bits; ++i) {
                const unsigned at = offset + i;
                v.raw |= static_cast<uint64_t>((data[at / 8] >> (at % 8)) & 1) << i;
            }
            complete(v);
            values.push_back(v);
        }
        offset += o.bits;
    }
    return true;
}

bool parsePdoValue(const MappedObject &object, const std::string &text, PdoValue &value, std::string &error)
{
    value = PdoValue();
    value.index = object.index;
    value.sub = object.sub;
    value.name = object.name;
    value.dataType = object.dataType;
    value.bits = object.bits;
    // Checked before anything is computed from the length, because the signed limit below shifts
    // by w - 1.
    if (object.bits == 0 || object.bits > kMaxPdoBits) {
        error = entryText(object.index, object.sub) + " is mapped with " + std::to_string(object.bits) + " bits";
        return false;
    }
    const unsigned w = object.bits;
    const PdoValueKind kind = kindOf(object.dataType, w);
    const std::string what = " for " + entryText(object.index, object.sub) + " (" + std::to_string(w) + " bits)";
    co::Number n;
    if (kind == PdoValueKind::Real) {
        double d = 0;
        if (!co::parseReal(text, d)) {
            error = "not a real number" + what + ": '" + text + "'";
            return false;
        }
        if (w == 32) {
            float f = 0;
            if (!toReal32(d, f)) {
                error = "value out of range" + what + ": '" + text + "'";
                return false;
            }
            uint32_t u;
            std::memcpy(&u, &f, 4);
            value.raw = u;
        } else {
            std::memcpy(&value.raw, &d, 8);
        }
    } else if (kind == PdoValueKind::Boolean
               && (strcasecmp(text.c_str(), "true") == 0 || strcasecmp(text.c_str(), "false") == 0)) {
        value.raw = strcasecmp(text.c_str(), "true") == 0;
    } else {
        if (!co::parseNumber(text, n)) {
            error = "not a number" + what + ": '" + text + "'";
            return false;
        }
        bool fits;
        // Three limits apply to a signed object. With 8 bits a negative number goes down to -128,
        // a plain one up to 127, and one marked as a pattern may fill all 8 bits up to 0xFF, its
        // top bit then being taken as the sign.
        if (kind == PdoValueKind::Signed) {
            const uint64_t half = 1ULL << (w - 1);  // 2^(w-1)
            if (n.negative)
                fits = n.magnitude <= half;
            else if (n.pattern)
                fits = n.magnitude <= lowBits(w);
            else
                fits = n.magnitude <= half - 1;
            // Two's complement cut to the object's length: -2 in 8 bits becomes 0xFE. The mask
            // matters because encodePdo refuses raw bits above the length; complete() restores the
            // sign for the integer and the text.
            value.raw = (n.negative ? (~n.magnitude + 1) : n.magnitude) & lowBits(w);
        } else if (kind == PdoValueKind::Boolean) {
            fits = !n.negative && n.magnitude <= 1;
            value.raw = n.magnitude;
        } else {
            fits = !n.negative && n.magnitude <= lowBits(w);
            value.raw = n.magnitude;
        }
        if (!fits) {
            error = "value out of range" + what + ": '" + text + "'";
            value.raw = 0;
            return false;
        }
    }
    complete(value);
    return true;
}

bool encodePdo(const PdoMapping &mapping, const std::vector<PdoValue> &values, std::vector<uint8_t> &data,
               std::string &error)
{
    data.clear();
    error = mappingShapeProblem(mapping);
    if (!error.empty())
        return false;
    // Values are matched to objects by position alone, so they must come in mapping order without
    // any for the dummies, just as decodePdo delivers them.
    size_t wanted = 0;
    for (const auto &o : mapping.objects)
        wanted += !o.dummy();
    if (values.size() != wanted) {
        error = "the mapping takes " + std::to_string(wanted) + " values, " + std::to_string(values.size()) + " given";
        return false;
    }
    // The length is rounded up to whole bytes, 12 bits taking two. Bits of dummies and the padding
    // at the end stay 0.
    std::vector<uint8_t> out((mapping.bits() + 7) / 8, 0);
    unsigned offset = 0;
    size_t next = 0;
    for (const auto &o : mapping.objects) {
        if (!o.dummy()) {
            const PdoValue &v = values[next++];
            // A surplus bit would otherwise be dropped silently and another value sent. Only raw
            // is packed; integer, real and text play no part.
            if (v.raw & ~lowBits(o.bits)) {
                error = "the value of " + entryText(o.index, o.sub) + " (" + v.text + ") takes more than its "
                        + std::to_string(o.bits) + " bits";
                return false;
            }
            for (unsigned i = 0; i < o.bits; ++i) {
                const unsigned at = offset + i;
                out[at / 8] = static_cast<uint8_t>(out[at / 8] | (((v.raw >> i) & 1) << (at % 8)));
            }
        }
        offset += o.bits;
    }
    // Handed over only when complete, so after a failure data is empty rather than half packed.
    data = out;
    return true;
}

namespace {

// Reads one PDO's parameters and mapping; false when the node stopped
// answering (why set).
class PdoReader
{
public:
    PdoReader(Network &net, int node, const DataSheet *sheet)
        : m_net(net)
        , m_node(node)
        , m_sheet(sheet)
    { }

    // 1 read, 0 the device has no such PDO, -1 the node does not answer.
    int read(PdoDirection direction, int number, PdoConfig &pdo, std::string &why)
    {
        pdo = PdoConfig();
        pdo.direction = direction;
        pdo.number = number;
        const uint16_t comm = pdoCommunicationIndex(direction, number);
        std::vector<uint8_t> d;
        Outcome o = m_net.read(m_node, comm, 1, d);
        // Silence is tested first, on the untouched outcome: the replacement for a wrong length
        // below has no abort code and would pass for a node that is gone.
        if (unanswered(o)) {
            why = silence(comm, 1, o);
            return -1;
        }
        // Only the abort for a missing object means that the PDO does not exist. Any other refusal
        // is kept in pdo.errors and reading goes on, so one bad entry does not hide the rest.
        if (!o.ok && o.abort == static_cast<long>(CO_ABORT_NO_OBJECT))
            return 0;
        if (o.ok && d.size() != 4)
            o = Outcome{false, 0, 0, "answer of " + std::to_string(d.size()) + " bytes"};
        if (o.ok)
            pdo.communication.cobId = u32Of(d);
        else
            pdo.errors.push_back(entryText(comm, 1) + " COB-ID: " + o.text);

        uint32_t v = 0;
        const bool transmit = direction == PdoDirection::Transmit;
        int r = optional(comm, 2, 1, "transmission type", pdo, v, why);
        if (r < 0)
            return -1;
        if (r > 0)
            pdo.communication.transmissionType = static_cast<uint8_t>(v);
        // Inhibit time and SYNC start value belong to TPDOs only, so an RPDO is not asked for them
        // and gets no needless errors.
        if (transmit) {
            if ((r = optional(comm, 3, 2, "inhibit time", pdo, v, why)) < 0)
                return -1;
            if (r > 0)
                pdo.communication.inhibitTime = static_cast<uint16_t>(v);
        }
        if ((r = optional(comm, 5, 2, "event timer", pdo, v, why)) < 0)
            return -1;
        if (r > 0)
            pdo.communication.eventTimer = static_cast<uint16_t>(v);
        if (transmit) {
            if ((r = optional(comm, 6, 1, "SYNC start value", pdo, v, why)) < 0)
                return -1;
            if (r > 0)
                pdo.communication.syncStart = static_cast<uint8_t>(v);
        }
        return readMapping(pdoMappingIndex(direction, number), pdo, why) ? 1 : -1;
    }

private:
    std::string silence(uint16_t index, uint8_t sub, const Outcome &o) const
    {
        return "node " + std::to_string(m_node) + " stopped answering (" + entryText(index, sub) + ": " + o.text + ")";
    }

    // An entry of size bytes that the device may lack: 1 read, 0 absent
    // (or refused: the error is kept), -1 no answer.
    int optional(uint16_t index, uint8_t sub, size_t size, const char *what, PdoConfig &pdo, uint32_t &v,
                 std::string &why)
    {
        std::vector<uint8_t> d;
        Outcome o = m_net.read(m_node, index, sub, d);
        if (unanswered(o)) {
            why = silence(index, sub, o);
            return -1;
        }
        // A missing sub-index is normal for these entries and leaves no error. Any other refusal
        // also returns 0 but is recorded; v is set only when 1 is returned.
        if (!o.ok && (o.abort == static_cast<long>(CO_ABORT_NO_SUBINDEX)))
            return 0;
        if (o.ok && d.size() != size)
            o = Outcome{false, 0, 0, "answer of " + std::to_string(d.size()) + " bytes"};
        if (!o.ok) {
            pdo.errors.push_back(entryText(index, sub) + " " + what + ": " + o.text);
            return 0;
        }
        v = u32Of(d);
        return 1;
    }

    bool readMapping(uint16_t map, PdoConfig &pdo, std::string &why)
    {
        std::vector<uint8_t> d;
        Outcome o = m_net.read(m_node, map, 0, d);
        if (unanswered(o)) {
            why = silence(map, 0, o);
            return false;
        }
        if (o.ok && d.size() != 1)
            o = Outcome{false, 0, 0, "answer of " + std::to_string(d.size()) + " bytes"};
        // Returning true here means that the node still answers, not that the mapping was read.
        // The gap shows in pdo.errors, which readPdoConfiguration counts; false is kept for
        // silence, which ends the whole reading.
        if (!o.ok) {
            pdo.errors.push_back(entryText(map, 0) + " number of mapped objects: " + o.text);
            return true;
        }
        const unsigned count = d[0];
        if (count > kMaxPdoObjects) {
            pdo.errors.push_back(entryText(map, 0) + " number of mapped objects: " + std::to_string(count)
                                 + ", a PDO maps at most " + std::to_string(kMaxPdoObjects));
            return true;
        }
        for (unsigned s = 1; s <= count; ++s) {
            const uint8_t sub = static_cast<uint8_t>(s);
            o = m_net.read(m_node, map, sub, d);
            if (unanswered(o)) {
                why = silence(map, sub, o);
                return false;
            }
            if (o.ok && d.size() != 4)
                o = Outcome{false, 0, 0, "answer of " + std::to_string(d.size()) + " bytes"};
            // A refused entry is left out and the next one read, so the list can be shorter than
            // the device's count; the recorded error marks such a mapping as incomplete.
            if (!o.ok) {
                pdo.errors.push_back(entryText(map, sub) + " mapped object " + std::to_string(s) + ": " + o.text);
                continue;
            }
            MappedObject m = MappedObject::fromEntry(u32Of(d));
            if (m.dummy())
                m.name = std::string("dummy ") + co_type_name(m.index);
            else if (const SheetEntry *e = m_sheet ? m_sheet->find(m.index, m.sub) : nullptr) {
                m.name = e->name;
                m.dataType = e->dataType;
            }
            pdo.mapping.objects.push_back(m);
        }
        return true;
    }

    // The network and the sheet are borrowed and must outlive the reader. The sheet may be null;
    // mapped objects other than dummies then get no name or type from it.
    Network &m_net;
    int m_node;
    const DataSheet *m_sheet;
};

}  // namespace

bool readPdoConfiguration(Network &net, int node, const DataSheet *sheet, std::vector<PdoConfig> &out,
                          std::string &error)
{
    out.clear();
    error.clear();
    PdoReader reader(net, node, sheet);
    size_t incomplete = 0;
    for (PdoDirection direction : {PdoDirection::Receive, PdoDirection::Transmit}) {
        for (int n = 1; n <= kMaxPdoNumber; ++n) {
            PdoConfig pdo;
            // A negative result ends everything, with error already telling why and out holding
            // the PDOs read before. The first number the device lacks ends just this direction,
            // which spares a request for each number up to the limit.
            const int r = reader.read(direction, n, pdo, error);
            if (r < 0)
                return false;
            if (r == 0)
                break;
            incomplete += !pdo.errors.empty();
            out.push_back(pdo);
        }
    }
    // Incomplete PDOs are in out all the same, each with its own errors; false tells the caller
    // not to take the list as complete.
    if (incomplete)
        error = std::to_string(incomplete) + " PDO(s) could not be read completely";
    return incomplete == 0;
}

namespace {

// Whether the sheet lets the device map dummies of the type: yes unless its
// [DummyUsage] section says otherwise (DummyNNNN=0 or no such key).
bool dummyAllowed(const DataSheet &sheet, int dataType)
{
    for (const SheetSection &section : sheet.sections) {
        if (strcasecmp(section.name.c_str(), "DummyUsage") != 0)
            continue;
        // The key carries the type number as four hexadecimal digits, so type 5 is looked up as
        // Dummy0005. The first section of that name decides.
        char key[16];
        std::snprintf(key, sizeof key, "Dummy%04X", static_cast<unsigned>(dataType));
        const std::string *v = section.find(key);
        return v && std::strtol(v->c_str(), nullptr, 0) != 0;
    }
    return true;
}

// The checks of mapPdo that need no device: the objects with their
// lengths, filled in where not given.
bool checkObjects(const DataSheet &sheet, PdoDirection direction, const std::vector<MappedObject> &objects,
                  const PdoOptions &options, PdoMapping &mapping, std::string &error)
{
    if (objects.size() > kMaxPdoObjects) {
        error = std::to_string(objects.size()) + " objects given, a PDO maps at most " + std::to_string(kMaxPdoObjects);
        return false;
    }
    // Works on a copy of each object, so the caller's list keeps its zero lengths while the
    // mapping receives names, types and filled-in lengths.
    for (MappedObject m : objects) {
        if (m.dummy()) {
            m.dataType = m.index;
            m.name = std::string("dummy ") + co_type_name(m.index);
            if (!dummyAllowed(sheet, m.index)) {
                error = "the data sheet's [DummyUsage] does not let the device map a " + m.name;
                return false;
            }
            const unsigned natural = naturalBits(m.index);
            if (m.bits == 0)
                m.bits = natural;
            else if (m.bits != natural && m.index != CO_TYPE_BOOLEAN) {
                error = "a dummy " + std::string(co_type_name(m.index)) + " takes " + std::to_string(natural)
                        + " bits, not " + std::to_string(m.bits);
                return false;
            }
        } else {
            const SheetEntry *e = sheet.find(m.index, m.sub);
            if (!e) {
                error = entryText(m.index, m.sub) + " is not in the data sheet";
                return false;
            }
            error = mappingProblem(sheet, *e, direction);
            if (!error.empty())
                return false;
            m.name = e->name;
            m.dataType = e->dataType;
            if (m.bits == 0)
                m.bits = naturalBits(e->dataType);
            // Still 0 after the type was asked means a type without a fixed size, such as a
            // string; the user has to give the length then.
            if (m.bits == 0) {
                error = entryText(m.index, m.sub) + " " + e->name + " has no fixed size: give its bit length";
                return false;
            }
            error = mappedLengthProblem(sheet, m);
            if (!error.empty())
                return false;
        }
        if (m.bits > kMaxPdoBits) {
            error = entryText(m.index, m.sub) + " takes " + std::to_string(m.bits) + " bits, a PDO carries "
                    + std::to_string(kMaxPdoBits);
            return false;
        }
        mapping.objects.push_back(m);
    }
    if (mapping.bits() > kMaxPdoBits) {
        error = "the objects take " + std::to_string(mapping.bits()) + " bits, a PDO carries "
                + std::to_string(kMaxPdoBits);
        return false;
    }
    if (direction == PdoDirection::Receive && (options.inhibitTime || options.syncStart)) {
        error = "an RPDO has no inhibit time and no SYNC start value";
        return false;
    }
    // The mask covers bits 11 to 28, the part of the identifier that only an extended frame has.
    // Without the extended flag 0x800 is refused and 0x7FF passes; the flag bits above are not
    // looked at.
    if (options.cobId && !(*options.cobId & kPdoExtended) && (*options.cobId & 0x1FFFF800u)) {
        error = "COB-ID " + hex32(*options.cobId) + ": an 11-bit identifier above 0x7FF";
        return false;
    }
    return true;
}

}  // namespace

bool mapPdo(Network &net, int node, const DataSheet &sheet, PdoDirection direction, int number,
            const std::vector<MappedObject> &objects, const PdoOptions &options, PdoMapResult &result)
{
    result = PdoMapResult();
    // Used only before the first write, so its promise that nothing was written holds.
    const auto refuse = [&result](const std::string &why) {
        result.error = why + "; " + kRefusedText;
        return false;
    };
    if (!pdoNumberFits(number))
        return refuse("PDO number " + std::to_string(number) + " is not within 1 to " + std::to_string(kMaxPdoNumber));
    const std::string name = pdoName(direction, number);
    PdoMapping mapping;
    std::string why;
    if (!checkObjects(sheet, direction, objects, options, mapping, why))
        return refuse(name + ": " + why);

    const uint16_t comm = pdoCommunicationIndex(direction, number);
    const uint16_t map = pdoMappingIndex(direction, number);
    std::vector<uint8_t> d;
    Outcome o = net.read(node, comm, 1, d);
    if (o.ok && d.size() != 4)
        o = Outcome{false, 0, 0, "answer of " + std::to_string(d.size()) + " bytes"};
    if (!o.ok)
        return refuse("node " + std::to_string(node) + " has no " + name + " (reading its COB-ID " + entryText(comm, 1)
                      + ": " + o.text + ")");
    // Kept for later: it tells whether the PDO has to be made invalid first, and supplies the
    // COB-ID at the end when the options give none.
    const uint32_t original = u32Of(d);
    // The count itself is not used; the read shows that the mapping exists before anything on the
    // device is changed.
    o = net.read(node, map, 0, d);
    if (!o.ok)
        return refuse("node " + std::to_string(node) + " has no mapping for " + name + " (reading " + entryText(map, 0)
                      + ": " + o.text + ")");

    // Every step from here on is a write; the first the device refuses
    // ends the procedure.
    const auto step = [&](const std::string &what, uint16_t index, uint8_t sub, const std::vector<uint8_t> &bytes) {
        // A refused write returns false and each caller stops there. Nothing is rolled back, so a
        // failure halfway can leave the PDO invalid; result.steps lists what the device accepted
        // and result.written tells whether anything was.
        const Outcome w = net.write(node, index, sub, bytes);
        if (!w.ok) {
            result.error = name + ": " + what + ": " + w.text;
            return false;
        }
        result.written = true;
        result.steps.push_back(what);
        return true;
    };
    // CANopen lets a mapping be changed only while the PDO is invalid and its count is 0, hence
    // the order: invalid, count 0, entries, count, valid. A PDO that is invalid already needs no
    // first write.
    if (!(original & kPdoInvalid)
        && !step("making the PDO invalid (COB-ID " + hex32(original | kPdoInvalid) + ")", comm, 1,
                 bytesOf(original | kPdoInvalid, 4)))
        return false;
    if (!step("setting the mapping count to 0", map, 0, {0}))
        return false;
    for (size_t i = 0; i < mapping.objects.size(); ++i) {
        const MappedObject &m = mapping.objects[i];
        if (!step("writing mapped object " + std::to_string(i + 1) + " (" + hex32(m.entry()) + ")", map,
                  static_cast<uint8_t>(i + 1), bytesOf(m.entry(), 4)))
            return false;
    }
    const size_t count = mapping.objects.size();
    // The count goes in after its entries because it puts them into force. An empty mapping is
    // finished with the 0 written above.
    if (count && !step("setting the mapping count to " + std::to_string(count), map, 0, {static_cast<uint8_t>(count)}))
        return false;
    if (options.transmissionType
        && !step("writing the transmission type " + std::to_string(*options.transmissionType), comm, 2,
                 {*options.transmissionType}))
        return false;
    if (options.inhibitTime
        && !step("writing the inhibit time " + std::to_string(*options.inhibitTime), comm, 3,
                 bytesOf(*options.inhibitTime, 2)))
        return false;
    if (options.eventTimer
        && !step("writing the event timer " + std::to_string(*options.eventTimer), comm, 5,
                 bytesOf(*options.eventTimer, 2)))
        return false;
    if (options.syncStart
        && !step("writing the SYNC start value " + std::to_string(*options.syncStart), comm, 6, {*options.syncStart}))
        return false;
    // The invalid bit is cleared whether the COB-ID comes from the options or from the device, so
    // success leaves the PDO valid even if it was not before. This write comes last so that the
    // PDO does not run with half its settings.
    const uint32_t cob = (options.cobId ? *options.cobId : original) & ~kPdoInvalid;
    return step("making the PDO valid (COB-ID " + hex32(cob) + ")", comm, 1, bytesOf(cob, 4));
}

Outcome disablePdo(Network &net, int node, PdoDirection direction, int number)
{
    if (!pdoNumberFits(number))
        return Outcome{false, 0, 0,
                       "PDO number " + std::to_string(number) + " is not within 1 to " + std::to_string(kMaxPdoNumber)};
    const uint16_t comm = pdoCommunicationIndex(direction, number);
    std::vector<uint8_t> d;
    Outcome o = net.read(node, comm, 1, d);
    if (o.ok && d.size() != 4)
        o = Outcome{false, 0, 0, "answer of " + std::to_string(d.size()) + " bytes"};
    if (!o.ok) {
        o.text = pdoName(direction, number) + ": reading the COB-ID: " + o.text;
        return o;
    }
    const uint32_t cob = u32Of(d);
    // A PDO that is already invalid is a success without a write.
    if (cob & kPdoInvalid)
        return Outcome();
    // Only the invalid bit is added. The identifier stays in the device, where mapPdo finds it
    // again when no new COB-ID is given.
    o = net.write(node, comm, 1, bytesOf(cob | kPdoInvalid, 4));
    if (!o.ok)
        o.text = pdoName(direction, number) + ": making the PDO invalid: " + o.text;
    return o;
}

}  // namespace tnet
