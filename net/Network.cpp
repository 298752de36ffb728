#include "net/Network.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>

#include "access/CANopenAccess.h"
#include "co/co_protocol.h"
#include "common/tessaro_defs.h"

namespace tnet {

namespace {

constexpr uint32_t kAbortTimeout = CO_ABORT_TIMEOUT;
constexpr uint32_t kAbortCommand = CO_ABORT_COMMAND;
constexpr int kReadRoom = 32767;
// A gateway's SDO time-out is a setting of the whole connection and it does
// not report the one it had; gateways start with 500 ms.
constexpr WORD kGatewaySdoTimeout = 500;

int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void putObject(uint8_t (&d)[8], uint8_t cs, uint16_t index, uint8_t sub)
{
    std::memset(d, 0, 8);
    d[0] = cs;
    d[1] = static_cast<uint8_t>(index);
    d[2] = static_cast<uint8_t>(index >> 8);
    d[3] = sub;
}

}  // namespace

Network::Network(CCANopenAccess &access, bool gateway)
    : m_access(access)
    , m_gateway(gateway)
{ }

std::string Network::errorText(int error) const
{
    return m_access.getErrorText(error ? error : RC_UNKNOWN_SENTINEL);
}

std::string Network::abortText(long abort) const
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX ", static_cast<unsigned long>(abort));
    return code + std::string(m_access.getAbortText(abort ? abort : 0xFFFFFFFFL));
}

Outcome Network::failure(int error, long abort) const
{
    Outcome o;
    o.ok = false;
    o.error = error;
    o.abort = abort;
    o.text = abort ? abortText(abort) : errorText(error);
    return o;
}

Outcome Network::lastOutcome(bool ok) const
{
    if (ok)
        return Outcome();
    if (m_access.isSDOAborted())
        return failure(RC_TRANSFER_ABORTED, m_access.getLastAbort());
    return failure(m_access.getLastError());
}

Outcome Network::read(int node, uint16_t index, uint8_t sub, std::vector<uint8_t> &data)
{
    m_buffer.resize(kReadRoom + 1);
    short length = 0;
    const bool ok = m_access.read(static_cast<BYTE>(node), index, sub, &length, m_buffer.data(), kReadRoom);
    data.assign(m_buffer.begin(), m_buffer.begin() + (ok && length > 0 ? length : 0));
    return lastOutcome(ok);
}

Outcome Network::write(int node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data)
{
    if (data.size() > 32767)
        return failure(RC_INVALID_LENGTH);
    std::vector<uint8_t> copy(data);
    copy.push_back(0);  // a valid pointer also for an empty value
    return lastOutcome(
        m_access.write(static_cast<BYTE>(node), index, sub, static_cast<short>(data.size()), copy.data()));
}

Outcome Network::readLarge(int node, uint16_t index, uint8_t sub, std::vector<uint8_t> &data)
{
    data.clear();
    const bool ok = m_access.readLarge(
        static_cast<BYTE>(node), index, sub,
        [&data](const BYTE *bytes, DWORD length) {
            data.insert(data.end(), bytes, bytes + length);
            return true;
        },
        [this](DWORD, DWORD) { return !cancelled(); });
    if (!ok)
        data.clear();
    return lastOutcome(ok);
}

Outcome Network::writeLarge(int node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data)
{
    return writeLarge(node, index, sub, data, nullptr);
}

Outcome Network::writeLarge(int node, uint16_t index, uint8_t sub, const std::vector<uint8_t> &data,
                            const std::function<bool(uint64_t done, uint64_t total)> &progress)
{
    if (data.size() > 0xFFFFFFFEu)
        return failure(RC_INVALID_LENGTH);
    size_t at = 0;
    return lastOutcome(m_access.writeLarge(
        static_cast<BYTE>(node), index, sub, static_cast<DWORD>(data.size()),
        [&](BYTE *buffer, DWORD max) {
            const size_t n = std::min<size_t>(max, data.size() - at);
            std::memcpy(buffer, data.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        [this, &progress](DWORD done, DWORD total) { return !cancelled() && (!progress || progress(done, total)); }));
}

size_t Network::largestWrite(int node, uint16_t index, uint8_t sub)
{
    return m_access.largestWrite(static_cast<BYTE>(node), index, sub);
}

Outcome Network::nmt(NmtCommand command, int node)
{
    const BYTE id = static_cast<BYTE>(node);
    bool ok = false;
    switch (command) {
    case NmtCommand::Start: ok = m_access.startRemoteNode(id); break;
    case NmtCommand::Stop: ok = m_access.stopRemoteNode(id); break;
    case NmtCommand::PreOperational: ok = m_access.enterPreOperationalState(id); break;
    case NmtCommand::ResetNode: ok = m_access.resetNode(id); break;
    case NmtCommand::ResetCommunication: ok = m_access.resetCommunication(id); break;
    }
    return ok ? Outcome() : failure(m_access.getLastError());
}

int Network::nextFrame(Frame &frame, Outcome *why)
{
    DWORD id = 0;
    bool extended = false;
    bool rtr = false;
    short length = 0;
    BYTE data[8] = {};
    if (m_access.readQueueFrame(&id, &extended, &rtr, &length, data)) {
        frame.id = id;
        frame.extended = extended;
        frame.rtr = rtr;
        frame.length = length < 0 ? 0 : (length > 8 ? 8 : length);
        if (rtr)
            std::memset(frame.data, 0, 8);  // a remote request carries no data
        else
            std::memcpy(frame.data, data, 8);
        noteFrame(frame);
        if (m_observer)
            m_observer(frame);
        return 1;
    }
    const int error = m_access.getLastError();
    if (error == RC_RX_EMPTY || error == RC_QUEUE_OVERRUN || error == RC_MESSAGE_LOST)
        return 0;
    if (why)
        *why = failure(error);
    return -1;
}

void Network::noteFrame(const Frame &f)
{
    if (!f.extended && !f.rtr && (f.id & 0x780) == 0x700 && (f.id & 0x7F) && f.length >= 1)
        m_states[static_cast<int>(f.id & 0x7F)] = f.data[0] & 0x7F;
}

void Network::waitUntil(int64_t deadlineUs)
{
    const int64_t left = deadlineUs - nowUs();
    if (left > 0)
        waitForFrame(static_cast<int>((left + 999) / 1000));
}

void Network::waitForFrame(int timeoutMs)
{
    if (timeoutMs <= 0)
        return;
    if (!m_gateway && (m_access.waitForFrame(timeoutMs) || m_access.getLastError() == RC_OK))
        return;
    // No way to wait for a frame (a gateway, or a bus being rejoined): look
    // again after a short pause, longer for a gateway, whose frame queue is
    // read by a command each time.
    const int pauseMs = std::min(timeoutMs, m_gateway ? 20 : 1);
    timespec ts{pauseMs / 1000, (pauseMs % 1000) * 1000L * 1000L};
    nanosleep(&ts, nullptr);
}

bool Network::sendFrame(uint32_t id, const uint8_t (&data)[8])
{
    BYTE copy[8];
    std::memcpy(copy, data, 8);
    return m_access.transmitMessage(static_cast<WORD>(id), 8, copy);
}

void Network::uploadAll(std::vector<Upload> &uploads, int timeoutMs, const Progress &progress)
{
    if (m_gateway)
        uploadByCommands(uploads, timeoutMs, progress);
    else
        uploadOnBus(uploads, timeoutMs, progress);
}

void Network::uploadByCommands(std::vector<Upload> &uploads, int timeoutMs, const Progress &progress)
{
    m_access.setSDOTimeout(static_cast<WORD>(timeoutMs));
    std::map<int, bool> gone;
    size_t done = 0;
    for (auto &u : uploads) {
        if (cancelled())
            u.outcome = failure(RC_NOT_STARTED);
        else if (gone[u.node])
            u.outcome = failure(RC_TIMEOUT);
        else
            u.outcome = read(u.node, u.index, u.sub, u.data);
        if (!u.outcome.ok && (u.outcome.error == RC_TIMEOUT || u.outcome.abort == long(kAbortTimeout)))
            gone[u.node] = true;
        if (progress)
            progress(++done, uploads.size());
    }
    // Later single reads and writes on the connection get the usual time-out
    // back, not the short one of this batch.
    m_access.setSDOTimeout(kGatewaySdoTimeout);
}

// The uploads of one batch on a CAN interface: one SDO upload per node in
// flight at a time; the requests of different nodes go out together and
// their answers are matched by identifier.
class Network::BusUpload
{
public:
    BusUpload(Network &net, std::vector<Upload> &uploads, int timeoutMs, const Progress &progress);
    void dropOldFrames();
    void run();
    void readLargeValues();

private:
    // The SDO client of one node.
    struct Client {
        std::deque<size_t> pending;  // positions in uploads
        bool busy = false;
        size_t current = 0;
        bool segmented = false;
        int toggle = 0;
        int64_t deadline = 0;
        bool gone = false;
    };

    void countDone();
    void finish(Client &c, const Outcome &o);
    void send(int node, const uint8_t (&d)[8]);
    void abortToServer(int node, const Upload &u, uint32_t code);
    void startNext(int node, Client &c);
    void busLost(const Outcome &why);
    void checkDeadlines();
    void take(const Frame &f);
    void onAbort(Client &c, const Frame &f, bool sameObject);
    void onInitiateAnswer(int node, Client &c, const Frame &f, bool sameObject);
    void onSegment(int node, Client &c, const Frame &f);

    Network &m_net;
    std::vector<Upload> &m_uploads;
    const Progress &m_progress;
    std::map<int, Client> m_clients;
    size_t m_done = 0;
    const size_t m_total;
    const int64_t m_timeoutUs;
    size_t m_active = 0;
    std::vector<size_t> m_large;  // positions in uploads left for block transfer
};

Network::BusUpload::BusUpload(Network &net, std::vector<Upload> &uploads, int timeoutMs, const Progress &progress)
    : m_net(net)
    , m_uploads(uploads)
    , m_progress(progress)
    , m_total(uploads.size())
    , m_timeoutUs(int64_t(timeoutMs) * 1000)
{
    for (size_t i = 0; i < uploads.size(); ++i) {
        uploads[i].data.clear();
        uploads[i].outcome = Outcome();
        if (uploads[i].node < 1 || uploads[i].node > 127)
            uploads[i].outcome = net.failure(RC_ILLEGAL_NODE_ID);
        else
            m_clients[uploads[i].node].pending.push_back(i);
    }
}

// Frames left from earlier work would be taken for answers; they are read
// (so an observer still sees them), not matched.
void Network::BusUpload::dropOldFrames()
{
    Frame old;
    for (int i = 0; i < 20000 && m_net.nextFrame(old) == 1; ++i) {
    }
}

void Network::BusUpload::run()
{
    for (auto &kv : m_clients)
        startNext(kv.first, kv.second);
    while (m_active > 0) {
        Frame f;
        Outcome why;
        const int got = m_net.nextFrame(f, &why);
        if (got < 0)
            return busLost(why);
        if (got == 0)
            checkDeadlines();
        else
            take(f);
    }
}

void Network::BusUpload::countDone()
{
    ++m_done;
    if (m_progress)
        m_progress(m_done, m_total);
}

void Network::BusUpload::finish(Client &c, const Outcome &o)
{
    m_uploads[c.current].outcome = o;
    c.busy = false;
    --m_active;
    countDone();
}

void Network::BusUpload::send(int node, const uint8_t (&d)[8])
{
    m_net.sendFrame(0x600u + static_cast<uint32_t>(node), d);
}

void Network::BusUpload::abortToServer(int node, const Upload &u, uint32_t code)
{
    uint8_t d[8];
    putObject(d, 0x80, u.index, u.sub);
    d[4] = static_cast<uint8_t>(code);
    d[5] = static_cast<uint8_t>(code >> 8);
    d[6] = static_cast<uint8_t>(code >> 16);
    d[7] = static_cast<uint8_t>(code >> 24);
    send(node, d);
}

// Sends the node's next request; those of a node taken as gone, or all
// once cancelled, fail without one.
void Network::BusUpload::startNext(int node, Client &c)
{
    while (!c.busy && !c.pending.empty()) {
        const size_t i = c.pending.front();
        c.pending.pop_front();
        if (c.gone || m_net.cancelled()) {
            m_uploads[i].outcome = m_net.failure(c.gone ? RC_TIMEOUT : RC_NOT_STARTED);
            countDone();
            continue;
        }
        uint8_t d[8];
        putObject(d, CO_SDO_UPLOAD_INITIATE_REQUEST, m_uploads[i].index, m_uploads[i].sub);
        c.current = i;
        c.segmented = false;
        c.toggle = 0;
        c.busy = true;
        ++m_active;
        if (!m_net.sendFrame(0x600u + static_cast<uint32_t>(node), d)) {
            finish(c, m_net.failure(m_net.m_access.getLastError()));
            continue;
        }
        c.deadline = nowUs() + m_timeoutUs;
    }
}

// The frame service failed: every upload fails with its reason.
void Network::BusUpload::busLost(const Outcome &why)
{
    for (auto &kv : m_clients) {
        if (kv.second.busy)
            finish(kv.second, why);
        kv.second.gone = true;
        startNext(kv.first, kv.second);
    }
}

// No frame waiting: the requests past their time fail, then the thread
// sleeps until the next deadline or a frame.
void Network::BusUpload::checkDeadlines()
{
    const int64_t now = nowUs();
    int64_t next = INT64_MAX;
    for (auto &kv : m_clients) {
        Client &c = kv.second;
        if (c.busy && now >= c.deadline) {
            // A request that got no answer at all started nothing on the
            // server: only a transfer under way is aborted.
            if (c.segmented)
                abortToServer(kv.first, m_uploads[c.current], kAbortTimeout);
            c.gone = true;
            finish(c, m_net.failure(RC_TIMEOUT));
            startNext(kv.first, c);
        }
        if (c.busy && c.deadline < next)
            next = c.deadline;
    }
    if (m_active > 0 && next != INT64_MAX)
        m_net.waitUntil(next);
}

// A frame from the bus: an SDO answer to a node's request in flight, or
// nothing of this batch.
void Network::BusUpload::take(const Frame &f)
{
    if (f.extended || f.rtr || (f.id & 0x780) != 0x580 || f.length < 1)
        return;
    const int node = static_cast<int>(f.id & 0x7F);
    auto it = m_clients.find(node);
    if (it == m_clients.end() || !it->second.busy)
        return;
    Client &c = it->second;
    const Upload &u = m_uploads[c.current];
    const uint8_t cs = f.data[0];
    const bool sameObject = f.length >= 4 && f.data[1] == static_cast<uint8_t>(u.index)
                            && f.data[2] == static_cast<uint8_t>(u.index >> 8) && f.data[3] == u.sub;
    if (cs == 0x80)
        onAbort(c, f, sameObject);
    else if (!c.segmented)
        onInitiateAnswer(node, c, f, sameObject);
    else
        onSegment(node, c, f);
    if (!c.busy)
        startNext(node, c);
}

void Network::BusUpload::onAbort(Client &c, const Frame &f, bool sameObject)
{
    if (!c.segmented && !sameObject)
        return;  // an abort of some other client's transfer
    const uint32_t code
        = f.length >= 8
              ? (uint32_t(f.data[4]) | uint32_t(f.data[5]) << 8 | uint32_t(f.data[6]) << 16 | uint32_t(f.data[7]) << 24)
              : 0;
    finish(c, code ? m_net.failure(RC_TRANSFER_ABORTED, static_cast<long>(code)) : m_net.failure(RC_FORMAT_ERROR));
}

// The answer to the initiate request: the value itself (expedited), or the
// start of a segmented upload, whose first segment is asked for.
void Network::BusUpload::onInitiateAnswer(int node, Client &c, const Frame &f, bool sameObject)
{
    const uint8_t cs = f.data[0];
    if ((cs & 0xE0) != 0x40 || !sameObject)
        return;  // not the answer to this request (another client may share the node)
    if (cs & 0x02) {
        const int n = (cs & 0x01) ? 4 - ((cs >> 2) & 3) : 4;
        m_uploads[c.current].data.assign(f.data + 4, f.data + 4 + n);
        finish(c, Outcome());
        return;
    }
    // A long value announced by its size goes by block transfer later; one
    // too long for this client's segmented reading is read later as well,
    // by the facade's segmented transfer when block transfer is not to be had.
    const uint32_t size
        = (cs & 0x01)
              ? (uint32_t(f.data[4]) | uint32_t(f.data[5]) << 8 | uint32_t(f.data[6]) << 16 | uint32_t(f.data[7]) << 24)
              : 0;
    if (size > static_cast<uint32_t>(kReadRoom)
        || (size > CCANopenAccess::blockThreshold && m_net.m_access.blockTransferUsable(static_cast<BYTE>(node)))) {
        abortToServer(node, m_uploads[c.current], CO_ABORT_GENERAL);
        m_large.push_back(c.current);
        c.busy = false;
        --m_active;
        return;
    }
    c.segmented = true;
    c.toggle = 0;
    uint8_t d[8];
    putObject(d, 0x60, 0, 0);
    d[1] = d[2] = 0;
    send(node, d);
    c.deadline = nowUs() + m_timeoutUs;
}

// One segment of a segmented upload: the last, or the next one asked for.
void Network::BusUpload::onSegment(int node, Client &c, const Frame &f)
{
    Upload &u = m_uploads[c.current];
    const uint8_t cs = f.data[0];
    if ((cs & 0xE0) != 0x00 || ((cs >> 4) & 1) != c.toggle) {
        abortToServer(node, u, (cs & 0xE0) ? kAbortCommand : CO_ABORT_TOGGLE);
        return finish(c, m_net.failure(RC_FORMAT_ERROR));
    }
    const int n = 7 - ((cs >> 1) & 7);
    u.data.insert(u.data.end(), f.data + 1, f.data + 1 + n);
    if (cs & 0x01)
        return finish(c, Outcome());
    if (u.data.size() > static_cast<size_t>(kReadRoom)) {
        abortToServer(node, u, kAbortCommand);
        return finish(c, m_net.failure(RC_INVALID_LENGTH));
    }
    c.toggle ^= 1;
    uint8_t d[8] = {static_cast<uint8_t>(0x60 | (c.toggle << 4)), 0, 0, 0, 0, 0, 0, 0};
    send(node, d);
    c.deadline = nowUs() + m_timeoutUs;
}

// The values left for block transfer, one after another through the
// facade (which falls back to the segmented form for a node that refuses
// it); a cancel stops the one under way and those not yet started.
void Network::BusUpload::readLargeValues()
{
    for (const size_t i : m_large) {
        Upload &u = m_uploads[i];
        u.outcome = m_net.cancelled() ? m_net.failure(RC_NOT_STARTED) : m_net.readLarge(u.node, u.index, u.sub, u.data);
        countDone();
    }
}

void Network::uploadOnBus(std::vector<Upload> &uploads, int timeoutMs, const Progress &progress)
{
    BusUpload batch(*this, uploads, timeoutMs, progress);
    // The answers are collected from the receive queue, so no other thread
    // may take frames or start transfers in between.
    const std::lock_guard<std::recursive_mutex> busLock(CCANopenAccess::busMutex());
    batch.dropOldFrames();
    batch.run();
    batch.readLargeValues();
}

std::vector<NodeInfo> Network::scan(int timeoutMs, const Progress &progress)
{
    std::vector<NodeInfo> found;
    std::vector<Upload> probes;
    for (int node = 1; node <= 127; ++node) {
        Upload u;
        u.node = node;
        u.index = 0x1000;
        probes.push_back(u);
    }
    const size_t total = probes.size();
    uploadAll(probes, timeoutMs, [&](size_t done, size_t) {
        if (progress)
            progress(done, total + 1);
    });
    std::vector<Upload> details;
    for (const auto &p : probes) {
        // An abort is an answer too: the node is there, it just has no
        // 0x1000.  A gateway reports a node that did not answer as the SDO
        // time-out abort, which is no answer.
        if (!p.outcome.ok && (p.outcome.error != RC_TRANSFER_ABORTED || p.outcome.abort == long(kAbortTimeout)))
            continue;
        NodeInfo info;
        info.node = p.node;
        for (size_t i = 0; i < 4 && i < p.data.size(); ++i)
            info.deviceType |= uint32_t(p.data[i]) << (8 * i);
        found.push_back(info);
        for (auto [index, sub] : {std::pair<uint16_t, uint8_t>{0x1018, 1}, {0x1018, 2}, {0x1008, 0}}) {
            Upload u;
            u.node = p.node;
            u.index = index;
            u.sub = sub;
            details.push_back(u);
        }
    }
    uploadAll(details, timeoutMs);
    // A node that answered the device type is there: an identity read that
    // timed out (a device busy for a moment) is asked once more.
    std::vector<Upload> again;
    std::vector<size_t> againAt;
    for (size_t i = 0; i < details.size(); ++i) {
        const Outcome &o = details[i].outcome;
        if (!o.ok && (o.error == RC_TIMEOUT || o.abort == long(kAbortTimeout)) && !cancelled()) {
            again.push_back(details[i]);
            againAt.push_back(i);
        }
    }
    if (!again.empty()) {
        uploadAll(again, timeoutMs);
        for (size_t k = 0; k < again.size(); ++k)
            details[againAt[k]] = again[k];
    }
    // Over a gateway the heartbeats are in its frame queue.
    if (m_gateway) {
        Frame f;
        for (int i = 0; i < 1000 && !cancelled() && nextFrame(f) == 1; ++i) {
        }
    }
    for (auto &info : found) {
        for (const auto &u : details) {
            if (u.node != info.node || !u.outcome.ok)
                continue;
            uint32_t v = 0;
            for (size_t i = 0; i < 4 && i < u.data.size(); ++i)
                v |= uint32_t(u.data[i]) << (8 * i);
            if (u.index == 0x1018 && u.sub == 1) {
                info.hasVendor = u.data.size() >= 4;
                info.vendorId = v;
            } else if (u.index == 0x1018 && u.sub == 2) {
                info.hasProduct = u.data.size() >= 4;
                info.productCode = v;
            } else if (u.index == 0x1008) {
                info.hasName = true;
                info.name.assign(u.data.begin(), u.data.end());
                const size_t nul = info.name.find('\0');
                if (nul != std::string::npos)
                    info.name.resize(nul);
            }
        }
        auto st = m_states.find(info.node);
        // After its boot-up message a node is pre-operational.
        if (st != m_states.end())
            info.state = nmtStateName(st->second ? st->second : 0x7F);
    }
    if (progress)
        progress(total + 1, total + 1);
    return found;
}

}  // namespace tnet
