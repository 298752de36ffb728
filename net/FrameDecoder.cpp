/*
 * Names CANopen frames in words, sorts them into kinds, tells their node and prints them as
 * candump does. decodeFrame splits the identifier into a function (bits 7 to 10) and a node (bits
 * 0 to 6) and passes SDO frames to sdoRequest or sdoAnswer, which pick a helper by the top three
 * bits of the first byte. The data segments of a block transfer carry no such command, so
 * SdoBlockTracker follows each node's transfer and marks them. Its observe has to see the frames
 * in bus order, each before its decodeFrame call, which takes the result as context.
 */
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
    // Each byte is widened before the shift: p[3] would promote to int, and a value of 0x80 or
    // more shifted by 24 does not fit into that.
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
    // The index sits in bytes 1 and 2, low byte first, and the sub-index in byte 3: 40 18 10 02
    // gives 0x1018:02.
    if (f.length < 4)
        return "(short frame)";
    return fmt("0x%04X:%02X", le16(f.data + 1), f.data[3]);
}

std::string sizeText(const Frame &f)
{
    // Expedited: the size indication gives 4 - n bytes; else a size word.
    const uint8_t cs = f.data[0];
    // Example: 0x4B has both low bits set and 2 in bits 2 and 3, so 4 - 2 = 2 bytes. Without the
    // size bit an expedited frame does not tell how many bytes count, so no number is given.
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

std::string crcFlag(uint8_t cs)
{
    return (cs & 0x04) ? ", CRC" : "";
}

// The end of a block transfer: bytes of the last segment that hold data
// (seven less the count in bits 2 to 4) and the CRC of the whole value.
std::string blockEnd(const Frame &f, const char *what)
{
    // 0xC9 has 2 in bits 2 to 4, so 5 of the last segment's 7 bytes hold data.
    const unsigned used = 7 - ((f.data[0] >> 2) & 7);
    std::string s = what + fmt(" end, %u bytes in the last segment", used);
    if (f.length >= 3)
        s += fmt(", CRC 0x%04X", le16(f.data + 1));
    return s;
}

std::string blockAck(const Frame &f, const char *what)
{
    if (f.length < 3)
        return std::string(what) + " acknowledge (short frame)";
    return std::string(what) + fmt(" acknowledge, sequence %u, block size %u", f.data[1], f.data[2]);
}

std::string blockDownloadRequest(const Frame &f)
{
    const uint8_t cs = f.data[0];
    if (cs & 0x01)
        return blockEnd(f, "block download");
    std::string s = "block download " + objectText(f);
    if ((cs & 0x02) && f.length >= 8)
        s += fmt(", %u bytes", le32(f.data + 4));
    return s + crcFlag(cs);
}

std::string blockUploadRequest(const Frame &f)
{
    const uint8_t cs = f.data[0];
    // Bits 0 and 1 tell the client's four upload commands apart. A request needs six bytes to show
    // block size (byte 4) and threshold (byte 5); a shorter one is still named, without them.
    switch (cs & 0x03) {
    case 0:
        if (f.length < 6)
            return "block upload " + objectText(f) + crcFlag(cs);
        return "block upload " + objectText(f) + fmt(", block size %u, switch threshold %u", f.data[4], f.data[5])
               + crcFlag(cs);
    case 1: return "block upload end confirmed";
    case 2: return blockAck(f, "block upload");
    default: return "block upload start";
    }
}

std::string blockDownloadAnswer(const Frame &f)
{
    const uint8_t cs = f.data[0];
    switch (cs & 0x03) {
    case 0:
        return "block download " + objectText(f) + " confirmed"
               + (f.length >= 5 ? fmt(", block size %u", f.data[4]) : std::string()) + crcFlag(cs);
    case 1: return "block download end confirmed";
    case 2: return blockAck(f, "block download");
    default: return fmt("unknown command 0x%02X", cs);
    }
}

std::string blockUploadAnswer(const Frame &f)
{
    const uint8_t cs = f.data[0];
    if (cs & 0x01)
        return blockEnd(f, "block upload");
    std::string s = "block upload " + objectText(f);
    if ((cs & 0x02) && f.length >= 8)
        s += fmt(", %u bytes", le32(f.data + 4));
    return s + crcFlag(cs);
}

std::string blockSegment(const Frame &f, unsigned node)
{
    // The identifier gives the direction: 0x600 + node comes from the client, so the segment
    // belongs to a download. The first byte holds the sequence number in its low seven bits and
    // the last mark in bit 7: 0x83 is segment 3, the last.
    const bool download = (f.id & 0x780) == 0x600;
    const uint8_t b = f.length >= 1 ? f.data[0] : 0;
    return fmt(download ? "SDO request node %u: block download segment %u"
                        : "SDO answer node %u: block upload segment %u",
               node, b & 0x7Fu)
           + ((b & 0x80) ? " (last)" : "");
}

std::string sdoRequest(const Frame &f, unsigned node)
{
    const std::string head = fmt("SDO request node %u: ", node);
    if (f.length < 1)
        return head + "(empty frame)";
    const uint8_t cs = f.data[0];
    // The top three bits are the command: 0x40 >> 5 = 2 is an upload, 0x70 >> 5 = 3 an upload
    // segment, with toggle 1 from bit 4.
    switch (cs >> 5) {
    case 0: return head + fmt("download segment, toggle %u", (cs >> 4) & 1) + ((cs & 1) ? " (last)" : "");
    case 1: return head + "download " + objectText(f) + sizeText(f);
    case 2: return head + "upload " + objectText(f);
    case 3: return head + fmt("upload segment, toggle %u", (cs >> 4) & 1);
    case 4: return head + abortText(f);
    case 5: return head + blockUploadRequest(f);
    case 6: return head + blockDownloadRequest(f);
    default: return head + fmt("unknown command 0x%02X", cs);
    }
}

std::string sdoAnswer(const Frame &f, unsigned node)
{
    const std::string head = fmt("SDO answer node %u: ", node);
    if (f.length < 1)
        return head + "(empty frame)";
    const uint8_t cs = f.data[0];
    // The same numbers mean other things from the server: 1 confirms a download segment here but
    // starts a download in a request, and 5 and 6 change sides between block download and block
    // upload.
    switch (cs >> 5) {
    case 0: return head + fmt("upload segment, toggle %u", (cs >> 4) & 1) + ((cs & 1) ? " (last)" : "");
    case 1: return head + fmt("download segment confirmed, toggle %u", (cs >> 4) & 1);
    case 2: return head + "upload " + objectText(f) + sizeText(f);
    case 3: return head + "download " + objectText(f) + " confirmed";
    case 4: return head + abortText(f);
    case 5: return head + blockDownloadAnswer(f);
    case 6: return head + blockUploadAnswer(f);
    default: return head + fmt("unknown command 0x%02X", cs);
    }
}

}  // namespace

std::string nmtStateName(uint8_t state)
{
    // Matched without bit 7, which toggles in node guarding answers: 0x85 is taken as state 0x05.
    // An unlisted state gives an empty text, which decodeFrame replaces by the number.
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

namespace {

// A remote request asks for the frame of its identifier; its data bytes
// mean nothing.
std::string remoteRequest(const Frame &f)
{
    const uint32_t id = f.id & 0x7FF;
    const unsigned node = id & 0x7F;
    switch (frameKind(f)) {
    case FrameKind::Heartbeat: return fmt("node guarding request node %u", node);
    // The copy has no data and no remote flag; with the flag set decodeFrame would call this
    // function again without end.
    case FrameKind::Pdo: return decodeFrame(Frame{f.id, 0, {}, false, false}) + ", remote request";
    default: return "remote request";
    }
}

}  // namespace

std::string decodeFrame(const Frame &f, FrameContext context)
{
    if (f.extended)
        return f.rtr ? "remote request" : "";
    if (f.rtr)
        return remoteRequest(f);
    const uint32_t id = f.id & 0x7FF;
    const unsigned node = id & 0x7F;
    // Asked before the commands are decoded: download segment 64 starts with 0x40, which
    // sdoRequest would read as an upload request. The context is ignored on identifiers outside
    // the two SDO ranges.
    if (context == FrameContext::BlockSegment && node != 0 && ((id & 0x780) == 0x580 || (id & 0x780) == 0x600))
        return blockSegment(f, node);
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

// Repeats the identifier ranges of decodeFrame, so the two must be changed together. The remote
// flag is not looked at: remoteRequest relies on getting the kind of the frame that is asked for.
FrameKind frameKind(const Frame &f)
{
    if (f.extended)
        return FrameKind::Other;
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
    // The node of an NMT command is its target in byte 1, where 0 means all nodes. -1 is left for
    // commands too short to name one and for kinds without a node.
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
    int n = f.extended ? std::snprintf(buf, sizeof buf, "%s  %08X   [%d] ", ifname.c_str(), f.id & 0x1FFFFFFF, f.length)
                       : std::snprintf(buf, sizeof buf, "%s  %03X   [%d] ", ifname.c_str(), f.id & 0x7FF, f.length);
    if (f.rtr)
        return std::string(n > 0 ? buf : "") + " R";
    // snprintf returns the length it wanted, so a long interface name can make n larger than buf;
    // the bound stops the loop before the remaining size wraps. Four bytes are kept for a blank,
    // two digits and the terminator.
    for (int i = 0; i < f.length && i < 8 && n > 0 && n < static_cast<int>(sizeof buf) - 4; ++i)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %02X", f.data[i]);
    return buf;
}

FrameContext SdoBlockTracker::observe(const Frame &f)
{
    if (f.extended || f.rtr || f.length < 1)
        return FrameContext::Plain;
    const uint32_t function = f.id & 0x780;
    const unsigned node = f.id & 0x7F;
    if (node == 0 || (function != 0x580 && function != 0x600))
        return FrameContext::Plain;
    // node is 1 to 127 here. Client and server frames share one Node, since the commands of one
    // side move the phase by which the other side's segments are judged.
    Node &n = m_nodes[node];
    return function == 0x600 ? fromClient(n, f) : fromServer(n, f);
}

void SdoBlockTracker::reset()
{
    for (Node &n : m_nodes)
        n = Node();
}

// Frames of the client (0x600 + node): the download's segments, and the
// commands of both directions.
FrameContext SdoBlockTracker::fromClient(Node &n, const Frame &f)
{
    const uint8_t cs = f.data[0];
    // 0x80 would be the last segment numbered 0, which does not exist:
    // it is an abort.
    if (n.phase == DownSegments && cs != 0x80) {
        // Set anew by each segment, so a sub-block sent again does not keep the mark of its first
        // sending.
        n.lastSeen = (cs & 0x80) != 0;
        n.lastSeq = cs & 0x7F;
        return FrameContext::BlockSegment;
    }
    switch (cs >> 5) {
    // A download goes to DownRequested here, to DownSegments on the server's answer, to DownEnding
    // on the acknowledge of the last segment or the end command, and to Idle on the server's end
    // confirmation.
    case 6: n.phase = (cs & 0x01) ? DownEnding : DownRequested; break;
    case 5:
        switch (cs & 0x03) {
        case 0: n.phase = UpRequested; break;
        case 1: n.phase = Idle; break;
        case 2:
            // The acknowledge of the last segment ends the sub-blocks; any
            // other asks for the next sub-block (or the rest again).
            if (n.phase == UpSegments && n.lastSeen && f.length >= 2 && f.data[1] == n.lastSeq)
                n.phase = UpEnding;
            // If the last segment was 0x85, an acknowledge of 5 ends the segments. After one of 3,
            // segments 4 and 5 are still to come again, so the mark is dropped and the phase stays
            // UpSegments.
            n.lastSeen = false;
            break;
        default:
            // A start without a request seen before it is ignored, else the server's next answer
            // would be taken for a segment.
            if (n.phase == UpRequested)
                n.phase = UpSegments;
            n.lastSeen = false;
            break;
        }
        break;
    default: n.phase = Idle; break;  // an abort or a transfer of another kind
    }
    return FrameContext::Plain;
}

// Frames of the server (0x580 + node): the upload's segments and the
// answers.
FrameContext SdoBlockTracker::fromServer(Node &n, const Frame &f)
{
    const uint8_t cs = f.data[0];
    // While segments run, the first byte is a sequence number, so 0xC1 is segment 65, marked last,
    // and not the end command. 0x80 goes on to the switch, where it resets the phase to Idle.
    if (n.phase == UpSegments && cs != 0x80) {
        if (cs & 0x80) {
            n.lastSeen = true;
            n.lastSeq = cs & 0x7F;
        }
        return FrameContext::BlockSegment;
    }
    switch (cs >> 5) {
    case 5:
        switch (cs & 0x03) {
        case 0:
            if (n.phase == DownRequested)
                n.phase = DownSegments;
            n.lastSeen = false;
            break;
        case 2:
            if (n.phase == DownSegments && n.lastSeen && f.length >= 2 && f.data[1] == n.lastSeq)
                n.phase = DownEnding;
            n.lastSeen = false;
            break;
        default: n.phase = Idle; break;
        }
        break;
    case 6:
        if (cs & 0x01)
            n.phase = UpEnding;
        // The initiate answer leaves the upload waiting for the client's start.
        break;
    default: n.phase = Idle; break;  // an abort, or a plain upload answer instead of a block
    }
    return FrameContext::Plain;
}

}  // namespace tnet
