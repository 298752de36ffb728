/*
 * One simulated CANopen node: NMT slave, heartbeat producer and emergency
 * producer around its SDO server (SimSdoServer).
 *
 * Pure protocol logic, frames in and frames out: the caller hands every CAN
 * frame it sees to onFrame() together with the current time in
 * milliseconds, calls onTick() when nextDeadline() has come, and puts the
 * frames the node returns on the bus at their due time.  Nothing here
 * touches a socket or a clock, so the whole behaviour can be driven frame by
 * frame.
 *
 * NMT on identifier 0: start, stop, pre-operational, reset node (all values
 * back to their defaults) and reset communication (the communication area
 * 0x1000-0x1FFF back to its defaults, except the heartbeat producer time
 * 0x1017, which devices keep), each reset followed by the boot-up message
 * 0x700+id with 00.  A stopped node answers no SDO.  A node whose error
 * register 0x1001 is set stays pre-operational on start.
 *
 * Heartbeat: while 0x1017 holds a non-zero time (ms), the node sends its
 * state (7F pre-operational, 05 operational, 04 stopped) on 0x700+id at
 * that period, the first one at once when the time is set.
 *
 * Emergency: raiseEmergency() sends the eight-byte EMCY message on 0x80+id
 * (error code, error register, five manufacturer bytes) and keeps the error
 * register in 0x1001; error code 0000 resets it.
 *
 * Program areas (CiA 302-3, see SimProgram.h): when the data sheet has
 * 0x1F50 or 0x1F51, or setProgramAreas() asks for them, the node takes
 * programs into 0x1F50:n.  Starting or resetting a program through 0x1F51:n
 * makes the node boot up as after an NMT reset node (values back to their
 * defaults, boot-up message 0x700+id with 00), the boot-up sent after the
 * answer to the write; the program areas keep what they hold.
 */
#ifndef TESSARO_SIM_NODE_H
#define TESSARO_SIM_NODE_H

#include <linux/can.h>

#include <cstdint>
#include <vector>

#include "sim/SimDictionary.h"
#include "sim/SimProgram.h"
#include "sim/SimSdoServer.h"

namespace tsim {

class CSimNode
{
public:
    enum NmtState { nmtInitialisation = 0, nmtPreOperational = 0x7F, nmtOperational = 0x05, nmtStopped = 0x04 };

    CSimNode(BYTE nodeId, const CSimDictionary &dictionary);

    /* Power-on: initialisation, boot-up message, pre-operational. */
    void start(uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* One frame seen on the bus. */
    void onFrame(const can_frame &frame, uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Heartbeats that are due; aborts a transfer the client left waiting. */
    void onTick(uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Time (ms) at which onTick has work to do; UINT64_MAX when none. */
    uint64_t nextDeadline() const;

    /* Sends an emergency message; false (nothing sent) while the node is
     * stopped or not yet started. */
    bool raiseEmergency(WORD errorCode, BYTE errorRegister, const std::vector<BYTE> &manufacturer, uint64_t nowMs,
                        std::vector<SimOutFrame> &out);

    /* Switches for tests and engineers: a muted node never answers SDO; a
     * delay holds every SDO answer back for that many milliseconds. */
    void setMuted(bool muted) { m_muted = muted; }
    void setResponseDelay(unsigned ms) { m_sdo.setResponseDelay(ms); }
    /* How long a segmented or block transfer may wait for the client. */
    void setStallTimeout(unsigned ms) { m_sdo.setStallTimeout(ms); }
    /* Block transfers on (default) or refused. */
    void setBlockTransfer(bool on) { m_sdo.setBlockTransfer(on); }
    /* Strings and octet strings hold the size of their default value. */
    void setFixedStrings(bool on) { m_sdo.setFixedStrings(on); }
    /* `count` program areas (1 to 254), whatever the data sheet says. */
    void setProgramAreas(unsigned count) { m_program.setCount(count); }
    /* Bytes per second a program is written to its area at; 0: at once. */
    void setFlashRate(unsigned bytesPerSecond) { m_sdo.setFlashRate(bytesPerSecond); }

    BYTE nodeId() const { return m_nodeId; }
    NmtState state() const { return m_state; }
    CSimDictionary &dictionary() { return m_dict; }
    const CSimProgramAreas &programAreas() const { return m_program; }
    static const char *version();

    static const size_t maxValueSize = CSimSdoServer::maxValueSize;

private:
    void bootUp(uint64_t nowMs, std::vector<SimOutFrame> &out);
    void emit(canid_t id, const BYTE *data, BYTE dlc, uint64_t due, std::vector<SimOutFrame> &out);
    /* Follows a new heartbeat producer time in 0x1017. */
    void checkHeartbeat(uint64_t nowMs);
    /* Boots up after a start or reset of a program, once the answers
     * from `first` on in `out` have gone. */
    void followProgram(uint64_t nowMs, size_t first, std::vector<SimOutFrame> &out);
    unsigned heartbeatTime();
    BYTE errorRegister();

    BYTE m_nodeId;
    CSimDictionary m_dict;
    CSimProgramAreas m_program;
    CSimSdoServer m_sdo;
    NmtState m_state = nmtInitialisation;
    bool m_muted = false;
    unsigned m_hbPeriod = 0;         // heartbeat period in effect (ms); 0: none
    uint64_t m_hbNext = UINT64_MAX;  // when the next heartbeat is due
};

}  // namespace tsim

#endif
