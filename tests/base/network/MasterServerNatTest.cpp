// Brokering through address translation: two homes behind two routers that masquerade
// (nftables), a public network with the test master servers, every address inside
// namespaces of the test's own with no route out. A game server announces itself, a
// client is brokered to it and then connects through both routers and exchanges a stream;
// also with random port mapping, with loss on the public links, and with no path at all,
// where the client gives up on the brokering schedule (counted at its router).

#include "MasterServerTestSupport.h"
#include "NetworkManagerTestSupport.h"
#include "base/app/EngineManager.h"
#include "support/ExternalTool.h"
#include "support/NetworkNamespace.h"
#include "support/TestMasterServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char MasterIp[] = "198.51.100.1";
constexpr u16 BackPort = 10830;
constexpr u16 FrontPort = 10831;
constexpr u16 GamePort = 27000;
constexpr char ServerRouter[] = "198.51.100.2";
// How long a game instance of the lab may take for everything it does, and the masters
// serve: reached only by one that hangs, however busy the machine.
constexpr auto LabLimit = NetworkWaitLimit;

// Every lab namespace is named after the test process (its id, which no running process
// shares), so that labs of test processes running side by side never meet, and a name left
// by a process that was killed is that of a dead process, free to be taken again.
std::string labNamespace(const std::string& name) {
    return "brnnat" + name + std::to_string(getpid());
}

// Makes the namespace afresh, with its loopback up.
std::string freshNamespace(const std::string& name) {
    const std::string ns = labNamespace(name);
    return "{ ip netns del " + ns + " 2>/dev/null || true; } && ip netns add " + ns + " && ip -n " +
           ns + " link set lo up";
}

// Why no lab can be built here, or "" when one can: besides root, ip and nft, the kernel
// must make namespaces with veth links, forward, and translate addresses with nftables.
std::string labUnavailable() {
    static const std::string reason = []() -> std::string {
        if (getuid() != 0) return "the NAT lab needs root";
        if (runCommand("command -v nft >/dev/null && command -v ip >/dev/null").exitCode != 0)
            return "the NAT lab needs ip and nft";
        const std::string probe = labNamespace("probe");
        const CommandResult made = runCommand(
            "{ " + freshNamespace("probe") + " && ip -n " + probe +
            " link add wan type veth peer name lan && ip netns exec " + probe +
            " sysctl -qw net.ipv4.ip_forward=1 && ip netns exec " + probe +
            " nft 'add table ip nat; add chain ip nat post { type nat hook postrouting priority "
            "100; }; add rule ip nat post oifname wan masquerade random,persistent; add table "
            "inet fw; add chain inet fw pre { type filter hook prerouting priority -150; }; add "
            "rule inet fw pre iifname wan ct state new meta l4proto udp numgen random mod 10 0 "
            "counter drop'; } 2>&1");
        runCommand("ip netns del " + probe + " 2>/dev/null");
        if (made.exitCode == 0) return "";
        return "the NAT lab cannot be built here (namespaces, veth, forwarding, nftables "
               "address translation): " +
               made.text();
    }();
    return reason;
}

// The namespaces of one run: pub (the master servers), rs and rc (the routers of the game
// server's and the client's homes), hs and hc (the homes). Their links are made inside them,
// so no device, address or table of the lab is seen outside it.
struct Lab {
    explicit Lab(const std::string& masquerade) {
        std::string script = "set -e\n";
        for (const char* name : {"pub", "rs", "rc", "hs", "hc"})
            script += freshNamespace(name) + "\n";
        for (const char* name : {"pub", "rs", "rc", "hs", "hc"})
            script += std::string(name) + "=" + ns(name) + "\n";
        script += R"(ip -n $hs link add lan type veth peer name lan netns $rs
ip -n $rs link add wan type veth peer name tos netns $pub
ip -n $hc link add lan type veth peer name lan netns $rc
ip -n $rc link add wan type veth peer name toc netns $pub
ip -n $hs addr add 10.1.0.2/24 dev lan
for a in 3 4 5; do ip -n $hs addr add 10.1.0.$a/24 dev lan; done
ip -n $rs addr add 10.1.0.1/24 dev lan
ip -n $rs addr add 198.51.100.2/24 dev wan
ip -n $pub addr add 198.51.100.1/24 dev tos
ip -n $pub addr add 203.0.113.1/24 dev toc
ip -n $rc addr add 203.0.113.2/24 dev wan
ip -n $rc addr add 10.2.0.1/24 dev lan
ip -n $hc addr add 10.2.0.2/24 dev lan
for l in "$hs lan" "$rs lan" "$rs wan" "$pub tos" "$pub toc" "$rc wan" "$rc lan" "$hc lan"; do
    set -- $l; ip -n $1 link set $2 up
done
ip -n $hs route add default via 10.1.0.1
ip -n $hc route add default via 10.2.0.1
ip -n $rs route add default via 198.51.100.1
ip -n $rc route add default via 203.0.113.1
for n in $pub $rs $rc; do ip netns exec $n sysctl -qw net.ipv4.ip_forward=1; done
# Like home routers, they drop what comes unasked from outside before it leaves a trace in
# connection tracking, which would take the port that the game's own answer needs.
for n in $rs $rc; do
    ip netns exec $n nft "add table inet fw; add chain inet fw pre { type filter hook prerouting priority -150; }; add rule inet fw pre iifname wan ct state new drop"
    ip netns exec $n nft "add table ip nat; add chain ip nat post { type nat hook postrouting priority 100; }; add rule ip nat post oifname wan )" +
                  masquerade + R"("
done
ip netns exec $rc nft "add table inet tally; add chain inet tally through { type filter hook forward priority -5; }; add rule inet tally through ip daddr 198.51.100.2 meta l4proto udp counter; add rule inet tally through ip daddr 10.1.0.0/24 meta l4proto udp counter"
)";
        const CommandResult result = runCommand("bash -c '" + escaped(script) + "' 2>&1");
        ready = result.exitCode == 0;
        error = result.text();
    }
    ~Lab() {
        for (const char* name : {"pub", "rs", "rc", "hs", "hc"})
            runCommand("ip netns del " + ns(name) + " 2>/dev/null");
    }
    static std::string escaped(const std::string& text) {
        return std::regex_replace(text, std::regex("'"), "'\\''");
    }
    static std::string ns(const char* name) { return labNamespace(name); }
    bool rule(const char* name, const std::string& nft) const {
        return runCommand("ip netns exec " + ns(name) + " nft '" + nft + "' 2>&1").exitCode == 0;
    }
    // The packets counted at the client's router: to the server's router, to its home.
    std::pair<int, int> clientRouterCounts() const {
        const std::string text =
            runCommand("ip netns exec " + ns("rc") + " nft list chain inet tally through").text();
        std::vector<int> counts;
        const std::regex packets("packets ([0-9]+)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), packets);
             it != std::sregex_iterator(); ++it)
            counts.push_back(std::stoi((*it)[1]));
        return counts.size() == 2 ? std::pair{counts[0], counts[1]} : std::pair{-1, -1};
    }

    bool ready = false;
    std::string error;
};

// The master servers in the public namespace until the stop file appears; the ready file
// appears once they serve. They are bound to one address, so that their answers leave from
// the address that both homes reach.
std::string runMasters(const std::string& readyFile, const std::string& stopFile) {
    TestMasterServer back(TestMasterServer::Role::Back, MasterIp, BackPort);
    TestMasterServer front(TestMasterServer::Role::Front, MasterIp, FrontPort);
    if (!back.isStarted() || !front.isStarted()) return "masters did not start";
    front.backServers = {{MasterIp, BackPort, "Public"}};
    std::ofstream(readyFile) << "ready";
    const auto end = Clock::now() + LabLimit;
    while (!std::filesystem::exists(stopFile) && Clock::now() < end) {
        front.pump();
        back.pump();
        std::this_thread::sleep_for(1ms);
    }
    return "served " + std::to_string(back.count("BrokerDone"));
}

// One game instance in its home: its master-server client with recording callbacks.
struct Player {
    explicit Player(u16 port) {
        startScriptSystem(&host);
        host->runBuffer(RecordingCallbacks, sizeof(RecordingCallbacks) - 1, "callbacks", nullptr);
        config = settings("<frontServer port=\"" + std::to_string(FrontPort) + "\">" + MasterIp +
                          "</frontServer>");
        EngineManager::getInstance().config = config.get();
        network.setListener(NetworkManager::KindScript, &events);
        network.setMaximumIncomingConnections(4);
        started = network.startup(8, 0, port, "0.0.0.0");
        client.setScriptSystem(host);
        client.setCallbacks(callbackNames("cb"), nullptr);
    }
    ~Player() {
        network.shutdown(0, 0);
        EngineManager::getInstance().config = nullptr;
        delete host;
    }
    // One frame; the callback lines it gave.
    std::vector<std::string> frame() {
        network.dispatchReceivedPackets();
        if (client.getState() == MasterServerManager::Ready) client.update();
        std::this_thread::sleep_for(1ms);
        return takeCalls(*host);
    }
    // Whether the instance has time left for what it still waits for.
    bool inTime() const { return Clock::now() < deadline; }
    // Frames until a callback line begins with the prefix; that line, or "" at the end.
    std::string until(const std::string& prefix) {
        while (inTime())
            for (const std::string& line : frame())
                if (line.rfind(prefix, 0) == 0) return line;
        return "";
    }
    // "" once ready, else where it stopped.
    std::string ready() {
        if (!started) return "not started";
        client.connectFront();
        if (until("cb2").empty()) return "no back servers, state " + std::to_string(client.getState());
        client.connectBack(0);
        if (until("cb3").empty()) return "not ready, state " + std::to_string(client.getState());
        return "";
    }

    LuaScriptSystem* host = nullptr;
    std::unique_ptr<DomXMLFile> config;
    ENetworkManager network;
    MasterServerManager client{network};
    RecordingListener events;
    bool started = false;
    const Clock::time_point deadline = Clock::now() + LabLimit;
};

std::string scriptText(const Seen& seen) {
    return std::string(seen.payload.begin(), seen.payload.end());
}

// The game server: announces itself and answers the first stream of a player. It serves
// until the client has ended (the stop file), so that its answer arrives however slowly.
std::string runServer(const std::string& stopFile) {
    Player me(GamePort);
    if (const std::string failed = me.ready(); !failed.empty()) return "server: " + failed;
    me.client.addServer(GamePort, "NatFarm", false, 1, 0, "", "");
    bool answered = false;
    while (!std::filesystem::exists(stopFile) && me.inTime()) {
        me.frame();
        for (const Seen& seen : me.events.packets)
            if (!answered && seen.type == NetworkPacket::TypeApplication &&
                scriptText(seen) == "hello")
                answered = me.network.send(*scriptPacket("welcome"), 2,
                                           NetworkManager::ReliableOrdered, 0,
                                           {seen.address, seen.port}, false);
        me.events.packets.clear();
    }
    return answered ? "answered" : "no player";
}

// The first listed server's id, listing again until one shows; 0 when none does.
u32 firstListedServer(Player& me) {
    while (me.inTime()) {
        me.client.requestFilteredServers("", false, 0, false, "", false, 255);
        std::string entry;
        for (bool ended = false; !ended && me.inTime();)
            for (const std::string& line : me.frame()) {
                if (line.rfind("cb5 ", 0) == 0) entry = line;
                ended = ended || line == "cb7" || line.rfind("cb4 ", 0) == 0;
            }
        if (!entry.empty()) return static_cast<u32>(std::stoul(entry.substr(4)));
        std::this_thread::sleep_for(200ms);
    }
    return 0;
}

// Asks to be brokered to the server; the callback line that ends it, or "" at the end.
std::string brokered(Player& me, u32 id) {
    me.client.requestConnectionToServer(id, "cbSuccess", "cbFailure", nullptr);
    while (me.inTime())
        for (const std::string& line : me.frame())
            if (line.rfind("cbSuccess", 0) == 0 || line.rfind("cbFailure", 0) == 0) return line;
    return "";
}

// The client: lists until the server shows, is brokered to it, connects and exchanges a
// stream. Its result names the address of the success callback and whether the port is
// the server's own, or how long the last brokering took to fail. A brokering ends as soon
// as one side has its answer: when that side's last answer is lost, the other gives up, and
// the client asks again, up to the number of requests given, as a game's script would.
std::string runClient(int requests) {
    Player me(0);
    if (const std::string failed = me.ready(); !failed.empty()) return "client: " + failed;
    const u32 id = firstListedServer(me);
    if (id == 0) return "no server listed";
    auto asked = Clock::now();
    std::string outcome = brokered(me, id);
    for (int request = 1; request < requests && outcome.rfind("cbFailure", 0) == 0; ++request) {
        // Both sides' brokering has ended by the time a second passes.
        for (const auto end = Clock::now() + 1s; Clock::now() < end;) me.frame();
        asked = Clock::now();
        outcome = brokered(me, id);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    if (outcome.rfind("cbFailure", 0) == 0) return "failed after " + std::to_string(took.count());
    if (outcome.rfind("cbSuccess ", 0) != 0) return "no outcome";
    std::istringstream words(outcome.substr(10));
    std::string address;
    int port = 0;
    words >> address >> port;
    if (!me.network.connect(address.c_str(), static_cast<u16>(port), nullptr, 0))
        return "connect refused";
    const NetworkAddress server{inet_addr(address.c_str()), static_cast<u16>(port)};
    const std::string joined = "joined " + address + (port == GamePort ? " same" : " mapped");
    bool sent = false;
    while (me.inTime()) {
        me.frame();
        for (const Seen& seen : me.events.packets) {
            if (seen.type == NetworkPacket::TypeConnectionRequestAccepted && !sent)
                sent = me.network.send(*scriptPacket("hello"), 2, NetworkManager::ReliableOrdered,
                                       0, server, false);
            if (seen.type == NetworkPacket::TypeApplication && scriptText(seen) == "welcome")
                return joined + " welcome";
        }
        me.events.packets.clear();
    }
    return joined + (sent ? ", no answer" : ", not connected");
}

struct Outcome {
    std::string master, server, client;
};

Outcome play(const Lab& lab, int requests = 1) {
    const ScratchFolder folder;
    const std::string readyFile = folder.file("ready");
    const std::string stopFile = folder.file("stop");
    // The children end by themselves; their own bound is the last resort for one that hangs.
    const auto childLimit = std::chrono::duration_cast<std::chrono::seconds>(LabLimit) + 60s;
    NamespaceChild master(lab.ns("pub"), [&] { return runMasters(readyFile, stopFile); },
                          childLimit);
    for (const auto end = Clock::now() + LabLimit;
         !std::filesystem::exists(readyFile) && Clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    NamespaceChild server(lab.ns("hs"), [&] { return runServer(stopFile); }, childLimit);
    NamespaceChild client(lab.ns("hc"), [&] { return runClient(requests); }, childLimit);
    Outcome outcome;
    outcome.client = client.result();
    std::ofstream(stopFile) << "stop";
    outcome.server = server.result();
    outcome.master = master.result();
    return outcome;
}

// Each test, and each router case, builds its own lab, so that they run side by side as test
// processes of their own, each well within the time a test may take however its lab hangs.
class MasterServerNat : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = labUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
    }
};

struct RouterCase {
    const char* name;
    const char* masquerade;
    bool lossy;
    const char* port; // the server's port as the client reaches it
};

// The case's name stands for it in the test's name.
void PrintTo(const RouterCase& c, std::ostream* out) {
    *out << c.name;
}

class MasterServerNatRouters : public MasterServerNat,
                               public ::testing::WithParamInterface<RouterCase> {};

const RouterCase RouterCases[] = {
    {"Masquerade", "masquerade", false, "same"},
    {"PersistentMapping", "masquerade persistent", false, "same"},
    {"LossOnThePublicLinks", "masquerade", true, "same"},
};

TEST_P(MasterServerNatRouters, BrokeredThroughBothRoutersThenAStream) {
    const RouterCase& c = GetParam();
    const Lab lab(c.masquerade);
    ASSERT_TRUE(lab.ready) << lab.error;
    // netem is missing from this kernel: a tenth of the forwarded datagrams is dropped.
    if (c.lossy) {
        ASSERT_TRUE(lab.rule("pub",
                             "add table inet loss; add chain inet loss through { type filter "
                             "hook forward priority 0; }; add rule inet loss through meta "
                             "l4proto udp numgen random mod 10 0 drop"));
    }
    // Three requests fail together only when each loses its last answer (about one run in
    // two thousand with this loss); one alone failed about one run in thirteen.
    const Outcome outcome = play(lab, c.lossy ? 3 : 1);
    EXPECT_EQ("joined " + std::string(ServerRouter) + " " + c.port + " welcome", outcome.client);
    EXPECT_EQ("answered", outcome.server);
    EXPECT_EQ(0u, outcome.master.rfind("served ", 0)) << outcome.master;
}

INSTANTIATE_TEST_SUITE_P(, MasterServerNatRouters, ::testing::ValuesIn(RouterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A router that picks a random port for every new flow maps the probes elsewhere than the
// master saw: no probe finds its way, and the client gives up.
TEST_F(MasterServerNat, RandomPortMappingDefeatsThePrediction) {
    const Lab lab("masquerade random,persistent");
    ASSERT_TRUE(lab.ready) << lab.error;
    const Outcome outcome = play(lab);
    EXPECT_EQ(0u, outcome.client.rfind("failed after ", 0)) << outcome.client;
    EXPECT_EQ("no player", outcome.server);
}

TEST_F(MasterServerNat, WithoutAPathTheClientGivesUpOnSchedule) {
    const Lab lab("masquerade");
    ASSERT_TRUE(lab.ready) << lab.error;
    ASSERT_TRUE(lab.rule("pub", "add table inet nopath; add chain inet nopath through { type filter hook "
                                "forward priority 0; }; add rule inet nopath through ip saddr "
                                "203.0.113.2 ip daddr 198.51.100.2 drop; add rule inet nopath through "
                                "ip saddr 198.51.100.2 ip daddr 203.0.113.2 drop"));
    const Outcome outcome = play(lab);
    std::smatch took;
    ASSERT_TRUE(std::regex_match(outcome.client, took, std::regex("failed after ([0-9]+)")))
        << outcome.client;
    // The schedule is 7.8 s after the start time, which the master sets 0.2 s ahead; a busy
    // machine only makes it later, and the client's own bound stops one that never gives up.
    EXPECT_GE(std::stoi(took[1]), 7800);
    // 2 probes to each of the server's 4 home addresses, 8 to each of 17 public ports.
    EXPECT_EQ(std::pair(136, 8), lab.clientRouterCounts());
}

} // namespace
