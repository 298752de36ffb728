// Scripted peers for the facade's tests: a CiA 309-3 gateway on a loopback
// TCP port and a CAN participant on the test's own bus, each answering from
// a thread with a function given by the test and recording what it received.
#ifndef TESSARO_TESTS_ACCESS_PEERS_H
#define TESSARO_TESTS_ACCESS_PEERS_H

#include "tests/support/test_bus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace access_test {

// A gateway that accepts one client and answers each command line with the
// text the script returns for it (the script gets the line without CR LF and
// its sequence number; an empty answer sends nothing).
class ScriptedGateway
{
public:
    using Script = std::function<std::string(const std::string& line, long seq)>;

    explicit ScriptedGateway(Script script)
        : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedGateway()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    unsigned short port() const { return m_port; }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // True once the client closed its connection.
    bool clientClosed() const { return m_closed; }

private:
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) == 1)
                return true;
        }
        return false;
    }

    void run()
    {
        if (!waitReadable(m_listener))
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string line;
        while (waitReadable(fd)) {
            char c;
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            if (c != '\n') {
                line += c;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const long seq = std::strtol(line.c_str() + (line.empty() ? 0 : 1), nullptr, 10);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
            }
            const std::string answer = m_script(line, seq);
            if (!answer.empty())
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            line.clear();
        }
        ::close(fd);
    }

    Script m_script;
    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closed{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

// "[seq] text\r\n"
inline std::string answer(long seq, const std::string& text)
{
    return "[" + std::to_string(seq) + "] " + text + "\r\n";
}

// A bus participant that answers each frame it receives with the frames the
// script returns.
class ScriptedNode
{
public:
    using Script = std::function<std::vector<can_frame>(const can_frame& in)>;

    ScriptedNode(const tessaro_test::TestBus& bus, Script script)
        : m_peer(bus)
        , m_script(std::move(script))
        , m_thread([this] { run(); })
    { }
    ~ScriptedNode()
    {
        m_stop = true;
        m_thread.join();
    }

    std::vector<can_frame> received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // Waits until a received frame satisfies the test (the wait is only a
    // guard against hanging, frames sent earlier are in flight on the bus).
    bool waitFor(const std::function<bool(const can_frame&)>& test) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(tessaro_test::kWaitMs), [&] {
            for (const can_frame& f : m_received)
                if (test(f))
                    return true;
            return false;
        });
    }

private:
    void run()
    {
        while (!m_stop) {
            can_frame f;
            if (!m_peer.receive(f, 20))
                continue;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(f);
            }
            m_arrived.notify_all();
            for (const can_frame& out : m_script(f))
                m_peer.send(out);
        }
    }

    tessaro_test::Peer m_peer;
    Script m_script;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<can_frame> m_received;
    std::thread m_thread;
};

}  // namespace access_test

#endif  // TESSARO_TESTS_ACCESS_PEERS_H
