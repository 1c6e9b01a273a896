/*
 * Runs openWebPage against a shell script that writes the arguments it receives to a file. The
 * fixture puts that script and a site address into the shared settings before a test and restores
 * them afterwards. Tests compare the recorded text with the expected address, or check that a
 * refused page returns false.
 */
#include "base/app/WebPageOpener.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Puts a recorder in place of the desktop's opener: it writes its arguments, one a line.
class WebPageOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        std::ofstream(folder.file("opener"))
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
            << folder.file("opened") << "\"\n";
        std::filesystem::permissions(folder.file("opener"), std::filesystem::perms::owner_all);
        saved = getWebPageOpenerSettings();
        getWebPageOpenerSettings() = {"http://site.example/", folder.file("opener"), true};
    }
    // The settings outlive the fixture, so later tests would otherwise inherit this script's path.
    void TearDown() override { getWebPageOpenerSettings() = saved; }

    // Removing the record after reading keeps one call's address from passing for the next one's.
    std::string opened() {
        const std::vector<unsigned char> bytes = readBinaryFile(folder.file("opened"));
        std::filesystem::remove(folder.file("opened"));
        return {bytes.begin(), bytes.end()};
    }

    ScratchFolder folder;
    WebPageOpenerSettings saved;
};

} // namespace

TEST_F(WebPageOpenerTest, PassesTheAddressAsOneArgument) {
    EXPECT_TRUE(openWebPage("shop.php", "item=3&x=$(touch pwned) ;|`id`"));
    EXPECT_EQ(opened(), "http://site.example/shop.php?item=3&x=$(touch pwned) ;|`id`\n");
    EXPECT_TRUE(openWebPage("news page.php", ""));
    EXPECT_EQ(opened(), "http://site.example/news page.php\n");
    // A shell expanding the address would have run touch and left this file in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(WebPageOpenerTest, RefusesPagesAndSitesThatAreNotWebAddresses) {
    for (const char* page : {"http://evil.example/", "a:b", "line\nbreak", "cr\rpage"})
        EXPECT_FALSE(openWebPage(page, "")) << page;
    getWebPageOpenerSettings().siteAddress = "file:///etc/";
    EXPECT_FALSE(openWebPage("passwd", ""));
    getWebPageOpenerSettings().siteAddress = "https://secure.example/";
    EXPECT_TRUE(openWebPage("a", "b"));
    EXPECT_EQ(opened(), "https://secure.example/a?b\n");
}
