// Decoding of CAN frames for the bus monitor.
//
// Names the CANopen meaning of one frame from its identifier and data under
// the predefined connection set: NMT commands, SYNC, TIME, EMCY (error code,
// error register and the code's standard meaning), the four TPDOs and RPDOs,
// SDO requests and answers with their index and sub-index, heartbeat and
// boot-up with the state's name, LSS.  SDO block transfers are followed
// frame by frame (SdoBlockTracker), because the segments of a block carry a
// sequence number where other SDO frames carry a command.  Plain C++, no Qt.
#ifndef TESSARO_NET_FRAMEDECODER_H
#define TESSARO_NET_FRAMEDECODER_H

#include <cstdint>
#include <string>

namespace tnet {

struct Frame {
    uint32_t id = 0;        // 11-bit identifier, 29-bit when extended
    int length = 0;         // 0 to 8 (a remote request's length code)
    uint8_t data[8] = {};   // unused in a remote request
    bool extended = false;  // 29-bit identifier
    bool rtr = false;       // remote transmission request
};

// Where a frame stands in an SDO block transfer: most frames need nothing
// around them, but a segment of a block starts with its sequence number.
enum class FrameContext : uint8_t { Plain, BlockSegment };

// One line of text for the frame ("SDO request node 5: upload 0x1018:01").
// Without its context a block's segment reads as the command its first
// byte would be.
std::string decodeFrame(const Frame &frame, FrameContext context = FrameContext::Plain);

// Follows the SDO block transfers of every node in a stream of frames:
// from the block initiate to the end, the sub-blocks' segments are told
// from commands by what came before (a segment's last flag, the
// acknowledge of that segment, an abort).  One per stream of frames.
class SdoBlockTracker
{
public:
    // The context of this frame; call with every frame in order.
    FrameContext observe(const Frame &frame);
    // Forgets every transfer (a new stream of frames).
    void reset();

private:
    enum Phase : uint8_t { Idle, DownRequested, DownSegments, DownEnding, UpRequested, UpSegments, UpEnding };
    struct Node {
        Phase phase = Idle;
        bool lastSeen = false;  // the segment with the last flag came
        uint8_t lastSeq = 0;    // its sequence number
    };
    FrameContext fromClient(Node &n, const Frame &f);
    FrameContext fromServer(Node &n, const Frame &f);
    Node m_nodes[128];
};

// The tracker and the decoder together, for a monitor that shows frames
// as they come.
class FrameDecoder
{
public:
    std::string decode(const Frame &frame) { return decodeFrame(frame, m_blocks.observe(frame)); }
    void reset() { m_blocks.reset(); }

private:
    SdoBlockTracker m_blocks;
};

// "operational", "pre-operational", "stopped", "boot-up" for a heartbeat
// state byte (the toggle bit of node guarding is ignored); "" for others.
std::string nmtStateName(uint8_t state);

// Standard meaning of an emergency error code after CiA 301.
std::string emcyMeaning(uint16_t code);

// What a frame is under the predefined connection set, for filtering a
// frame log by kind.  Heartbeat covers boot-up and node guarding; Pdo the
// four TPDOs and RPDOs; Other every identifier outside the set and every
// 29-bit one.
enum class FrameKind { Nmt, Sync, Time, Emcy, Pdo, Sdo, Heartbeat, Lss, Other };
FrameKind frameKind(const Frame &frame);

// The node-id a frame concerns: the node part of the identifier for EMCY,
// PDO, SDO and heartbeat frames, the addressed node of an NMT command (0
// for all nodes), -1 for frames of no node (SYNC, TIME, LSS, others).
int frameNode(const Frame &frame);

// The frame in candump style: "can0  605   [8]  40 18 10 01 00 00 00 00";
// a 29-bit identifier has eight digits, a remote request shows "R" for
// its data ("can0  705   [0]  R").
std::string candumpLine(const std::string &ifname, const Frame &frame);

}  // namespace tnet

#endif
