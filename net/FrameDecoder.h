// Decoding of CAN frames for the bus monitor.
//
// Names the CANopen meaning of one frame from its identifier and data under
// the predefined connection set: NMT commands, SYNC, TIME, EMCY (error code,
// error register and the code's standard meaning), the four TPDOs and RPDOs,
// SDO requests and answers with their index and sub-index, heartbeat and
// boot-up with the state's name, LSS.  Plain C++, no Qt.
#ifndef TESSARO_NET_FRAMEDECODER_H
#define TESSARO_NET_FRAMEDECODER_H

#include <cstdint>
#include <string>

namespace tnet {

struct Frame {
    uint32_t id = 0;  // 11-bit identifier
    int length = 0;   // 0 to 8
    uint8_t data[8] = {};
};

// One line of text for the frame ("SDO request node 5: upload 0x1018:01").
std::string decodeFrame(const Frame &frame);

// "operational", "pre-operational", "stopped", "boot-up" for a heartbeat
// state byte (the toggle bit of node guarding is ignored); "" for others.
std::string nmtStateName(uint8_t state);

// Standard meaning of an emergency error code after CiA 301.
std::string emcyMeaning(uint16_t code);

// What a frame is under the predefined connection set, for filtering a
// frame log by kind.  Heartbeat covers boot-up and node guarding; Pdo the
// four TPDOs and RPDOs; Other every identifier outside the set.
enum class FrameKind { Nmt, Sync, Time, Emcy, Pdo, Sdo, Heartbeat, Lss, Other };
FrameKind frameKind(const Frame &frame);

// The node-id a frame concerns: the node part of the identifier for EMCY,
// PDO, SDO and heartbeat frames, the addressed node of an NMT command (0
// for all nodes), -1 for frames of no node (SYNC, TIME, LSS, others).
int frameNode(const Frame &frame);

// The frame in candump style: "can0  605   [8]  40 18 10 01 00 00 00 00".
std::string candumpLine(const std::string &ifname, const Frame &frame);

}  // namespace tnet

#endif
