// The first byte chooses the reader: 0 a data sheet / DCF text, 1 a CAN
// frame (identifier in the next two bytes), anything else a value text for
// every data type as a data sheet writes it, and the bytes formatted back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/DataSheet.h"
#include "net/FrameDecoder.h"
#include "net/NetValue.h"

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
