// A CAN bus of its own for one test process, and a participant to talk on it.
//
// Normally TestBus starts a virtual bus named "t<pid>" (unique per test
// process, so ctest may run tests in parallel) in the test process itself and
// stops it at the end.  When the environment variable TESSARO_TEST_BUS names a
// real kernel interface (e.g. vcan0 inside the kernel test VM), no hub is
// started and everything goes over that interface instead.
//
//   tessaro_test::TestBus bus;                     // the bus
//   _can_param p = bus.param();                    // for can_init / cop_init
//   tessaro_test::Peer peer(bus);                  // a second participant
//   peer.send(0x605, {0x40, 0x18, 0x10, 0x01});
//   can_frame f; ASSERT_TRUE(peer.receive(f));     // waits (hang guard only)
#ifndef TESSARO_TEST_SUPPORT_TEST_BUS_H
#define TESSARO_TEST_SUPPORT_TEST_BUS_H

#include <linux/can.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/tessaro_defs.h"
#include "cop/vcan_bus.h"

namespace tessaro_test {

// How long receive() waits before giving up: a guard against hanging tests,
// not a timing requirement.
constexpr int kWaitMs = 10000;

class TestBus
{
public:
    TestBus()
    {
        const char *env = std::getenv("TESSARO_TEST_BUS");
        if (env && *env) {
            name_ = env;
            kernel_ = true;
        } else {
            static int serial = 0;
            name_ = "t" + std::to_string(static_cast<long>(getpid()));
            if (serial++ > 0)
                name_ += "x" + std::to_string(serial);
            hub_ = vcan_hub_start(name_.c_str());
            if (!hub_)
                throw std::runtime_error("cannot start virtual bus " + name_ + ": " + std::strerror(errno));
        }
        ifname_.assign(name_.begin(), name_.end());
        ifname_.push_back('\0');
    }
    ~TestBus()
    {
        if (hub_)
            vcan_hub_stop(hub_);
    }
    TestBus(const TestBus &) = delete;
    TestBus &operator=(const TestBus &) = delete;

    const std::string &name() const { return name_; }
    // True when the bus is a real kernel interface (TESSARO_TEST_BUS).
    bool kernel() const { return kernel_; }
    vcan_hub *hub() const { return hub_; }
    // Ends the virtual bus early (its participants see the bus vanish).
    void stop_hub()
    {
        if (hub_)
            vcan_hub_stop(hub_);
        hub_ = nullptr;
    }

    // Parameter record for can_init / cop_init: PF_CAN, SOCK_RAW, CAN_RAW.
    _can_param param()
    {
        _can_param p;
        p.ifname = ifname_.data();
        p.family = 29;
        p.type = 3;
        p.protocol = 1;
        return p;
    }

private:
    std::string name_;
    std::vector<char> ifname_;
    bool kernel_ = false;
    vcan_hub *hub_ = nullptr;
};

// One participant of the bus (a raw CAN socket or a virtual bus member).
class Peer
{
public:
    explicit Peer(const TestBus &bus)
        : Peer(bus.name())
    { }
    explicit Peer(const std::string &name)
    {
        fd_ = vcan_open(name.c_str());
        if (fd_ < 0)
            throw std::runtime_error("cannot join bus " + name + ": " + std::strerror(errno));
    }
    ~Peer() { close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool send(const can_frame &f) const { return vcan_write_frame(fd_, &f) == 1; }
    bool send(uint32_t id, std::initializer_list<uint8_t> data) const { return send(frame(id, data)); }
    // Waits (at most timeout_ms) for the next frame.
    bool receive(can_frame &f, int timeout_ms = kWaitMs) const { return vcan_read_frame(fd_, &f, timeout_ms) == 1; }
    // True when a frame is waiting right now (zero time-out poll).
    bool pending() const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    }

    // A frame with these data bytes; more than eight give a length code above
    // 8 (only the first eight are carried), for tests of malformed frames.
    static can_frame frame(uint32_t id, std::initializer_list<uint8_t> data)
    {
        can_frame f;
        std::memset(&f, 0, sizeof f);
        f.can_id = id;
        for (uint8_t b : data) {
            if (f.can_dlc < 8)
                f.data[f.can_dlc] = b;
            ++f.can_dlc;
        }
        return f;
    }

private:
    int fd_ = -1;
};

// A frame as one trace line, for assertion messages.
inline std::string frame_text(const can_frame &f)
{
    char line[VCAN_LINE_MAX];
    vcan_format_frame(line, sizeof line, "bus", &f);
    return line;
}

}  // namespace tessaro_test

#endif  // TESSARO_TEST_SUPPORT_TEST_BUS_H
