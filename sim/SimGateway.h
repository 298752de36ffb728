/*
 * The simulator's CiA 309-3 gateway: ASCII command lines over TCP.
 *
 * Clients send lines such as "[7] 5 read 0x1018 0x1 u32"; the gateway runs
 * the SDO transfer, NMT command or CAN frame on its own bus participant and
 * answers with one line in the forms real gateways use: "[7] OK", integers
 * in decimal (x8..x64: "0x" and the type's width of upper-case digits),
 * Base64 for domains, strings always quoted, a hexadecimal byte dump for an
 * untyped read, the type "hex" or a type that does not fit the object,
 * "[7] ERROR:0x06020000 #Object does not exist." for an SDO abort and
 * "[7] ERROR:101 #Syntax error." for a failure of its own ("ERROR:100" for
 * a command word it does not know); an empty or comment line gets an empty
 * line, and a "# comment" after a command is ignored.  Because it is an SDO
 * client on the bus it reaches every node there, also those of another
 * simulator process.  "set sdo_block 1" makes a client's reads block
 * uploads, as on real gateways.  Besides the commands of real gateways it
 * offers init, info, send and receive (each client gets every frame kept,
 * the latest maxQueuedFrames, from its own cursor); in strict mode those are
 * "not supported" as on real ones.  The commands are one table: a command
 * word, its handler, and whether it addresses a node or is one of those
 * extras.
 *
 * Security: the gateway opens the owner's bus to whoever connects, so a
 * loopback peer whose socket belongs to another user (the kernel's TCP
 * socket table names the owner) is refused and logged; listening on another
 * address than loopback takes an explicit permission.
 *
 * Availability: several clients are served at once, each with its own line
 * buffer and SDO time-out (capped); the lines of one client are answered in
 * order, one request of each at a time, so queued work is bounded by the
 * number of clients.  Requests of a client that has gone are dropped unless
 * already on the bus.  A client idle (or stuck in a half-sent line) longer
 * than the idle time-out is disconnected, and when every slot is taken the
 * longest idle client makes room for a new one; the time of a half-sent
 * line counts from its first byte, so trickling it byte by byte does not
 * keep the client.  A line longer than maxLineLength, or more pipelined
 * input than the client may queue, is answered with "ERROR:600" and the
 * client disconnected; so is a client that stops reading its answers
 * (without the answer).  Single-threaded: the caller's poll loop hands over
 * readiness and time; messages for the log go to the log stream.
 */
#ifndef TESSARO_SIM_GATEWAY_H
#define TESSARO_SIM_GATEWAY_H

#include <linux/can.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "sim/SimSdoClient.h"

namespace tsim {

/* Gateway error numbers of CiA 309-3. */
enum {
    gwNotSupported = 100,
    gwSyntax = 101,
    gwState = 102,
    gwTimeout = 103,
    gwNoDefaultNet = 104,
    gwNoDefaultNode = 105,
    gwUnsupportedNet = 106,
    gwUnsupportedNode = 107,
    gwLostGuarding = 200,
    gwLostConnection = 201,
    gwHeartbeatStarted = 202,
    gwHeartbeatLost = 203,
    gwWrongNmtState = 204,
    gwBootUp = 205,
    gwErrorPassive = 300,
    gwBusOff = 301,
    gwCanBufferOverflow = 303,
    gwCanInit = 304,
    gwCanActive = 305,
    gwPdoAlreadyUsed = 400,
    gwPdoLengthExceeded = 401,
    gwLssImplementation = 501,
    gwLssNodeId = 502,
    gwLssBitRate = 503,
    gwLssParameterStoring = 504,
    gwLssMedia = 505,
    gwRunningOutOfMemory = 600
};

/* The text of an SDO abort code as gateways print it after the code. */
const char *sdoAbortText(DWORD code);

/* The user owning the local TCP socket bound to addr:port (IPv4, network
 * order), from the kernel's socket tables; -1 when none is found. */
long tcpSocketOwner(uint32_t addr, uint16_t port);
/* The user owning the peer's end of a loopback connection (addresses in
 * network order, ports in host order): asked of the kernel's socket
 * diagnostics for exactly that socket, else from the socket tables. */
long tcpPeerOwner(uint32_t peerAddr, uint16_t peerPort, uint32_t localAddr, uint16_t localPort);

/* Base64 of whole values (the protocol core's), as strings. */
std::string base64Encode(const std::vector<BYTE> &data);
bool base64Decode(const std::string &text, std::vector<BYTE> &out);

class CSimGateway
{
public:
    CSimGateway() = default;
    ~CSimGateway();
    CSimGateway(const CSimGateway &) = delete;
    CSimGateway &operator=(const CSimGateway &) = delete;

    /* Listens on host:port (IPv4 dotted form or "localhost"; port 0 picks a
     * free one).  An address other than loopback needs allowOpen.  False
     * with a message on failure. */
    bool listen(const std::string &host, uint16_t port, std::string &error, bool allowOpen = false);
    /* Strict mode: only the services of real gateways. */
    void setStrict(bool strict) { m_strict = strict; }
    /* How long a client may stay silent or leave a line half sent. */
    void setIdleTimeout(unsigned ms) { m_idleMs = ms; }
    /* Where refusals and disconnections are logged (none by default). */
    void setLog(FILE *log) { m_log = log; }
    uint16_t port() const { return m_port; }
    std::string address() const { return m_host; }

    /* The gateway's own bus participant (not owned) and the bus name used
     * in the "info hardware" answer. */
    void setBus(int fd, const std::string &busName);

    /* Serves a connected stream socket as one more client (the gateway
     * closes it); false when the client limit is reached. */
    bool adoptClient(int fd);

    void collectPollFds(std::vector<pollfd> &fds) const;
    void onPoll(const std::vector<pollfd> &fds, uint64_t nowMs);
    void onTick(uint64_t nowMs);
    uint64_t nextDeadline() const;

    size_t clientCount() const { return m_clients.size(); }

    static const size_t maxLineLength = 4096;
    static const size_t maxClients = 32;
    static const size_t maxQueuedFrames = 1024;
    static const unsigned defaultSdoTimeoutMs = 500;
    static const unsigned maxSdoTimeoutMs = 10000;
    static const unsigned defaultIdleTimeoutMs = 30000;
    static const unsigned acceptPauseMs = 1000;
    static const char *version();

    /* A data type keyword of the command lines, and a word of a line. */
    struct TypeWord;
    struct Word {
        std::string text;
        size_t pos;  // where it starts in the line
    };

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
        bool waiting = false;  // a request of this client is queued or on the bus
        bool dead = false;
        unsigned sdoTimeoutMs = defaultSdoTimeoutMs;
        bool sdoBlock = false;      // "set sdo_block 1": reads as block uploads
        uint64_t lastActivity = 0;  // last complete line or answer
        uint64_t lineStart = 0;     // first byte of the line now in `in`
        std::string peer;           // address:port for the log
        uint64_t nextFrame = 0;     // number of its next frame for "receive"
    };
    enum JobKind { jobRead, jobWrite, jobRtr };
    struct Job {
        Client *client = nullptr;
        std::string seq;
        JobKind kind = jobRead;
        BYTE node = 0;
        WORD index = 0;
        BYTE sub = 0;
        const TypeWord *type = nullptr;  // none: the object's bytes
        bool block = false;
        std::vector<BYTE> data;
        canid_t cobId = 0;
        int rtrLength = 0;
        uint64_t deadline = 0;
        unsigned timeoutMs = defaultSdoTimeoutMs;
    };

    void acceptClients(uint64_t nowMs);
    bool admit(int fd, const std::string &peer, uint64_t nowMs);
    void queue(Client &c, const Job &j, uint64_t nowMs);
    void log(const std::string &text);
    void readClient(Client &c, uint64_t nowMs);
    void processLines(Client &c, uint64_t nowMs);
    void handleLine(Client &c, const std::string &line, uint64_t nowMs);
    void overflow(Client &c, const std::string &why);
    /* Since when the client has sent nothing complete: its last line or
     * answer, or the first byte of the half line it is in. */
    static uint64_t idleSince(const Client &c) { return c.in.empty() ? c.lastActivity : c.lineStart; }

    /* One command line taken apart: who asked, the sequence number, the
     * node named in front of the command (-1: none) and the words after the
     * command word (a quoted text is one word, a "#" word ends them). */
    struct Request {
        Client &client;
        std::string seq;
        int node;
        std::vector<Word> args;
        uint64_t now;
        size_t count() const { return args.size(); }
        const std::string &arg(size_t n) const { return args[n].text; }
    };
    using Handler = void (CSimGateway::*)(Request &);
    enum { forNode = 1, extra = 2 };  // a node's command; not on real gateways
    struct Command {
        const char *word;
        Handler handler;
        int flags;
    };
    static const Command s_commands[];
    struct Setting {
        const char *word;
        Handler handler;
    };
    static const Setting s_settings[];

    void answer(Request &r, const std::string &text);
    void fail(Request &r, long gatewayError);
    /* The node of an SDO or NMT command; -1 after answering an error. */
    int targetNode(Request &r, bool nmt);
    bool sdoJob(Request &r, JobKind kind, Job &j);
    void nmt(Request &r, BYTE cs);
    void cmdRead(Request &r);
    void cmdWrite(Request &r);
    void cmdStart(Request &r);
    void cmdStop(Request &r);
    void cmdPreop(Request &r);
    void cmdReset(Request &r);
    void cmdSet(Request &r);
    void setSdoTimeout(Request &r);
    void setSdoBlock(Request &r);
    void setNetwork(Request &r);
    void setNode(Request &r);
    void cmdHelp(Request &r);
    void cmdLssSwitchGlobal(Request &r);
    void cmdInit(Request &r);
    void cmdInfo(Request &r);
    void cmdSend(Request &r);
    void cmdReceive(Request &r);

    void reply(Client &c, const std::string &seq, const std::string &text);
    void flush(Client &c);
    void readBus(uint64_t nowMs);
    void sendFrames(const std::vector<can_frame> &frames);
    void sendFrame(const can_frame &f);
    void startNextJob(uint64_t nowMs);
    void finishJob(const std::string &answer, uint64_t nowMs);
    std::string readAnswer(const Job &job) const;
    void dropDeadClients();

    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::string m_host;
    int m_busFd = -1;
    std::string m_busName;
    std::list<Client> m_clients;
    std::deque<Job> m_jobs;
    bool m_jobActive = false;
    CSimSdoClient m_sdo;
    /* The frames received lately, for "receive": each client reads them
     * with its own cursor, so every client gets every frame. */
    std::deque<can_frame> m_frames;
    uint64_t m_firstFrame = 0;  // number of m_frames.front()
    int m_defaultNode = 0;      // 0: none set
    bool m_strict = false;
    unsigned m_idleMs = defaultIdleTimeoutMs;
    FILE *m_log = nullptr;
    uint64_t m_now = 0;                // time of the latest event handed over
    uint64_t m_acceptPausedUntil = 0;  // out of descriptors: accept again then
};

}  // namespace tsim

#endif
