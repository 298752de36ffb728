// CiA 309-3 gateway of the simulator: command lines over TCP → SDO, NMT and
// CAN frames on the bus.
#include "sim/SimGateway.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "co/co_base64.h"
#include "cop/vcan_bus.h"
#include "sim/SimDictionary.h"

#include "sim/SimGateway_vcsid.h"

namespace tsim {

std::string base64Encode(const std::vector<BYTE> &data)
{
    std::string s(co_base64_encoded_size(data.size()) + 1, '\0');
    const long n = co_base64_encode(data.data(), data.size(), &s[0], s.size());
    s.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return s;
}

bool base64Decode(const std::string &text, std::vector<BYTE> &out)
{
    out.assign(text.size() / 4 * 3 + 3, 0);
    const long n = co_base64_decode(text.data(), text.size(), out.data(), out.size());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n >= 0;
}

const char *sdoAbortText(DWORD code)
{
    static const struct {
        DWORD code;
        const char *text;
    } texts[] = {
        {0x05030000, "Toggle bit not altered."},
        {0x05040000, "SDO protocol timed out."},
        {0x05040001, "Command specifier not valid or unknown."},
        {0x05040002, "Invalid block size in block mode."},
        {0x05040003, "Invalid sequence number in block mode."},
        {0x05040004, "CRC error (block mode only)."},
        {0x05040005, "Out of memory."},
        {0x06010000, "Unsupported access to an object."},
        {0x06010001, "Attempt to read a write only object."},
        {0x06010002, "Attempt to write a read only object."},
        {0x06020000, "Object does not exist."},
        {0x06040041, "Object cannot be mapped to the PDO."},
        {0x06040042, "Number and length of object to be mapped exceeds PDO length."},
        {0x06040043, "General parameter incompatibility reasons."},
        {0x06040047, "General internal incompatibility in device."},
        {0x06060000, "Access failed due to hardware error."},
        {0x06070010, "Data type does not match, length of service parameter does not match."},
        {0x06070012, "Data type does not match, length of service parameter too high."},
        {0x06070013, "Data type does not match, length of service parameter too short."},
        {0x06090011, "Sub-index does not exist."},
        {0x06090030, "Invalid value for parameter (download only)."},
        {0x06090031, "Value range of parameter written too high."},
        {0x06090032, "Value range of parameter written too low."},
        {0x06090036, "Maximum value is less than minimum value."},
        {0x060A0023, "Resource not available: SDO connection."},
        {0x08000000, "General error."},
        {0x08000020, "Data cannot be transferred or stored to application."},
        {0x08000021, "Data cannot be transferred or stored to application because of local control."},
        {0x08000022, "Data cannot be transferred or stored to application because of present device state."},
        {0x08000023, "Object dictionary not present or dynamic generation fails."},
        {0x08000024, "No data available."},
    };
    for (const auto &t : texts)
        if (t.code == code)
            return t.text;
    return "Unknown SDO abort code.";
}

const char *CSimGateway::version()
{
    return VCS_ID;
}

CSimGateway::~CSimGateway()
{
    for (Client &c : m_clients)
        if (c.fd >= 0)
            close(c.fd);
    if (m_listenFd >= 0)
        close(m_listenFd);
}

bool CSimGateway::listen(const std::string &host, uint16_t port, std::string &error, bool allowOpen)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const std::string h = strcasecmp(host.c_str(), "localhost") == 0 ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1) {
        error = "gateway address \"" + host + "\" is not an IPv4 address";
        return false;
    }
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127 && !allowOpen) {
        error = "gateway address " + host
                + " is not loopback: it would open the bus to the network "
                  "(--gateway-open allows it)";
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("gateway socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(fd, SOMAXCONN) < 0) {
        error = "gateway " + host + ":" + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_host = h;
    m_listenFd = fd;
    return true;
}

void CSimGateway::log(const std::string &text)
{
    if (m_log)
        fprintf(m_log, "tessaro-sim: gateway: %s\n", text.c_str());
}

/* The kernel's socket diagnostics: one request for exactly the socket with
 * local address addr:port and remote address peer:peerPort, answered with
 * its owner.  -1 when the kernel does not answer so (then the tables). */
static long socketOwnerByDiag(int family, const void *addr, uint16_t port, const void *peer, uint16_t peerPort)
{
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    struct {
        nlmsghdr nh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nh.nlmsg_len = sizeof msg;
    msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<uint8_t>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = htons(port);
    msg.req.id.idiag_dport = htons(peerPort);
    const size_t n = family == AF_INET ? 4 : 16;
    memcpy(msg.req.id.idiag_src, addr, n);
    memcpy(msg.req.id.idiag_dst, peer, n);
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    long owner = -1;
    timeval tv{1, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel)
        == static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) char buf[8192];
        ssize_t len = recv(nl, buf, sizeof buf, 0);
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buf); len > 0 && NLMSG_OK(h, static_cast<unsigned>(len));
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const inet_diag_msg *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                owner = static_cast<long>(m->idiag_uid);
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
                break;
        }
    }
    close(nl);
    return owner;
}

long tcpPeerOwner(uint32_t peerAddr, uint16_t peerPort, uint32_t localAddr, uint16_t localPort)
{
    // The peer's socket: its local end is the peer's address, its remote
    // end ours.  An IPv4 socket first, then an IPv6 one with mapped
    // addresses; the socket tables when the kernel offers no diagnostics.
    long owner = socketOwnerByDiag(AF_INET, &peerAddr, peerPort, &localAddr, localPort);
    if (owner < 0) {
        uint8_t a[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, b[16];
        memcpy(b, a, 16);
        memcpy(a + 12, &peerAddr, 4);
        memcpy(b + 12, &localAddr, 4);
        owner = socketOwnerByDiag(AF_INET6, a, peerPort, b, localPort);
    }
    return owner >= 0 ? owner : tcpSocketOwner(peerAddr, peerPort);
}

long tcpSocketOwner(uint32_t addr, uint16_t port)
{
    // Lines of /proc/net/tcp: "sl local_address rem_address st ... uid ...",
    // addresses as the kernel's 32-bit words in hexadecimal, ports in host
    // order; tcp6 holds IPv4 peers as mapped addresses (::ffff:a.b.c.d).
    char want[16];
    snprintf(want, sizeof want, "%08X:%04X", addr, port);
    const char *tables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    for (int t = 0; t < 2; ++t) {
        FILE *f = fopen(tables[t], "re");
        if (!f)
            continue;
        char line[512];
        long owner = -1;
        while (owner < 0 && fgets(line, sizeof line, f)) {
            char local[64], remote[64], state[8];
            unsigned long uid;
            if (sscanf(line, " %*[0-9]: %63s %63s %7s %*s %*s %*s %lu", local, remote, state, &uid) != 4)
                continue;
            if (strcmp(state, "0A") == 0)
                continue;  // a listening socket
            std::string l = local;
            if (t == 1) {
                if (l.size() != 37 || l.compare(0, 24, "0000000000000000FFFF0000") != 0)
                    continue;
                l = l.substr(24);
            }
            if (l == want)
                owner = static_cast<long>(uid);
        }
        fclose(f);
        if (owner >= 0)
            return owner;
    }
    return -1;
}

void CSimGateway::setBus(int fd, const std::string &busName)
{
    m_busFd = fd;
    m_busName = busName;
}

void CSimGateway::collectPollFds(std::vector<pollfd> &fds) const
{
    // Out of descriptors, a waiting connection would wake the loop at once
    // again and again: the listening socket rests for a while.
    if (m_listenFd >= 0 && m_now >= m_acceptPausedUntil)
        fds.push_back({m_listenFd, POLLIN, 0});
    if (m_busFd >= 0)
        fds.push_back({m_busFd, POLLIN, 0});
    for (const Client &c : m_clients) {
        short ev = c.out.empty() ? POLLIN : short(POLLIN | POLLOUT);
        fds.push_back({c.fd, ev, 0});
    }
}

void CSimGateway::onPoll(const std::vector<pollfd> &fds, uint64_t nowMs)
{
    m_now = nowMs;
    for (const pollfd &p : fds) {
        if (!p.revents)
            continue;
        if (p.fd == m_listenFd) {
            acceptClients(nowMs);
        } else if (p.fd == m_busFd) {
            readBus(nowMs);
        } else {
            for (Client &c : m_clients) {
                if (c.fd != p.fd || c.dead)
                    continue;
                if (p.revents & POLLOUT)
                    flush(c);
                if (p.revents & (POLLIN | POLLHUP | POLLERR))
                    readClient(c, nowMs);
            }
        }
    }
    dropDeadClients();
}

bool CSimGateway::adoptClient(int fd)
{
    return admit(fd, "local", m_now);
}

bool CSimGateway::admit(int fd, const std::string &peer, uint64_t nowMs)
{
    if (m_clients.size() >= maxClients) {
        // Every slot taken: the client silent for the longest time, with
        // nothing asked and nothing to read, makes room.
        Client *idlest = nullptr;
        for (Client &c : m_clients)
            if (!c.dead && !c.waiting && c.out.empty() && (!idlest || c.lastActivity < idlest->lastActivity))
                idlest = &c;
        if (!idlest) {
            log("refused " + peer + ": all " + std::to_string(maxClients) + " client slots are busy");
            close(fd);
            return false;
        }
        log("disconnected idle client " + idlest->peer + " to make room for " + peer);
        idlest->dead = true;
        dropDeadClients();
    }
    Client c;
    c.fd = fd;
    c.peer = peer;
    c.lastActivity = nowMs;
    m_clients.push_back(c);
    return true;
}

void CSimGateway::acceptClients(uint64_t nowMs)
{
    for (;;) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int fd = accept4(m_listenFd, reinterpret_cast<sockaddr *>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                log(std::string("cannot accept a client: ") + strerror(errno));
                m_acceptPausedUntil = nowMs + acceptPauseMs;
            }
            return;
        }
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        const std::string peer = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
        // A peer on this machine must be our own user: the gateway writes to
        // the owner's bus and nodes.  Peers from the network are there only
        // when the owner opened the gateway to it explicitly.
        if ((ntohl(a.sin_addr.s_addr) >> 24) == 127) {
            sockaddr_in local{};
            socklen_t llen = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen);
            const long owner
                = tcpPeerOwner(a.sin_addr.s_addr, ntohs(a.sin_port), local.sin_addr.s_addr, ntohs(local.sin_port));
            if (owner != static_cast<long>(geteuid())) {
                log("refused " + peer + ": "
                    + (owner < 0 ? std::string("its owner cannot be found")
                                 : "its socket belongs to user " + std::to_string(owner)));
                const char *text2 = "[0] ERROR:102 #Request not processed due to internal state.\r\n";
                ssize_t w = send(fd, text2, strlen(text2), MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)w;
                close(fd);
                continue;
            }
        }
        admit(fd, peer, nowMs);
    }
}

void CSimGateway::readClient(Client &c, uint64_t nowMs)
{
    char buf[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.lastActivity = nowMs;
            c.in.append(buf, static_cast<size_t>(n));
            // Input beyond one line's length that is not consumed (a line
            // without end, or a flood while a request is on the bus).
            if (c.in.size() > 4 * maxLineLength) {
                c.dead = true;
                return;
            }
            processLines(c, nowMs);
            if (c.dead)
                return;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            c.dead = true;
        return;
    }
}

void CSimGateway::processLines(Client &c, uint64_t nowMs)
{
    while (!c.waiting && !c.dead) {
        size_t lf = c.in.find('\n');
        if (lf == std::string::npos) {
            if (c.in.size() > maxLineLength)
                c.dead = true;  // an endless line
            return;
        }
        if (lf > maxLineLength) {
            c.dead = true;
            return;
        }
        std::string line = c.in.substr(0, lf);
        c.in.erase(0, lf + 1);
        handleLine(c, line, nowMs);
    }
}

void CSimGateway::reply(Client &c, const std::string &seq, const std::string &text)
{
    c.out += "[" + seq + "] " + text + "\r\n";
    flush(c);
}

void CSimGateway::flush(Client &c)
{
    while (!c.out.empty() && !c.dead) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (c.out.size() > 16 * maxLineLength)
                c.dead = true;  // the client does not read its answers
            return;
        }
        c.dead = true;
    }
}

void CSimGateway::dropDeadClients()
{
    bool cancelled = false;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (!it->dead) {
            ++it;
            continue;
        }
        // Nobody waits for the answers of a vanished client: its request not
        // yet started is dropped, and one on the bus is ended with an SDO
        // abort so that the node is not left in a half transfer and the
        // others need not wait for its time-out.
        for (auto j = m_jobs.begin(); j != m_jobs.end();) {
            if (j->client != &*it) {
                ++j;
                continue;
            }
            if (m_jobActive && j == m_jobs.begin()) {
                if (j->kind != jobRtr) {
                    can_frame f{};
                    f.can_id = 0x600u + j->node;
                    f.can_dlc = 8;
                    f.data[0] = 0x80;
                    f.data[1] = static_cast<BYTE>(j->index);
                    f.data[2] = static_cast<BYTE>(j->index >> 8);
                    f.data[3] = j->sub;
                    const DWORD code = CO_ABORT_GENERAL;
                    for (int b = 0; b < 4; ++b)
                        f.data[4 + b] = static_cast<BYTE>(code >> (8 * b));
                    sendFrame(f);
                }
                m_jobActive = false;
                m_sdo.reset();
                cancelled = true;
            }
            j = m_jobs.erase(j);
        }
        close(it->fd);
        it = m_clients.erase(it);
    }
    if (cancelled)
        startNextJob(m_now);
}

// ---- command lines -------------------------------------------------------

namespace {

struct Token {
    std::string text;
    size_t pos;  // where it starts in the line
};

std::vector<Token> tokenize(const std::string &s, size_t from)
{
    std::vector<Token> t;
    size_t i = from;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i >= s.size())
            break;
        size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        t.push_back({s.substr(b, i - b), b});
    }
    return t;
}

bool number(const std::string &s, uint64_t max, uint64_t &v)
{
    co::Number n;
    if (!co::parseNumber(s, n) || n.negative || s.empty() || s[0] == '+' || s[0] == '-' || n.magnitude > max)
        return false;
    v = n.magnitude;
    return true;
}

bool isNumber(const std::string &s)
{
    uint64_t v;
    return number(s, UINT64_MAX, v);
}

std::string lower(std::string s)
{
    for (char &ch : s)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return s;
}

/* CiA 309-3 data type keywords → CANopen data type index; 0 for the
 * keywords this gateway does not support. */
int dataTypeOf(const std::string &t)
{
    static const struct {
        const char *name;
        int type;
    } types[] = {
        {"b", CO_TYPE_BOOLEAN},      {"i8", CO_TYPE_INTEGER8},       {"i16", CO_TYPE_INTEGER16},
        {"i24", CO_TYPE_INTEGER24},  {"i32", CO_TYPE_INTEGER32},     {"i40", CO_TYPE_INTEGER40},
        {"i48", CO_TYPE_INTEGER48},  {"i56", CO_TYPE_INTEGER56},     {"i64", CO_TYPE_INTEGER64},
        {"u8", CO_TYPE_UNSIGNED8},   {"u16", CO_TYPE_UNSIGNED16},    {"u24", CO_TYPE_UNSIGNED24},
        {"u32", CO_TYPE_UNSIGNED32}, {"u40", CO_TYPE_UNSIGNED40},    {"u48", CO_TYPE_UNSIGNED48},
        {"u56", CO_TYPE_UNSIGNED56}, {"u64", CO_TYPE_UNSIGNED64},    {"r32", CO_TYPE_REAL32},
        {"r64", CO_TYPE_REAL64},     {"vs", CO_TYPE_VISIBLE_STRING}, {"os", CO_TYPE_OCTET_STRING},
        {"d", CO_TYPE_DOMAIN},
    };
    for (const auto &e : types)
        if (t == e.name)
            return e.type;
    return 0;
}

bool knownType(const std::string &t)
{
    return dataTypeOf(t) || t == "t" || t == "td" || t == "us";
}

/* The gateway's own error texts. */
const char *gatewayErrorText(long n)
{
    switch (n) {
    case gwNotSupported: return "Request not supported.";
    case gwSyntax: return "Syntax error.";
    case gwState: return "Request not processed due to internal state.";
    case gwTimeout: return "Time-out.";
    case gwNoDefaultNet: return "No default net set.";
    case gwNoDefaultNode: return "No default node set.";
    case gwUnsupportedNet: return "Unsupported net.";
    case gwUnsupportedNode: return "Unsupported node.";
    case gwLostGuarding: return "Lost guarding message.";
    case gwLostConnection: return "Lost connection.";
    case gwHeartbeatStarted: return "Heartbeat started.";
    case gwHeartbeatLost: return "Heartbeat lost.";
    case gwWrongNmtState: return "Wrong NMT state.";
    case gwBootUp: return "Boot-up.";
    case gwErrorPassive: return "Error passive.";
    case gwBusOff: return "Bus off.";
    case gwCanBufferOverflow: return "CAN buffer overflow.";
    case gwCanInit: return "CAN init.";
    case gwCanActive: return "CAN active (at init or start-up).";
    case gwPdoAlreadyUsed: return "PDO already used.";
    case gwPdoLengthExceeded: return "PDO length exceeded.";
    case gwLssImplementation: return "LSS implementation- / manufacturer-specific error.";
    case gwLssNodeId: return "LSS node-ID not supported.";
    case gwLssBitRate: return "LSS bit-rate not supported.";
    case gwLssParameterStoring: return "LSS parameter storing failed.";
    case gwLssMedia: return "LSS command failed because of media error.";
    case gwRunningOutOfMemory: return "Running out of memory.";
    default: return "Unknown error.";
    }
}

std::string errorText(long n)
{
    return "ERROR:" + std::to_string(n) + " #" + gatewayErrorText(n);
}

std::string abortText(DWORD code)
{
    char buf[160];
    snprintf(buf, sizeof buf, "ERROR:0x%08X #%s", code, sdoAbortText(code));
    return buf;
}

/* A byte dump as gateways give it for an untyped read or a read whose type
 * does not fit the object: upper-case hexadecimal pairs with blanks. */
std::string hexDump(const std::vector<BYTE> &data)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

/* A text as CiA 309-3 gateways write it: always quoted, "" for a quote,
 * tabs, line feeds and other bytes as they are, carriage returns left out
 * (they would end the answer line), and the text ends at a NUL byte. */
std::string quoteText(const std::vector<BYTE> &data)
{
    std::string q = "\"";
    for (BYTE b : data) {
        const char ch = static_cast<char>(b);
        if (b == 0)
            break;
        if (ch == '"')
            q += "\"\"";
        else if (ch != '\r')
            q += ch;
    }
    return q + "\"";
}

/* The value of a "vs" write: a quoted text ("" for a quote) or the rest of
 * the line as it stands. */
bool unquoteText(const std::string &s, std::string &out)
{
    out.clear();
    if (s.empty() || s[0] != '"') {
        out = s;
        return true;
    }
    size_t i = 1;
    for (; i < s.size(); ++i) {
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            break;
        }
        out += s[i];
    }
    if (i >= s.size())
        return false;  // no closing quote
    for (++i; i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\t')
            return false;
    return true;
}

bool encodeValue(int type, const std::string &text, std::vector<BYTE> &out)
{
    if (co_type_is_integer(type)) {
        co::Number n;
        return co::parseNumber(text, n) && co::encodeInteger(type, n, out);
    }
    if (type == CO_TYPE_REAL32 || type == CO_TYPE_REAL64) {
        char *end = nullptr;
        errno = 0;
        double d = strtod(text.c_str(), &end);
        if (text.empty() || !end || *end || errno == ERANGE)
            return false;
        out.assign(static_cast<size_t>(co_type_size(type)), 0);
        if (type == CO_TYPE_REAL32) {
            float f = static_cast<float>(d);
            memcpy(out.data(), &f, 4);
        } else {
            memcpy(out.data(), &d, 8);
        }
        return true;
    }
    if (type == CO_TYPE_OCTET_STRING || type == CO_TYPE_DOMAIN)
        return base64Decode(text, out);
    return false;
}

}  // namespace

void CSimGateway::handleLine(Client &c, const std::string &rawLine, uint64_t nowMs)
{
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == line.size() || line[i] == '#') {
        // An empty or comment line: nothing asked, an empty line answered.
        c.out += "\r\n";
        return flush(c);
    }
    // The sequence number: "[" digits "]".
    std::string seq = "0";
    if (line[i] != '[')
        return reply(c, seq, errorText(gwSyntax));
    size_t close = line.find(']', i);
    std::string inner = close == std::string::npos ? "" : line.substr(i + 1, close - i - 1);
    while (!inner.empty() && (inner[0] == ' ' || inner[0] == '\t'))
        inner.erase(0, 1);
    while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\t'))
        inner.pop_back();
    uint64_t seqNo;
    if (inner.empty() || inner.size() > 10 || inner.find_first_not_of("0123456789") != std::string::npos
        || !number(inner, 0xFFFFFFFFu, seqNo))
        return reply(c, seq, errorText(gwSyntax));
    seq = std::to_string(seqNo);
    for (unsigned char ch : line)
        if (ch < ' ' && ch != '\t')
            return reply(c, seq, errorText(gwSyntax));  // control characters, NUL bytes

    std::vector<Token> t = tokenize(line, close + 1);
    size_t k = 0;
    uint64_t v;
    int node = -1;
    if (k < t.size() && isNumber(t[k].text)) {
        if (k + 1 < t.size() && isNumber(t[k + 1].text)) {
            // "<net> <node>": one network here; the number is taken as given.
            if (!number(t[k].text, 0xFF, v))
                return reply(c, seq, errorText(gwUnsupportedNet));
            ++k;
        }
        if (!number(t[k].text, 127, v))
            return reply(c, seq, errorText(gwUnsupportedNode));
        node = static_cast<int>(v);
        ++k;
    }
    if (k >= t.size())
        return reply(c, seq, errorText(gwSyntax));
    const std::string cmd = lower(t[k].text);
    const size_t nargs = t.size() - k - 1;
    auto arg = [&](size_t n) { return t[k + 1 + n].text; };
    auto sdoNode = [&]() { return node >= 0 ? node : m_defaultNode; };

    if (cmd == "r" || cmd == "read" || cmd == "w" || cmd == "write") {
        const bool write = cmd[0] == 'w';
        if (nargs < (write ? 3u : 2u) || (!write && nargs > 3))
            return reply(c, seq, errorText(gwSyntax));
        const int nd = sdoNode();
        if (node < 0 && nd == 0)
            return reply(c, seq, errorText(gwNoDefaultNode));
        if (nd < 1 || nd > 127)
            return reply(c, seq, errorText(gwUnsupportedNode));
        uint64_t index, sub;
        if (!number(arg(0), 0xFFFF, index) || !number(arg(1), 0xFF, sub))
            return reply(c, seq, errorText(gwSyntax));
        // A read without a type answers with the object's bytes.
        const std::string type = nargs >= 3 ? lower(arg(2)) : std::string();
        if (!type.empty() && !knownType(type))
            return reply(c, seq, errorText(gwSyntax));
        const int dt = type.empty() ? 0 : dataTypeOf(type);
        if (!dt && !type.empty())
            return reply(c, seq, errorText(gwNotSupported));
        Job j;
        j.client = &c;
        j.seq = seq;
        j.kind = write ? jobWrite : jobRead;
        j.node = static_cast<BYTE>(nd);
        j.index = static_cast<WORD>(index);
        j.sub = static_cast<BYTE>(sub);
        j.type = type;
        if (write) {
            const bool bytes = dt == CO_TYPE_VISIBLE_STRING || dt == CO_TYPE_OCTET_STRING || dt == CO_TYPE_DOMAIN;
            // An empty value cannot be written on real gateways; this one
            // takes it unless it behaves strictly like them.
            if (nargs == 3 && (!bytes || m_strict))
                return reply(c, seq, errorText(gwSyntax));
            if (nargs == 3) {
                // No value text: an empty string or domain.
            } else if (dt == CO_TYPE_VISIBLE_STRING) {
                std::string text;
                if (!unquoteText(line.substr(t[k + 4].pos), text))
                    return reply(c, seq, errorText(gwSyntax));
                j.data.assign(text.begin(), text.end());
            } else {
                if (nargs != 4 || !encodeValue(dt, arg(3), j.data))
                    return reply(c, seq, errorText(gwSyntax));
            }
        }
        j.timeoutMs = c.sdoTimeoutMs;
        return queue(c, j, nowMs);
    }

    static const struct {
        const char *name;
        BYTE cs;
    } nmt[] = {
        {"start", 0x01},
        {"stop", 0x02},
        {"preop", 0x80},
        {"preoperational", 0x80},
    };
    int cs = -1;
    for (const auto &e : nmt)
        if (cmd == e.name && nargs == 0)
            cs = e.cs;
    if (cmd == "reset" && nargs == 1) {
        const std::string what = lower(arg(0));
        if (what == "node")
            cs = 0x81;
        else if (what == "comm" || what == "communication")
            cs = 0x82;
    }
    if (cs >= 0) {
        if (node < 0 && m_defaultNode == 0)
            return reply(c, seq, errorText(gwNoDefaultNode));
        can_frame f{};
        f.can_id = 0;
        f.can_dlc = 2;
        f.data[0] = static_cast<BYTE>(cs);
        f.data[1] = static_cast<BYTE>(sdoNode());
        sendFrame(f);
        return reply(c, seq, "OK");
    }
    if (cmd == "start" || cmd == "stop" || cmd == "preop" || cmd == "preoperational" || cmd == "reset")
        return reply(c, seq, errorText(gwSyntax));

    if (node >= 0) {
        // The remaining commands address the network, not a node.
        return reply(c, seq, errorText(gwSyntax));
    }
    if (m_strict && (cmd == "init" || cmd == "info" || cmd == "send" || cmd == "receive" || cmd == "recv"))
        return reply(c, seq, errorText(gwNotSupported));
    if (cmd == "init") {
        if (nargs > 1 || (nargs == 1 && !number(arg(0), 8, v)))
            return reply(c, seq, errorText(gwSyntax));
        return reply(c, seq, "OK");
    }
    if (cmd == "set") {
        if (nargs != 2)
            return reply(c, seq, errorText(nargs ? gwNotSupported : gwSyntax));
        const std::string what = lower(arg(0));
        if (what == "sdo_timeout") {
            if (!number(arg(1), 0xFFFF, v) || v == 0)
                return reply(c, seq, errorText(gwSyntax));
            // For this client only, and never longer than the cap, so
            // one client cannot hold the bus for everybody.
            c.sdoTimeoutMs = v > maxSdoTimeoutMs ? maxSdoTimeoutMs : static_cast<unsigned>(v);
            return reply(c, seq, "OK");
        }
        if (what == "network") {
            if (!number(arg(1), 0xFF, v))
                return reply(c, seq, errorText(gwSyntax));
            return reply(c, seq, v == 1 ? "OK" : errorText(gwUnsupportedNet));
        }
        if (what == "node") {
            if (!number(arg(1), 127, v) || v == 0)
                return reply(c, seq, errorText(gwUnsupportedNode));
            m_defaultNode = static_cast<int>(v);
            return reply(c, seq, "OK");
        }
        return reply(c, seq, errorText(gwNotSupported));
    }
    if (cmd == "send") {
        uint64_t id;
        if (nargs < 2 || !number(arg(0), 0x7FF, id))
            return reply(c, seq, errorText(gwSyntax));
        if (lower(arg(1)) == "rtr") {
            uint64_t len;
            if (nargs != 3 || !number(arg(2), 8, len))
                return reply(c, seq, errorText(gwSyntax));
            Job j;
            j.client = &c;
            j.seq = seq;
            j.kind = jobRtr;
            j.cobId = static_cast<canid_t>(id);
            j.rtrLength = static_cast<int>(len);
            j.timeoutMs = c.sdoTimeoutMs;
            return queue(c, j, nowMs);
        }
        uint64_t len;
        if (!number(arg(1), 8, len) || nargs != 2 + len)
            return reply(c, seq, errorText(gwSyntax));
        can_frame f{};
        f.can_id = static_cast<canid_t>(id);
        f.can_dlc = static_cast<BYTE>(len);
        for (size_t b = 0; b < len; ++b) {
            if (!number(arg(2 + b), 0xFF, v))
                return reply(c, seq, errorText(gwSyntax));
            f.data[b] = static_cast<BYTE>(v);
        }
        sendFrame(f);
        return reply(c, seq, "OK");
    }
    if (cmd == "receive" || cmd == "recv") {
        if (nargs)
            return reply(c, seq, errorText(gwSyntax));
        readBus(nowMs);
        if (m_received.empty())
            return reply(c, seq, "OK");
        can_frame f = m_received.front();
        m_received.pop_front();
        char buf[80];
        int n = snprintf(buf, sizeof buf, "0x%03X %u", f.can_id & CAN_SFF_MASK, f.can_dlc);
        for (int b = 0; b < f.can_dlc && b < 8; ++b)
            n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " 0x%02X", f.data[b]);
        return reply(c, seq, buf);
    }
    if (cmd == "info") {
        if (nargs != 1)
            return reply(c, seq, errorText(gwSyntax));
        const std::string what = lower(arg(0));
        std::string text;
        if (what == "hardware")
            text = "Tessaro simulated gateway on bus " + m_busName;
        else if (what == "software" || what == "version")
            text = "tessaro-sim gateway, CiA 309-3 ASCII commands";
        else if (what == "copyright")
            text = "Copyright (c) the Tessarium developers";
        else
            return reply(c, seq, errorText(gwNotSupported));
        return reply(c, seq, quoteText(std::vector<BYTE>(text.begin(), text.end())));
    }
    static const char *const unsupported[] = {
        "sync",         "pdo",
        "tpdo",         "rpdo",
        "enable",       "disable",
        "store",        "restore",
        "wait",         "lss_switch_glob",
        "lss_set_node", "lss_conf_bitrate",
        "lss_store",    "emcy",
        "help",
    };
    for (const char *u : unsupported)
        if (cmd == u)
            return reply(c, seq, errorText(gwNotSupported));
    reply(c, seq, errorText(gwSyntax));
}

// ---- bus side ------------------------------------------------------------

void CSimGateway::sendFrame(const can_frame &f)
{
    if (m_busFd >= 0)
        vcan_write_frame(m_busFd, &f);
}

void CSimGateway::sendFrames(const std::vector<can_frame> &frames)
{
    for (const can_frame &f : frames)
        sendFrame(f);
}

void CSimGateway::readBus(uint64_t nowMs)
{
    if (m_busFd < 0)
        return;
    can_frame f;
    int r = 0;
    for (int n = 0; n < 256 && (r = vcan_read_frame(m_busFd, &f, 0)) == 1; ++n) {
        if (m_jobActive && !m_jobs.empty()) {
            Job &j = m_jobs.front();
            if (j.kind == jobRtr) {
                if (!(f.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG | CAN_RTR_FLAG)) && f.can_id == j.cobId) {
                    char buf[80];
                    int len = snprintf(buf, sizeof buf, "%u", f.can_dlc);
                    for (int b = 0; b < f.can_dlc && b < 8; ++b)
                        len += snprintf(buf + len, sizeof buf - static_cast<size_t>(len), " 0x%02X", f.data[b]);
                    finishJob(buf, nowMs);
                    continue;
                }
            } else {
                std::vector<can_frame> out;
                if (m_sdo.onFrame(f, nowMs, out)) {
                    sendFrames(out);
                    if (m_sdo.done())
                        finishJob(m_sdo.abortCode() ? abortText(m_sdo.abortCode()) : readAnswer(j), nowMs);
                    continue;
                }
            }
        }
        if (f.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG | CAN_RTR_FLAG))
            continue;
        m_received.push_back(f);
        if (m_received.size() > maxQueuedFrames)
            m_received.pop_front();
    }
    if (r < 0)
        vcan_rejoin(m_busFd);  // the hub's process has gone
}

std::string CSimGateway::readAnswer(const Job &j) const
{
    if (j.kind == jobWrite)
        return "OK";
    const std::vector<BYTE> &d = m_sdo.data();
    const int dt = j.type.empty() ? 0 : dataTypeOf(j.type);
    const size_t size = static_cast<size_t>(co_type_size(dt));
    // No type, or a fixed-size type that does not fit the object: the
    // object's bytes as a dump, as real gateways answer.
    if (!dt || (size && d.size() != size))
        return hexDump(d);
    if (co_type_is_integer(dt))
        return co::integerText(dt, d);
    if (dt == CO_TYPE_REAL32 || dt == CO_TYPE_REAL64) {
        char buf[64];
        if (dt == CO_TYPE_REAL32) {
            float f;
            memcpy(&f, d.data(), 4);
            snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
        } else {
            double x;
            memcpy(&x, d.data(), 8);
            snprintf(buf, sizeof buf, "%.17g", x);
        }
        return buf;
    }
    if (dt == CO_TYPE_VISIBLE_STRING)
        return quoteText(d);
    return base64Encode(d);
}

void CSimGateway::startNextJob(uint64_t nowMs)
{
    while (!m_jobActive && !m_jobs.empty()) {
        Job &j = m_jobs.front();
        std::vector<can_frame> out;
        m_sdo.reset();
        m_sdo.setTimeout(j.timeoutMs);
        if (j.kind == jobRead) {
            m_sdo.startUpload(j.node, j.index, j.sub, nowMs, out);
        } else if (j.kind == jobWrite) {
            m_sdo.startDownload(j.node, j.index, j.sub, j.data, nowMs, out);
        } else {
            can_frame f{};
            f.can_id = j.cobId | CAN_RTR_FLAG;
            f.can_dlc = static_cast<BYTE>(j.rtrLength);
            out.push_back(f);
            j.deadline = nowMs + j.timeoutMs;
        }
        m_jobActive = true;
        sendFrames(out);
    }
}

void CSimGateway::finishJob(const std::string &answer, uint64_t nowMs)
{
    if (m_jobs.empty())
        return;
    Job j = m_jobs.front();
    m_jobs.pop_front();
    m_jobActive = false;
    m_sdo.reset();
    if (j.client) {
        j.client->waiting = false;
        j.client->lastActivity = nowMs;
        reply(*j.client, j.seq, answer);
        processLines(*j.client, nowMs);
    }
    startNextJob(nowMs);
}

void CSimGateway::queue(Client &c, const Job &j, uint64_t nowMs)
{
    c.waiting = true;  // the client's next line waits for this answer
    m_jobs.push_back(j);
    startNextJob(nowMs);
}

void CSimGateway::onTick(uint64_t nowMs)
{
    m_now = nowMs;
    // Clients silent (or in the middle of a line) for too long go.
    for (Client &c : m_clients)
        if (!c.dead && !c.waiting && nowMs >= c.lastActivity + m_idleMs) {
            log("disconnected " + c.peer + ": idle for " + std::to_string(m_idleMs) + " ms");
            c.dead = true;
        }
    dropDeadClients();
    if (!m_jobActive || m_jobs.empty())
        return;
    Job &j = m_jobs.front();
    if (j.kind == jobRtr) {
        if (nowMs >= j.deadline)
            finishJob(errorText(gwTimeout), nowMs);
    } else {
        std::vector<can_frame> out;
        m_sdo.onTick(nowMs, out);
        sendFrames(out);
        if (m_sdo.done())
            finishJob(abortText(m_sdo.abortCode()), nowMs);
    }
    dropDeadClients();
}

uint64_t CSimGateway::nextDeadline() const
{
    uint64_t next = m_acceptPausedUntil > m_now ? m_acceptPausedUntil : UINT64_MAX;
    for (const Client &c : m_clients)
        if (!c.waiting && c.lastActivity + m_idleMs < next)
            next = c.lastActivity + m_idleMs;
    if (!m_jobActive || m_jobs.empty())
        return next;
    const Job &j = m_jobs.front();
    const uint64_t job = j.kind == jobRtr ? j.deadline : m_sdo.nextDeadline();
    return job < next ? job : next;
}

}  // namespace tsim
