// Downloading a program (firmware) into a device.
//
// A device keeps its programs in numbered areas: the image is written into
// 0x1F50:area "Program data", the program is stopped, cleared and started
// through 0x1F51:area "Program control" (0 stop, 1 start, 3 clear), and
// 0x1F56:area "Program software identification" tells what the area holds.
// downloadProgram runs the steps in this order and stops at the first that
// fails:
//
//   stop       0x1F51:area = 0
//   clear      0x1F51:area = 3; a device without the command (it refuses the
//              value) needs none and the step counts as skipped
//   download   the image into 0x1F50:area, by SDO block transfer where the
//              node does it, with progress; a stop asked for by the caller
//              aborts the transfer on the bus
//   start      0x1F51:area = 1 (skipped with start = false)
//   boot-up    the node's boot-up message (0x700 + node-id, data 00)
//   identification  0x1F56:area, with verify = true compared with the
//              CRC-16 of the image (the CRC of SDO block transfers), as
//              devices that identify a program by its checksum give it
//   identity   0x1018:2 product code and 0x1018:3 revision number against
//              the expected ones (only when some are given)
//
// Before anything is sent the interface is asked whether it can carry an
// image of this size (a gateway's command line cannot carry a long one).
// A program that was not downloaded whole is never started.  Plain C++, no Qt.
#ifndef TESSARO_NET_PROGRAM_H
#define TESSARO_NET_PROGRAM_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/Network.h"

namespace tnet {

struct ProgramOptions {
    int area = 1;                // sub-index of the program objects, 1 to 254
    bool start = true;           // start the program after the download
    bool verify = false;         // 0x1F56 must be the image's CRC-16
    bool expectProduct = false;  // 0x1018:2 must be product
    uint32_t product = 0;
    bool expectRevision = false;  // 0x1018:3 must be revision
    uint32_t revision = 0;
    int bootUpTimeoutMs = 5000;
};

struct ProgramStep {
    std::string name;  // "stop", "clear", "download", ...
    enum State { done, skipped, failed } state = done;
    std::string text;  // what happened, or why it failed
};

struct ProgramResult {
    std::vector<ProgramStep> steps;  // the steps run, in order
    bool ok = false;                 // every step done or skipped
    bool cancelled = false;          // the caller stopped it
    bool started = false;            // the start command was accepted
    std::string error;               // the failed step's text
};

// Bytes of the image written so far and in all; false stops the download.
using ProgramProgress = std::function<bool(uint64_t done, uint64_t total)>;

// What the steps need of a node.
class ProgramIo
{
public:
    virtual ~ProgramIo() = default;
    virtual Outcome read(uint16_t index, uint8_t sub, std::vector<uint8_t> &data) = 0;
    virtual Outcome write(uint16_t index, uint8_t sub, const std::vector<uint8_t> &data) = 0;
    // The whole image into (index, sub); a stop by progress fails with
    // RC_CANCELLED after aborting the transfer.
    virtual Outcome download(uint16_t index, uint8_t sub, const std::vector<uint8_t> &image,
                             const ProgramProgress &progress)
        = 0;
    // Why an image of this size cannot be downloaded here; empty when it can.
    virtual std::string refusal(size_t size) = 0;
    // Forgets the frames received so far: only a boot-up after this counts.
    virtual void forgetFrames() = 0;
    // Waits at most timeoutMs for the node's boot-up; false without one or
    // when cancelled.
    virtual bool awaitBootUp(int timeoutMs) = 0;
    // The caller asked to stop (checked between the steps).
    virtual bool cancelled() const = 0;
};

bool downloadProgram(ProgramIo &io, const std::vector<uint8_t> &image, const ProgramOptions &options,
                     ProgramResult &result, const ProgramProgress &progress = ProgramProgress());

// The steps over a Network (a CAN interface, the virtual bus or a gateway)
// for one node; cancelFlag (may be null) stops them.
bool downloadProgram(Network &net, int node, const std::vector<uint8_t> &image, const ProgramOptions &options,
                     ProgramResult &result, const ProgramProgress &progress = ProgramProgress(),
                     const std::atomic<bool> *cancelFlag = nullptr);

}  // namespace tnet

#endif
