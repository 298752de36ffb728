/*
 * SDO server of one simulated node (CiA 301).
 *
 * Pure protocol logic on the node's value store: the node hands over every
 * request on 0x600+id with the current time, calls onTick() now and then,
 * and puts the answers (on 0x580+id) on the bus at their due time.
 *
 * Served: expedited and segmented upload and download with toggle checks,
 * and block upload and download with their CRC (CRC-16, polynomial 0x1021).
 * Block transfers can be switched off; a block initiate is then refused
 * with "command specifier not valid".  A transfer the client leaves waiting
 * longer than the stall time-out is aborted with "SDO protocol timed out".
 *
 * Writes to the PDO mapping (0x1600-0x17FF, 0x1A00-0x1BFF) are refused
 * while the PDO is valid (bit 31 of sub-index 1 of its communication
 * parameter 0x1400+n / 0x1800+n clear), as devices do: mapping is changed
 * only on an invalidated PDO.
 *
 * With fixed strings on, a VISIBLE_STRING or OCTET_STRING whose data sheet
 * gives a default value holds that many bytes, as in devices with buffers
 * of that size: a longer value is refused with 0x06070012, and a shorter
 * octet string with 0x06070013 (a shorter text fits).
 *
 * With program areas (CSimProgramAreas), the program objects 0x1F50,
 * 0x1F51, 0x1F56 and 0x1F57 are written through them: program data takes
 * up to maxProgramSize bytes, and a download into it that ends without its
 * program (abort, time-out, NMT stop or reset, a new request in between)
 * leaves the area empty.  With a flash rate, the bytes of a program reach
 * the flash at that rate at most: the answer to a download segment and
 * the acknowledgement of a block wait until the bytes so far would be
 * written, and are sent by onTick() when their time has come.
 */
#ifndef TESSARO_SIM_SDOSERVER_H
#define TESSARO_SIM_SDOSERVER_H

#include <linux/can.h>

#include <cstdint>
#include <vector>

#include "sim/SimDictionary.h"

namespace tsim {

/* A frame to put on the bus and the time (ms) at which to send it. */
struct SimOutFrame {
    uint64_t due;
    can_frame frame;
};

/* CRC of SDO block transfers: CRC-16 with polynomial 0x1021, start value 0. */
WORD sdoBlockCrc(const BYTE *data, size_t size, WORD crc = 0);

class CSimProgramAreas;

class CSimSdoServer
{
public:
    CSimSdoServer(BYTE nodeId, CSimDictionary &dictionary)
        : m_nodeId(nodeId)
        , m_dict(dictionary)
    { }

    /* One eight-byte request of the client. */
    void onRequest(const BYTE d[8], uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Aborts a transfer the client has left waiting too long. */
    void onTick(uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Time (ms) at which onTick has work to do; UINT64_MAX when none. */
    uint64_t nextDeadline() const;
    /* Forgets a transfer in progress without a word (NMT stop, reset). */
    void cancel() { endTransfer(0); }

    void setResponseDelay(unsigned ms) { m_delayMs = ms; }
    void setStallTimeout(unsigned ms) { m_stallMs = ms; }
    void setBlockTransfer(bool on) { m_blockOn = on; }
    void setFixedStrings(bool on) { m_fixedStrings = on; }
    /* The program areas of the node, or none (nullptr). */
    void setProgramAreas(CSimProgramAreas *areas) { m_program = areas; }
    /* Bytes per second a program is written at; 0: at once. */
    void setFlashRate(unsigned bytesPerSecond) { m_flashRate = bytesPerSecond; }

    /* Largest value a download may store (strings and domains). */
    static const size_t maxValueSize = 65536;
    /* Segments per block this server asks for in a block download. */
    static const BYTE blockSize = 127;
    static const char *version();

private:
    enum Transfer {
        xferNone,
        xferDownload,
        xferUpload,
        xferBlockDown,
        xferBlockDownEnd,
        xferBlockUpInit,
        xferBlockUp,
        xferBlockUpEnd
    };

    void initiateDownload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void downloadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void initiateUpload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void uploadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void blockUpload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void sendUploadBlock(uint64_t nowMs, std::vector<SimOutFrame> &out);
    void blockDownload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    void blockDownloadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Largest value a download into the entry may store. */
    size_t sizeLimit(WORD index, BYTE sub) const;
    /* Ends the transfer in progress without its value (`why`: the abort
     * code, 0 when dropped); a program download leaves its area empty. */
    void endTransfer(DWORD why);
    /* The transfer is complete. */
    void finishTransfer();
    /* Answers a request of a download: at once, or when the bytes so far
     * would be written to the flash.  `complete`: the value is stored
     * then (or the download aborted). */
    void answerDownload(const BYTE r[8], bool complete, uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Marks a download that begins into program data and erases its area. */
    void startProgramDownload(uint64_t nowMs);
    /* Sends the held answer (storing the value first when it completes). */
    void release(uint64_t nowMs, std::vector<SimOutFrame> &out);
    /* Checks a download of `size` bytes (size known) against the entry;
     * 0 when acceptable, else the abort code. */
    DWORD checkLength(const SimEntry &e, size_t size, bool sizeKnown) const;
    /* 0 when a string or octet string of `size` bytes fits the entry's
     * room, else the abort code. */
    DWORD checkRoom(const SimEntry &e, size_t size) const;
    /* 0 when the entry may take a new value now, else the abort code. */
    DWORD checkWrite(const SimEntry &e);
    /* Stores a complete download after the last checks; 0 or the abort code. */
    DWORD store(WORD index, BYTE sub, const std::vector<BYTE> &value);
    DWORD lookup(WORD index, BYTE sub, SimEntry *&e);
    DWORD noData(WORD index, BYTE sub);
    void arm(uint64_t nowMs) { m_xDeadline = nowMs + m_delayMs + m_stallMs; }
    void respond(const BYTE data[8], uint64_t nowMs, std::vector<SimOutFrame> &out);
    void abort(WORD index, BYTE sub, DWORD code, uint64_t nowMs, std::vector<SimOutFrame> &out);

    BYTE m_nodeId;
    CSimDictionary &m_dict;
    unsigned m_delayMs = 0;
    unsigned m_stallMs = 1000;
    bool m_blockOn = true;
    bool m_fixedStrings = false;
    CSimProgramAreas *m_program = nullptr;
    unsigned m_flashRate = 0;

    Transfer m_xfer = xferNone;
    WORD m_xIndex = 0;
    BYTE m_xSub = 0;
    BYTE m_xToggle = 0;
    bool m_xSizeKnown = false;
    size_t m_xSize = 0;
    size_t m_xOffset = 0;
    std::vector<BYTE> m_xData;
    uint64_t m_xDeadline = 0;
    /* Block transfers. */
    bool m_xCrc = false;       // the client checks/sends the CRC
    BYTE m_xBlkSize = 0;       // segments per block
    BYTE m_xSeq = 0;           // last sequence number received in order
    size_t m_xBlockStart = 0;  // upload: offset of the block being sent
    /* A download into a program area. */
    bool m_xProgram = false;
    uint64_t m_xStartMs = 0;  // when it began
    /* An answer held back until the flash has written the bytes. */
    struct Held {
        bool active = false;
        uint64_t due = 0;
        BYTE data[8] = {};
        bool complete = false;
    } m_held;
};

}  // namespace tsim

#endif
