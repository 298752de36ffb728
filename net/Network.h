// The CANopen network as the commissioning tool sees it.
//
// Works over the device access facade, so the same calls serve a SocketCAN
// interface, the virtual bus and a gateway.  Offers the NMT commands for one
// node or all, single SDO reads and writes with the outcome as text, many
// SDO uploads at once, the scan for the nodes present and the frames on the
// bus for the monitor.
//
// Over a CAN interface the uploads of different nodes run side by side:
// the requests are sent as raw frames and the answers collected from the
// controller's receive queue as they come, so a scan of all 127 node-ids
// waits one time-out in all, not one per node; meanwhile the thread sleeps
// until a frame comes or the next deadline.  A node that lets one request
// time out is taken as gone: its remaining uploads fail at once (a request
// that got no answer needs no abort; a segmented upload cut short gets
// one).  A value whose segmented upload announces more than
// CCANopenAccess::blockThreshold bytes, from a node that may do block
// transfer, is not taken segment by segment: that upload is aborted
// (0x08000000) and the value read again by block transfer once the batch's
// other uploads are done (a node that refuses it gets the segmented form
// there); so is one of more than 32,767 bytes, by the segmented transfer
// where block transfer is not to be had.  The scan asks once more for an
// identity entry that timed out.  Over a gateway every upload is one read
// command of the gateway, under the batch's time-out; the connection gets
// the gateways' usual 500 ms back afterwards.
//
// One Network per thread; the uploads on a CAN interface hold the facade's
// lock while they collect answers, so other threads' calls wait.  No Qt.
#ifndef TESSARO_NET_NETWORK_H
#define TESSARO_NET_NETWORK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/FrameDecoder.h"

class CCANopenAccess;

namespace tnet {

// Result of one operation: ok, or the facade's result code, the SDO abort
// code when the device aborted, and the text to show
// ("0x06020000 Object does not exist in the object dictionary.").
struct Outcome {
    bool ok = true;
    int error = 0;
    long abort = 0;
    std::string text;
};

enum class NmtCommand { Start, Stop, PreOperational, ResetNode, ResetCommunication };

struct Upload {
    int node = 0;
    uint16_t index = 0;
    uint8_t sub = 0;
    Outcome outcome;
    std::vector<uint8_t> data;
};

struct NodeInfo {
    int node = 0;
    uint32_t deviceType = 0;
    bool hasVendor = false, hasProduct = false, hasName = false;
    uint32_t vendorId = 0, productCode = 0;
    std::string name;
    std::string state;  // from a heartbeat or boot-up seen during the scan; "" if none
};

// Called with the work done so far and the whole work.
using Progress = std::function<void(size_t done, size_t total)>;

class Network
{
public:
    Network(CCANopenAccess &access, bool gateway);

    bool isGateway() const { return m_gateway; }
    CCANopenAccess &access() { return m_access; }

    Outcome read(int node, uint16_t index, uint8_t sub, std::vector<uint8_t> &data);
    Outcome write(int node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data);
    // A value of any size, streamed: over a CAN interface by SDO block
    // transfer where the node does it (a write up to
    // CCANopenAccess::blockThreshold bytes goes expedited or segmented),
    // else segmented; over a gateway one command as read() and write().
    Outcome readLarge(int node, uint16_t index, uint8_t sub, std::vector<uint8_t> &data);
    Outcome writeLarge(int node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data);
    // The same, telling the bytes written so far and in all; false from
    // progress stops the write (RC_CANCELLED, the device gets an abort).
    Outcome writeLarge(int node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                       const std::function<bool(uint64_t done, uint64_t total)> &progress);
    // The longest value writeLarge takes for this entry (a gateway's line).
    size_t largestWrite(int node, uint16_t index, uint8_t sub);
    // node 0 addresses every node.
    Outcome nmt(NmtCommand command, int node);

    // Runs every upload; each answer is awaited at most timeoutMs.
    void uploadAll(std::vector<Upload> &uploads, int timeoutMs, const Progress &progress = Progress());

    // The nodes that answer a read of the device type, with their identity,
    // name and NMT state where known, in node-id order.
    std::vector<NodeInfo> scan(int timeoutMs, const Progress &progress = Progress());

    // The next frame of the receive queue: 1 one read, 0 none waiting,
    // -1 the back end offers no frame service (outcome in *why).
    int nextFrame(Frame &frame, Outcome *why = nullptr);

    // Sleeps until a frame may be waiting in the receive queue or timeoutMs
    // have passed, without using the processor meanwhile on a CAN
    // interface; a gateway, which offers no such wait, is asked again after
    // a pause of 20 ms.
    void waitForFrame(int timeoutMs);

    // Called with every frame taken from the receive queue, those a scan
    // reads while it collects answers included, so a monitor sees them all.
    void setFrameObserver(std::function<void(const Frame &)> observer) { m_observer = std::move(observer); }
    // While *flag is set, uploads not yet started are not started: they
    // fail with RC_NOT_STARTED.  Null: never.
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancel = flag; }
    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Texts of a facade result code / an SDO abort code.
    std::string errorText(int error) const;
    std::string abortText(long abort) const;

    // NMT states seen in heartbeat and boot-up frames so far.
    const std::map<int, uint8_t> &statesSeen() const { return m_states; }

private:
    class BusUpload;  // the uploads of one batch on a CAN interface

    Outcome lastOutcome(bool ok) const;
    Outcome failure(int error, long abort = 0) const;
    void uploadOnBus(std::vector<Upload> &uploads, int timeoutMs, const Progress &progress);
    void uploadByCommands(std::vector<Upload> &uploads, int timeoutMs, const Progress &progress);
    bool sendFrame(uint32_t id, const uint8_t (&data)[8]);
    void waitUntil(int64_t deadlineUs);
    void noteFrame(const Frame &f);

    CCANopenAccess &m_access;
    bool m_gateway;
    std::map<int, uint8_t> m_states;
    std::vector<uint8_t> m_buffer;
    std::function<void(const Frame &)> m_observer;
    const std::atomic<bool> *m_cancel = nullptr;
};

}  // namespace tnet

#endif
