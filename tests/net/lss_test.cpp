// The layer setting services master of the commissioning library against
// peers on a virtual bus: scripted answers, frame by frame, and the
// simulator's own slave logic for fastscan and the assignment of node-ids.
#include <gtest/gtest.h>

#include <linux/can.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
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
    // Configure and store ask the node-id first: one device answers.
    const Script::Step askNode = {master({0x5E}), {slave({0x5E, 255})}};
    EXPECT_TRUE(
        scripted({askNode, {master({0x11, 10}), {slave({0x11, 0})}}}, [&] { return lss.configureNodeId(10); }).ok);
    EXPECT_TRUE(
        scripted({askNode, {master({0x11, 255}), {slave({0x11, 0})}}}, [&] { return lss.configureNodeId(255); }).ok);
    EXPECT_TRUE(scripted({askNode, {master({0x13, 0x00, 0x03}), {slave({0x13, 0})}}}, [&] {
                    return lss.configureBitTiming(3);
                }).ok);
    EXPECT_TRUE(scripted({{master({0x15, 0xF4, 0x01}), {}}}, [&] { return lss.activateBitTiming(500); }).ok);
    EXPECT_TRUE(scripted({askNode, {master({0x17}), {slave({0x17, 0})}}}, [&] { return lss.store(); }).ok);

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
        const tnet::Outcome o = scripted({{master({0x5E}), {slave({0x5E, 5})}}, {c.request, {c.reply}}}, c.service);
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
    // No answer at all (neither to the node-id inquiry before).
    tnet::Outcome o = scripted({{master({0x5E}), {}}, {master({0x17}), {}}}, [&] { return lss.store(); });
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
    // Two that answer alike are two all the same.
    o = scripted({{master({0x5A}), {slave({0x5A, 1}), slave({0x5A, 1})}}}, [&] {
        LssIdentity id;
        return lss.inquireIdentity(id);
    });
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("2 devices answered the vendor-id inquiry"), std::string::npos) << o.text;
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

TEST_F(LssScanTest, ALateAnswerToABitStepCostsARestartNotAWrongIdentity)
{
    // The answer to the step that tests bit 20 of the vendor id (clear)
    // comes only with the next request: the bit reads as set, the late
    // answer as the next bit clear, the scan loses the device and starts
    // again from the reset, and finds the right identity.
    auto slaves = std::make_shared<Slaves>();
    slaves->all.push_back(makeSlave(0x42));
    auto held = std::make_shared<std::vector<can_frame>>();
    auto heldOnce = std::make_shared<bool>(false);
    auto resets = std::make_shared<int>(0);
    PeerThread peer(bus, [slaves, held, heldOnce, resets](const can_frame &f, std::vector<can_frame> &out) {
        out.insert(out.end(), held->begin(), held->end());
        held->clear();
        std::vector<can_frame> now;
        (*slaves)(f, now);
        if (f.data[0] == 0x51 && f.data[5] == 0x80)
            ++*resets;
        const bool vendorBit20 = f.can_id == 0x7E5 && f.data[0] == 0x51 && f.data[5] == 20 && f.data[6] == 0;
        if (vendorBit20 && !now.empty() && !*heldOnce) {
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
    EXPECT_EQ(*resets, 2);
    EXPECT_TRUE(id == (LssIdentity{0x1A3, 0x20304, 0x10000, 0x42})) << tnet::lssIdentityText(id);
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

// The frames on identifier 0 (NMT) among those the master sent.
std::vector<can_frame> nmtFrames(const std::vector<can_frame> &seen)
{
    std::vector<can_frame> nmt;
    for (const can_frame &f : seen)
        if (f.can_id == 0)
            nmt.push_back(f);
    return nmt;
}

bool sent(const std::vector<can_frame> &seen, uint8_t cs)
{
    for (const can_frame &f : seen)
        if (f.can_id == 0x7E5 && f.data[0] == cs)
            return true;
    return false;
}

// Slaves that boot up (0x700 + node-id, 0x00) when they take their new
// node-id on leaving the configuration state, or only when a reset
// communication addressed to that node-id comes.
struct BootingSlaves : Slaves {
    bool bootsByItself = true;
    void operator()(const can_frame &f, std::vector<can_frame> &out)
    {
        std::vector<uint8_t> before;
        for (auto &s : all)
            before.push_back(s.activeNodeId());
        Slaves::operator()(f, out);
        for (size_t i = 0; i < all.size(); ++i) {
            const uint8_t node = all[i].activeNodeId();
            const bool took = bootsByItself && before[i] == 255 && node != 255;
            const bool reset = !bootsByItself && f.can_id == 0 && f.can_dlc == 2 && f.data[0] == 0x82
                               && f.data[1] == node && node != 255;
            if (took || reset)
                out.push_back(Peer::frame(0x700 + node, {0x00}));
        }
    }
};

TEST_F(LssScanTest, AssignGivesConsecutiveNodeIdsStoresAndBootsWithoutNmtToEveryNode)
{
    // Devices that boot up with their node-id when they leave the
    // configuration state get no NMT command at all; the others a reset
    // communication addressed to their new node-id, never to every node.
    for (const bool bootsByItself : {true, false}) {
        auto slaves = std::make_shared<BootingSlaves>();
        slaves->bootsByItself = bootsByItself;
        slaves->all.push_back(makeSlave(0x300));
        slaves->all.push_back(makeSlave(0x100));
        slaves->all.push_back(makeSlave(0x200));
        slaves->all.push_back(makeSlave(0x050, 4));  // has its node-id already
        PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
        std::vector<tnet::LssAssigned> done;
        const tnet::Outcome o = lss.assign(10, done);
        const auto &seen = peer.finish(access);
        ASSERT_TRUE(o.ok) << o.text;
        ASSERT_EQ(done.size(), 3u);
        const uint32_t serials[] = {0x100, 0x200, 0x300};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(done[i].identity.serial, serials[i]);
            EXPECT_EQ(done[i].node, 10 + i);
            EXPECT_TRUE(done[i].bootedUp) << i;
        }
        EXPECT_EQ(slaves->all[0].storedNodeId(), 12);
        EXPECT_EQ(slaves->all[1].storedNodeId(), 10);
        EXPECT_EQ(slaves->all[2].storedNodeId(), 11);
        EXPECT_EQ(slaves->all[3].storedNodeId(), 255);
        EXPECT_EQ(slaves->all[0].activeNodeId(), 12);
        EXPECT_EQ(slaves->all[3].activeNodeId(), 4);
        const std::vector<can_frame> nmt = nmtFrames(seen);
        if (bootsByItself) {
            EXPECT_TRUE(nmt.empty()) << tessaro_test::frame_text(nmt.front());
        } else {
            ASSERT_EQ(nmt.size(), 3u);
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(same(nmt[i], Peer::frame(0, {0x82, uint8_t(10 + i)}))) << tessaro_test::frame_text(nmt[i]);
        }
    }
}

TEST_F(LssScanTest, AssignFindsDevicesInTheOrderOfTheirIdentities)
{
    // After the first device, assign takes shortcuts from the identity it
    // found last: parts equal to it, bits it has set.  Identities that
    // share and differ in each part come out in order all the same.
    const std::vector<std::array<uint32_t, 4>> sets[] = {
        {{0x1A3, 0x20304, 0x10000, 0x300}, {0x1A3, 0x20304, 0x10000, 0x100}, {0x1A3, 0x20304, 0x10000, 0x2FF}},
        {{0x1A3, 0x20304, 0x10001, 0},
         {0x1A4, 0, 0, 0},
         {0x1A3, 0x20305, 0x10000, 1},
         {0x1A3, 0x20304, 0x10000, 5},
         {0x1A2, 7, 3, 1}},
    };
    for (const auto &set : sets) {
        auto slaves = std::make_shared<BootingSlaves>();
        for (const auto &i : set) {
            const uint32_t id[4] = {i[0], i[1], i[2], i[3]};
            slaves->all.emplace_back(id, 255);
        }
        PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
        std::vector<tnet::LssAssigned> done;
        const tnet::Outcome o = lss.assign(20, done);
        peer.finish(access);
        ASSERT_TRUE(o.ok) << o.text;
        auto sorted = set;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(done.size(), sorted.size());
        for (size_t k = 0; k < sorted.size(); ++k) {
            const LssIdentity &id = done[k].identity;
            EXPECT_EQ((std::array<uint32_t, 4>{id.vendor, id.product, id.revision, id.serial}), sorted[k]) << k;
            EXPECT_EQ(done[k].node, 20 + int(k));
        }
    }
}

TEST_F(LssScanTest, AssignSkipsNodeIdsThatADeviceAnswersAt)
{
    // Node 11 is taken: its device answers the SDO read of 0x1000.
    auto slaves = std::make_shared<BootingSlaves>();
    slaves->all.push_back(makeSlave(0x100));
    slaves->all.push_back(makeSlave(0x200));
    PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) {
        if (f.can_id == 0x60B && f.data[0] == 0x40)
            out.push_back(Peer::frame(0x58B, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x00, 0x00}));
        (*slaves)(f, out);
    });
    std::vector<tnet::LssAssigned> done;
    const tnet::Outcome o = lss.assign(10, done);
    const auto &seen = peer.finish(access);
    ASSERT_TRUE(o.ok) << o.text;
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].node, 10);
    EXPECT_EQ(done[1].node, 12);
    EXPECT_EQ(slaves->all[1].storedNodeId(), 12);
    // Reads that got no answer are not aborted.
    for (const can_frame &f : seen)
        EXPECT_FALSE((f.can_id & 0x780) == 0x600 && f.data[0] == 0x80) << tessaro_test::frame_text(f);
}

TEST_F(LssScanTest, AssignStopsAtAStoreErrorAndLeavesTheDeviceUnconfigured)
{
    auto slaves = std::make_shared<BootingSlaves>();
    slaves->all.push_back(makeSlave(0x100));
    slaves->all.back().setStoreError(2);
    PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
    std::vector<tnet::LssAssigned> done;
    const tnet::Outcome o = lss.assign(10, done);
    const auto &seen = peer.finish(access);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("storage media access error"), std::string::npos) << o.text;
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(slaves->all[0].storedNodeId(), 255);
    // Its node-id is taken back before it leaves the configuration state.
    EXPECT_EQ(slaves->all[0].activeNodeId(), 255);
    EXPECT_EQ(slaves->all[0].pendingNodeId(), 255);
    EXPECT_FALSE(slaves->all[0].configurationState());
    EXPECT_TRUE(nmtFrames(seen).empty());
}

TEST_F(LssScanTest, TwoDevicesOfOneIdentityGetNothing)
{
    // Both answer every fastscan step and both reach the configuration
    // state: the read-back shows two, and nothing is configured or stored.
    auto slaves = std::make_shared<BootingSlaves>();
    slaves->all.push_back(makeSlave(0x77));
    slaves->all.push_back(makeSlave(0x77));
    PeerThread peer(bus, [slaves](const can_frame &f, std::vector<can_frame> &out) { (*slaves)(f, out); });
    LssIdentity id;
    bool found = true;
    tnet::Outcome o = lss.fastscan(id, found);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(found);
    EXPECT_NE(o.text.find("2 devices answered the vendor-id inquiry"), std::string::npos) << o.text;
    std::vector<tnet::LssAssigned> done;
    o = lss.assign(12, done);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("more than one device"), std::string::npos) << o.text;
    EXPECT_TRUE(done.empty());

    // Both in the configuration state by a selective switch or by switch
    // global: configure and store send nothing.
    o = lss.switchSelective(LssIdentity{0x1A3, 0x20304, 0x10000, 0x77});
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("2 devices with"), std::string::npos) << o.text;
    ASSERT_TRUE(lss.switchGlobal(true).ok);
    const std::pair<const char *, std::function<tnet::Outcome()>> services[] = {
        {"configure node-id", [&] { return lss.configureNodeId(12); }},
        {"configure bit timing", [&] { return lss.configureBitTiming(3); }},
        {"store configuration", [&] { return lss.store(); }},
    };
    for (const auto &service : services) {
        o = service.second();
        EXPECT_FALSE(o.ok) << service.first;
        EXPECT_NE(o.text.find(std::string("2 devices answered the node-id inquiry before ") + service.first),
                  std::string::npos)
            << o.text;
    }
    ASSERT_TRUE(lss.switchGlobal(false).ok);
    const auto &seen = peer.finish(access);
    for (const uint8_t cs : {0x11, 0x13, 0x17})
        EXPECT_FALSE(sent(seen, cs)) << int(cs);
    // The failed read-back after fastscan and the selective switch that two
    // answered switch every device back to waiting at once.
    auto at = [&](const can_frame &f, size_t from) {
        for (size_t i = from; i < seen.size(); ++i)
            if (same(seen[i], f))
                return i;
        return seen.size();
    };
    const size_t firstInquiry = at(master({0x5A}), 0);
    EXPECT_EQ(at(master({0x04, 0x00}), 0), firstInquiry + 1);
    const size_t selective = at(master({0x43, 0x77}), 0);
    ASSERT_LT(selective, seen.size());
    EXPECT_TRUE(same(seen[selective + 1], master({0x04, 0x00})));
    for (const auto &s : slaves->all) {
        EXPECT_EQ(s.pendingNodeId(), 255);
        EXPECT_EQ(s.activeNodeId(), 255);
        EXPECT_EQ(s.storedNodeId(), 255);
        EXPECT_EQ(s.pendingBitTiming(), -1);
    }
}

TEST_F(LssScanTest, AParticipantThatNeverTellsItsIdentityIsNoDevice)
{
    // It answers every fastscan step and acknowledges configure and store,
    // but never an inquiry: fastscan and assign fail, nothing is sent to
    // configure or store.
    auto acks = std::make_shared<int>(0);
    PeerThread peer(bus, [acks](const can_frame &f, std::vector<can_frame> &out) {
        if (f.can_id != 0x7E5)
            return;
        if (f.data[0] == 0x51)
            out.push_back(slave({0x4F}));
        if (f.data[0] == 0x11 || f.data[0] == 0x17) {
            ++*acks;
            out.push_back(slave({f.data[0], 0}));
        }
    });
    LssIdentity id;
    bool found = true;
    tnet::Outcome o = lss.fastscan(id, found);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(found);
    EXPECT_NE(o.text.find("reading it back failed: no answer to the vendor-id inquiry"), std::string::npos) << o.text;
    std::vector<tnet::LssAssigned> done;
    o = lss.assign(10, done);
    const auto &seen = peer.finish(access);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.text.find("reading it back failed"), std::string::npos) << o.text;
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(*acks, 0);
    EXPECT_TRUE(nmtFrames(seen).empty());
}

}  // namespace
