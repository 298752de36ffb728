// NMT slave, heartbeat and emergency producer of one simulated node.
#include "sim/SimNode.h"

#include <cstring>

#include "sim/SimNode_vcsid.h"

namespace tsim {

// Plays one CANopen node: frames and ticks come in, and the frames to send are appended to the
// caller's vector with a due time. The node works on its own copy of the dictionary, on which the
// program areas and the SDO server are built too; after an SDO request it looks there for a
// changed heartbeat time. start() must come first, because frames are ignored in the
// initialisation state. Each restart restores defaults before bootUp(), which reads the heartbeat
// time from them.
CSimNode::CSimNode(BYTE nodeId, const CSimDictionary &dictionary)
    : m_nodeId(nodeId)
    , m_dict(dictionary)
    , m_program(m_dict)
    , m_sdo(nodeId, m_dict)
{
    m_program.fromDataSheet();
    m_sdo.setProgramAreas(&m_program);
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

// dlc must not exceed 8, the size of the frame's data; the calls here pass 1 or 8. Unused bytes
// stay zero.
void CSimNode::emit(canid_t id, const BYTE *data, BYTE dlc, uint64_t due, std::vector<SimOutFrame> &out)
{
    SimOutFrame o{};
    o.due = due;
    o.frame.can_id = id;
    o.frame.can_dlc = dlc;
    memcpy(o.frame.data, data, dlc);
    out.push_back(o);
}

void CSimNode::bootUp(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_sdo.cancel();
    m_state = nmtInitialisation;
    const BYTE zero = 0;
    emit(0x700u + m_nodeId, &zero, 1, nowMs, out);
    m_state = nmtPreOperational;
    // The heartbeat (if any) starts anew one period after the boot-up.
    m_hbPeriod = heartbeatTime();
    // UINT64_MAX stands for no heartbeat, which lets nextDeadline() take a plain minimum. With a
    // period of 500 and nowMs 1000 the first one is due at 1500.
    m_hbNext = m_hbPeriod ? nowMs + m_hbPeriod : UINT64_MAX;
}

unsigned CSimNode::heartbeatTime()
{
    const SimEntry *e = m_dict.find(0x1017, 0);
    if (!e || e->value.size() < 2)
        return 0;
    return unsigned(e->value[0]) | unsigned(e->value[1]) << 8;
}

BYTE CSimNode::errorRegister()
{
    const SimEntry *e = m_dict.find(0x1001, 0);
    return e && !e->value.empty() ? e->value[0] : 0;
}

void CSimNode::checkHeartbeat(uint64_t nowMs)
{
    const unsigned t = heartbeatTime();
    if (t == m_hbPeriod)
        return;
    m_hbPeriod = t;
    m_hbNext = t ? nowMs : UINT64_MAX;  // a new time starts at once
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
        case 0x01:
            // A device with an error pending does not go operational.
            if (errorRegister() == 0)
                m_state = nmtOperational;
            break;
        case 0x02:
            m_state = nmtStopped;
            m_sdo.cancel();
            break;
        case 0x80: m_state = nmtPreOperational; break;
        case 0x81:
            m_dict.restoreDefaults();
            bootUp(nowMs, out);
            break;
        case 0x82: {
            // The heartbeat producer time outlives a communication reset.
            SimEntry *hb = m_dict.find(0x1017, 0);
            // Copied out because the restore below covers 0x1017 too, and put back before bootUp()
            // reads it for the new period.
            std::vector<BYTE> keep = hb ? hb->value : std::vector<BYTE>();
            m_dict.restoreDefaults(0x1000, 0x1FFF);
            if (hb)
                hb->value = keep;
            bootUp(nowMs, out);
            break;
        }
        default: break;
        }
        return;
    }
    // Muting is checked only here, so a muted node still follows NMT commands and sends
    // heartbeats.
    if (id != 0x600u + m_nodeId || m_state == nmtStopped || m_muted)
        return;
    // SDO requests always carry eight bytes; anything shorter is not one.
    if (f.can_dlc != 8)
        return;
    // The vector may already hold other frames; this marks where the answers to this request
    // begin.
    const size_t first = out.size();
    m_sdo.onRequest(f.data, nowMs, out);
    checkHeartbeat(nowMs);
    followProgram(nowMs, first, out);
}

void CSimNode::followProgram(uint64_t nowMs, size_t first, std::vector<SimOutFrame> &out)
{
    if (!m_program.takeRestart())
        return;
    // The boot-up waits for the latest answer: with nowMs 1000 and answers due at 1020 and 1050 it
    // is due at 1050, and the heartbeat period counts from there.
    uint64_t at = nowMs;
    for (size_t i = first; i < out.size(); ++i)
        at = out[i].due > at ? out[i].due : at;
    m_dict.restoreDefaults();
    bootUp(at, out);
}

void CSimNode::onTick(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    const size_t first = out.size();
    m_sdo.onTick(nowMs, out);
    followProgram(nowMs, first, out);
    if (m_hbPeriod && m_state != nmtInitialisation && nowMs >= m_hbNext) {
        const BYTE state = static_cast<BYTE>(m_state);
        emit(0x700u + m_nodeId, &state, 1, nowMs, out);
        // Keep the rhythm; after a long pause start again from now.
        m_hbNext += m_hbPeriod;
        if (m_hbNext <= nowMs)
            m_hbNext = nowMs + m_hbPeriod;
    }
}

uint64_t CSimNode::nextDeadline() const
{
    const uint64_t sdo = m_sdo.nextDeadline();
    return sdo < m_hbNext ? sdo : m_hbNext;
}

bool CSimNode::raiseEmergency(WORD errorCode, BYTE errorRegister, const std::vector<BYTE> &manufacturer, uint64_t nowMs,
                              std::vector<SimOutFrame> &out)
{
    if (m_state == nmtStopped || m_state == nmtInitialisation)
        return false;
    // Error code 0 forces the register to zero whatever was passed, which lets a start command
    // make the node operational again.
    BYTE reg = errorCode == 0 ? 0 : errorRegister;
    if (SimEntry *e = m_dict.find(0x1001, 0))
        e->value.assign(1, reg);
    BYTE d[8] = {static_cast<BYTE>(errorCode), static_cast<BYTE>(errorCode >> 8), reg, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < manufacturer.size() && i < 5; ++i)
        d[3 + i] = manufacturer[i];
    emit(0x80u + m_nodeId, d, 8, nowMs, out);
    return true;
}

}  // namespace tsim
