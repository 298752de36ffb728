// SDO server and NMT slave of one simulated node (frames in, frames out).
#include "sim/SimNode.h"

#include <cstring>

#include "sim/SimNode_vcsid.h"

namespace tsim {

static WORD le16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
static DWORD le32(const BYTE *p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

CSimNode::CSimNode(BYTE nodeId, const CSimDictionary &dictionary)
    : m_nodeId(nodeId), m_dict(dictionary)
{
    m_dict.restoreDefaults();
}

const char *CSimNode::version()
{
    return VCS_ID;
}

void CSimNode::start(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_dict.restoreDefaults();
    bootUp(nowMs, out);
}

void CSimNode::bootUp(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_xfer = xferNone;
    m_state = nmtInitialisation;
    SimOutFrame o{};
    o.due = nowMs;
    o.frame.can_id = 0x700u + m_nodeId;
    o.frame.can_dlc = 1;
    o.frame.data[0] = 0;
    out.push_back(o);
    m_state = nmtPreOperational;
}

void CSimNode::onFrame(const can_frame &f, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if (f.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG | CAN_RTR_FLAG))
        return;
    if (m_state == nmtInitialisation)
        return;
    const canid_t id = f.can_id & CAN_SFF_MASK;
    if (id == 0) {
        if (f.can_dlc < 2 || (f.data[1] != 0 && f.data[1] != m_nodeId))
            return;
        switch (f.data[0]) {
        case 0x01: m_state = nmtOperational; break;
        case 0x02: m_state = nmtStopped; m_xfer = xferNone; break;
        case 0x80: m_state = nmtPreOperational; break;
        case 0x81: m_dict.restoreDefaults(); bootUp(nowMs, out); break;
        case 0x82: m_dict.restoreDefaults(0x1000, 0x1FFF); bootUp(nowMs, out); break;
        default: break;
        }
        return;
    }
    if (id != 0x600u + m_nodeId || m_state == nmtStopped || m_muted)
        return;
    // SDO requests always carry eight bytes; anything shorter is not one.
    if (f.can_dlc != 8)
        return;
    handleSdo(f, nowMs, out);
}

void CSimNode::onTick(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if (m_xfer != xferNone && nowMs >= m_xDeadline)
        abort(m_xIndex, m_xSub, abortTimeout, nowMs, out);
}

uint64_t CSimNode::nextDeadline() const
{
    return m_xfer == xferNone ? UINT64_MAX : m_xDeadline;
}

void CSimNode::handleSdo(const can_frame &f, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    const BYTE *d = f.data;
    switch (d[0] >> 5) {
    case 0: downloadSegment(d, nowMs, out); break;
    case 1: initiateDownload(d, nowMs, out); break;
    case 2: initiateUpload(d, nowMs, out); break;
    case 3: uploadSegment(d, nowMs, out); break;
    case 4: m_xfer = xferNone; break;   // the client gave up; no answer
    default:
        // Block transfers (5, 6) and the undefined specifier 7.
        abort(le16(d + 1), d[3], abortCommand, nowMs, out);
        break;
    }
}

DWORD CSimNode::lookup(WORD index, BYTE sub, SimEntry *&e)
{
    e = m_dict.find(index, sub);
    if (e)
        return 0;
    return m_dict.hasObject(index) ? abortNoSubIndex : abortNoObject;
}

DWORD CSimNode::checkLength(const SimEntry &e, size_t size, bool sizeKnown) const
{
    const size_t fixed = static_cast<size_t>(typeSize(e.dataType));
    if (fixed) {
        if (!sizeKnown)
            return 0;
        if (size > fixed) return abortLengthHigh;
        if (size < fixed) return abortLengthLow;
        return 0;
    }
    return size > maxValueSize ? DWORD(abortOutOfMemory) : DWORD(0);
}

void CSimNode::initiateDownload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_xfer = xferNone;
    const WORD index = le16(d + 1);
    const BYTE sub = d[3];
    SimEntry *e;
    if (DWORD code = lookup(index, sub, e))
        return abort(index, sub, code, nowMs, out);
    if (!e->writable())
        return abort(index, sub, abortWriteReadOnly, nowMs, out);
    const bool expedited = d[0] & 0x02, sized = d[0] & 0x01;
    if (expedited) {
        size_t size = sized ? 4 - ((d[0] >> 2) & 3) : 4;
        const size_t fixed = static_cast<size_t>(typeSize(e->dataType));
        if (!sized && fixed && fixed <= 4)
            size = fixed;   // unspecified size: the type says how much is meant
        else if (!sized && fixed)
            return abort(index, sub, abortLength, nowMs, out);
        if (DWORD code = checkLength(*e, size, sized))
            return abort(index, sub, code, nowMs, out);
        e->value.assign(d + 4, d + 4 + size);
    } else {
        m_xSizeKnown = sized;
        m_xSize = sized ? le32(d + 4) : 0;
        if (sized) {
            if (DWORD code = checkLength(*e, m_xSize, true))
                return abort(index, sub, code, nowMs, out);
        }
        m_xfer = xferDownload;
        m_xIndex = index;
        m_xSub = sub;
        m_xToggle = 0;
        m_xData.clear();
        m_xDeadline = nowMs + m_delayMs + m_stallMs;
    }
    BYTE r[8] = {0x60, d[1], d[2], d[3], 0, 0, 0, 0};
    respond(r, nowMs, out);
}

void CSimNode::downloadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if (m_xfer != xferDownload)
        return abort(m_xIndex, m_xSub, abortCommand, nowMs, out);
    const BYTE toggle = d[0] & 0x10;
    if (toggle != m_xToggle)
        return abort(m_xIndex, m_xSub, abortToggle, nowMs, out);
    const size_t k = 7 - ((d[0] >> 1) & 7);
    const bool last = d[0] & 0x01;
    m_xData.insert(m_xData.end(), d + 1, d + 1 + k);
    if (m_xData.size() > maxValueSize)
        return abort(m_xIndex, m_xSub, abortOutOfMemory, nowMs, out);
    if (m_xSizeKnown && m_xData.size() > m_xSize)
        return abort(m_xIndex, m_xSub, abortLengthHigh, nowMs, out);
    if (last) {
        SimEntry *e = m_dict.find(m_xIndex, m_xSub);
        if (!e)
            return abort(m_xIndex, m_xSub, abortNoObject, nowMs, out);
        if (m_xSizeKnown && m_xData.size() < m_xSize)
            return abort(m_xIndex, m_xSub, abortLengthLow, nowMs, out);
        const size_t fixed = static_cast<size_t>(typeSize(e->dataType));
        if (fixed && m_xData.size() != fixed)
            return abort(m_xIndex, m_xSub, m_xData.size() > fixed ? abortLengthHigh : abortLengthLow, nowMs, out);
        e->value = m_xData;
        m_xfer = xferNone;
    } else {
        m_xToggle ^= 0x10;
        m_xDeadline = nowMs + m_delayMs + m_stallMs;
    }
    BYTE r[8] = {static_cast<BYTE>(0x20 | toggle), 0, 0, 0, 0, 0, 0, 0};
    respond(r, nowMs, out);
}

void CSimNode::initiateUpload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_xfer = xferNone;
    const WORD index = le16(d + 1);
    const BYTE sub = d[3];
    SimEntry *e;
    if (DWORD code = lookup(index, sub, e))
        return abort(index, sub, code, nowMs, out);
    if (!e->readable())
        return abort(index, sub, abortReadWriteOnly, nowMs, out);
    const std::vector<BYTE> &v = e->value;
    BYTE r[8] = {0, d[1], d[2], d[3], 0, 0, 0, 0};
    if (!v.empty() && v.size() <= 4) {
        r[0] = static_cast<BYTE>(0x43 | ((4 - v.size()) << 2));
        memcpy(r + 4, v.data(), v.size());
    } else {
        // Segmented, also for an empty value: expedited cannot carry 0 bytes.
        r[0] = 0x41;
        const DWORD size = static_cast<DWORD>(v.size());
        r[4] = static_cast<BYTE>(size);
        r[5] = static_cast<BYTE>(size >> 8);
        r[6] = static_cast<BYTE>(size >> 16);
        r[7] = static_cast<BYTE>(size >> 24);
        m_xfer = xferUpload;
        m_xIndex = index;
        m_xSub = sub;
        m_xToggle = 0;
        m_xData = v;
        m_xOffset = 0;
        m_xDeadline = nowMs + m_delayMs + m_stallMs;
    }
    respond(r, nowMs, out);
}

void CSimNode::uploadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if (m_xfer != xferUpload)
        return abort(m_xIndex, m_xSub, abortCommand, nowMs, out);
    const BYTE toggle = d[0] & 0x10;
    if (toggle != m_xToggle)
        return abort(m_xIndex, m_xSub, abortToggle, nowMs, out);
    const size_t remaining = m_xData.size() - m_xOffset;
    const size_t k = remaining < 7 ? remaining : 7;
    const bool last = remaining == k;
    BYTE r[8] = {static_cast<BYTE>(toggle | ((7 - k) << 1) | (last ? 1 : 0)), 0, 0, 0, 0, 0, 0, 0};
    if (k)
        memcpy(r + 1, m_xData.data() + m_xOffset, k);
    m_xOffset += k;
    if (last) {
        m_xfer = xferNone;
    } else {
        m_xToggle ^= 0x10;
        m_xDeadline = nowMs + m_delayMs + m_stallMs;
    }
    respond(r, nowMs, out);
}

void CSimNode::respond(const BYTE data[8], uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    SimOutFrame o{};
    o.due = nowMs + m_delayMs;
    o.frame.can_id = 0x580u + m_nodeId;
    o.frame.can_dlc = 8;
    memcpy(o.frame.data, data, 8);
    out.push_back(o);
}

void CSimNode::abort(WORD index, BYTE sub, DWORD code, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_xfer = xferNone;
    BYTE r[8] = {0x80, static_cast<BYTE>(index), static_cast<BYTE>(index >> 8), sub,
                 static_cast<BYTE>(code), static_cast<BYTE>(code >> 8),
                 static_cast<BYTE>(code >> 16), static_cast<BYTE>(code >> 24)};
    respond(r, nowMs, out);
}

} // namespace tsim
