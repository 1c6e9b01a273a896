/*
 * Pins down the text rules of the path helpers with a table of inputs and expected results per
 * test. Each loop streams its input into the failure message, so that a broken row can be told
 * from its neighbours. The relative cases of makeAbsolutePath depend on the folder the test runs
 * in and are therefore compared with a computed path.
 */
#include "base/io/PathUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Two leading separators of either kind count as the network prefix and come out as two
// backslashes, so "\/" is a bare prefix, while a single leading backslash is an ordinary separator
// and becomes a slash.
TEST(PathUtil, NormalizeTurnsBackslashesIntoSlashesButKeepsANetworkPrefix) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a\\b\\c.txt", "a/b/c.txt"},
        {"\\\\server\\share\\x", "\\\\server/share/x"},
        {"//server/share", "\\\\server/share"},
        {"C:\\Games\\", "C:/Games/"},
        {"\\", "/"},
        {"/", "/"},
        {"\\/", "\\\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizePath(c.path), c.expected) << c.path;
        std::string inPlace = c.path;
        normalizePathInPlace(inPlace);
        EXPECT_EQ(inPlace, c.expected) << c.path;
    }
}

// The last slash stays with the directory, so the two parts joined give the path again.
TEST(PathUtil, DirectoryAndFileNamePartsSplitAtTheLastSlash) {
    const struct {
        const char* path;
        const char* directory;
        const char* fileName;
    } cases[] = {
        {"file.txt", "", "file.txt"},
        {"a/b/", "a/b/", ""},
        {"a/b/c.xml", "a/b/", "c.xml"},
        {"/x", "/", "x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so that an empty part must really be written and not just left alone.
        std::string directory = "stale", fileName = "stale";
        getDirectoryPart(c.path, directory);
        getFileNamePart(c.path, fileName);
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(fileName, c.fileName) << c.path;
    }
}

// The last folder of the base goes with or without a closing slash: one "../" takes c from
// "a/b/c/" and b from "a/b".
TEST(PathUtil, ResolveRelativePathClimbsOneFolderPerLeadingGroup) {
    const struct {
        const char* base;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"a/b/c/", "../x", "a/b/x"},
        {"a/b/", "x", "a/b/x"},
        {"a/b/", "../../x", "x"},
        {"a/b", "../x", "a/x"},
        {"a/b/", "../../../../x", "x"}, // climbing further leaves the rest alone
        {"a/b/", "./x", "a/b/./x"},     // only "../" is recognised
        {"a/b/", "..x", "a/b/..x"},
        {"/data/maps/", "../shared/a.i3d", "/data/shared/a.i3d"},
        {"a/", "", "a/"},
        {"", "../x", "x"},
    };
    for (const auto& c : cases) {
        std::string out;
        resolveRelativePath(c.base, c.relative, out);
        EXPECT_EQ(out, c.expected) << c.base << " + " << c.relative;
    }
}

TEST(PathUtil, MakeAbsolutePathResolvesDotsByTextAlone) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/../..", "/"}, {"/", "/"},
        {"/a/b/..", "/a"},     {"/a/../../b", "/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeAbsolutePath(c.path), c.expected) << c.path;

    const std::string current = std::filesystem::current_path().string();
    EXPECT_EQ(makeAbsolutePath("x/y/.."), makeAbsolutePath(current + "/x"));
    EXPECT_EQ(makeAbsolutePath(""), makeAbsolutePath(current));
}

// "/ab" begins with the text "/a" but is a different name, so a plain prefix comparison would fail
// here. A folder counts as inside itself, and letter case matters.
TEST(PathUtil, InsideFolderComparesWholeNames) {
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/a/b", "/a", true}, {"/a", "/a", true}, {"/ab", "/a", false},  {"/a", "/a/b", false},
        {"/x/y", "/", true},  {"/", "/", true},   {"/A/b", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPathInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// What counts is the depth on the way, not at the end: "a/../../x" goes 1, 0, -1 and climbs. Empty
// parts and "." leave the depth as it is, so "a//..//b" goes 1, 0, 1.
TEST(PathUtil, ClimbsAboveStartOnlyWhenDotDotLeavesTheStartingFolder) {
    const struct {
        const char* path;
        bool climbs;
    } cases[] = {
        {"x", false},     {"../x", true},      {"a/../x", false},      {"a/../../x", true},
        {"./../x", true}, {"a//..//b", false}, {"a/b/../../..", true}, {"..", true},
        {"..x/y", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(climbsAboveStart(c.path), c.climbs) << c.path;
}

} // namespace
