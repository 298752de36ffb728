// The Values tool bar of a document in the main window: it follows the
// interface session the main window makes on Initialize and makes again when
// the interface is initialised anew, over the bus and then over the gateway.
#include "tests/app_interface/interface_fixture.h"

#include "app/MDIWindow.h"
#include "app/NetSession.h"
#include "app/ValueStore.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

namespace {

class ValuesInMainWindow : public InterfaceTest
{
protected:
    static bool readAllAndWait(CMDIWindow* document)
    {
        QAction* readAll = document->findChild<QAction*>("values read all");
        if (readAll == nullptr || !readAll->isEnabled())
            return false;
        readAll->trigger();
        QElapsedTimer guard;
        guard.start();
        while (document->isValuesJobRunning() && guard.elapsed() < 20000)
            QTest::qWait(10);
        return !document->isValuesJobRunning();
    }
};

TEST_F(ValuesInMainWindow, TheToolBarFollowsTheInterfaceSession)
{
    initialize(busName());
    ASSERT_NE(CNetSession::current(), nullptr);
    CMDIWindow* document = openConnected(true);
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(document->isConnected());
    QAction* readAll = document->findChild<QAction*>("values read all");
    ASSERT_NE(readAll, nullptr);
    EXPECT_TRUE(readAll->isEnabled()) << readAll->toolTip().toStdString();
    ASSERT_TRUE(readAllAndWait(document));
    EXPECT_GT(document->values().count(CValueStore::stateRead), 25);

    // A new Initialize ends the session and makes another one; the document
    // keeps the facade object and goes on with the new session.
    initialize(gatewayName());
    ASSERT_NE(CNetSession::current(), nullptr);
    flush();
    EXPECT_TRUE(readAll->isEnabled()) << readAll->toolTip().toStdString();
    const int before = document->values().count(CValueStore::stateRead);
    ASSERT_TRUE(readAllAndWait(document));
    EXPECT_EQ(document->values().count(CValueStore::stateRead), before);
    EXPECT_EQ(document->values().count(CValueStore::stateFailed), 0);
}

}  // namespace

namespace {

// After a failed Initialize the tool bar says there is no interface; the
// next successful one gives it back, values read before or not.
TEST_F(ValuesInMainWindow, ASuccessfulInitializeAfterAFailedOneGivesTheValuesBack)
{
    initialize(busName());
    CMDIWindow* document = openConnected(true);
    ASSERT_NE(document, nullptr);
    auto* state = document->findChild<QLabel*>("values state text label");
    ASSERT_NE(state, nullptr);
    QAction* readAll = document->findChild<QAction*>("values read all");
    ASSERT_NE(readAll, nullptr);
    for (bool withValues : {false, true}) {
        SCOPED_TRACE(withValues ? "values read before" : "no values read");
        if (withValues) {
            ASSERT_TRUE(readAllAndWait(document));
        }
        QString caption, text;
        initialize(QString("127.0.0.1:%1").arg(closedPort()), &caption, &text);
        ASSERT_EQ(CNetSession::current(), nullptr);
        flush();
        EXPECT_EQ(state->text(), QString("No interface: no values"));
        EXPECT_FALSE(readAll->isEnabled());

        initialize(busName());
        ASSERT_NE(CNetSession::current(), nullptr);
        flush();
        EXPECT_NE(state->text(), QString("No interface: no values"));
        EXPECT_TRUE(state->text().contains("#5") || state->text().contains("read")) << state->text().toStdString();
        EXPECT_TRUE(readAll->isEnabled()) << readAll->toolTip().toStdString();
    }
}

}  // namespace
