// Two harrowgame dedicated servers and the test master servers on loopback: the sample
// game's master-server script hosts and announces a game on one, lists, details and is
// brokered to it on the other, which then connects; without front servers it reports the
// failed connection.

#include "support/ProcessTimeout.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/OutputLines.h"
#include "support/ReservedPort.h"
#include "support/TestMasterServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {


// Runs the real program against two master servers living in the test process. SetUp gives the
// front server the back server's port and copies the game, so each test works on its own files.
// start then launches one profile of that copy, and serveUntilEnded pumps both masters while the
// processes run. A test whose processes talk to the masters therefore waits there, not in
// GameProcess::wait, which would leave the masters unpumped.
class MasterServerGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // master that did not start.
        ASSERT_TRUE(front.isStarted() && back.isStarted());
        front.backServers = {{"127.0.0.1", back.getPort(), "Local"}};
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        // Comes after the folder copy, which creates x86; a program already copied with the folder
        // is replaced instead of making copy_file throw.
        fs::copy_file(HARROWGAME_PATH, program(), fs::copy_options::overwrite_existing);
    }

    std::string program() const { return scratch.file("game/x86/harrowgame"); }

    // A profile whose game.xml has the network elements (none: no front server).
    std::unique_ptr<GameProcess> start(const std::string& profile, const std::string& network,
                                       std::vector<std::string> arguments) {
        fs::create_directories(scratch.file(profile));
        std::string text = readTextFile(scratch.file("game/game.xml"));
        // Searching from the end finds the root's closing tag, so the new element becomes the
        // root's last child. Without that tag rfind gives npos and insert throws.
        text.insert(text.rfind("</game>"), "    <network>\n" + network + "    </network>\n");
        std::ofstream(scratch.file(profile + "/game.xml"), std::ios::binary) << text;
        arguments.insert(arguments.begin(),
                         {"-server", "-profile", scratch.file(profile), "-masterBind", "127.0.0.1"});
        // The profile name selects both the folder and the output file, so processes of one test
        // need different names: "host" writes to host.txt beside its folder.
        return std::make_unique<GameProcess>(program(), arguments, scratch.file(profile + ".txt"));
    }
    std::string frontSetting() const {
        return "        <frontServer port=\"" + std::to_string(front.getPort()) +
               "\">127.0.0.1</frontServer>\n";
    }

    // Serves the masters until every process has ended; false after the time-out.
    bool serveUntilEnded(std::initializer_list<GameProcess*> processes) {
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        for (;;) {
            // Checked before the deadline, so processes that have all ended count as success even
            // when the time has just run out.
            bool ended = true;
            for (GameProcess* process : processes)
                ended = ended && process->hasEnded();
            if (ended) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            front.pump();
            back.pump();
            // Keeps the loop from taking a whole core while the masters still get a turn about
            // every millisecond.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ScratchFolder scratch;
    TestMasterServer front{TestMasterServer::Role::Front};
    TestMasterServer back{TestMasterServer::Role::Back};
};

TEST_F(MasterServerGameTest, JoinerIsBrokeredToTheHostAndConnects) {
    // A named local keeps the reservation until the test ends; a temporary would give the port
    // back at once.
    const ReservedPort reservation;
    ASSERT_NE(0, reservation.number());
    const std::string port = std::to_string(reservation.number());
    auto host = start("host", frontSetting(), {"-masterHost", port});
    auto join = start("join", frontSetting(), {"-masterJoin"});
    ASSERT_TRUE(serveUntilEnded({join.get(), host.get()}))
        << host->output() << "\n---\n" << join->output();
    expectInOrder(host->output(), {"MasterServer: callback 1 1\n", "MasterServer: callback 0 Local\n",
                                   "MasterServer: callback 2 \n", "MasterServer: callback 3 \n",
                                   "MasterServer: announced port " + port + "\n",
                                   "MasterServer: a player joined from 127.0.0.1\n",
                                   "MasterServer: done\n"});
    // The joiner was started without any port of the host, so printing the reserved one shows that
    // it came through the masters. Texts without a line end match only the start of what is
    // printed.
    expectInOrder(join->output(), {"MasterServer: callback 3 \n", "MasterServer: callback 6 1 1\n",
                                   "MasterServer: callback 5 1 Sample farm 1 0 0 harrowgame",
                                   "MasterServer: callback 7 \n", "MasterServer: callback 8 1 ",
                                   "MasterServer: brokered to 127.0.0.1 port " + port + "\n",
                                   "MasterServer: joined the game at 127.0.0.1 port " + port + "\n",
                                   "MasterServer: done\n"});
    // Exact counts catch a repeated announcement or request, which the ordered output checks could
    // let pass.
    EXPECT_EQ(1u, back.count("Announce"));
    EXPECT_EQ(1u, back.count("ConnectRequest id=1"));
}

// What cannot be done ends the program with exit code 1 after an "Error: " line: a list
// without front servers (callback 4 with 1), a host port that is no port or is taken.
TEST_F(MasterServerGameTest, WhatCannotBeDoneEndsTheProgramWithAFailure) {
    const ReservedPort reservation;
    ASSERT_NE(0, reservation.number());
    const std::string taken = std::to_string(reservation.number());
    // A UDP socket, as the game's own port is UDP. SOCK_CLOEXEC keeps the started programs from
    // inheriting it, so this process alone holds the port.
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(reservation.number());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> lines; // in this order
    };
    // Each case gets a profile with an empty network element. The expected texts may be parts of
    // lines: the UDP one stops after the port and leaves the system's reason open.
    const std::vector<Case> cases = {
        {"a list without front servers",
         {"-masterList"},
         {"Warning: MasterServerManager: no front server is configured",
          "MasterServer: callback 4 1\n",
          "Error: MasterServer: the master-server connection failed (callback 4 with 1)\n",
          "MasterServer: done\n"}},
        {"a host port above 65535",
         {"-masterHost", "99999"},
         {"Error: MasterServer: -masterHost takes a port from 1 to 65535, not \"99999\"\n"}},
        {"a host port that is no number",
         {"-masterHost", "notaport"},
         {"Error: MasterServer: -masterHost takes a port from 1 to 65535, not \"notaport\"\n"}},
        {"a host port in use",
         {"-masterHost", taken},
         {"Error: ENetworkManager::startup: could not open UDP port " + taken,
          "Error: MasterServer: could not start on port " + taken + "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bounds a run that wrongly succeeds: a host that did start would end after 300 frames
        // instead of serving on.
        std::vector<std::string> arguments = {"-exitAfterFrames", "300"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The address difference gives the index, so the profiles are case-0 to case-3. This needs
        // c to be a reference into the vector; a copy would lie outside it. With no front server
        // configured, a plain wait is enough.
        auto run = start("case-" + std::to_string(&c - cases.data()), "", arguments);
        ASSERT_EQ(1, run->wait()) << run->output();
        expectInOrder(run->output(), c.lines);
        EXPECT_EQ(std::string::npos, run->output().find("MasterServer: announced")) << run->output();
    }
    // Held until every case has run, since the last one needs the port taken.
    close(holder);
}

} // namespace
