/*
 * The simulator's CiA 309-3 gateway: ASCII command lines over TCP.
 *
 * Clients send lines such as "[7] 5 read 0x1018 0x1 u32"; the gateway runs
 * the SDO transfer, NMT command or CAN frame on its own bus participant and
 * answers with one line: "[7] OK", "[7] 305419896", Base64 for domains, a
 * quoted text for strings with blanks, "[7] ERROR: 0x06020000" for an SDO
 * abort and "[7] ERROR: 101" with a CiA 309-3 error number for a failure of
 * its own.  Because it is an SDO client on the bus it reaches every node
 * there, also those of another simulator process.
 *
 * Several clients are served at once, each with its own line buffer; the
 * lines of one client are answered in order.  A line longer than
 * maxLineLength, or a client that stops reading its answers, is
 * disconnected; the others go on being served.  Single-threaded: the
 * caller's poll loop hands over readiness and time.
 */
#ifndef TESSARO_SIM_GATEWAY_H
#define TESSARO_SIM_GATEWAY_H

#include <linux/can.h>
#include <poll.h>

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "sim/SimSdoClient.h"

namespace tsim {

/* Gateway error numbers of CiA 309-3 that this gateway reports. */
enum {
    gwNotSupported = 100, gwSyntax = 101, gwState = 102, gwTimeout = 103,
    gwNoDefaultNode = 105, gwUnsupportedNet = 106, gwUnsupportedNode = 107
};

/* Base64 after RFC 4648 with padding. */
std::string base64Encode(const std::vector<BYTE> &data);
/* Decodes Base64 text (padding optional); false on any other character. */
bool base64Decode(const std::string &text, std::vector<BYTE> &out);

class CSimGateway {
public:
    CSimGateway() = default;
    ~CSimGateway();
    CSimGateway(const CSimGateway &) = delete;
    CSimGateway &operator=(const CSimGateway &) = delete;

    /* Listens on host:port (IPv4 dotted form or "localhost"; port 0 picks a
     * free one).  False with a message on failure. */
    bool listen(const std::string &host, uint16_t port, std::string &error);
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
    static const char *version();

private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
        bool waiting = false;   // a request of this client is on the bus
        bool dead = false;
    };
    enum JobKind { jobRead, jobWrite, jobRtr };
    struct Job {
        Client *client = nullptr;
        std::string seq;
        JobKind kind = jobRead;
        BYTE node = 0;
        WORD index = 0;
        BYTE sub = 0;
        std::string type;
        std::vector<BYTE> data;
        canid_t cobId = 0;
        int rtrLength = 0;
        uint64_t deadline = 0;
    };

    void acceptClients();
    void readClient(Client &c, uint64_t nowMs);
    void processLines(Client &c, uint64_t nowMs);
    void handleLine(Client &c, const std::string &line, uint64_t nowMs);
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
    std::deque<can_frame> m_received;
    int m_defaultNode = 0;   // 0: none set
};

} // namespace tsim

#endif
