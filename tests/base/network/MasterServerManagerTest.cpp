// The master-server client over a network manager without a network: the messages it
// sends (decoded by the test master server's decoder), its states, the callbacks it makes
// for every received message, reconnection and the brokering schedule.

#include "base/script/MasterServerManager.h"
#include "FakeNetworkManager.h"
#include "MasterServerFuzzFeed.h"
#include "MasterServerTestSupport.h"
#include "base/app/EngineManager.h"
#include "base/core/DomXMLFile.h"
#include "base/script/ScriptTestFixture.h"
#include "support/TestMasterServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using State = MasterServerManager::State;

// The port 10830 is the one the client uses when a frontServer element names none. Front and Back
// share their IP address, so the client has to compare ports to tell them apart.
const NetworkAddress Front = ipv4("127.0.0.1", 10830);
const NetworkAddress Back = ipv4("127.0.0.1", 4000);
// The two addresses that brokerStart gives for the peer: one as seen from outside, one in its
// local network.
const NetworkAddress PeerPublic = ipv4("203.0.113.7", 50000);
const NetworkAddress PeerLocal = ipv4("192.168.1.20", 7000);
// Byte i of this digest has the value i, which makes a swapped or shifted byte visible.
constexpr char Digits[] = "000102030405060708090a0b0c0d0e0f";

// The client runs here on a fake network that records what is sent, connected and closed, and
// whose clock moves only when a test moves it. Tests play the master by delivering packets by
// hand, then compare the decoded messages and the lines recorded by the script callbacks cb0, cb1
// and so on.
class MasterServerManagerTest : public ScriptTest {
protected:
    MasterServerManagerTest() {
        run(RecordingCallbacks);
        client.setScriptSystem(host);
        client.setCallbacks(callbackNames("cb"), nullptr);
        config = settings("<frontServer>127.0.0.1</frontServer>");
        EngineManager::getInstance().config = config.get();
    }
    // Runs before config is destroyed, so the engine is not left with a pointer to freed settings.
    ~MasterServerManagerTest() override { EngineManager::getInstance().config = nullptr; }

    std::vector<std::string> calls() { return takeCalls(*host); }

    // The decoded messages sent since the last call (datagrams as probes).
    std::vector<std::string> sent(bool toFront = false) {
        // Taking the messages empties the record. One flag holds for the whole batch, and the
        // front Hello has a category that the back Hello lacks, so a test that checks the front
        // Hello takes it before the client connects to a back server.
        std::vector<std::string> texts;
        for (const auto& entry : net.takeSent())
            texts.push_back(entry.unconnected ? decodeProbe(entry.bytes)
                                              : decodeClientMessage(entry.bytes, toFront));
        return texts;
    }

    // Sends from Back by default, the master's address after goReady. The result tells whether the
    // client took the packet or left it to others.
    bool deliver(u32 type, const MasterBytes& bytes = {}, NetworkAddress from = Back,
                 u32 timestamp = NetworkPacket::NoTimestamp) {
        return masterfuzz::deliver(client, type, from, bytes.data(), bytes.size(), timestamp);
    }
    bool message(const MasterBytes& bytes, NetworkAddress from = Back,
                 u32 timestamp = NetworkPacket::NoTimestamp) {
        return deliver(NetworkPacket::TypeApplication, bytes, from, timestamp);
    }
    void accepted(NetworkAddress from = Back) {
        deliver(NetworkPacket::TypeConnectionRequestAccepted, {}, from);
    }

    void connectFront() {
        client.connectFront();
        accepted(Front);
    }
    // Front connection, a list of two back servers, then the first of them.
    void goReady() {
        // The route to Ready: the list (message 13) ends the visit to the front server and leaves
        // the client idle, connectBack(0) picks the first entry, and HelloAccepted (message 2)
        // completes it. The messages and callbacks of the way are dropped, so a test sees just its
        // own.
        connectFront();
        message(MasterMessageWriter(13)
                    .byte(2)
                    .text("127.0.0.1").uint16(4000).text("Europe")
                    .text("127.0.0.2").uint16(4001).text("America")
                    .take(),
                Front);
        client.connectBack(0);
        accepted();
        message(MasterMessageWriter(2).take());
        ASSERT_EQ(State::Ready, client.getState());
        sent();
        calls();
    }
    MasterBytes brokerStart(u16 token = 77, NetworkAddress peer = PeerPublic) {
        MasterMessageWriter start(15);
        start.uint16(token).uint32(~ntohl(peer.address)).uint16(peer.port);
        start.uint32(~ntohl(PeerLocal.address)).uint16(PeerLocal.port);
        for (int i = 0; i < 3; ++i)
            start.uint32(0).uint16(65535); // unassigned: 255.255.255.255:65535
        return start.take();
    }
    // Id 0 is a Probe with token and flag; id 1 is a ProbeReply, which carries a port between the
    // two.
    MasterBytes probe(u8 id, u16 token, bool flag, u16 port = 0) {
        MasterMessageWriter datagram(id);
        datagram.uint16(token);
        if (id == 1) datagram.uint16(port);
        return datagram.bit(flag).take();
    }
    // Steps the per-frame update once a millisecond until the time.
    void runUntil(u32 time) {
        // The clock moves before the update, so the first update sees now + 1 and the last one
        // sees the given time. The comparison is a plain one: a time at or below now runs nothing,
        // so this cannot step across the wrap of the clock.
        while (net.now < time) {
            ++net.now;
            client.update();
        }
    }

    FakeNetworkManager net;
    MasterServerManager client{net};
    std::unique_ptr<DomXMLFile> config;
};

TEST_F(MasterServerManagerTest, HelloCarriesVersionDlcsAddressesAndCategoryToFrontOnly) {
    // In decimal this is 1234605616436508552, the start value in the expected texts. Its eight
    // bytes all differ, so a wrong byte order would show.
    EngineManager::getInstance().startupValue = 0x1122334455667788ull;
    net.local[0] = ipv4("192.168.1.2", 5000);
    const struct {
        u32 version;
        bool withDlc;
        const char* front;
        const char* back;
    } cases[] = {
        {7, true, "Hello v=7 start=1234605616436508552 local=192.168.1.2:5000,"
                  "255.255.255.255:65535,255.255.255.255:65535,255.255.255.255:65535 cat=3",
         "Hello v=7 start=1234605616436508552 local=192.168.1.2:5000,"
         "255.255.255.255:65535,255.255.255.255:65535,255.255.255.255:65535"},
        {8, false, "Hello v=8 start=1234605616436508552 dlcs=0[] local=192.168.1.2:5000,"
                   "255.255.255.255:65535,255.255.255.255:65535,255.255.255.255:65535 cat=3",
         "Hello v=8 start=1234605616436508552 dlcs=0[] local=192.168.1.2:5000,"
         "255.255.255.255:65535,255.255.255.255:65535,255.255.255.255:65535"},
        {9, true, "Hello v=9 start=1234605616436508552 dlcs=1[7/2/99] local=192.168.1.2:5000,"
                  "255.255.255.255:65535,255.255.255.255:65535,255.255.255.255:65535 cat=3",
         "Hello v=9 start=1234605616436508552 dlcs=1[7/2/99] local=192.168.1.2:5000,"
         "255.255.255.255:65535,255.255.255.255:65535,255.255.255.255:65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        client.resetSession();
        // Version 7 sends no DLC list even though one DLC is added, version 8 sends an empty one
        // and version 9 sends the entry. The category 0x103 arrives as 3, since only its low byte
        // is sent.
        client.init(c.version, 0x103);
        // The same client serves all three cases, so a DLC from the case before must go first.
        client.clearDlcs();
        if (c.withDlc) client.addDlc({7, 2, 99});
        connectFront();
        // Taken now, while the record holds the front Hello alone, because the decoder has to be
        // told to expect the category.
        EXPECT_EQ(std::vector<std::string>{c.front}, sent(true));
        message(MasterMessageWriter(13).byte(1).text("127.0.0.1").uint16(4000).text("x").take(), Front);
        client.connectBack(0);
        accepted();
        EXPECT_EQ(std::vector<std::string>{c.back}, sent());
    }
    // The address on the wire: 192.168.1.2 complemented, lowest byte first.
    client.resetSession();
    // The client still has version 9 and the DLC of the last case, which the offset below counts
    // on.
    connectFront();
    const MasterBytes hello = net.takeSent().at(0).bytes;
    // The sum is 30, where the first local address begins.
    const std::size_t at = 1 + 4 + 8 + 4 + 13; // id, version, value, DLC count, the DLC
    EXPECT_EQ((MasterBytes{0xFD, 0xFE, 0x57, 0x3F, 0x88, 0x13}),
              MasterBytes(hello.begin() + at, hello.begin() + at + 6));
    // The engine manager is shared by all tests, and others expect start=0 in their Hello.
    EngineManager::getInstance().startupValue = 0;
}

TEST_F(MasterServerManagerTest, ConnectingOnlyFromIdle) {
    client.connectFront();
    // The second call finds state 1, logs an error and must not reach the network, hence the
    // single connect below.
    client.connectFront();
    EXPECT_NE(std::string::npos,
              log.joined().find("Error: Connecting to front server, still connected state: 1\n"));
    EXPECT_EQ(1u, net.connects.size());
    client.connectBack(0);
    EXPECT_NE(std::string::npos,
              log.joined().find("Error: Connecting to back server, still connected state: 1\n"));

    // Front list of one entry; index 1 is the count: nothing happens at all.
    accepted(Front);
    message(MasterMessageWriter(13).byte(1).text("127.0.0.1").uint16(4000).text("Europe").take(), Front);
    EXPECT_EQ((std::vector<std::string>{"cb1 1", "cb0 Europe", "cb2"}), calls());
    // With the list received the client closes the front connection itself and is idle again,
    // which connectBack requires.
    EXPECT_EQ(1u, net.closes.size());
    takeLog();
    client.connectBack(1);
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_EQ("", takeLog());
    EXPECT_TRUE(calls().empty());

    // A connect call that fails leaves the client idle and reports 1.
    net.connectResult = false;
    // Index 0 is valid, so this time the call gets as far as the network, which refuses it.
    client.connectBack(0);
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_EQ(std::vector<std::string>{"cb4 1"}, calls());
}

TEST_F(MasterServerManagerTest, WithoutFrontServersConnectFailsAsAFailedConnect) {
    // The assignment frees the settings that the engine still points to, so the pointer is renewed
    // before the client reads them.
    config = settings("");
    EngineManager::getInstance().config = config.get();
    client.connectFront();
    // Reason 1 is also what a refused connect call reports, so a script handles both in the same
    // way.
    EXPECT_EQ(std::vector<std::string>{"cb4 1"}, calls());
    EXPECT_TRUE(net.connects.empty());
    EXPECT_EQ(State::Idle, client.getState());
}

TEST_F(MasterServerManagerTest, FrontServerChoiceAndPortFromSettings) {
    config = settings("<frontServer port=\"4711\">127.0.0.9</frontServer>"
                      "<frontServer>127.0.0.8</frontServer>");
    EngineManager::getInstance().config = config.get();
    // Both servers have to turn up among 16 choices. If each is as likely as the other, one is
    // missing in about 2 of 65536 runs.
    for (int i = 0; i < 16; ++i) {
        client.connectFront();
        // Without the reset the client would still be connecting and the next connectFront would
        // be refused.
        client.resetSession();
    }
    std::set<std::string> targets(net.connects.begin(), net.connects.end());
    EXPECT_EQ((std::set<std::string>{"127.0.0.8:10830", "127.0.0.9:4711"}), targets);
}

TEST_F(MasterServerManagerTest, RequestsWhileNotReadyAnswerAtOnce) {
    // Each request gets its closing callback at once, so a script that waits for an answer is not
    // left waiting: an empty list with its end, details not found, and the failure function.
    client.requestFilteredServers("", false, 0, false, "", false, 255);
    client.requestServerDetails(42);
    client.requestConnectionToServer(42, "onSuccess", "onFailure", nullptr);
    client.setNumPlayers(5);
    client.setServerInfo("x", true, 1, 6);
    EXPECT_EQ((std::vector<std::string>{"cb6 0 0", "cb7", "cb9 42", "failure"}), calls());
    EXPECT_TRUE(sent().empty());
    // setServerInfo carries a player count too, and its 6 replaces the 5 set before, although
    // neither was sent.
    EXPECT_EQ(6, client.getNumPlayers());
}

TEST_F(MasterServerManagerTest, ListAndDetailsRequests) {
    goReady();
    client.addAvailableMod(Digits);
    // Digits in upper case are accepted; the digest is decoded in lower case below, so the
    // spelling is not kept.
    client.addAvailableMod("0123456789ABCDEF0123456789abcdef");
    // The three booleans appear as flags=101 in the order of the arguments, and the last argument
    // as cat=255.
    client.requestFilteredServers("farm", true, 7, false, "", true, 255);
    client.requestFilteredServers("again", true, 7, false, "", true, 255); // pending: dropped
    client.requestServerDetails(9);
    client.requestServerDetails(10); // pending: dropped
    client.requestConnectionToServer(11, "onSuccess", "onFailure", nullptr);
    // Five requests give three messages. A list and a details request may be open at the same
    // time, but not two of one kind.
    EXPECT_EQ((std::vector<std::string>{
                  "ListRequest mods=" + std::string(Digits) +
                      ",0123456789abcdef0123456789abcdef cat=255 t1=farm byte=7 t2= flags=101",
                  "DetailsRequest id=9", "ConnectRequest id=11"}),
              sent());
    EXPECT_TRUE(calls().empty());
}

TEST_F(MasterServerManagerTest, DigestTextsAreCheckedWithAWarning) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {Digits, true},
        {"0123456789ABCDEF0123456789abcdefXYZ", true}, // characters after the 32nd are not read
        {"0123456789abcdef", false},
        {"", false},
        {"0123456789abcdeg0123456789abcdef", false},
        {"0123456789abcdef0123456789abcde", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts each case with an empty list, so its size is 1 for a digest that was taken and 0
        // for one that was refused.
        client.clearAvailableMods();
        takeLog();
        client.addAvailableMod(c.text);
        EXPECT_EQ(c.taken ? 1u : 0u, client.getAvailableMods().size());
        // A warning is expected exactly when the text is refused.
        EXPECT_EQ(c.taken, takeLog().find("Warning: ") == std::string::npos);
    }
    client.clearAvailableMods();
    client.addAvailableMod(Digits);
    for (u8 i = 0; i < 16; ++i)
        EXPECT_EQ(i, client.getAvailableMods()[0][i]);
}

TEST_F(MasterServerManagerTest, ReceivedMessagesAndTheirCallbacks) {
    // Writes one list entry and returns the writer, so that further fields can be chained to it.
    const auto serverEntry = [](MasterMessageWriter& w, u32 id) -> MasterMessageWriter& {
        return w.uint32(id).text("Farm").byte(3).uint16(9).uint16(2).text("t").bit(true).bit(false).bit(true);
    };
    // Promises 4000000000 entries and holds two whole ones. The third stops after its name, so it
    // must not reach the script, yet callback 7 still ends the list.
    MasterMessageWriter twoOfMany(4);
    twoOfMany.uint32(4000000000u).uint32(7);
    serverEntry(twoOfMany, 1);
    serverEntry(twoOfMany, 2).uint32(3).text("cut"); // the third entry breaks off
    // Announces two mods, but the second digest has 2 of its 16 bytes. The details are still
    // delivered, with the first mod alone.
    MasterMessageWriter secondModShort(6);
    secondModShort.uint32(5).text("10.0.0.9").uint16(4000).text("Farm").byte(3).uint16(9).uint16(2);
    secondModShort.text("a").text("b").bit(true).bit(false).uint16(2);
    secondModShort.text("mod1").bytes(MasterBytes(16, 0xab)).text("mod2").bytes({1, 2});
    const struct {
        MasterBytes message;
        std::vector<std::string> calls;
    } cases[] = {
        {MasterMessageWriter(4).uint32(0).uint32(25).take(), {"cb6 0 25", "cb7"}},
        {twoOfMany.take(),
         {"cb6 4000000000 7", "cb5 1 Farm 3 9 2 t true false true",
          "cb5 2 Farm 3 9 2 t true false true", "cb7"}},
        {secondModShort.take(),
         {"cb8 5 10.0.0.9 4000 Farm 3 9 2 a b true false {mod1} "
          "{abababababababababababababababab}"}},
        {MasterMessageWriter(7).uint32(12).take(), {"cb9 12"}},
        {MasterMessageWriter(6).take(), {"cb8 0  0  0 0 0   false false {} {}"}},
        {MasterMessageWriter(13).byte(1).text("h").uint16(1).text("l").take(), {}}, // not FrontConnected
        {MasterMessageWriter(1).byte(3).take(), {}},                             // Ready: ignored
        {MasterMessageWriter(2).take(), {}},
        {MasterMessageWriter(99).take(), {}},
        {{}, {}},
    };
    // One client goes through all the cases, so a message that changed its state would also upset
    // those after it.
    goReady();
    for (const auto& c : cases) {
        SCOPED_TRACE(decodeClientMessage(c.message, false));
        // Ignored, unknown and empty messages count as taken too: they come from the master, and
        // no other listener should see them.
        EXPECT_TRUE(message(c.message));
        EXPECT_EQ(c.calls, calls());
        EXPECT_EQ(State::Ready, client.getState());
    }
}

// List entries reach a callback found in the callback table (passed as self) with their
// texts as far as a zero byte; an entry whose callback fails does not stop the next.
TEST_F(MasterServerManagerTest, ServerListEntriesReachATableCallback) {
    goReady();
    // cb5 raises an error for id 1 before it stores anything, so that entry is absent from
    // Listing.seen while the later ones and the end are there.
    run("Listing = { seen = {} }\n"
        "function Listing.cb6() end\n"
        "function Listing.cb7() table.insert(Listing.seen, 'end') end\n"
        "function Listing.cb5(self, id, name, category, word, players, text, a, b, c)\n"
        "    if id == 1 then error('first entry refused') end\n"
        "    table.insert(self.seen, table.concat({id, '[' .. name .. ']', category, word,\n"
        "        players, '[' .. text .. ']', tostring(a), tostring(b), tostring(c)}, ' '))\n"
        "end");
    // luaL_ref pops the table from the stack and keeps it alive in the registry. The number it
    // returns goes to the client, which finds the callbacks in the table through it.
    lua_getglobal(state(), "Listing");
    client.setCallbacks(callbackNames("cb"), new i32(luaL_ref(state(), LUA_REGISTRYINDEX)));
    MasterMessageWriter list(4);
    list.uint32(3).uint32(3);
    list.uint32(1).text("one").byte(1).uint16(1).uint16(1).text("").bit(false).bit(false).bit(false);
    // The length 5 keeps the zero byte inside the name. The message carries all five bytes, and
    // the script sees "Fa".
    list.uint32(2).text(std::string("Fa\0rm", 5)).byte(255).uint16(65535).uint16(0).text("");
    list.bit(true).bit(false).bit(true);
    list.uint32(4294967295u).text("x").byte(0).uint16(0).uint16(7).text("t\0").bit(true).bit(true).bit(true);
    EXPECT_TRUE(message(list.take()));
    // The largest values come through unchanged: 255 for the byte, 65535 for the word and
    // 4294967295 for the id, which would turn negative if it passed through a signed 32-bit
    // number.
    EXPECT_EQ(eval("table.concat(Listing.seen, ';')"),
              "2 [Fa] 255 65535 0 [] true false true;4294967295 [x] 0 0 7 [t] true true true;end");
    EXPECT_NE(takeLog().find("first entry refused"), std::string::npos);
    // An empty stack shows that the calls, including the one that failed, left nothing behind.
    EXPECT_EQ(lua_gettop(state()), 0);
}

TEST_F(MasterServerManagerTest, HelloRefusedBeforeReady) {
    connectFront();
    message(MasterMessageWriter(13).byte(1).text("127.0.0.1").uint16(4000).text("x").take(), Front);
    client.connectBack(0);
    accepted();
    // Drops the lines of the front list, so that the refusal stands alone below.
    calls();
    // Message 1 refuses the Hello, and its byte is the reason that callback 4 passes on. It counts
    // here because HelloAccepted has not come yet; in Ready the same message is ignored.
    message(MasterMessageWriter(1).byte(3).take());
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_EQ(std::vector<std::string>{"cb4 3"}, calls());
    ASSERT_FALSE(net.closes.empty());
    EXPECT_EQ(Back, net.closes.back());
}

TEST_F(MasterServerManagerTest, PacketsOfOthersAreLeftAlone) {
    goReady();
    // The master is now Back, so an event from the front server is no longer the client's own.
    EXPECT_FALSE(deliver(NetworkPacket::TypeDisconnectionNotification, {}, Front));
    // The IP address is the master's and just the port differs, so both have to match.
    EXPECT_FALSE(message(MasterMessageWriter(4).uint32(0).uint32(0).take(), ipv4("127.0.0.1", 4001)));
    // Unlike connected messages, datagrams are taken from any sender here, even with no brokering
    // under way and even without content.
    EXPECT_TRUE(deliver(NetworkPacket::TypeApplicationUnconnected, probe(0, 1, true),
                        ipv4("198.51.100.1", 9)));
    EXPECT_TRUE(deliver(NetworkPacket::TypeApplicationUnconnected, {}, ipv4("198.51.100.1", 9)));
    EXPECT_EQ(State::Ready, client.getState());
    EXPECT_TRUE(calls().empty());
}

TEST_F(MasterServerManagerTest, AnnouncementAndUpdates) {
    goReady();
    // Set before the announcement, which carries the mods along.
    client.addServerMod("tractor", Digits);
    client.setNumPlayers(3); // stored, sent as the count while ready
    // The player count 4 given here replaces the 3 set on the line above.
    client.addServer(4500, "Farm", true, 9, 4, "one", "two");
    // Goes out as a short message of its own and also updates the stored record, from which the
    // later announcements are built.
    client.setServerInfo("Farm2", false, 8, 5);
    // Messages 10 and 12 each make the client announce again, with the name, word, count and flag
    // of setServerInfo and the texts and port of addServer.
    message(MasterMessageWriter(10).take());
    message(MasterMessageWriter(12).take());
    const std::string announce = "Announce ip=10.0.0.5 port=4500 name=Farm cat=0 word=9 players=4 "
                                 "t1=one t2=two flag=1 mods=tractor:" +
                                 std::string(Digits);
    const std::string again = "Announce ip=10.0.0.5 port=4500 name=Farm2 cat=0 word=8 players=5 "
                              "t1=one t2=two flag=0 mods=tractor:" +
                              std::string(Digits);
    EXPECT_EQ((std::vector<std::string>{"PlayerCount players=3", announce,
                                        "ServerInfo name=Farm2 word=8 players=5 flag=0", again,
                                        again}),
              sent());
    // Hosting: a brokering request fails at once.
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    EXPECT_EQ(std::vector<std::string>{"failure"}, calls());
}

TEST_F(MasterServerManagerTest, PlayerCountWhileIdleGoesOutWithTheNextAnnouncement) {
    // The client is idle, so this stores the record and sends nothing.
    client.addServer(4500, "Farm", false, 1, 2, "", "");
    client.setNumPlayers(7);
    EXPECT_TRUE(sent().empty());
    goReady(); // connecting clears the hosting switch, not the record
    EXPECT_FALSE(client.isAnnounced());
    // The master can ask for the announcement although the hosting switch is off; the record is
    // enough, and its count is the 7 set later, not the 2 of addServer.
    message(MasterMessageWriter(10).take());
    EXPECT_EQ(std::vector<std::string>{"Announce ip=10.0.0.5 port=4500 name=Farm cat=0 word=1 "
                                       "players=7 t1= t2= flag=0 mods="},
              sent());
}

TEST_F(MasterServerManagerTest, BackServerListClearsTheHostingSwitch) {
    client.addServer(4500, "Farm", false, 1, 2, "", "");
    // This helper delivers no server list, so the connection to the front server alone clears the
    // switch.
    connectFront();
    EXPECT_FALSE(client.isAnnounced());
    // Back to idle, since goReady could not connect otherwise.
    client.resetSession();
    client.addServer(4500, "Farm", false, 1, 2, "", "");
    goReady(); // the back-server list and the connection clear it again
    EXPECT_FALSE(client.isAnnounced());
    message(MasterMessageWriter(2).take());
    EXPECT_TRUE(sent().empty()); // HelloAccepted sends no announcement
}

TEST_F(MasterServerManagerTest, ReconnectsThreeTimesThenGivesUp) {
    goReady();
    // The loss itself starts the first attempt. The first and second failure start the next one
    // each, and the third ends in Idle, so callback 4 comes once and with reason 6.
    deliver(NetworkPacket::TypeConnectionLost);
    EXPECT_EQ(State::Reconnecting, client.getState());
    for (int i = 0; i < 3; ++i)
        deliver(NetworkPacket::TypeConnectionAttemptFailed);
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_EQ(std::vector<std::string>{"cb4 6"}, calls());
    // Three reconnect calls to the dotted address after the two connects.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:10830", "127.0.0.1:4000", "127.0.0.1:4000",
                                        "127.0.0.1:4000", "127.0.0.1:4000"}),
              net.connects);
}

TEST_F(MasterServerManagerTest, AcceptedReconnectionAnnouncesAgain) {
    goReady();
    client.addServer(4500, "Farm", false, 1, 2, "", "");
    // Drops the first announcement, so the messages checked below belong to the reconnection.
    sent();
    deliver(NetworkPacket::TypeDisconnectionNotification);
    // An accepted reconnection sends the Hello and waits in Reconnected until the master accepts
    // it.
    accepted();
    EXPECT_EQ(State::Reconnected, client.getState());
    // HelloAccepted sends the announcement here because the client was hosting when the link
    // dropped, and a reconnection keeps that switch. After a fresh connection the same message
    // sends none.
    message(MasterMessageWriter(2).take());
    EXPECT_EQ(State::Ready, client.getState());
    const std::vector<std::string> messages = sent();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0u, messages[0].rfind("Hello v=0 start=0 local=", 0));
    EXPECT_EQ(std::string::npos, messages[0].find("cat="));
    EXPECT_EQ(0u, messages[1].rfind("Announce ", 0));
    EXPECT_TRUE(calls().empty()); // no second callback 3
    // A reconnect call that fails ends it at once.
    net.connectResult = false;
    // The network refuses the call outright, so no event would ever arrive to count as a failed
    // attempt. The client therefore gives up now instead of after three tries.
    deliver(NetworkPacket::TypeConnectionLost);
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_EQ(std::vector<std::string>{"cb4 6"}, calls());
}

TEST_F(MasterServerManagerTest, PendingRequestsAreAnsweredEmptyWhenTheLinkDrops) {
    goReady();
    client.requestFilteredServers("", false, 0, false, "", false, 0);
    client.requestServerDetails(5);
    // Remembered so that the test can show that no reconnection was tried.
    const std::size_t connects = net.connects.size();
    deliver(NetworkPacket::TypeConnectionLost);
    // The open requests are answered before the loss is reported. With requests open the client
    // goes straight to Idle, unlike a drop in Ready with nothing pending.
    EXPECT_EQ((std::vector<std::string>{"cb6 0 0", "cb7", "cb9 5", "cb4 6"}), calls());
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_EQ(connects, net.connects.size());
}

TEST_F(MasterServerManagerTest, ResetSessionClosesWithoutCallbacks) {
    // An idle client has no connection, so nothing is closed.
    client.resetSession();
    EXPECT_TRUE(net.closes.empty());
    goReady();
    client.requestFilteredServers("", false, 0, false, "", false, 0);
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    // The open list and the brokering request are forgotten without their callbacks, not even
    // onFailure: the script ended the session itself and gets no answer.
    client.resetSession();
    EXPECT_EQ(State::Idle, client.getState());
    EXPECT_FALSE(client.isRequestPending());
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(Back, net.closes.back());
}

TEST_F(MasterServerManagerTest, LongTextsAreCutAtACharacterBoundary) {
    goReady();
    // 65534 ASCII bytes, then a two-byte character that would end past 65535.
    const std::string name = std::string(65534, 'a') + "\xC3\xA4" + "tail";
    client.setServerInfo(name.c_str(), true, 1, 2);
    const std::vector<FakeNetworkManager::Sent> messages = net.takeSent();
    ASSERT_EQ(1u, messages.size());
    // The character would fill bytes 65535 and 65536. A cut at exactly 65535 would leave its first
    // byte alone, so the text ends after 65534.
    EXPECT_EQ("ServerInfo name=" + std::string(65534, 'a') + " word=1 players=2 flag=1",
              decodeClientMessage(messages[0].bytes, false));
    EXPECT_NE(std::string::npos, takeLog().find("Warning: "));
}

TEST_F(MasterServerManagerTest, BrokeringScheduleWithoutAnswers) {
    goReady();
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    sent();
    // The start lies 100 ms ahead, as the time stamp of the message tells both peers a common
    // moment to begin.
    const u32 start = net.now + 100;
    message(brokerStart(), Back, start);
    runUntil(start);
    EXPECT_TRUE(sent().empty()); // nothing at now = T
    // The last probe is due 7686 ms after the start, so 9000 ms also covers the deadline after it.
    runUntil(start + 9000);
    std::vector<std::string> targets;
    std::vector<u32> times;
    for (const auto& entry : net.takeSent())
        if (entry.unconnected) {
            char text[64];
            std::snprintf(text, sizeof(text), "%u.%u:%u", ntohl(entry.to.address) >> 8 & 255,
                          ntohl(entry.to.address) & 255, entry.to.port);
            targets.push_back(text);
            times.push_back(entry.sentAt - start);
            // The first two probes go to the local address with flag 1, the others to the public
            // address with flag 0.
            EXPECT_EQ(std::string("Probe token=77 flag=") +
                          (times.size() <= 2 ? "1" : "0"),
                      decodeProbe(entry.bytes));
        }
    // Two probes to the one assigned local address, then 8 each to the public address
    // with the local port, the public port P and P + 1 ... P + 15.
    ASSERT_EQ(2u + 136u, targets.size());
    EXPECT_EQ("1.20:7000", targets[0]);
    EXPECT_EQ("1.20:7000", targets[1]);
    EXPECT_EQ("113.7:7000", targets[2]);
    EXPECT_EQ("113.7:7000", targets[9]);
    // The public phase has 17 targets of 8 probes each, 136 in all. With the two local probes in
    // front, the second target begins at index 10 and the third at 18.
    EXPECT_EQ("113.7:50000", targets[10]);
    EXPECT_EQ("113.7:50001", targets[18]);
    EXPECT_EQ("113.7:50015", targets.back());
    EXPECT_EQ(1u, times[0]);
    // Local probes are 15 ms apart: 1, then 16.
    EXPECT_EQ(16u, times[1]);
    EXPECT_EQ(7u * 15 + 30 + 1, times[2]); // the public phase starts after the switch
    // Targets follow each other every 450 ms and the probes to one target every 50 ms. The last
    // target is number 16 counted from 0, so its eighth probe falls on 135 + 7200 + 350 + 1 =
    // 7686.
    EXPECT_EQ(7u * 15 + 30 + 16 * 450 + 7 * 50 + 1, times.back());
    EXPECT_EQ(std::vector<std::string>{"failure"}, calls());
    EXPECT_FALSE(client.isBrokering());
}

TEST_F(MasterServerManagerTest, RequestingSideSucceedsOnProbeReply) {
    goReady();
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    message(brokerStart(), Back, net.now);
    message(brokerStart(99), Back, net.now); // brokering runs: ignored
    // Lets the local probes go out first, so that sent() can drop them and leave just the answer
    // to the reply.
    runUntil(net.now + 40);
    sent();
    // Has the peer's port but a foreign address, and is used with the right token.
    const NetworkAddress forger = ipv4("198.51.100.66", 50000);
    // The peer's public address with a port the master did not name, as a router may assign
    // another one.
    const NetworkAddress mapped = ipv4("203.0.113.7", 50003);
    deliver(NetworkPacket::TypeApplicationUnconnected, probe(1, 77, false, 50003), forger);
    deliver(NetworkPacket::TypeApplicationUnconnected, probe(1, 78, false, 50003), mapped);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(client.isBrokering());
    // Token and address both fit, while the port may differ from the announced 50000. The sender's
    // address and port are what the success function gets to connect to.
    deliver(NetworkPacket::TypeApplicationUnconnected, probe(1, 77, false, 50003), mapped);
    EXPECT_EQ(std::vector<std::string>{"success 203.0.113.7 50003"}, calls());
    EXPECT_EQ(50003, client.getObservedPort());
    // The client answers the peer with a reply of its own, so that the other side learns of the
    // open path too, and tells the master that it is done.
    EXPECT_EQ((std::vector<std::string>{"ProbeReply token=77 port=50003 flag=0", "BrokerDone"}),
              sent());
    EXPECT_FALSE(client.isBrokering());
    // A ProbeReply over a local path (flag 1) leaves the observed port.
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    message(brokerStart(), Back, net.now);
    // The sender is the peer's local address and the datagram carries 7100. That port is not
    // stored, while the script still gets the sender's own port 7000.
    deliver(NetworkPacket::TypeApplicationUnconnected, probe(1, 77, true, 7100), PeerLocal);
    EXPECT_EQ(50003, client.getObservedPort());
    EXPECT_EQ(std::vector<std::string>{"success 192.168.1.20 7000"}, calls());
    // The master asks for the observed port.
    sent();
    // Asks for the port with a token; the answer repeats the token and gives the port kept from
    // the earlier reply, although brokering has ended.
    message(MasterMessageWriter(18).uint16(77).take());
    EXPECT_EQ(std::vector<std::string>{"PortReport token=77 port=50003"}, sent());
}

TEST_F(MasterServerManagerTest, ServerSideRepliesUntilTheDeadline) {
    goReady();
    client.addServer(4500, "Farm", false, 1, 2, "", "");
    message(brokerStart(), Back, net.now + 10);
    // A repeated start while brokering runs changes nothing.
    message(brokerStart(), Back, net.now + 10);
    runUntil(net.now + 20); // a first local probe
    sent();
    // A probe switches to replies at once, all to its sender.
    deliver(NetworkPacket::TypeApplicationUnconnected, probe(0, 77, false), PeerPublic);
    // The second probe comes from another address. The replies still name port 50000, that of the
    // first sender, and only the flag follows the new probe.
    deliver(NetworkPacket::TypeApplicationUnconnected, probe(0, 77, true), PeerLocal);
    EXPECT_EQ(MasterServerManager::PhaseReply, client.getAttemptPhase());
    const std::vector<std::string> first = sent();
    EXPECT_EQ((std::vector<std::string>{"ProbeReply token=77 port=50000 flag=0",
                                        "ProbeReply token=77 port=50000 flag=1"}),
              first);
    runUntil(net.now + 8000);
    std::size_t replies = 0;
    for (const auto& entry : net.takeSent()) {
        // Apart from datagrams, the one message allowed here is the BrokerDone at the end.
        EXPECT_TRUE(entry.unconnected || decodeClientMessage(entry.bytes, false) == "BrokerDone");
        if (entry.unconnected) {
            // The replies stay with the sender of the first probe, even after the probe from the
            // local address.
            EXPECT_EQ(PeerPublic, entry.to);
            ++replies;
        }
    }
    // One reply every 50 ms over 7320 ms makes 146, with 2 to spare at either end.
    EXPECT_NEAR(7320 / 50, replies, 2);
    EXPECT_FALSE(client.isBrokering());
    // The hosting side made no request, so neither the success nor the failure function is called.
    EXPECT_TRUE(calls().empty());
}

TEST_F(MasterServerManagerTest, BrokerStartEdgeCases) {
    goReady();
    // Neither asked nor announced: ignored.
    message(brokerStart(), Back, net.now);
    // The start counts only for a client that has requested a connection or announced a game.
    EXPECT_FALSE(client.isBrokering());
    // Without a time stamp the schedule starts on arrival.
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    message(brokerStart(), Back, NetworkPacket::NoTimestamp);
    EXPECT_TRUE(client.isBrokering());
    // Two milliseconds hold the first probe, due 1 ms after the start; the second would follow at
    // 16.
    runUntil(net.now + 2);
    EXPECT_EQ((std::vector<std::string>{"ConnectRequest id=1", "Probe token=77 flag=1"}), sent());
    // BrokerFailed ends it with the failure callback.
    message(MasterMessageWriter(16).take());
    EXPECT_EQ(std::vector<std::string>{"failure"}, calls());
    // The master is told of the end after a failure as well.
    EXPECT_EQ(std::vector<std::string>{"BrokerDone"}, sent());
}

TEST_F(MasterServerManagerTest, BrokeringAcrossTheWrapOfNetworkTime) {
    // 256 ms before the 32-bit clock returns to zero.
    net.now = 0xFFFFFF00u;
    goReady();
    client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    net.local[0] = PeerLocal; // this machine's own address: never probed
    // The start is 240 ms ahead and 16 ms before the wrap, so nearly the whole schedule lies
    // beyond it.
    message(brokerStart(), Back, 0xFFFFFFF0u);
    runUntil(0xFFFFFFFFu);
    sent();
    // Set by hand, as runUntil stops at the largest value; this is the next millisecond, 16 after
    // the start.
    net.now = 0;
    // Updates at 0 to 199, which is 16 to 215 ms after the start. The local address is skipped, so
    // the probes seen are the public ones from 136 ms on. They appear only if elapsed time is a
    // wrapping difference, since as plain numbers these times lie far before the start.
    for (u32 t = 0; t < 200; ++t, ++net.now)
        client.update();
    std::size_t probes = 0;
    for (const auto& entry : net.takeSent()) {
        EXPECT_NE(PeerLocal, entry.to);
        probes += entry.unconnected;
    }
    EXPECT_GT(probes, 0u);
    // 215 ms is well short of the deadline, so the attempt must still be running; a wrong
    // difference could have ended it early.
    EXPECT_TRUE(client.isBrokering());
}

} // namespace
