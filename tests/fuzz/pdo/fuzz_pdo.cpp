// A mapping and a frame from the input: the first byte counts the objects
// (up to 71, beyond what a PDO maps), each object takes two bytes (its bit
// length, 0 to 255, and its data type from a table that has dummies,
// booleans, integers of every width, reals and types without a value
// form), the rest is the frame.
//
// The decoder either refuses with a reason and no values, or gives one value
// per object that is no dummy, each within its bits, at rising offsets;
// encoding those values and decoding the result gives the same values; and
// the text of each value reads back as the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "co/co_protocol.h"
#include "net/Pdo.h"

namespace {

struct Kind {
    int dataType;
    bool dummy;  // mapped as a dummy: its index is the data type
};
const Kind kKinds[] = {
    {0, false},
    {CO_TYPE_BOOLEAN, true},
    {CO_TYPE_INTEGER8, true},
    {CO_TYPE_UNSIGNED8, true},
    {CO_TYPE_UNSIGNED32, true},
    {CO_TYPE_BOOLEAN, false},
    {CO_TYPE_INTEGER8, false},
    {CO_TYPE_INTEGER16, false},
    {CO_TYPE_INTEGER24, false},
    {CO_TYPE_INTEGER32, false},
    {CO_TYPE_INTEGER64, false},
    {CO_TYPE_UNSIGNED8, false},
    {CO_TYPE_UNSIGNED16, false},
    {CO_TYPE_UNSIGNED40, false},
    {CO_TYPE_UNSIGNED64, false},
    {CO_TYPE_REAL32, false},
    {CO_TYPE_REAL64, false},
    {CO_TYPE_VISIBLE_STRING, false},
    {CO_TYPE_DOMAIN, false},
};

void require(bool condition)
{
    if (!condition)
        std::abort();
}

uint64_t lowBits(unsigned bits)
{
    return bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t count = data[0] % 72;
    if (size < 1 + 2 * count)
        return 0;
    tnet::PdoMapping mapping;
    for (size_t i = 0; i < count; ++i) {
        const Kind &kind = kKinds[data[2 + 2 * i] % (sizeof kKinds / sizeof kKinds[0])];
        tnet::MappedObject m;
        // Objects that are no dummy sit at 0x2000 + i.
        m.index = static_cast<uint16_t>(kind.dummy ? kind.dataType : 0x2000 + i);
        m.sub = static_cast<uint8_t>(i);
        m.bits = data[1 + 2 * i];
        m.dataType = kind.dataType;
        mapping.objects.push_back(m);
    }
    const uint8_t *frame = data + 1 + 2 * count;
    const int length = static_cast<int>(size - 1 - 2 * count);

    std::vector<tnet::PdoValue> values;
    std::string error;
    if (!tnet::decodePdo(mapping, frame, length, values, error)) {
        require(!error.empty() && values.empty());
        return 0;
    }
    require(error.empty());
    size_t real = 0;
    for (const auto &m : mapping.objects)
        real += !m.dummy();
    require(values.size() == real);
    unsigned last = 0;
    for (const auto &v : values) {
        require(v.bits >= 1 && v.bits <= 64 && v.offset + v.bits <= 64);
        require(v.offset >= last);
        last = v.offset + v.bits;
        require((v.raw & ~lowBits(v.bits)) == 0);
        require(!v.text.empty());
    }

    std::vector<uint8_t> encoded;
    require(tnet::encodePdo(mapping, values, encoded, error));
    require(encoded.size() == (mapping.bits() + 7) / 8 && encoded.size() <= static_cast<size_t>(length));
    std::vector<tnet::PdoValue> again;
    require(tnet::decodePdo(mapping, encoded.data(), static_cast<int>(encoded.size()), again, error));
    require(again.size() == values.size());
    for (size_t i = 0; i < values.size(); ++i)
        require(again[i].raw == values[i].raw && again[i].text == values[i].text);

    size_t next = 0;
    for (const auto &m : mapping.objects) {
        if (m.dummy())
            continue;
        const tnet::PdoValue &v = values[next++];
        if (v.kind == tnet::PdoValueKind::Real && !std::isfinite(v.real))
            continue;
        tnet::PdoValue parsed;
        require(tnet::parsePdoValue(m, v.text, parsed, error));
        require(parsed.text == v.text);
        if (v.kind != tnet::PdoValueKind::Boolean)
            require(parsed.raw == v.raw);
    }
    return 0;
}
