// CiA 309-3 gateway of the simulator: command lines over TCP → SDO, NMT and
// CAN frames on the bus.
#include "sim/SimGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cop/vcan_bus.h"
#include "sim/SimDictionary.h"

#include "sim/SimGateway_vcsid.h"

namespace tsim {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::vector<BYTE> &data)
{
    std::string s;
    s.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = data.size() - i < 3 ? data.size() - i : 3;
        uint32_t v = uint32_t(data[i]) << 16;
        if (n > 1) v |= uint32_t(data[i + 1]) << 8;
        if (n > 2) v |= data[i + 2];
        s += kAlphabet[(v >> 18) & 63];
        s += kAlphabet[(v >> 12) & 63];
        s += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        s += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return s;
}

bool base64Decode(const std::string &text, std::vector<BYTE> &out)
{
    out.clear();
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=')
        --end;
    if (text.size() - end > 2)
        return false;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < end; ++i) {
        const char *p = strchr(kAlphabet, text[i]);
        if (!p || !*p)
            return false;
        acc = (acc << 6) | uint32_t(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<BYTE>(acc >> bits));
        }
    }
    return end % 4 != 1;   // a single character cannot end a group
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

bool CSimGateway::listen(const std::string &host, uint16_t port, std::string &error)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    const std::string h = strcasecmp(host.c_str(), "localhost") == 0 ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, h.c_str(), &a.sin_addr) != 1) {
        error = "gateway address \"" + host + "\" is not an IPv4 address";
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("gateway socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || ::listen(fd, 16) < 0) {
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

void CSimGateway::setBus(int fd, const std::string &busName)
{
    m_busFd = fd;
    m_busName = busName;
}

void CSimGateway::collectPollFds(std::vector<pollfd> &fds) const
{
    if (m_listenFd >= 0)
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
    for (const pollfd &p : fds) {
        if (!p.revents)
            continue;
        if (p.fd == m_listenFd) {
            acceptClients();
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
    if (m_clients.size() >= maxClients) {
        close(fd);
        return false;
    }
    Client c;
    c.fd = fd;
    m_clients.push_back(c);
    return true;
}

void CSimGateway::acceptClients()
{
    for (;;) {
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        adoptClient(fd);
    }
}

void CSimGateway::readClient(Client &c, uint64_t nowMs)
{
    char buf[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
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
                c.dead = true;   // an endless line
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
                c.dead = true;   // the client does not read its answers
            return;
        }
        c.dead = true;
    }
}

void CSimGateway::dropDeadClients()
{
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (!it->dead) {
            ++it;
            continue;
        }
        // Requests of a vanished client still run to the end on the bus (the
        // node must not be left in a half transfer); only the answer is lost.
        for (Job &j : m_jobs)
            if (j.client == &*it)
                j.client = nullptr;
        close(it->fd);
        it = m_clients.erase(it);
    }
}

// ---- command lines -------------------------------------------------------

namespace {

struct Token {
    std::string text;
    size_t pos;   // where it starts in the line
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
    SimNumber n;
    if (!parseInteger(s, n) || n.negative || s.empty() || s[0] == '+' || s[0] == '-' || n.magnitude > max)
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
    static const struct { const char *name; int type; } types[] = {
        {"b", dtBoolean}, {"i8", dtInteger8}, {"i16", dtInteger16}, {"i24", dtInteger24},
        {"i32", dtInteger32}, {"i40", dtInteger40}, {"i48", dtInteger48}, {"i56", dtInteger56},
        {"i64", dtInteger64}, {"u8", dtUnsigned8}, {"u16", dtUnsigned16}, {"u24", dtUnsigned24},
        {"u32", dtUnsigned32}, {"u40", dtUnsigned40}, {"u48", dtUnsigned48}, {"u56", dtUnsigned56},
        {"u64", dtUnsigned64}, {"r32", dtReal32}, {"r64", dtReal64}, {"vs", dtVisibleString},
        {"os", dtOctetString}, {"d", dtDomain},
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

std::string errorText(long n)
{
    return "ERROR: " + std::to_string(n);
}

std::string abortText(DWORD code)
{
    char buf[32];
    snprintf(buf, sizeof buf, "ERROR: 0x%08X", code);
    return buf;
}

/* A text as CiA 309-3 writes it: quoted (with "" for a quote) when it
 * holds blanks, quotes or control characters or is empty, else bare. */
std::string quoteText(const std::vector<BYTE> &data)
{
    std::string s(data.begin(), data.end());
    size_t nul = s.find('\0');
    if (nul != std::string::npos)
        s.erase(nul);
    bool quote = s.empty();
    for (unsigned char ch : s)
        if (ch <= ' ' || ch == '"' || ch >= 0x7F)
            quote = true;
    if (!quote)
        return s;
    std::string q = "\"";
    for (char ch : s) {
        if (ch == '"')
            q += "\"\"";
        else if (static_cast<unsigned char>(ch) < ' ')
            q += ' ';   // a line must stay one line
        else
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
        return false;   // no closing quote
    for (++i; i < s.size(); ++i)
        if (s[i] != ' ' && s[i] != '\t')
            return false;
    return true;
}

bool encodeValue(int type, const std::string &text, std::vector<BYTE> &out)
{
    if (isIntegerType(type)) {
        SimNumber n;
        return parseInteger(text, n) && encodeInteger(type, n, out);
    }
    if (type == dtReal32 || type == dtReal64) {
        char *end = nullptr;
        errno = 0;
        double d = strtod(text.c_str(), &end);
        if (text.empty() || !end || *end || errno == ERANGE)
            return false;
        out.assign(static_cast<size_t>(typeSize(type)), 0);
        if (type == dtReal32) {
            float f = static_cast<float>(d);
            memcpy(out.data(), &f, 4);
        } else {
            memcpy(out.data(), &d, 8);
        }
        return true;
    }
    if (type == dtOctetString || type == dtDomain)
        return base64Decode(text, out);
    return false;
}

} // namespace

void CSimGateway::handleLine(Client &c, const std::string &rawLine, uint64_t nowMs)
{
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == line.size())
        return;   // blank line: nothing asked, nothing answered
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
    if (inner.empty() || inner.size() > 10 || inner.find_first_not_of("0123456789") != std::string::npos ||
        !number(inner, 0xFFFFFFFFu, seqNo))
        return reply(c, seq, errorText(gwSyntax));
    seq = std::to_string(seqNo);
    for (unsigned char ch : line)
        if (ch < ' ' && ch != '\t')
            return reply(c, seq, errorText(gwSyntax));   // control characters, NUL bytes

    std::vector<Token> t = tokenize(line, close + 1);
    size_t k = 0;
    uint64_t v;
    int node = -1;
    if (k < t.size() && isNumber(t[k].text)) {
        if (k + 1 < t.size() && isNumber(t[k + 1].text)) {
            if (!number(t[k].text, 0xFF, v) || v != 1)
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
        if (nargs < 3 || (!write && nargs > 3))
            return reply(c, seq, errorText(gwSyntax));
        const int nd = sdoNode();
        if (node < 0 && nd == 0)
            return reply(c, seq, errorText(gwNoDefaultNode));
        if (nd < 1 || nd > 127)
            return reply(c, seq, errorText(gwUnsupportedNode));
        uint64_t index, sub;
        if (!number(arg(0), 0xFFFF, index) || !number(arg(1), 0xFF, sub))
            return reply(c, seq, errorText(gwSyntax));
        const std::string type = lower(arg(2));
        if (!knownType(type))
            return reply(c, seq, errorText(gwSyntax));
        const int dt = dataTypeOf(type);
        if (!dt)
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
            const bool bytes = dt == dtVisibleString || dt == dtOctetString || dt == dtDomain;
            if (nargs == 3 && !bytes)
                return reply(c, seq, errorText(gwSyntax));
            if (nargs == 3) {
                // No value text: an empty string or domain.
            } else if (dt == dtVisibleString) {
                std::string text;
                if (!unquoteText(line.substr(t[k + 4].pos), text))
                    return reply(c, seq, errorText(gwSyntax));
                j.data.assign(text.begin(), text.end());
            } else {
                if (nargs != 4 || !encodeValue(dt, arg(3), j.data))
                    return reply(c, seq, errorText(gwSyntax));
            }
        }
        c.waiting = true;
        m_jobs.push_back(j);
        startNextJob(nowMs);
        return;
    }

    static const struct { const char *name; BYTE cs; } nmt[] = {
        {"start", 0x01}, {"stop", 0x02}, {"preop", 0x80}, {"preoperational", 0x80},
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
            m_sdo.setTimeout(static_cast<unsigned>(v));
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
            c.waiting = true;
            m_jobs.push_back(j);
            startNextJob(nowMs);
            return;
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
        "sync", "pdo", "tpdo", "rpdo", "enable", "disable", "store", "restore", "wait",
        "lss_switch_glob", "lss_set_node", "lss_conf_bitrate", "lss_store", "emcy", "help",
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
    for (int n = 0; n < 256 && vcan_read_frame(m_busFd, &f, 0) == 1; ++n) {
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
}

std::string CSimGateway::readAnswer(const Job &j) const
{
    if (j.kind == jobWrite)
        return "OK";
    const std::vector<BYTE> &d = m_sdo.data();
    const int dt = dataTypeOf(j.type);
    const size_t size = static_cast<size_t>(typeSize(dt));
    if (size && d.size() != size) {
        // As real gateways answer a typed read of an object of another
        // size: no error, a dump of the object's bytes ("91 01 0F 00").
        std::string dump;
        for (size_t i = 0; i < d.size(); ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, i ? " %02X" : "%02X", d[i]);
            dump += hex;
        }
        return dump;
    }
    if (isIntegerType(dt))
        return integerText(dt, std::vector<BYTE>(d.begin(), d.begin() + static_cast<long>(size)));
    if (dt == dtReal32 || dt == dtReal64) {
        char buf[64];
        if (dt == dtReal32) {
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
    if (dt == dtVisibleString)
        return quoteText(d);
    return base64Encode(d);
}

void CSimGateway::startNextJob(uint64_t nowMs)
{
    while (!m_jobActive && !m_jobs.empty()) {
        Job &j = m_jobs.front();
        std::vector<can_frame> out;
        m_sdo.reset();
        if (j.kind == jobRead) {
            m_sdo.startUpload(j.node, j.index, j.sub, nowMs, out);
        } else if (j.kind == jobWrite) {
            m_sdo.startDownload(j.node, j.index, j.sub, j.data, nowMs, out);
        } else {
            can_frame f{};
            f.can_id = j.cobId | CAN_RTR_FLAG;
            f.can_dlc = static_cast<BYTE>(j.rtrLength);
            out.push_back(f);
            j.deadline = nowMs + m_sdo.timeout();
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
        reply(*j.client, j.seq, answer);
        processLines(*j.client, nowMs);
    }
    startNextJob(nowMs);
}

void CSimGateway::onTick(uint64_t nowMs)
{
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
    if (!m_jobActive || m_jobs.empty())
        return UINT64_MAX;
    const Job &j = m_jobs.front();
    return j.kind == jobRtr ? j.deadline : m_sdo.nextDeadline();
}

} // namespace tsim
