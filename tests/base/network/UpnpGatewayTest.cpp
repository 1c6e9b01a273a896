// Port mapping against Debian's miniupnpd (nftables) in a router namespace and against a
// small fake gateway, the game's side running in client namespaces; nothing leaves the
// namespaces. Needs root (namespaces) and miniupnpd; skipped otherwise.

#include "base/network/UpnpHelper.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/NetworkNamespace.h"
#include "support/ProcessTimeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// The literal joins TEST_DATA_DIR at compile time, so both paths hold whatever directory the test
// is started from.
const std::string LabScript = TEST_DATA_DIR "/../base/network/upnp-lab.sh";
const std::string FakeGateway = TEST_DATA_DIR "/../base/network/fake_gateway.py";

// Results leave a namespace as one string, so truth values are spelled out to stay readable beside
// the numeric mapping results.
std::string flag(bool value) {
    return value ? "true" : "false";
}

struct Mapping {
    u16 port;
    const char* description;
};

// The longest a discovery may wait: a gateway on a busy machine answers late, and one found
// must not depend on how fast it answers.
constexpr i32 DiscoverWait = UpnpHelper::MaxDiscoverMilliseconds;

// In the namespace: whether a discovery finds a gateway, then each mapping's result (UDP,
// the same port inside and out).
std::string discoverAndMap(const std::string& name, const std::vector<Mapping>& mappings) {
    // The helper is created inside the callback, so that the sockets it opens belong to that
    // namespace and not to the test's own.
    return inNamespace(name, [&] {
        UpnpHelper upnp;
        std::string results = flag(upnp.discover(DiscoverWait));
        // Mappings are tried even after a failed discovery, so the result always has one number
        // per mapping: "false 1" is no gateway and one refused mapping, "true 2" a gateway that
        // reported a conflict.
        for (const Mapping& mapping : mappings)
            results += " " + std::to_string(upnp.addPortMapping(mapping.port, mapping.port,
                                                                mapping.description,
                                                                UpnpHelper::Udp));
        return results;
    });
}

TEST(UpnpWords, TcpInAnyCaseElseUdp) {
    for (const char* word : {"tcp", "TCP", "Tcp"})
        EXPECT_EQ(UpnpHelper::Tcp, UpnpHelper::protocolOfWord(word)) << word;
    // The whole word has to match: "tcp " with its trailing space is already UDP, as are the empty
    // word and null.
    for (const char* word : {"udp", "UDP", "tcp ", "", "sctp"})
        EXPECT_EQ(UpnpHelper::Udp, UpnpHelper::protocolOfWord(word)) << word;
    EXPECT_EQ(UpnpHelper::Udp, UpnpHelper::protocolOfWord(nullptr));
    // The description travels inside an XML request, so markup characters and line breaks are
    // refused while spaces, dots and parentheses pass.
    EXPECT_TRUE(UpnpHelper::isSafeDescription("Harrow game 1.0 (port 5000)"));
    for (const char* description : {"<b>", "a&b", "x>y", "line\nbreak"})
        EXPECT_FALSE(UpnpHelper::isSafeDescription(description)) << description;
}

// A namespace with only its loopback device has no route to the search group: discovery
// fails at once instead of waiting for answers to a search it could not send.
TEST(UpnpSearchRoute, NoRouteToTheSearchGroupIsNoSearch) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    // The process id keeps test runs at the same time apart, and the final letter keeps this
    // namespace apart from those of the lab.
    const std::string name = "brn" + std::to_string(getpid()) + "u";
    ASSERT_EQ(std::system(("ip netns add " + name + " && ip netns exec " + name +
                           " ip link set lo up").c_str()),
              0);
    const auto reach = [] {
        UpnpHelper upnp;
        return flag(UpnpHelper::canReachSearchGroup()) + " " + flag(upnp.discover(100));
    };
    EXPECT_EQ(inNamespace(name, reach), "false false");
    ASSERT_EQ(std::system(("ip netns exec " + name + " ip route add 224.0.0.0/4 dev lo").c_str()), 0);
    EXPECT_EQ(inNamespace(name, reach), "true false");
    std::system(("ip netns delete " + name).c_str());
}

class UpnpGatewayTest : public ::testing::Test {
protected:
    // Runs once per suite, and FakeGatewayTest inherits it, so the lab goes up and down separately
    // for each of the two suites under the same tag.
    static void SetUpTestSuite() {
        tag = "brn" + std::to_string(getpid());
        folder = std::make_unique<ScratchFolder>();
        // Leaving here keeps ready false, which makes SetUp skip each test; the folder already
        // exists because the teardown uses it in any case.
        if (getuid() != 0 || access("/usr/sbin/miniupnpd", X_OK) != 0) return;
        const CommandResult result =
            runCommand("sh " + LabScript + " up " + tag + " " + folder->file("") + " 2>&1");
        ready = result.exitCode == 0;
        if (!ready) std::fprintf(stderr, "%s\n", result.text().c_str());
    }
    static void TearDownTestSuite() {
        // The script is given the folder's path, so the folder may go only after the script has
        // finished.
        runCommand("sh " + LabScript + " down " + tag + " " + folder->file("") + " 2>&1");
        folder.reset();
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "needs root, ip netns and miniupnpd";
    }
    // Error output is merged in, so a failing tool shows its message in the text that the
    // expectations print.
    static std::string inside(const std::string& host, const std::string& command) {
        return runCommand("ip netns exec " + tag + host + " " + command + " 2>&1").text();
    }

    static inline std::string tag;
    static inline std::unique_ptr<ScratchFolder> folder;
    static inline bool ready = false;
};

// The expected text reads in order: 1 for a mapping before discovery, true for the gateway found,
// the client's LAN address, 0 for each of the two accepted mappings, and 1 for the refused
// description.
TEST_F(UpnpGatewayTest, MapsConflictsAndRemovesThroughMiniupnpd) {
    EXPECT_EQ("1 true 192.168.26.10 0 0 1", inNamespace(tag + "c", [] {
        UpnpHelper upnp;
        // This must come before discover: it shows that a helper which knows no gateway yet
        // reports failure.
        const i32 early = upnp.addPortMapping(47100, 47100, "harrow", UpnpHelper::Udp);
        const bool found = upnp.discover(DiscoverWait);
        return std::to_string(early) + " " + flag(found) + " " + upnp.getLanAddress() + " " +
               std::to_string(upnp.addPortMapping(47100, 47100, "harrow udp", UpnpHelper::Udp)) +
               " " +
               std::to_string(upnp.addPortMapping(47101, 47102, "harrow tcp", UpnpHelper::Tcp)) +
               " " + std::to_string(upnp.addPortMapping(47103, 47103, "a<b>", UpnpHelper::Udp));
    }));
    // A separate client lists what the gateway itself holds, so the check does not rest on the
    // helper's own return values.
    const std::string listed = inside("c", "upnpc -l");
    EXPECT_NE(std::string::npos, listed.find("UDP 47100->192.168.26.10:47100 'harrow udp'")) << listed;
    EXPECT_NE(std::string::npos, listed.find("TCP 47101->192.168.26.10:47102 'harrow tcp'")) << listed;
    EXPECT_EQ(std::string::npos, listed.find("47103")) << listed;
    // The router's rule set shows that the mapping really redirects traffic and is not merely
    // recorded.
    const std::string rules = inside("r", "nft list ruleset");
    EXPECT_NE(std::string::npos, rules.find("dport 47100 dnat ip to 192.168.26.10:47100")) << rules;

    // Another client of the router asks for the same external port.
    EXPECT_EQ("true 2", discoverAndMap(tag + "d", {{47100, "other"}}));

    // A new helper has no memory of the mappings made above; after its own discovery, port and
    // protocol are enough to remove them.
    EXPECT_EQ("true true true", inNamespace(tag + "c", [] {
        UpnpHelper upnp;
        const bool found = upnp.discover(DiscoverWait);
        const bool removed = upnp.removePortMapping(47100, UpnpHelper::Udp);
        return flag(found) + " " + flag(removed) + " " +
               flag(upnp.removePortMapping(47101, UpnpHelper::Tcp));
    }));
    EXPECT_EQ(std::string::npos, inside("c", "upnpc -l").find("47100->"));
    EXPECT_EQ(std::string::npos, inside("r", "nft list ruleset").find("dport 47100"));
}

// The lab is shared by the suite, but the fake gateway belongs to the fixture object, so each test
// starts its own in the mode it needs.
class FakeGatewayTest : public UpnpGatewayTest {
protected:
    // Starts the fake gateway and waits until it listens.
    void startFake(const std::string& mode) {
        // The mode is part of the name because the tests share one folder: a "ready" left by
        // another mode's gateway would otherwise end the wait too early.
        log = folder->file("fake-" + mode + ".log");
        fake = std::make_unique<GameProcess>(
            "/usr/sbin/ip",
            std::vector<std::string>{"netns", "exec", tag + "g", "/usr/bin/python3", FakeGateway,
                                     "192.168.27.1", mode, log},
            folder->file("fake-" + mode + ".out"));
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        while (readTextFile(log).find("ready") == std::string::npos) {
            // A fatal assertion leaves only this function, so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop the test as well.
            ASSERT_TRUE(std::chrono::steady_clock::now() < deadline)
                << readTextFile(folder->file("fake-" + mode + ".out"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string log;
    std::unique_ptr<GameProcess> fake;
};

TEST_F(FakeGatewayTest, FailingReadBackIsAFailure) {
    ASSERT_NO_FATAL_FAILURE(startFake("gateway"));
    // Both mappings give 1, but by different ways: 47200 is requested and then queried back, as
    // the log shows, while the description of 47201 is refused before anything is sent.
    EXPECT_EQ("true 1 1", discoverAndMap(tag + "h", {{47200, "harrow"}, {47201, "<x>"}}));
    const std::string requests = readTextFile(log);
    EXPECT_NE(std::string::npos, requests.find("AddPortMapping "));
    EXPECT_NE(std::string::npos, requests.find("GetSpecificPortMappingEntry "));
    // The description that would change the request never left.
    EXPECT_EQ(std::string::npos, requests.find("47201"));
}

TEST_F(FakeGatewayTest, ADeviceThatIsNoGatewayIsNotFound) {
    ASSERT_NO_FATAL_FAILURE(startFake("media"));
    // The device answers in another role, so discovery reports false and the mapping fails with 1,
    // just as it does before any discovery.
    EXPECT_EQ("false 1", discoverAndMap(tag + "h", {{47300, "harrow"}}));
}

} // namespace
