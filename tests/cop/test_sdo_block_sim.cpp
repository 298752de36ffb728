// SDO block transfer end to end: the client against the simulator's SDO
// server (a simulated node served in a thread of the test, on the test's
// own bus), both directions, with the frames of each transfer counted
// against the segmented form of the same value.
#include <gtest/gtest.h>

#include <linux/can.h>

#include <cstdio>
#include <vector>

#include "cop/nodelink.h"
#include "cop/sdo.h"
#include "cop/sdo_block.h"
#include "tests/support/can_frames.h"
#include "tests/support/sim_node_thread.h"
#include "tests/support/test_bus.h"

using namespace tessaro_test;

namespace {

constexpr BYTE kNode = 9;
constexpr WORD kDomain = 0x2200;

using SimulatedNode = SimNodeThread;

Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 8));
    return b;
}

class SdoBlockSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        param_ = bus_.param();
        ASSERT_EQ(cop_init(-1, &param_, BAUDRATE_500K), RC_OK);
        previous_timeout_ = sdo_timeout(3000);
        sdo_block_forget();
        sdo_block_enable(1);
        ASSERT_GE(node_.take_count(), 0);  // the boot-up is no SDO frame, but settles the start
    }
    void TearDown() override
    {
        sdo_timeout(previous_timeout_);
        sdo_block_forget();
        sdo_block_enable(1);
        cop_exit();
    }

    long write(const Bytes &d) { return sdo_block_write(kNode, kDomain, 0, static_cast<DWORD>(d.size()), d.data()); }
    long read(Bytes &got, size_t room)
    {
        got.assign(room + 1, 0);
        DWORD length = 0;
        long rc = sdo_block_read(kNode, kDomain, 0, &length, got.data(), static_cast<DWORD>(room));
        got.resize(length);
        return rc;
    }

    TestBus bus_;
    _can_param param_;
    SimulatedNode node_{bus_, kNode, kDomain};
    WORD previous_timeout_ = 500;
};

TEST_F(SdoBlockSim, BlockTransfersTakeFewerFramesThanSegmentedOnes)
{
    // The simulator keeps at most 65,536 bytes written over the bus; a
    // longer value is only read, set in its store directly.
    struct Case {
        size_t size;
        bool download;
    } cases[] = {{1000, true}, {65536, true}, {1000, false}, {100000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.download ? " bytes written" : " bytes read"));
        const Bytes data = pattern(c.size);
        int frames[2] = {0, 0};  // block, segmented
        for (int form = 0; form < 2; ++form) {
            sdo_block_enable(form == 0);
            if (c.download) {
                node_.set_value({});
                EXPECT_EQ(write(data), RC_OK);
                EXPECT_EQ(node_.value(), data);
            } else {
                node_.set_value(data);
                Bytes got;
                EXPECT_EQ(read(got, c.size), RC_OK);
                EXPECT_EQ(got, data);
            }
            frames[form] = node_.take_count();
        }
        const size_t segments = (c.size + 6) / 7;
        const size_t blocks = (segments + 126) / 127;
        // Block: initiate and answer, the segments, one acknowledge per
        // sub-block, end and answer (an upload also has its start request).
        EXPECT_EQ(frames[0], static_cast<int>(segments + blocks + 4 + (c.download ? 0 : 1)));
        // Segmented: initiate and answer, then every segment answered.
        EXPECT_EQ(frames[1], static_cast<int>(2 + 2 * segments));
        EXPECT_LT(frames[0], frames[1]);
        std::printf("%zu bytes %s: %d frames as a block transfer, %d segmented\n", c.size,
                    c.download ? "written" : "read", frames[0], frames[1]);
    }
}

TEST_F(SdoBlockSim, SdoReadAndWriteOfTheSameValueTakeTheSegmentedCount)
{
    // The short-length calls of sdo.h as the yardstick for 1,000 bytes.
    Bytes data = pattern(1000);
    ASSERT_EQ(sdo_write(kNode, kDomain, 0, 1000, data.data()), RC_OK);
    EXPECT_EQ(node_.take_count(), 2 + 2 * 143);
    Bytes got(1001);
    short length = 0;
    ASSERT_EQ(sdo_read(kNode, kDomain, 0, &length, got.data(), 1001), RC_OK);
    EXPECT_EQ(node_.take_count(), 2 + 2 * 143);
    got.resize(static_cast<size_t>(length));
    EXPECT_EQ(got, data);
    ASSERT_EQ(write(data), RC_OK);
    EXPECT_EQ(node_.take_count(), 143 + 2 + 4);
}

TEST_F(SdoBlockSim, ANodeWithoutBlockTransferIsServedSegmented)
{
    node_.set_block_transfer(false);
    const Bytes data = pattern(300);
    EXPECT_EQ(write(data), RC_OK);
    EXPECT_EQ(node_.value(), data);
    // The refused initiate and its abort, then the segmented download.
    EXPECT_EQ(node_.take_count(), 2 + 2 + 2 * 43);
    EXPECT_EQ(sdo_block_supported(kNode), 0);
    Bytes got;
    EXPECT_EQ(read(got, 300), RC_OK);
    EXPECT_EQ(got, data);
    EXPECT_EQ(node_.take_count(), 2 + 2 * 43);
}

TEST_F(SdoBlockSim, ServerLimitAndMissingEntryComeBackAsAbortCodes)
{
    // 100,000 bytes exceed what the simulator stores: it refuses the
    // announced size at the initiate.
    EXPECT_EQ(write(pattern(100000)), 0x05040005L);
    EXPECT_EQ(sdo_block_supported(kNode), 1);
    DWORD length = 0;
    BYTE buf[8];
    EXPECT_EQ(sdo_block_read(kNode, 0x2201, 0, &length, buf, 8), 0x06020000L);
}

}  // namespace
