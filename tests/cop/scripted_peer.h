// A scripted CAN node for frame-exact tests of the master library.
//
// The peer runs in a thread of the test on its own bus participant.  Its
// script is a list of steps: the exact frame expected next from the library
// (identifier, length code and all data bytes) and the frames to answer it
// with.  The peer stops answering at the first frame that differs.  finish()
// sends a marker frame through the library itself; since the bus keeps each
// writer's order, every frame the library sent before the marker has reached
// the peer by then, so frames beyond the script are caught without waiting
// on a clock.
#ifndef TESSARO_TESTS_COP_SCRIPTED_PEER_H
#define TESSARO_TESTS_COP_SCRIPTED_PEER_H

#include <linux/can.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "cop/nodelink.h"
#include "tests/support/can_frames.h"
#include "tests/support/test_bus.h"

namespace tessaro_test {

// Identifier of the marker frame that ends a script (no node uses it here).
constexpr uint32_t kMarkerId = 0x7EE;

inline std::string describe(const can_frame &f)
{
    return frame_text(f);
}

struct Step {
    can_frame expect;
    std::vector<can_frame> replies;
    int delay_ms;  // pause before answering
};

class ScriptedPeer
{
public:
    explicit ScriptedPeer(const TestBus &bus)
        : peer_(bus)
    { }
    ~ScriptedPeer()
    {
        if (thread_.joinable())
            thread_.join();
    }

    // Next expected frame and the answers to it.
    ScriptedPeer &expect(const can_frame &request, std::vector<can_frame> replies = {}, int delay_ms = 0)
    {
        steps_.push_back(Step{request, std::move(replies), delay_ms});
        return *this;
    }
    // Frames sent at once when the peer starts, before any request.
    ScriptedPeer &announce(const can_frame &f)
    {
        opening_.push_back(f);
        return *this;
    }

    void start()
    {
        thread_ = std::thread([this] { run(); });
    }

    // Ends the script: sends the marker through the library, waits for the
    // peer and returns every deviation from the script (empty when none).
    std::vector<std::string> finish()
    {
        BYTE none[1] = {0};
        long rc = cop_transmit(kMarkerId, 0, none);
        if (rc != RC_OK)
            problems_.push_back("marker not sent: " + std::to_string(rc));
        thread_.join();
        return problems_;
    }

    // Every frame the peer received, in order (marker excluded).
    const std::vector<can_frame> &received() const { return received_; }

private:
    void run()
    {
        for (const can_frame &f : opening_)
            peer_.send(f);
        size_t next = 0;
        bool answering = true;
        for (;;) {
            can_frame f;
            if (!peer_.receive(f)) {
                problems_.push_back("no marker frame arrived");
                return;
            }
            if (f.can_id == kMarkerId)
                break;
            received_.push_back(f);
            if (!answering)
                continue;
            if (next >= steps_.size()) {
                problems_.push_back("unexpected frame " + describe(f));
                answering = false;
                continue;
            }
            const Step &s = steps_[next++];
            if (!same_frame(f, s.expect)) {
                problems_.push_back("step " + std::to_string(next) + ": expected " + describe(s.expect) + ", got "
                                    + describe(f));
                answering = false;
                continue;
            }
            if (s.delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
            for (const can_frame &r : s.replies)
                peer_.send(r);
        }
        if (answering && next < steps_.size())
            problems_.push_back("missing request " + describe(steps_[next].expect));
    }

    Peer peer_;
    std::vector<Step> steps_;
    std::vector<can_frame> opening_;
    std::vector<can_frame> received_;
    std::vector<std::string> problems_;
    std::thread thread_;
};

}  // namespace tessaro_test

#endif  // TESSARO_TESTS_COP_SCRIPTED_PEER_H
