// The news feed as the program starts it and the scripts read it, against a static file
// server on loopback.

#include "base/app/Application.h"
#include "base/app/EngineManager.h"
#include "base/app/Language.h"
#include "base/app/NotificationManager.h"
#include "base/core/DomXMLFile.h"
#include "base/script/LuaScriptSystem.h"

#include "NewsServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The config is made in memory anew on each call, so a server set for one expectation cannot leak
// into the next. An empty string leaves the key unset instead of storing an empty value.
std::string newsAddress(const std::string& server) {
    DomXMLFile config("game", "", "game");
    if (!server.empty()) config.setValue("game.notification#server", server.c_str());
    return getNewsRequestAddress(&config);
}

TEST(NewsRequestAddress, NamesTheNewsPageOnTheConfiguredServer) {
    // The language is part of the address, so it is forced before the address is built. It goes in
    // as "DE" and has to come out in lower case as language=de.
    ASSERT_TRUE(forceLanguage("DE"));
    EXPECT_EQ(newsAddress("news.example:8080"),
              "http://news.example:8080/notification/hf2013.php?language=de&platform=win");
    EXPECT_EQ(newsAddress(""), "") << "no server set: no news";
    EXPECT_EQ(getNewsRequestAddress(nullptr), "");
}

// One process-wide feed: the steps run in order in one test.
TEST(NewsFeedStart, StartsOnlyWhenEnabledAndServedThenReachesTheScripts) {
    TempDir site;
    ASSERT_TRUE(site.ok());
    std::filesystem::create_directory(site.path("notification"));
    // Python's static server ignores the query string and maps the rest of the path to a file, so
    // the XML has to lie under the name of the page that the feed asks for. The .php file is sent
    // as it is and not run.
    std::filesystem::copy_file(TEST_DATA_DIR "/news/notifications.xml",
                               site.path("notification/hf2013.php"));
    // Port 0 lets the system choose a free port, which getPort() then reports. With -u Python does
    // not hold back what it prints at startup.
    NewsServerProcess server({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                              "--directory", site.path(""), "0"});
    ASSERT_GT(server.getPort(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(server.getPort());
    DomXMLFile config("game", "", "game");

    NotificationManager& feed = NotificationManager::getInstance();
    HttpLimits limits;
    limits.connectTimeoutMs = 5000;
    limits.idleTimeoutMs = 5000;
    feed.setHttpLimits(limits);
    // Two starts that must do nothing, each lacking one condition: here the feed is enabled but
    // has no server, and below the server is set but the feed is switched off.
    startNewsRequest(&config, true); // no server set
    config.setValue("game.notification#server", host.c_str());
    startNewsRequest(&config, false); // "-disableNotification"
    feed.waitForDownload();           // returns at once: nothing started
    EXPECT_FALSE(feed.isLoaded());
    EXPECT_FALSE(feed.isEnabled());

    // The config is the same as in the refused start and the flag alone differs. Waiting for the
    // download makes the loaded state below independent of timing.
    startNewsRequest(&config, true);
    feed.waitForDownload();
    ASSERT_TRUE(feed.isLoaded());

    EngineManager& engine = EngineManager::getInstance();
    ASSERT_TRUE(engine.init(EngineStartupDesc{}));
    // The Lua loop includes its end value, so with two visible notices it asks for the indexes 0,
    // 1 and 2. The last one is past the end and adds just the "|" between an empty title and an
    // empty url. The results are left in globals for the C++ side to read.
    const std::string script = R"(
        local function titles()
            local all = {}
            for i = 0, getNumOfNotifications() do
                local title, message, url = getNotification(i)
                all[#all + 1] = title .. "|" .. url
            end
            return table.concat(all, ",")
        end
        loaded = tostring(notificationsLoaded())
        before = titles()
        addNotificationFilter("0", "9.0")
        addNotificationFilter("1A", "1.0.1.0")
        addNotificationFilter("1a", "1.0.2.0")
        after = titles()
        _, _, negative = getNotification(-1)
    )";
    ASSERT_TRUE(engine.getScriptSystem()->runBuffer(script.data(), script.size(), "news", nullptr));
    lua_State* const L = engine.getScriptSystem()->getState();
    // The string is copied before the pop, because Lua guarantees the pointer only while the value
    // is on the stack. A global that is neither a string nor a number reads as "<nil>", which
    // keeps it apart from an empty string.
    const auto global = [L](const char* name) {
        lua_getglobal(L, name);
        const std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<nil>";
        lua_pop(L, 1);
        return value;
    };
    EXPECT_EQ(global("loaded"), "true");
    // Unregistered products: news shows, update notices do not; the last index names none.
    EXPECT_EQ(global("before"),
              "Harvest news|http://example.com/news,Product 1a news|http://example.com/1a,|");
    // 1a registered at 1.0.1.0 (the second registration is ignored): its news hides, its
    // newer patch shows.
    EXPECT_EQ(global("after"), "Patch 1.0.2|http://example.com/patch,Harvest news|"
                               "http://example.com/news,|");
    // A negative index gives an empty url and not nil, which would read as "<nil>" here.
    EXPECT_EQ(global("negative"), "");
    engine.shutdown();
}

} // namespace
