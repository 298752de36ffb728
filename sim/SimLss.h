/*
 * The layer setting services of one simulated device: the slave side.
 *
 * Pure protocol logic like CSimNode: onFrame() takes every frame seen on
 * the bus and returns the answers on 0x7E4.  The slave starts in the waiting
 * state; switch state global or a selective switch by its four identity
 * values brings it to the configuration state, where it takes a node-id
 * and a bit-timing index, stores them, and tells its identity and node-id.
 * Identify-remote and identify-non-configured answer in either state;
 * fastscan is answered only by a device without a node-id, in the waiting
 * state, bit by bit from the most significant bit of each identity part.
 *
 * The node-id configured is "pending": a device without a node-id takes it
 * when it is switched back to the waiting state, one with a node-id on its
 * next reset.
 */
#ifndef TESSARO_SIM_LSS_H
#define TESSARO_SIM_LSS_H

#include <linux/can.h>

#include <cstdint>
#include <vector>

namespace tsim {

class CSimLssSlave
{
public:
    static constexpr uint8_t unconfigured = 255;

    /* identity: vendor id, product code, revision, serial number. */
    CSimLssSlave(const uint32_t (&identity)[4], uint8_t nodeId);

    /* A frame seen on the bus; answers are appended to out. */
    void onFrame(const can_frame &frame, std::vector<can_frame> &out);

    bool configurationState() const { return m_config; }
    /* The node-id in use and the one the next reset brings. */
    uint8_t activeNodeId() const { return m_active; }
    uint8_t pendingNodeId() const { return m_pending; }
    /* Makes the pending node-id the active one (on a reset). */
    void takePending() { m_active = m_pending; }
    /* Stored by the store service (255 / -1 before). */
    uint8_t storedNodeId() const { return m_storedNode; }
    int storedBitTiming() const { return m_storedBit; }
    int pendingBitTiming() const { return m_pendingBit; }
    /* The bit-timing index switched to by activate; -1 before. */
    int activeBitTiming() const { return m_activeBit; }
    /* Switch delay of the last activate (ms). */
    unsigned switchDelay() const { return m_delay; }
    /* Error code the store service answers (0: stores). */
    void setStoreError(uint8_t code) { m_storeError = code; }

private:
    void answer(std::vector<can_frame> &out, uint8_t cs, uint32_t value = 0, uint8_t b1 = 0, bool useB1 = false);

    uint32_t m_id[4];
    uint8_t m_active, m_pending, m_storedNode = unconfigured;
    int m_pendingBit = -1, m_activeBit = -1, m_storedBit = -1;
    unsigned m_delay = 0;
    bool m_config = false;
    int m_selectPos = 0;  // identity parts matched so far by a selective switch
    uint32_t m_remote[6] = {};
    int m_fastscanPos = 0;
    uint8_t m_storeError = 0;
};

}  // namespace tsim

#endif
