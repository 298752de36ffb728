// Arbitrary CAN frames for a simulated node (SDO server, NMT slave) and for
// the gateway's SDO client in every phase: no crash, no out-of-bounds access.
// Input: records of 11 bytes, identifier (16 bits, bit 15 extended format,
// bit 14 remote request), length code, eight data bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/SimNode.h"
#include "sim/SimSdoClient.h"

using namespace tsim;

// Builds one small object dictionary and uses it for a simulated node and four SDO clients, each
// put into a different transfer before the first input record: upload, download of 20 bytes,
// download of nothing, block upload. Every record becomes one CAN frame that goes to the node and
// to all four clients, followed by their timer ticks. What they send is collected but not fed
// back, so replies come from the input alone.
static CSimDictionary makeDictionary()
{
    CSimDictionary d;
    struct {
        WORD index;
        BYTE sub;
        int type;
        int access;
        const char *def;
    } e[] = {
        {0x1000, 0, CO_TYPE_UNSIGNED32, acRO, "0x191"},
        {0x1017, 0, CO_TYPE_UNSIGNED16, acRW, "0"},
        {0x2000, 0, CO_TYPE_INTEGER64, acRW, "-1"},
        {0x2001, 0, CO_TYPE_VISIBLE_STRING, acRW, "text"},
        {0x2002, 0, CO_TYPE_DOMAIN, acRW, ""},
        {0x2003, 0, CO_TYPE_UNSIGNED8, acWO, "1"},
        {0x2010, 0, CO_TYPE_DOMAIN, acRW, "000102030405060708090A0B0C0D0E0F101112131415"},
    };
    for (auto &x : e) {
        SimEntry s;
        s.index = x.index;
        s.subIndex = x.sub;
        s.dataType = x.type;
        s.access = x.access;
        co::parseDefaultValue(x.type, x.def, 5, s.defaultValue);
        s.value = s.defaultValue;
        d.add(s);
    }
    return d;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built on the first input only and const; node and clients are new for every input, so a
    // crash depends on one input.
    static const CSimDictionary dict = makeDictionary();
    CSimNode node(5, dict);
    std::vector<SimOutFrame> out;
    node.start(0, out);
    CSimSdoClient clients[4];
    std::vector<can_frame> cout;
    std::vector<BYTE> payload(20, 0x5A);
    clients[0].startUpload(5, 0x2010, 0, 0, cout);
    clients[1].startDownload(5, 0x2002, 0, payload, 0, cout);
    clients[2].startDownload(5, 0x2000, 0, std::vector<BYTE>(), 0, cout);
    clients[3].startBlockUpload(5, 0x2010, 0, 0, cout);
    uint64_t now = 0;
    for (size_t off = 0; off + 11 <= size; off += 11) {
        can_frame f;
        memset(&f, 0, sizeof f);
        // Low byte first: 0x05 0x86 gives 0x8605, an extended frame with identifier 0x605. Bits 11
        // to 13 are dropped.
        const uint16_t id = uint16_t(data[off] | data[off + 1] << 8);
        f.can_id = (id & 0x7FF) | ((id & 0x8000) ? CAN_EFF_FLAG : 0) | ((id & 0x4000) ? CAN_RTR_FLAG : 0);
        f.can_dlc = data[off + 2];
        memcpy(f.data, data + off + 3, 8);
        // At most 15 a record, so the node's tick clock jumps by up to 600 and the clients' by up
        // to 150.
        now += data[off + 2] & 0x0F;
        node.onFrame(f, now, out);
        node.onTick(now * 40, out);
        for (auto &c : clients) {
            c.onFrame(f, now, cout);
            c.onTick(now * 10, cout);
        }
        if (out.size() > 4096)
            out.clear();
        if (cout.size() > 4096)
            cout.clear();
    }
    return 0;
}
