// Layer setting services: the master side.
//
// Brings devices that come out of the box without a node-id (255,
// "unconfigured") or with the wrong bit rate onto the network.  The master
// sends on 0x7E5, the slaves answer on 0x7E4; every frame has eight bytes,
// the command specifier first.  Works over the device access facade's raw
// frames and receive queue, so it needs a CAN interface or the virtual bus,
// not a gateway.
//
// Every confirmed service waits at most one LSS time-out for its answer;
// the services that several slaves may answer (identify, each fastscan
// step) wait the whole time-out.  Fastscan finds the 128-bit identity (vendor id, product code, revision,
// serial number) of one unconfigured device bit by bit: each step asks "does
// anybody's identity match this prefix with the next bit 0?", an answer
// means 0, silence (one time-out) means 1.
//
// Not safe for concurrent use (the facade is not).  No Qt.
#ifndef TESSARO_NET_LSS_H
#define TESSARO_NET_LSS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "net/Network.h"

class CCANopenAccess;

namespace tnet {

constexpr uint32_t kLssMasterId = 0x7E5;
constexpr uint32_t kLssSlaveId = 0x7E4;
constexpr int kLssUnconfigured = 255;

struct LssIdentity {
    uint32_t vendor = 0, product = 0, revision = 0, serial = 0;
    uint32_t part(int i) const { return i == 0 ? vendor : i == 1 ? product : i == 2 ? revision : serial; }
    uint32_t &part(int i) { return i == 0 ? vendor : i == 1 ? product : i == 2 ? revision : serial; }
    bool operator==(const LssIdentity &o) const
    {
        return vendor == o.vendor && product == o.product && revision == o.revision && serial == o.serial;
    }
};

// "vendor 0x... product 0x... revision 0x... serial 0x..."
std::string lssIdentityText(const LssIdentity &id);

// The bit rate of an index of the standard bit-timing table, "" for an
// index outside it.
std::string lssBitRateText(int index);

struct LssAssigned {
    LssIdentity identity;
    int node = 0;
};

class Lss
{
public:
    // timeoutMs: the LSS time-out, the longest wait for one answer.
    explicit Lss(CCANopenAccess &access, int timeoutMs = 100);

    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }

    // Unconfirmed: every slave to the waiting (false) or configuration state.
    Outcome switchGlobal(bool configuration);
    // The one slave with this identity to the configuration state; it answers.
    Outcome switchSelective(const LssIdentity &id);
    // To the slaves in the configuration state (which should be one).
    // node: 1..127, or 255 to make the device unconfigured again.
    Outcome configureNodeId(int node);
    // index: of the standard bit-timing table (table 0).
    Outcome configureBitTiming(int index);
    // Unconfirmed: every slave in the configuration state switches to the
    // configured bit rate after delayMs, and waits delayMs again before it
    // sends.
    Outcome activateBitTiming(int delayMs);
    Outcome store();
    // Wait the whole time-out; fail when more than one device answers
    // differently.
    Outcome inquireIdentity(LssIdentity &id);
    Outcome inquireNodeId(int &node);
    // True in found when a slave whose vendor id and product code equal
    // those of low and whose revision and serial lie in low..high answers.
    Outcome identifyRemote(const LssIdentity &low, const LssIdentity &high, bool &found);
    // True in found when an unconfigured slave answers.
    Outcome identifyNonConfigured(bool &found);
    // Finds one unconfigured slave in the waiting state; found false when
    // none answers.  The slave found is left in the configuration state.
    // Starts again (at most three times in all) when the device is lost on
    // the way, as a late answer makes it.  The identity found is read back
    // from the slave by inquiry, which a late answer cannot falsify.
    Outcome fastscan(LssIdentity &id, bool &found);
    // Finds every unconfigured slave by fastscan and gives them node-ids
    // first, first+1, ...; stores each, then resets them all so they boot
    // up with their new node-ids.  done lists what was assigned, also when
    // a later step fails.
    Outcome assign(int first, std::vector<LssAssigned> &done);

    // Frames sent so far (for figures).
    long framesSent() const { return m_sent; }

private:
    bool send(const uint8_t (&d)[8]);
    void drain();
    // Waits for an answer with command specifier cs; false after a time-out.
    bool await(uint8_t cs, uint8_t (&answer)[8]);
    // Waits one whole time-out and counts the answers with command
    // specifier cs: where several slaves may answer, a late answer must not
    // be taken for the answer to the next request.
    int collect(uint8_t cs);
    int collect(uint8_t cs, std::vector<std::array<uint8_t, 8>> &answers);
    // An inquire service; fails when devices give different answers.
    Outcome inquire(uint8_t cs, uint8_t (&answer)[8]);
    Outcome fastscanOnce(LssIdentity &id, bool &found);
    Outcome confirmed(const uint8_t (&request)[8], uint8_t (&answer)[8]);
    Outcome fail(const std::string &text) const;

    CCANopenAccess &m_access;
    int m_timeoutMs;
    long m_sent = 0;
};

}  // namespace tnet

#endif
