/*
 * Plays the server side of a TCP conversation on a background thread. The constructor opens a
 * loopback listener and starts run, which works through the steps: read a line, compare it, send
 * the expanded answer. Mismatches are collected as text instead of thrown, so the test asserts on
 * them after calling finish. The two result lists are shared between threads under mutex_, while
 * pending_ belongs to the gateway thread alone.
 */
#include "tests/tcp/scripted_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tessaro_test {

namespace {
// Guards against a hanging test only; no test depends on it.
constexpr int kGuardMs = 30000;
}  // namespace

// Scans once from left to right, so inserted digits are not expanded again. With sequence 7,
// "[{n}] 1" becomes "[7] 1" and "{p}" becomes "6".
std::string expandAnswer(const std::string &text, long sequence)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "{n}") == 0) {
            out += std::to_string(sequence);
            i += 2;
        } else if (text.compare(i, 3, "{p}") == 0) {
            out += std::to_string(sequence - 1);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

ScriptedGateway::ScriptedGateway(std::vector<GatewayStep> script, bool heldBack)
    : script_(std::move(script))
    , heldBack_(heldBack)
{
    // The thread starts last in this body because run reads listener_, script_ and heldBack_, and
    // the caller needs port_ as soon as the constructor returns.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(listener_, 4) != 0
        || getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        throw std::runtime_error("scripted gateway: cannot listen on loopback");
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread(&ScriptedGateway::run, this);
}

ScriptedGateway::~ScriptedGateway()
{
    finish();
}

void ScriptedGateway::finish()
{
    // Join before closing, since run still accepts on listener_. Both guards make a second call
    // harmless, which the destructor relies on after an explicit finish.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

std::vector<std::string> ScriptedGateway::failures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

std::vector<std::string> ScriptedGateway::lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void ScriptedGateway::fail(const std::string &what)
{
    // Takes mutex_ itself, so a caller that already holds it would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(what);
}

// Reads up to and including the next line feed; false at the end of the
// connection (what came before it stays in pending_).
bool ScriptedGateway::readLine(int fd, std::string &line)
{
    for (;;) {
        // One recv may deliver several lines or part of one, so look at the buffered bytes before
        // waiting for more.
        const size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return true;
        }
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, kGuardMs) <= 0)
            return false;
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

namespace {

int acceptOne(int listener)
{
    pollfd pfd = {listener, POLLIN, 0};
    if (poll(&pfd, 1, kGuardMs) <= 0)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Waits until the peer of fd closes; what it sends is ignored.
void awaitClose(int fd)
{
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, kGuardMs) <= 0)
            return;
        char buf[256];
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

}  // namespace

void ScriptedGateway::run()
{
    int holder = -1;
    if (heldBack_ && (holder = acceptOne(listener_)) < 0) {
        fail("the holder did not connect");
        return;
    }
    const int fd = acceptOne(listener_);
    if (fd < 0) {
        if (!script_.empty())
            fail("no client connected");
        if (holder >= 0)
            close(holder);
        return;
    }
    long previous = -1;
    bool open = true;
    for (const GatewayStep &step : script_) {
        // A step that reads nothing keeps the number of the last line, so its "{n}" still refers
        // to that line.
        long sequence = previous;
        if (!step.expect.empty()) {
            std::string line;
            if (!readLine(fd, line)) {
                fail("connection ended; expected: " + step.expect);
                open = false;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            // Without a "[" head the number stays -1, and the comparison below reports the line.
            sequence = -1;
            if (line.size() > 1 && line[0] == '[')
                sequence = std::strtol(line.c_str() + 1, nullptr, 10);
            // The first line may carry any number, as previous is still -1. After 4, only 5
            // passes.
            if (previous >= 0 && sequence != previous + 1)
                fail("sequence " + std::to_string(sequence) + " after " + std::to_string(previous) + ": " + line);
            // Built from the number just received, so this checks the spelling of the head, the
            // text and the CR LF, while the count is checked above.
            const std::string expected = "[" + std::to_string(sequence) + "] " + step.expect + "\r\n";
            if (line != expected)
                fail("got \"" + line + "\", expected \"" + expected + "\"");
            previous = sequence;
            last_.store(sequence);
        }
        if (holder >= 0) {
            // The scripted client's command is in; it is served once the
            // holder has gone.
            pollfd hp = {holder, POLLIN, 0};
            // A zero timeout only peeks: 0 means the holder has neither sent anything nor hung up
            // at this moment.
            waited_.store(poll(&hp, 1, 0) == 0);
            awaitClose(holder);
            close(holder);
            holder = -1;
        }
        if (step.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        const std::string answer = expandAnswer(step.answer, sequence);
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the test process.
        if (!answer.empty())
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        while (step.flood && send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) > 0) {
        }
        if (step.closeAfter) {
            if (step.reset) {
                // Lingering with a zero timeout makes close send a reset.
                linger l = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            close(fd);
            open = false;
            break;
        }
    }
    if (open) {
        // After the script the client may only close.
        std::string line;
        while (readLine(fd, line)) {
            // Pushes directly because fail would lock mutex_ a second time.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
            failures_.push_back("unexpected line: " + line);
        }
        if (!pending_.empty())
            fail("unexpected bytes: " + pending_);
        close(fd);
    }
    // Still open when the script was empty or the first line did not arrive.
    if (holder >= 0)
        close(holder);
}

}  // namespace tessaro_test
