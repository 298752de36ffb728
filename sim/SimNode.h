/*
 * One simulated CANopen node: the SDO server and the NMT slave.
 *
 * Pure protocol logic, frames in and frames out: the caller hands every CAN
 * frame it sees to onFrame() together with the current time in
 * milliseconds, calls onTick() now and then, and puts the frames the node
 * returns on the bus.  Nothing here touches a socket or a clock, so the
 * whole behaviour can be driven frame by frame.
 *
 * SDO (CiA 301) on 0x600+id (requests) and 0x580+id (responses): expedited
 * and segmented upload and download with toggle checks; block transfers are
 * refused.  NMT on identifier 0: start, stop, pre-operational, reset node
 * (all values back to their defaults) and reset communication (the
 * communication area 0x1000-0x1FFF back to its defaults), each reset
 * followed by the boot-up message on 0x700+id.
 */
#ifndef TESSARO_SIM_NODE_H
#define TESSARO_SIM_NODE_H

#include <linux/can.h>

#include <cstdint>
#include <vector>

#include "sim/SimDictionary.h"

namespace tsim {

/* SDO abort codes the server sends (CiA 301). */
enum : DWORD {
    abortToggle = 0x05030000,
    abortTimeout = 0x05040000,
    abortCommand = 0x05040001,
    abortOutOfMemory = 0x05040005,
    abortReadWriteOnly = 0x06010001,
    abortWriteReadOnly = 0x06010002,
    abortNoObject = 0x06020000,
    abortLength = 0x06070010,
    abortLengthHigh = 0x06070012,
    abortLengthLow = 0x06070013,
    abortNoSubIndex = 0x06090011,
    abortGeneral = 0x08000000
};

/* A frame to put on the bus and the time (ms) at which to send it. */
struct SimOutFrame {
    uint64_t due;
    can_frame frame;
};

class CSimNode {
public:
    enum NmtState { nmtInitialisation = 0, nmtPreOperational = 0x7F, nmtOperational = 0x05, nmtStopped = 0x04 };

    CSimNode(BYTE nodeId, const CSimDictionary &dictionary);

    /* Power-on: initialisation, boot-up message, pre-operational. */
    void start(uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* One frame seen on the bus. */
    void onFrame(const can_frame &frame, uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Aborts a segmented transfer the client has left waiting too long. */
    void onTick(uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Time (ms) at which onTick has work to do; UINT64_MAX when none. */
    uint64_t nextDeadline() const;

    /* Switches for tests and engineers: a muted node never answers SDO; a
     * delay holds every SDO answer back for that many milliseconds. */
    void setMuted(bool muted) { m_muted = muted; }
    void setResponseDelay(unsigned ms) { m_delayMs = ms; }
    /* How long a segmented transfer may wait for the client's next frame. */
    void setStallTimeout(unsigned ms) { m_stallMs = ms; }

    BYTE nodeId() const { return m_nodeId; }
    NmtState state() const { return m_state; }
    CSimDictionary &dictionary() { return m_dict; }
    static const char *version();

    /* Largest value a download may store (strings and domains). */
    static const size_t maxValueSize = 65536;

private:
    enum Transfer { xferNone, xferDownload, xferUpload };

    void bootUp(uint64_t nowMs, std::vector<SimOutFrame> &out);
    void handleSdo(const can_frame &f, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void initiateDownload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void downloadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void initiateUpload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void uploadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Checks a download of `size` bytes (size known) against the entry;
     * 0 when acceptable, else the abort code. */
    DWORD checkLength(const SimEntry &e, size_t size, bool sizeKnown) const;
    DWORD lookup(WORD index, BYTE sub, SimEntry *&e);
    void respond(const BYTE data[8], uint64_t nowMs, std::vector<SimOutFrame> &out);
    void abort(WORD index, BYTE sub, DWORD code, uint64_t nowMs, std::vector<SimOutFrame> &out);

    BYTE m_nodeId;
    CSimDictionary m_dict;
    NmtState m_state = nmtInitialisation;
    bool m_muted = false;
    unsigned m_delayMs = 0;
    unsigned m_stallMs = 1000;

    Transfer m_xfer = xferNone;
    WORD m_xIndex = 0;
    BYTE m_xSub = 0;
    BYTE m_xToggle = 0;
    bool m_xSizeKnown = false;
    size_t m_xSize = 0;
    size_t m_xOffset = 0;
    std::vector<BYTE> m_xData;
    uint64_t m_xDeadline = 0;
};

} // namespace tsim

#endif
