/*
 * Looks up paths in a small real directory tree under names of another case and compares the whole
 * path that comes back, separators and dot components included. A failed lookup has to leave the
 * output string as it was. The fixture makes the tree anew for each test, and later tests add,
 * rename or remove files between lookups to show that earlier results do not go stale.
 */
#include "base/io/CaseInsensitivePath.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class CaseInsensitivePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no lookup is judged
        // against a tree that was never made.
        ASSERT_TRUE(dir.ok());
        fs::create_directories(dir.path("Data/Maps"));
        TempDir::write(dir.path("Data/Maps/Map01.i3d"), "map");
        TempDir::write(dir.path("Data/readme.TXT"), "readme");
    }
    TempDir dir;
};

TEST_F(CaseInsensitivePathTest, MissingPiecesAreMatchedWithoutRegardToCase) {
    const struct {
        std::string asked;
        std::string found; // empty: not found
    } cases[] = {
        {dir.path("Data/Maps/Map01.i3d"), dir.path("Data/Maps/Map01.i3d")},
        {dir.path("data/maps/map01.I3D"), dir.path("Data/Maps/Map01.i3d")},
        {dir.path("DATA/README.txt"), dir.path("Data/readme.TXT")},
        {dir.path("data//maps/./MAP01.i3d"), dir.path("Data//Maps/./Map01.i3d")},
        {dir.path("data/maps/"), dir.path("Data/Maps/")},
        {dir.path("data/maps/../README.txt"), dir.path("Data/Maps/../readme.TXT")},
        {dir.path("data/maps/map02.i3d"), ""},
        {dir.path("data/readme.txt/x"), ""},
        {dir.path("data/" + std::string(300, 'x')), ""},
        {std::string(5000, 'q'), ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The marker tells an output left alone from one that was cleared, which an empty string
        // could not.
        std::string found = "untouched";
        EXPECT_EQ(findPathNoCase(c.asked, found), !c.found.empty()) << c.asked;
        EXPECT_EQ(found, c.found.empty() ? "untouched" : c.found) << c.asked;
    }
}

TEST_F(CaseInsensitivePathTest, FilesMadeAfterAListingWasCachedAreFound) {
    std::string found;
    // This lookup passes through Data/Maps before Later.xml exists, so the next one tests a folder
    // that was already visited.
    ASSERT_TRUE(findPathNoCase(dir.path("data/maps/map01.i3d"), found));
    TempDir::write(dir.path("Data/Maps/Later.xml"), "x");
    ASSERT_TRUE(findPathNoCase(dir.path("data/maps/LATER.XML"), found));
    EXPECT_EQ(found, dir.path("Data/Maps/Later.xml"));

    // A cached name that vanished and came back with another case.
    fs::remove(dir.path("Data/Maps/Later.xml"));
    TempDir::write(dir.path("Data/Maps/LATER.xml"), "x");
    ASSERT_TRUE(findPathNoCase(dir.path("data/maps/later.xml"), found));
    EXPECT_EQ(found, dir.path("Data/Maps/LATER.xml"));

    fs::remove(dir.path("Data/Maps/LATER.xml"));
    EXPECT_FALSE(findPathNoCase(dir.path("data/maps/later.xml"), found));
}

TEST_F(CaseInsensitivePathTest, SeveralMatchesGiveTheFirstInByteOrder) {
    // The request matches neither name exactly; 'M' is 0x4d and 'm' is 0x6d, so Maps comes first
    // although maps was made later.
    TempDir::write(dir.path("Data/maps"), "a file beside the folder Maps");
    std::string found;
    ASSERT_TRUE(findPathNoCase(dir.path("data/MAPS"), found));
    EXPECT_EQ(found, dir.path("Data/Maps"));
}

} // namespace
