// Master API: opening and restarting the controller, single frames, the wait
// for a remote-request answer, the receive queue and the texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cop/can_ctrl.h"
#include "cop/nodelink.h"
#include "tests/cop/scripted_peer.h"
#include "tests/support/test_bus.h"

using namespace tessaro_test;

namespace {

// Bit-rate index before any test opened the controller.
const BYTE g_initial_baudrate = cop_baudrate;

// Drives the master API on a test bus and checks each call by its return value, by cop_error and
// by what a peer on the same bus sees. The fixture only prepares the parameter record; each test
// opens the controller itself, because several first check the calls on a closed one, and
// TearDown() closes it. The controller, cop_error, cop_baudrate and the receive ring are global to
// the process, so tests that use the ring clear it first. The two helpers probe the controller
// through real calls and therefore have side effects of their own.
class NodelinkTest : public ::testing::Test
{
protected:
    void SetUp() override { param_ = bus_.param(); }
    void TearDown() override { cop_exit(); }

    // Object 0 and 1 are free (a configured object would accept the call).
    static void expect_objects_free()
    {
        BYTE b[8] = {0};
        short len = 0;
        // Means "not configured" only while the controller is running; stopped or closed, it
        // answers with other codes. Call this helper after a successful start.
        EXPECT_EQ(can_transmit(0, 0, b), RC_ILLEGAL_PARAMETER) << "object 0 still configured";
        EXPECT_EQ(can_receive(1, &len, b), RC_ILLEGAL_PARAMETER) << "object 1 still configured";
    }
    // True when the controller is closed (a frame cannot even be configured).
    static bool closed()
    {
        BYTE b[1] = {0};
        // If the controller is open after all, this puts a real frame on the bus. It can also
        // overwrite cop_error, so tests check cop_error before they call closed().
        return cop_transmit(0x100, 1, b) == RC_NOT_INITIALIZED;
    }

    TestBus bus_;
    _can_param param_;
};

TEST_F(NodelinkTest, InitRefusesBitRate800AndLeavesTheControllerClosed)
{
    // Uses the copy taken at program start, since cop_baudrate itself follows each successful
    // cop_init().
    EXPECT_EQ(g_initial_baudrate, BAUDRATE_20K);
    EXPECT_EQ(cop_init(-1, &param_, BAUDRATE_800K), RC_ILLEGAL_BAUDRATE);
    EXPECT_EQ(cop_error, RC_ILLEGAL_BAUDRATE);
    EXPECT_TRUE(closed());
    EXPECT_EQ(cop_init(-1, &param_, 9), RC_ILLEGAL_BAUDRATE);
    EXPECT_TRUE(closed());
    EXPECT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    EXPECT_EQ(cop_baudrate, BAUDRATE_500K);
    EXPECT_EQ(cop_init(-1, &param_, BAUDRATE_125K), RC_OK) << "a second cop_init reopens";
    EXPECT_EQ(cop_baudrate, BAUDRATE_125K);
    EXPECT_EQ(cop_error, RC_OK);
}

TEST_F(NodelinkTest, InitFailuresLeaveTheControllerClosed)
{
    std::string unknown = "zz" + std::to_string(getpid());
    // A copy, so that param_ keeps its valid name for the reopening in each round. It points into
    // the string unknown, which must outlive it.
    _can_param nowhere = param_;
    nowhere.ifname = unknown.data();
    struct Case {
        const char *name;
        long board;
        _can_param *param;
        long expected;
    } cases[] = {
        {"board other than -1", 0, &param_, RC_ILLEGAL_PARAMETER},
        {"no parameter record", -1, nullptr, RC_NULL_POINTER},
        {"unknown interface", -1, &nowhere, RC_SOCKET_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an open controller, which shows that a failing cop_init() also
        // ends the session before it.
        ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
        EXPECT_EQ(cop_init(c.board, c.param, BAUDRATE_500K), c.expected);
        EXPECT_EQ(cop_error, c.expected);
        EXPECT_TRUE(closed());
    }
}

TEST_F(NodelinkTest, TransmitSendsOneStandardDataFrame)
{
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_1000K), RC_OK);
    // Covers the edges: identifiers 0 and 0x7FF, no data and the full eight bytes.
    const can_frame frames[] = {
        make_frame(0x000, {0x01, 0x00}),
        make_frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
        make_frame(0x080, {}),
        make_frame(0x605, {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0}),
    };
    ScriptedPeer peer(bus_);
    // The script must be complete before start(), because the peer's thread reads the list of
    // steps without a lock.
    for (const can_frame &f : frames)
        peer.expect(f);
    peer.start();
    for (const can_frame &f : frames) {
        // The frames are const but cop_transmit() takes a pointer to non-const data.
        can_frame copy = f;
        EXPECT_EQ(cop_transmit(static_cast<long>(f.can_id), f.can_dlc, copy.data), RC_OK) << describe(f);
        expect_objects_free();
    }
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;
}

TEST_F(NodelinkTest, TransmitRefusalsFreeTheObject)
{
    BYTE data[8] = {0};
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    ScriptedPeer peer(bus_);  // expects nothing
    peer.start();
    // Each argument lies just outside its range: 0 to 0x7FF for the identifier, 0 to 8 for the
    // length.
    EXPECT_EQ(cop_transmit(0x800, 1, data), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(cop_transmit(-1, 1, data), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(cop_transmit(0x100, 9, data), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(cop_error, RC_ILLEGAL_PARAMETER);
    expect_objects_free();
    // Has to come before can_reset() below, as the marker can be sent only while the controller
    // runs.
    for (const std::string &p : peer.finish())
        ADD_FAILURE() << p;

    ASSERT_EQ(can_reset(), RC_OK);
    EXPECT_EQ(cop_transmit(0x100, 1, data), RC_NOT_STARTED);
    ASSERT_EQ(can_start(BAUDRATE_500K), RC_OK);  // objects can only be probed while running
    expect_objects_free();
    cop_exit();
    EXPECT_EQ(cop_transmit(0x100, 1, data), RC_NOT_INITIALIZED);
}

TEST_F(NodelinkTest, RequestReturnsTheNextFrameOfItsIdentifier)
{
    // The slowest bit rate gives the longest wait per try, 200 ms, so the 50 tries below last
    // about ten seconds at most.
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_10K), RC_OK);
    // The answer is offered again and again, among frames of other
    // identifiers, until the request has taken one.
    std::atomic<bool> stop{false};
    Peer peer(bus_);
    // From here to join() no ASSERT may be used: its early return would destroy a running
    // std::thread, which ends the whole program. The lambda also refers to stop and peer, which
    // must outlive it.
    std::thread offer([&] {
        while (!stop) {
            // The foreign identifier goes first in each round, so a request that took just any
            // frame would return the wrong data.
            peer.send(0x281, {9, 9});
            peer.send(0x181, {0xDE, 0xAD, 0xBE});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    BYTE data[8] = {0};
    short length = 3;
    long rc = RC_TIMEOUT;
    for (int tries = 0; tries < 50 && rc == RC_TIMEOUT; ++tries) {
        // length is input and output at once: the expected count going in, the received count
        // coming out. It is therefore set again for each try.
        length = 3;
        rc = cop_request(0x181, &length, data);
    }
    stop = true;
    offer.join();
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(cop_error, RC_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(data[0], 0xDE);
    EXPECT_EQ(data[2], 0xBE);
    expect_objects_free();
}

TEST_F(NodelinkTest, RequestWaitsAtLeastTheTimeOfTheBitRate)
{
    // Wait in milliseconds per bit-rate index (800 kbit/s cannot be opened).
    const struct {
        BYTE index;
        int ms;
    } waits[] = {{0, 20}, {2, 20}, {3, 20}, {4, 20}, {5, 20}, {6, 50}, {7, 100}, {8, 200}};
    for (const auto &w : waits) {
        SCOPED_TRACE(int(w.index));
        ASSERT_EQ(cop_init(-1, &param_, w.index), RC_OK);
        BYTE data[8];
        short length = 8;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cop_request(0x1FF, &length, data), RC_TIMEOUT);
        auto waited = std::chrono::steady_clock::now() - start;
        // Only the lower bound is checked, since a busy machine may stretch the wait. The 500
        // microseconds allow for a timer that fires slightly early.
        EXPECT_GE(waited, std::chrono::milliseconds(w.ms) - std::chrono::microseconds(500));
        EXPECT_EQ(cop_error, RC_TIMEOUT);
        expect_objects_free();
    }
}

TEST_F(NodelinkTest, RequestRefusesBadArguments)
{
    BYTE data[8];
    short length = 8;
    EXPECT_EQ(cop_request(0x181, &length, data), RC_NOT_INITIALIZED);
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    EXPECT_EQ(cop_request(0x181, nullptr, data), RC_NULL_POINTER);
    EXPECT_EQ(cop_request(0x800, &length, data), RC_ILLEGAL_PARAMETER);
    // One more than a CAN frame can carry; the length is checked as an input before any wait.
    length = 9;
    EXPECT_EQ(cop_request(0x181, &length, data), RC_ILLEGAL_PARAMETER);
    EXPECT_EQ(cop_error, RC_ILLEGAL_PARAMETER);
    expect_objects_free();
}

TEST_F(NodelinkTest, ResetRestartsWithTheNewBitRate)
{
    EXPECT_EQ(cop_reset(BAUDRATE_250K), RC_NOT_INITIALIZED);
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    EXPECT_EQ(cop_reset(BAUDRATE_250K), RC_OK);
    EXPECT_EQ(cop_baudrate, BAUDRATE_250K);
    BYTE data[1] = {7};
    EXPECT_EQ(cop_transmit(0x100, 1, data), RC_OK) << "running again";
    EXPECT_EQ(cop_reset(BAUDRATE_800K), RC_ILLEGAL_BAUDRATE);
    EXPECT_EQ(cop_error, RC_ILLEGAL_BAUDRATE);
    // The failed restart stops the controller but keeps the old index, so cop_baudrate does not
    // tell whether the controller is running.
    EXPECT_EQ(cop_baudrate, BAUDRATE_250K);
    EXPECT_EQ(cop_transmit(0x100, 1, data), RC_NOT_STARTED) << "stays stopped after a failed restart";
}

TEST_F(NodelinkTest, StatusIsNotSupportedAndNeverWritesItsOutputs)
{
    // Two distinct non-zero marks, so that a write of zero or of the same value to both would
    // show.
    BYTE status = 0xA5, load = 0x5A;
    EXPECT_EQ(cop_status(&status, &load), RC_NOT_INITIALIZED);
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    EXPECT_EQ(cop_status(&status, &load), RC_NOT_SUPPORTED);
    EXPECT_EQ(cop_error, RC_NOT_SUPPORTED);
    EXPECT_EQ(status, 0xA5);
    EXPECT_EQ(load, 0x5A);
}

TEST_F(NodelinkTest, QueueDeliversAndClearsFramesNoObjectTook)
{
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    long id = 0;
    short length = 0;
    BYTE data[8] = {0};
    cop_queue_clear();  // the ring keeps its content over a reopening
    EXPECT_EQ(cop_queue_read(&id, &length, data), RC_RX_EMPTY);
    // Clearing an empty ring is reported as RC_RX_EMPTY, so the return value tells whether
    // anything was dropped.
    EXPECT_EQ(cop_queue_clear(), RC_RX_EMPTY);
    EXPECT_EQ(cop_queue_read(nullptr, &length, data), RC_NULL_POINTER);

    Peer peer(bus_);
    peer.send(0x321, {9, 8, 7});
    long rc = RC_RX_EMPTY;
    auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // The frame arrives at its own time, so the read is repeated. The deadline turns a lost frame
    // into a failed ASSERT instead of an endless loop.
    while (rc == RC_RX_EMPTY && std::chrono::steady_clock::now() < guard)
        rc = cop_queue_read(&id, &length, data);
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(id, 0x321);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(data[0], 9);
    EXPECT_EQ(data[2], 7);

    peer.send(0x322, {1});
    guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Waits until the frame is in the ring, so that the clear below has something to drop.
    while (can_queue_empty() && std::chrono::steady_clock::now() < guard)
        can_read_queue(CAN_DRAIN_COUNT);
    EXPECT_EQ(cop_queue_clear(), RC_OK);
    EXPECT_EQ(cop_error, RC_OK);
    EXPECT_EQ(cop_queue_clear(), RC_RX_EMPTY);
}

// The frame reading gives a 29-bit remote request with its identifier and
// kind, stores its result in cop_error, and refuses a missing place for
// the kind before it takes anything.
TEST_F(NodelinkTest, QueueFrameReadingGivesTheKind)
{
    long id = 0;
    short length = 0;
    BYTE flags = 0;
    BYTE data[8] = {0};
    EXPECT_EQ(cop_queue_read_frame(&id, &flags, &length, data), RC_NOT_INITIALIZED);
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    cop_queue_clear();  // the ring keeps its content over a reopening
    Peer peer(bus_);
    can_frame f = Peer::frame(CAN_EFF_FLAG | CAN_RTR_FLAG | 0x18FF0005, {});
    // A remote request carries a length code but no data, so the code is set by hand instead of
    // following from the empty data list.
    f.can_dlc = 8;
    peer.send(f);
    ASSERT_EQ(cop_queue_wait(kWaitMs), RC_OK);
    EXPECT_EQ(cop_queue_read_frame(&id, nullptr, &length, data), RC_NULL_POINTER);
    EXPECT_EQ(cop_error, RC_NULL_POINTER);
    ASSERT_EQ(cop_queue_read_frame(&id, &flags, &length, data), RC_OK);
    EXPECT_EQ(cop_error, RC_OK);
    // The identifier comes back without the flag bits it was sent with; these are reported apart,
    // in flags.
    EXPECT_EQ(id, 0x18FF0005);
    EXPECT_EQ(flags, CAN_QUE_EXTENDED | CAN_QUE_REMOTE);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(cop_queue_read_frame(&id, &flags, &length, data), RC_RX_EMPTY);
}

TEST_F(NodelinkTest, QueueWaitEndsWithAFrameOrItsTime)
{
    EXPECT_EQ(cop_queue_wait(1), RC_NOT_INITIALIZED);
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    cop_queue_clear();  // the ring keeps its content over a reopening
    EXPECT_EQ(cop_queue_wait(5), RC_TIMEOUT);
    EXPECT_EQ(cop_error, RC_TIMEOUT);
    // A frame on the way ends the wait; one already in the ring at once,
    // and it stays there for the read.
    Peer peer(bus_);
    peer.send(0x323, {4});
    ASSERT_EQ(cop_queue_wait(kWaitMs), RC_OK);
    // A wait of 0 only asks whether a frame is there. It does not take the frame, so the read
    // below still finds it.
    EXPECT_EQ(cop_queue_wait(0), RC_OK);
    long id = 0;
    short length = 0;
    BYTE data[8] = {0};
    ASSERT_EQ(cop_queue_read(&id, &length, data), RC_OK);
    EXPECT_EQ(id, 0x323);
    // The read emptied the ring, so the same question now ends in a timeout.
    EXPECT_EQ(cop_queue_wait(0), RC_TIMEOUT);
}

TEST_F(NodelinkTest, QueueStatusReportsAnOverrunOnce)
{
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    const int frames = CAN_QUEUE_SIZE - 1;  // one more than the ring holds
    cop_queue_clear();                      // the ring keeps its content over a reopening
    Peer peer(bus_);
    // In batches, so that no socket buffer on a kernel bus overflows: it is
    // the controller's ring that must overflow here.
    int filed = 0;
    for (int sent = 0; sent < frames;) {
        // The payload is the running number of the frame, low byte first, which lets the end of
        // the test see which frame was lost.
        for (int b = 0; b < 100 && sent < frames; ++b, ++sent)
            ASSERT_TRUE(peer.send(0x300, {static_cast<uint8_t>(sent), static_cast<uint8_t>(sent >> 8)}));
        auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (filed < sent && std::chrono::steady_clock::now() < guard)
            filed += can_read_queue(CAN_DRAIN_COUNT);
        // filed counts the frames taken from the bus, not those still held, so it reaches the full
        // number even though the ring drops one.
        ASSERT_EQ(filed, sent) << "frames lost on the way";
    }
    ASSERT_EQ(filed, frames);
    BYTE status = 0xA5, load = 0x5A;
    // The overrun is reported once and cleared by the report, so the second call returns RC_OK.
    // Here the return value and cop_error differ on purpose of the call: cop_error holds the
    // result for the bus load.
    EXPECT_EQ(cop_queue_status(&status, &load), RC_QUEUE_OVERRUN);
    EXPECT_EQ(cop_error, RC_NOT_SUPPORTED) << "the bus-load answer";
    EXPECT_EQ(cop_queue_status(&status, &load), RC_OK);
    EXPECT_EQ(status, 0xA5);
    long id = 0;
    short length = 0;
    BYTE data[8] = {0};
    ASSERT_EQ(cop_queue_read(&id, &length, data), RC_OK);
    // Frame 0 made room for the newest one, so reading starts with frame 1.
    EXPECT_EQ(data[0], 1) << "the first frame was dropped";
}

TEST_F(NodelinkTest, TextsNameTheInterfaceAndTheModule)
{
    ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
    // The text repeats the parameter record given to cop_init(), so it needs an open controller
    // and the name of this test's own bus.
    EXPECT_EQ(std::string(cop_hardware()), "interface=\"" + bus_.name() + "\", family=29, type=3, protocol=1");
    // The software text names what carries the frames: the kernel's drivers
    // on a CAN-capable kernel, the program's own bus elsewhere.
    const std::string software = cop_software();
    // Which text is right depends on the machine running the test, so either one passes, but
    // nothing else does.
    EXPECT_TRUE(software == "SocketCAN drivers (https://github.com/linux-can)"
                || software == "Tessaro virtual CAN bus (user space, no kernel driver)")
        << software;
    EXPECT_NE(std::string(cop_version()).find("nodelink.c"), std::string::npos);
}

}  // namespace
