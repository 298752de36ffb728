// The simulator's main loop with an injected clock.
#include "sim/SimRunner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "cop/vcan_bus.h"
#include "sim/SimGateway.h"

#include "sim/SimRunner_vcsid.h"

namespace tsim {

// Drives the simulation: one round sends the frames that are due, polls until the earliest
// deadline or an event, and passes what arrived to the nodes, the layer-setting slaves, the
// gateway and the control input. Frames from nodes and slaves are collected, each with a due time,
// in one shared queue that is sorted and emptied up to the current time. The owner adds nodes and
// devices, calls start once and then repeats runOnce until it returns false.
uint64_t simMonotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

CSimRunner::CSimRunner(int busFd, const std::string &busName, Clock clock)
    : m_busFd(busFd)
    , m_busName(busName)
    , m_clock(std::move(clock))
{ }

const char *CSimRunner::version()
{
    return VCS_ID;
}

void CSimRunner::addNode(std::unique_ptr<CSimNode> node)
{
    m_nodes.push_back(std::move(node));
}

void CSimRunner::addLssDevice(std::unique_ptr<CSimLssSlave> slave, NodeFactory make)
{
    // The id is read before the slave is moved into the list, since the moved-from pointer is null
    // afterwards.
    const BYTE id = slave->activeNodeId();
    m_lss.push_back(LssDevice{std::move(slave), std::move(make), id});
}

// Runs before the nodes see the frame. Every slave handles it first, so the comparison below works
// on updated ids. A node that must leave is erased here and does not see the reset; lssReset adds
// its successor after the other nodes have been served.
void CSimRunner::lssFrame(const can_frame &f, uint64_t now)
{
    std::vector<can_frame> out;
    for (auto &d : m_lss)
        d.slave->onFrame(f, out);
    for (const can_frame &a : out)
        m_pending.push_back(SimOutFrame{now, a});
    // NMT reset node or reset communication: a device whose configured
    // node-id differs from the one it runs with leaves with its old node.
    const bool reset = f.can_id == 0 && f.can_dlc == 2 && (f.data[0] == 0x81 || f.data[0] == 0x82);
    for (auto &d : m_lss) {
        d.resetting = false;
        // A device without a node-id took the one configured when it went
        // back to waiting: its node starts, without any NMT command.
        if (d.node == CSimLssSlave::unconfigured && d.slave->activeNodeId() != CSimLssSlave::unconfigured) {
            d.resetting = true;
            continue;
        }
        if (!reset || d.slave->pendingNodeId() == d.node)
            continue;
        // Data byte 1 addresses the command: 0 means all nodes, otherwise it must match the
        // running id. A device without an id therefore follows only the broadcast.
        if (f.data[1] != 0 && (d.node == CSimLssSlave::unconfigured || f.data[1] != d.node))
            continue;
        d.resetting = true;
        for (size_t i = 0; i < m_nodes.size(); ++i)
            if (d.node != CSimLssSlave::unconfigured && m_nodes[i]->nodeId() == d.node) {
                m_nodes.erase(m_nodes.begin() + long(i));
                break;
            }
    }
}

void CSimRunner::lssReset(const can_frame &, uint64_t now)
{
    for (auto &d : m_lss) {
        if (!d.resetting)
            continue;
        d.resetting = false;
        d.slave->takePending();
        // Updated even when no node gets built, so that the next frame is compared with the id
        // that is active now.
        d.node = d.slave->activeNodeId();
        if (d.node == CSimLssSlave::unconfigured || !d.make)
            continue;
        std::unique_ptr<CSimNode> n = d.make(d.node);
        if (!n)
            continue;
        n->start(now, m_pending);
        m_nodes.push_back(std::move(n));
    }
}

CSimNode *CSimRunner::node(BYTE id)
{
    for (auto &n : m_nodes)
        if (n->nodeId() == id)
            return n.get();
    return nullptr;
}

void CSimRunner::start()
{
    const uint64_t now = m_clock();
    for (auto &n : m_nodes)
        n->start(now, m_pending);
    sendDue(now);
}

bool CSimRunner::emergency(BYTE id, WORD code, BYTE reg, const std::vector<BYTE> &bytes, std::string &why)
{
    CSimNode *n = node(id);
    if (!n) {
        why = "no node " + std::to_string(id);
        return false;
    }
    const uint64_t now = m_clock();
    if (!n->raiseEmergency(code, reg, bytes, now, m_pending)) {
        why = "node " + std::to_string(id) + " is stopped";
        return false;
    }
    sendDue(now);
    return true;
}

bool CSimRunner::controlLine(const std::string &line, std::string &why)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > b)
            words.push_back(line.substr(b, i - b));
    }
    if (words.empty() || words[0][0] == '#')
        return true;
    // Nine words at most: the command, node, code, register and five bytes, which fill an
    // eight-byte emergency frame next to the two-byte code and the register. v holds the words
    // after the command, so word k is v[k - 1].
    if (words[0] != "emcy" || words.size() < 3 || words.size() > 9) {
        why = "expected: emcy NODE CODE [REGISTER [BYTE...]]";
        return false;
    }
    co::Number v[8];
    for (size_t k = 1; k < words.size(); ++k) {
        const uint64_t max = k == 1 ? 127 : k == 2 ? 0xFFFF : 0xFF;
        if (!co::parseNumber(words[k], v[k - 1]) || v[k - 1].negative || v[k - 1].magnitude > max) {
            why = "bad number \"" + words[k] + "\"";
            return false;
        }
    }
    std::vector<BYTE> bytes;
    for (size_t k = 4; k < words.size(); ++k)
        bytes.push_back(static_cast<BYTE>(v[k - 1].magnitude));
    const BYTE reg = words.size() > 3 ? static_cast<BYTE>(v[2].magnitude) : 0x01;  // generic error
    return emergency(static_cast<BYTE>(v[0].magnitude), static_cast<WORD>(v[1].magnitude), reg, bytes, why);
}

void CSimRunner::trace(const can_frame &f)
{
    if (!m_trace)
        return;
    char line[VCAN_LINE_MAX];
    vcan_format_frame(line, sizeof line, m_busName.c_str(), &f);
    fprintf(m_trace, "%s\n", line);
}

// The sort is stable so that frames with the same due time keep the order they were queued in, as
// the segments of a block need. Afterwards the front of the queue is the earliest waiting frame,
// which runOnce relies on for its timeout.
void CSimRunner::sendDue(uint64_t now)
{
    // Frames that are due go out in order of their time; the others wait.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const SimOutFrame &a, const SimOutFrame &b) { return a.due < b.due; });
    size_t sent = 0;
    for (; sent < m_pending.size() && m_pending[sent].due <= now; ++sent) {
        trace(m_pending[sent].frame);
        vcan_write_frame(m_busFd, &m_pending[sent].frame);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(sent));
}

void CSimRunner::readControl()
{
    char buf[1024];
    ssize_t n = read(m_controlFd, buf, sizeof buf);
    if (n <= 0) {
        m_controlFd = -1;  // end of the control input: the simulation goes on
        return;
    }
    // A read may end in the middle of a line; the tail stays in the buffer until its line feed
    // arrives.
    m_controlBuf.append(buf, static_cast<size_t>(n));
    size_t lf;
    while ((lf = m_controlBuf.find('\n')) != std::string::npos) {
        std::string line = m_controlBuf.substr(0, lf), why;
        m_controlBuf.erase(0, lf + 1);
        const bool ok = controlLine(line, why);
        if (m_controlOut)
            fprintf(m_controlOut, ok ? "tessaro-sim: ok\n" : "tessaro-sim: %s\n", why.c_str());
    }
    if (m_controlBuf.size() > 4096)
        m_controlBuf.clear();
}

bool CSimRunner::runOnce(int maxWaitMs)
{
    uint64_t now = m_clock();
    sendDue(now);

    uint64_t next = UINT64_MAX;
    if (!m_pending.empty())
        next = m_pending.front().due;
    for (auto &n : m_nodes)
        next = std::min(next, n->nextDeadline());
    if (m_gateway)
        next = std::min(next, m_gateway->nextDeadline());
    // No deadline gives -1, an endless wait; a past one gives 0. With now 1000 and next 1250 the
    // wait is 250 ms, and the cap of one minute keeps the value within an int.
    int timeout = next == UINT64_MAX ? -1 : int(std::min<uint64_t>(next > now ? next - now : 0, 60000));
    if (maxWaitMs >= 0 && (timeout < 0 || timeout > maxWaitMs))
        timeout = maxWaitMs;

    // The order is fixed: poll skips negative descriptors, so unset ones stay as placeholders and
    // the gateway's entries begin at index 3.
    std::vector<pollfd> fds = {{m_stopFd, POLLIN, 0}, {m_busFd, POLLIN, 0}, {m_controlFd, POLLIN, 0}};
    if (m_gateway)
        m_gateway->collectPollFds(fds);
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        m_exitReason = std::string("poll: ") + strerror(errno);
        return false;
    }
    const uint64_t t = m_clock();
    if (fds[0].revents) {
        m_exitReason.clear();
        return false;
    }
    if (fds[1].revents) {
        can_frame f;
        int r = 0;
        // At most 256 frames a round, so a busy bus cannot hold up the ticks, the gateway and the
        // control input; what is left makes the next poll return at once.
        for (int i = 0; i < 256 && (r = vcan_read_frame(m_busFd, &f, 0)) == 1; ++i) {
            trace(f);
            lssFrame(f, t);
            for (auto &n : m_nodes)
                n->onFrame(f, t, m_pending);
            lssReset(f, t);
        }
        // The hub's process has gone: join again (another participant or
        // this process hosts the hub now); only without a bus the loop ends.
        if (r < 0 && vcan_rejoin(m_busFd) != 1) {
            m_exitReason = "the bus " + m_busName + " went away";
            return false;
        }
    }
    if (fds[2].revents)
        readControl();
    for (auto &n : m_nodes)
        n->onTick(t, m_pending);
    if (m_gateway) {
        m_gateway->onPoll(std::vector<pollfd>(fds.begin() + 3, fds.end()), t);
        m_gateway->onTick(t);
    }
    // Answers produced in this round leave now rather than after the next wait.
    sendDue(t);
    return true;
}

}  // namespace tsim
