/*
 * Runs the file helpers on real files, folders, links and pipes in a temporary folder and compares
 * the results with what the system itself reports. Much of it concerns refusals: a helper that
 * fails must leave its outputs, the target file and anything outside the owned folders as they
 * were. Pipes and endless devices appear among the inputs because opening or reading them
 * carelessly would hang the test. Tables of cases run in order on the same folder, so an earlier
 * row can set the stage for a later one.
 */
#include "base/io/FileUtil.h"
#include "base/io/OwnedFolders.h"

#include "support/ExternalTool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Includes names that start with a dot, which listDirectory leaves out, so a forgotten hidden
// temporary file would show up here.
std::set<std::string> allNamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FileUtilTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    TempDir dir;
};

TEST_F(FileUtilTest, PathTypeCountsOnlyRegularFilesAndFolders) {
    TempDir::write(dir.path("file"), "x");
    TempDir::write(dir.path(".hidden"), "x");
    fs::create_directory(dir.path("folder"));
    fs::create_symlink(dir.path("file"), dir.path("link"));
    fs::create_symlink(dir.path("folder"), dir.path("folderLink"));
    fs::create_symlink(dir.path("gone"), dir.path("dangling"));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);

    // Links are judged by what they lead to, so a dangling one counts as nothing. The two long
    // paths break different Linux limits: 300 characters are too many for one name (255), and 5000
    // too many for a whole path (4096). Both must give PathTypeNone like a missing file.
    const struct {
        std::string path;
        PathType type;
    } cases[] = {
        {dir.path("file"), PathTypeFile},
        {dir.path(".hidden"), PathTypeFile},
        {dir.path("folder"), PathTypeDirectory},
        {dir.path("folder/"), PathTypeDirectory},
        {dir.path("link"), PathTypeFile},
        {dir.path("folderLink"), PathTypeDirectory},
        {dir.path("dangling"), PathTypeNone},
        {dir.path("fifo"), PathTypeNone},
        {dir.path("missing"), PathTypeNone},
        {"/dev/null", PathTypeNone},
        {"", PathTypeNone},
        {dir.path(std::string(300, 'x')), PathTypeNone},
        {std::string(5000, 'x'), PathTypeNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getPathType(c.path), c.type) << c.path;
}

TEST_F(FileUtilTest, ModificationTimesMatchStatOfTouchedFilesAndFolders) {
    fs::create_directory(dir.path("folder"));
    TempDir::write(dir.path("file"), "x");
    const struct {
        const char* name;
        const char* date;
        // Kept apart because stat's %Y prints whole seconds only. A fraction of .1234567 seconds
        // is 1234567 units of 100 nanoseconds.
        u64 hundredNanoseconds; // the fraction the date gives
    } cases[] = {
        {"file", "2013-10-29 12:34:56.1234567 UTC", 1234567},
        {"file", "1601-01-01 00:00:01 UTC", 0},
        {"folder", "1999-12-31 23:59:59 UTC", 0},
        {"file", "1965-05-06 07:08:09 UTC", 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.path(c.name);
        ASSERT_EQ(runCommand(std::string("touch -d '") + c.date + "' '" + path + "'").exitCode, 0);
        const CommandResult stat = runCommand("stat -c %Y '" + path + "'");
        ASSERT_EQ(stat.exitCode, 0);
        // Signed, because dates before 1970 give negative seconds.
        const i64 seconds = std::stoll(stat.text());
        // The result counts units of 100 nanoseconds from the start of 1601, which lies
        // 11644473600 seconds before 1970. For 1601-01-01 00:00:01 stat prints -11644473599, the
        // sum is 1, and the expected time is 10000000.
        EXPECT_EQ(getFileModificationTime(path),
                  static_cast<u64>(seconds + 11644473600LL) * 10000000ULL + c.hundredNanoseconds)
            << c.date;
    }
    // Zero stands for "no time", whether the file is missing or the moment cannot be expressed in
    // an unsigned count from 1601.
    EXPECT_EQ(getFileModificationTime(dir.path("missing")), 0u);
    EXPECT_EQ(toFileTime(-11644473601LL, 0), 0u); // before 1601
    // Nanoseconds are cut down to whole units, not rounded: 999 gives 9.
    EXPECT_EQ(toFileTime(0, 999), 116444736000000009ULL);
}

TEST_F(FileUtilTest, ListingIsSortedAndSkipsDotNamesAndOtherKinds) {
    for (const char* name : {"b.xml", "A.xml", "a.xml", ".hidden", "_x"})
        TempDir::write(dir.path(name), "x");
    fs::create_directory(dir.path("maps"));
    fs::create_directory(dir.path(".git"));
    fs::create_symlink(dir.path("maps"), dir.path("mapsLink"));
    fs::create_symlink(dir.path("gone"), dir.path("dangling"));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);

    // The entry already in the list shows that listing appends and sorts only what it adds: "kept"
    // stays in front of "A.xml".
    std::vector<DirectoryEntry> entries{{"kept", PathTypeFile}};
    listDirectory(dir.path("").substr(0, dir.path("").size() - 1), entries);
    std::vector<std::string> listed;
    for (const auto& e : entries)
        listed.push_back(e.name + ":" + std::to_string(e.type));
    // Names are ordered by byte value, so capitals come first, then the underscore, then small
    // letters. The link to a folder is listed as a folder, while the dangling link and the pipe
    // are dropped.
    EXPECT_EQ(listed, (std::vector<std::string>{"kept:1", "A.xml:1", "_x:1", "a.xml:1", "b.xml:1",
                                                "maps:2", "mapsLink:2"}));

    // A folder that cannot be listed adds nothing. That covers a missing one, a plain file and a
    // path that is too long.
    std::vector<DirectoryEntry> none;
    listDirectory(dir.path("missing"), none);
    listDirectory(dir.path("a.xml"), none);
    listDirectory(std::string(5000, 'x'), none);
    EXPECT_TRUE(none.empty());
}

TEST_F(FileUtilTest, ReadFileContentsReadsWholeFilesWithRoomToSpare) {
    TempDir::write(dir.path("Data.bin"), std::string("a\0b", 3));
    std::unique_ptr<u8[]> buffer;
    // Starts at a wrong value so that the check below proves it was set.
    u32 size = 99;
    // The third argument asks for spare bytes behind the content. They are allocated but not
    // counted in the size, so a caller can add a closing zero to the 3 bytes read here.
    ASSERT_TRUE(readFileContents(dir.path("Data.bin"), buffer, 1, size));
    EXPECT_EQ(size, 3u);
    buffer[3] = 0; // the extra byte is ours
    // Compared as memory, because a string comparison would stop at the zero inside the content.
    EXPECT_EQ(std::memcmp(buffer.get(), "a\0b\0", 4), 0);

    ASSERT_TRUE(readFileContents(dir.path("data.BIN"), buffer, 0, size)); // found ignoring case
    EXPECT_EQ(size, 3u);

    TempDir::write(dir.path("empty"), "");
    // An empty file is a success with size 0, so callers have to look at the returned bool, not at
    // the size, to notice a failure.
    ASSERT_TRUE(readFileContents(dir.path("empty"), buffer, 4, size));
    EXPECT_EQ(size, 0u);

    fs::create_directory(dir.path("folder"));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    // The pipe has no writer and /dev/zero never ends, so both must be turned down by their kind
    // before any reading starts.
    for (const std::string& bad : {dir.path("missing"), dir.path("folder"), dir.path("fifo"),
                                   std::string("/dev/zero"), std::string("")}) {
        // Fresh outputs for each path show that a failed read leaves the caller's buffer and size
        // alone.
        std::unique_ptr<u8[]> untouched;
        u32 unchanged = 7;
        EXPECT_FALSE(readFileContents(bad, untouched, 0, unchanged)) << bad;
        EXPECT_EQ(untouched, nullptr);
        EXPECT_EQ(unchanged, 7u);
    }
}

TEST_F(FileUtilTest, CreateDirectoryReportsFailures) {
    TempDir::write(dir.path("file"), "x");
    fs::create_directory(dir.path("existing"));
    // A folder that already exists counts as success, but only the last part of the path is made:
    // "missing/child" fails because its parent is not there. A plain file with the wanted name is
    // a failure, not an existing folder.
    const struct {
        std::string path;
        bool created;
    } cases[] = {
        {dir.path("new"), true},
        {dir.path("trailing/"), true},
        {dir.path("existing"), true},
        {dir.path("missing/child"), false},
        {dir.path("file"), false},
        {dir.path("file/child"), false},
        {dir.path(std::string(300, 'x')), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(createDirectory(c.path), c.created) << c.path;
    EXPECT_EQ(getPathType(dir.path("trailing")), PathTypeDirectory);
}

TEST_F(FileUtilTest, CreateDirectoriesMakesEveryMissingPartAndSaysWhyOneCannotBe) {
    TempDir::write(dir.path("file"), "x");
    const std::string longName = dir.path(std::string(300, 'x'));
    // The reason names a path only when an earlier part is to blame. For "file" itself the text is
    // just the system's message, while for "file/child/more" it starts with the quoted path of
    // "file", where the walk got stuck. Doubled and trailing slashes do no harm.
    const struct {
        std::string path;
        bool created;
        std::string reason;
    } cases[] = {
        {dir.path("a/b/c"), true, ""},
        {dir.path("a/b/c/"), true, ""},
        {dir.path("a//d/"), true, ""},
        {dir.path("file"), false, "Not a directory"},
        {dir.path("file/child/more"), false, "'" + dir.path("file") + "': Not a directory"},
        {longName + "/child", false, "'" + longName + "': File name too long"},
        {"", false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        // New for each case, so a success has to leave it empty.
        std::string reason;
        EXPECT_EQ(createDirectories(c.path, reason), c.created) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        if (c.created) EXPECT_EQ(getPathType(c.path), PathTypeDirectory) << c.path;
    }
}

TEST_F(FileUtilTest, DeleteDirectoryStaysInsideOwnedFoldersAndNeverFollowsLinks) {
    TempDir outside;
    ASSERT_TRUE(outside.ok());
    TempDir::write(outside.path("precious"), "keep");
    // The victim holds nested folders, a hidden file and a link that leads out, so removing it
    // takes a full recursive walk that must delete the link and not what lies behind it.
    const std::string owned = dir.path("owned");
    fs::create_directories(owned + "/victim/deep/er");
    TempDir::write(owned + "/victim/deep/er/f", "x");
    TempDir::write(owned + "/victim/.hidden", "x");
    fs::create_symlink(outside.path(""), owned + "/victim/linkOut");
    fs::create_symlink(outside.path(""), owned + "/linkedFolder");
    fs::create_directory(outside.path("sub"));
    TempDir::write(owned + "/plain", "x");
    // Registered before the refusals are tried, so they are refused for their own sake and not
    // because nothing is owned yet.
    addOwnedFolder(owned);

    // The fifth path starts with the owned folder's name but climbs to /tmp and then enters the
    // other temporary folder; substr(5) cuts "/tmp/" off that folder's path. Comparing the
    // beginning of the text would accept it, so the path has to be resolved first. The list also
    // holds real places such as the root and the home folder, so a refusal must come before
    // anything is removed.
    const struct {
        std::string path;
        bool deleted;
    } refusals[] = {
        {"", false},
        {"/", false},
        {getenv("HOME") ? getenv("HOME") : "/root", false},
        {outside.path("sub"), false},
        {owned + "/../../" + outside.path("sub").substr(5), false}, // climbs out of /tmp/X/owned
        {owned + "/linkedFolder", false},                           // itself a link
        {owned + "/linkedFolder/sub", false},                       // really outside
        {owned + "/plain", false},                                  // not a folder
        {owned + "/missing", false},
        {owned + "/" + std::string(300, 'x'), false},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(deleteDirectory(c.path), c.deleted) << c.path;
    EXPECT_TRUE(fs::exists(outside.path("sub")));

    // The trailing slash must not matter, and the hidden file must not keep the folder from being
    // removed.
    EXPECT_TRUE(deleteDirectory(owned + "/victim/"));
    EXPECT_FALSE(fs::exists(owned + "/victim"));
    EXPECT_EQ(TempDir::read(outside.path("precious")), "keep");
    EXPECT_TRUE(fs::exists(outside.path("sub")));
    // The owned folder itself may go too, although it still holds a plain file and a link to the
    // outside.
    EXPECT_TRUE(deleteDirectory(owned));
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_EQ(TempDir::read(outside.path("precious")), "keep");
}

TEST_F(FileUtilTest, CopyNeverDamagesTheTarget) {
    const std::string source = dir.path("source.xml");
    const std::string target = dir.path("game.xml");
    TempDir::write(source, "new settings");
    // An unusual mode on purpose: a newly created file would normally get something like 0644, so
    // finding 0604 on the target proves that the mode was copied.
    chmod(source.c_str(), 0604);

    EXPECT_TRUE(copyPlainFile(source, target, false));
    EXPECT_EQ(TempDir::read(target), "new settings");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask removes the file type bits, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0604u);

    TempDir::write(target, "user settings");
    fs::create_directory(dir.path("folder"));
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    // The successful overwrite has to stay last, since the rows before it expect the target to
    // hold the user's settings still.
    const struct {
        std::string source;
        bool overwrite;
        bool copied;
        const char* targetAfter;
    } cases[] = {
        {source, false, false, "user settings"},
        {dir.path("missing"), true, false, "user settings"},
        {dir.path("folder"), true, false, "user settings"},
        {"/dev/null", true, false, "user settings"},
        {dir.path("fifo"), true, false, "user settings"}, // no waiting for a writer
        {source, true, true, "new settings"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copyPlainFile(c.source, target, c.overwrite), c.copied) << c.source;
        // Read back after every attempt, so a copy that empties the target before it notices a bad
        // source is caught.
        EXPECT_EQ(TempDir::read(target), c.targetAfter) << c.source;
    }
    EXPECT_FALSE(copyPlainFile(source, dir.path("no/such/folder/x"), true));
    EXPECT_FALSE(copyPlainFile(source, dir.path("folder"), true));
    // Exactly these four names may remain, which shows that failed copies leave no partial or
    // temporary file behind, not even a hidden one.
    EXPECT_EQ(allNamesIn(dir.path("")),
              (std::set<std::string>{"fifo", "folder", "game.xml", "source.xml"}));
}

TEST_F(FileUtilTest, CopyMatchesTheSourceByteForByte) {
    const std::vector<unsigned char> bytes = randomBytes(300000, 5);
    ASSERT_TRUE(writeBinaryFile(dir.path("big.bin"), bytes));
    ASSERT_TRUE(copyPlainFile(dir.path("big.bin"), dir.path("copy.bin"), false));
    // The comparison is left to the cmp tool, which exits with 0 only if both files are identical,
    // so the check does not depend on the code under test.
    const std::string cmp = "cmp '" + dir.path("big.bin") + "' '" + dir.path("copy.bin") + "'";
    EXPECT_EQ(runCommand(cmp).exitCode, 0);
}

} // namespace
