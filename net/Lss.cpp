// Layer setting services: the master side.
#include "net/Lss.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <algorithm>

#include "access/CANopenAccess.h"
#include "common/tessaro_defs.h"

namespace tnet {

using Clock = std::chrono::steady_clock;

namespace {

// Command specifiers.
enum : uint8_t {
    csSwitchGlobal = 0x04,
    csConfigureNodeId = 0x11,
    csConfigureBitTiming = 0x13,
    csActivateBitTiming = 0x15,
    csStore = 0x17,
    csSwitchVendor = 0x40,  // 0x41 product, 0x42 revision, 0x43 serial
    csSwitchAnswer = 0x44,
    csIdentifyVendor = 0x46,  // 0x47 product, 0x48/0x49 revision low/high, 0x4A/0x4B serial low/high
    csIdentifyNonConfigured = 0x4C,
    csIdentifyAnswer = 0x4F,
    csNonConfiguredAnswer = 0x50,
    csFastscan = 0x51,
    csInquireVendor = 0x5A,  // 0x5B product, 0x5C revision, 0x5D serial
    csInquireNodeId = 0x5E,
};

constexpr uint8_t kFastscanReset = 0x80;
// Outcome error of a fastscan that lost its device.
constexpr int kLost = -9001;

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The meaning of an error code in the answer of a configure or store service.
std::string errorMeaning(uint8_t cs, uint8_t code, uint8_t specific)
{
    if (code == 255)
        return "implementation-specific error " + std::to_string(specific);
    if (code == 1) {
        if (cs == csConfigureNodeId)
            return "node-id out of range";
        if (cs == csConfigureBitTiming)
            return "bit timing not supported";
        if (cs == csStore)
            return "storing the configuration is not supported";
    }
    if (code == 2 && cs == csStore)
        return "storage media access error";
    return "reserved error code " + std::to_string(code);
}

}  // namespace

std::string lssIdentityText(const LssIdentity &id)
{
    return "vendor " + hex(id.vendor) + " product " + hex(id.product) + " revision " + hex(id.revision) + " serial "
           + hex(id.serial);
}

std::string lssBitRateText(int index)
{
    static const char *const table[] = {"1000 kbit/s", "800 kbit/s", "500 kbit/s", "250 kbit/s", "125 kbit/s",
                                        "100 kbit/s",  "50 kbit/s",  "20 kbit/s",  "10 kbit/s"};
    if (index < 0 || index > 8)
        return "";
    return table[index];
}

Lss::Lss(CCANopenAccess &access, int timeoutMs)
    : m_access(access)
    , m_timeoutMs(timeoutMs)
{ }

Outcome Lss::fail(const std::string &text) const
{
    Outcome o;
    o.ok = false;
    o.error = RC_FATAL;
    o.text = text;
    return o;
}

bool Lss::send(const uint8_t (&d)[8])
{
    BYTE copy[8];
    std::memcpy(copy, d, 8);
    ++m_sent;
    return m_access.transmitMessage(static_cast<WORD>(kLssMasterId), 8, copy);
}

Outcome Lss::sendOrFail(const uint8_t (&d)[8])
{
    if (!send(d))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    return Outcome();
}

void Lss::drain()
{
    WORD id = 0;
    short length = 0;
    BYTE data[8];
    for (int i = 0; i < 10000 && m_access.readQueue(&id, &length, data); ++i) {
    }
}

bool Lss::nextFrame(Clock::time_point deadline, uint16_t &id, uint8_t (&data)[8], int &length)
{
    if (deadline != m_lateDeadline) {
        m_lateDeadline = deadline;
        m_lateTaken = 0;
    }
    for (;;) {
        // A process that was not given the processor for a while finds
        // answers waiting that came in time: past the deadline the frames
        // waiting are still taken, but only so many, because on a busy bus
        // the queue may never run empty.
        const bool late = Clock::now() > deadline;
        if (late && m_lateTaken >= kLateFrames)
            return false;
        WORD cob = 0;
        short len = 0;
        BYTE bytes[8] = {};
        if (m_access.readQueue(&cob, &len, bytes)) {
            if (late)
                ++m_lateTaken;
            id = cob & 0x7FF;
            length = len;
            std::memcpy(data, bytes, 8);
            return true;
        }
        const auto now = Clock::now();
        if (late || now >= deadline)
            return false;
        // Sleeps in poll until a frame comes or the deadline (rounded up to
        // the next millisecond) has passed; the poll counts in milliseconds,
        // so less than one left is slept off and the queue looked at again.
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        if (us < 1000) {
            std::this_thread::sleep_for(deadline - now);
            continue;
        }
        const long long ms = std::min<long long>((us + 999) / 1000, 0xFFFF);
        if (!m_access.waitForFrame(static_cast<int>(ms)) && m_access.getLastError() != RC_OK) {
            // A queue that cannot be waited for: a short sleep instead of a
            // busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

int Lss::gather(uint8_t cs, std::vector<Answer> *answers)
{
    if (answers)
        answers->clear();
    int count = 0;
    const auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(m_timeoutMs);
    uint16_t id = 0;
    int length = 0;
    uint8_t data[8];
    while (nextFrame(deadline, id, data, length)) {
        // Other traffic and answers of other services are not ours.
        if (id != kLssSlaveId || length != 8 || data[0] != cs)
            continue;
        const auto now = Clock::now();
        if (count++ == 0)
            deadline = std::min(deadline, now + settlingTime());
        m_lastAnswerDelay = std::chrono::duration_cast<std::chrono::microseconds>(now - start);
        if (answers) {
            Answer a;
            std::memcpy(a.data(), data, 8);
            answers->push_back(a);
        }
    }
    return count;
}

std::chrono::microseconds Lss::settlingTime() const
{
    const std::chrono::microseconds full = std::chrono::milliseconds(settle());
    return m_quickSettle.count() > 0 ? std::min(m_quickSettle, full) : full;
}

Outcome Lss::single(const uint8_t (&request)[8], const std::string &what, Answer &answer)
{
    drain();
    Outcome o = sendOrFail(request);
    if (!o.ok)
        return o;
    std::vector<Answer> answers;
    const int n = gather(request[0], &answers);
    if (n == 0)
        return fail("no answer to " + what + " within " + std::to_string(m_timeoutMs) + " ms");
    if (n > 1)
        return fail(std::to_string(n) + " devices answered " + what
                    + ": more than one device is in the configuration state");
    answer = answers.front();
    return Outcome();
}

Outcome Lss::switchGlobal(bool configuration)
{
    const uint8_t d[8] = {csSwitchGlobal, static_cast<uint8_t>(configuration ? 1 : 0)};
    return sendOrFail(d);
}

Outcome Lss::switchSelective(const LssIdentity &id)
{
    drain();
    for (int i = 0; i < 4; ++i) {
        uint8_t d[8] = {static_cast<uint8_t>(csSwitchVendor + i)};
        put32(d + 1, id.part(i));
        const Outcome o = sendOrFail(d);
        if (!o.ok)
            return o;
    }
    const int n = gather(csSwitchAnswer);
    if (n == 0)
        return fail("no device with " + lssIdentityText(id) + " answered");
    if (n > 1) {
        // Whatever is configured now would reach all of them.
        switchGlobal(false);
        return fail(std::to_string(n) + " devices with " + lssIdentityText(id)
                    + " answered the selective switch; every device was switched back to waiting");
    }
    return Outcome();
}

Outcome Lss::onlyOneInConfiguration(const std::string &service)
{
    drain();
    const uint8_t d[8] = {csInquireNodeId};
    Outcome o = sendOrFail(d);
    if (!o.ok)
        return o;
    const int n = gather(csInquireNodeId);
    if (n > 1)
        return fail(std::to_string(n) + " devices answered the node-id inquiry before " + service
                    + ": more than one device is in the configuration state; nothing was sent to them");
    return Outcome();
}

Outcome Lss::configure(const uint8_t (&request)[8], const std::string &what, bool check)
{
    if (check) {
        const Outcome o = onlyOneInConfiguration(what);
        if (!o.ok)
            return o;
    }
    Answer a;
    Outcome o = single(request, what, a);
    if (o.ok && a[1] != 0)
        o = fail(what + " refused: " + errorMeaning(request[0], a[1], a[2]));
    return o;
}

Outcome Lss::configureNodeId(int node)
{
    if (node != kLssUnconfigured && (node < 1 || node > 127))
        return fail("node-id " + std::to_string(node) + " is out of range (1..127, or 255 for unconfigured)");
    const uint8_t d[8] = {csConfigureNodeId, static_cast<uint8_t>(node)};
    return configure(d, "configure node-id", true);
}

Outcome Lss::configureBitTiming(int index)
{
    if (lssBitRateText(index).empty())
        return fail("bit-timing index " + std::to_string(index) + " is not in the standard table (0..8)");
    const uint8_t d[8] = {csConfigureBitTiming, 0, static_cast<uint8_t>(index)};
    return configure(d, "configure bit timing", true);
}

Outcome Lss::activateBitTiming(int delayMs)
{
    if (delayMs < 0 || delayMs > 0xFFFF)
        return fail("switch delay " + std::to_string(delayMs) + " ms is out of range (0..65535)");
    const uint8_t d[8]
        = {csActivateBitTiming, static_cast<uint8_t>(delayMs & 0xFF), static_cast<uint8_t>(delayMs >> 8)};
    return sendOrFail(d);
}

Outcome Lss::store()
{
    const uint8_t d[8] = {csStore};
    return configure(d, "store configuration", true);
}

Outcome Lss::inquire(uint8_t cs, Answer &answer)
{
    static const char *const names[] = {"the vendor-id inquiry", "the product-code inquiry", "the revision inquiry",
                                        "the serial-number inquiry", "the node-id inquiry"};
    const uint8_t d[8] = {cs};
    return single(d, names[cs - csInquireVendor], answer);
}

Outcome Lss::inquireIdentity(LssIdentity &id)
{
    for (int i = 0; i < 4; ++i) {
        Answer a;
        const Outcome o = inquire(static_cast<uint8_t>(csInquireVendor + i), a);
        if (!o.ok)
            return o;
        id.part(i) = get32(a.data() + 1);
    }
    return Outcome();
}

Outcome Lss::inquireNodeId(int &node)
{
    Answer a;
    const Outcome o = inquire(csInquireNodeId, a);
    if (o.ok)
        node = a[1];
    return o;
}

Outcome Lss::identifyRemote(const LssIdentity &low, const LssIdentity &high, bool &found)
{
    found = false;
    if (low.revision > high.revision || low.serial > high.serial)
        return fail("the low end of a range lies above its high end");
    drain();
    const uint32_t values[6] = {low.vendor, low.product, low.revision, high.revision, low.serial, high.serial};
    for (int i = 0; i < 6; ++i) {
        uint8_t d[8] = {static_cast<uint8_t>(csIdentifyVendor + i)};
        put32(d + 1, values[i]);
        const Outcome o = sendOrFail(d);
        if (!o.ok)
            return o;
    }
    found = gather(csIdentifyAnswer) > 0;
    return Outcome();
}

Outcome Lss::identifyNonConfigured(bool &found)
{
    drain();
    const uint8_t d[8] = {csIdentifyNonConfigured};
    const Outcome o = sendOrFail(d);
    if (!o.ok)
        return o;
    found = gather(csNonConfiguredAnswer) > 0;
    return Outcome();
}

Outcome Lss::fastscan(LssIdentity &id, bool &found)
{
    return fastscanFrom(id, found, nullptr);
}

Outcome Lss::fastscanFrom(LssIdentity &id, bool &found, const LssIdentity *after)
{
    // A late answer reads as a wrong bit and the confirmation then finds
    // nobody: the scan starts again from the reset, a few times, and
    // without the shortcuts of `after`.
    Outcome o;
    for (int attempt = 0; attempt < 3; ++attempt) {
        o = fastscanOnce(id, found, attempt == 0 ? after : nullptr, attempt == 0);
        if (o.ok && found) {
            // A late answer to the step that confirms a part with its last
            // bit clear reads as silence; the device has gone on to the next
            // part all the same, and the late answer then confirms the part
            // with the bit set: one too high, and nothing is lost.  The
            // device fastscan left in the configuration state tells its own
            // identity.  Without that answer, or with the answers of two
            // devices of one identity, nothing found counts.
            const LssIdentity scanned = id;
            LssIdentity told;
            const Outcome back = inquireIdentity(told);
            if (!back.ok) {
                found = false;
                switchGlobal(false);
                return fail("fastscan found " + lssIdentityText(scanned) + ", but reading it back failed: " + back.text
                            + "; every device was switched back to waiting");
            }
            id = told;
        }
        if (o.ok || o.error != kLost)
            return o;
    }
    o.error = RC_FATAL;
    return o;
}

Outcome Lss::fastscanOnce(LssIdentity &id, bool &found, const LssIdentity *after, bool quick)
{
    found = false;
    id = LssIdentity();
    bool answered = false;
    // The reset step settles fully; its slowest answer (every unconfigured
    // device answers it) and the slowest of the last eight answers set the
    // quick settling time of the steps after it.  A late answer lengthens it
    // for eight steps, not for the rest of the scan: a master that was kept
    // from the processor for a moment answers late to itself too.
    struct QuickSettle {
        std::chrono::microseconds &value;
        ~QuickSettle() { value = std::chrono::microseconds(0); }
    } quickSettle{m_quickSettle};
    std::chrono::microseconds resetDelay{0};
    std::array<std::chrono::microseconds, 8> recent{};
    size_t steps = 0;
    auto step = [&](uint32_t number, uint8_t bit, uint8_t sub, uint8_t next) {
        uint8_t d[8] = {csFastscan};
        put32(d + 1, number);
        d[5] = bit;
        d[6] = sub;
        d[7] = next;
        drain();
        if (!send(d))
            return false;
        m_lastAnswerDelay = std::chrono::microseconds(0);
        answered = gather(csIdentifyAnswer) > 0;
        if (answered && quick) {
            if (steps++ == 0)
                resetDelay = m_lastAnswerDelay;
            else
                recent[steps % recent.size()] = m_lastAnswerDelay;
            const auto slowest = std::max(resetDelay, *std::max_element(recent.begin(), recent.end()));
            m_quickSettle = std::max(std::chrono::microseconds(200), 2 * slowest);
        }
        return true;
    };
    const Outcome cannotSend = fail(std::string("cannot send: ") + m_access.getErrorText());
    if (!step(0, kFastscanReset, 0, 0))
        return cannotSend;
    if (!answered)
        return Outcome();  // nobody unconfigured is waiting
    // While the prefix scanned so far equals the identity found before
    // (which was the lowest then), every device left lies above it: a part
    // equal to that one is confirmed in one step, and where that identity
    // has a bit set no device can have it clear.
    bool onPath = after != nullptr;
    for (uint8_t sub = 0; sub < 4; ++sub) {
        const uint8_t next = static_cast<uint8_t>((sub + 1) & 3);
        const uint32_t before = onPath ? after->part(sub) : 0;
        if (onPath && sub < 3) {
            if (!step(before, 0, sub, next))
                return cannotSend;
            if (answered) {
                id.part(sub) = before;
                continue;
            }
        }
        uint32_t value = 0;
        for (int bit = 31; bit >= 1; --bit) {
            const uint32_t mask = uint32_t(1) << bit;
            if (onPath && (before & mask)) {
                value |= mask;
                continue;
            }
            if (!step(value, static_cast<uint8_t>(bit), sub, sub))
                return cannotSend;
            if (!answered) {
                value |= mask;
                onPath = false;
            }
        }
        // The last bit is tested by the confirming step itself, which moves
        // the matching slave on to the next part (after the serial number:
        // to the configuration state): first with bit 0 clear, then set.
        answered = false;
        if (!(onPath && (before & 1u))) {
            if (!step(value, 0, sub, next))
                return cannotSend;
        }
        if (!answered) {
            value |= 1u;
            if (!step(value, 0, sub, next))
                return cannotSend;
        }
        if (!answered) {
            Outcome lost
                = fail("fastscan lost the device at identity part " + std::to_string(sub) + " (" + hex(value) + ")");
            lost.error = kLost;
            return lost;
        }
        if (!(onPath && value == before))
            onPath = false;
        id.part(sub) = value;
    }
    found = true;
    return Outcome();
}

bool Lss::awaitBootUp(int node)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    uint16_t id = 0;
    int length = 0;
    uint8_t data[8];
    while (nextFrame(deadline, id, data, length))
        if (id == 0x700 + node && length >= 1 && data[0] == 0)
            return true;
    return false;
}

bool Lss::nodeInUse(int node)
{
    // An expedited read of the device type (0x1000:00), which every device
    // has; no answer needs no abort.
    drain();
    BYTE d[8] = {0x40, 0x00, 0x10, 0x00};
    ++m_sent;
    if (!m_access.transmitMessage(static_cast<WORD>(0x600 + node), 8, d))
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    uint16_t id = 0;
    int length = 0;
    uint8_t data[8];
    while (nextFrame(deadline, id, data, length))
        if (id == 0x580 + node || id == 0x700 + node)
            return true;
    return false;
}

Outcome Lss::assign(int first, std::vector<LssAssigned> &done)
{
    done.clear();
    if (first < 1 || first > 127)
        return fail("node-id " + std::to_string(first) + " is out of range (1..127)");
    Outcome o = switchGlobal(false);
    if (!o.ok)
        return o;
    for (int node = first;; ++node) {
        LssIdentity id;
        bool found = false;
        o = fastscanFrom(id, found, done.empty() ? nullptr : &done.back().identity);
        if (!o.ok) {
            switchGlobal(false);
            return o;
        }
        if (!found)
            break;
        // A node-id that a device on the bus already has is not given again.
        while (node <= 127 && nodeInUse(node))
            ++node;
        if (node > 127) {
            switchGlobal(false);
            return fail("more unconfigured devices than free node-ids from " + std::to_string(first) + " to 127");
        }
        // The read-back has just shown one device in the configuration
        // state: no node-id inquiry before configure and store.
        const uint8_t configureNode[8] = {csConfigureNodeId, static_cast<uint8_t>(node)};
        const uint8_t storeRequest[8] = {csStore};
        o = configure(configureNode, "configure node-id", false);
        if (o.ok) {
            o = configure(storeRequest, "store configuration", false);
            if (!o.ok) {
                // Not stored: the device stays unconfigured rather than
                // take a node-id that its next power-on forgets.
                const uint8_t unconfigure[8] = {csConfigureNodeId, kLssUnconfigured};
                configure(unconfigure, "configure node-id", false);
            }
        }
        // Back to waiting: an unconfigured device with a new node-id takes it
        // now and boots up, and no longer takes part in fastscan.
        drain();
        const Outcome back = switchGlobal(false);
        if (!o.ok)
            return o;
        if (!back.ok)
            return back;
        LssAssigned a{id, node, awaitBootUp(node)};
        if (!a.bootedUp) {
            // Only this device, by its new node-id: reset communication.
            BYTE d[2] = {0x82, static_cast<BYTE>(node)};
            drain();
            if (!m_access.transmitMessage(0, 2, d))
                return fail(std::string("cannot send: ") + m_access.getErrorText());
            a.bootedUp = awaitBootUp(node);
        }
        done.push_back(a);
    }
    return Outcome();
}

}  // namespace tnet
