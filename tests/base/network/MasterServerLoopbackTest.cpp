// The master-server client against the test master server on loopback, with the real
// transport: lists, details, announcements, brokering between two clients that then
// connect, reconnection after a dropped link, and a master that misbehaves.

#include "MasterServerTestSupport.h"
#include "NetworkManagerTestSupport.h"
#include "base/app/EngineManager.h"
#include "base/script/ScriptTestFixture.h"
#include "support/TestMasterServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using State = MasterServerManager::State;

// One game instance: its network manager on loopback and its master-server client, whose
// callbacks are the recording functions of its prefix. Connection events that the client
// does not take reach the recording listener.
struct GameInstance {
    // The port is read back after startup, since no fixed port is named here; address() and the
    // game port that the tests announce both rely on it.
    GameInstance(LuaScriptSystem& host, const std::string& prefix) {
        network.setListener(NetworkManager::KindScript, &events);
        network.setMaximumIncomingConnections(8);
        started = network.startup(8, 0, 0, "127.0.0.1");
        port = network.getBoundPort();
        client.setScriptSystem(&host);
        client.setCallbacks(callbackNames(prefix), nullptr);
    }
    // A destructor body runs before the members are destroyed, so the network shuts down while its
    // listener and the client still exist.
    ~GameInstance() { network.shutdown(0, 0); }
    void step() {
        // Packets are dispatched first, so a message that makes the client Ready lets it update in
        // the same step. In other states the client advances through received packets alone.
        network.dispatchReceivedPackets();
        if (client.getState() == State::Ready) client.update();
    }
    NetworkAddress address() const { return {loopbackAddress(), port}; }

    // Declared before the client, which is built on a reference to it. Members are destroyed in
    // reverse order, so the client goes before its network.
    ENetworkManager network;
    MasterServerManager client{network};
    RecordingListener events;
    bool started = false;
    u16 port = 0;
};

// Two masters and two game instances share one script state, in which the prefixes h and j tell
// the callback lines of the host and the joiner apart. The front master hands out the address of
// the back master, where the rest of each test takes place.
class MasterServerLoopbackTest : public ScriptTest {
protected:
    // The masters and the instances are built before this body runs, so the ports they were bound
    // to are known and can go into the server list and the settings. The script functions are
    // defined here, before a test can trigger a callback.
    MasterServerLoopbackTest() {
        run(RecordingCallbacks);
        run("recordCallbacks('h') recordCallbacks('j')");
        front.backServers = {{"127.0.0.1", back.getPort(), "Local"}};
        config = settings("<frontServer port=\"" + std::to_string(front.getPort()) +
                          "\">127.0.0.1</frontServer>");
        EngineManager::getInstance().config = config.get();
    }
    // The engine holds a plain pointer, so it is cleared before the config member frees the
    // settings.
    ~MasterServerLoopbackTest() override { EngineManager::getInstance().config = nullptr; }

    // Steps everything until the predicate holds over the callback lines seen so far.
    bool pumpUntil(const std::function<bool()>& done) {
        // The predicate is tested before the first step, so a condition that already holds returns
        // at once. Past the limit the result is false, and a lost message fails the caller's
        // assertion instead of hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + NetworkWaitLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            front.pump();
            back.pump();
            for (GameInstance* game : {&host, &joiner})
                game->step();
            // Lines are moved to seen after both instances have stepped, so the next test of the
            // predicate knows the callbacks of this round. ScriptTest::host is spelled out because
            // the member host hides it.
            for (std::string& line : takeCalls(*ScriptTest::host))
                seen.push_back(std::move(line));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Compares whole lines, so "j4" does not match "j4 3", and leaves them in seen.
    bool saw(const std::string& line) const {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    }
    bool pumpUntilSeen(const std::string& line) {
        return pumpUntil([&] { return saw(line); });
    }
    // The lines of one client (by prefix), then none kept.
    std::vector<std::string> linesOf(const std::string& prefix) {
        // Matches leading characters: "j8 " picks the details answers, while "j" also takes the
        // lines of jSuccess and jFailure. The lines are removed, so a predicate that calls this
        // uses up what it waits for.
        std::vector<std::string> lines;
        for (const std::string& line : seen)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
                   seen.end());
        return lines;
    }
    // Needs an idle client and no lines of the prefix left in seen, as both comparisons are exact.
    // Callback 1 gives the number of back servers, callback 0 a name and callback 2 the end of the
    // list; callback 3 reports Ready. An ASSERT that fails in here leaves this helper, not the
    // calling test.
    void makeReady(GameInstance& game, const std::string& prefix) {
        game.client.connectFront();
        ASSERT_TRUE(pumpUntilSeen(prefix + "2"));
        EXPECT_EQ((std::vector<std::string>{prefix + "1 1", prefix + "0 Local", prefix + "2"}),
                  linesOf(prefix));
        game.client.connectBack(0);
        ASSERT_TRUE(pumpUntilSeen(prefix + "3"));
        EXPECT_EQ(std::vector<std::string>{prefix + "3"}, linesOf(prefix));
    }

    // The masters come before the instances, so they exist first and are destroyed last.
    TestMasterServer front{TestMasterServer::Role::Front};
    TestMasterServer back{TestMasterServer::Role::Back};
    GameInstance host{*ScriptTest::host, "h"};
    GameInstance joiner{*ScriptTest::host, "j"};
    std::unique_ptr<DomXMLFile> config;
    std::vector<std::string> seen;
};

TEST_F(MasterServerLoopbackTest, ListDetailsAnnounceAndBrokerToTheHost) {
    ASSERT_TRUE(front.isStarted() && back.isStarted() && host.started && joiner.started);
    // The second round lets the master broker without a time stamp; the two clients must still
    // find each other.
    for (const bool withoutTimestamp : {false, true}) {
        SCOPED_TRACE(withoutTimestamp);
        back.brokerWithoutTimestamp = withoutTimestamp;
        // Version 8 puts a DLC list into the Hello and version 7 does not, so the two clients
        // cover both layouts.
        host.client.init(8, 3);
        joiner.client.init(7, 3);
        makeReady(host, "h");
        host.client.addServer(host.port, "Farm", true, 9, 1, "one", "two");
        ASSERT_TRUE(pumpUntil([&] { return back.games.size() == 1; }));
        // The id comes from the master's own table, so it is read there rather than assumed.
        const u32 id = back.games.begin()->first;
        makeReady(joiner, "j");

        joiner.client.requestFilteredServers("", false, 0, false, "", false, 255);
        ASSERT_TRUE(pumpUntilSeen("j7"));
        EXPECT_EQ((std::vector<std::string>{"j6 1 1",
                                            "j5 " + std::to_string(id) +
                                                " Farm 3 9 1 one true false true",
                                            "j7"}),
                  linesOf("j"));
        joiner.client.requestServerDetails(id);
        ASSERT_TRUE(pumpUntil([&] { return !linesOf("j8 ").empty() || saw("j9 " + std::to_string(id)); }));
        joiner.client.requestServerDetails(999);
        ASSERT_TRUE(pumpUntilSeen("j9 999"));
        linesOf("j");

        joiner.client.requestConnectionToServer(id, "jSuccess", "jFailure", nullptr);
        // A failure also ends the wait, so it shows at once and not after the time limit.
        ASSERT_TRUE(pumpUntil([&] { return !linesOf("jSuccess").empty() || saw("jFailure"); }) &&
                    !saw("jFailure"));
        // The host's game port as the master sees it: connect there.
        ASSERT_TRUE(joiner.network.connect("127.0.0.1", host.port, nullptr, 0));
        ASSERT_TRUE(pumpUntil([&] {
            return host.events.has(NetworkPacket::TypeNewIncomingConnection) &&
                   joiner.events.has(NetworkPacket::TypeConnectionRequestAccepted);
        }));
        // One BrokerDone is expected from each side.
        ASSERT_TRUE(pumpUntil([&] { return back.count("BrokerDone") >= 2; }));

        // What the master read.
        const std::vector<std::string> hellos = back.texts("Hello");
        // The host connected first, so its Hello is the first in the record.
        ASSERT_EQ(2u, hellos.size());
        EXPECT_EQ(0u, hellos[0].rfind("Hello v=8 start=0 dlcs=0[] local=", 0));
        EXPECT_EQ(0u, hellos[1].rfind("Hello v=7 start=0 local=", 0));
        EXPECT_EQ(std::string::npos, hellos[0].find("cat="));
        for (const std::string& hello : front.texts("Hello"))
            EXPECT_NE(std::string::npos, hello.find(" cat=3"));
        EXPECT_EQ(1u, back.count("ListRequest mods= cat=255 t1= byte=0 t2= flags=000"));
        EXPECT_EQ(1u, back.count("DetailsRequest id=" + std::to_string(id)));
        EXPECT_EQ(1u, back.count("ConnectRequest id=" + std::to_string(id)));
        const std::vector<std::string> announce = back.texts("Announce");
        // The category 3 comes from init; addServer is given none.
        ASSERT_EQ(1u, announce.size());
        EXPECT_NE(std::string::npos,
                  announce[0].find(" port=" + std::to_string(host.port) +
                                   " name=Farm cat=3 word=9 players=1 t1=one t2=two flag=1 mods="));

        // The next round counts from zero again, so sessions, records and events are cleared, and
        // the wait below lets the old links end before new ones are opened to the same addresses.
        host.client.resetSession();
        joiner.client.resetSession();
        joiner.network.closeConnection(host.address(), false, 0);
        back.games.clear();
        back.received.clear();
        front.received.clear();
        host.events.packets.clear();
        joiner.events.packets.clear();
        ASSERT_TRUE(pumpUntil([&] {
            return !host.network.hasConnection(back.address()) &&
                   !joiner.network.hasConnection(back.address()) &&
                   !joiner.network.hasConnection(host.address());
        }));
    }
}

TEST_F(MasterServerLoopbackTest, DroppedLinkReconnectsAndAnnouncesAgain) {
    makeReady(host, "h");
    host.client.addServer(host.port, "Farm", false, 1, 2, "", "");
    // The first announcement must have arrived before the drop, so that the second can only stem
    // from the reconnection.
    ASSERT_TRUE(pumpUntil([&] { return back.count("Announce") == 1; }));
    back.drop(host.address());
    ASSERT_TRUE(pumpUntil([&] { return back.count("Announce") == 2; }));
    EXPECT_EQ(2u, back.count("Hello"));
    EXPECT_EQ(State::Ready, host.client.getState());
    EXPECT_TRUE(linesOf("h").empty()); // neither callback 3 nor 4
}

TEST_F(MasterServerLoopbackTest, PendingListIsAnsweredEmptyWhenTheLinkDrops) {
    makeReady(joiner, "j");
    // Returning true keeps the test master from answering, which leaves the list request open.
    back.intercept = [](const TestMasterServer::Received& message) {
        return message.text.rfind("ListRequest", 0) == 0;
    };
    joiner.client.requestFilteredServers("", false, 0, false, "", false, 0);
    ASSERT_TRUE(pumpUntil([&] { return back.count("ListRequest") == 1; }));
    back.drop(joiner.address());
    ASSERT_TRUE(pumpUntilSeen("j4 6"));
    // The open list is closed with an empty answer before callback 4 reports the lost link with
    // reason 6.
    EXPECT_EQ((std::vector<std::string>{"j6 0 0", "j7", "j4 6"}), linesOf("j"));
    EXPECT_EQ(State::Idle, joiner.client.getState());
    EXPECT_EQ(1u, back.count("Hello")); // no reconnection
}

TEST_F(MasterServerLoopbackTest, MisbehavingMasterNeverHangsTheClient) {
    makeReady(joiner, "j");
    // A count far beyond the one entry that follows, then a truncated details answer.
    back.intercept = [&](const TestMasterServer::Received& message) {
        const bool list = message.text.rfind("ListRequest", 0) == 0;
        const bool details = message.text.rfind("DetailsRequest", 0) == 0;
        if (list)
            back.send(message.from, MasterMessageWriter(4)
                                        .uint32(4000000000u)
                                        .uint32(1)
                                        .uint32(1).text("Farm").byte(0).uint16(0).uint16(0)
                                        .text("").bit(false).bit(false).bit(false)
                                        .take());
        // The data ends inside the details, after the id and the address "10.0". The fields that
        // follow reach the script as zeros, empty texts, false and empty lists.
        if (details)
            back.send(message.from, MasterMessageWriter(6).uint32(1).text("10.0").take());
        return list || details;
    };
    joiner.client.requestFilteredServers("", false, 0, false, "", false, 0);
    ASSERT_TRUE(pumpUntilSeen("j7"));
    EXPECT_EQ((std::vector<std::string>{"j6 4000000000 1", "j5 1 Farm 0 0 0  false false false",
                                        "j7"}),
              linesOf("j"));
    joiner.client.requestServerDetails(1);
    // linesOf("j") has just emptied seen, so the first new line is the answer.
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"j8 1 10.0 0  0 0 0   false false {} {}"}, linesOf("j"));

    // A refused Hello on the next connection.
    joiner.client.resetSession();
    const NetworkAddress master = joiner.client.getMasterAddress();
    // The closing's own event, queued as the connection ends, reaches the client.
    ASSERT_TRUE(pumpUntil([&] {
        // A closing event still in the queue would reach the client during the next attempt, which
        // goes to the same address, and could be taken for its failure.
        return !joiner.network.hasConnection(master) && joiner.network.getQueuedCount() == 0;
    }));
    back.refuseReason = 3;
    // The list of back servers outlives resetSession, so index 0 is valid without a new visit to
    // the front server.
    joiner.client.connectBack(0);
    ASSERT_TRUE(pumpUntilSeen("j4 3"));
    EXPECT_EQ(State::Idle, joiner.client.getState());
}

} // namespace
