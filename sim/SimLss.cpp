/* The layer setting services of one simulated device: the slave side. */
#include "sim/SimLss.h"

#include <cstring>

namespace tsim {

namespace {
// Answers layer setting requests for one simulated device. onFrame() filters a frame, lets its
// command byte pick a case and sends replies through answer() into the caller's vector. Commands
// in the first switch decide for themselves whether the state matters; those in the second are
// reached only while m_config is set. Selective switch and fastscan run over several frames, with
// their progress in m_selectPos and m_fastscanPos.
const canid_t kMasterId = 0x7E5;
const canid_t kSlaveId = 0x7E4;

uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

CSimLssSlave::CSimLssSlave(const uint32_t (&identity)[4], uint8_t nodeId)
    : m_active(nodeId)
    , m_pending(nodeId)
{
    std::memcpy(m_id, identity, sizeof m_id);
}

// With useB1 set, b1 goes into data[1] and value is ignored; otherwise value fills data[1] to
// data[4], lowest byte first, so 0x12345678 goes out as 78 56 34 12. The other bytes stay zero.
void CSimLssSlave::answer(std::vector<can_frame> &out, uint8_t cs, uint32_t value, uint8_t b1, bool useB1)
{
    can_frame f;
    std::memset(&f, 0, sizeof f);
    f.can_id = kSlaveId;
    f.can_dlc = 8;
    f.data[0] = cs;
    if (useB1) {
        f.data[1] = b1;
    } else {
        for (int i = 0; i < 4; ++i)
            f.data[1 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    out.push_back(f);
}

void CSimLssSlave::onFrame(const can_frame &frame, std::vector<can_frame> &out)
{
    if ((frame.can_id & CAN_EFF_FLAG) || (frame.can_id & CAN_RTR_FLAG) || frame.can_id != kMasterId
        || frame.can_dlc != 8)
        return;
    const uint8_t *d = frame.data;
    const uint8_t cs = d[0];
    const uint32_t value = get32(d + 1);
    switch (cs) {
    case 0x04:
        if (d[1] > 1)
            return;
        // Back to waiting without a node-id but with a new one configured:
        // the device takes it at once (and boots up with it).
        if (m_config && d[1] == 0 && m_active == unconfigured && m_pending != unconfigured)
            m_active = m_pending;
        m_config = d[1] == 1;
        return;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: {
        const int part = cs - 0x40;
        // In the waiting state part 0 can restart the sequence, while each later part needs the
        // one before it matched: after part 0 m_selectPos is 1, so only 0x41 continues. A mismatch
        // means starting over from 0x40.
        if (m_config || value != m_id[part] || (part > 0 && m_selectPos != part)) {
            m_selectPos = 0;
            return;
        }
        m_selectPos = part + 1;
        if (part == 3) {
            m_selectPos = 0;
            m_config = true;
            answer(out, 0x44);
        }
        return;
    }
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
        // The values are kept across frames and compared only when 0x4B arrives, so that one has
        // to come last.
        m_remote[cs - 0x46] = value;
        if (cs == 0x4B && m_remote[0] == m_id[0] && m_remote[1] == m_id[1] && m_remote[2] <= m_id[2]
            && m_id[2] <= m_remote[3] && m_remote[4] <= m_id[3] && m_id[3] <= m_remote[5])
            answer(out, 0x4F);
        return;
    case 0x4C:
        if (m_active == unconfigured && m_pending == unconfigured)
            answer(out, 0x50);
        return;
    case 0x51: {
        if (m_config || m_pending != unconfigured)
            return;
        const uint8_t bit = d[5], sub = d[6], next = d[7];
        if (bit == 0x80) {
            m_fastscanPos = 0;
            answer(out, 0x4F);
            return;
        }
        if (bit > 31 || sub > 3 || next > 3 || sub != m_fastscanPos)
            return;
        // Only the bits from `bit` upwards are compared: with bit 30 the mask is 0xC0000000, with
        // bit 0 the whole part must match. A mismatch is met with silence.
        const uint32_t mask = 0xFFFFFFFFu << bit;
        if (((value ^ m_id[sub]) & mask) != 0)
            return;
        answer(out, 0x4F);
        // The position moves only after bit 0, so the scan stays on one part until all of it has
        // matched; sub 3 with next 0 then ends it.
        if (bit == 0) {
            m_fastscanPos = next;
            // Past the last part: this is the device the master was after.
            if (next < sub)
                m_config = true;
        }
        return;
    }
    default: break;
    }
    if (!m_config)
        return;
    switch (cs) {
    case 0x11: {
        const uint8_t node = d[1];
        const bool valid = (node >= 1 && node <= 127) || node == unconfigured;
        if (valid)
            m_pending = node;
        answer(out, 0x11, 0, valid ? 0 : 1, true);
        return;
    }
    case 0x13: {
        const bool valid = d[1] == 0 && d[2] <= 8;
        if (valid)
            m_pendingBit = d[2];
        answer(out, 0x13, 0, valid ? 0 : 1, true);
        return;
    }
    case 0x15:
        m_delay = unsigned(d[1]) | unsigned(d[2]) << 8;
        // While no index has been accepted the pending one is -1, and the active one stays as it
        // is.
        if (m_pendingBit >= 0)
            m_activeBit = m_pendingBit;
        return;
    case 0x17:
        if (m_storeError == 0) {
            m_storedNode = m_pending;
            m_storedBit = m_pendingBit;
        }
        answer(out, 0x17, 0, m_storeError, true);
        return;
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D: answer(out, cs, m_id[cs - 0x5A]); return;
    case 0x5E: answer(out, 0x5E, 0, m_active, true); return;
    default: return;
    }
}

}  // namespace tsim
