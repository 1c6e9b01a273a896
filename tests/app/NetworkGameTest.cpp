// Two harrowgame dedicated servers on loopback, each in its own profile, hosting and
// joining through the sample game's network script: the exchange, the ways a connection
// ends, refusals, and what travels on the wire.

#include "support/ProcessTimeout.h"
#include "support/ExternalTool.h"
#include "support/FreePort.h"
#include "support/GameProcess.h"
#include "support/LoopbackCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr auto WaitTimeout = ProcessTimeout;
constexpr char Marker[] = "marker-of-the-network-test";
const char* const Reliabilities[] = {"unreliable", "unreliable_sequenced", "reliable",
                                     "reliable_ordered", "reliable_sequenced"};
constexpr char Values[] = "true -5 200 -1234 60000 -123456789 -77 300 1.5 ";

bool waitForOutput(const GameProcess& process, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + WaitTimeout;
    while (process.output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || process.hasEnded())
            return process.output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The lines in order, each after the one before.
void expectInOrder(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t found = output.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << output;
        at = found + line.size();
    }
}

class NetworkGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        fs::copy_file(HARROWGAME_PATH, program(), fs::copy_options::overwrite_existing);
        port = freePort();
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

    std::unique_ptr<GameProcess> start(const std::string& profile,
                                       std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-server", "-profile", scratch.file(profile),
                                             "-netBind", "127.0.0.1", "-netMarker", Marker});
        return std::make_unique<GameProcess>(program(), arguments,
                                             scratch.file(profile + ".txt"));
    }
    std::unique_ptr<GameProcess> startHost(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"-netHost", std::to_string(port)});
        auto host = start("host", arguments);
        EXPECT_TRUE(waitForOutput(*host, "Network: hosting on port")) << host->output();
        return host;
    }
    std::unique_ptr<GameProcess> startJoin(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"-netJoin", "127.0.0.1", std::to_string(port)});
        return start("join", arguments);
    }

    ScratchFolder scratch;
    unsigned short port = 0;
};

std::vector<std::string> exchangeLines(const char* side) {
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i)
        lines.push_back(std::string("Network: ") + side + " " + std::to_string(i + 1) + " (" +
                        Reliabilities[i] + "): " + Values + Marker + "\n");
    return lines;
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
    auto join = startJoin({"-netPassword", "secret"});
    ASSERT_EQ(0, join->wait()) << join->output();
    ASSERT_EQ(0, host->wait()) << host->output();
    std::vector<std::string> hostLines = {"Network: TYPE_NEW_INCOMING_CONNECTION from 127.0.0.1"};
    for (const std::string& line : exchangeLines("host got message"))
        hostLines.push_back(line);
    hostLines.push_back("Network: TYPE_DISCONNECTION_NOTIFICATION from 127.0.0.1");
    expectInOrder(host->output(), hostLines);
    std::vector<std::string> joinLines = {"Network: TYPE_CONNECTION_REQUEST_ACCEPTED from 127.0.0.1 port " +
                                          std::to_string(port)};
    for (const std::string& line : exchangeLines("join got reply"))
        joinLines.push_back(line);
    joinLines.push_back("Network: closing with notification\n");
    joinLines.push_back("Network: TYPE_DISCONNECTION_NOTIFICATION from 127.0.0.1 port " +
                        std::to_string(port));
    expectInOrder(join->output(), joinLines);

    if (!capture.usable()) GTEST_SKIP() << "watching the wire needs CAP_NET_RAW";
    // The CONNECT carries the password word (its last four bytes, big-endian); no datagram
    // carries the marker that every message holds.
    const auto connect = capture.waitFor(
        [&](const LoopbackCapture::Datagram& d) {
            return d.to == port && d.payload.size() == 4 + 48 && (d.payload[4] & 0x0F) == 2;
        },
        std::chrono::milliseconds(0));
    ASSERT_TRUE(connect.has_value());
    const auto& bytes = connect->payload;
    const u_int32_t word = u_int32_t(bytes[48]) << 24 | bytes[49] << 16 | bytes[50] << 8 | bytes[51];
    EXPECT_EQ(passwordWordByPython("secret"), word);
    EXPECT_EQ(0xD28EEC5Eu, word);
    const std::string marker = Marker;
    std::size_t carried = 0;
    for (const LoopbackCapture::Datagram& d : capture.datagrams()) {
        carried += d.payload.size();
        EXPECT_EQ(d.payload.end(),
                  std::search(d.payload.begin(), d.payload.end(), marker.begin(), marker.end()));
    }
    EXPECT_GT(carried, 10u * marker.size());
}

TEST_F(NetworkGameTest, ClosingAtOnceIsSilentOnTheClosingSide) {
    auto host = startHost();
    auto join = startJoin({"-netCloseNotify", "0"});
    ASSERT_EQ(0, join->wait()) << join->output();
    ASSERT_EQ(0, host->wait()) << host->output();
    const std::string joined = join->output();
    const std::size_t closing = joined.find("Network: closing at once\n");
    ASSERT_NE(std::string::npos, closing) << joined;
    EXPECT_EQ(std::string::npos, joined.find("Network: TYPE_", closing)) << joined;
    expectInOrder(host->output(), {"Network: TYPE_NEW_INCOMING_CONNECTION",
                                   "Network: TYPE_CONNECTION_LOST from 127.0.0.1"});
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
        port = freePort();
        if (!c.networkSettings.empty()) configureNetwork("host", c.networkSettings);
        auto host = startHost(c.hostArguments);
        auto join = c.joinPassword.empty() ? startJoin() : startJoin({"-netPassword", c.joinPassword});
        ASSERT_EQ(0, join->wait()) << join->output();
        std::vector<std::string> lines;
        for (const std::string& event : c.joinEvents)
            lines.push_back("Network: " + event + " from 127.0.0.1 port " + std::to_string(port));
        expectInOrder(join->output(), lines);
        if (!c.hostEvent.empty()) {
            ASSERT_EQ(0, host->wait()) << host->output();
            EXPECT_NE(std::string::npos, host->output().find("Network: " + c.hostEvent))
                << host->output();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            host->signal(SIGTERM);
            ASSERT_EQ(0, host->wait()) << host->output();
            EXPECT_EQ(std::string::npos, host->output().find("Network: TYPE_")) << host->output();
        }
    }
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
    ASSERT_TRUE(waitForOutput(*host, "Sample game: crop field growth states 0 ")) << host->output();
    auto join = startJoin();
    ASSERT_EQ(0, join->wait()) << join->output();
    ASSERT_EQ(0, host->wait()) << host->output();
    const std::string sent = cropFieldLine(host->output(), "host sent");
    ASSERT_NE("", sent) << host->output();
    EXPECT_EQ(std::string::npos, sent.find("growth states 900 0 0 0")) << sent;
    EXPECT_NE(std::string::npos, sent.find(", cycle 2000 ms")) << sent;
    EXPECT_EQ(sent, cropFieldLine(join->output(), "join got")) << join->output();
    // The joiner closes only once it has the field and every reply.
    const std::string joined = join->output();
    const std::size_t closing = joined.find("Network: closing with notification");
    ASSERT_NE(std::string::npos, closing) << joined;
    EXPECT_LT(joined.find("Network: join got crop field"), closing);
    EXPECT_LT(joined.rfind("Network: join got reply"), closing);
}

TEST_F(NetworkGameTest, MismatchedKeyPairStopsTheStart) {
    // A valid private scalar that does not belong to the default public key.
    configureNetwork("host", "        <privateKey>" + std::string(62, '0') + "05</privateKey>\n");
    auto host = start("host", {"-netHost", std::to_string(port), "-exitAfterFrames", "1"});
    ASSERT_EQ(0, host->wait()) << host->output();
    EXPECT_NE(std::string::npos, host->output().find("Network: could not start")) << host->output();
    EXPECT_NE(std::string::npos, readTextFile(scratch.file("host/log.txt")).find("Error: "));
}

} // namespace
