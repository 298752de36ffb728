/*
 * The simulator's main loop: puts the nodes' frames on the bus at their due
 * time, hands the bus's frames to the nodes and the gateway, serves the
 * gateway's clients and the control lines, and wakes for the earliest
 * deadline of any of them.
 *
 * Time comes from an injected clock (milliseconds, monotonic), so the
 * timing of heartbeats, delays and time-outs can be driven by a test
 * without starting a process or waiting: runOnce(0) handles whatever is due
 * at the clock's current time and returns.
 */
#ifndef TESSARO_SIM_RUNNER_H
#define TESSARO_SIM_RUNNER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimLss.h"
#include "sim/SimNode.h"

namespace tsim {

class CSimGateway;

class CSimRunner
{
public:
    using Clock = std::function<uint64_t()>;

    /* busFd: a bus participant (not owned); busName for trace lines. */
    CSimRunner(int busFd, const std::string &busName, Clock clock);

    void addNode(std::unique_ptr<CSimNode> node);
    /* Builds the node of a device for a node-id (after a layer-setting
     * reset gave it a new one). */
    using NodeFactory = std::function<std::unique_ptr<CSimNode>(BYTE nodeId)>;
    /* A device that answers the layer setting services.  With the node-id
     * 255 it is unconfigured: no node runs (no boot-up, no SDO) until a
     * node-id has been configured and the device is switched back to the
     * waiting state; then `make` builds its node with the new node-id, which
     * boots up.  A configured device changes its node-id on an NMT reset
     * node or reset communication.  A device with a
     * node-id must have its node added with addNode. */
    void addLssDevice(std::unique_ptr<CSimLssSlave> slave, NodeFactory make);
    CSimNode *node(BYTE id);
    const std::vector<std::unique_ptr<CSimNode>> &nodes() const { return m_nodes; }
    /* The gateway (not owned) served in the same loop. */
    void setGateway(CSimGateway *gateway) { m_gateway = gateway; }
    /* Every frame sent or seen goes to `to` as a trace line. */
    void setTrace(FILE *to) { m_trace = to; }
    /* A descriptor whose readiness ends the loop (the signal pipe). */
    void setStopFd(int fd) { m_stopFd = fd; }
    /* Control lines ("emcy NODE CODE [REGISTER [BYTE...]]") read from fd;
     * answers and complaints go to `answers`. */
    void setControl(int fd, FILE *answers)
    {
        m_controlFd = fd;
        m_controlOut = answers;
    }

    /* Power-on of every node: boot-up messages. */
    void start();
    /* Raises an emergency at a node now; false with a reason when it cannot. */
    bool emergency(BYTE node, WORD code, BYTE reg, const std::vector<BYTE> &bytes, std::string &why);
    /* Handles one control line; false with a reason when it is not one. */
    bool controlLine(const std::string &line, std::string &why);

    /* One round: sends what is due, waits at most maxWaitMs (-1: until the
     * next deadline or event) and handles what arrived.  False when the loop
     * should end; then exitReason() says why ("" for a stop request). */
    bool runOnce(int maxWaitMs = -1);
    const std::string &exitReason() const { return m_exitReason; }
    /* Frames waiting for their due time. */
    size_t pendingFrames() const { return m_pending.size(); }
    static const char *version();

private:
    void sendDue(uint64_t now);
    void trace(const can_frame &f);
    void readControl();
    /* Layer setting services for a frame; the switch back to waiting (of an
     * unconfigured device) and the NMT reset take pending node-ids.  Runs the old nodes' part before, the new nodes' after. */
    void lssFrame(const can_frame &f, uint64_t now);
    void lssReset(const can_frame &f, uint64_t now);

    struct LssDevice {
        std::unique_ptr<CSimLssSlave> slave;
        NodeFactory make;
        BYTE node;  // the node-id its node runs with, 255 when none runs
        bool resetting = false;
    };
    std::vector<LssDevice> m_lss;

    int m_busFd;
    std::string m_busName;
    Clock m_clock;
    std::vector<std::unique_ptr<CSimNode>> m_nodes;
    CSimGateway *m_gateway = nullptr;
    FILE *m_trace = nullptr;
    int m_stopFd = -1;
    int m_controlFd = -1;
    FILE *m_controlOut = nullptr;
    std::string m_controlBuf;
    std::vector<SimOutFrame> m_pending;
    std::string m_exitReason;
};

/* The system's monotonic clock in milliseconds. */
uint64_t simMonotonicMs();

}  // namespace tsim

#endif
