// Layer setting services: the master side.
#include "net/Lss.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "access/CANopenAccess.h"
#include "common/tessaro_defs.h"

namespace tnet {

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

void Lss::drain()
{
    WORD id = 0;
    short length = 0;
    BYTE data[8];
    for (int i = 0; i < 10000 && m_access.readQueue(&id, &length, data); ++i) {
    }
}

bool Lss::await(uint8_t cs, uint8_t (&answer)[8])
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(m_timeoutMs);
    for (;;) {
        WORD id = 0;
        short length = 0;
        BYTE data[8] = {};
        if (m_access.readQueue(&id, &length, data)) {
            // Other traffic and answers of other services are not ours.
            if ((id & 0x7FF) == kLssSlaveId && length == 8 && data[0] == cs) {
                std::memcpy(answer, data, 8);
                return true;
            }
            continue;
        }
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int Lss::collect(uint8_t cs)
{
    std::vector<std::array<uint8_t, 8>> none;
    return collect(cs, none);
}

int Lss::collect(uint8_t cs, std::vector<std::array<uint8_t, 8>> &answers)
{
    answers.clear();
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(m_timeoutMs);
    for (;;) {
        WORD id = 0;
        short length = 0;
        BYTE data[8] = {};
        if (m_access.readQueue(&id, &length, data)) {
            if ((id & 0x7FF) == kLssSlaveId && length == 8 && data[0] == cs) {
                std::array<uint8_t, 8> a;
                std::memcpy(a.data(), data, 8);
                answers.push_back(a);
            }
            continue;
        }
        if (clock::now() >= deadline)
            return static_cast<int>(answers.size());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

Outcome Lss::confirmed(const uint8_t (&request)[8], uint8_t (&answer)[8])
{
    drain();
    if (!send(request))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    if (!await(request[0], answer))
        return fail("no answer within " + std::to_string(m_timeoutMs) + " ms");
    return Outcome();
}

Outcome Lss::switchGlobal(bool configuration)
{
    const uint8_t d[8] = {csSwitchGlobal, static_cast<uint8_t>(configuration ? 1 : 0)};
    if (!send(d))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    return Outcome();
}

Outcome Lss::switchSelective(const LssIdentity &id)
{
    drain();
    for (int i = 0; i < 4; ++i) {
        uint8_t d[8] = {static_cast<uint8_t>(csSwitchVendor + i)};
        put32(d + 1, id.part(i));
        if (!send(d))
            return fail(std::string("cannot send: ") + m_access.getErrorText());
    }
    uint8_t answer[8];
    if (!await(csSwitchAnswer, answer))
        return fail("no device with " + lssIdentityText(id) + " answered");
    return Outcome();
}

Outcome Lss::configureNodeId(int node)
{
    if (node != kLssUnconfigured && (node < 1 || node > 127))
        return fail("node-id " + std::to_string(node) + " is out of range (1..127, or 255 for unconfigured)");
    const uint8_t d[8] = {csConfigureNodeId, static_cast<uint8_t>(node)};
    uint8_t a[8];
    Outcome o = confirmed(d, a);
    if (o.ok && a[1] != 0)
        o = fail("configure node-id refused: " + errorMeaning(csConfigureNodeId, a[1], a[2]));
    return o;
}

Outcome Lss::configureBitTiming(int index)
{
    if (lssBitRateText(index).empty())
        return fail("bit-timing index " + std::to_string(index) + " is not in the standard table (0..8)");
    const uint8_t d[8] = {csConfigureBitTiming, 0, static_cast<uint8_t>(index)};
    uint8_t a[8];
    Outcome o = confirmed(d, a);
    if (o.ok && a[1] != 0)
        o = fail("configure bit timing refused: " + errorMeaning(csConfigureBitTiming, a[1], a[2]));
    return o;
}

Outcome Lss::activateBitTiming(int delayMs)
{
    if (delayMs < 0 || delayMs > 0xFFFF)
        return fail("switch delay " + std::to_string(delayMs) + " ms is out of range (0..65535)");
    const uint8_t d[8]
        = {csActivateBitTiming, static_cast<uint8_t>(delayMs & 0xFF), static_cast<uint8_t>(delayMs >> 8)};
    if (!send(d))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    return Outcome();
}

Outcome Lss::store()
{
    const uint8_t d[8] = {csStore};
    uint8_t a[8];
    Outcome o = confirmed(d, a);
    if (o.ok && a[1] != 0)
        o = fail("store configuration refused: " + errorMeaning(csStore, a[1], a[2]));
    return o;
}

Outcome Lss::inquire(uint8_t cs, uint8_t (&answer)[8])
{
    // Waits the whole time-out: answers of several devices would mix their
    // identities.
    drain();
    const uint8_t d[8] = {cs};
    if (!send(d))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    std::vector<std::array<uint8_t, 8>> answers;
    collect(cs, answers);
    if (answers.empty())
        return fail("no answer within " + std::to_string(m_timeoutMs) + " ms");
    for (const auto &a : answers)
        if (a != answers.front())
            return fail("more than one device is in the configuration state");
    std::memcpy(answer, answers.front().data(), 8);
    return Outcome();
}

Outcome Lss::inquireIdentity(LssIdentity &id)
{
    for (int i = 0; i < 4; ++i) {
        uint8_t a[8];
        Outcome o = inquire(static_cast<uint8_t>(csInquireVendor + i), a);
        if (!o.ok)
            return o;
        id.part(i) = get32(a + 1);
    }
    return Outcome();
}

Outcome Lss::inquireNodeId(int &node)
{
    uint8_t a[8];
    Outcome o = inquire(csInquireNodeId, a);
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
        if (!send(d))
            return fail(std::string("cannot send: ") + m_access.getErrorText());
    }
    found = collect(csIdentifyAnswer) > 0;
    return Outcome();
}

Outcome Lss::identifyNonConfigured(bool &found)
{
    drain();
    const uint8_t d[8] = {csIdentifyNonConfigured};
    if (!send(d))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    found = collect(csNonConfiguredAnswer) > 0;
    return Outcome();
}

Outcome Lss::fastscan(LssIdentity &id, bool &found)
{
    // A late answer reads as a wrong bit and the confirmation then finds
    // nobody: the scan starts again from the reset, a few times.
    Outcome o;
    for (int attempt = 0; attempt < 3; ++attempt) {
        o = fastscanOnce(id, found);
        if (o.ok && found) {
            // A late answer to the step that confirms a part with its last
            // bit clear reads as silence; the device has gone on to the next
            // part all the same, and the late answer then confirms the part
            // with the bit set: one too high, and nothing is lost.  The
            // device fastscan left in the configuration state tells its own
            // identity; where it cannot, the scanned one stands.
            LssIdentity told;
            if (inquireIdentity(told).ok)
                id = told;
        }
        if (o.ok || o.error != kLost)
            return o;
    }
    o.error = RC_FATAL;
    return o;
}

Outcome Lss::fastscanOnce(LssIdentity &id, bool &found)
{
    found = false;
    id = LssIdentity();
    auto step = [&](uint32_t number, uint8_t bit, uint8_t sub, uint8_t next, bool &answered) {
        uint8_t d[8] = {csFastscan};
        put32(d + 1, number);
        d[5] = bit;
        d[6] = sub;
        d[7] = next;
        drain();
        if (!send(d))
            return false;
        answered = collect(csIdentifyAnswer) > 0;
        return true;
    };
    bool answered = false;
    if (!step(0, kFastscanReset, 0, 0, answered))
        return fail(std::string("cannot send: ") + m_access.getErrorText());
    if (!answered)
        return Outcome();  // nobody unconfigured is waiting
    for (uint8_t sub = 0; sub < 4; ++sub) {
        uint32_t value = 0;
        for (int bit = 31; bit >= 1; --bit) {
            if (!step(value, static_cast<uint8_t>(bit), sub, sub, answered))
                return fail(std::string("cannot send: ") + m_access.getErrorText());
            if (!answered)
                value |= uint32_t(1) << bit;
        }
        // The last bit is tested by the confirming step itself, which moves
        // the matching slave on to the next part (after the serial number:
        // to the configuration state): first with bit 0 clear, then set.
        const uint8_t next = static_cast<uint8_t>((sub + 1) & 3);
        if (!step(value, 0, sub, next, answered))
            return fail(std::string("cannot send: ") + m_access.getErrorText());
        if (!answered) {
            value |= 1u;
            if (!step(value, 0, sub, next, answered))
                return fail(std::string("cannot send: ") + m_access.getErrorText());
        }
        if (!answered) {
            Outcome lost
                = fail("fastscan lost the device at identity part " + std::to_string(sub) + " (" + hex(value) + ")");
            lost.error = kLost;
            return lost;
        }
        id.part(sub) = value;
    }
    found = true;
    return Outcome();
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
        o = fastscan(id, found);
        if (!o.ok)
            return o;
        if (!found)
            break;
        if (node > 127) {
            switchGlobal(false);
            return fail("more unconfigured devices than node-ids from " + std::to_string(first) + " to 127");
        }
        o = configureNodeId(node);
        if (o.ok)
            o = store();
        // Back to waiting: the device now has a node-id and no longer takes
        // part in fastscan.
        const Outcome back = switchGlobal(false);
        if (!o.ok)
            return o;
        if (!back.ok)
            return back;
        done.push_back({id, node});
    }
    if (!done.empty()) {
        // Reset so that each boots up with its new node-id.
        BYTE d[2] = {0x81, 0};
        if (!m_access.transmitMessage(0, 2, d))
            return fail(std::string("cannot send: ") + m_access.getErrorText());
    }
    return Outcome();
}

}  // namespace tnet
