// A gateway played by a script, for the command-line tests of the gateway
// client: listens on 127.0.0.1 (ephemeral port), accepts one connection and
// then, step by step, reads one command line, checks it byte by byte against
// the expected text, and sends the scripted answer bytes (right, wrong, late,
// with foreign sequence numbers, or none at all).
//
//   ScriptedGateway gw({{"5 read 0x1001 0x0 u8", "[{n}] 255\r\n"}});
//   top_init(0x7F000001, gw.port(), nullptr, 0);
//   ... commands ...
//   top_exit();
//   gw.finish();                 // joins; then check gw.failures()
//
// Like a real gateway, it can serve one client at a time: constructed with
// heldBack, it first accepts another client (the holder, which the test
// connects itself), then the scripted client, whose first answer goes out
// only once the holder has closed its connection.
//
// In answers "{n}" stands for the sequence number of the line just read and
// "{p}" for the one before it.  The expected text is the line without its
// "[n] " head and without CR LF; the numbers of consecutive lines must count
// up by one.
#ifndef TESSARO_TESTS_TCP_SCRIPTED_GATEWAY_H
#define TESSARO_TESTS_TCP_SCRIPTED_GATEWAY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tessaro_defs.h"

namespace tessaro_test {

struct GatewayStep {
    std::string expect;       // command text expected, empty: read nothing
    std::string answer;       // bytes sent back ({n}, {p} replaced)
    bool closeAfter = false;  // close the connection after the answer
    int delayMs = 0;          // wait before answering (a late gateway)
    bool reset = false;       // close with a reset instead of an orderly close
    bool flood = false;       // repeat the answer until the client closes
};

class ScriptedGateway
{
public:
    explicit ScriptedGateway(std::vector<GatewayStep> script, bool heldBack = false);
    ~ScriptedGateway();
    ScriptedGateway(const ScriptedGateway &) = delete;
    ScriptedGateway &operator=(const ScriptedGateway &) = delete;

    WORD port() const { return port_; }
    // Waits until the script has ended and the client has closed.
    void finish();
    std::vector<std::string> failures();
    // Every complete line received, CR LF included.
    std::vector<std::string> lines();
    // Sequence number of the last line read, -1 before the first.
    long lastSequence() const { return last_.load(); }
    // With heldBack: whether the scripted client's first command had arrived
    // before the holder closed.
    bool commandWaitedForHolder() const { return waited_.load(); }

private:
    void run();
    bool readLine(int fd, std::string &line);
    void fail(const std::string &what);

    std::vector<GatewayStep> script_;
    int listener_ = -1;
    WORD port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> failures_;
    std::vector<std::string> lines_;
    std::atomic<long> last_{-1};
    bool heldBack_ = false;
    std::atomic<bool> waited_{false};
    std::string pending_;
};

// Replaces "{n}" and "{p}" in text.
std::string expandAnswer(const std::string &text, long sequence);

}  // namespace tessaro_test

#endif
