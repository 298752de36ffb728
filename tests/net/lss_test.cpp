// The layer setting services master of the commissioning library against
// peers on a virtual bus: scripted answers, frame by frame, and the
// simulator's own slave logic for fastscan and the assignment of node-ids.
#include <gtest/gtest.h>

#include <linux/can.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/CANopenAccess.h"
#include "access/InterfaceName.h"
#include "net/Lss.h"
#include "sim/SimLss.h"
#include "tests/support/test_bus.h"

using tessaro_test::Peer;
using tessaro_test::TestBus;
using tnet::Lss;
using tnet::LssIdentity;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kMarker = 0x7EE;
// The wait for an answer that comes: long, so that a slow machine does not
// turn an answer into silence.  Silence itself is awaited with kSilenceMs,
// and fastscan, which reads silence as a 1 bit, with kScanMs.
constexpr int kTimeoutMs = 2000;
constexpr int kSilenceMs = 40;
constexpr int kScanMs = 50;

can_frame lssFrame(uint32_t id, const Bytes &bytes)
{
    can_frame f;
    std::memset(&f, 0, sizeof f);
    f.can_id = id;
    f.can_dlc = 8;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i)
        f.data[i] = bytes[i];
    return f;
}

can_frame master(const Bytes &b)
{
    return lssFrame(0x7E5, b);
}
can_frame slave(const Bytes &b)
{
    return lssFrame(0x7E4, b);
}

bool same(const can_frame &a, const can_frame &b)
{
    return a.can_id == b.can_id && a.can_dlc == b.can_dlc && std::memcmp(a.data, b.data, a.can_dlc) == 0;
}

// Runs on its own bus participant until the marker frame arrives; every
// frame seen goes to `answer`, whose frames are sent back.
class PeerThread
{
public:
    using Answer = std::function<void(const can_frame &, std::vector<can_frame> &)>;
    PeerThread(const TestBus &bus, Answer answer)
        : m_peer(bus)
        , m_answer(std::move(answer))
    {
        m_thread = std::thread([this] {
            for (;;) {
                can_frame f;
                if (!m_peer.receive(f)) {
                    m_problem = "no marker frame arrived";
                    return;
                }
                if (f.can_id == kMarker)
                    return;
                m_seen.push_back(f);
                std::vector<can_frame> out;
                m_answer(f, out);
                for (const can_frame &o : out)
                    m_peer.send(o);
            }
        });
    }
    ~PeerThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Sends the marker through the master's facade: every frame the master
    // sent before has then reached the peer.
    const std::vector<can_frame> &finish(CCANopenAccess &access)
    {
        BYTE none[1] = {0};
        access.transmitMessage(kMarker, 0, none);
        m_thread.join();
        EXPECT_EQ(m_problem, "");
        return m_seen;
    }

private:
    Peer m_peer;
    Answer m_answer;
    std::vector<can_frame> m_seen;
    std::string m_problem;
    std::thread m_thread;
};

// Answers each expected frame in turn with the frames given; frames past
// the script or different from it are answered by nothing.
struct Script {
    struct Step {
        can_frame expect;
        std::vector<can_frame> replies;
    };
    std::vector<Step> steps;
    size_t next = 0;
    std::vector<std::string> problems;
    void operator()(const can_frame &f, std::vector<can_frame> &out)
    {
        if (next >= steps.size()) {
            problems.push_back("unexpected " + tessaro_test::frame_text(f));
            return;
        }
        const Step &s = steps[next++];
        if (!same(f, s.expect)) {
            problems.push_back("expected " + tessaro_test::frame_text(s.expect) + ", got "
                               + tessaro_test::frame_text(f));
            return;
        }
        out = s.replies;
    }
};

class LssTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _can_param canParam;
        _top_param topParam;
        presetInterfaceParams(&canParam, &topParam);
        const std::string name = bus.name();
        const short library = classifyInterfaceName(name.c_str(), &canParam, &topParam);
        ASSERT_EQ(library, CCANopenAccess::libSocketCAN);
        ASSERT_TRUE(access.initialize(library, -1, &canParam, BAUDRATE_250K)) << access.getErrorText();
    }
    void TearDown() override { access.terminate(); }

    // Runs a service against a script and checks the frames exchanged.
    template <typename Service>
    tnet::Outcome scripted(const std::vector<Script::Step> &steps, Service service)
    {
        auto script = std::make_shared<Script>();
        script->steps = steps;
        PeerThread peer(bus, [script](const can_frame &f, std::vector<can_frame> &out) { (*script)(f, out); });
        const tnet::Outcome o = service();
        peer.finish(access);
        EXPECT_TRUE(script->problems.empty()) << script->problems.front();
        EXPECT_EQ(script->next, steps.size()) << "requests missing";
        return o;
    }

    TestBus bus;
    CCANopenAccess access;
    Lss lss{access, kTimeoutMs};
};

// Fastscan waits one time-out per step: a shorter one keeps these quick.
class LssScanTest : public LssTest
{
protected:
    void SetUp() override
    {
        LssTest::SetUp();
        lss.setTimeout(kScanMs);
    }
};

TEST_F(LssTest, EachServiceSendsItsFramesAndReadsItsAnswer)
{
    // Switch global, both ways: no answer.
    EXPECT_TRUE(scripted({{master({0x04, 0x01}), {}}, {master({0x04, 0x00}), {}}}, [&] {
                    tnet::Outcome o = lss.switchGlobal(true);
                    return o.ok ? lss.switchGlobal(false) : o;
                }).ok);
    // Selective switch: vendor, product, revision, serial; one answer.
    LssIdentity id{0x11223344, 0x55667788, 0x00010002, 0xCAFEF00D};
    EXPECT_TRUE(scripted({{master({0x40, 0x44, 0x33, 0x22, 0x11}), {}},
                          {master({0x41, 0x88, 0x77, 0x66, 0x55}), {}},
                          {master({0x42, 0x02, 0x00, 0x01, 0x00}), {}},
                          {master({0x43, 0x0D, 0xF0, 0xFE, 0xCA}), {slave({0x44})}}},
                         [&] { return lss.switchSelective(id); })
                    .ok);
    EXPECT_TRUE(scripted({{master({0x11, 10}), {slave({0x11, 0})}}}, [&] { return lss.configureNodeId(10); }).ok);
    EXPECT_TRUE(scripted({{master({0x11, 255}), {slave({0x11, 0})}}}, [&] { return lss.configureNodeId(255); }).ok);
    EXPECT_TRUE(
        scripted({{master({0x13, 0x00, 0x03}), {slave({0x13, 0})}}}, [&] { return lss.configureBitTiming(3); }).ok);
    EXPECT_TRUE(scripted({{master({0x15, 0xF4, 0x01}), {}}}, [&] { return lss.activateBitTiming(500); }).ok);
    EXPECT_TRUE(scripted({{master({0x17}), {slave({0x17, 0})}}}, [&] { return lss.store(); }).ok);

    LssIdentity got;
    EXPECT_TRUE(scripted({{master({0x5A}), {slave({0x5A, 0x44, 0x33, 0x22, 0x11})}},
                          {master({0x5B}), {slave({0x5B, 0x88, 0x77, 0x66, 0x55})}},
                          {master({0x5C}), {slave({0x5C, 0x02, 0x00, 0x01, 0x00})}},
                          {master({0x5D}), {slave({0x5D, 0x0D, 0xF0, 0xFE, 0xCA})}}},
                         [&] { return lss.inquireIdentity(got); })
                    .ok);
    EXPECT_TRUE(got == id);
    int node = 0;
    EXPECT_TRUE(scripted({{master({0x5E}), {slave({0x5E, 42})}}}, [&] { return lss.inquireNodeId(node); }).ok);
    EXPECT_EQ(node, 42);

    bool found = false;
    LssIdentity low{1, 2, 3, 100}, high{1, 2, 4, 200};
    EXPECT_TRUE(scripted({{master({0x46, 1}), {}},
                          {master({0x47, 2}), {}},
                          {master({0x48, 3}), {}},
                          {master({0x49, 4}), {}},
                          {master({0x4A, 100}), {}},
                          {master({0x4B, 200}), {slave({0x4F})}}},
                         [&] { return lss.identifyRemote(low, high, found); })
                    .ok);
    EXPECT_TRUE(found);
    found = true;
    lss.setTimeout(kSilenceMs);
    EXPECT_TRUE(scripted({{master({0x4C}), {}}}, [&] { return lss.identifyNonConfigured(found); }).ok);
    EXPECT_FALSE(found);
}

TEST_F(LssTest, ErrorAnswersCarryTheirMeaning)
{
    struct Case {
        can_frame request, reply;
        std::function<tnet::Outcome()> service;
        const char *text;
    };
    const Case cases[] = {
        {master({0x11, 10}), slave({0x11, 1}), [&] { return lss.configureNodeId(10); }, "node-id out of range"},
        {master({0x11, 10}), slave({0x11, 255, 7}), [&] { return lss.configureNodeId(10); },
         "implementation-specific error 7"},
        {master({0x13, 0, 8}), slave({0x13, 1}), [&] { return lss.configureBitTiming(8); }, "bit timing not supported"},
        {master({0x17}), slave({0x17, 1}), [&] { return lss.store(); }, "storing the configuration is not supported"},
        {master({0x17}), slave({0x17, 2}), [&] { return lss.store(); }, "storage media access error"},
        {master({0x17}), slave({0x17, 9}), [&] { return lss.store(); }, "reserved error code 9"},
    };
    for (const Case &c : cases) {
        const tnet::Outcome o = scripted({{c.request, {c.reply}}}, c.service);
        EXPECT_FALSE(o.ok) << c.text;
        EXPECT_NE(o.text.find(c.text), std::string::npos) << o.text;
    }
}

TEST_F(LssTest, BadInputSendsNothing)
{
    const std::function<tnet::Outcome()> services[] = {
        [&] { return lss.configureNodeId(0); },     [&] { return lss.configureNodeId(128); },
        [&] { return lss.configureNodeId(254); },   [&] { return lss.configureBitTiming(9); },
        [&] { return lss.configureBitTiming(-1); }, [&] { return lss.activateBitTiming(70000); },
    };
    for (const auto &service : services) {
        const tnet::Outcome o = scripted({}, service);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.text.empty());
    }
}

TEST_F(LssTest, SilenceAndWrongAnswersTimeOut)
{
    lss.setTimeout(kSilenceMs);
    // No answer at all.
    tnet::Outcome o = scripted({{master({0x17}), {}}}, [&] { return lss.store(); });
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("no answer"), std::string::npos) << o.text;
    // An answer to another service, a short frame and one on another
    // identifier are not the answer.
    o = scripted(
        {{master({0x5E}), {slave({0x5A, 1}), tessaro_test::Peer::frame(0x7E4, {0x5E, 5}), lssFrame(0x7E3, {0x5E, 6})}}},
        [&] {
            int node = 0;
            return lss.inquireNodeId(node);
        });
    EXPECT_FALSE(o.ok);
    // Two devices in the configuration state answer differently.
    o = scripted({{master({0x5E}), {slave({0x5E, 3}), slave({0x5E, 4})}}}, [&] {
        int node = 0;
        return lss.inquireNodeId(node);
    });
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("more than one device"), std::string::npos) << o.text;
    // A selective switch nobody answers.
    o = scripted({{master({0x40}), {}}, {master({0x41}), {}}, {master({0x42}), {}}, {master({0x43}), {}}},
                 [&] { return lss.switchSelective(LssIdentity()); });
    EXPECT_FALSE(o.ok);
}

// Slaves of the simulator on one bus participant.
struct Slaves {
    std::vector<tsim::CSimLssSlave> all;
    void operator()(const can_frame &f, std::vector<can_frame> &out)
    {
        for (auto &s : all)
            s.onFrame(f, out);
    }
};

tsim::CSimLssSlave makeSlave(uint32_t serial, uint8_t node = 255)
{
    const uint32_t id[4] = {0x000001A3, 0x00020304, 0x00010000, serial};
    return tsim::CSimLssSlave(id, node);
}

TEST_F(LssScanTest, FastscanFindsTheIdentityBitByBit)
{
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(0x8000FFFF));
    slaves->all.push_back(makeSlave(7, 5));  // configured: keeps out of it
    PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
    LssIdentity id;
    bool found = false;
    const tnet::Outcome o = lss.fastscan(id, found);
    const long frames = lss.framesSent();
    peer.finish(access);
    ASSERT_TRUE(o.ok) << o.text;
    ASSERT_TRUE(found);
    EXPECT_EQ(id.vendor, 0x1A3u);
    EXPECT_EQ(id.product, 0x20304u);
    EXPECT_EQ(id.revision, 0x10000u);
    EXPECT_EQ(id.serial, 0x8000FFFFu);
    // The reset, 31 bits and at most two confirmations per part, and the
    // four inquiries that read the identity back.
    EXPECT_LE(frames, 1 + 4 * 33 + 4);
    EXPECT_TRUE(slaves->all[0].configurationState());
    EXPECT_FALSE(slaves->all[1].configurationState());
}

TEST_F(LssScanTest, ALateAnswerToAConfirmationDoesNotFalsifyTheIdentity)
{
    // The slave answers the step that confirms the product code with its
    // last bit clear only together with the next request, as a slow machine
    // makes it: silence first, then an answer to the step with the bit set,
    // which the slave (already on the revision) does not answer itself.
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(0x42));
    auto held = std::make_shared<std::vector<can_frame>>();
    auto heldOnce = std::make_shared<bool>(false);
    PeerThread peer(bus, [slaves, held, heldOnce](const can_frame &f, std::vector<can_frame> &out) {
        out.insert(out.end(), held->begin(), held->end());
        held->clear();
        std::vector<can_frame> now;
        (*slaves)(f, now);
        const bool productConfirmClear
            = f.can_id == 0x7E5 && f.data[0] == 0x51 && f.data[5] == 0 && f.data[6] == 1 && (f.data[1] & 1) == 0;
        if (productConfirmClear && !now.empty() && !*heldOnce) {
            *heldOnce = true;
            *held = now;
        } else {
            out.insert(out.end(), now.begin(), now.end());
        }
    });
    LssIdentity id;
    bool found = false;
    const tnet::Outcome o = lss.fastscan(id, found);
    peer.finish(access);
    ASSERT_TRUE(*heldOnce);
    ASSERT_TRUE(o.ok) << o.text;
    ASSERT_TRUE(found);
    EXPECT_EQ(id.vendor, 0x1A3u);
    EXPECT_EQ(id.product, 0x20304u);
    EXPECT_EQ(id.revision, 0x10000u);
    EXPECT_EQ(id.serial, 0x42u);
    EXPECT_TRUE(slaves->all[0].configurationState());
}

TEST_F(LssScanTest, FastscanWithNobodyUnconfiguredFindsNothing)
{
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(1, 3));
    PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
    LssIdentity id;
    bool found = true;
    const tnet::Outcome o = lss.fastscan(id, found);
    const auto &seen = peer.finish(access);
    EXPECT_TRUE(o.ok);
    EXPECT_FALSE(found);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(same(seen[0], master({0x51, 0, 0, 0, 0, 0x80, 0, 0})));
}

TEST_F(LssScanTest, TwoSlavesAnsweringAtOnceCountAsOneAnswer)
{
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(0x20));
    slaves->all.push_back(makeSlave(0x21));
    PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
    bool found = false;
    EXPECT_TRUE(lss.identifyNonConfigured(found).ok);
    EXPECT_TRUE(found);
    EXPECT_TRUE(
        lss.identifyRemote(LssIdentity{0x1A3, 0x20304, 0, 0}, LssIdentity{0x1A3, 0x20304, 0xFFFFFFFF, 0xFF}, found).ok);
    EXPECT_TRUE(found);
    peer.finish(access);
}

TEST_F(LssScanTest, AssignGivesConsecutiveNodeIdsStoresAndResets)
{
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(0x300));
    slaves->all.push_back(makeSlave(0x100));
    slaves->all.push_back(makeSlave(0x200));
    slaves->all.push_back(makeSlave(0x050, 4));  // has its node-id already
    auto resets = std::make_shared<int>(0);
    PeerThread peer(bus, [slaves, resets](const can_frame &f, std::vector<can_frame> &out) {
        if (f.can_id == 0 && f.can_dlc == 2 && f.data[0] == 0x81 && f.data[1] == 0)
            ++*resets;
        (*slaves)(f, out);
    });
    std::vector<tnet::LssAssigned> done;
    const tnet::Outcome o = lss.assign(10, done);
    peer.finish(access);
    ASSERT_TRUE(o.ok) << o.text;
    ASSERT_EQ(done.size(), 3u);
    const uint32_t serials[] = {0x100, 0x200, 0x300};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].identity.serial, serials[i]);
        EXPECT_EQ(done[i].node, 10 + i);
    }
    EXPECT_EQ(slaves->all[0].storedNodeId(), 12);
    EXPECT_EQ(slaves->all[1].storedNodeId(), 10);
    EXPECT_EQ(slaves->all[2].storedNodeId(), 11);
    EXPECT_EQ(slaves->all[3].storedNodeId(), 255);
    EXPECT_EQ(*resets, 1);
}

TEST_F(LssScanTest, AssignStopsAtAStoreErrorWithoutAReset)
{
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(0x100));
    slaves->all.back().setStoreError(2);
    auto resets = std::make_shared<int>(0);
    PeerThread peer(bus, [slaves, resets](const can_frame &f, std::vector<can_frame> &out) {
        if (f.can_id == 0)
            ++*resets;
        (*slaves)(f, out);
    });
    std::vector<tnet::LssAssigned> done;
    const tnet::Outcome o = lss.assign(10, done);
    peer.finish(access);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("storage media access error"), std::string::npos) << o.text;
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(slaves->all[0].storedNodeId(), 255);
    EXPECT_EQ(*resets, 0);
}

}  // namespace
