// A simulated node (the simulator's node logic) on its own participant of a
// test bus, served in a thread of the test or benchmark, with its SDO frames
// counted both ways.  The node holds one DOMAIN entry (index, sub-index 0)
// whose value can be set and looked at directly.  take_count() first makes
// sure the node has seen every frame the master library sent before it (a
// marker frame sent with cop_transmit), so the count is complete.
#ifndef TESSARO_TESTS_SUPPORT_SIM_NODE_THREAD_H
#define TESSARO_TESTS_SUPPORT_SIM_NODE_THREAD_H

#include <linux/can.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cop/nodelink.h"
#include "sim/SimNode.h"
#include "tests/support/test_bus.h"

namespace tessaro_test {

class SimNodeThread
{
public:
    using Bytes = std::vector<uint8_t>;

    SimNodeThread(const TestBus &bus, BYTE node, WORD domain)
        : peer_(bus)
        , node_(node, dictionary(domain))
        , nodeId_(node)
        , domain_(domain)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~SimNodeThread()
    {
        stop_ = true;
        thread_.join();
    }

    void set_block_transfer(bool on)
    {
        std::lock_guard<std::mutex> lock(m_);
        node_.setBlockTransfer(on);
    }
    void set_program_areas(unsigned count)
    {
        std::lock_guard<std::mutex> lock(m_);
        node_.setProgramAreas(count);
    }
    // Frames of the node with this identifier are not sent (a device that
    // stays silent where it should speak).
    void drop_frames(uint32_t canId) { drop_ = canId; }
    void set_value(const Bytes &v)
    {
        std::lock_guard<std::mutex> lock(m_);
        node_.dictionary().find(domain_, 0)->value = v;
    }
    Bytes value()
    {
        std::lock_guard<std::mutex> lock(m_);
        return node_.dictionary().find(domain_, 0)->value;
    }
    // SDO frames since the last call, requests and answers; -1 when the node
    // did not catch up within ten seconds.
    int take_count()
    {
        if (!settle())
            return -1;
        return count_.exchange(0);
    }

    static uint64_t now_ms()
    {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

private:
    static constexpr uint32_t kMarker = 0x7EE;

    static tsim::CSimDictionary dictionary(WORD domain)
    {
        tsim::CSimDictionary d;
        tsim::SimEntry e;
        e.index = domain;
        e.subIndex = 0;
        e.dataType = CO_TYPE_DOMAIN;
        e.access = tsim::acRW;
        e.name = "Data";
        d.add(e);
        return d;
    }

    bool settle()
    {
        std::unique_lock<std::mutex> lock(m_);
        const int seen = markers_;
        lock.unlock();
        BYTE none[1] = {0};
        if (cop_transmit(kMarker, 0, none) != RC_OK)
            return false;
        lock.lock();
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return markers_ > seen; });
    }

    void run()
    {
        std::vector<tsim::SimOutFrame> out;
        {
            std::lock_guard<std::mutex> lock(m_);
            node_.start(now_ms(), out);
        }
        while (!stop_) {
            can_frame f;
            const bool got = peer_.receive(f, 20);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (got && f.can_id == kMarker) {
                    ++markers_;
                    cv_.notify_all();
                } else if (got) {
                    if (f.can_id == 0x600u + nodeId_)
                        ++count_;
                    node_.onFrame(f, now_ms(), out);
                }
                if (now_ms() >= node_.nextDeadline())
                    node_.onTick(now_ms(), out);
            }
            // No response delay is set: every frame is due at once.
            for (const tsim::SimOutFrame &o : out) {
                if (o.frame.can_id == drop_)
                    continue;
                if (o.frame.can_id == 0x580u + nodeId_)
                    ++count_;
                peer_.send(o.frame);
            }
            out.clear();
        }
    }

    Peer peer_;
    tsim::CSimNode node_;
    BYTE nodeId_;
    WORD domain_;
    std::mutex m_;
    std::condition_variable cv_;
    int markers_ = 0;
    std::atomic<int> count_{0};
    std::atomic<uint32_t> drop_{0xFFFFFFFFu};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tessaro_test

#endif
