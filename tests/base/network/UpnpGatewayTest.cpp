// Port mapping against Debian's miniupnpd (nftables) in a router namespace and against a
// small fake gateway, the game's side running in client namespaces; nothing leaves the
// namespaces. Needs root (namespaces) and miniupnpd; skipped otherwise.

#include "base/network/UpnpHelper.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string LabScript = TEST_DATA_DIR "/../base/network/upnp-lab.sh";
const std::string FakeGateway = TEST_DATA_DIR "/../base/network/fake_gateway.py";

// Runs body in a child process inside the network namespace; its text result, or
// "failed" when the child did not report within the time-out.
std::string inNamespace(const std::string& name, const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return "failed";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const int ns = open(("/var/run/netns/" + name).c_str(), O_RDONLY);
        std::string result = ns >= 0 && setns(ns, CLONE_NEWNET) == 0 ? body() : "no namespace";
        result += "\n";
        if (write(channel[1], result.data(), result.size()) < 0) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd entry{channel[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            text = "failed";
            break;
        }
        if (poll(&entry, 1, 100) <= 0) continue;
        const ssize_t got = read(channel[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    waitpid(child, nullptr, 0);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

class UpnpGatewayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tag = "brn" + std::to_string(getpid());
        folder = std::make_unique<ScratchFolder>();
        if (getuid() != 0 || access("/usr/sbin/miniupnpd", X_OK) != 0) return;
        const CommandResult result =
            runCommand("sh " + LabScript + " up " + tag + " " + folder->file("") + " 2>&1");
        ready = result.exitCode == 0;
        if (!ready) std::fprintf(stderr, "%s\n", result.text().c_str());
    }
    static void TearDownTestSuite() {
        runCommand("sh " + LabScript + " down " + tag + " " + folder->file("") + " 2>&1");
        folder.reset();
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "needs root, ip netns and miniupnpd";
    }
    static std::string inside(const std::string& host, const std::string& command) {
        return runCommand("ip netns exec " + tag + host + " " + command + " 2>&1").text();
    }

    static inline std::string tag;
    static inline std::unique_ptr<ScratchFolder> folder;
    static inline bool ready = false;
};

TEST_F(UpnpGatewayTest, MapsConflictsAndRemovesThroughMiniupnpd) {
    EXPECT_EQ("1 true 192.168.26.10 0 0 1", inNamespace(tag + "c", [] {
        UpnpHelper upnp;
        const i32 early = upnp.addPortMapping(47100, 47100, "harrow", UpnpHelper::Udp);
        const bool found = upnp.discover(2000);
        return std::to_string(early) + " " + flag(found) + " " + upnp.getLanAddress() + " " +
               std::to_string(upnp.addPortMapping(47100, 47100, "harrow udp", UpnpHelper::Udp)) +
               " " +
               std::to_string(upnp.addPortMapping(47101, 47102, "harrow tcp", UpnpHelper::Tcp)) +
               " " + std::to_string(upnp.addPortMapping(47103, 47103, "a<b>", UpnpHelper::Udp));
    }));
    const std::string listed = inside("c", "upnpc -l");
    EXPECT_NE(std::string::npos, listed.find("UDP 47100->192.168.26.10:47100 'harrow udp'")) << listed;
    EXPECT_NE(std::string::npos, listed.find("TCP 47101->192.168.26.10:47102 'harrow tcp'")) << listed;
    EXPECT_EQ(std::string::npos, listed.find("47103")) << listed;
    const std::string rules = inside("r", "nft list ruleset");
    EXPECT_NE(std::string::npos, rules.find("dport 47100 dnat ip to 192.168.26.10:47100")) << rules;

    // Another client of the router asks for the same external port.
    EXPECT_EQ("true 2", inNamespace(tag + "d", [] {
        UpnpHelper upnp;
        const bool found = upnp.discover(2000);
        return flag(found) + " " +
               std::to_string(upnp.addPortMapping(47100, 47100, "other", UpnpHelper::Udp));
    }));

    EXPECT_EQ("true true true", inNamespace(tag + "c", [] {
        UpnpHelper upnp;
        const bool found = upnp.discover(2000);
        const bool removed = upnp.removePortMapping(47100, UpnpHelper::Udp);
        return flag(found) + " " + flag(removed) + " " +
               flag(upnp.removePortMapping(47101, UpnpHelper::Tcp));
    }));
    EXPECT_EQ(std::string::npos, inside("c", "upnpc -l").find("47100->"));
    EXPECT_EQ(std::string::npos, inside("r", "nft list ruleset").find("dport 47100"));
}

class FakeGatewayTest : public UpnpGatewayTest {
protected:
    void startFake(const std::string& mode) {
        log = folder->file("fake-" + mode + ".log");
        fake = std::make_unique<GameProcess>(
            "/usr/sbin/ip",
            std::vector<std::string>{"netns", "exec", tag + "g", "/usr/bin/python3", FakeGateway,
                                     "192.168.27.1", mode, log},
            folder->file("fake-" + mode + ".out"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readTextFile(log).find("ready") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::string log;
    std::unique_ptr<GameProcess> fake;
};

TEST_F(FakeGatewayTest, FailingReadBackIsAFailure) {
    startFake("gateway");
    EXPECT_EQ("true 1 1", inNamespace(tag + "h", [] {
        UpnpHelper upnp;
        const bool found = upnp.discover(2000);
        return flag(found) + " " +
               std::to_string(upnp.addPortMapping(47200, 47200, "harrow", UpnpHelper::Udp)) + " " +
               std::to_string(upnp.addPortMapping(47201, 47201, "<x>", UpnpHelper::Udp));
    }));
    const std::string requests = readTextFile(log);
    EXPECT_NE(std::string::npos, requests.find("AddPortMapping "));
    EXPECT_NE(std::string::npos, requests.find("GetSpecificPortMappingEntry "));
    // The description that would change the request never left.
    EXPECT_EQ(std::string::npos, requests.find("47201"));
}

TEST_F(FakeGatewayTest, ADeviceThatIsNoGatewayIsNotFound) {
    startFake("media");
    EXPECT_EQ("false 1", inNamespace(tag + "h", [] {
        UpnpHelper upnp;
        const bool found = upnp.discover(2000);
        return flag(found) + " " +
               std::to_string(upnp.addPortMapping(47300, 47300, "harrow", UpnpHelper::Udp));
    }));
}

} // namespace
