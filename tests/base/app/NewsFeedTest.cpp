/*
 * Tests the path of the news feed from the bottom up: sockets and address lookup, the HTTP client,
 * then the manager that parses the downloaded items and decides which are visible. Fixture tests
 * share one Python server on the loopback interface, whose paths give good, slow or broken
 * answers. Downloads that must succeed use patient limits and those that must fail use short ones.
 * Version parsing and chunk decoding are tested on plain strings without a server.
 */
#include "base/app/HttpClient.h"
#include "base/app/NotificationManager.h"
#include "base/network/SocketUtil.h"

#include "NewsServerProcess.h"
#include "support/ExternalTool.h"
#include "support/ProcessTimeout.h"
#include "support/RecordingLogSink.h"
#include "support/ReservedPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace {

// The two literals are joined by the compiler, so TEST_DATA_DIR has to be defined as a quoted
// string.
const std::string NewsDir = TEST_DATA_DIR "/news";

// Binary mode keeps line ends as they are, since the text is compared byte for byte with a
// download. A file that cannot be opened gives an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// For answers that must fail: they do so soon, and no sooner on a slow machine.
HttpLimits shortLimits() {
    HttpLimits limits;
    limits.connectTimeoutMs = 2000;
    limits.idleTimeoutMs = 500;
    limits.maxAnswerBytes = 64 * 1024;
    return limits;
}

// For answers that must come: only a server that hangs runs out of time, however slowly a
// busy machine runs the test server.
HttpLimits patientLimits() {
    // Starting from the short limits keeps the 64 KiB cap on the answer; only the two times are
    // raised.
    HttpLimits limits = shortLimits();
    limits.connectTimeoutMs = std::chrono::milliseconds(ProcessTimeout).count();
    limits.idleTimeoutMs = limits.connectTimeoutMs;
    return limits;
}

// A failed download becomes "<null>", which keeps it apart from an answer with an empty body. The
// body is read as a C string, so a comparison ends at its first zero byte.
std::string get(const std::string& address, const HttpLimits& limits = patientLimits()) {
    const std::unique_ptr<char[]> body = httpGet(address.c_str(), limits);
    return body ? std::string(body.get()) : std::string("<null>");
}

class NewsServerTest : public ::testing::Test {
protected:
    // Runs once per test suite and not per test. A fixture derived from this one inherits it, so
    // its suite starts a server of its own and stores it in the same pointer.
    static void SetUpTestSuite() {
        server = new NewsServerProcess({"python3", NewsDir + "/news_server.py"});
        // The constructor has read the server's first line by now. The port is still 0 if the
        // process could not be started or that line held no number.
        ASSERT_GT(server->getPort(), 0);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static NewsServerProcess* server;
};
NewsServerProcess* NewsServerTest::server = nullptr;

} // namespace

TEST(VersionNumber, PacksDottedDecimals) {
    const struct {
        const char* text;
        u32 expected;
    } cases[] = {{"1.2.3.4", 0x01020304u},
                 {"1.2", 0x01020000u},
                 {"1.2.3.4.5", 0x01020304u},
                 {"1.256", 0x02000000u},
                 {"", 0u},
                 {".1", 0u},
                 {"2x.y3.7", 0x02000700u},
                 {"255.255.255.256", 0u}};
    for (const auto& c : cases)
        EXPECT_EQ(parseVersionNumber(c.text), c.expected) << c.text;
}

TEST(HttpClient, RefusesAddressesItCannotRequest) {
    // Makes the whole address 1537 characters long: 17 for the part up to the slash and 1520 for
    // the path.
    const std::string longPath(1537 - std::strlen("http://127.0.0.1/"), 'a');
    for (const std::string& address :
         {"http://127.0.0.1/" + longPath, std::string("HTTP://127.0.0.1/"),
          std::string("https://127.0.0.1/"), std::string("http://127.0.0.1"),
          "http://" + std::string(256, 'h') + "/"})
        EXPECT_EQ(httpGet(address.c_str()), nullptr) << address.substr(0, 40);
}

TEST(HttpClient, DecodesChunkedBodies) {
    std::string body;
    // The first chunk is four bytes, "ab" and a line break, so the size and not the line end must
    // decide where it stops. The extension after the 3 is skipped, and the chunk of size 0 ends
    // the body.
    EXPECT_TRUE(decodeChunkedBody("H: 1\r\n\r\n4\r\nab\r\n\r\n3;x=y\r\ncde\r\n0\r\n\r\n", body));
    EXPECT_EQ(body, "ab\r\ncde");
    // Sizes that run past the data, absurd sizes and missing terminators are refused.
    for (const char* bad :
         {"\r\n\r\n5\r\nab\r\n0\r\n\r\n", "\r\n\r\nfffffffffffffffffffff\r\nab\r\n",
          "\r\n\r\n2\r\nabXY0\r\n\r\n", "\r\n\r\nzz\r\n", "no headers"}) {
        EXPECT_FALSE(decodeChunkedBody(bad, body)) << bad;
        // On the first pass the body still holds the text decoded above, so this shows that a
        // refusal clears the output.
        EXPECT_TRUE(body.empty());
    }
}

TEST(SocketUtil, ConnectsToLoopbackAndRefusesBadHosts) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one, which getsockname reads back.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof(local);
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const u16 port = ntohs(local.sin_port);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    // No accept is needed: the system completes the connection from the listen queue.
    EXPECT_TRUE(connectTcpSocket(client, "127.0.0.1", port));
    // The socket stays non-blocking after the connect, so a caller has to be ready for reads and
    // writes that would block.
    EXPECT_NE(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    closeTcpSocket(client);
    // Closing resets the caller's own variable, so that a second close cannot hit a descriptor
    // number that has since been reused.
    EXPECT_EQ(client, ENET_SOCKET_NULL);
    closeTcpSocket(client); // a closed handle stays closed

    int other = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_FALSE(connectTcpSocket(other, std::string(257, 'a').c_str(), port));
    EXPECT_FALSE(connectTcpSocket(-1, "127.0.0.1", port));
    closeTcpSocket(listener);
    // Nobody listens on a port kept for the test (no port 0 can be handed it meanwhile).
    const ReservedPort unused;
    ASSERT_NE(0, unused.number());
    EXPECT_FALSE(connectTcpSocket(other, "127.0.0.1", unused.number()));
    closeTcpSocket(other);
}

TEST(SocketUtil, ResolvesAndPrintsAddresses) {
    // The host starts with another value, which shows that the lookup really overwrites it.
    ENetAddress address{0x01020304u, 0};
    resolveHostAddress(address, "127.0.0.1", 4711);
    EXPECT_EQ(address.port, 4711);
    // Room for the longest dotted address, 15 characters, and its terminator.
    char text[16];
    addressToString(address, text);
    EXPECT_STREQ(text, "127.0.0.1");

    RecordingLogSink log;
    ENetAddress kept{0x05060708u, 0};
    // The top-level name "invalid" is reserved and never resolves. After a failed lookup the old
    // host stays in place and a warning is the only sign.
    resolveHostAddress(kept, "name.invalid", 1);
    EXPECT_EQ(kept.host, 0x05060708u);
    EXPECT_NE(log.joined().find("Warning: getaddrinfo() failed\n"), std::string::npos);
}

TEST_F(NewsServerTest, ReadsLengthSplitChunkedAnd404Answers) {
    const std::string xml = readText(NewsDir + "/notifications.xml");
    EXPECT_EQ(get(server->address("/news.xml")), xml);
    EXPECT_EQ(get(server->address("/split")), xml);
    // The status does not decide here: a 404 hands over its body like any other answer.
    EXPECT_EQ(get(server->address("/404")), xml);
    EXPECT_EQ(get(server->address("/chunked")), "first line\r\nsecond line\r\n" + xml);
}

TEST_F(NewsServerTest, SendsTheRequestWithTheHostWithoutPort) {
    // This path answers with the request it received. The text is compared as a whole, so the
    // order of the headers and the line ends count too.
    EXPECT_EQ(get(server->address("/echo?language=en&platform=win")),
              "GET /echo?language=en&platform=win HTTP/1.1\r\nUser-Agent: Unknown\r\nAccept: "
              "*/*\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST_F(NewsServerTest, BadAnswersFailWithinTheirLimits) {
    for (const char* path :
         {"/silent", "/huge", "/large", "/endless", "/nolength", "/badchunk", "/redirect"}) {
        // A new sink for each path, so that an error logged for an earlier one cannot satisfy the
        // check.
        RecordingLogSink log;
        EXPECT_EQ(get(server->address(path), shortLimits()), "<null>") << path;
        // A redirect gives no body either, but the receive error is not expected of it.
        if (std::string(path) != "/redirect") {
            EXPECT_NE(log.joined().find("Error: Couldn't receive response (HTTP)\n"),
                      std::string::npos)
                << path;
        }
    }
}

TEST_F(NewsServerTest, CancelEndsAWaitingDownload) {
    // The flag is set before the request starts, and the idle limit goes up from 500 ms to a
    // minute, so that a timeout does not pass for the cancel.
    std::atomic<bool> cancel{true};
    HttpLimits limits = shortLimits();
    limits.idleTimeoutMs = 60000;
    limits.cancel = &cancel;
    EXPECT_EQ(get(server->address("/silent"), limits), "<null>");
}

TEST(HttpClient, MatchesCurlOnAStaticFileServer) {
    // The final 0 lets the server choose a free port. With -u Python does not buffer its output;
    // otherwise the line with the port could stay in the buffer and the constructor would wait for
    // it.
    NewsServerProcess files(
        {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", NewsDir, "0"});
    ASSERT_GT(files.getPort(), 0);
    const std::string address = files.address("/notifications.xml");
    const CommandResult curl = runCommand("curl -s --max-time " +
                                          std::to_string(ProcessTimeout.count()) + " '" +
                                          address + "'");
    ASSERT_EQ(curl.exitCode, 0);
    EXPECT_EQ(get(address), curl.text());
    EXPECT_EQ(get(address), readText(NewsDir + "/notifications.xml"));
}

namespace {

// Downloads the test document into a fresh manager.
class NotificationFeedTest : public NewsServerTest {
protected:
    void load(NotificationManager& manager, const char* path = "/news.xml",
              const HttpLimits& limits = patientLimits()) {
        // The limits have to be set before the request starts. Waiting for the download afterwards
        // lets the tests look at the result without racing it.
        manager.setHttpLimits(limits);
        manager.startRequest(server->address(path).c_str());
        manager.waitForDownload();
    }
    static std::string titleAt(NotificationManager& manager, u32 index) {
        // An index without an item leaves the strings untouched, so "default" in the result means
        // that there is no such item.
        std::string title = "default", message, url;
        manager.getNotification(index, title, message, url);
        return title;
    }
};

} // namespace

TEST_F(NotificationFeedTest, ParsesItemsAndSkipsIncompleteOnes) {
    NotificationManager manager;
    load(manager);
    ASSERT_TRUE(manager.isLoaded());
    // Unregistered products: news shows, update notices do not; the incomplete item is gone.
    ASSERT_EQ(manager.getVisibleCount(), 2u);
    std::string title, message, url;
    manager.getNotification(0, title, message, url);
    EXPECT_EQ(title, "Harvest news");
    EXPECT_EQ(message, "Line one line two"); // the XML reader condenses white space
    EXPECT_EQ(url, "http://example.com/news");
    EXPECT_EQ(titleAt(manager, 1), "Product 1a news");
    EXPECT_EQ(titleAt(manager, 2), "default");
}

// The update notice shows while the registered version is below 1.0.2 and disappears once it is
// equal. Registering the product also hides "Product 1a news", which is visible without a filter.
TEST_F(NotificationFeedTest, FiltersDecideVisibility) {
    const struct {
        const char* filterVersion;
        std::vector<std::string> titles;
    } cases[] = {
        {"1.0.1.0", {"Patch 1.0.2", "Harvest news"}},
        {"1.0.2.0", {"Harvest news"}},
    };
    for (const auto& c : cases) {
        NotificationManager manager;
        load(manager);
        manager.addProductFilter("1A", c.filterVersion);
        // The same product in other case. If this replaced the first version, 9.9 would hide the
        // patch notice in the first case.
        manager.addProductFilter("1a", "9.9"); // the first registration stays
        manager.addProductFilter("zz", "1.0"); // id 0: ignored
        ASSERT_EQ(manager.getVisibleCount(), c.titles.size()) << c.filterVersion;
        for (u32 i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(titleAt(manager, i), c.titles[i]);
    }
}

TEST_F(NotificationFeedTest, FailuresAndTheDisabledFeedShowNothing) {
    NotificationManager failed;
    load(failed, "/silent", shortLimits());
    EXPECT_FALSE(failed.isLoaded());
    EXPECT_EQ(failed.getVisibleCount(), 0u);
    EXPECT_EQ(titleAt(failed, 0), "default");

    NotificationManager notXml;
    // The download itself succeeds, but the echoed request is not XML, so nothing counts as
    // loaded.
    load(notXml, "/echo");
    EXPECT_FALSE(notXml.isLoaded());

    NotificationManager disabled;
    // Switched off before the request. The wait inside load still has to return, with nothing
    // loaded.
    disabled.setEnabled(false);
    load(disabled);
    EXPECT_FALSE(disabled.isLoaded());
    EXPECT_EQ(disabled.getVisibleCount(), 0u);
}

TEST_F(NotificationFeedTest, A404AnswerStillDeliversItsItems) {
    NotificationManager manager;
    load(manager, "/404");
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_EQ(manager.getVisibleCount(), 2u);
}
