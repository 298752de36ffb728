// Bad input from the bus: a node that mostly answers like a correct SDO
// server but, driven by a seeded generator, often answers wrongly (random
// command bytes, short frames, wrong toggles, wrong entries, aborts with any
// code, stray frames, silence).  Whatever arrives, each call must end with a
// result code the client documents, never store more than the room given,
// and free its message objects.  Run under the sanitizer build as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "cop/can_ctrl.h"
#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "tests/cop/scripted_peer.h"
#include "tests/support/test_bus.h"

using namespace tessaro_test;

namespace {

// Requests for this node arrive on identifier 0x600 + 9 = 0x609 and its answers leave on 0x580 + 9
// = 0x589.
constexpr BYTE kNode = 9;

// An SDO server that answers each request of node kNode, and garbles the
// answer with the given probability.
class UnreliableServer
{
public:
    // The thread starts in the constructor body, when every member is already initialised, because
    // run() uses them at once.
    UnreliableServer(const TestBus &bus, unsigned seed, double garble)
        : peer_(bus)
        , rng_(seed)
        , garble_(garble)
        , kernel_(bus.kernel())
    {
        thread_ = std::thread([this] { run(); });
    }
    // The loop sees the flag after one receive wait at the latest. The join has to come before the
    // members go away, since run() still uses them and destroying a joinable std::thread ends the
    // program.
    ~UnreliableServer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    // Builds the well-formed answer to one request. An upload spans several calls: the initiate
    // draws a new value into upload_ and resets offset_, and each segment request then takes up to
    // seven bytes and moves offset_ on, so calling this twice for one request does not give the
    // same frame twice.
    can_frame answer(const can_frame &rq)
    {
        const uint8_t cmd = rq.data[0];
        can_frame f = make_frame(0x580 + kNode, {}, 8);
        // Bytes 1 to 3 name the entry (index low byte first, then the sub-index). Initiate answers
        // echo them, while the segment branches overwrite them.
        std::memcpy(f.data + 1, rq.data + 1, 3);
        if (cmd == 0x40) {  // upload initiate
            // One value in ten may reach 400 bytes, well beyond the 64 bytes of room the test
            // offers at most. A length of zero can occur too.
            upload_.assign(static_cast<size_t>(chance(0.1) ? pick(0, 400) : pick(0, 40)), 0);
            for (auto &b : upload_)
                b = static_cast<uint8_t>(pick(0, 255));
            offset_ = 0;
            if (upload_.size() >= 1 && upload_.size() <= 4 && chance(0.5)) {
                // Expedited answer: bits 2 and 3 hold the number of unused data bytes, so 3 bytes
                // give 0x43 | 1 << 2 = 0x47 and 1 byte gives 0x4F.
                f.data[0] = static_cast<uint8_t>(0x43 | (4 - upload_.size()) << 2);
                std::memcpy(f.data + 4, upload_.data(), upload_.size());
            } else {
                f.data[0] = 0x41;
                uint32_t n = static_cast<uint32_t>(upload_.size());
                std::memcpy(f.data + 4, &n, 4);
            }
        } else if ((cmd & 0xE0) == 0x60) {  // upload segment request
            size_t k = std::min<size_t>(7, upload_.size() - std::min(offset_, upload_.size()));
            bool last = offset_ + k >= upload_.size();
            // The toggle bit is echoed, bits 1 to 3 count the unused bytes and bit 0 marks the
            // last segment. A value of 10 bytes goes out as 7 bytes with 0x00, then 3 bytes with
            // 0x10 | 4 << 1 | 1 = 0x19.
            f.data[0] = static_cast<uint8_t>((cmd & 0x10) | (7 - k) << 1 | (last ? 1 : 0));
            std::memset(f.data + 1, 0, 7);
            if (k)
                std::memcpy(f.data + 1, upload_.data() + offset_, k);
            offset_ += k;
        } else if ((cmd & 0xE0) == 0x20) {  // download initiate
            f.data[0] = 0x60;
            std::memset(f.data + 4, 0, 4);
        } else if ((cmd & 0xE0) == 0x00) {  // download segment
            f.data[0] = static_cast<uint8_t>(0x20 | (cmd & 0x10));
            std::memset(f.data + 1, 0, 7);
        }
        return f;
    }

    // Applies exactly one kind of damage, each of the eight equally likely.
    void garble(can_frame &f)
    {
        switch (pick(0, 7)) {
        case 0: f.data[0] = static_cast<uint8_t>(pick(0, 255)); break;
        // Linux refuses to send a classic frame longer than 8 bytes, so the larger length codes
        // are drawn only when the bus is not a kernel one.
        case 1: f.can_dlc = static_cast<uint8_t>(pick(0, kernel_ ? 8 : 15)); break;
        case 2: f.data[0] ^= 0x10; break;                                         // toggle
        // The mask is never zero, so the chosen byte of the index or sub-index really changes.
        case 3: f.data[pick(1, 3)] ^= static_cast<uint8_t>(pick(1, 255)); break;  // entry
        case 4:                                                                   // abort, any code
            f.data[0] = 0x80;
            for (int i = 4; i < 8; ++i)
                f.data[i] = static_cast<uint8_t>(chance(0.3) ? 0 : pick(0, 255));
            break;
        case 5:
            for (auto &b : f.data)
                b = static_cast<uint8_t>(pick(0, 255));
            break;
        case 6: f.can_id = static_cast<canid_t>(pick(0, 0x7FF)); break;
        default: f.can_id |= CAN_EFF_FLAG; break;
        }
    }

    void run()
    {
        while (!stop_) {
            can_frame rq;
            if (!peer_.receive(rq, 10))
                continue;
            // Aborts sent by the client get no answer, as the protocol has none for them.
            if (rq.can_id != 0x600u + kNode || rq.data[0] == 0x80)
                continue;
            can_frame f = answer(rq);
            if (chance(garble_)) {
                if (chance(0.15))
                    continue;  // silence
                garble(f);
                if (chance(0.2))
                    peer_.send(answer(rq));  // right after the wrong one
            }
            // This is a well-formed download acknowledge for entry 0x2000 sub 1, so it only fits
            // while a write to that very entry is waiting.
            if (chance(0.05))
                peer_.send(make_frame(0x580 + kNode, {0x60, 0, 0x20, 1}, 8));  // stray
            peer_.send(f);
        }
    }

    Peer peer_;
    std::mt19937 rng_;
    double garble_;
    bool kernel_;
    std::vector<uint8_t> upload_;
    size_t offset_ = 0;
    // Set by the destructor while run() reads it in the other thread, hence atomic. The generator
    // and the upload state are touched by the server thread alone once it runs.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Any positive result passes as an abort code from the server; other failures must be one of the
// three listed. RC_OK is not among them, so the caller tests for it separately.
bool documented_failure(long rc)
{
    static const std::set<long> codes{RC_TIMEOUT, RC_FORMAT_ERROR, RC_INVALID_LENGTH};
    return rc > 0 || codes.count(rc) == 1;
}

TEST(SdoRandomAnswers, EveryTransferEndsWithADocumentedResult)
{
    TestBus bus;
    _can_param param = bus.param();
    ASSERT_EQ(cop_init(-1, &param, BAUDRATE_1000K), RC_OK);
    // Silence and unusable answers can cost a full timeout, and there are 3 * 150 = 450 transfers,
    // so it is kept short.
    sdo_timeout(15);
    constexpr uint8_t kCanary = 0x5C;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        // Lives for one seed only: its thread is joined before the next server starts on the same
        // bus.
        UnreliableServer server(bus, seed, 0.35);
        std::mt19937 rng(seed * 7919u);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        for (int op = 0; op < 150; ++op) {
            const WORD index = static_cast<WORD>(0x2000 + pick(0, 3));
            const BYTE sub = static_cast<BYTE>(pick(0, 2));
            long rc;
            if (pick(0, 1)) {
                const short max = static_cast<short>(pick(0, 3) == 0 ? pick(0, 4) : pick(0, 64));
                // The 16 bytes behind the room keep the canary value unless the client writes too
                // far.
                std::vector<uint8_t> buf(static_cast<size_t>(max) + 16, kCanary);
                // Starts at -1 so that the check below also proves that the call set the length on
                // failure.
                short length = -1;
                rc = sdo_read(kNode, index, sub, &length, buf.data(), max);
                ASSERT_GE(length, 0);
                ASSERT_LE(length, max);
                if (rc != RC_OK) {
                    EXPECT_EQ(length, 0);
                }
                size_t first_untouched = static_cast<size_t>(max) + (length < max ? 1 : 0);
                ASSERT_TRUE(std::all_of(buf.begin() + static_cast<long>(first_untouched), buf.end(), [](uint8_t b) {
                    return b == kCanary;
                })) << "written past the room";
            } else {
                // One byte more than is sent, so that a write of length 0 still passes a valid
                // pointer.
                std::vector<uint8_t> data(static_cast<size_t>(pick(0, 40)) + 1, 0x33);
                rc = sdo_write(kNode, index, sub, static_cast<short>(data.size() - 1), data.data());
            }
            ASSERT_TRUE(rc == RC_OK || documented_failure(rc)) << "result " << rc;
            EXPECT_EQ(cop_error, rc);
            BYTE b[8];
            short len;
            // Used as a probe: the driver rejects the call only if the transfer has released its
            // message object. It runs after every transfer, so a leak shows at the operation that
            // caused it.
            ASSERT_EQ(can_transmit(0, 0, b), RC_ILLEGAL_PARAMETER) << "object 0 left configured";
            ASSERT_EQ(can_receive(1, &len, b), RC_ILLEGAL_PARAMETER) << "object 1 left configured";
        }
    }
    cop_exit();
}

}  // namespace
