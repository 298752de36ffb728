// The CAN controller against a second participant on a bus of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/can.h>
#include <sys/time.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cop/can_ctrl.h"
#include "tests/support/test_bus.h"

using tessaro_test::Peer;
using tessaro_test::TestBus;

namespace {

constexpr WORD kRx = MSG_RECEIVE;
constexpr WORD kTx = MSG_TRANSMIT;

// Counts the entries of /proc/self/fd. The figure includes the two dot entries and the descriptor
// that opendir itself holds, so it is of use just for comparing two calls: these extras are the
// same in both. A failed opendir gives 0.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Reads frames off the socket until `n` have been drained (skipped ones
// included), in steps of 100 as every receive call does.  The time limit only
// keeps a broken bus from hanging the test.
::testing::AssertionResult drain(int n)
{
    timeval start, now;
    gettimeofday(&start, nullptr);
    int got = 0;
    while (got < n) {
        int k = can_read_queue(CAN_DRAIN_COUNT);
        got += k;
        if (k == 0) {
            gettimeofday(&now, nullptr);
            // Compares whole seconds: a start at 0.9 s gives up at 21.0 s, which is 20.1 s later,
            // so the wait is a little longer than 20 s.
            if (now.tv_sec - start.tv_sec > 20)
                return ::testing::AssertionFailure() << "only " << got << " of " << n << " frames arrived";
        }
    }
    // One step may take more frames than are still due, so a surplus ends the loop as well and
    // shows up here as traffic the test did not count on.
    if (got != n)
        return ::testing::AssertionFailure() << got << " frames drained, " << n << " expected";
    return ::testing::AssertionSuccess();
}

// The controller has no handle: the can_ functions work on state shared by the whole process. The
// fixture therefore initialises it before each test and takes it down afterwards. It does not
// start the controller, because several tests first check what calls return before can_start.
class CanCtrl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _can_param p = bus.param();
        ASSERT_EQ(can_init(-1, &p), RC_OK);
    }
    // Also runs after tests that have already called can_exit, which works because a repeated
    // can_exit returns RC_OK and can_delete needs no initialisation. The loop frees the message
    // objects so that no configuration is carried into the next test.
    void TearDown() override
    {
        can_queue_disable();
        can_exit();
        for (short i = 0; i < CAN_MSG_OBJECTS; ++i)
            can_delete(i);
    }
    void start() { ASSERT_EQ(can_start(BAUDRATE_500K), RC_OK); }

    TestBus bus;
    Peer peer{bus};
};

}  // namespace

// ---- initialisation -------------------------------------------------------

TEST(CanCtrlInit, RefusedInitialisationLeavesNoDescriptorOpen)
{
    TestBus bus;
    // An interface name on Linux has 16 bytes including the final zero, so 16 characters are one
    // too many and the 15 used further down are the longest that fit.
    char sixteen[] = "abcdefghijklmnop";
    char unknown[] = "nosuchbus0";
    char *null_name = nullptr;
    struct Case {
        const char *what;
        long board;
        char *ifname;
        int family, type, protocol;
        bool null_param;
        short rc;
    } cases[] = {
        {"board 0", 0, unknown, 29, 3, 1, false, RC_ILLEGAL_PARAMETER},
        {"null record", -1, unknown, 29, 3, 1, true, RC_NULL_POINTER},
        {"null interface name", -1, null_name, 29, 3, 1, false, RC_NULL_POINTER},
        {"name of 16 characters", -1, sixteen, 29, 3, 1, false, RC_SOCKET_ERROR},
        {"unknown interface", -1, unknown, 29, 3, 1, false, RC_SOCKET_ERROR},
        {"socket refused", -1, unknown, 1, 3, 1, false, RC_SOCKET_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int before = open_descriptors();
        _can_param p{c.ifname, c.family, c.type, c.protocol};
        EXPECT_EQ(can_init(c.board, c.null_param ? nullptr : &p), c.rc);
        EXPECT_EQ(open_descriptors(), before);
        // A refused can_init must not leave the controller half initialised, so can_start still
        // has to turn the caller away.
        EXPECT_EQ(can_start(BAUDRATE_500K), RC_NOT_INITIALIZED);
    }
    // The name of 15 characters still fits (and fails only because no such
    // interface or bus exists).
    char fifteen[] = "abcdefghijklmno";
    _can_param p{fifteen, 29, 3, 1};
    EXPECT_EQ(can_init(-1, &p), RC_SOCKET_ERROR);
    EXPECT_EQ(can_hardware(), std::string("interface=\"abcdefghijklmno\", family=29, type=3, protocol=1"));
    can_exit();
}

TEST_F(CanCtrl, SecondInitialisationIsRefused)
{
    _can_param p = bus.param();
    EXPECT_EQ(can_init(-1, &p), RC_ALREADY_INITIALIZED);
    EXPECT_EQ(can_state.byte, 0x80);
}

// Walks through one life of the controller: initialised, started, reset, started again, ended. The
// state byte is 0x80 before the start and 0x00 once running, and a refused start must leave both
// it and the bit rate as they were.
TEST_F(CanCtrl, LifeCycleAndBitRates)
{
    EXPECT_EQ(can_state.byte, 0x80);
    EXPECT_EQ(can_start(BAUDRATE_800K), RC_ILLEGAL_BAUDRATE);
    EXPECT_EQ(can_start(9), RC_ILLEGAL_BAUDRATE);
    EXPECT_EQ(can_state.byte, 0x80);
    EXPECT_EQ(can_start(BAUDRATE_10K), RC_OK);
    EXPECT_EQ(can_baudrate, BAUDRATE_10K);
    EXPECT_EQ(can_state.byte, 0x00);
    // A second start is refused even with another rate, and 10K stays in force; changing the rate
    // takes a can_reset first, as the start at 1000K below shows.
    EXPECT_EQ(can_start(BAUDRATE_125K), RC_ALREADY_STARTED);
    EXPECT_EQ(can_baudrate, BAUDRATE_10K);
    // Both begin at 7, so the checks that follow show that the unsupported calls wrote nothing to
    // them.
    BYTE load = 7, status = 7;
    EXPECT_EQ(can_status(&status), RC_NOT_SUPPORTED);
    EXPECT_EQ(can_busload(&load, &status), RC_NOT_SUPPORTED);
    EXPECT_EQ(load, 7);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(can_reset(), RC_OK);
    EXPECT_EQ(can_reset(), RC_OK);
    EXPECT_TRUE(can_state.bits.can_stopped);
    EXPECT_EQ(can_start(BAUDRATE_1000K), RC_OK);
    EXPECT_EQ(can_exit(), RC_OK);
    EXPECT_TRUE(can_state.bits.can_stopped);
    EXPECT_EQ(can_reset(), RC_NOT_INITIALIZED);
    EXPECT_EQ(can_status(&status), RC_NOT_INITIALIZED);
    EXPECT_EQ(can_busload(&load, &status), RC_NOT_INITIALIZED);
    EXPECT_EQ(can_start(BAUDRATE_500K), RC_NOT_INITIALIZED);
    EXPECT_EQ(can_exit(), RC_OK);
}

TEST_F(CanCtrl, IdentificationTexts)
{
    EXPECT_EQ(can_hardware(), "interface=\"" + bus.name() + "\", family=29, type=3, protocol=1");
    can_exit();
    // can_exit drops the interface name but keeps the three numbers.
    EXPECT_EQ(can_hardware(), std::string("interface=\"\", family=29, type=3, protocol=1"));
    std::string software = can_software();
    EXPECT_EQ(software.size(), 48u) << software;
    EXPECT_EQ(software.rfind("SocketCAN", 0), 0u) << software;
    EXPECT_NE(software.find(" (https://"), std::string::npos) << software;
    EXPECT_EQ(software.back(), ')');
    EXPECT_EQ(std::string(can_version()).rfind("$Id: can_ctrl.c ", 0), 0u) << can_version();
}

// ---- message objects: argument checks in their order ----------------------

TEST_F(CanCtrl, ConfigChecks)
{
    // The rows sit at the edges of the valid ranges. Indexes run from 0 to 14, and 14 is refused
    // for both transmit services, which leaves 13 as the last that may transmit. Identifiers end
    // at 0x7FF, the largest 11-bit value. The high byte of the service word is accepted at 8 and
    // refused at 9.
    struct Case {
        short index;
        long cob_id;
        WORD service;
        short rc;
    } cases[] = {
        {-1, 0x181, kRx, RC_ILLEGAL_PARAMETER},
        {15, 0x181, kRx, RC_ILLEGAL_PARAMETER},
        {0, -1, kRx, RC_ILLEGAL_PARAMETER},
        {0, 0x800, kRx, RC_ILLEGAL_PARAMETER},
        {0, 0x181, 0, RC_ILLEGAL_PARAMETER},
        {0, 0x181, 5, RC_ILLEGAL_PARAMETER},
        {14, 0x181, MSG_TRANSMIT, RC_ILLEGAL_PARAMETER},
        {14, 0x181, MSG_TRANSMIT_ALT, RC_ILLEGAL_PARAMETER},
        {0, 0x181, 0x0900 | kRx, RC_ILLEGAL_PARAMETER},
        {0, 0x7FF, 0x0800 | kRx, RC_OK},
        {13, 0, MSG_TRANSMIT_ALT, RC_OK},
        {14, 0x181, MSG_REQUEST, RC_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.index << " id " << c.cob_id << " service " << c.service);
        EXPECT_EQ(can_config(c.index, c.cob_id, c.service), c.rc);
    }
    can_exit();
    EXPECT_EQ(can_config(0, 0x181, kRx), RC_NOT_INITIALIZED);
    EXPECT_EQ(can_delete(-1), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(can_delete(15), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(can_delete(14), RC_OK);  // also without initialisation
}

TEST_F(CanCtrl, TransmitChecks)
{
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(can_config(0, 0x601, kTx), RC_OK);
    ASSERT_EQ(can_config(1, 0x581, kRx), RC_OK);
    EXPECT_EQ(can_transmit(0, 8, data), RC_NOT_STARTED);
    start();
    // Apart from bad indexes and lengths, the rows cover object 1, which is set up to receive, and
    // object 2, which was not set up at all.
    struct Case {
        short index, length;
        short rc;
    } cases[] = {
        {-1, 8, RC_ILLEGAL_PARAMETER}, {14, 8, RC_ILLEGAL_PARAMETER}, {0, 9, RC_ILLEGAL_PARAMETER},
        {0, -1, RC_ILLEGAL_PARAMETER}, {1, 8, RC_ILLEGAL_PARAMETER},  {2, 8, RC_ILLEGAL_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.index << " length " << c.length);
        EXPECT_EQ(can_transmit(c.index, c.length, data), c.rc);
    }
    can_exit();
    EXPECT_EQ(can_transmit(0, 8, data), RC_NOT_INITIALIZED);
    // Nothing of the refused calls reached the bus.
    EXPECT_FALSE(peer.pending());
}

TEST_F(CanCtrl, TransmittedFramesReachThePeerInOrder)
{
    start();
    BYTE data[8] = {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0};
    ASSERT_EQ(can_config(0, 0x605, kTx), RC_OK);
    ASSERT_EQ(can_config(1, 0x000, MSG_TRANSMIT_ALT), RC_OK);
    EXPECT_EQ(can_transmit(0, 8, data), RC_OK);
    EXPECT_EQ(can_transmit(1, 2, nullptr), RC_OK);  // the object's own zeroed data
    EXPECT_EQ(can_transmit(0, 0, data), RC_OK);
    EXPECT_EQ(can_busy(0), 0);
    EXPECT_FALSE(can_state.bits.transmitter_busy);

    // The order is that of the calls, so neither object overtook the other. The last line ends in
    // a blank because no data bytes follow the length.
    const std::vector<std::string> expected = {
        "bus  605   [8]  40 18 10 01 00 00 00 00",
        "bus  000   [2]  00 00",
        "bus  605   [0] ",
    };
    for (const std::string &line : expected) {
        can_frame f;
        ASSERT_TRUE(peer.receive(f));
        EXPECT_EQ(tessaro_test::frame_text(f), line);
    }
}

TEST_F(CanCtrl, UpdateIsNotSupported)
{
    start();
    ASSERT_EQ(can_config(0, 0x601, kTx), RC_OK);
    ASSERT_EQ(can_config(1, 0x602, MSG_TRANSMIT_ALT), RC_OK);
    ASSERT_EQ(can_config(2, 0x581, kRx), RC_OK);
    BYTE data[8] = {};
    // RC_NOT_SUPPORTED is given just to calls that are otherwise correct, here for both transmit
    // services and for lengths 8 and 0. A receive object, a free one, a bad index or a length of 9
    // is reported as RC_ILLEGAL_PARAMETER instead.
    struct Case {
        short index;
        int length;
        short rc;
    } cases[] = {
        {0, 8, RC_NOT_SUPPORTED},      {1, 0, RC_NOT_SUPPORTED},      {2, 8, RC_ILLEGAL_PARAMETER},
        {3, 8, RC_ILLEGAL_PARAMETER},  {14, 8, RC_ILLEGAL_PARAMETER}, {0, 9, RC_ILLEGAL_PARAMETER},
        {-1, 8, RC_ILLEGAL_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.index << " length " << c.length);
        EXPECT_EQ(can_update(c.index, c.length, data), c.rc);
    }
    can_reset();
    EXPECT_EQ(can_update(0, 8, data), RC_NOT_STARTED);
}

TEST_F(CanCtrl, ReceiveChecksInOrder)
{
    short length = 0;
    BYTE data[8];
    long id = 0;
    ASSERT_EQ(can_config(0, 0x601, kTx), RC_OK);
    ASSERT_EQ(can_config(1, 0x581, kRx), RC_OK);
    ASSERT_EQ(can_config(14, 0x582, kRx), RC_OK);
    EXPECT_EQ(can_receive(1, &length, data), RC_NOT_STARTED);
    EXPECT_EQ(can_data(1), 0);
    start();
    // The order of the checks can be read from rows with two faults: index, then null pointers,
    // then the object. Index 15 with a null length gives RC_ILLEGAL_PARAMETER, so the index comes
    // first; object 14 with a null length gives RC_NULL_POINTER, so the pointers come before the
    // rule that bars object 14 while the ring is enabled.
    struct Case {
        const char *what;
        short index;
        bool null_length, null_data, null_id;
        short rc;
    } cases[] = {
        {"index below", -1, true, false, false, RC_ILLEGAL_PARAMETER},
        {"index above before null", 15, true, false, false, RC_ILLEGAL_PARAMETER},
        {"null length", 1, true, false, false, RC_NULL_POINTER},
        {"null data", 1, false, true, false, RC_NULL_POINTER},
        {"null id", 1, false, false, true, RC_NULL_POINTER},
        {"null before object 14", 14, true, false, false, RC_NULL_POINTER},
        {"object 14 while queue enabled", 14, false, false, false, RC_ILLEGAL_PARAMETER},
        {"transmit object", 0, false, false, false, RC_ILLEGAL_PARAMETER},
        {"free object", 2, false, false, false, RC_ILLEGAL_PARAMETER},
        {"empty receive object", 1, false, false, false, RC_RX_EMPTY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(can_receive_id(c.index, c.null_length ? nullptr : &length, c.null_data ? nullptr : data,
                                 c.null_id ? nullptr : &id),
                  c.rc);
        // can_receive has no identifier argument, so the row with the null id does not apply to
        // it; the other rows must give the same code through both calls.
        if (!c.null_id) {
            EXPECT_EQ(can_receive(c.index, c.null_length ? nullptr : &length, c.null_data ? nullptr : data), c.rc);
        }
        EXPECT_EQ(can_data(c.index), 0);
    }
    EXPECT_TRUE(can_state.bits.receiver_empty);
    can_exit();
    EXPECT_EQ(can_receive(1, &length, data), RC_NOT_INITIALIZED);
}

// ---- distribution of received frames --------------------------------------

TEST_F(CanCtrl, FrameGoesToTheFirstMatchingObjectOnly)
{
    start();
    // Three objects share one identifier. Object 5 is set up first, but the lower index decides,
    // so object 2 takes the frame; object 3 has the identifier too but is a transmit object.
    ASSERT_EQ(can_config(5, 0x181, kRx), RC_OK);
    ASSERT_EQ(can_config(2, 0x181, MSG_REQUEST), RC_OK);
    ASSERT_EQ(can_config(3, 0x181, kTx), RC_OK);
    ASSERT_TRUE(peer.send(0x181, {0xAA, 0xBB}));
    ASSERT_TRUE(drain(1));
    EXPECT_EQ(can_data(5), 0);
    EXPECT_EQ(can_data(2), 1);
    short length = 0;
    BYTE data[8] = {};
    long id = 0;
    EXPECT_EQ(can_receive(5, &length, data), RC_RX_EMPTY);
    EXPECT_EQ(can_receive_id(2, &length, data, &id), RC_OK);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(data[1], 0xBB);
    EXPECT_EQ(id, 0x181);
    EXPECT_FALSE(can_state.bits.receiver_empty);
    EXPECT_FALSE(can_state.bits.message_lost);
    EXPECT_EQ(can_queue_empty(), 1);
    EXPECT_EQ(can_receive(2, &length, data), RC_RX_EMPTY);
    EXPECT_TRUE(can_state.bits.receiver_empty);
}

TEST_F(CanCtrl, NewestFrameWinsAndMessageLostStaysUntilInit)
{
    start();
    ASSERT_EQ(can_config(1, 0x581, kRx), RC_OK);
    // The two frames differ in length, 3 and 2 bytes, so a length of 2 shows that the newer one
    // replaced the older as a whole.
    ASSERT_TRUE(peer.send(0x581, {1, 1, 1}));
    ASSERT_TRUE(peer.send(0x581, {2, 2}));
    ASSERT_TRUE(drain(2));
    short length = 0;
    BYTE data[8] = {};
    EXPECT_EQ(can_receive(1, &length, data), RC_OK);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data[0], 2);
    EXPECT_TRUE(can_state.bits.message_lost);

    ASSERT_TRUE(peer.send(0x581, {3}));
    ASSERT_TRUE(drain(1));
    EXPECT_EQ(can_receive(1, &length, data), RC_OK);
    EXPECT_EQ(data[0], 3);
    EXPECT_TRUE(can_state.bits.message_lost) << "only can_init clears it";

    can_exit();
    _can_param p = bus.param();
    ASSERT_EQ(can_init(-1, &p), RC_OK);
    EXPECT_EQ(can_state.byte, 0x80);
}

TEST_F(CanCtrl, FloodOfFramesBetweenTwoReadsStillReportsTheLoss)
{
    // More frames than the object's 16-bit counter can count: the read still
    // delivers the newest one and reports that the others were lost.
    start();
    ASSERT_EQ(can_config(1, 0x181, kRx), RC_OK);
    // One more than 32767, the largest signed 16-bit value. Each frame carries its number in two
    // bytes, low byte first: the last one, 32767, is sent as 0xFF 0x7F and put together again as
    // 0xFF | 0x7F << 8.
    constexpr int kFrames = 32768;
    for (int sent = 0; sent < kFrames;) {
        // Draining after each batch keeps the frames from piling up in the socket. At 100 a step
        // this makes 327 full batches and a last one of 68.
        int batch = std::min(CAN_DRAIN_COUNT, kFrames - sent);
        for (int i = 0; i < batch; ++i, ++sent)
            ASSERT_TRUE(peer.send(0x181, {BYTE(sent), BYTE(sent >> 8)}));
        ASSERT_TRUE(drain(batch));
    }
    EXPECT_EQ(can_data(1), 1);
    short length = 0;
    BYTE data[8] = {};
    EXPECT_EQ(can_receive(1, &length, data), RC_OK);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(data[0] | data[1] << 8, kFrames - 1);
    EXPECT_TRUE(can_state.bits.message_lost);
    EXPECT_EQ(can_receive(1, &length, data), RC_RX_EMPTY);
}

TEST_F(CanCtrl, ExtendedAndErrorFramesAreSkipped)
{
    start();
    ASSERT_EQ(can_config(1, 0x181, kRx), RC_OK);
    // The low 11 bits equal the identifier of object 1, so this frame would be filed there if the
    // extended flag were ignored.
    ASSERT_TRUE(peer.send(CAN_EFF_FLAG | 0x181, {1}));
    ASSERT_TRUE(peer.send(CAN_EFF_FLAG | 0x12345, {2}));
    if (!bus.kernel()) {  // a raw socket does not let user space send error frames
        ASSERT_TRUE(peer.send(CAN_ERR_FLAG | 0x181, {3}));
    }
    ASSERT_TRUE(peer.send(CAN_RTR_FLAG | 0x181, {}));
    ASSERT_TRUE(peer.send(0x222, {5}));
    ASSERT_TRUE(drain(bus.kernel() ? 4 : 5));
    short length = 9;
    BYTE data[8] = {};
    long id = 0;
    // Only the remote frame reached the object, filed like a data frame.
    EXPECT_EQ(can_receive(1, &length, data), RC_OK);
    EXPECT_EQ(length, 0);
    // Had one of the skipped frames been filed first, the remote frame would have overwritten it
    // and set this bit.
    EXPECT_FALSE(can_state.bits.message_lost);
    // Only the standard frame reached the ring.
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_OK);
    EXPECT_EQ(id, 0x222);
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_RX_EMPTY);
}

// The ring keeps 29-bit frames and remote requests with their kind for
// the frame reading; objects still take standard frames alone, and the
// 11-bit reading passes over 29-bit entries wherever they stand.
TEST_F(CanCtrl, RingKeepsTheKindOfEachFrameForTheFrameReading)
{
    start();
    ASSERT_EQ(can_config(1, 0x181, kRx), RC_OK);
    struct Sent {
        canid_t id;
        std::initializer_list<uint8_t> data;
        long cobId;  // as the frame reading gives it
        BYTE flags;
    };
    const Sent sent[] = {
        {CAN_EFF_FLAG | 0x181, {1}, 0x181, CAN_QUE_EXTENDED},
        {CAN_EFF_FLAG | CAN_RTR_FLAG | 0x1FFFFFFF, {}, 0x1FFFFFFF, CAN_QUE_EXTENDED | CAN_QUE_REMOTE},
        {CAN_RTR_FLAG | 0x222, {}, 0x222, CAN_QUE_REMOTE},
        {0x333, {3, 4}, 0x333, 0},
    };
    // The same four frames are sent twice: the first round is read with can_queue_get_frame, the
    // second with can_queue_get_message.
    for (int round = 0; round < 2; ++round)
        for (const Sent &f : sent)
            ASSERT_TRUE(peer.send(f.id, f.data));
    ASSERT_TRUE(drain(8));
    short length = 9;
    BYTE data[8] = {};
    long id = 0;
    BYTE flags = 0xFF;
    EXPECT_EQ(can_receive(1, &length, data), RC_RX_EMPTY);  // the 29-bit 0x181 is no 0x181
    for (const Sent &f : sent) {
        SCOPED_TRACE(f.cobId);
        ASSERT_EQ(can_queue_get_frame(&id, &flags, &length, data), RC_OK);
        EXPECT_EQ(id, f.cobId);
        EXPECT_EQ(flags, f.flags);
        EXPECT_EQ(length, static_cast<short>(f.data.size()));
    }
    EXPECT_EQ(can_queue_get_frame(&id, nullptr, &length, data), RC_NULL_POINTER);
    // The second round by the 11-bit reading.
    ASSERT_EQ(can_queue_get_message(&id, &length, data), RC_OK);
    // The two 29-bit frames at the head of the second round were passed over, so the first result
    // is the remote frame.
    EXPECT_EQ(id, 0x222);
    ASSERT_EQ(can_queue_get_message(&id, &length, data), RC_OK);
    EXPECT_EQ(id, 0x333);
    EXPECT_EQ(data[1], 4);
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_RX_EMPTY);
    // Passing over removes: the frame reading does not find the two 29-bit entries afterwards
    // either.
    EXPECT_EQ(can_queue_get_frame(&id, &flags, &length, data), RC_RX_EMPTY);
}

TEST_F(CanCtrl, LengthCodeAboveEightCopiesEightBytesAtMost)
{
    if (bus.kernel())
        GTEST_SKIP() << "a kernel raw socket refuses to send such frames";
    start();
    ASSERT_EQ(can_config(1, 0x181, kRx), RC_OK);
    can_frame f = Peer::frame(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
    // Both length codes exceed the 8 bytes a frame holds. The first frame matches object 1 and the
    // second, with 0x182, goes to the ring, so both ways of copying data out are covered.
    f.can_dlc = 15;
    ASSERT_TRUE(peer.send(f));
    f.can_id = 0x182;
    f.can_dlc = 255;
    ASSERT_TRUE(peer.send(f));
    ASSERT_TRUE(drain(2));

    // The guard follows the data directly, so a copy of more than 8 bytes would overwrite its 0xEE
    // pattern, which does not occur in the payload.
    struct {
        BYTE data[8];
        BYTE guard[8];
    } out;
    std::memset(&out, 0xEE, sizeof out);
    short length = 0;
    long id = 0;
    EXPECT_EQ(can_receive(1, &length, out.data), RC_OK);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(out.data[7], 8);
    EXPECT_EQ(can_queue_get_message(&id, &length, out.data), RC_OK);
    EXPECT_EQ(id, 0x182);
    EXPECT_EQ(length, 8);
    for (BYTE g : out.guard)
        EXPECT_EQ(g, 0xEE);
}

// ---- the receive ring -------------------------------------------------------

TEST_F(CanCtrl, RingOverrunDropsTheOldestAndReportsOnce)
{
    start();
    constexpr int kFrames = CAN_QUEUE_SIZE - 1;  // 16383 unread frames
    for (int sent = 0; sent < kFrames;) {
        int batch = std::min(CAN_DRAIN_COUNT, kFrames - sent);
        // No object is set up, so the frames go to the ring. The payload numbers them from 0, low
        // byte first, and the identifier repeats the low byte: number 0x1234 goes out under 0x134
        // with the data 0x34 0x12.
        for (int i = 0; i < batch; ++i, ++sent)
            ASSERT_TRUE(peer.send(0x100 + (sent & 0xFF), {BYTE(sent), BYTE(sent >> 8)}));
        ASSERT_TRUE(drain(batch));
        if (sent == kFrames - 1) {
            EXPECT_FALSE(can_state.bits.queue_overrun) << "16382 entries still fit";
        }
    }
    EXPECT_TRUE(can_state.bits.queue_overrun);
    EXPECT_EQ(can_queue_status(), RC_QUEUE_OVERRUN);
    // Asking clears the report: the second call returns 0 although unread frames are still there.
    EXPECT_EQ(can_queue_status(), 0);

    long id = 0;
    short length = 0;
    BYTE data[8] = {};
    int read = 0;
    while (can_queue_get_message(&id, &length, data) == RC_OK) {
        int seq = data[0] | data[1] << 8;
        // Frame 0 was dropped, so the first pass, with read at 0, gives number 1 and the last
        // gives 16382, which is also the number of frames read.
        ASSERT_EQ(seq, read + 1) << "the first frame went, the rest in order";
        ASSERT_EQ(id, 0x100 + (seq & 0xFF));
        ASSERT_EQ(length, 2);
        ++read;
    }
    EXPECT_EQ(read, CAN_QUEUE_SIZE - 2);
    EXPECT_EQ(can_queue_status(), RC_RX_EMPTY);
    EXPECT_EQ(can_queue_empty(), 1);
}

TEST_F(CanCtrl, QueueEnableDisableAndClear)
{
    start();
    long id = 0;
    short length = 0;
    BYTE data[8] = {};
    EXPECT_EQ(can_queue_get_message(nullptr, &length, data), RC_NULL_POINTER);
    EXPECT_EQ(can_queue_clear(), RC_RX_EMPTY);
    ASSERT_TRUE(peer.send(0x300, {1}));
    ASSERT_TRUE(peer.send(0x301, {2}));
    ASSERT_TRUE(drain(2));
    EXPECT_EQ(can_queue_empty(), 0);
    EXPECT_EQ(can_queue_clear(), RC_OK);
    EXPECT_EQ(can_queue_empty(), 1);

    // Disabled: content kept, unmatched frames dropped; object 14 then takes
    // read calls but never a frame.
    ASSERT_TRUE(peer.send(0x302, {3}));
    ASSERT_TRUE(drain(1));
    EXPECT_EQ(can_queue_disable(), RC_OK);
    ASSERT_EQ(can_config(14, 0x303, kRx), RC_OK);
    ASSERT_TRUE(peer.send(0x303, {4}));
    ASSERT_TRUE(drain(1));
    EXPECT_EQ(can_receive(14, &length, data), RC_RX_EMPTY);
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_OK);
    EXPECT_EQ(id, 0x302);
    ASSERT_TRUE(peer.send(0x304, {5}));
    ASSERT_TRUE(drain(1));
    // Neither 0x303 nor 0x304 was stored: both arrived while the ring was disabled.
    EXPECT_EQ(can_queue_empty(), 1);

    // Enabling again discards what the ring held.
    EXPECT_EQ(can_queue_enable(), RC_OK);
    EXPECT_EQ(can_receive(14, &length, data), RC_ILLEGAL_PARAMETER);
    ASSERT_TRUE(peer.send(0x305, {6}));
    ASSERT_TRUE(drain(1));
    EXPECT_EQ(can_queue_enable(), RC_OK);  // already enabled: content stays
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_OK);
    EXPECT_EQ(id, 0x305);
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_RX_EMPTY);

    can_reset();
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_NOT_STARTED);
    can_exit();
    EXPECT_EQ(can_queue_get_message(&id, &length, data), RC_NOT_INITIALIZED);
}

// ---- failed writes and the timer ------------------------------------------

TEST_F(CanCtrl, WriteToAVanishedBusIsTransmitterBusy)
{
    if (bus.kernel())
        GTEST_SKIP() << "needs the virtual bus";
    start();
    ASSERT_EQ(can_config(0, 0x601, kTx), RC_OK);
    ASSERT_EQ(can_config(1, 0x602, MSG_TRANSMIT_ALT), RC_OK);
    // The objects are set up and the controller started while the bus still exists, so the write
    // itself is what fails.
    bus.stop_hub();
    BYTE data[8] = {};
    EXPECT_EQ(can_transmit(0, 8, data), RC_TX_BUSY);
    EXPECT_TRUE(can_state.bits.transmitter_busy);
    EXPECT_EQ(can_busy(0), 1);
    // can_transmit reports the failed write for both transmit services; they differ in can_busy,
    // which shows it for object 0 alone.
    EXPECT_EQ(can_transmit(1, 8, data), RC_TX_BUSY);
    EXPECT_EQ(can_busy(1), 0) << "type 2 objects never report busy";
}

TEST_F(CanCtrl, DeadlineTimer)
{
    // A time of 0 has run out by the first query. The second start replaces the elapsed deadline,
    // and 60000 is long enough not to pass before the next query. The controller was not started
    // here, so the timer does not depend on can_start.
    EXPECT_EQ(can_start_timer(0), RC_OK);
    EXPECT_EQ(can_is_timeout(), 1);
    EXPECT_EQ(can_start_timer(60000), RC_OK);
    EXPECT_EQ(can_is_timeout(), 0);
}
