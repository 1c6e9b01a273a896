// Two harrowgame dedicated servers on loopback, each in its own profile, hosting and
// joining through the sample game's network script: the exchange (with a lost unreliable
// reply too), the ways a connection ends, refusals, a host serving one player after
// another, and what travels on the wire.

#include "base/network/ENetworkManager.h"
#include "base/network/RawAttacker.h"
#include "support/DroppingRelay.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/LoopbackCapture.h"
#include "support/OutputLines.h"
#include "support/ProcessTimeout.h"
#include "support/ReservedPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char Marker[] = "marker-of-the-network-test";
const char* const Reliabilities[] = {"unreliable", "unreliable_sequenced", "reliable",
                                     "reliable_ordered", "reliable_sequenced"};
constexpr char Values[] = "true -5 200 -1234 60000 -123456789 -77 300 1.5 ";

// The host serves until it is stopped: once it has printed text, it is stopped as Ctrl+C or
// a service manager would, and ends well.
void stopHostAfter(GameProcess& host, const std::string& text, std::size_t count = 1) {
    EXPECT_TRUE(waitForOutput(host, text, count)) << host.output();
    host.signal(SIGTERM);
    ASSERT_EQ(0, host.wait()) << host.output();
}

constexpr char NobodyPlaying[] = "left, 0 playing\n";

class NetworkGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        fs::copy_file(HARROWGAME_PATH, program(), fs::copy_options::overwrite_existing);
        reservePort();
    }

    // A port of the test's own for the next host, the one before it given back.
    void reservePort() {
        reservation = ReservedPort();
        port = reservation.number();
        ASSERT_NE(0, port);
    }

    std::string program() const { return scratch.file("game/x86/harrowgame"); }

    // The profile's game.xml with these elements under "network" (before its first run).
    void configureNetwork(const std::string& profile, const std::string& elements) {
        fs::create_directories(scratch.file(profile));
        std::string text = readTextFile(scratch.file("game/game.xml"));
        const std::size_t end = text.rfind("</game>");
        text.insert(end, "    <network>\n" + elements + "    </network>\n");
        std::ofstream(scratch.file(profile + "/game.xml"), std::ios::binary) << text;
    }

    using Environment = std::vector<std::pair<std::string, std::string>>;

    std::unique_ptr<GameProcess> start(const std::string& profile,
                                       std::vector<std::string> arguments,
                                       const Environment& environment = {}) {
        arguments.insert(arguments.begin(), {"-server", "-profile", scratch.file(profile),
                                             "-netBind", "127.0.0.1", "-netMarker", Marker});
        return std::make_unique<GameProcess>(program(), arguments,
                                             scratch.file(profile + ".txt"), environment);
    }
    // The host once it serves on this test's port; none (and a failure) when it could not
    // start.
    std::unique_ptr<GameProcess> startHost(std::vector<std::string> arguments = {},
                                           const Environment& environment = {}) {
        arguments.insert(arguments.begin(), {"-netHost", std::to_string(port)});
        auto host = start("host", arguments, environment);
        holdBack(*host);
        if (waitForOutput(*host, "Network: hosting on port " + std::to_string(port) + "\n"))
            return host;
        ADD_FAILURE() << "the host did not start:\n" << host->output();
        return nullptr;
    }
    std::unique_ptr<GameProcess> startJoin(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"-netJoin", "127.0.0.1", std::to_string(port)});
        return start("join", arguments);
    }

    // BK_TEST_HOLD_HOST=<seconds> stops each host from its start for that long, as a busy
    // machine may: whatever waits for the host must wait for this one.
    void holdBack(const GameProcess& host) {
        const char* const seconds = std::getenv("BK_TEST_HOLD_HOST");
        if (seconds == nullptr) return;
        const pid_t pid = host.processId();
        kill(pid, SIGSTOP);
        holds.emplace_back([pid, held = std::chrono::seconds(std::atoi(seconds))] {
            std::this_thread::sleep_for(held);
            kill(pid, SIGCONT);
        });
    }

    ScratchFolder scratch;
    std::vector<std::jthread> holds;
    ReservedPort reservation;
    unsigned short port = 0;
};

bool isReliable(int number) {
    return std::string(Reliabilities[number]).starts_with("reliable");
}

std::string exchangeLine(const std::string& side, int number) {
    return "Network: " + side + " " + std::to_string(number + 1) + " (" + Reliabilities[number] +
           "): " + Values + Marker + "\n";
}

// The exchange lines of one side ("host got message", "join got reply") in text: each
// reliable message's once, an unreliable one's at most once (the network may drop it or its
// reply), and none with other values. The number of lines.
std::size_t expectExchange(const std::string& text, const std::string& side) {
    std::size_t lines = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t count = countOf(text, exchangeLine(side, i));
        if (isReliable(i))
            EXPECT_EQ(1u, count) << Reliabilities[i] << "\n" << text;
        else
            EXPECT_GE(1u, count) << Reliabilities[i] << "\n" << text;
        lines += count;
    }
    EXPECT_EQ(lines, countOf(text, "Network: " + side + " ")) << text;
    return lines;
}

// The text of output from the line that begins with first up to the line that begins with
// last ("" when either is missing).
std::string between(const std::string& output, const std::string& first, const std::string& last) {
    const std::size_t begin = output.find(first);
    const std::size_t end = begin == std::string::npos ? begin : output.find(last, begin);
    return end == std::string::npos ? "" : output.substr(begin, end - begin);
}

// The joiner's exchange up to its close, which names how many replies came.
void expectJoinerExchange(const std::string& output) {
    const std::string exchange =
        between(output, "Network: TYPE_CONNECTION_REQUEST_ACCEPTED", "Network: closing ");
    ASSERT_NE("", exchange) << output;
    const std::size_t replies = expectExchange(exchange, "join got reply");
    EXPECT_NE(std::string::npos,
              exchange.find("Network: join got " + std::to_string(replies) + " of 5 replies\n"))
        << output;
}

u_int32_t passwordWordByPython(const std::string& password) {
    const CommandResult result = runCommand(
        "/usr/bin/python3 -c \"import hashlib; d = hashlib.md5(b'" + password +
        "').digest(); print(d[0] | d[4] << 8 | d[8] << 16 | d[12] << 24)\"");
    return static_cast<u_int32_t>(std::stoul(result.text()));
}

TEST_F(NetworkGameTest, ExchangeWithAPasswordThenAnOrderlyClose) {
    const LoopbackCapture capture(port);
    auto host = startHost({"-netPassword", "secret"});
    ASSERT_TRUE(host);
    auto join = startJoin({"-netPassword", "secret"});
    ASSERT_EQ(0, join->wait()) << join->output();
    stopHostAfter(*host, NobodyPlaying);
    expectExchange(between(host->output(), "Network: TYPE_NEW_INCOMING_CONNECTION from 127.0.0.1",
                           "Network: TYPE_DISCONNECTION_NOTIFICATION from 127.0.0.1"),
                   "host got message");
    expectJoinerExchange(join->output());
    expectInOrder(join->output(), {"Network: TYPE_CONNECTION_REQUEST_ACCEPTED from 127.0.0.1 port " +
                                       std::to_string(port),
                                   "Network: closing with notification\n",
                                   "Network: TYPE_DISCONNECTION_NOTIFICATION from 127.0.0.1 port " +
                                       std::to_string(port)});

    if (!capture.usable()) GTEST_SKIP() << "watching the wire needs CAP_NET_RAW";
    // The CONNECT carries the password word (its last four bytes, big-endian); no datagram
    // carries the marker that every message holds. The capture's thread may still be reading
    // what the kernel kept for it.
    const std::vector<LoopbackCapture::Datagram> datagrams = capture.datagramsSoFar(ProcessTimeout);
    const auto connect = std::find_if(datagrams.begin(), datagrams.end(), [&](const auto& d) {
        return d.to == port && d.payload.size() == 4 + 48 && (d.payload[4] & 0x0F) == 2;
    });
    ASSERT_NE(datagrams.end(), connect);
    const auto& bytes = connect->payload;
    const u_int32_t word = u_int32_t(bytes[48]) << 24 | bytes[49] << 16 | bytes[50] << 8 | bytes[51];
    EXPECT_EQ(passwordWordByPython("secret"), word);
    EXPECT_EQ(0xD28EEC5Eu, word);
    const std::string marker = Marker;
    std::size_t carried = 0;
    for (const LoopbackCapture::Datagram& d : datagrams) {
        carried += d.payload.size();
        EXPECT_EQ(d.payload.end(),
                  std::search(d.payload.begin(), d.payload.end(), marker.begin(), marker.end()));
    }
    EXPECT_GT(carried, 10u * marker.size());
}

TEST_F(NetworkGameTest, ClosingAtOnceIsSilentOnTheClosingSide) {
    auto host = startHost();
    ASSERT_TRUE(host);
    auto join = startJoin({"-netCloseNotify", "0"});
    ASSERT_EQ(0, join->wait()) << join->output();
    stopHostAfter(*host, NobodyPlaying);
    const std::string joined = join->output();
    const std::size_t closing = joined.find("Network: closing at once\n");
    ASSERT_NE(std::string::npos, closing) << joined;
    EXPECT_EQ(std::string::npos, joined.find("Network: TYPE_", closing)) << joined;
    expectJoinerExchange(joined);
    expectInOrder(host->output(), {"Network: TYPE_NEW_INCOMING_CONNECTION",
                                   "Network: TYPE_CONNECTION_LOST from 127.0.0.1"});
}

TEST_F(NetworkGameTest, AJoinerWhoseUnreliableReplyIsDroppedClosesWithTheOthers) {
    // A relay between the joiner and the host drops every datagram of the host that holds a
    // command of the reply's kind; the reliable commands in them are sent again.
    struct Case {
        int dropped; // the message whose reply is lost
        unsigned char command;
        const char* closeNotify;
        const char* closing;
    };
    const Case cases[] = {
        {1, ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE, "1", "Network: closing with notification\n"},
        {0, ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED, "0", "Network: closing at once\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Reliabilities[c.dropped]);
        fs::remove_all(scratch.file("host"));
        fs::remove_all(scratch.file("join"));
        ASSERT_NO_FATAL_FAILURE(reservePort());
        auto host = startHost();
        ASSERT_TRUE(host);
        const DroppingRelay relay(port, c.command);
        ASSERT_NE(0, relay.port());
        auto join = start("join", {"-netJoin", "127.0.0.1", std::to_string(relay.port()),
                                   "-netCloseNotify", c.closeNotify});
        ASSERT_EQ(0, join->wait()) << join->output();
        stopHostAfter(*host, NobodyPlaying);
        const std::string joined = join->output();
        EXPECT_GT(relay.dropped(), 0u);
        EXPECT_EQ(std::string::npos, joined.find(exchangeLine("join got reply", c.dropped)))
            << joined;
        // The other unreliable reply may be lost too: the sender's throttle may drop it.
        expectInOrder(joined, {" of 5 replies\n", c.closing});
        expectJoinerExchange(joined);
    }
}

TEST_F(NetworkGameTest, RefusalsGiveTheirEventsOnBothSides) {
    struct Case {
        const char* name;
        std::vector<std::string> hostArguments;
        std::string joinPassword;
        std::string networkSettings;
        std::vector<std::string> joinEvents;
        std::string hostEvent; // empty: the host reports nothing
    };
    // The host's operator sees a guessed password, not the refusals the host chose.
    const std::string passwordWarning = "Warning: ENetworkManager: refused 127.0.0.1:";
    const std::vector<Case> cases = {
        {"wrong password",
         {"-netPassword", "secret"},
         "guess",
         "",
         {"TYPE_INVALID_PASSWORD", "TYPE_CONNECTION_ATTEMPT_FAILED"},
         "TYPE_DISCONNECTION_NOTIFICATION"},
        // banned before a wrong password
        {"banned address", {}, "guess", "        <bannedAddress>127.0.0.1</bannedAddress>\n",
         {"TYPE_CONNECTION_BANNED"}, ""},
        {"full", {"-netMaxClients", "0"}, "", "", {"TYPE_NO_FREE_INCOMING_CONNECTIONS"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch.file("host"));
        fs::remove_all(scratch.file("join"));
        ASSERT_NO_FATAL_FAILURE(reservePort());
        if (!c.networkSettings.empty()) configureNetwork("host", c.networkSettings);
        auto host = startHost(c.hostArguments);
        ASSERT_TRUE(host);
        auto join = c.joinPassword.empty() ? startJoin() : startJoin({"-netPassword", c.joinPassword});
        // A refused joiner did not do what it was asked.
        ASSERT_EQ(1, join->wait()) << join->output();
        std::vector<std::string> lines;
        for (const std::string& event : c.joinEvents)
            lines.push_back("Network: " + event + " from 127.0.0.1 port " + std::to_string(port));
        expectInOrder(join->output(), lines);
        if (!c.hostEvent.empty()) {
            stopHostAfter(*host, "Network: " + c.hostEvent);
            expectInOrder(host->output(), {passwordWarning, ": wrong password\n",
                                           "Network: " + c.hostEvent, " was not a player\n"});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            host->signal(SIGTERM);
            ASSERT_EQ(0, host->wait()) << host->output();
            EXPECT_EQ(std::string::npos, host->output().find("Network: TYPE_")) << host->output();
            EXPECT_EQ(std::string::npos, host->output().find(passwordWarning)) << host->output();
        }
    }
}

TEST_F(NetworkGameTest, AHostThatRefusedAPasswordServesTheNextPlayers) {
    auto host = startHost({"-netPassword", "secret"});
    ASSERT_TRUE(host);
    auto guesser = start("guesser", {"-netJoin", "127.0.0.1", std::to_string(port),
                                     "-netPassword", "guess"});
    ASSERT_EQ(1, guesser->wait()) << guesser->output();
    EXPECT_NE(std::string::npos, guesser->output().find("Network: TYPE_INVALID_PASSWORD"))
        << guesser->output();
    ASSERT_TRUE(waitForOutput(*host, " was not a player\n")) << host->output();
    // One player after the other: the host still serves once its player has left.
    for (const char* profile : {"first", "second"}) {
        SCOPED_TRACE(profile);
        auto join = start(profile, {"-netJoin", "127.0.0.1", std::to_string(port),
                                    "-netPassword", "secret"});
        ASSERT_EQ(0, join->wait()) << join->output();
        expectJoinerExchange(join->output());
    }
    stopHostAfter(*host, NobodyPlaying, 2);
    const std::string served = host->output();
    EXPECT_EQ(2u, countOf(served, " joined, 1 playing\n")) << served;
    EXPECT_EQ(2u, countOf(served, NobodyPlaying)) << served;
    expectInOrder(served, {"Warning: ENetworkManager: refused 127.0.0.1:", ": wrong password\n",
                           " was not a player\n", " joined, 1 playing\n", NobodyPlaying,
                           " joined, 1 playing\n", NobodyPlaying});
    EXPECT_EQ(std::string::npos, served.find("Network: done")) << served;
}

// A process's resident memory in kilobytes (0 when it cannot be read).
std::size_t residentKilobytes(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string key;
    std::size_t value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value) return value;
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Connects that never become connections hold the host, one attack after the other, each
// going on while a player joins: the player gets in, and the host's memory stays bounded.
TEST_F(NetworkGameTest, APlayerGetsInWhileConnectsHoldTheHost) {
    const std::vector<AttackPlan> attacks = {
        {"sixteen half-open connects from four addresses",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"},
         4,
         false,
         "secret",
         16},
        {"twelve connects refused for their password", {"127.0.0.1"}, 12, true, "guess", 4},
        {"four admitted connections that never send a challenge",
         {"127.0.0.1"},
         4,
         true,
         "secret",
         4},
    };
    auto host = startHost({"-netPassword", "secret"});
    ASSERT_TRUE(host);
    const std::size_t residentBefore = residentKilobytes(host->processId());
    for (const AttackPlan& a : attacks) {
        SCOPED_TRACE(a.name);
        ConnectAttack attack(port, a.addresses, a.connectsPerAddress, a.acknowledges,
                             ENetworkManager::computePasswordWord(
                                 a.password, std::char_traits<char>::length(a.password)));
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        while (attack.heldCount() < a.held && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(attack.heldCount(), a.held) << "the attack did not take hold";
        // It holds the host for longer than a real client takes to begin its handshake.
        std::this_thread::sleep_for(std::chrono::milliseconds(ENET_HOST_PROVISIONAL_GRACE));

        auto join =
            start(std::string("join-") + std::to_string(&a - attacks.data()),
                  {"-netJoin", "127.0.0.1", std::to_string(port), "-netPassword", "secret"});
        ASSERT_TRUE(waitForOutput(*join, "Network: joining")) << join->output();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitForOutput(*join, "Network: TYPE_CONNECTION_REQUEST_ACCEPTED"))
            << join->output();
        const double joinSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("%s: the player got in %.2f s after it began to join\n", a.name, joinSeconds);
        RecordProperty(a.name, std::to_string(joinSeconds) + " s");
        ASSERT_EQ(0, join->wait()) << join->output();
        expectJoinerExchange(join->output());
        // The connects hold a few kilobytes each in the host; the margin is for what the
        // game itself allocates meanwhile (with the address sanitizer, freed memory stays
        // resident in its quarantine, up to 256 MiB).
        EXPECT_LT(residentKilobytes(host->processId()), residentBefore + 384 * 1024)
            << "before the attacks: " << residentBefore << " kB";
    }
    stopHostAfter(*host, NobodyPlaying, attacks.size());
}

// What one side printed of the crop field it sent or got ("" when it printed none).
std::string cropFieldLine(const std::string& output, const std::string& side) {
    const std::regex line("Network: " + side +
                          " crop field (growth states \\d+ \\d+ \\d+ \\d+, cycle \\d+ ms)\n");
    std::smatch match;
    return std::regex_search(output, match, line) ? match[1].str() : "";
}

TEST_F(NetworkGameTest, AJoinerTakesOverTheHostsGrowingCropField) {
    // The host's field grows with a cycle of 2 s; the joiner's own would wait 20 s. It joins
    // once the host has printed a field with no plant left in the first state.
    auto host = startHost({"-cropCycle", "2000"});
    ASSERT_TRUE(host);
    ASSERT_TRUE(waitForOutput(*host, "Sample game: crop field growth states 0 ")) << host->output();
    auto join = startJoin();
    ASSERT_EQ(0, join->wait()) << join->output();
    stopHostAfter(*host, NobodyPlaying);
    const std::string sent = cropFieldLine(host->output(), "host sent");
    ASSERT_NE("", sent) << host->output();
    EXPECT_EQ(std::string::npos, sent.find("growth states 900 0 0 0")) << sent;
    EXPECT_NE(std::string::npos, sent.find(", cycle 2000 ms")) << sent;
    EXPECT_EQ(sent, cropFieldLine(join->output(), "join got")) << join->output();
    // The joiner closes only once it has the field and every reliable reply.
    const std::string joined = join->output();
    const std::size_t closing = joined.find("Network: closing with notification");
    ASSERT_NE(std::string::npos, closing) << joined;
    EXPECT_LT(joined.find("Network: join got crop field"), closing);
    expectJoinerExchange(joined);
}

TEST_F(NetworkGameTest, MismatchedKeyPairStopsTheStart) {
    // A valid private scalar that does not belong to the default public key.
    configureNetwork("host", "        <privateKey>" + std::string(62, '0') + "05</privateKey>\n");
    auto host = start("host", {"-netHost", std::to_string(port), "-exitAfterFrames", "1"});
    ASSERT_EQ(1, host->wait()) << host->output();
    EXPECT_NE(std::string::npos, host->output().find("Network: could not start")) << host->output();
    EXPECT_NE(std::string::npos, readTextFile(scratch.file("host/log.txt")).find("Error: "));
}

// One exchange of a client that speaks the transport itself: it connects with the word, sends
// the commands in one datagram, and once they are acknowledged leaves. Such a client never
// proves itself, so the host ends it without a word once its handshake time limit has passed
// since the CONNECT, which on a busy machine may come before the exchange is done: the
// exchange then starts again with a new client. The host names each connection it ends so,
// and the waits end on that line, not after a time. False when no exchange went through
// before the host ended or hung.
bool exchangeAsAnUnprovenClient(const GameProcess& host, u16 port, u32 word,
                                const Bytes& commands) {
    // The host's output is read between turns; the DISCONNECT is sent again at each, as a
    // client does while it waits for the answer.
    constexpr std::chrono::milliseconds Turn{250};
    const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
    while (std::chrono::steady_clock::now() < deadline && !host.hasEnded()) {
        LiveRawClient client;
        const std::string dropped =
            "Warning: ENetworkManager: dropped 127.0.0.1:" + std::to_string(client.address.port) +
            ", which had not finished connecting\n";
        const std::size_t before = countOf(host.output(), dropped);
        // Turns of one step until one succeeds; false once the host dropped the client.
        const auto untilDropped = [&](const std::function<bool()>& turn) {
            while (std::chrono::steady_clock::now() < deadline) {
                if (turn()) return true;
                if (countOf(host.output(), dropped) > before || host.hasEnded()) return false;
            }
            return false;
        };
        // A connect not taken within the limit has ended at the host, or soon will.
        if (!client.connect(port, word, 2,
                            std::chrono::milliseconds(ENET_HOST_HANDSHAKE_TIME_LIMIT)))
            continue;
        client.sendCommands(commands);
        if (untilDropped([&] { return client.await(LiveRawClient::acknowledged(0, 1), Turn); }) &&
            untilDropped([&] { return client.leave(Turn); }))
            return true;
    }
    return false;
}

// A client that speaks the transport itself, with the host's password word: once connected it
// sends one datagram whose delivery pass drops older unreliable commands while a fragment of a
// large packet is being queued behind them, in several orders and with the fragment numbered
// around the dropped commands; each one acknowledged, it leaves. The host (built with
// AddressSanitizer in the test build, so a freed packet written to would end it) then serves
// a player and ends well.
TEST_F(NetworkGameTest, AHostAttackedWithFragmentsBehindDroppedCommandsServesTheNextPlayer) {
    auto host = startHost({"-netPassword", "secret"});
    ASSERT_TRUE(host);
    const u32 word = ENetworkManager::computePasswordWord("secret", 6);
    const std::vector<int> orders[] = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}};
    for (const u16 start : {u16(9), u16(1), u16(7), u16(8)}) {
        const Bytes commands[] = {
            unreliableFragment(0, 1, 2, 0, 2, 0, {'a'}), unreliableCommand(1, 7, 'b'),
            reliableCommand(1, 'c'), unreliableCommand(1, 1, 'd'),
            unreliableFragment(1, start, 256, 200, 1u << 25, 200000, Bytes(1000, 'e'))};
        for (const std::vector<int>& order : orders) {
            SCOPED_TRACE("start " + std::to_string(start) + ", first command " +
                         std::to_string(order[0]));
            Wire datagram;
            for (const int i : order)
                datagram.data(commands[i]);
            ASSERT_TRUE(exchangeAsAnUnprovenClient(*host, port, word, datagram.bytes))
                << host->output();
        }
    }
    ASSERT_FALSE(host->hasEnded()) << host->output();
    auto join = startJoin({"-netPassword", "secret"});
    ASSERT_EQ(0, join->wait()) << join->output();
    expectJoinerExchange(join->output());
    stopHostAfter(*host, NobodyPlaying);
}

// The resident memory of a process in KiB (VmRSS in /proc/<pid>/status); 0 once it ended.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// Samples a process's resident memory every few milliseconds on a thread of its own.
class ResidentPeak {
public:
    explicit ResidentPeak(pid_t pid)
        : sampler([this, pid] {
              while (!stopping) {
                  peak = std::max(peak.load(), residentKiB(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ResidentPeak() { stop(); }
    // The highest sample, in KiB.
    long stop() {
        stopping = true;
        if (sampler.joinable()) sampler.join();
        return peak;
    }

private:
    std::atomic<bool> stopping{false};
    std::atomic<long> peak{0};
    std::thread sampler;
};

// The milliseconds between the first appearance of two texts in a running process's output,
// polled while it runs; -1 when either never came.
long long millisecondsBetween(const GameProcess& process, const std::string& first,
                              const std::string& second) {
    if (!waitForOutput(process, first)) return -1;
    const auto start = std::chrono::steady_clock::now();
    if (!waitForOutput(process, second)) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Floods from a client that speaks the transport itself and connects again whenever the host
// drops it: reliable data held behind a number that never comes, and pings in reliable
// packets whose replies it seldom acknowledges. While each goes on a player joins and
// exchanges its messages, and the flood lasts until the host has logged its bound; the
// host's resident memory, sampled all along, stays bounded.
TEST_F(NetworkGameTest, APlayerJoinsWhileTheHostBoundsAFlood) {
    struct Case {
        const char* name;
        u32 channels;
        RawAttacker::Attack attack;
        const char* bound;
    };
    const Case cases[] = {
        {"data behind a missing number", 32, sendBehindAMissingNumber,
         "Warning: the network transport dropped a peer that held too many undelivered "
         "packets\n"},
        {"pings rarely acknowledged", 2, sendPingsRarelyAcknowledged,
         "Warning: ENetConnection leaves pings unanswered while its peer acknowledges too "
         "little\n"},
    };
    // AddressSanitizer keeps freed memory aside before reusing it (256 MiB by default), which
    // would count as resident: the host keeps 16 MiB.
    const char* const sanitizer = std::getenv("ASAN_OPTIONS");
    const Environment environment = {
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=16"}};
    // Over the resident memory of the host once the sample has started (its first report of
    // the herd; a quiet host then stays within a few MiB): what a peer may make it hold, up to
    // as much again for the records and the sanitizer's redzones and size classes, the
    // quarantine, and as much again to spare (peaks of 75 to 145 MiB were seen, on two busy
    // cores too; a host without the bounds passes 500 MiB within seconds).
    const long boundKiB = 4 * ENET_PEER_MAXIMUM_HELD_BYTES / 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(scratch.file("host"));
        fs::remove_all(scratch.file("join"));
        ASSERT_NO_FATAL_FAILURE(reservePort());
        auto host = startHost({"-netPassword", "secret"}, environment);
        ASSERT_TRUE(host);
        ASSERT_TRUE(waitForOutput(*host, "Sample game: herd at ")) << host->output();
        const long before = residentKiB(host->processId());
        ResidentPeak peak(host->processId());
        RawAttacker attacker(port, "secret", c.channels, c.attack, ProcessTimeout);
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        while (attacker.connects() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(attacker.connects(), 0) << host->output();
        auto join = startJoin({"-netPassword", "secret"});
        const long long joining = millisecondsBetween(*join, "Network: joining ",
                                                      "Network: TYPE_CONNECTION_REQUEST_ACCEPTED");
        ASSERT_EQ(0, join->wait()) << join->output();
        expectJoinerExchange(join->output());
        EXPECT_TRUE(waitForOutput(*host, c.bound)) << host->output();
        attacker.stop();
        const long peakKiB = peak.stop();
        std::printf("%s: joined in %lld ms; resident memory %ld MiB before the flood, %ld MiB at "
                    "its peak\n",
                    c.name, joining, before / 1024, peakKiB / 1024);
        EXPECT_LT(peakKiB - before, boundKiB) << host->output();
        stopHostAfter(*host, NobodyPlaying);
    }
}

// Joiners stopped (SIGSTOP, as a machine that froze or lost its network) at each stage of
// the exchange, and while they wait for an unreliable reply that a relay dropped, is each
// reported gone by the host within the transport's longest wait for an acknowledgement plus
// a margin for a busy machine, so that its slot is free again. The later stops come after
// more of the host's idle pings were answered: its resends of what a stopped joiner leaves
// unanswered then start from other round-trip times. One stopped before its proof left was
// never a player and ends with its handshake.
TEST_F(NetworkGameTest, AJoinerThatStopsAnsweringIsReportedLostWithinTheTimeout) {
    struct Stage {
        const char* line;
        std::chrono::seconds after;
    };
    // Reply 1 (unsequenced) is dropped on the way; reply 2 (unreliable) may be dropped too.
    const Stage stages[] = {{"Network: TYPE_CONNECTION_REQUEST_ACCEPTED", {}},
                            {"Network: join got crop field", {}},
                            {"Network: join got reply 3 ", {}},
                            {"Network: join got reply 4 ", {}},
                            {"Network: join got reply 5 ", {}},
                            {"Network: join got reply 5 ", std::chrono::seconds(3)},
                            {"Network: join got reply 5 ", std::chrono::seconds(6)},
                            {"Network: join got reply 5 ", std::chrono::seconds(9)}};
    // The host reports a loss at its next frame, and what the joiner sent before it was
    // stopped may reach the host late through a busy relay; on two busy cores running four
    // copies of this test (36 processes) beside other such groups, 49 s were seen. The wait
    // would otherwise run on to the next resend, at up to twice the timeout (about 70 s
    // where the first resend waits near a second).
    constexpr auto Margin = std::chrono::seconds(25);
    constexpr auto Limit = std::chrono::milliseconds(ENET_PEER_TIMEOUT_MAXIMUM) + Margin;
    struct Stopped {
        std::unique_ptr<DroppingRelay> relay;
        std::vector<std::string> endings; // the host's lines that report it gone
        std::unique_ptr<GameProcess> join;
        std::chrono::steady_clock::time_point at; // when it was stopped
    };
    std::vector<Stopped> joiners;
    for (const Stage& stage : stages) {
        Stopped& s = joiners.emplace_back();
        s.relay = std::make_unique<DroppingRelay>(port, ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED);
        const std::string relayPort = std::to_string(s.relay->port());
        s.endings = {"Network: TYPE_CONNECTION_LOST from 127.0.0.1 port " + relayPort + "\n"};
        if (&stage == stages)
            s.endings.push_back("dropped 127.0.0.1:" + relayPort +
                                ", which had not finished connecting\n");
    }
    auto host = startHost({"-netMaxClients", "10"});
    ASSERT_TRUE(host);
    // When the host reported each joiner gone, watched from the start: the joiners before
    // the last may be gone before the last is stopped.
    std::mutex seenLock;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> seen(joiners.size());
    std::jthread watch([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const std::string output = host->output();
            const auto now = std::chrono::steady_clock::now();
            const std::lock_guard<std::mutex> guard(seenLock);
            for (std::size_t i = 0; i < joiners.size(); ++i)
                for (const std::string& ending : joiners[i].endings)
                    if (!seen[i] && output.find(ending) != std::string::npos) seen[i] = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (std::size_t i = 0; i < joiners.size(); ++i) {
        SCOPED_TRACE(stages[i].line);
        const std::string relayPort = std::to_string(joiners[i].relay->port());
        joiners[i].join = start("join-" + std::to_string(i), {"-netJoin", "127.0.0.1", relayPort,
                                                              "-netUnreliableWait", "120000"});
        ASSERT_TRUE(waitForOutput(*joiners[i].join, stages[i].line)) << joiners[i].join->output();
        joiners[i].at = std::chrono::steady_clock::now() + stages[i].after;
        if (stages[i].after == std::chrono::seconds{}) joiners[i].join->signal(SIGSTOP);
    }
    for (std::size_t i = 0; i < joiners.size(); ++i) {
        if (stages[i].after == std::chrono::seconds{}) continue;
        std::this_thread::sleep_until(joiners[i].at);
        joiners[i].join->signal(SIGSTOP);
        joiners[i].at = std::chrono::steady_clock::now();
    }
    const auto deadline = std::chrono::steady_clock::now() + Limit + Margin;
    const auto allSeen = [&] {
        const std::lock_guard<std::mutex> guard(seenLock);
        return std::count(seen.begin(), seen.end(), std::nullopt) == 0;
    };
    while (!allSeen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.request_stop();
    watch.join();
    for (std::size_t i = 0; i < joiners.size(); ++i) {
        const Stage& stage = stages[i];
        SCOPED_TRACE(std::string(stage.line) + " + " + std::to_string(stage.after.count()) + " s");
        ASSERT_TRUE(seen[i]) << joiners[i].endings[0] << host->output();
        const double gone = std::chrono::duration<double>(*seen[i] - joiners[i].at).count();
        std::printf("stopped %lld s after \"%s\": reported gone after %.1f s\n",
                    static_cast<long long>(stage.after.count()), stage.line, gone);
        EXPECT_LE(gone, std::chrono::duration<double>(Limit).count());
    }
    stopHostAfter(*host, NobodyPlaying);
}

// A host or joiner that cannot do what it was asked says why in an "Error: " line and ends
// with exit code 1, without going on as if it served or joined.
TEST_F(NetworkGameTest, WhatCannotBeDoneEndsTheProgramWithAFailure) {
    const std::string taken = std::to_string(port);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> lines; // in this order
        const char* absent;
    };
    const auto badPort = [](const char* option, const char* text) {
        return std::string("Error: Network: -") + option + " takes a port from 1 to 65535, not \"" +
               text + "\"\n";
    };
    const std::vector<Case> cases = {
        {"a host port above 65535",
         {"-netHost", "99999"},
         {badPort("netHost", "99999")},
         "Network: hosting"},
        {"a host port of 0", {"-netHost", "0"}, {badPort("netHost", "0")}, "Network: hosting"},
        {"a host port that is no number",
         {"-netHost", "notaport"},
         {badPort("netHost", "notaport")},
         "Network: hosting"},
        {"a join port above 65535",
         {"-netJoin", "127.0.0.1", "65536"},
         {badPort("netJoin", "65536")},
         "Network: joining"},
        {"a join port that is no number",
         {"-netJoin", "127.0.0.1", "-5"},
         {badPort("netJoin", "-5")},
         "Network: joining"},
        {"a join without a port",
         {"-netJoin", "127.0.0.1"},
         {"Error: Network: -netJoin takes an address and a port\n"},
         "Network: joining"},
        {"a host port in use",
         {"-netHost", taken},
         {"Error: ENetworkManager::startup: could not open UDP port " + taken +
              ": Address already in use\n",
          "Error: Network: could not start on port " + taken + "\n"},
         "Network: hosting"},
        {"a host name that does not resolve",
         {"-netJoin", "no.such.host.invalid", taken},
         {"ENetworkManager::connect(): Could not resolve host name no.such.host.invalid\n",
          "Error: Network: could not join no.such.host.invalid port " + taken + "\n"},
         "Network: joining"},
    };
    // The port stays taken for every case; only the host's bind meets it.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile = "case-" + std::to_string(&c - cases.data());
        // Were the options taken, the program would end well after a few frames.
        std::vector<std::string> arguments = {"-exitAfterFrames", "30"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto game = start(profile, arguments);
        EXPECT_EQ(1, game->wait()) << game->output();
        expectInOrder(game->output(), c.lines);
        EXPECT_EQ(std::string::npos, game->output().find(c.absent)) << game->output();
    }
    close(holder);
}

TEST_F(NetworkGameTest, AJoinThatNobodyAnswersEndsWithAFailure) {
    auto join = startJoin();
    EXPECT_EQ(1, join->wait()) << join->output();
    expectInOrder(join->output(),
                  {"Network: joining 127.0.0.1 port " + std::to_string(port) + "\n",
                   "Network: TYPE_CONNECTION_ATTEMPT_FAILED from 127.0.0.1 port " +
                       std::to_string(port) + "\n",
                   "Error: Network: the join ended before its exchange was done\n"});
}

} // namespace
