// The gateway's SDO client as an event-driven state machine.
#include "sim/SimSdoClient.h"

#include <cstring>

#include "sim/SimSdoServer.h"

#include "sim/SimSdoClient_vcsid.h"

namespace tsim {

// Carries one SDO transfer at a time from its first request to done, moved along only by incoming
// frames and ticks. A start call stores the entry, resets the result and queues the initiate
// request; accepted answers then queue the next request or end the transfer. The phase decides how
// byte 0 of an answer is read, and block uploads branch off into their own handler. Result bytes
// and abort code stay readable until the next start.
const char *CSimSdoClient::version()
{
    return VCS_ID;
}

// Every request restarts the response time-out, so the limit applies to one answer and not to the
// whole transfer.
void CSimSdoClient::send(const BYTE d[8], uint64_t nowMs, std::vector<can_frame> &out)
{
    can_frame f{};
    f.can_id = 0x600u + m_node;
    f.can_dlc = 8;
    memcpy(f.data, d, 8);
    out.push_back(f);
    m_deadline = nowMs + m_timeoutMs;
}

void CSimSdoClient::startUpload(BYTE node, WORD index, BYTE sub, uint64_t nowMs, std::vector<can_frame> &out)
{
    m_node = node;
    m_index = index;
    m_sub = sub;
    m_abort = 0;
    m_data.clear();
    m_phase = phaseUpInit;
    BYTE d[8] = {0x40, BYTE(index), BYTE(index >> 8), sub, 0, 0, 0, 0};
    send(d, nowMs, out);
}

void CSimSdoClient::startBlockUpload(BYTE node, WORD index, BYTE sub, uint64_t nowMs, std::vector<can_frame> &out)
{
    m_node = node;
    m_index = index;
    m_sub = sub;
    m_abort = 0;
    m_data.clear();
    m_phase = phaseBlockInit;
    // Initiate with CRC, blockSize segments a block, no protocol switch.
    BYTE d[8] = {0xA4, BYTE(index), BYTE(index >> 8), sub, blockSize, 0, 0, 0};
    send(d, nowMs, out);
}

void CSimSdoClient::startDownload(BYTE node, WORD index, BYTE sub, const std::vector<BYTE> &data, uint64_t nowMs,
                                  std::vector<can_frame> &out)
{
    m_node = node;
    m_index = index;
    m_sub = sub;
    m_abort = 0;
    m_data = data;
    m_phase = phaseDownInit;
    BYTE d[8] = {0, BYTE(index), BYTE(index >> 8), sub, 0, 0, 0, 0};
    const size_t n = data.size();
    if (n >= 1 && n <= 4) {
        // Bits 2 and 3 count the unused bytes: 2 bytes give 0x2B, 4 give 0x23. With m_lastSent
        // set, the first confirmation already ends the transfer.
        d[0] = static_cast<BYTE>(0x23 | ((4 - n) << 2));
        memcpy(d + 4, data.data(), n);
        m_lastSent = true;
    } else {
        // Segmented, also for no data at all: one empty last segment follows.
        d[0] = 0x21;
        d[4] = BYTE(n);
        d[5] = BYTE(n >> 8);
        d[6] = BYTE(n >> 16);
        d[7] = BYTE(n >> 24);
        m_lastSent = false;
    }
    m_toggle = 0;
    m_offset = 0;
    send(d, nowMs, out);
}

// Cuts up to seven bytes from the value at m_offset. Ten bytes go as 0x00 with 7, then 0x19 with
// 3: toggle 0x10, four unused bytes shifted to 0x08, last flag 1. An empty value goes as a single
// 0x0F.
void CSimSdoClient::sendSegment(uint64_t nowMs, std::vector<can_frame> &out)
{
    const size_t remaining = m_data.size() - m_offset;
    const size_t k = remaining < 7 ? remaining : 7;
    m_lastSent = remaining == k;
    BYTE d[8] = {static_cast<BYTE>(m_toggle | ((7 - k) << 1) | (m_lastSent ? 1 : 0)), 0, 0, 0, 0, 0, 0, 0};
    if (k)
        memcpy(d + 1, m_data.data() + m_offset, k);
    m_offset += k;
    send(d, nowMs, out);
}

// Ends the transfer with the given code; sendAbort is false when the server aborted, as an abort
// gets no answer. The data is dropped so that a failed transfer leaves no partial value to read.
void CSimSdoClient::fail(DWORD code, bool sendAbort, std::vector<can_frame> &out)
{
    if (sendAbort) {
        can_frame f{};
        f.can_id = 0x600u + m_node;
        f.can_dlc = 8;
        BYTE d[8] = {0x80,       BYTE(m_index),   BYTE(m_index >> 8), m_sub,
                     BYTE(code), BYTE(code >> 8), BYTE(code >> 16),   BYTE(code >> 24)};
        memcpy(f.data, d, 8);
        out.push_back(f);
    }
    m_abort = code;
    m_data.clear();
    m_phase = phaseDone;
}

void CSimSdoClient::finish()
{
    m_abort = 0;
    m_phase = phaseDone;
}

bool CSimSdoClient::onFrame(const can_frame &f, uint64_t nowMs, std::vector<can_frame> &out)
{
    if (!busy() || (f.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG | CAN_RTR_FLAG)) || f.can_id != 0x580u + m_node)
        return false;
    if (f.can_dlc != 8) {
        fail(CO_ABORT_GENERAL, true, out);
        return true;
    }
    const BYTE *d = f.data;
    // The block phases go first because a segment's byte 0 is a sequence number: 0x81, a last
    // segment with number 1, would pass the abort test below.
    if (m_phase == phaseBlockSeg || m_phase == phaseBlockEnd || m_phase == phaseBlockInit)
        return blockFrame(d, nowMs, out);
    const bool initiate = m_phase == phaseDownInit || m_phase == phaseUpInit;
    // Segment answers carry data in these bytes, not the index and sub-index, so the comparison is
    // used just in the initiate phases. A mismatch there leaves the frame unclaimed and the
    // transfer waiting.
    const bool sameEntry = d[1] == BYTE(m_index) && d[2] == BYTE(m_index >> 8) && d[3] == m_sub;
    if ((d[0] & 0xE0) == 0x80) {
        if (initiate && !sameEntry)
            return false;
        fail(DWORD(d[4]) | DWORD(d[5]) << 8 | DWORD(d[6]) << 16 | DWORD(d[7]) << 24, false, out);
        return true;
    }
    switch (m_phase) {
    case phaseDownInit:
        if (!sameEntry)
            return false;
        if (d[0] != 0x60)
            fail(CO_ABORT_COMMAND, true, out);
        else if (m_lastSent)
            finish();
        else {
            m_phase = phaseDownSeg;
            sendSegment(nowMs, out);
        }
        return true;
    case phaseDownSeg:
        if ((d[0] & 0xE0) != 0x20)
            fail(CO_ABORT_COMMAND, true, out);
        else if ((d[0] & 0x10) != m_toggle)
            fail(CO_ABORT_TOGGLE, true, out);
        else if (m_lastSent)
            finish();
        else {
            // The toggle flips only after the segment has been confirmed, so that the next echo
            // can be told from a repeated one.
            m_toggle ^= 0x10;
            sendSegment(nowMs, out);
        }
        return true;
    case phaseUpInit: {
        if (!sameEntry)
            return false;
        if ((d[0] & 0xE0) != 0x40) {
            fail(CO_ABORT_COMMAND, true, out);
            return true;
        }
        if (d[0] & 0x02) {
            // 0x4B has the size bit and two unused bytes, so 2 bytes count; without the size bit
            // all four are taken.
            const size_t n = (d[0] & 0x01) ? 4 - ((d[0] >> 2) & 3) : 4;
            m_data.assign(d + 4, d + 4 + n);
            finish();
            return true;
        }
        m_phase = phaseUpSeg;
        m_toggle = 0;
        BYTE r[8] = {0x60, 0, 0, 0, 0, 0, 0, 0};
        send(r, nowMs, out);
        return true;
    }
    case phaseUpSeg: {
        if ((d[0] & 0xE0) != 0x00) {
            fail(CO_ABORT_COMMAND, true, out);
            return true;
        }
        if ((d[0] & 0x10) != m_toggle) {
            fail(CO_ABORT_TOGGLE, true, out);
            return true;
        }
        const size_t k = 7 - ((d[0] >> 1) & 7);
        if (m_data.size() + k > maxUpload) {
            fail(CO_ABORT_OUT_OF_MEMORY, true, out);
            return true;
        }
        m_data.insert(m_data.end(), d + 1, d + 1 + k);
        if (d[0] & 0x01) {
            finish();
        } else {
            m_toggle ^= 0x10;
            BYTE r[8] = {static_cast<BYTE>(0x60 | m_toggle), 0, 0, 0, 0, 0, 0, 0};
            send(r, nowMs, out);
        }
        return true;
    }
    default: return false;
    }
}

bool CSimSdoClient::blockFrame(const BYTE *d, uint64_t nowMs, std::vector<can_frame> &out)
{
    const bool sameEntry = d[1] == BYTE(m_index) && d[2] == BYTE(m_index >> 8) && d[3] == m_sub;
    if (m_phase == phaseBlockSeg) {
        // Every frame is a segment: sequence number 1..127, bit 7 the last.
        // An abort would be "segment 0".
        if (d[0] == 0x80) {
            fail(DWORD(d[4]) | DWORD(d[5]) << 8 | DWORD(d[6]) << 16 | DWORD(d[7]) << 24, false, out);
            return true;
        }
        const BYTE seq = d[0] & 0x7F;
        const bool last = d[0] & 0x80;
        // Only the next number in order is kept. If 1, 2 and 4 arrive, m_seq stays 2, segment 4 is
        // dropped and the block's end acknowledges 2.
        if (seq == m_seq + 1) {
            // Checked before appending, as the real length of the last segment is known only at
            // the end: the data may reach 65541 bytes before it is trimmed.
            if (m_data.size() >= maxUpload) {
                fail(CO_ABORT_OUT_OF_MEMORY, true, out);
                return true;
            }
            m_data.insert(m_data.end(), d + 1, d + 8);
            m_seq = seq;
        }
        m_deadline = nowMs + m_timeoutMs;
        if (seq == blockSize || last) {
            // The block's end: acknowledge what came in order; the server
            // sends again from the first segment missing.
            if (last && m_seq == seq)
                m_phase = phaseBlockEnd;
            BYTE r[8] = {0xA2, m_seq, blockSize, 0, 0, 0, 0, 0};
            m_blockStart = m_data.size();
            // Numbering starts again at 1 in the next block, even when it repeats lost segments;
            // the answer above already holds the old count.
            m_seq = 0;
            send(r, nowMs, out);
        }
        return true;
    }
    if ((d[0] & 0xE0) == 0x80) {
        if (m_phase == phaseBlockInit && !sameEntry)
            return false;
        fail(DWORD(d[4]) | DWORD(d[5]) << 8 | DWORD(d[6]) << 16 | DWORD(d[7]) << 24, false, out);
        return true;
    }
    if (m_phase == phaseBlockInit) {
        if (!sameEntry)
            return false;
        if ((d[0] & 0xE3) != 0xC2 && (d[0] & 0xE3) != 0xC0) {
            fail(CO_ABORT_COMMAND, true, out);
            return true;
        }
        m_phase = phaseBlockSeg;
        m_seq = 0;
        m_blockStart = 0;
        BYTE r[8] = {0xA3, 0, 0, 0, 0, 0, 0, 0};
        send(r, nowMs, out);
        return true;
    }
    // The end: the bytes of the last segment without data, and the CRC.
    if ((d[0] & 0xE3) != 0xC1) {
        fail(CO_ABORT_COMMAND, true, out);
        return true;
    }
    const size_t unused = (d[0] >> 2) & 7;
    if (unused > m_data.size()) {
        fail(CO_ABORT_GENERAL, true, out);
        return true;
    }
    // The padding goes before the CRC is computed, which covers only the value: 20 bytes arrive as
    // three segments or 21 bytes, with one unused.
    m_data.resize(m_data.size() - unused);
    if (WORD(d[1] | d[2] << 8) != sdoBlockCrc(m_data.data(), m_data.size())) {
        fail(CO_ABORT_CRC, true, out);
        return true;
    }
    BYTE r[8] = {0xA1, 0, 0, 0, 0, 0, 0, 0};
    send(r, nowMs, out);
    finish();
    return true;
}

void CSimSdoClient::onTick(uint64_t nowMs, std::vector<can_frame> &out)
{
    if (busy() && nowMs >= m_deadline)
        fail(CO_ABORT_TIMEOUT, true, out);
}

}  // namespace tsim
