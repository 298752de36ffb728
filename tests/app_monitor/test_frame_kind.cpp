// The kind and node of a frame that the monitor's filter goes by, over the
// identifiers of the predefined connection set and just outside them.
#include "net/FrameDecoder.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using tnet::FrameKind;

tnet::Frame frame(uint32_t id, std::initializer_list<uint8_t> data)
{
    tnet::Frame f;
    f.id = id;
    for (uint8_t b : data)
        f.data[f.length++] = b;
    return f;
}

struct Case {
    uint32_t id;
    std::initializer_list<uint8_t> data;
    FrameKind kind;
    int node;
};

TEST(FrameKind, ByIdentifierAndData)
{
    const Case cases[] = {
        {0x000, {0x01, 0x05}, FrameKind::Nmt, 5},  // start node 5
        {0x000, {0x81, 0x00}, FrameKind::Nmt, 0},  // reset all nodes
        {0x000, {0x01}, FrameKind::Nmt, -1},       // too short to name a node
        {0x080, {}, FrameKind::Sync, -1},
        {0x081, {0x00, 0x81, 0x11}, FrameKind::Emcy, 1},
        {0x0FF, {0x00, 0x10, 0x01}, FrameKind::Emcy, 127},
        {0x100, {1, 2, 3, 4, 5, 6}, FrameKind::Time, -1},
        {0x185, {0x11}, FrameKind::Pdo, 5},  // TPDO1
        {0x57F, {}, FrameKind::Pdo, 127},    // RPDO4
        {0x180, {}, FrameKind::Other, -1},   // no node 0 in the set
        {0x585, {0x43, 0x00, 0x10, 0x00}, FrameKind::Sdo, 5},
        {0x605, {0x40, 0x18, 0x10, 0x01}, FrameKind::Sdo, 5},
        {0x705, {0x00}, FrameKind::Heartbeat, 5},  // boot-up
        {0x77F, {0x05}, FrameKind::Heartbeat, 127},
        {0x705, {}, FrameKind::Heartbeat, 5},  // node guarding request
        {0x7E4, {0x50}, FrameKind::Lss, -1},
        {0x7E5, {0x04, 0x01}, FrameKind::Lss, -1},
        {0x700, {0x00}, FrameKind::Other, -1},
        {0x7E6, {}, FrameKind::Other, -1},
    };
    for (const Case& c : cases) {
        const tnet::Frame f = frame(c.id, c.data);
        EXPECT_EQ(tnet::frameKind(f), c.kind) << std::hex << c.id;
        EXPECT_EQ(tnet::frameNode(f), c.node) << std::hex << c.id;
    }
}

}  // namespace
