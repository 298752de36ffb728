// Layer setting services: the master side.
//
// Brings devices that come out of the box without a node-id (255,
// "unconfigured") or with the wrong bit rate onto the network.  The master
// sends on 0x7E5, the slaves answer on 0x7E4; every frame has eight bytes,
// the command specifier first.  Works over the device access facade's raw
// frames and receive queue, so it needs a CAN interface or the virtual bus,
// not a gateway.
//
// Every service waits at most one LSS time-out for its first answer and
// then lets the bus settle for a tenth of the time-out (at least 1 ms):
// answers that come within the settling time are counted with the first,
// later ones are thrown away before the next request goes out.  Only a
// request that gets no answer costs the whole time-out.  Fastscan finds the
// 128-bit identity (vendor id, product code, revision, serial number) of one
// unconfigured device bit by bit: each step asks "does anybody's identity
// match this prefix with the next bit 0?", an answer means 0, silence (one
// time-out) means 1.  The identity found is read back by inquiry.  Its steps
// settle for less: the answers to its first request (the reset, which every
// unconfigured device answers) get the whole settling time, and after that
// an answer is followed by twice the slowest answer delay among the reset's
// and the last eight answers (0.2 ms at least, the settling time at most).
// A device slower than that
// makes a step read wrong; the scan then loses the device and starts again
// with the whole settling time after every answer.
//
// Services that must reach exactly one device (selective switch, configure
// node-id and bit timing, store, the inquiries) fail when more than one
// answers; configure and store ask the node-id first and send nothing when
// several devices are in the configuration state.  No service sends an NMT
// command to every node.
//
// Not safe for concurrent use (the facade is not).  No Qt.
#ifndef TESSARO_NET_LSS_H
#define TESSARO_NET_LSS_H

#include <array>
#include <chrono>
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
    // The device booted up with its node-id (on its own when it left the
    // configuration state, or after a reset communication addressed to it).
    bool bootedUp = false;
};

class Lss
{
public:
    // timeoutMs: the LSS time-out, the longest wait for one answer.
    explicit Lss(CCANopenAccess &access, int timeoutMs = 100);

    void setTimeout(int ms) { m_timeoutMs = ms; }
    int timeout() const { return m_timeoutMs; }

    // The settling time after an answer: a tenth of the time-out, 1 ms at least.
    int settle() const { return m_timeoutMs / 10 > 1 ? m_timeoutMs / 10 : 1; }

    // Unconfirmed: every slave to the waiting (false) or configuration state.
    // An unconfigured slave that was given a node-id takes it when it goes
    // back to waiting, and boots up.
    Outcome switchGlobal(bool configuration);
    // The one slave with this identity to the configuration state; it
    // answers.  When several answer, all go back to waiting and it fails.
    Outcome switchSelective(const LssIdentity &id);
    // To the one slave in the configuration state; nothing is sent and it
    // fails when more than one answers the node-id inquiry first.
    // node: 1..127, or 255 to make the device unconfigured again.
    Outcome configureNodeId(int node);
    // index: of the standard bit-timing table (table 0).
    Outcome configureBitTiming(int index);
    // Unconfirmed: every slave in the configuration state switches to the
    // configured bit rate after delayMs, and waits delayMs again before it
    // sends.
    Outcome activateBitTiming(int delayMs);
    Outcome store();
    // Fail when no device or more than one device answers.
    Outcome inquireIdentity(LssIdentity &id);
    Outcome inquireNodeId(int &node);
    // True in found when a slave whose vendor id and product code equal
    // those of low and whose revision and serial lie in low..high answers.
    Outcome identifyRemote(const LssIdentity &low, const LssIdentity &high, bool &found);
    // True in found when an unconfigured slave answers.
    Outcome identifyNonConfigured(bool &found);
    // Finds the unconfigured slave in the waiting state with the lowest
    // identity; found false when none answers.  The slave found is left in
    // the configuration state.  Starts again (at most three times in all)
    // when the device is lost on the way, as a late answer makes it.  The
    // identity found is read back from the slave by inquiry, which a late
    // answer cannot falsify; when the inquiry gets no answer or more than
    // one (two devices of one identity), every slave goes back to waiting
    // and it fails.
    Outcome fastscan(LssIdentity &id, bool &found);
    // Finds every unconfigured slave by fastscan and gives them node-ids
    // first, first+1, ... in the order of their identities, skipping those
    // a device on the bus answers an SDO read at; each stores
    // its node-id and is switched back to waiting, where it takes it and
    // boots up.  One that shows no boot-up gets a reset communication
    // addressed to its new node-id.  done lists what was assigned, also
    // when a later step fails.
    Outcome assign(int first, std::vector<LssAssigned> &done);

    // Frames sent so far (for figures).
    long framesSent() const { return m_sent; }

private:
    using Answer = std::array<uint8_t, 8>;
    bool send(const uint8_t (&d)[8]);
    Outcome sendOrFail(const uint8_t (&d)[8]);
    void drain();
    // The next frame of the receive queue, sleeping until one comes; false
    // at the deadline.
    bool nextFrame(std::chrono::steady_clock::time_point deadline, uint16_t &id, uint8_t (&data)[8], int &length);
    // Waits one time-out for the first answer with command specifier cs
    // and the settling time after it; returns the number of answers.
    int gather(uint8_t cs, std::vector<Answer> *answers = nullptr);
    // The settling time gather waits after a first answer.
    std::chrono::microseconds settlingTime() const;
    // A service that exactly one device answers: fails on silence and when
    // more than one answers; `what` names it in the failure.
    Outcome single(const uint8_t (&request)[8], const std::string &what, Answer &answer);
    // Before a configure or store: asks the node-id and fails when more
    // than one device answers (none answering is left to the service).
    Outcome onlyOneInConfiguration(const std::string &service);
    Outcome configure(const uint8_t (&request)[8], const std::string &what, bool check);
    Outcome inquire(uint8_t cs, Answer &answer);
    bool awaitBootUp(int node);
    // A device answers an SDO read at this node-id within the time-out.
    bool nodeInUse(int node);
    // after: the identity found last by assign (none: nullptr); the scan
    // then needs no step where the answer follows from it.
    Outcome fastscanFrom(LssIdentity &id, bool &found, const LssIdentity *after);
    // quick: settle after an answer by the answer delays seen (see above).
    Outcome fastscanOnce(LssIdentity &id, bool &found, const LssIdentity *after, bool quick);
    Outcome fail(const std::string &text) const;

    CCANopenAccess &m_access;
    int m_timeoutMs;
    long m_sent = 0;
    // A settling time shorter than settle() while fastscan uses one (zero:
    // none), and how long after its request the last answer gather counted
    // came.
    std::chrono::microseconds m_quickSettle{0};
    std::chrono::microseconds m_lastAnswerDelay{0};
    // Frames taken from the queue after this deadline had passed (see
    // nextFrame), at most kLateFrames.
    static constexpr int kLateFrames = 64;
    std::chrono::steady_clock::time_point m_lateDeadline{};
    int m_lateTaken = 0;
};

}  // namespace tnet

#endif
