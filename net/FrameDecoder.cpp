#include "net/FrameDecoder.h"

#include <cstdio>

#include "co/co_protocol.h"

namespace tnet {

namespace {

std::string fmt(const char *f, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
           | (static_cast<uint32_t>(p[3]) << 24);
}

std::string nodeText(unsigned node)
{
    return node ? fmt("node %u", node) : std::string("all nodes");
}

std::string nmtCommand(const Frame &f)
{
    if (f.length < 2)
        return "NMT (short frame)";
    const char *name = co_nmt_command_name(f.data[0]);
    if (!name)
        return fmt("NMT unknown command 0x%02X, ", f.data[0]) + nodeText(f.data[1]);
    return std::string("NMT ") + name + ", " + nodeText(f.data[1]);
}

std::string objectText(const Frame &f)
{
    if (f.length < 4)
        return "(short frame)";
    return fmt("0x%04X:%02X", le16(f.data + 1), f.data[3]);
}

std::string sizeText(const Frame &f)
{
    // Expedited: the size indication gives 4 - n bytes; else a size word.
    const uint8_t cs = f.data[0];
    if (cs & 0x02)
        return (cs & 0x01) ? fmt(", expedited %u bytes", 4 - ((cs >> 2) & 3)) : ", expedited";
    if ((cs & 0x01) && f.length >= 8)
        return fmt(", %u bytes follow", le32(f.data + 4));
    return ", segmented";
}

std::string abortText(const Frame &f)
{
    return "abort " + objectText(f) + (f.length >= 8 ? fmt(" code 0x%08X", le32(f.data + 4)) : "");
}

std::string sdoRequest(const Frame &f, unsigned node)
{
    const std::string head = fmt("SDO request node %u: ", node);
    if (f.length < 1)
        return head + "(empty frame)";
    const uint8_t cs = f.data[0];
    switch (cs >> 5) {
    case 0: return head + fmt("download segment, toggle %u", (cs >> 4) & 1) + ((cs & 1) ? " (last)" : "");
    case 1: return head + "download " + objectText(f) + sizeText(f);
    case 2: return head + "upload " + objectText(f);
    case 3: return head + fmt("upload segment, toggle %u", (cs >> 4) & 1);
    case 4: return head + abortText(f);
    case 5: return head + "block upload " + objectText(f);
    case 6: return head + "block download " + objectText(f);
    default: return head + fmt("unknown command 0x%02X", cs);
    }
}

std::string sdoAnswer(const Frame &f, unsigned node)
{
    const std::string head = fmt("SDO answer node %u: ", node);
    if (f.length < 1)
        return head + "(empty frame)";
    const uint8_t cs = f.data[0];
    switch (cs >> 5) {
    case 0: return head + fmt("upload segment, toggle %u", (cs >> 4) & 1) + ((cs & 1) ? " (last)" : "");
    case 1: return head + fmt("download segment confirmed, toggle %u", (cs >> 4) & 1);
    case 2: return head + "upload " + objectText(f) + sizeText(f);
    case 3: return head + "download " + objectText(f) + " confirmed";
    case 4: return head + abortText(f);
    case 5: return head + "block download " + objectText(f);
    case 6: return head + "block upload " + objectText(f);
    default: return head + fmt("unknown command 0x%02X", cs);
    }
}

}  // namespace

std::string nmtStateName(uint8_t state)
{
    switch (state & 0x7F) {
    case CO_NMT_STATE_BOOTUP:
    case CO_NMT_STATE_STOPPED:
    case CO_NMT_STATE_OPERATIONAL:
    case CO_NMT_STATE_PREOPERATIONAL: return co_nmt_state_name(state);
    default: return "";
    }
}

std::string emcyMeaning(uint16_t code)
{
    return co_emcy_text(code);
}

std::string decodeFrame(const Frame &f)
{
    const uint32_t id = f.id & 0x7FF;
    const unsigned node = id & 0x7F;
    if (id == 0x000)
        return nmtCommand(f);
    if (id == 0x080)
        return f.length >= 1 ? fmt("SYNC counter %u", f.data[0]) : "SYNC";
    if (id > 0x080 && id < 0x100) {
        if (f.length < 3)
            return fmt("EMCY node %u (short frame)", node);
        const uint16_t code = le16(f.data);
        return fmt("EMCY node %u: error code 0x%04X, register 0x%02X", node, code, f.data[2]) + " (" + emcyMeaning(code)
               + ")";
    }
    if (id == 0x100)
        return "TIME";
    if (node != 0) {
        switch (id & 0x780) {
        case 0x180: return fmt("TPDO1 node %u", node);
        case 0x200: return fmt("RPDO1 node %u", node);
        case 0x280: return fmt("TPDO2 node %u", node);
        case 0x300: return fmt("RPDO2 node %u", node);
        case 0x380: return fmt("TPDO3 node %u", node);
        case 0x400: return fmt("RPDO3 node %u", node);
        case 0x480: return fmt("TPDO4 node %u", node);
        case 0x500: return fmt("RPDO4 node %u", node);
        case 0x580: return sdoAnswer(f, node);
        case 0x600: return sdoRequest(f, node);
        case 0x700:
            if (f.length < 1)
                return fmt("node guarding request node %u", node);
            if (f.data[0] == 0x00)
                return fmt("boot-up node %u", node);
            {
                const std::string state = nmtStateName(f.data[0]);
                return fmt("heartbeat node %u: ", node)
                       + (state.empty() ? fmt("unknown state 0x%02X", f.data[0]) : state);
            }
        default: break;
        }
    }
    if (id == 0x7E4)
        return "LSS answer";
    if (id == 0x7E5)
        return "LSS request";
    return "";
}

FrameKind frameKind(const Frame &f)
{
    const uint32_t id = f.id & 0x7FF;
    const unsigned node = id & 0x7F;
    if (id == 0x000)
        return FrameKind::Nmt;
    if (id == 0x080)
        return FrameKind::Sync;
    if (id > 0x080 && id < 0x100)
        return FrameKind::Emcy;
    if (id == 0x100)
        return FrameKind::Time;
    if (id == 0x7E4 || id == 0x7E5)
        return FrameKind::Lss;
    if (node != 0) {
        const uint32_t function = id & 0x780;
        if (function >= 0x180 && function <= 0x500)
            return FrameKind::Pdo;
        if (function == 0x580 || function == 0x600)
            return FrameKind::Sdo;
        if (function == 0x700)
            return FrameKind::Heartbeat;
    }
    return FrameKind::Other;
}

int frameNode(const Frame &f)
{
    switch (frameKind(f)) {
    case FrameKind::Nmt: return f.length >= 2 ? f.data[1] : -1;
    case FrameKind::Emcy:
    case FrameKind::Pdo:
    case FrameKind::Sdo:
    case FrameKind::Heartbeat: return static_cast<int>(f.id & 0x7F);
    default: return -1;
    }
}

std::string candumpLine(const std::string &ifname, const Frame &f)
{
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%s  %03X   [%d] ", ifname.c_str(), f.id & 0x7FF, f.length);
    for (int i = 0; i < f.length && i < 8 && n > 0 && n < static_cast<int>(sizeof buf) - 4; ++i)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02X", f.data[i]);
    return buf;
}

}  // namespace tnet
