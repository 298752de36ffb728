// The first byte chooses the reader: 0 a data sheet / DCF text, also
// applied to a simulated dictionary, 1 a CAN frame (identifier in the next
// two bytes), anything else a value text for every data type as a data
// sheet writes it, and the bytes formatted back.
//
// The simulated dictionary holds every entry of the file with its default
// value and access; it refuses nothing it has.  After the apply it holds
// exactly the file's values (or, where the device's value formats alike,
// that one) for the entries apply writes and its old values for every
// other entry, or, when the apply was refused, nothing changed at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "co/co_protocol.h"
#include "net/Commissioning.h"
#include "net/DataSheet.h"
#include "net/FrameDecoder.h"
#include "net/NetValue.h"

namespace {

using Values = std::map<tnet::EntryKey, std::vector<uint8_t>>;

class Dictionary : public tnet::NodeIo
{
public:
    explicit Dictionary(const tnet::DataSheet &sheet)
    {
        for (const auto &e : sheet.entries) {
            const tnet::ValueType *type = tnet::typeByDataType(e.dataType);
            std::vector<uint8_t> bytes;
            std::string why;
            if (type && !tnet::parseSheetValue(*type, e.defaultValue, 5, bytes, why))
                bytes.assign(static_cast<size_t>(type->size), 0);
            const tnet::EntryKey key(e.index, e.sub);
            if (values.count(key))
                continue;
            values[key] = bytes;
            access[key] = e.access;
        }
    }
    tnet::Outcome read(uint16_t index, uint8_t sub, std::vector<uint8_t> &data) override
    {
        const auto it = values.find(tnet::EntryKey(index, sub));
        if (it == values.end())
            return tnet::Outcome{false, 0, static_cast<long>(CO_ABORT_NO_OBJECT), "no object"};
        if (access[it->first] == tnet::sheetWO)
            return tnet::Outcome{false, 0, static_cast<long>(CO_ABORT_READ_WRITE_ONLY), "write only"};
        data = it->second;
        return tnet::Outcome();
    }
    tnet::Outcome write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data) override
    {
        const auto it = values.find(tnet::EntryKey(index, sub));
        if (it == values.end())
            return tnet::Outcome{false, 0, static_cast<long>(CO_ABORT_NO_OBJECT), "no object"};
        ++writes;
        it->second = data;
        return tnet::Outcome();
    }
    Values values;
    std::map<tnet::EntryKey, int> access;
    size_t writes = 0;
};

void applyToDictionary(const tnet::DataSheet &sheet)
{
    Dictionary device(sheet);
    const Values before = device.values;
    tnet::ApplyOptions options;
    options.force = true;
    tnet::ApplyResult result;
    tnet::applyConfiguration(device, 5, sheet, options, result);
    if (result.refused) {
        if (device.values != before || device.writes != 0)
            std::abort();
        return;
    }
    // The device refuses nothing it has, so nothing may fail.
    if (result.failed != 0 || result.stopped)
        std::abort();
    Values wanted;
    for (const auto &e : sheet.entries) {
        const tnet::ValueType *type = tnet::typeByDataType(e.dataType);
        std::vector<uint8_t> bytes;
        std::string why;
        bool noValue = false;
        if (e.hasParameterValue && e.writable() && e.index != 0x1010 && e.index != 0x1011 && type
            && tnet::parseDcfValue(*type, e.parameterValue, 5, bytes, why, noValue))
            wanted[tnet::EntryKey(e.index, e.sub)] = bytes;
    }
    for (const auto &v : device.values) {
        const auto w = wanted.find(v.first);
        if (w == wanted.end()) {
            if (v.second != before.at(v.first))
                std::abort();
            continue;
        }
        const tnet::SheetEntry *e = sheet.find(v.first.first, v.first.second);
        const tnet::ValueType *type = tnet::typeByDataType(e->dataType);
        if (tnet::formatValue(*type, v.second) != tnet::formatValue(*type, w->second))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] == 0) {
        tnet::DataSheet sheet;
        std::string error;
        if (sheet.parse(rest, "fuzz", error)) {
            std::map<tnet::EntryKey, std::string> values;
            for (const auto &e : sheet.entries)
                values[tnet::EntryKey(e.index, e.sub)] = e.defaultValue;
            (void)sheet.dcfText(values, 1);
            applyToDictionary(sheet);
        }
    } else if (data[0] == 1) {
        if (size < 3)
            return 0;
        tnet::Frame f;
        f.id = static_cast<uint32_t>(data[1] | (data[2] << 8));
        f.length = static_cast<int>(size - 3 > 8 ? 8 : size - 3);
        std::memcpy(f.data, data + 3, static_cast<size_t>(f.length));
        const std::string meaning = tnet::decodeFrame(f);
        (void)tnet::candumpLine("can0", f);
        // The monitor's filter: a node-id of the frame's own, and a kind
        // that agrees with the decoded meaning.
        const int node = tnet::frameNode(f);
        if (node < -1 || node > 255)
            std::abort();
        if (tnet::frameKind(f) == tnet::FrameKind::Emcy && meaning.rfind("EMCY", 0) != 0)
            std::abort();
    } else {
        for (int type = 1; type <= 0x1B; ++type) {
            const tnet::ValueType *t = tnet::typeByDataType(type);
            if (!t)
                continue;
            std::vector<uint8_t> bytes;
            std::string error;
            if (tnet::parseSheetValue(*t, rest, 5, bytes, error))
                (void)tnet::formatValue(*t, bytes);
            (void)tnet::formatValue(*t, std::vector<uint8_t>(rest.begin(), rest.end()));
        }
    }
    return 0;
}
