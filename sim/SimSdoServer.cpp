// SDO server of one simulated node: expedited, segmented and block transfers.
#include "sim/SimSdoServer.h"

#include <cstring>

#include "sim/SimProgram.h"

#include "sim/SimSdoServer_vcsid.h"

namespace tsim {

// Answers SDO requests for a node's object dictionary, one frame at a time. onRequest picks a
// handler by the command bits in byte 0; the handlers share a single transfer state, so a new
// initiate request throws away whatever was running. Downloaded values are written only when
// complete, after checks for access, length and device state, and a nonzero code from these checks
// becomes an abort frame. Download answers can be held back for the time a flash would need;
// onTick releases them and watches for a client that falls silent.
static WORD le16(const BYTE *p)
{
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
static DWORD le32(const BYTE *p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Bitwise CRC, highest bit first, with the polynomial 0x1021. crc is the start value, so a long
// buffer can be taken in pieces by passing the previous result. From 0, the byte 0x01 becomes
// 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the top bit and leaves 0x1021.
WORD sdoBlockCrc(const BYTE *data, size_t size, WORD crc)
{
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<WORD>(crc ^ (WORD(data[i]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<WORD>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

const char *CSimSdoServer::version()
{
    return VCS_ID;
}

// d must point to eight bytes. The top three bits of byte 0 select the service. A segment or block
// step that does not fit the running transfer is refused by its handler, which compares m_xfer
// with the state it needs.
void CSimSdoServer::onRequest(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    // In the data phase of a block download every frame is a segment; only
    // an abort (which would be segment 0, an invalid number) stands apart.
    if (m_xfer == xferBlockDown && d[0] != 0x80)
        return blockDownloadSegment(d, nowMs, out);
    switch (d[0] >> 5) {
    case 0: downloadSegment(d, nowMs, out); break;
    case 1: initiateDownload(d, nowMs, out); break;
    case 2: initiateUpload(d, nowMs, out); break;
    case 3: uploadSegment(d, nowMs, out); break;
    case 4: endTransfer(le32(d + 4)); break;  // the client gave up; no answer
    case 5: blockUpload(d, nowMs, out); break;
    case 6: blockDownload(d, nowMs, out); break;
    default: abort(le16(d + 1), d[3], CO_ABORT_COMMAND, nowMs, out); break;
    }
}

// A held answer goes out first, and while one is held the time-out is not checked, since it is the
// client that waits.
void CSimSdoServer::onTick(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if (m_held.active && nowMs >= m_held.due)
        release(nowMs, out);
    if (m_xfer != xferNone && !m_held.active && nowMs >= m_xDeadline)
        abort(m_xIndex, m_xSub, CO_ABORT_TIMEOUT, nowMs, out);
}

// Mirrors onTick: the due time of a held answer hides the transfer's deadline. A time earlier than
// the one onTick acts on would wake the loop without effect.
uint64_t CSimSdoServer::nextDeadline() const
{
    if (m_held.active)
        return m_held.due;
    return m_xfer == xferNone ? UINT64_MAX : m_xDeadline;
}

size_t CSimSdoServer::sizeLimit(WORD index, BYTE sub) const
{
    const bool programData = index == CSimProgramAreas::programData && m_program && m_program->owns(index, sub);
    return programData ? CSimProgramAreas::maxProgramSize : maxValueSize;
}

// Drops the transfer and a held answer with it, and tells a program download in progress that it
// failed. It is also the first step of an initiate request, which passes 0 as the reason.
void CSimSdoServer::endTransfer(DWORD why)
{
    if (m_xProgram && m_program)
        m_program->downloadFailed(m_xSub, why);
    m_xProgram = false;
    m_held.active = false;
    m_xfer = xferNone;
}

// The success path: m_xProgram is cleared without calling downloadFailed, so the endTransfer of
// the next initiate does not report a finished program as failed.
void CSimSdoServer::finishTransfer()
{
    m_xProgram = false;
    m_xfer = xferNone;
}

// Answers a download segment or block, at once or when the simulated flash has caught up. complete
// marks the last segment of a segmented download, whose value release stores first; block
// downloads pass false because they store after the CRC check.
void CSimSdoServer::answerDownload(const BYTE r[8], bool complete, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_held.active = true;
    m_held.complete = complete;
    memcpy(m_held.data, r, 8);
    m_held.due = nowMs;
    if (m_xProgram && m_flashRate) {
        // The flash has written the bytes so far this long after the start.
        const uint64_t bytes = m_xData.size();
        // Counted from the start of the download and rounded up: 1000 bytes at 3000 bytes a second
        // are written 334 ms after it.
        const uint64_t written = m_xStartMs + (bytes * 1000 + m_flashRate - 1) / m_flashRate;
        if (written > nowMs)
            m_held.due = written;
    }
    if (m_held.due <= nowMs)
        return release(nowMs, out);
    arm(m_held.due);  // the client's time starts with the answer
}

// Storing comes before the answer, so the client gets either the confirmation or the abort for a
// refused value, not both.
void CSimSdoServer::release(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    m_held.active = false;
    if (m_held.complete) {
        if (DWORD code = store(m_xIndex, m_xSub, m_xData))
            return abort(m_xIndex, m_xSub, code, nowMs, out);
        finishTransfer();
    }
    respond(m_held.data, nowMs, out);
}

DWORD CSimSdoServer::lookup(WORD index, BYTE sub, SimEntry *&e)
{
    e = m_dict.find(index, sub);
    if (e)
        return 0;
    return m_dict.hasObject(index) ? CO_ABORT_NO_SUBINDEX : CO_ABORT_NO_OBJECT;
}

// The error history 0x1003 holds as many errors as its sub-index 0 counts;
// a sub-index above that has no data now, and devices say so ("No data
// available", 0x08000024) rather than answer an empty value.
DWORD CSimSdoServer::noData(WORD index, BYTE sub)
{
    if (index != 0x1003 || sub == 0)
        return 0;
    const SimEntry *count = m_dict.find(0x1003, 0);
    // A missing or empty counter means no errors. With a count of 2, sub-index 2 is answered and 3
    // refused.
    const BYTE errors = count && !count->value.empty() ? count->value[0] : 0;
    return sub > errors ? 0x08000024UL : 0;
}

// Returns 0 when the length fits or cannot be judged yet; for an unknown size, store decides once
// all bytes are there. A zero from co_type_size is taken as a variable length, which has only the
// upper limit and checkRoom to meet.
DWORD CSimSdoServer::checkLength(const SimEntry &e, size_t size, bool sizeKnown) const
{
    const size_t fixed = static_cast<size_t>(co_type_size(e.dataType));
    if (fixed) {
        if (!sizeKnown)
            return 0;
        if (size > fixed)
            return CO_ABORT_LENGTH_HIGH;
        if (size < fixed)
            return CO_ABORT_LENGTH_LOW;
        return 0;
    }
    if (size > sizeLimit(e.index, e.subIndex))
        return CO_ABORT_OUT_OF_MEMORY;
    return sizeKnown ? checkRoom(e, size) : 0;
}

// With m_fixedStrings the default value sets the room. For a default of 8 bytes, a text of 5 is
// accepted, an octet string of 5 is too short, and 9 bytes are too long for both. An empty default
// sets no limit.
DWORD CSimSdoServer::checkRoom(const SimEntry &e, size_t size) const
{
    const bool text = e.dataType == CO_TYPE_VISIBLE_STRING;
    if (!m_fixedStrings || (!text && e.dataType != CO_TYPE_OCTET_STRING) || e.defaultValue.empty())
        return 0;
    if (size > e.defaultValue.size())
        return CO_ABORT_LENGTH_HIGH;
    if (!text && size < e.defaultValue.size())
        return CO_ABORT_LENGTH_LOW;
    return 0;
}

DWORD CSimSdoServer::checkWrite(const SimEntry &e)
{
    if (!e.writable())
        return CO_ABORT_WRITE_READ_ONLY;
    // Program data only while the program does not run.
    if (m_program) {
        if (DWORD code = m_program->checkWrite(e.index, e.subIndex))
            return code;
    }
    // A PDO's mapping (entries and their count) changes only while the PDO
    // is invalid: bit 31 of its COB-ID set.
    const bool rpdoMap = e.index >= 0x1600 && e.index <= 0x17FF;
    const bool tpdoMap = e.index >= 0x1A00 && e.index <= 0x1BFF;
    if (rpdoMap || tpdoMap) {
        // The PDO's communication object lies 0x200 below its mapping: 0x1A03 leads to 0x1803,
        // sub-index 1. If that entry is missing or shorter than four bytes, the write is let
        // through.
        const SimEntry *cob = m_dict.find(static_cast<WORD>(e.index - 0x200), 1);
        if (cob && cob->value.size() >= 4 && !(le32(cob->value.data()) & 0x80000000u))
            return CO_ABORT_DATA_STATE;
    }
    return 0;
}

// Repeats the checks made at the start, because the size may not have been announced then and the
// device's state may have changed while the segments came in. Nothing is written unless all of
// them pass.
DWORD CSimSdoServer::store(WORD index, BYTE sub, const std::vector<BYTE> &value)
{
    SimEntry *e;
    if (DWORD code = lookup(index, sub, e))
        return code;
    if (DWORD code = checkWrite(*e))
        return code;
    const size_t fixed = static_cast<size_t>(co_type_size(e->dataType));
    if (fixed && value.size() != fixed)
        return value.size() > fixed ? CO_ABORT_LENGTH_HIGH : CO_ABORT_LENGTH_LOW;
    if (value.size() > sizeLimit(index, sub))
        return CO_ABORT_OUT_OF_MEMORY;
    if (DWORD code = checkRoom(*e, value.size()))
        return code;
    if (m_program && m_program->owns(index, sub))
        return m_program->write(index, sub, value);
    e->value = value;
    return 0;
}

void CSimSdoServer::initiateDownload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    endTransfer(0);
    const WORD index = le16(d + 1);
    const BYTE sub = d[3];
    SimEntry *e;
    if (DWORD code = lookup(index, sub, e))
        return abort(index, sub, code, nowMs, out);
    if (DWORD code = checkWrite(*e))
        return abort(index, sub, code, nowMs, out);
    const bool expedited = d[0] & 0x02, sized = d[0] & 0x01;
    if (expedited) {
        size_t size = sized ? 4 - ((d[0] >> 2) & 3) : 4;
        const size_t fixed = static_cast<size_t>(co_type_size(e->dataType));
        if (!sized && fixed && fixed <= 4)
            size = fixed;  // unspecified size: the type says how much is meant
        else if (!sized && fixed)
            return abort(index, sub, CO_ABORT_LENGTH, nowMs, out);
        if (DWORD code = checkLength(*e, size, sized))
            return abort(index, sub, code, nowMs, out);
        if (DWORD code = store(index, sub, std::vector<BYTE>(d + 4, d + 4 + size)))
            return abort(index, sub, code, nowMs, out);
    } else {
        m_xSizeKnown = sized;
        m_xSize = sized ? le32(d + 4) : 0;
        if (sized) {
            if (DWORD code = checkLength(*e, m_xSize, true))
                return abort(index, sub, code, nowMs, out);
        }
        // State is set only after the checks, so a refused request leaves no transfer behind.
        // startProgramDownload reads m_xIndex and m_xSub and has to follow them.
        m_xfer = xferDownload;
        m_xIndex = index;
        m_xSub = sub;
        m_xToggle = 0;
        m_xData.clear();
        startProgramDownload(nowMs);
        arm(nowMs);
    }
    BYTE r[8] = {0x60, d[1], d[2], d[3], 0, 0, 0, 0};
    respond(r, nowMs, out);
}

void CSimSdoServer::downloadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    // Without a matching transfer the abort names the entry last kept in m_xIndex and m_xSub, as a
    // segment carries no index of its own.
    if (m_xfer != xferDownload)
        return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
    const BYTE toggle = d[0] & 0x10;
    if (toggle != m_xToggle)
        return abort(m_xIndex, m_xSub, CO_ABORT_TOGGLE, nowMs, out);
    const size_t k = 7 - ((d[0] >> 1) & 7);
    const bool last = d[0] & 0x01;
    m_xData.insert(m_xData.end(), d + 1, d + 1 + k);
    if (m_xData.size() > sizeLimit(m_xIndex, m_xSub))
        return abort(m_xIndex, m_xSub, CO_ABORT_OUT_OF_MEMORY, nowMs, out);
    // An overrun is refused at once, a shortfall only at the last segment, when the total is
    // final.
    if (m_xSizeKnown && m_xData.size() > m_xSize)
        return abort(m_xIndex, m_xSub, CO_ABORT_LENGTH_HIGH, nowMs, out);
    if (last) {
        if (m_xSizeKnown && m_xData.size() < m_xSize)
            return abort(m_xIndex, m_xSub, CO_ABORT_LENGTH_LOW, nowMs, out);
    } else {
        m_xToggle ^= 0x10;
        arm(nowMs);
    }
    // The last segment's answer follows the value's store.
    BYTE r[8] = {static_cast<BYTE>(0x20 | toggle), 0, 0, 0, 0, 0, 0, 0};
    answerDownload(r, last, nowMs, out);
}

void CSimSdoServer::initiateUpload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    endTransfer(0);
    const WORD index = le16(d + 1);
    const BYTE sub = d[3];
    SimEntry *e;
    if (DWORD code = lookup(index, sub, e))
        return abort(index, sub, code, nowMs, out);
    if (!e->readable())
        return abort(index, sub, CO_ABORT_READ_WRITE_ONLY, nowMs, out);
    if (DWORD code = noData(index, sub))
        return abort(index, sub, code, nowMs, out);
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
        // A copy, so that a value changed during the transfer does not mix old and new bytes.
        m_xData = v;
        m_xOffset = 0;
        arm(nowMs);
    }
    respond(r, nowMs, out);
}

void CSimSdoServer::uploadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if (m_xfer != xferUpload)
        return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
    const BYTE toggle = d[0] & 0x10;
    if (toggle != m_xToggle)
        return abort(m_xIndex, m_xSub, CO_ABORT_TOGGLE, nowMs, out);
    // 16 bytes go as 7, 7 and 2: the third segment has toggle 0, five unused bytes and the last
    // flag, so 0x0B. The transfer ends with it, as no further request follows.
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
        arm(nowMs);
    }
    respond(r, nowMs, out);
}

// ---- block upload --------------------------------------------------------

void CSimSdoServer::blockUpload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    // The low two bits give the step, and m_xfer enforces the order after the initiate: start, one
    // acknowledgement a block, end. A step out of turn aborts.
    const int cs = d[0] & 0x03;
    if (cs == 0) {  // initiate
        endTransfer(0);
        const WORD index = le16(d + 1);
        const BYTE sub = d[3];
        if (!m_blockOn)
            return abort(index, sub, CO_ABORT_COMMAND, nowMs, out);
        SimEntry *e;
        if (DWORD code = lookup(index, sub, e))
            return abort(index, sub, code, nowMs, out);
        if (!e->readable())
            return abort(index, sub, CO_ABORT_READ_WRITE_ONLY, nowMs, out);
        if (DWORD code = noData(index, sub))
            return abort(index, sub, code, nowMs, out);
        // A sequence number has seven bits, bit 7 being the last flag. The limit also lets the
        // BYTE counter in sendUploadBlock run past the block's size and end its loop.
        if (d[4] < 1 || d[4] > 127)
            return abort(index, sub, CO_ABORT_BLOCK_SIZE, nowMs, out);
        m_xIndex = index;
        m_xSub = sub;
        m_xCrc = d[0] & 0x04;
        m_xBlkSize = d[4];
        m_xData = e->value;
        m_xBlockStart = 0;
        m_xfer = xferBlockUpInit;
        arm(nowMs);
        const DWORD size = static_cast<DWORD>(m_xData.size());
        BYTE r[8] = {0xC6,
                     d[1],
                     d[2],
                     d[3],
                     static_cast<BYTE>(size),
                     static_cast<BYTE>(size >> 8),
                     static_cast<BYTE>(size >> 16),
                     static_cast<BYTE>(size >> 24)};
        return respond(r, nowMs, out);
    }
    if (cs == 3) {  // start
        if (m_xfer != xferBlockUpInit)
            return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
        m_xfer = xferBlockUp;
        return sendUploadBlock(nowMs, out);
    }
    if (cs == 2) {  // acknowledgement of a block
        if (m_xfer != xferBlockUp)
            return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
        const BYTE ackSeq = d[1];
        if (ackSeq > m_xSeq)
            return abort(m_xIndex, m_xSub, CO_ABORT_SEQUENCE, nowMs, out);
        if (d[2] < 1 || d[2] > 127)
            return abort(m_xIndex, m_xSub, CO_ABORT_BLOCK_SIZE, nowMs, out);
        // Say 1000 bytes go in blocks of 127 segments, the first with 889 bytes. An
        // acknowledgement of 100 puts the next block's start at 700, so the last 27 segments are
        // sent again.
        const size_t acked = m_xBlockStart + size_t(ackSeq) * 7;
        const bool lastSent = m_xBlockStart + size_t(m_xSeq) * 7 >= m_xData.size();
        m_xBlkSize = d[2];
        if (ackSeq == m_xSeq && lastSent) {
            // Everything arrived: the end, with the bytes of the last
            // segment that carried no data and the CRC.
            const size_t segs = m_xData.empty() ? 1 : (m_xData.size() + 6) / 7;
            const size_t unused = segs * 7 - m_xData.size();
            const WORD crc = m_xCrc ? sdoBlockCrc(m_xData.data(), m_xData.size()) : 0;
            m_xfer = xferBlockUpEnd;
            arm(nowMs);
            BYTE r[8] = {static_cast<BYTE>(0xC1 | (unused << 2)),
                         static_cast<BYTE>(crc),
                         static_cast<BYTE>(crc >> 8),
                         0,
                         0,
                         0,
                         0,
                         0};
            return respond(r, nowMs, out);
        }
        m_xBlockStart = acked;  // the client asks again from the first lost one
        return sendUploadBlock(nowMs, out);
    }
    // cs == 1: the client's end of a block upload
    if (m_xfer != xferBlockUpEnd)
        return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
    m_xfer = xferNone;
}

// Queues a whole block without waiting for answers in between and notes in m_xSeq how many
// segments went out, against which the acknowledgement is checked. It stops early at the value's
// end; remaining <= 7 marks a full last segment and an empty value as last too.
void CSimSdoServer::sendUploadBlock(uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    size_t offset = m_xBlockStart;
    m_xSeq = 0;
    for (BYTE seq = 1; seq <= m_xBlkSize; ++seq) {
        const size_t remaining = m_xData.size() > offset ? m_xData.size() - offset : 0;
        const size_t k = remaining < 7 ? remaining : 7;
        const bool last = remaining <= 7;
        BYTE r[8] = {static_cast<BYTE>(seq | (last ? 0x80 : 0)), 0, 0, 0, 0, 0, 0, 0};
        if (k)
            memcpy(r + 1, m_xData.data() + offset, k);
        respond(r, nowMs, out);
        offset += 7;
        m_xSeq = seq;
        if (last)
            break;
    }
    arm(nowMs);
}

// ---- block download ------------------------------------------------------

void CSimSdoServer::blockDownload(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    if ((d[0] & 0x01) == 0) {  // initiate
        endTransfer(0);
        const WORD index = le16(d + 1);
        const BYTE sub = d[3];
        if (!m_blockOn)
            return abort(index, sub, CO_ABORT_COMMAND, nowMs, out);
        SimEntry *e;
        if (DWORD code = lookup(index, sub, e))
            return abort(index, sub, code, nowMs, out);
        if (DWORD code = checkWrite(*e))
            return abort(index, sub, code, nowMs, out);
        m_xSizeKnown = d[0] & 0x02;
        m_xSize = m_xSizeKnown ? le32(d + 4) : 0;
        if (m_xSizeKnown) {
            if (DWORD code = checkLength(*e, m_xSize, true))
                return abort(index, sub, code, nowMs, out);
        }
        m_xIndex = index;
        m_xSub = sub;
        m_xCrc = d[0] & 0x04;
        m_xData.clear();
        m_xSeq = 0;
        m_xfer = xferBlockDown;
        startProgramDownload(nowMs);
        arm(nowMs);
        BYTE r[8] = {0xA4, d[1], d[2], d[3], blockSize, 0, 0, 0};
        return respond(r, nowMs, out);
    }
    // The client's end: unused bytes of the last segment and the CRC.
    if (m_xfer != xferBlockDownEnd)
        return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
    const size_t unused = (d[0] >> 2) & 7;
    if (unused > m_xData.size())
        return abort(m_xIndex, m_xSub, CO_ABORT_COMMAND, nowMs, out);
    // The unused bytes are cut off first, because the CRC and the announced size cover the value
    // alone.
    m_xData.resize(m_xData.size() - unused);
    if (m_xCrc && sdoBlockCrc(m_xData.data(), m_xData.size()) != le16(d + 1))
        return abort(m_xIndex, m_xSub, CO_ABORT_CRC, nowMs, out);
    if (m_xSizeKnown && m_xData.size() != m_xSize)
        return abort(m_xIndex, m_xSub, m_xData.size() > m_xSize ? CO_ABORT_LENGTH_HIGH : CO_ABORT_LENGTH_LOW, nowMs,
                     out);
    // Any wait for the flash was already spent on the last block's acknowledgement, so this answer
    // is not held.
    if (DWORD code = store(m_xIndex, m_xSub, m_xData))
        return abort(m_xIndex, m_xSub, code, nowMs, out);
    finishTransfer();
    BYTE r[8] = {0xA1, 0, 0, 0, 0, 0, 0, 0};
    respond(r, nowMs, out);
}

// Takes segments in order only. If 1, 2 and 4 arrive, 4 is ignored and the block's end
// acknowledges 2; the bytes of segment 3 are then expected as number 1 of the next block.
void CSimSdoServer::blockDownloadSegment(const BYTE *d, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    const BYTE seq = d[0] & 0x7F;
    const bool last = d[0] & 0x80;
    bool inOrder = false;
    if (seq == m_xSeq + 1) {
        inOrder = true;
        m_xSeq = seq;
        m_xData.insert(m_xData.end(), d + 1, d + 8);
        // The seven extra bytes allow for padding in the last segment, whose unused count comes
        // only with the end request.
        if (m_xData.size() > sizeLimit(m_xIndex, m_xSub) + 7)
            return abort(m_xIndex, m_xSub, CO_ABORT_OUT_OF_MEMORY, nowMs, out);
    }
    arm(nowMs);
    if (!last && seq < blockSize)
        return;  // more segments of this block to come
    // End of a block: acknowledge what arrived in order; the client sends
    // the rest again from there.
    BYTE r[8] = {0xA2, m_xSeq, blockSize, 0, 0, 0, 0, 0};
    // A last segment after a gap does not end the data phase, since the missing ones are still to
    // come.
    if (last && inOrder)
        m_xfer = xferBlockDownEnd;
    m_xSeq = 0;
    answerDownload(r, false, nowMs, out);
}

void CSimSdoServer::respond(const BYTE data[8], uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    SimOutFrame o{};
    o.due = nowMs + m_delayMs;
    o.frame.can_id = 0x580u + m_nodeId;
    o.frame.can_dlc = 8;
    memcpy(o.frame.data, data, 8);
    out.push_back(o);
}

void CSimSdoServer::startProgramDownload(uint64_t nowMs)
{
    m_xProgram = m_xIndex == CSimProgramAreas::programData && m_program && m_program->owns(m_xIndex, m_xSub);
    m_xStartMs = nowMs;
    if (m_xProgram)
        m_program->downloadStarted(m_xSub);
}

// endTransfer runs first with the same code, so a program download learns why it failed and no
// held answer follows the abort. Index and code go low byte first.
void CSimSdoServer::abort(WORD index, BYTE sub, DWORD code, uint64_t nowMs, std::vector<SimOutFrame> &out)
{
    endTransfer(code);
    BYTE r[8] = {0x80,
                 static_cast<BYTE>(index),
                 static_cast<BYTE>(index >> 8),
                 sub,
                 static_cast<BYTE>(code),
                 static_cast<BYTE>(code >> 8),
                 static_cast<BYTE>(code >> 16),
                 static_cast<BYTE>(code >> 24)};
    respond(r, nowMs, out);
}

}  // namespace tsim
