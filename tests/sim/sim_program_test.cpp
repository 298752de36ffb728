// Program download into a simulated node (program areas 0x1F50, 0x1F51,
// 0x1F56, 0x1F57), driven frame by frame with the time passed in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimNode.h"
#include "tests/support/can_frames.h"

using namespace tsim;

namespace {

using tessaro_test::frame_bytes;
using tessaro_test::make_frame;

const DWORD kStateStopped = 0, kStateRunning = 1, kStateEmpty = 3;

SimEntry entry(WORD index, BYTE sub, int type, int access, const char *def)
{
    SimEntry e;
    e.index = index;
    e.subIndex = sub;
    e.dataType = type;
    e.access = access;
    EXPECT_TRUE(co::parseDefaultValue(type, def, 5, e.defaultValue)) << def;
    e.value = e.defaultValue;
    return e;
}

// A data sheet without program areas.
CSimDictionary plainSheet()
{
    CSimDictionary d;
    d.add(entry(0x1000, 0, CO_TYPE_UNSIGNED32, acRO, "0x00020192"));
    d.add(entry(0x1001, 0, CO_TYPE_UNSIGNED8, acRO, "0"));
    d.add(entry(0x1017, 0, CO_TYPE_UNSIGNED16, acRW, "0"));
    d.add(entry(0x2000, 0, CO_TYPE_UNSIGNED8, acRW, "7"));
    d.add(entry(0x2005, 0, CO_TYPE_DOMAIN, acRW, ""));
    return d;
}

std::vector<BYTE> image(size_t size, BYTE seed = 1)
{
    std::vector<BYTE> v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = static_cast<BYTE>(i * 13 + seed + (i >> 8));
    return v;
}

DWORD le32(const BYTE *p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// A client of node 5 on the other side of the bus: requests go in at the
// current time; an answer the node holds back comes when the client waits
// for it (the time moves on to the node's next deadline).
class Client
{
public:
    explicit Client(CSimNode &node)
        : m_node(node)
    { }

    uint64_t now = 0;

    // One request; every frame the node sends for it.  With `wait`, a
    // request not answered at once is answered at the node's next deadline.
    std::vector<can_frame> request(const std::vector<BYTE> &bytes, bool wait = true)
    {
        std::vector<SimOutFrame> out;
        m_node.onFrame(make_frame(0x605, bytes), now, out);
        if (out.empty() && wait && m_node.nextDeadline() != UINT64_MAX) {
            now = m_node.nextDeadline();
            m_node.onTick(now, out);
        }
        std::vector<can_frame> frames;
        for (auto &o : out)
            frames.push_back(o.frame);
        return frames;
    }
    // The answer on 0x585 to a request (eight bytes), 0xFF bytes when none.
    std::vector<BYTE> ask(const std::vector<BYTE> &bytes)
    {
        for (const can_frame &f : request(bytes))
            if (f.can_id == 0x585)
                return frame_bytes(f);
        return std::vector<BYTE>(8, 0xFF);
    }
    static DWORD abortCode(const std::vector<BYTE> &r) { return r[0] == 0x80 ? le32(r.data() + 4) : 0; }

    // An expedited read of up to four bytes, or the abort code with `code`.
    DWORD read(WORD index, BYTE sub, DWORD *code = nullptr)
    {
        std::vector<BYTE> r = ask({0x40, BYTE(index), BYTE(index >> 8), sub, 0, 0, 0, 0});
        if (code)
            *code = abortCode(r);
        if ((r[0] & 0xE3) != 0x43)
            return 0xFFFFFFFF;
        const size_t n = 4 - ((r[0] >> 2) & 3);
        DWORD v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= DWORD(r[4 + i]) << (8 * i);
        return v;
    }
    // A read of a whole value, expedited or segmented.
    std::vector<BYTE> upload(WORD index, BYTE sub)
    {
        std::vector<BYTE> r = ask({0x40, BYTE(index), BYTE(index >> 8), sub, 0, 0, 0, 0});
        std::vector<BYTE> data;
        if ((r[0] & 0xE3) == 0x43)
            return std::vector<BYTE>(r.begin() + 4, r.begin() + 8 - ((r[0] >> 2) & 3));
        if (r[0] != 0x41)
            return data;
        const size_t size = le32(r.data() + 4);
        for (BYTE toggle = 0; data.size() < size || r[0] == 0x41; toggle ^= 0x10) {
            r = ask({BYTE(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
            data.insert(data.end(), r.begin() + 1, r.begin() + 8 - ((r[0] >> 1) & 7));
            if (r[0] & 1)
                break;
        }
        return data;
    }
    // Writes program control; the abort code, 0 when taken.
    DWORD control(BYTE area, BYTE command) { return abortCode(ask({0x2F, 0x51, 0x1F, area, command, 0, 0, 0})); }

    // A segmented download of `data`, stopped (the client silent) after
    // `segments` segments when given; the abort code, 0 when taken.
    DWORD segmented(WORD index, BYTE sub, const std::vector<BYTE> &data, size_t segments = SIZE_MAX)
    {
        const DWORD size = static_cast<DWORD>(data.size());
        std::vector<BYTE> r = ask({0x21, BYTE(index), BYTE(index >> 8), sub, BYTE(size), BYTE(size >> 8),
                                   BYTE(size >> 16), BYTE(size >> 24)});
        if (r[0] != 0x60)
            return abortCode(r);
        BYTE toggle = 0;
        for (size_t off = 0, n = 0; n < segments; off += 7, ++n, toggle ^= 0x10) {
            const size_t k = data.size() - off < 7 ? data.size() - off : 7;
            const bool last = off + k == data.size();
            std::vector<BYTE> seg(8, 0);
            seg[0] = BYTE(toggle | ((7 - k) << 1) | (last ? 1 : 0));
            memcpy(seg.data() + 1, data.data() + off, k);
            r = ask(seg);
            if (r[0] != BYTE(0x20 | toggle))
                return abortCode(r);
            if (last)
                break;
        }
        return 0;
    }
    // A block download of `data` with its CRC (`crcError`: a wrong one),
    // stopped after `blocks` blocks when given; the abort code, 0 when
    // taken.
    DWORD block(WORD index, BYTE sub, const std::vector<BYTE> &data, size_t blocks = SIZE_MAX, bool crcError = false)
    {
        const DWORD size = static_cast<DWORD>(data.size());
        std::vector<BYTE> r = ask({0xC6, BYTE(index), BYTE(index >> 8), sub, BYTE(size), BYTE(size >> 8),
                                   BYTE(size >> 16), BYTE(size >> 24)});
        if (r[0] != 0xA4)
            return abortCode(r);
        const BYTE blk = r[4];
        size_t offset = 0;
        for (size_t n = 0; n < blocks && offset < data.size(); ++n) {
            for (BYTE seq = 1; seq <= blk && offset < data.size(); ++seq) {
                const bool last = offset + 7 >= data.size();
                std::vector<BYTE> seg(8, 0);
                seg[0] = BYTE(seq | (last ? 0x80 : 0));
                for (size_t k = 0; k < 7 && offset + k < data.size(); ++k)
                    seg[1 + k] = data[offset + k];
                offset += 7;
                if (last || seq == blk)
                    r = ask(seg);
                else
                    request(seg, false);
            }
            if (r[0] != 0xA2)
                return abortCode(r);
        }
        if (offset < data.size())
            return 0;  // stopped half-way
        const BYTE unused = static_cast<BYTE>((7 - data.size() % 7) % 7);
        const WORD crc = static_cast<WORD>(sdoBlockCrc(data.data(), data.size()) ^ (crcError ? 1 : 0));
        r = ask({BYTE(0xC1 | unused << 2), BYTE(crc), BYTE(crc >> 8), 0, 0, 0, 0, 0});
        return r[0] == 0xA1 ? 0 : abortCode(r);
    }

private:
    CSimNode &m_node;
};

// A node with two program areas, as `--program-area 2` makes it.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        node = std::make_unique<CSimNode>(5, plainSheet());
        node->setProgramAreas(2);
        std::vector<SimOutFrame> out;
        node->start(0, out);
        client = std::make_unique<Client>(*node);
    }
    // State, identification and flash status of an area, read over SDO.
    void expectArea(BYTE area, DWORD state, DWORD identification, DWORD flash, const std::string &what)
    {
        EXPECT_EQ(client->read(0x1F51, area), state) << what;
        EXPECT_EQ(client->read(0x1F56, area), identification) << what;
        EXPECT_EQ(client->read(0x1F57, area), flash) << what;
    }

    std::unique_ptr<CSimNode> node;
    std::unique_ptr<Client> client;
};

TEST_F(ProgramTest, AreasAreCountedAndStartEmpty)
{
    for (WORD index : {0x1F50, 0x1F51, 0x1F56, 0x1F57})
        EXPECT_EQ(client->read(index, 0), 2u) << std::hex << index;
    for (BYTE area : {1, 2})
        expectArea(area, kStateEmpty, 0, 0, "area " + std::to_string(area));
    DWORD code = 0;
    client->read(0x1F51, 3, &code);
    EXPECT_EQ(code, CO_ABORT_NO_SUBINDEX);
    // Identification and flash status are the node's to say.
    EXPECT_EQ(Client::abortCode(client->ask({0x23, 0x56, 0x1F, 1, 1, 2, 3, 4})), CO_ABORT_WRITE_READ_ONLY);
    EXPECT_EQ(Client::abortCode(client->ask({0x23, 0x57, 0x1F, 1, 0, 0, 0, 0})), CO_ABORT_WRITE_READ_ONLY);
}

// Segmented and block download, small and beyond the 64 KiB of other
// values: the program is kept, stopped, and identified by its CRC-16.
TEST_F(ProgramTest, DownloadKeepsTheProgramAndItsIdentification)
{
    struct Case {
        bool block;
        size_t size;
        BYTE area;
    } cases[] = {
        {false, 1, 1}, {false, 300, 2}, {false, 70000, 1}, {true, 5, 2}, {true, 300, 1}, {true, 200000, 2},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.block ? "block " : "segmented ") + std::to_string(c.size);
        const std::vector<BYTE> program = image(c.size, static_cast<BYTE>(c.size));
        const DWORD code
            = c.block ? client->block(0x1F50, c.area, program) : client->segmented(0x1F50, c.area, program);
        ASSERT_EQ(code, 0u) << what << std::hex << " abort 0x" << code;
        const DWORD crc = sdoBlockCrc(program.data(), program.size());
        expectArea(c.area, kStateStopped, crc, 0, what);
        EXPECT_EQ(node->programAreas().programSize(c.area), c.size) << what;
        EXPECT_EQ(client->upload(0x1F50, c.area), program) << what;
    }
}

TEST_F(ProgramTest, SizeLimitsOfProgramDataAndOtherValues)
{
    struct Case {
        std::vector<BYTE> initiate;
        DWORD code;
    } cases[] = {
        {{0x21, 0x50, 0x1F, 1, 0x00, 0x00, 0x00, 0x01}, 0},                       // 16 MiB
        {{0x21, 0x50, 0x1F, 1, 0x01, 0x00, 0x00, 0x01}, CO_ABORT_OUT_OF_MEMORY},  // 16 MiB + 1
        {{0xC6, 0x50, 0x1F, 2, 0x01, 0x00, 0x00, 0x01}, CO_ABORT_OUT_OF_MEMORY},  // block, 16 MiB + 1
        {{0x21, 0x05, 0x20, 0, 0x00, 0x00, 0x01, 0x00}, 0},                       // other domain: 64 KiB
        {{0x21, 0x05, 0x20, 0, 0x01, 0x00, 0x01, 0x00}, CO_ABORT_OUT_OF_MEMORY},  // 64 KiB + 1
        {{0x21, 0x05, 0x20, 0, 0x70, 0x11, 0x01, 0x00}, CO_ABORT_OUT_OF_MEMORY},  // 70000
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Client::abortCode(client->ask(c.initiate)), c.code) << std::hex << int(c.initiate[1]);
        client->ask({0x80, 0, 0, 0, 0, 0, 0, 0});  // the client gives up
    }
}

// Program control step by step: each command, its answer, the state it
// leaves, and whether the node boots up.
TEST_F(ProgramTest, ProgramControlFromDownloadToClear)
{
    const std::vector<BYTE> program = image(1000);
    const DWORD crc = sdoBlockCrc(program.data(), program.size());
    enum Action { download, blockDownload, expedited, stop, start, reset, clear, unknown };
    struct Step {
        Action action;
        DWORD code;
        DWORD state;
        bool bootUp;
    } steps[] = {
        {start, CO_ABORT_DATA_STATE, kStateEmpty, false},  // nothing to start
        {reset, CO_ABORT_DATA_STATE, kStateEmpty, false},
        {stop, 0, kStateEmpty, false},
        {clear, 0, kStateEmpty, false},
        {download, 0, kStateStopped, false},
        {start, 0, kStateRunning, true},
        {start, 0, kStateRunning, false},  // already running
        {download, CO_ABORT_DATA_STATE, kStateRunning, false},
        {blockDownload, CO_ABORT_DATA_STATE, kStateRunning, false},
        {expedited, CO_ABORT_DATA_STATE, kStateRunning, false},
        {clear, CO_ABORT_DATA_STATE, kStateRunning, false},
        {reset, 0, kStateRunning, true},
        {unknown, CO_ABORT_VALUE_RANGE, kStateRunning, false},
        {stop, 0, kStateStopped, false},
        {stop, 0, kStateStopped, false},
        {reset, 0, kStateRunning, true},  // a stopped program restarts too
        {stop, 0, kStateStopped, false},
        {clear, 0, kStateEmpty, false},
        {start, CO_ABORT_DATA_STATE, kStateEmpty, false},
        {blockDownload, 0, kStateStopped, false},
        {start, 0, kStateRunning, true},
    };
    const char *names[] = {"download", "block download", "expedited", "stop", "start", "reset", "clear", "unknown"};
    int n = 0;
    for (const Step &st : steps) {
        const std::string what = "step " + std::to_string(n++) + ": " + names[st.action];
        std::vector<can_frame> frames;
        DWORD code = 0;
        switch (st.action) {
        case download: code = client->segmented(0x1F50, 1, program); break;
        case blockDownload: code = client->block(0x1F50, 1, program); break;
        case expedited: code = Client::abortCode(client->ask({0x23, 0x50, 0x1F, 1, 1, 2, 3, 4})); break;
        default: {
            const BYTE command[] = {0, 0, 0, 0, 1, 2, 3, 4};
            frames = client->request({0x2F, 0x51, 0x1F, 1, command[st.action], 0, 0, 0});
            ASSERT_FALSE(frames.empty()) << what;
            code = Client::abortCode(frame_bytes(frames[0]));
        }
        }
        EXPECT_EQ(code, st.code) << what << std::hex << " got 0x" << code;
        // The answer first, then the boot-up of the program.
        if (st.bootUp) {
            ASSERT_EQ(frames.size(), 2u) << what;
            EXPECT_EQ(frames[0].can_id, 0x585u) << what;
            EXPECT_EQ(frames[1].can_id, 0x705u) << what;
            EXPECT_EQ(frame_bytes(frames[1]), std::vector<BYTE>{0}) << what;
            EXPECT_EQ(node->state(), CSimNode::nmtPreOperational) << what;
        } else if (!frames.empty()) {
            EXPECT_EQ(frames.size(), 1u) << what;
        }
        EXPECT_EQ(client->read(0x1F51, 1), st.state) << what;
        EXPECT_EQ(client->read(0x1F56, 1), st.state == kStateEmpty ? 0 : crc) << what;
        EXPECT_EQ(client->read(0x1F57, 1), 0u) << what;
    }
    // The other area never changed.
    expectArea(2, kStateEmpty, 0, 0, "area 2");
}

// A program started boots the node up as a reset does (values back to
// their defaults); the programs outlive it and NMT resets.
TEST_F(ProgramTest, ProgramsOutliveStartsAndResets)
{
    const std::vector<BYTE> program = image(50);
    const DWORD crc = sdoBlockCrc(program.data(), program.size());
    ASSERT_EQ(client->segmented(0x1F50, 2, program), 0u);
    ASSERT_EQ(Client::abortCode(client->ask({0x2F, 0x00, 0x20, 0x00, 0x99, 0, 0, 0})), 0u);
    ASSERT_EQ(client->control(2, 1), 0u);
    EXPECT_EQ(client->read(0x2000, 0), 7u);
    for (BYTE nmt : {0x81, 0x82}) {
        std::vector<SimOutFrame> out;
        node->onFrame(make_frame(0x000, {nmt, 0x05}), client->now, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].frame.can_id, 0x705u);
        expectArea(2, kStateRunning, crc, 0, "after NMT " + std::to_string(nmt));
        EXPECT_EQ(client->upload(0x1F50, 2), program);
    }
}

// The ways a download can end half-way: the area is left empty, with the
// error in the flash status, and nothing can be started, even though a
// program was there before.
TEST_F(ProgramTest, AbortedDownloadLeavesNoStartableProgram)
{
    enum Way { clientAbort, stall, nmtStop, nmtReset, otherRequest, badCrc };
    struct Case {
        const char *what;
        Way way;
        bool block;
        DWORD flash;  // the error in the flash status
    } cases[] = {
        {"client abort, segmented", clientAbort, false, 0x02},
        {"client abort, block", clientAbort, true, 0x02},
        {"client silent, segmented", stall, false, 0x02},
        {"client silent, block", stall, true, 0x02},
        {"NMT stop", nmtStop, false, 0x02},
        {"NMT reset node", nmtReset, true, 0x02},
        {"a read in between", otherRequest, false, 0x02},
        {"wrong CRC", badCrc, true, 0x06},
    };
    const std::vector<BYTE> old = image(100, 9), program = image(3000);
    for (const Case &c : cases) {
        SetUp();
        node->setStallTimeout(500);
        ASSERT_EQ(client->segmented(0x1F50, 1, old), 0u) << c.what;
        if (c.way == badCrc) {
            EXPECT_EQ(client->block(0x1F50, 1, program, SIZE_MAX, true), CO_ABORT_CRC) << c.what;
        } else {
            ASSERT_EQ(c.block ? client->block(0x1F50, 1, program, 1) : client->segmented(0x1F50, 1, program, 50), 0u)
                << c.what;
            EXPECT_EQ(node->programAreas().flashStatusOf(1), 0x01u) << c.what;  // being written
            std::vector<SimOutFrame> out;
            switch (c.way) {
            case clientAbort: client->request({0x80, 0x50, 0x1F, 1, 0, 0, 0x04, 0x05}); break;
            case stall:
                client->now += 500;
                node->onTick(client->now, out);
                ASSERT_EQ(out.size(), 1u) << c.what;
                EXPECT_EQ(le32(out[0].frame.data + 4), CO_ABORT_TIMEOUT) << c.what;
                break;
            case nmtStop:
                node->onFrame(make_frame(0x000, {0x02, 0x05}), client->now, out);
                node->onFrame(make_frame(0x000, {0x80, 0x05}), client->now, out);
                break;
            case nmtReset: node->onFrame(make_frame(0x000, {0x81, 0x05}), client->now, out); break;
            default: client->read(0x1000, 0); break;
            }
        }
        expectArea(1, kStateEmpty, 0, c.flash, c.what);
        EXPECT_EQ(node->programAreas().programSize(1), 0u) << c.what;
        EXPECT_EQ(client->control(1, 1), CO_ABORT_DATA_STATE) << c.what;
        // A clear takes the error away; a new download is a program again.
        EXPECT_EQ(client->control(1, 3), 0u) << c.what;
        expectArea(1, kStateEmpty, 0, 0, c.what);
        ASSERT_EQ(client->segmented(0x1F50, 1, old), 0u) << c.what;
        EXPECT_EQ(client->control(1, 1), 0u) << c.what;
    }
}

// With a flash rate, the answers to program data come when the flash has
// written the bytes so far, from the node's tick; the client's time-out
// starts only then, and other values are answered at once.
TEST_F(ProgramTest, FlashRateHoldsTheAnswersBack)
{
    node->setFlashRate(1000);  // a byte a millisecond
    node->setStallTimeout(5);
    std::vector<SimOutFrame> out;
    auto send = [&](std::vector<BYTE> bytes, uint64_t at) {
        out.clear();
        node->onFrame(make_frame(0x605, bytes), at, out);
        return out.size();
    };
    auto tick = [&](uint64_t at) {
        out.clear();
        node->onTick(at, out);
        return out.size();
    };
    // Segmented: 21 bytes in three segments, the first at t = 100.
    ASSERT_EQ(send({0x21, 0x50, 0x1F, 1, 21, 0, 0, 0}, 100), 1u);  // initiate: at once
    ASSERT_EQ(send({0x00, 1, 2, 3, 4, 5, 6, 7}, 100), 0u);
    EXPECT_EQ(node->nextDeadline(), 107u);
    EXPECT_EQ(tick(106), 0u);
    ASSERT_EQ(tick(107), 1u);
    EXPECT_EQ(out[0].frame.data[0], 0x20);
    EXPECT_EQ(node->nextDeadline(), 112u);  // the client has its 5 ms from the answer on
    ASSERT_EQ(send({0x10, 8, 9, 10, 11, 12, 13, 14}, 110), 0u);
    EXPECT_EQ(node->nextDeadline(), 114u);
    ASSERT_EQ(tick(114), 1u);
    // The last segment: stored when written, then answered.
    ASSERT_EQ(send({0x01, 15, 16, 17, 18, 19, 20, 21}, 114), 0u);
    EXPECT_EQ(node->nextDeadline(), 121u);
    EXPECT_EQ(node->programAreas().flashStatusOf(1), CSimProgramAreas::flashInProgress);
    EXPECT_EQ(node->programAreas().state(1), CSimProgramAreas::stateEmpty);
    ASSERT_EQ(tick(121), 1u);
    EXPECT_EQ(out[0].frame.data[0], 0x20);
    EXPECT_EQ(node->programAreas().state(1), CSimProgramAreas::stateStopped);
    EXPECT_EQ(node->programAreas().programSize(1), 21u);
    EXPECT_EQ(node->nextDeadline(), UINT64_MAX);

    // Block: the acknowledgement of each block waits for its bytes; 127
    // segments of 7 bytes are 889 ms.
    ASSERT_EQ(send({0xC6, 0x50, 0x1F, 2, 0x70, 0x11, 0x01, 0x00}, 1000), 1u);  // 70000 bytes
    const BYTE blk = out[0].frame.data[4];
    ASSERT_EQ(blk, 127);
    for (BYTE seq = 1; seq < blk; ++seq)
        ASSERT_EQ(send({seq, 0, 0, 0, 0, 0, 0, 0}, 1000), 0u);
    ASSERT_EQ(send({blk, 0, 0, 0, 0, 0, 0, 0}, 1000), 0u);
    EXPECT_EQ(node->nextDeadline(), 1889u);
    EXPECT_EQ(tick(1888), 0u);
    ASSERT_EQ(tick(1889), 1u);
    EXPECT_EQ(frame_bytes(out[0].frame), (std::vector<BYTE>{0xA2, 127, 127, 0, 0, 0, 0, 0}));
    // Cancel while the next acknowledgement is held: it never comes, and
    // the area is left empty.
    for (BYTE seq = 1; seq <= blk; ++seq)
        send({seq, 0, 0, 0, 0, 0, 0, 0}, 1889);
    EXPECT_EQ(node->nextDeadline(), 2778u);
    EXPECT_EQ(send({0x80, 0x50, 0x1F, 2, 0, 0, 0x04, 0x05}, 1900), 0u);
    EXPECT_EQ(node->nextDeadline(), UINT64_MAX);
    EXPECT_EQ(tick(2778), 0u);
    EXPECT_EQ(node->programAreas().state(2), CSimProgramAreas::stateEmpty);
    EXPECT_EQ(node->programAreas().flashStatusOf(2), 0x02u);

    // Other values do not go through the flash.
    ASSERT_EQ(send({0x21, 0x05, 0x20, 0, 14, 0, 0, 0}, 3000), 1u);
    EXPECT_EQ(send({0x00, 1, 2, 3, 4, 5, 6, 7}, 3000), 1u);
}

// Whether a node has program areas: from the data sheet's 0x1F50 or 0x1F51
// (the other objects completed), from the option (which wins), or none.
TEST(ProgramAreas, FromTheDataSheetOrTheOption)
{
    struct Case {
        const char *what;
        std::vector<SimEntry> sheet;
        unsigned option;  // 0: none given
        unsigned areas;
    } cases[] = {
        {"neither", {}, 0, 0},
        {"program control 1..2",
         {entry(0x1F51, 0, CO_TYPE_UNSIGNED8, acRO, "2"), entry(0x1F51, 1, CO_TYPE_UNSIGNED8, acRW, "0"),
          entry(0x1F51, 2, CO_TYPE_UNSIGNED8, acRW, "0")},
         0,
         2},
        {"program data 1, write-only",
         {entry(0x1F50, 0, CO_TYPE_UNSIGNED8, acRO, "1"), entry(0x1F50, 1, CO_TYPE_DOMAIN, acWO, "")},
         0,
         1},
        {"option alone", {}, 3, 3},
        {"option fewer than the sheet",
         {entry(0x1F51, 0, CO_TYPE_UNSIGNED8, acRO, "2"), entry(0x1F51, 1, CO_TYPE_UNSIGNED8, acRW, "0"),
          entry(0x1F51, 2, CO_TYPE_UNSIGNED8, acRW, "0")},
         1,
         1},
    };
    for (const Case &c : cases) {
        CSimDictionary d = plainSheet();
        for (const SimEntry &e : c.sheet)
            d.add(e);
        CSimNode n(5, d);
        if (c.option)
            n.setProgramAreas(c.option);
        std::vector<SimOutFrame> boot;
        n.start(0, boot);
        Client client(n);
        EXPECT_EQ(n.programAreas().count(), c.areas) << c.what;
        for (WORD index : {0x1F50, 0x1F51, 0x1F56, 0x1F57}) {
            DWORD code = 0;
            const DWORD count = client.read(index, 0, &code);
            if (c.areas == 0) {
                EXPECT_EQ(code, CO_ABORT_NO_OBJECT) << c.what << std::hex << " 0x" << index;
                continue;
            }
            EXPECT_EQ(count, c.areas) << c.what << std::hex << " 0x" << index;
            client.read(index, static_cast<BYTE>(c.areas + 1), &code);
            EXPECT_EQ(code, CO_ABORT_NO_SUBINDEX) << c.what << std::hex << " 0x" << index;
        }
        if (c.areas == 0) {
            EXPECT_EQ(client.segmented(0x1F50, 1, image(20)), CO_ABORT_NO_OBJECT) << c.what;
            EXPECT_EQ(client.control(1, 1), CO_ABORT_NO_OBJECT) << c.what;
            continue;
        }
        EXPECT_EQ(client.segmented(0x1F50, static_cast<BYTE>(c.areas), image(20)), 0u) << c.what;
        EXPECT_EQ(client.control(static_cast<BYTE>(c.areas), 1), 0u) << c.what;
        // A write-only program data stays so.
        DWORD code = 0;
        client.read(0x1F50, 1, &code);
        EXPECT_EQ(code, n.dictionary().find(0x1F50, 1)->access == acWO ? CO_ABORT_READ_WRITE_ONLY : 0) << c.what;
    }
}

}  // namespace
