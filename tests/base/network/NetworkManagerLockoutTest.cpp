// Connects that never become connections, made to keep players out of a host: half-open
// connects filling every slot, refused connects that never acknowledge their refusal,
// admitted connections that never begin their handshake. A real joiner (a network manager)
// gets in while each attack goes on, and the host's memory stays where it was.

#include "NetworkManagerTestSupport.h"
#include "TransportTestSupport.h"

#include "support/BytesInUse.h"
#include "support/ReservedPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The host of the sample game: 12 transport slots, 4 players admitted, a password.
constexpr char Password[] = "pw";

TEST(NetworkManagerLockout, ARealJoinerGetsInWhileTheAttackGoesOn) {
    const std::vector<AttackPlan> plans = {
        {"twelve half-open connects from three addresses",
         {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
         4,
         false,
         Password,
         12},
        {"thirty-six half-open connects from the joiner's address",
         {"127.0.0.1"},
         36,
         false,
         Password,
         4},
        {"twelve connects refused for their password, never acknowledging the refusal",
         {"127.0.0.1"},
         12,
         true,
         "wrong",
         4},
        {"four admitted connections from the joiner's address that never send a challenge",
         {"127.0.0.1"},
         4,
         true,
         Password,
         4},
        {"four admitted connections from another address that never send a challenge",
         {"127.0.0.2"},
         4,
         true,
         Password,
         4},
    };
    for (const AttackPlan& plan : plans) {
        SCOPED_TRACE(plan.name);
        LockedLogSink log;
        const ReservedPort reserved;
        ASSERT_NE(0, reserved.number());
        TestNode server(12, reserved.number());
        ASSERT_TRUE(server.started);
        server.manager.setMaximumIncomingConnections(4);
        server.manager.setIncomingPassword(Password, 2);
        const std::size_t heapBefore = bytesInUse();

        ConnectAttack attack(server.port, plan.addresses, plan.connectsPerAddress,
                             plan.acknowledges,
                             ENetworkManager::computePasswordWord(
                                 plan.password, std::char_traits<char>::length(plan.password)));
        // The attack holds the host, and has held it for longer than a real client takes to
        // begin its handshake, before the joiner comes.
        ASSERT_TRUE(pumpUntil({&server}, [&] { return attack.heldCount() >= plan.held; }));
        pumpFor({&server}, std::chrono::milliseconds(ENET_HOST_PROVISIONAL_GRACE));

        TestNode joiner;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(joiner.manager.connect("127.0.0.1", server.port, Password, 2));
        const auto joined = [&] {
            for (const Seen& seen : server.listener.packets)
                if (seen.type == NetworkPacket::TypeNewIncomingConnection &&
                    seen.port == joiner.port)
                    return joiner.listener.has(NetworkPacket::TypeConnectionRequestAccepted);
            return false;
        };
        const auto refused = [&] {
            return joiner.listener.has(NetworkPacket::TypeConnectionAttemptFailed) ||
                   joiner.listener.has(NetworkPacket::TypeNoFreeIncomingConnections);
        };
        pumpUntil({&server, &joiner}, [&] { return joined() || refused(); });
        if (!joined()) {
            ADD_FAILURE() << "the joiner did not get in; it saw "
                          << ::testing::PrintToString(joiner.listener.types());
            continue;
        }
        const double joinMilliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("%s: joined in %.1f ms\n", plan.name, joinMilliseconds);
        ::testing::Test::RecordProperty(plan.name, std::to_string(joinMilliseconds) + " ms");

        // The joiner's connection works.
        server.listener.packets.clear();
        ASSERT_TRUE(joiner.manager.send(*scriptPacket("in"), 2, 2, 0, server.address(), false));
        EXPECT_TRUE(pumpUntil({&server, &joiner},
                              [&] { return server.listener.has(NetworkPacket::TypeApplication); }));
        attack.stop();
        // The attack cost no memory worth mentioning: its sockets and the host's peers hold
        // a few kilobytes each.
        EXPECT_LT(bytesInUse(), heapBefore + 16 * 1024 * 1024);
        // A connection that loses its place is named in the log; a half-open peer never
        // was one.
        const std::string text = log.text();
        const bool dropped = text.find("which had not finished connecting") != std::string::npos;
        EXPECT_EQ(plan.acknowledges, dropped) << text;
    }
}

} // namespace
