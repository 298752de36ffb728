// The background network session of the window, end to end: two simulated
// nodes on the test's own virtual bus (and the simulator's gateway), a facade
// initialised as the Initialize command does, jobs run on the session's
// thread while this thread keeps using the facade.
#include "tests/support/qt_test_main.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bus.h"

#include "access/CANopenAccess.h"
#include "access/InterfaceName.h"
#include "app/NetSession.h"
#include "net/Network.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using simtest::SimProcess;

namespace {

// Each test starts a simulator process with nodes 5 and 6, initialises one facade over the test's
// bus or the simulator's gateway, and builds a session on that facade. Jobs handed to run()
// execute away from the test's thread; what they find comes back as signals or as closures passed
// to post(), so the tests wait with the QTRY macros, which keep the event loop turning. start()
// has to come first in a test, because neither the simulator nor the session exists before it.
// Teardown releases session, facade and simulator in the reverse of that order.
const std::string kDemo = TESSARO_SOURCE_DIR "/examples/tessaro-demo.eds";

class NetSessionTest : public ::testing::Test
{
protected:
    // Brings up nodes 5 and 6 (extra simulator arguments appended) and
    // initialises the facade on the bus, or on the gateway when asked.
    void start(bool gateway, std::vector<std::string> extra = {})
    {
        // Both nodes load the same data sheet. Port 0 lets the system choose a free gateway port,
        // which is read back from the ready text below.
        std::vector<std::string> args{"--bus",  m_bus.name(), "--node",    "5=" + kDemo,
                                      "--node", "6=" + kDemo, "--gateway", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim = std::make_unique<SimProcess>(args);
        const std::string ready = m_sim->waitReady();
        ASSERT_NE(ready, "") << m_sim->errors();
        const std::string name = gateway ? "localhost:" + std::to_string(SimProcess::portOf(ready)) : m_bus.name();
        _can_param can;
        _top_param top;
        presetInterfaceParams(&can, &top);
        const short library = classifyInterfaceName(name.c_str(), &can, &top);
        // The facade takes an untyped pointer, so the classified library decides which of the two
        // structures it must point to; the other one would be read with the wrong layout.
        void* param
            = library == CCANopenAccess::libCANopenOverTcpIp ? static_cast<void*>(&top) : static_cast<void*>(&can);
        ASSERT_TRUE(m_access.initialize(library, -1, param, 0)) << m_access.getErrorText();
        m_session = std::make_unique<CNetSession>(m_access, gateway, QString::fromStdString(name));
    }

    void TearDown() override
    {
        // The session ends before the facade it works on is terminated, and the simulator stops
        // last so that the nodes are still there while both shut down.
        m_session.reset();
        m_access.terminate();
        m_sim.reset();
    }

    tessaro_test::TestBus m_bus;
    std::unique_ptr<SimProcess> m_sim;
    CCANopenAccess m_access;
    std::unique_ptr<CNetSession> m_session;
};

TEST_F(NetSessionTest, ScanJobReportsProgressAndPostsItsResultToThisThread)
{
    start(false);
    // The spies are connected before run(), since a signal emitted earlier than its spy would be
    // lost.
    QSignalSpy started(m_session.get(), &CNetSession::jobStarted);
    QSignalSpy progress(m_session.get(), &CNetSession::jobProgress);
    QSignalSpy finished(m_session.get(), &CNetSession::jobFinished);
    std::vector<int> nodes;
    bool onThisThread = false;
    const int id = m_session->run("Scan Nodes", [&](CNetJob& job) {
        const auto found = job.net().scan(200, [&](size_t done, size_t total) { job.progress(done, total); });
        std::vector<int> ids;
        for (const auto& n : found)
            ids.push_back(n.node);
        // The ids are captured by value because the closure runs after the job's own local list
        // may be gone. The test's variables are captured by reference and written on the test's
        // thread, so they need no lock.
        job.post([&, ids] {
            nodes = ids;
            onThisThread = QThread::currentThread() == qApp->thread();
        });
    });
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    // Argument 0 is the id that run() returned; argument 1 tells whether the job was cancelled.
    EXPECT_EQ(finished.at(0).at(0).toInt(), id);
    EXPECT_FALSE(finished.at(0).at(1).toBool());
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(1).toString(), QString("Scan Nodes"));
    EXPECT_GT(progress.count(), 0);
    // The posted closure is waited for separately, so the test assumes no order between it and the
    // finished signal.
    QTRY_COMPARE_WITH_TIMEOUT(nodes, (std::vector<int>{5, 6}), 20000);
    EXPECT_TRUE(onThisThread);
    EXPECT_FALSE(m_session->isBusy());
}

TEST_F(NetSessionTest, FramesOnTheBusReachTheWindowWithTheirTime)
{
    start(false);
    QSignalSpy frames(m_session.get(), &CNetSession::framesArrived);
    tessaro_test::Peer peer(m_bus);
    // Taken before sending, so it is a lower bound for the time stamped on the frame.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(peer.send(0x185, {1, 2, 3}));
    ASSERT_TRUE(peer.send(0x080, {}));
    std::vector<CNetFrame> seen;
    // Each retry moves the wanted frames from the spy into the list and then clears the spy, so no
    // frame is counted twice. One signal may carry both frames or two signals one each; either way
    // the list ends with two, in arrival order, which the index checks below rely on.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto& args : frames)
                for (const CNetFrame& f : args.at(0).value<QVector<CNetFrame>>())
                    if (f.frame.id == 0x185 || f.frame.id == 0x080)  // not the nodes' boot-ups
                        seen.push_back(f);
            frames.clear();
            return seen.size() >= 2;
        }(),
        20000);
    EXPECT_EQ(seen[0].frame.id, 0x185u);
    EXPECT_EQ(seen[0].frame.length, 3);
    EXPECT_EQ(seen[0].frame.data[2], 3);
    EXPECT_EQ(seen[1].frame.id, 0x080u);
    EXPECT_GE(seen[0].time, before);
}

TEST_F(NetSessionTest, EachThreadReadsTheCodesOfItsOwnCalls)
{
    start(false);
    // This thread's read fails with an abort; the session's reads succeed
    // meanwhile and do not overwrite what this thread sees.
    BYTE data[4];
    short length = 0;
    EXPECT_FALSE(m_access.read(5, 0x7777, 0, &length, data, sizeof data));
    EXPECT_EQ(m_access.getLastAbort(), 0x06020000L);
    // Counted on the session's thread and read on this one, hence atomic.
    std::atomic<int> ok{0};
    QSignalSpy finished(m_session.get(), &CNetSession::jobFinished);
    m_session->run("Read", [&](CNetJob& job) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 20; ++i)
            if (job.net().read(6, 0x1000, 0, bytes).ok)
                ++ok;
    });
    // Both threads use the bus at once.
    for (int i = 0; i < 20; ++i) {
        SDO_t_UNSIGNED32 type = 0;
        EXPECT_TRUE(m_access.readUnsigned32(5, 0x1000, 0, &type)) << m_access.getErrorText();
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    EXPECT_EQ(ok.load(), 20);
    // After twenty good reads the same failing read must set this thread's abort state again.
    EXPECT_FALSE(m_access.read(5, 0x7777, 0, &length, data, sizeof data));
    EXPECT_TRUE(m_access.isSDOAborted());
}

TEST_F(NetSessionTest, CancelStopsTheRunningJobAndDropsTheQueuedOnes)
{
    start(false, {"--delay", "300"});
    QSignalSpy finished(m_session.get(), &CNetSession::jobFinished);
    std::atomic<int> reads{0};
    const int running = m_session->run("Read All", [&](CNetJob& job) {
        std::vector<uint8_t> bytes;
        // The job tests the flag before each read; without that test it would go on to all 1000
        // reads.
        for (int i = 0; i < 1000 && !job.cancelled(); ++i) {
            job.net().read(5, 0x1000, 0, bytes);
            ++reads;
        }
    });
    bool queuedRan = false;
    const int queued = m_session->run("Scan Nodes", [&](CNetJob&) { queuedRan = true; });
    // One completed read proves that the first job is really running, so cancel() meets one
    // running and one queued job.
    QTRY_VERIFY_WITH_TIMEOUT(reads.load() >= 1, 20000);
    m_session->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    // The ids are compared as a set, because either job may report its end first.
    QList<int> ids{finished.at(0).at(0).toInt(), finished.at(1).at(0).toInt()};
    EXPECT_TRUE(ids.contains(running) && ids.contains(queued));
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_TRUE(finished.at(1).at(1).toBool());
    EXPECT_FALSE(queuedRan);
    EXPECT_LT(reads.load(), 1000);
    // The session takes new work afterwards.
    QSignalSpy again(m_session.get(), &CNetSession::jobFinished);
    // An empty job is enough: its cancelled flag must be false, which shows that cancel() does not
    // stick to later work.
    m_session->run("Read", [](CNetJob&) {});
    QTRY_COMPARE_WITH_TIMEOUT(again.count(), 1, 20000);
    EXPECT_FALSE(again.at(0).at(1).toBool());
}

TEST_F(NetSessionTest, TransfersOfTheWindowAndOfJobsAreAnnounced)
{
    start(false);
    QSignalSpy transfers(m_session.get(), &CNetSession::transferDone);
    CNetTransfer mine;
    mine.node = 5;
    mine.index = 0x7777;
    mine.result = "0x06020000 Object does not exist in the object dictionary.";
    mine.origin = "Read";
    // A static call without a session object must still reach the signal of the living session.
    CNetSession::logTransfer(mine);
    m_session->run("Read All", [](CNetJob& job) {
        CNetTransfer r;
        r.node = 6;
        r.index = 0x1000;
        r.ok = true;
        r.result = "OK";
        job.transfer(r);
    });
    QTRY_COMPARE_WITH_TIMEOUT(transfers.count(), 2, 20000);
    const auto first = transfers.at(0).at(0).value<CNetTransfer>();
    EXPECT_EQ(first.index, 0x7777);
    // The test sets no time itself, yet the record must arrive with one.
    EXPECT_GT(first.time, 0);
    EXPECT_EQ(transfers.at(1).at(0).value<CNetTransfer>().node, 6);
    m_session.reset();
    CNetSession::logTransfer(mine);  // no session: nothing happens
}

TEST_F(NetSessionTest, AGatewayWithoutFrameServiceIsReportedOnce)
{
    start(true, {"--strict-gateway"});
    QSignalSpy missing(m_session.get(), &CNetSession::frameServiceMissing);
    QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 1, 20000);
    EXPECT_FALSE(m_session->hasFrameService());
    EXPECT_FALSE(m_session->frameServiceText().isEmpty());
    // Jobs still run: one read per node-id finds the nodes.
    std::vector<int> nodes;
    m_session->run("Scan Nodes", [&](CNetJob& job) {
        std::vector<int> ids;
        for (const auto& n : job.net().scan(100))
            ids.push_back(n.node);
        job.post([&, ids] { nodes = ids; });
    });
    // The limit is three times the usual one, as asking one node-id after another takes longer.
    QTRY_COMPARE_WITH_TIMEOUT(nodes, (std::vector<int>{5, 6}), 60000);
    // Keeps the event loop running a little longer so that a second report would be caught by the
    // count below.
    QTest::qWait(100);
    EXPECT_EQ(missing.count(), 1);
}

}  // namespace
