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
        {0x06070013, "Data type does not match, length of service parameter too low."},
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
    c.nextFrame = m_firstFrame;  // the frames kept so far, then every new one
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
            // A line's time counts from its first byte, so that a client
            // trickling it byte by byte is still cut off.
            if (c.in.empty())
                c.lineStart = nowMs;
            c.in.append(buf, static_cast<size_t>(n));
            // Input beyond one line's length that is not consumed (a line
            // without end, or a flood while a request is on the bus).
            if (c.in.size() > 4 * maxLineLength)
                return overflow(c, "more pipelined input than it may queue");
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
                overflow(c, "a line longer than " + std::to_string(maxLineLength) + " bytes");
            return;
        }
        if (lf > maxLineLength)
            return overflow(c, "a line longer than " + std::to_string(maxLineLength) + " bytes");
        std::string line = c.in.substr(0, lf);
        c.in.erase(0, lf + 1);
        c.lastActivity = nowMs;
        c.lineStart = nowMs;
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

bool blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

/* The sequence number a line starts with ("[" digits "]", blanks allowed
 * around the digits, at most 4294967295), or "" when it has none. */
std::string leadingSeq(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '[')
        return "";
    const size_t close = line.find(']', i);
    if (close == std::string::npos)
        return "";
    std::string inner = line.substr(i + 1, close - i - 1);
    while (!inner.empty() && blank(inner[0]))
        inner.erase(0, 1);
    while (!inner.empty() && blank(inner.back()))
        inner.pop_back();
    uint64_t v;
    if (inner.empty() || inner.size() > 10 || inner.find_first_not_of("0123456789") != std::string::npos
        || !number(inner, 0xFFFFFFFFu, v))
        return "";
    return inner;  // answered as written, leading zeros too
}

}  // namespace

/* What a data type keyword of the command lines stands for. */
struct CSimGateway::TypeWord {
    enum Form {
        decimal,     // integers in decimal, real numbers without loss
        hexNumber,   // "0x" and the type's width of upper-case digits
        byteDump,    // "hex": the object's bytes, whatever their number
        text,        // quoted
        base64,      // octet strings and domains
        unsupported  // known keyword, not served here
    };
    const char *name;
    int dataType;
    Form form;
};

namespace {

using TypeWord = tsim::CSimGateway::TypeWord;

const TypeWord typeWords[] = {
    {"b", CO_TYPE_BOOLEAN, TypeWord::decimal},
    {"i8", CO_TYPE_INTEGER8, TypeWord::decimal},
    {"i16", CO_TYPE_INTEGER16, TypeWord::decimal},
    {"i24", CO_TYPE_INTEGER24, TypeWord::decimal},
    {"i32", CO_TYPE_INTEGER32, TypeWord::decimal},
    {"i40", CO_TYPE_INTEGER40, TypeWord::decimal},
    {"i48", CO_TYPE_INTEGER48, TypeWord::decimal},
    {"i56", CO_TYPE_INTEGER56, TypeWord::decimal},
    {"i64", CO_TYPE_INTEGER64, TypeWord::decimal},
    {"u8", CO_TYPE_UNSIGNED8, TypeWord::decimal},
    {"u16", CO_TYPE_UNSIGNED16, TypeWord::decimal},
    {"u24", CO_TYPE_UNSIGNED24, TypeWord::decimal},
    {"u32", CO_TYPE_UNSIGNED32, TypeWord::decimal},
    {"u40", CO_TYPE_UNSIGNED40, TypeWord::decimal},
    {"u48", CO_TYPE_UNSIGNED48, TypeWord::decimal},
    {"u56", CO_TYPE_UNSIGNED56, TypeWord::decimal},
    {"u64", CO_TYPE_UNSIGNED64, TypeWord::decimal},
    {"x8", CO_TYPE_UNSIGNED8, TypeWord::hexNumber},
    {"x16", CO_TYPE_UNSIGNED16, TypeWord::hexNumber},
    {"x32", CO_TYPE_UNSIGNED32, TypeWord::hexNumber},
    {"x64", CO_TYPE_UNSIGNED64, TypeWord::hexNumber},
    {"r32", CO_TYPE_REAL32, TypeWord::decimal},
    {"r64", CO_TYPE_REAL64, TypeWord::decimal},
    {"vs", CO_TYPE_VISIBLE_STRING, TypeWord::text},
    {"os", CO_TYPE_OCTET_STRING, TypeWord::base64},
    {"d", CO_TYPE_DOMAIN, TypeWord::base64},
    {"hex", 0, TypeWord::byteDump},
    {"t", 0, TypeWord::unsupported},
    {"td", 0, TypeWord::unsupported},
    {"us", 0, TypeWord::unsupported},
};

const TypeWord *typeWord(const std::string &name)
{
    for (const TypeWord &t : typeWords)
        if (name == t.name)
            return &t;
    return nullptr;
}

/* The words of a command line from `from` on: blanks separate them, a
 * quoted text ("" for a quote) is one word with its quotes, and a word
 * starting with "#" begins a comment that ends the command. */
std::vector<CSimGateway::Word> splitWords(const std::string &s, size_t from)
{
    std::vector<CSimGateway::Word> words;
    size_t i = from;
    for (;;) {
        while (i < s.size() && blank(s[i]))
            ++i;
        if (i >= s.size() || s[i] == '#')
            break;
        const size_t b = i;
        if (s[i] == '"') {
            for (++i; i < s.size(); ++i) {
                if (s[i] != '"')
                    continue;
                if (i + 1 < s.size() && s[i + 1] == '"')
                    ++i;
                else
                    break;
            }
            if (i < s.size())
                ++i;  // the closing quote
        }
        while (i < s.size() && !blank(s[i]))
            ++i;
        words.push_back({s.substr(b, i - b), b});
    }
    return words;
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

/* An unsigned value of x8..x64: "0x" and two upper-case digits a byte. */
std::string hexNumberText(const std::vector<BYTE> &data)
{
    std::string s = "0x";
    char b[3];
    for (size_t i = data.size(); i-- > 0;) {
        snprintf(b, sizeof b, "%02X", data[i]);
        s += b;
    }
    return s;
}

/* The bytes of a "hex" write: pairs of hexadecimal digits, blanks between
 * them optional. */
bool parseHexBytes(const std::vector<CSimGateway::Word> &words, size_t from, std::vector<BYTE> &out)
{
    std::string digits;
    for (size_t w = from; w < words.size(); ++w)
        digits += words[w].text;
    if (digits.empty() || digits.size() % 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<BYTE>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return true;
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

/* The value of a "vs" write: one word, quoted ("" for a quote) or bare;
 * a text with blanks must be quoted. */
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
    return i + 1 == s.size();  // the closing quote ends the word
}

bool encodeNumber(int type, const std::string &text, std::vector<BYTE> &out)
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
    return false;
}

/* A real number's bytes as text with every digit needed to read the same
 * value back (real gateways print six digits and lose the rest). */
std::string realText(int type, const std::vector<BYTE> &d)
{
    char buf[64];
    if (type == CO_TYPE_REAL32) {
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

}  // namespace

// The commands of the command lines: a new command is one row and one
// function.  forNode: the command addresses a node (its number in front, or
// the default node); the others address the gateway.  extra: not offered by
// real gateways, so "not supported" in strict mode.
const CSimGateway::Command CSimGateway::s_commands[] = {
    // A node's SDO and NMT services.
    {"read", &CSimGateway::cmdRead, forNode},
    {"r", &CSimGateway::cmdRead, forNode},
    {"write", &CSimGateway::cmdWrite, forNode},
    {"w", &CSimGateway::cmdWrite, forNode},
    {"start", &CSimGateway::cmdStart, forNode},
    {"stop", &CSimGateway::cmdStop, forNode},
    {"preop", &CSimGateway::cmdPreop, forNode},
    {"preoperational", &CSimGateway::cmdPreop, forNode},
    {"reset", &CSimGateway::cmdReset, forNode},
    // The gateway's own.
    {"set", &CSimGateway::cmdSet, 0},
    {"help", &CSimGateway::cmdHelp, 0},
    {"lss_switch_glob", &CSimGateway::cmdLssSwitchGlobal, 0},
    // The simulator's extras.
    {"init", &CSimGateway::cmdInit, extra},
    {"info", &CSimGateway::cmdInfo, extra},
    {"send", &CSimGateway::cmdSend, extra},
    {"receive", &CSimGateway::cmdReceive, extra},
    {"recv", &CSimGateway::cmdReceive, extra},
};

// "set WHAT VALUE".
const CSimGateway::Setting CSimGateway::s_settings[] = {
    {"sdo_timeout", &CSimGateway::setSdoTimeout},
    {"sdo_block", &CSimGateway::setSdoBlock},
    {"network", &CSimGateway::setNetwork},
    {"node", &CSimGateway::setNode},
};

void CSimGateway::handleLine(Client &c, const std::string &rawLine, uint64_t nowMs)
{
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i == line.size() || line[i] == '#') {
        // An empty or comment line: nothing asked, an empty line answered.
        c.out += "\r\n";
        return flush(c);
    }
    // The sequence number: "[" digits "]".
    const std::string seq = leadingSeq(line);
    if (seq.empty())
        return reply(c, "0", errorText(gwSyntax));
    for (unsigned char ch : line)
        if (ch < ' ' && ch != '\t')
            return reply(c, seq, errorText(gwSyntax));  // control characters, NUL bytes

    std::vector<Word> w = splitWords(line, line.find(']', i) + 1);
    Request r{c, seq, -1, {}, nowMs};
    size_t k = 0;
    uint64_t v;
    if (k < w.size() && isNumber(w[k].text)) {
        if (k + 1 < w.size() && isNumber(w[k + 1].text)) {
            // "<net> <node>": one network here; the number is taken as given.
            if (!number(w[k].text, 0xFF, v))
                return fail(r, gwUnsupportedNet);
            ++k;
        }
        if (!number(w[k].text, 127, v))
            return fail(r, gwUnsupportedNode);
        r.node = static_cast<int>(v);
        ++k;
    }
    if (k >= w.size())
        return fail(r, gwSyntax);
    const std::string word = lower(w[k].text);
    r.args.assign(w.begin() + static_cast<long>(k) + 1, w.end());
    for (const Command &cmd : s_commands) {
        if (word != cmd.word)
            continue;
        if ((cmd.flags & extra) && m_strict)
            return fail(r, gwNotSupported);
        if (r.node >= 0 && !(cmd.flags & forNode))
            return fail(r, gwSyntax);  // the gateway's commands take no node
        return (this->*cmd.handler)(r);
    }
    fail(r, gwNotSupported);
}

void CSimGateway::answer(Request &r, const std::string &text)
{
    reply(r.client, r.seq, text);
}

void CSimGateway::fail(Request &r, long gatewayError)
{
    reply(r.client, r.seq, errorText(gatewayError));
}

int CSimGateway::targetNode(Request &r, bool nmt)
{
    const int node = r.node >= 0 ? r.node : m_defaultNode;
    if (r.node < 0 && m_defaultNode == 0) {
        fail(r, gwNoDefaultNode);
        return -1;
    }
    if (!nmt && (node < 1 || node > 127)) {
        fail(r, gwUnsupportedNode);  // node 0, all nodes, is for NMT only
        return -1;
    }
    return node;
}

bool CSimGateway::sdoJob(Request &r, JobKind kind, Job &j)
{
    const int node = targetNode(r, false);
    if (node < 0)
        return false;
    uint64_t index, sub;
    if (!number(r.arg(0), 0xFFFF, index) || !number(r.arg(1), 0xFF, sub)) {
        fail(r, gwSyntax);
        return false;
    }
    if (r.count() >= 3) {
        j.type = typeWord(lower(r.arg(2)));
        if (!j.type || j.type->form == TypeWord::unsupported) {
            fail(r, j.type ? gwNotSupported : gwSyntax);
            return false;
        }
    }
    j.client = &r.client;
    j.seq = r.seq;
    j.kind = kind;
    j.node = static_cast<BYTE>(node);
    j.index = static_cast<WORD>(index);
    j.sub = static_cast<BYTE>(sub);
    j.timeoutMs = r.client.sdoTimeoutMs;
    j.block = r.client.sdoBlock;
    return true;
}

void CSimGateway::cmdRead(Request &r)
{
    // "read INDEX SUB [TYPE]"; without a type the object's bytes.
    if (r.count() < 2 || r.count() > 3)
        return fail(r, gwSyntax);
    Job j;
    if (sdoJob(r, jobRead, j))
        queue(r.client, j, r.now);
}

void CSimGateway::cmdWrite(Request &r)
{
    // "write INDEX SUB TYPE VALUE": one value word (a quoted text is one),
    // the hexadecimal pairs of "hex" any number.
    if (r.count() < 3)
        return fail(r, gwSyntax);
    Job j;
    if (!sdoJob(r, jobWrite, j))
        return;
    const TypeWord &t = *j.type;
    if (r.count() == 3) {
        // No value: an empty string or octet string in the simulator's own
        // mode; real gateways refuse it, and an empty domain everywhere.
        if (m_strict || (t.form != TypeWord::text && t.form != TypeWord::base64) || t.dataType == CO_TYPE_DOMAIN)
            return fail(r, gwSyntax);
        return queue(r.client, j, r.now);
    }
    if (t.form == TypeWord::byteDump) {
        if (!parseHexBytes(r.args, 3, j.data))
            return fail(r, gwSyntax);
        return queue(r.client, j, r.now);
    }
    if (r.count() != 4)
        return fail(r, gwSyntax);
    bool ok = false;
    if (t.form == TypeWord::text) {
        std::string text;
        ok = unquoteText(r.arg(3), text);
        j.data.assign(text.begin(), text.end());
    } else if (t.form == TypeWord::base64) {
        ok = base64Decode(r.arg(3), j.data);
    } else {
        ok = encodeNumber(t.dataType, r.arg(3), j.data);
    }
    if (!ok)
        return fail(r, gwSyntax);
    queue(r.client, j, r.now);
}

void CSimGateway::nmt(Request &r, BYTE cs)
{
    const int node = targetNode(r, true);
    if (node < 0)
        return;
    can_frame f{};
    f.can_id = 0;
    f.can_dlc = 2;
    f.data[0] = cs;
    f.data[1] = static_cast<BYTE>(node);
    sendFrame(f);
    answer(r, "OK");
}

void CSimGateway::cmdStart(Request &r)
{
    r.count() ? fail(r, gwSyntax) : nmt(r, 0x01);
}

void CSimGateway::cmdStop(Request &r)
{
    r.count() ? fail(r, gwSyntax) : nmt(r, 0x02);
}

void CSimGateway::cmdPreop(Request &r)
{
    r.count() ? fail(r, gwSyntax) : nmt(r, 0x80);
}

void CSimGateway::cmdReset(Request &r)
{
    const std::string what = r.count() == 1 ? lower(r.arg(0)) : std::string();
    if (what == "node")
        return nmt(r, 0x81);
    if (what == "comm" || what == "communication")
        return nmt(r, 0x82);
    fail(r, gwSyntax);
}

void CSimGateway::cmdSet(Request &r)
{
    if (r.count() != 2)
        return fail(r, r.count() ? gwNotSupported : gwSyntax);
    const std::string what = lower(r.arg(0));
    for (const Setting &s : s_settings)
        if (what == s.word)
            return (this->*s.handler)(r);
    fail(r, gwNotSupported);
}

void CSimGateway::setSdoTimeout(Request &r)
{
    uint64_t v;
    if (!number(r.arg(1), 0xFFFF, v) || v == 0)
        return fail(r, gwSyntax);
    // For this client only, and never longer than the cap, so one client
    // cannot hold the bus for everybody.
    r.client.sdoTimeoutMs = v > maxSdoTimeoutMs ? maxSdoTimeoutMs : static_cast<unsigned>(v);
    answer(r, "OK");
}

void CSimGateway::setSdoBlock(Request &r)
{
    uint64_t v;
    if (!number(r.arg(1), 1, v))
        return fail(r, gwSyntax);
    r.client.sdoBlock = v == 1;
    answer(r, "OK");
}

void CSimGateway::setNetwork(Request &r)
{
    uint64_t v;
    if (!number(r.arg(1), 0xFF, v))
        return fail(r, gwSyntax);
    v == 1 ? answer(r, "OK") : fail(r, gwUnsupportedNet);
}

void CSimGateway::setNode(Request &r)
{
    uint64_t v;
    if (!number(r.arg(1), 127, v) || v == 0)
        return fail(r, gwUnsupportedNode);
    m_defaultNode = static_cast<int>(v);
    answer(r, "OK");
}

void CSimGateway::cmdHelp(Request &r)
{
    // Several lines, as on real gateways: line feeds inside, the usual
    // CR LF only at the end, so the text stays one answer.
    std::string text = "Command lines: \"[SEQ] [[NET] NODE] COMMAND ...\"; a \"#\" word starts a comment.\n"
                       "[[NET] NODE] read|r INDEX SUB [TYPE]         without TYPE the object's bytes\n"
                       "[[NET] NODE] write|w INDEX SUB TYPE VALUE    texts with blanks quoted, \"\" for a quote\n"
                       "[[NET] NODE] start|stop|preop|preoperational|reset node|reset communication\n"
                       "set sdo_timeout MS | set sdo_block 0|1 | set network NET | set node NODE\n"
                       "lss_switch_glob 0|1\n";
    if (!m_strict)
        text += "init [BIT-RATE] | info hardware|software|version|copyright\n"
                "send ID LEN BYTE... | send ID rtr LEN | receive\n";
    text += "help\n"
            "TYPE: b i8 i16 i24 i32 i40 i48 i56 i64 u8 u16 u24 u32 u40 u48 u56 u64 x8 x16 x32 x64\n"
            "      r32 r64 vs (quoted text) os d (Base64) hex (byte pairs)";
    answer(r, text);
}

void CSimGateway::cmdLssSwitchGlobal(Request &r)
{
    // Switch state global on 0x7E5: 0 waiting, 1 configuration.
    uint64_t mode;
    if (r.count() != 1 || !number(r.arg(0), 1, mode))
        return fail(r, gwSyntax);
    can_frame f{};
    f.can_id = 0x7E5;
    f.can_dlc = 8;
    f.data[0] = 0x04;
    f.data[1] = static_cast<BYTE>(mode);
    sendFrame(f);
    answer(r, "OK");
}

void CSimGateway::cmdInit(Request &r)
{
    uint64_t v;
    if (r.count() > 1 || (r.count() == 1 && !number(r.arg(0), 8, v)))
        return fail(r, gwSyntax);
    answer(r, "OK");
}

void CSimGateway::cmdInfo(Request &r)
{
    const std::string what = r.count() == 1 ? lower(r.arg(0)) : std::string();
    std::string text;
    if (what == "hardware")
        text = "Tessaro simulated gateway on bus " + m_busName;
    else if (what == "software" || what == "version")
        text = "tessaro-sim gateway, CiA 309-3 ASCII commands";
    else if (what == "copyright")
        text = "Copyright (c) the Tessarium developers";
    else
        return fail(r, gwNotSupported);
    answer(r, quoteText(std::vector<BYTE>(text.begin(), text.end())));
}

void CSimGateway::cmdSend(Request &r)
{
    // "send ID LEN BYTE..." puts a frame on the bus; "send ID rtr LEN" asks
    // for one and answers with the frame that comes.
    uint64_t id, len, v;
    if (r.count() < 2 || !number(r.arg(0), 0x7FF, id))
        return fail(r, gwSyntax);
    if (lower(r.arg(1)) == "rtr") {
        if (r.count() != 3 || !number(r.arg(2), 8, len))
            return fail(r, gwSyntax);
        Job j;
        j.client = &r.client;
        j.seq = r.seq;
        j.kind = jobRtr;
        j.cobId = static_cast<canid_t>(id);
        j.rtrLength = static_cast<int>(len);
        j.timeoutMs = r.client.sdoTimeoutMs;
        return queue(r.client, j, r.now);
    }
    if (!number(r.arg(1), 8, len) || r.count() != 2 + len)
        return fail(r, gwSyntax);
    can_frame f{};
    f.can_id = static_cast<canid_t>(id);
    f.can_dlc = static_cast<BYTE>(len);
    for (size_t b = 0; b < len; ++b) {
        if (!number(r.arg(2 + b), 0xFF, v))
            return fail(r, gwSyntax);
        f.data[b] = static_cast<BYTE>(v);
    }
    sendFrame(f);
    answer(r, "OK");
}

void CSimGateway::cmdReceive(Request &r)
{
    // The client's oldest frame not yet fetched; "OK" when none waits.
    // Every client reads the same frames with a cursor of its own, so that
    // a monitor sees them all however many others are connected.
    if (r.count())
        return fail(r, gwSyntax);
    readBus(r.now);
    uint64_t &next = r.client.nextFrame;
    if (next < m_firstFrame)
        next = m_firstFrame;  // it fell behind: the oldest kept frames went
    if (next >= m_firstFrame + m_frames.size())
        return answer(r, "OK");
    const can_frame f = m_frames[static_cast<size_t>(next++ - m_firstFrame)];
    char buf[80];
    int n = snprintf(buf, sizeof buf, "0x%03X %u", f.can_id & CAN_SFF_MASK, f.can_dlc);
    for (int b = 0; b < f.can_dlc && b < 8; ++b)
        n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " 0x%02X", f.data[b]);
    answer(r, buf);
}

void CSimGateway::overflow(Client &c, const std::string &why)
{
    // Told before it goes, with the sequence number of the first line not
    // served when it has one.
    log("disconnected " + c.peer + ": " + why);
    const std::string seq = leadingSeq(c.in);
    reply(c, seq.empty() ? "0" : seq, errorText(gwRunningOutOfMemory));
    c.dead = true;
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
        if (f.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG | CAN_RTR_FLAG) || m_strict)
            continue;
        m_frames.push_back(f);
        if (m_frames.size() > maxQueuedFrames) {
            m_frames.pop_front();
            ++m_firstFrame;
        }
    }
    if (r < 0)
        vcan_rejoin(m_busFd);  // the hub's process has gone
}

std::string CSimGateway::readAnswer(const Job &j) const
{
    if (j.kind == jobWrite)
        return "OK";
    const std::vector<BYTE> &d = m_sdo.data();
    const TypeWord *t = j.type;
    const size_t size = t ? static_cast<size_t>(co_type_size(t->dataType)) : 0;
    // No type, "hex", or a fixed-size type that does not fit the object:
    // the object's bytes as a dump, as real gateways answer.
    if (!t || t->form == TypeWord::byteDump || (size && d.size() != size))
        return hexDump(d);
    if (t->form == TypeWord::hexNumber)
        return hexNumberText(d);
    if (t->form == TypeWord::text)
        return quoteText(d);
    if (t->form == TypeWord::base64)
        return base64Encode(d);
    if (co_type_is_integer(t->dataType))
        return co::integerText(t->dataType, d);
    return realText(t->dataType, d);
}

void CSimGateway::startNextJob(uint64_t nowMs)
{
    while (!m_jobActive && !m_jobs.empty()) {
        Job &j = m_jobs.front();
        std::vector<can_frame> out;
        m_sdo.reset();
        m_sdo.setTimeout(j.timeoutMs);
        if (j.kind == jobRead && j.block) {
            // "set sdo_block 1": every read a block upload, as on real
            // gateways, which do not fall back when the node refuses it.
            m_sdo.startBlockUpload(j.node, j.index, j.sub, nowMs, out);
        } else if (j.kind == jobRead) {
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
        if (!c.dead && !c.waiting && nowMs >= idleSince(c) + m_idleMs) {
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
        if (!c.waiting && idleSince(c) + m_idleMs < next)
            next = idleSince(c) + m_idleMs;
    if (!m_jobActive || m_jobs.empty())
        return next;
    const Job &j = m_jobs.front();
    const uint64_t job = j.kind == jobRtr ? j.deadline : m_sdo.nextDeadline();
    return job < next ? job : next;
}

}  // namespace tsim
