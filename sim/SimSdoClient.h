/*
 * SDO client of the simulator's gateway.
 *
 * Runs one SDO upload or download (CiA 301, expedited or segmented, and
 * uploads also as block transfers with their CRC) as a
 * state machine driven by the gateway's event loop: start*() returns the
 * first request, every frame seen on the bus goes to onFrame(), onTick()
 * watches the response time-out.  When the transfer ends, done() is true and
 * abortCode() is 0 for success or the abort code (the server's, or the one
 * this client sent: 0x05040000 time-out, 0x05040001 bad command,
 * 0x05030000 toggle, 0x08000000 bad frame, 0x05040005 too much data).
 */
#ifndef TESSARO_SIM_SDOCLIENT_H
#define TESSARO_SIM_SDOCLIENT_H

#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "co/co_protocol.h"
#include "common/tessaro_defs.h"

namespace tsim {

class CSimSdoClient
{
public:
    void setTimeout(unsigned ms) { m_timeoutMs = ms; }
    unsigned timeout() const { return m_timeoutMs; }

    void startUpload(BYTE node, WORD index, BYTE sub, uint64_t nowMs, std::vector<can_frame> &out);
    /* An upload as a block transfer, whatever the size (no switch to the
     * other protocols; a server without blocks aborts it). */
    void startBlockUpload(BYTE node, WORD index, BYTE sub, uint64_t nowMs, std::vector<can_frame> &out);
    void startDownload(BYTE node, WORD index, BYTE sub, const std::vector<BYTE> &data, uint64_t nowMs,
                       std::vector<can_frame> &out);
    /* True when the frame was the server's answer to this transfer. */
    bool onFrame(const can_frame &f, uint64_t nowMs, std::vector<can_frame> &out);
    void onTick(uint64_t nowMs, std::vector<can_frame> &out);
    uint64_t nextDeadline() const { return busy() ? m_deadline : UINT64_MAX; }

    bool busy() const { return m_phase != phaseIdle && m_phase != phaseDone; }
    bool done() const { return m_phase == phaseDone; }
    DWORD abortCode() const { return m_abort; }
    const std::vector<BYTE> &data() const { return m_data; }
    /* Forgets a finished transfer. */
    void reset() { m_phase = phaseIdle; }

    static const size_t maxUpload = 65536;
    /* Segments per block asked of the server. */
    static const BYTE blockSize = 127;
    static const char *version();

private:
    enum Phase {
        phaseIdle,
        phaseDownInit,
        phaseDownSeg,
        phaseUpInit,
        phaseUpSeg,
        phaseBlockInit,
        phaseBlockSeg,
        phaseBlockEnd,
        phaseDone
    };

    void send(const BYTE d[8], uint64_t nowMs, std::vector<can_frame> &out);
    void sendSegment(uint64_t nowMs, std::vector<can_frame> &out);
    void fail(DWORD code, bool sendAbort, std::vector<can_frame> &out);
    void finish();
    bool blockFrame(const BYTE d[8], uint64_t nowMs, std::vector<can_frame> &out);

    unsigned m_timeoutMs = 1000;
    Phase m_phase = phaseIdle;
    BYTE m_node = 0;
    WORD m_index = 0;
    BYTE m_sub = 0;
    BYTE m_toggle = 0;
    bool m_lastSent = false;
    size_t m_offset = 0;
    BYTE m_seq = 0;           // block upload: last segment received in order
    size_t m_blockStart = 0;  // block upload: data size before this block
    std::vector<BYTE> m_data;
    DWORD m_abort = 0;
    uint64_t m_deadline = 0;
};

}  // namespace tsim

#endif
