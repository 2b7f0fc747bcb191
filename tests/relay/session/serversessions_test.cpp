// tests/relay/session/serversessions_test.cpp -- the server-session pool and its idle monitors with
// a real destination on 127.0.0.1: reuse by destination, MaxSessionCount, idle time-out and
// keep-alive cadence on a pinned clock, a destination that goes away, failed configuration,
// termination with sessions still held, and many client threads at once.
#include "line_product.h"

#include "relay/string_utils/clock.h"
#include "relay/xsocket/xsocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lineproduct;

namespace {

const char* const kSectionD1 = "Destination D1";
const char* const kSectionD2 = "Destination D2";
const time_t kPinnedNow = 1700000000;

class PoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CXSocket::initialize(0); }

    void SetUp() override
    {
        m_log.clear();
        for (const char* section : {kSectionD1, kSectionD2}) {
            m_cfg.setValue(section, "Address", "127.0.0.1");
            m_cfg.setValue(section, "Port", std::to_string(m_peer.port()));
            m_cfg.setValue(section, "ReadWriteTimeout", "5");
            m_cfg.setValue(section, "IdleTime", "30");
        }
        m_client = std::make_unique<LineClientSession>(-1, 3, &m_log, &m_cfg, "Listener", nullptr);
        m_client->configure();
        m_baseline = CServerSession::getActiveSessionCount();
    }
    void TearDown() override
    {
        m_pool.terminateSessions();
        // Idle monitors let go of their sessions within a tick of the termination.
        EXPECT_TRUE(
            eventually([&] { return CServerSession::getActiveSessionCount() == m_baseline; }, std::chrono::seconds(5)));
    }

    std::shared_ptr<LineServerSession> take(const char* destination, int sessionId)
    {
        const std::string section = std::string("Destination ") + destination;
        return std::static_pointer_cast<LineServerSession>(
            m_pool.getActiveSession(destination, sessionId, section.c_str(), m_client.get()));
    }
    // What a client session does when it lets a session go after its work.
    static void release(std::shared_ptr<LineServerSession>& session)
    {
        session->setClient(nullptr);
        session->idle();
        session.reset();
    }
    // Generous: under ThreadSanitizer on two busy cores the idle monitor can take seconds to run.
    static bool becomes(const std::shared_ptr<CServerSession>& session, sessionStatus status)
    {
        return eventually([&] { return session->getStatus() == status; }, std::chrono::seconds(20));
    }
    int count(const std::string& needle) { return m_log.count(needle); }

    RecordingLogger& m_log = sharedLog();
    CConfig m_cfg;
    LinePeer m_peer;
    LinePool m_pool{&m_log, &m_cfg};
    std::unique_ptr<LineClientSession> m_client;
    int m_baseline = 0;
};

TEST_F(PoolTest, IdleSessionOfTheSameDestinationIsReusedWithItsConnection)
{
    auto first = take("D1", 11);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->getError(), 0UL);
    CServerSession* raw = first.get();
    std::shared_ptr<CServerSession> watch = first;
    release(first);
    ASSERT_TRUE(becomes(watch, sessionIdle));
    watch.reset();

    auto second = take("D1", 12);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), raw);
    EXPECT_EQ(second->getStatus(), sessionActive);
    EXPECT_EQ(second->getSessionId(), 12);
    EXPECT_EQ(second->getClient(), m_client.get());
    EXPECT_EQ(count("Found idle server session from session 11"), 1);
    EXPECT_EQ(count("Server session activated"), 1);

    // The kept connection still carries requests. Counted after this exchange: the peer's accept
    // runs on its own thread and may trail the client's connect.
    m_client->getInputPayload()->str("again\n");
    ASSERT_EQ(second->sendRequest(), 0UL);
    ASSERT_EQ(second->recvResponse(), 0UL);
    EXPECT_EQ(second->getInputPayload()->str(), "ECHO:again\n");
    EXPECT_EQ(m_peer.connections(), 1);
}

TEST_F(PoolTest, HeldSessionIsNotHandedOutTwice)
{
    auto first = take("D1", 11);
    auto second = take("D1", 12);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(m_pool.getSessionCount(), 2U);
}

// Destination ids longer than a short name buffer, equal in their first 40 characters: each must
// read its own section and be reused only for itself.
TEST_F(PoolTest, LongDestinationIdsKeepTheirOwnSections)
{
    const std::string common(40, 'L');
    const std::string reachable = common + "A";
    const std::string refused = common + "B";
    m_cfg.setValue(("Destination " + reachable).c_str(), "Address", "127.0.0.1");
    m_cfg.setValue(("Destination " + reachable).c_str(), "Port", std::to_string(m_peer.port()));
    m_cfg.setValue(("Destination " + reachable).c_str(), "IdleTime", "30");
    m_cfg.setValue(("Destination " + refused).c_str(), "Address", "127.0.0.1");
    m_cfg.setValue(("Destination " + refused).c_str(), "Port", std::to_string(loopback::closedPort()));

    auto good = take(reachable.c_str(), 11);
    auto bad = take(refused.c_str(), 12);
    ASSERT_TRUE(good && bad);
    EXPECT_EQ(good->getError(), 0UL);
    EXPECT_EQ(bad->getError(), static_cast<unsigned long>(ECONNREFUSED));
    std::shared_ptr<CServerSession> watch = good;
    release(good);
    ASSERT_TRUE(becomes(watch, sessionIdle));
    auto other = take(refused.c_str(), 13);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), watch.get());
}

struct LimitCase {
    const char* name;
    const char* maximum; // null: unset
    bool secondGranted;
};

const LimitCase kLimitCases[] = {
    {"unlimited_when_unset", nullptr, true},
    {"unlimited_when_zero", "0", true},
    {"one_counts_the_idle_session", "1", false},
    {"two", "2", true},
};

class PoolLimit : public PoolTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(PoolLimit, OtherDestinationNeedsRoomInThePool)
{
    if (GetParam().maximum != nullptr) m_cfg.setValue("Main", "MaxSessionCount", GetParam().maximum);
    auto first = take("D1", 11);
    ASSERT_TRUE(first);
    std::shared_ptr<CServerSession> watch = first;
    release(first);
    ASSERT_TRUE(becomes(watch, sessionIdle));

    auto second = take("D2", 12);
    EXPECT_EQ(static_cast<bool>(second), GetParam().secondGranted);
    if (second) {
        EXPECT_NE(second.get(), watch.get());
        EXPECT_EQ(second->getPoolDestinationId(), "D2");
    } else {
        EXPECT_EQ(count("Configured maximum session count of 1 reached"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The idle monitor reads "now" from the settable clock; pinning it makes the idle time and the
// keep-alive interval pass exactly when the test says.
class PinnedClockPool : public PoolTest {
protected:
    void SetUp() override
    {
        relayclock::setNow(kPinnedNow);
        PoolTest::SetUp();
    }
    void TearDown() override
    {
        PoolTest::TearDown();
        relayclock::resetNow();
    }
};

TEST_F(PinnedClockPool, IdleSessionTimesOutAndIsSweptByTheNextRequest)
{
    m_cfg.setValue(kSectionD1, "IdleTime", "5");
    auto session = take("D1", 11);
    std::shared_ptr<CServerSession> watch = session;
    release(session);
    ASSERT_TRUE(becomes(watch, sessionIdle));

    relayclock::setNow(kPinnedNow + 4);
    EXPECT_TRUE(staysFalseFor([&] { return watch->getStatus() != sessionIdle; }, std::chrono::milliseconds(300)));
    relayclock::setNow(kPinnedNow + 5);
    ASSERT_TRUE(becomes(watch, sessionDisconnected));
    EXPECT_EQ(count("Server session timed out"), 1);
    EXPECT_EQ(count("Server session disconnected"), 1);

    auto next = take("D2", 12);
    ASSERT_TRUE(next);
    EXPECT_EQ(count("Deleting terminated session from session 11"), 1);
    EXPECT_EQ(m_pool.getSessionCount(), 1U);
}

TEST_F(PinnedClockPool, KeepAlivesFollowTheirIntervalUntilTheIdleTimeEnds)
{
    m_cfg.setValue(kSectionD1, "IdleTime", "35");
    m_cfg.setValue(kSectionD1, "KeepAliveTime", "10");
    auto session = take("D1", 11);
    std::shared_ptr<LineServerSession> watch = session;
    release(session);
    ASSERT_TRUE(becomes(watch, sessionIdle));

    for (int second : {9, 10, 19, 20, 30}) {
        relayclock::setNow(kPinnedNow + second);
        const int expected = second / 10;
        EXPECT_TRUE(eventually([&] { return watch->keepAlives.load() == expected; }, std::chrono::seconds(5)))
            << "at " << second << " s";
        EXPECT_TRUE(staysFalseFor([&] { return watch->keepAlives.load() != expected; }, std::chrono::milliseconds(250)))
            << "at " << second << " s";
    }
    relayclock::setNow(kPinnedNow + 35);
    ASSERT_TRUE(becomes(watch, sessionDisconnected));
    EXPECT_EQ(watch->keepAlives.load(), 3);
}

TEST_F(PinnedClockPool, IdleSessionIsLetGoWhenItsDestinationCloses)
{
    m_pool.watchTransport = true;
    auto session = take("D1", 11);
    std::shared_ptr<CServerSession> watch = session;
    release(session);
    ASSERT_TRUE(becomes(watch, sessionIdle));
    m_peer.closeAll();
    ASSERT_TRUE(becomes(watch, sessionDisconnected));
    EXPECT_EQ(count("Server session terminated by remote host"), 1);
    EXPECT_EQ(count("Exiting from idle monitor"), 1);
}

TEST_F(PoolTest, SessionThatFailsToConfigureIsMarkedAndSweptLater)
{
    m_pool.failBuffers = true;
    EXPECT_FALSE(take("D1", 11));
    EXPECT_EQ(m_pool.getSessionCount(), 1U);
    m_pool.failBuffers = false;
    auto next = take("D1", 12);
    ASSERT_TRUE(next);
    EXPECT_EQ(count("Deleting terminated session from session 11"), 1);
    EXPECT_EQ(m_pool.getSessionCount(), 1U);
}

TEST_F(PoolTest, SessionThatCannotConnectIsReturnedWithItsError)
{
    m_cfg.setValue(kSectionD1, "Port", std::to_string(loopback::closedPort()));
    auto session = take("D1", 11);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->getError(), static_cast<unsigned long>(ECONNREFUSED));
}

TEST_F(PoolTest, TerminationRefusesNewRequestsAndSparesSessionsStillHeld)
{
    auto idle = take("D1", 11);
    std::shared_ptr<CServerSession> idleWatch = idle;
    release(idle);
    ASSERT_TRUE(becomes(idleWatch, sessionIdle));
    idleWatch.reset();
    auto held = take("D2", 12);
    ASSERT_TRUE(held);

    m_pool.terminateSessions();
    EXPECT_EQ(m_pool.getSessionCount(), 0U);
    EXPECT_EQ(count("Removing server session"), 2);
    EXPECT_EQ(held->getStatus(), sessionDisconnecting);

    // The held session is still whole: its client finishes with it and lets it go.
    m_client->getInputPayload()->str("last\n");
    EXPECT_EQ(held->sendRequest(), 0UL);
    EXPECT_EQ(held->recvResponse(), 0UL);
    EXPECT_EQ(held->getInputPayload()->str(), "ECHO:last\n");
    held.reset();

    EXPECT_FALSE(take("D1", 13));
    EXPECT_EQ(count("Can't creating active session, terminating"), 1);
    EXPECT_EQ(m_client->getStatus(), sessionDisconnecting);
}

// Many clients share one pool with short idle times: every answer must match its own request
// (no connection ever serves two clients at once) and every session must be freed in the end.
TEST_F(PoolTest, ManyClientThreadsShareThePool)
{
    for (const char* section : {kSectionD1, kSectionD2}) m_cfg.setValue(section, "IdleTime", "1");
    m_cfg.setValue("Main", "MaxSessionCount", "6");
    const int threads = 12;
    const int rounds = 15;
    std::atomic<int> answered{0};
    std::atomic<int> mismatched{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            LineClientSession office(-1, 100 + t, &m_log, &m_cfg, "Listener", nullptr);
            office.configure();
            for (int r = 0; r < rounds; ++r) {
                const char* destination = (t + r) % 2 == 0 ? "D1" : "D2";
                const std::string section = std::string("Destination ") + destination;
                // At the maximum the pool answers null: try again once a session has gone idle or
                // timed out.
                std::shared_ptr<LineServerSession> server;
                for (int tries = 0; !server && tries < 400; ++tries) {
                    server = std::static_pointer_cast<LineServerSession>(
                        m_pool.getActiveSession(destination, 100 + t, section.c_str(), &office));
                    if (!server) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                if (!server) continue;
                const std::string body = "t" + std::to_string(t) + "r" + std::to_string(r);
                office.getInputPayload()->str(body + "\n");
                if (server->getError() == 0 && server->sendRequest() == 0 && server->recvResponse() == 0) {
                    if (server->getInputPayload()->str() == "ECHO:" + body + "\n")
                        ++answered;
                    else
                        ++mismatched;
                }
                server->setClient(nullptr);
                if (r % 5 == 4)
                    server->disconnect();
                else
                    server->idle();
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(mismatched.load(), 0);
    EXPECT_GT(answered.load(), threads * rounds / 2);
    EXPECT_LE(m_peer.connections(), threads * rounds);
}

TEST_F(PoolTest, TerminationWhileClientsAreBusy)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
        clients.emplace_back([&, t] {
            LineClientSession office(-1, 200 + t, &m_log, &m_cfg, "Listener", nullptr);
            office.configure();
            while (!stop) {
                auto server = m_pool.getActiveSession("D1", 200 + t, kSectionD1, &office);
                if (!server) break;
                office.getInputPayload()->str("busy\n");
                server->sendRequest();
                server->recvResponse();
                server->setClient(nullptr);
                if (server->isTerminating() == 0) server->idle();
            }
        });
    }
    eventually([&] { return m_peer.lines() > 20; }, std::chrono::seconds(5));
    m_pool.terminateSessions();
    stop = true;
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(m_pool.getSessionCount(), 0U);
}

} // namespace

namespace {

// Its owner frees the logger right after the pool: a pool destroyed with an idle session must
// not leave the idle monitor holding that session (and writing to the logger) behind it.
TEST_F(PoolTest, DestroyedPoolEndsItsIdleMonitorsFirst)
{
    auto pool = std::make_unique<LinePool>(&m_log, &m_cfg);
    auto session = std::static_pointer_cast<LineServerSession>(
        pool->getActiveSession("D1", 21, kSectionD1, m_client.get()));
    ASSERT_TRUE(session);
    std::weak_ptr<CServerSession> watch = session;
    release(session);
    ASSERT_TRUE(eventually(
        [&] {
            auto s = watch.lock();
            return s && s->getStatus() == sessionIdle;
        },
        std::chrono::seconds(5)));
    pool.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(CServerSession::getActiveSessionCount(), m_baseline);
}

// waitUnused covers the client sessions built on the pool and the server sessions it made, wherever
// they are held, and gives up after its limit.
TEST_F(PoolTest, WaitUnusedLastsUntilEverySessionIsDestroyed)
{
    auto office = std::make_unique<LineClientSession>(-1, 31, &m_log, &m_cfg, "Listener", &m_pool);
    auto held = take("D1", 32);
    ASSERT_TRUE(held);
    m_pool.terminateSessions();
    EXPECT_FALSE(m_pool.waitUnused(50)) << "client and server session alive";
    office.reset();
    EXPECT_FALSE(m_pool.waitUnused(50)) << "server session still held";
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.reset();
    });
    // The release comes after 100 ms; a wait that is not woken by it returns only at its limit.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_pool.waitUnused(20000));
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 10000) << "woken, not timed out";
    holder.join();
}

} // namespace
