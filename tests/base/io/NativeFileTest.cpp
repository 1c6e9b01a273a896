/*
 * Checks a file on disk in its three modes. Reading leaves the file as it is, appending goes
 * straight into it, and writing collects the data in a hidden file beside the target that takes
 * its place when the file is closed. A write that fails, or whose folder disappears, therefore has
 * to show up in the result of close and must not harm the old content. Closing happens at the
 * latest when the object is destroyed.
 */
#include "base/io/NativeFile.h"

#include "support/ExternalTool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Counts hidden names too, so the tests can see the temporary replacement while it exists and
// notice if it is left behind.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Returns what write reports: the number of bytes taken, 0 for a file open for reading, or -1 on
// failure.
i32 writeText(File& file, const std::string& text) {
    return file.write(text.data(), static_cast<i32>(text.size()));
}

class NativeFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    TempDir dir;
};

TEST_F(NativeFileTest, SizeKeepsThePositionAndEndOfFileNeedsAReadThatHitsIt) {
    const std::string path = dir.path("ten.bin");
    TempDir::write(path, "0123456789");
    NativeFile file(path.c_str(), FileModeRead);
    ASSERT_TRUE(file.isOpen());
    EXPECT_FALSE(file.isEof());
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 3), 3);
    // Asked between two reads on purpose: the next read must continue with "34", so finding the
    // size may not move the position.
    EXPECT_EQ(file.getSize(), 10);
    EXPECT_EQ(file.read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "34");
    // Returns 0 for success, not the new position as MemoryBufferedFile does.
    EXPECT_EQ(file.seek(8), 0);
    EXPECT_FALSE(file.isEof());
    // Eight bytes are wanted but two are left, and running into the end is what sets isEof.
    // Standing near the end was not enough.
    EXPECT_EQ(file.read(buffer, 8), 2);
    EXPECT_TRUE(file.isEof());
    // A position before the start is refused, but that does not count as an error of the file.
    EXPECT_NE(file.seek(-1), 0);
    EXPECT_FALSE(file.hasError());
    EXPECT_EQ(file.read(buffer, -1), -1);
}

// A sparse file made by truncate: the 64-bit size is the whole of it, the 32-bit one says it
// cannot tell.
TEST_F(NativeFileTest, FilesBeyondTheI32RangeHaveA64BitSize) {
    const std::string path = dir.path("sparse.bin");
    TempDir::write(path, "head");
    // Extends the file to 5 GiB without writing the data, so the test needs hardly any disk space.
    ASSERT_EQ(runCommand("truncate -s 5G " + path).exitCode, 0);
    NativeFile file(path.c_str(), FileModeRead);
    ASSERT_TRUE(file.isOpen());
    // The shift is done in 64 bits and gives 5368709120. The largest i32 is 2147483647, so getSize
    // answers -1 instead of a number cut to fit.
    EXPECT_EQ(file.getSize64(), i64{5} << 30);
    EXPECT_EQ(file.getSize(), -1);
    char buffer[4] = {};
    EXPECT_EQ(file.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "head");
    EXPECT_EQ(file.getSize64(), i64{5} << 30);
    EXPECT_EQ(file.read(buffer, 4), 4) << "the position stays";
    // The bytes after "head" lie in the gap that truncate made, and such a gap reads as zeros.
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

TEST_F(NativeFileTest, EmptyFileIsNotAtItsEndUntilRead) {
    const std::string path = dir.path("empty");
    TempDir::write(path, "");
    NativeFile file(path.c_str(), FileModeRead);
    ASSERT_TRUE(file.isOpen());
    // Unlike an empty MemoryBufferedFile, which is at its end from the start, this one has to be
    // read once first.
    EXPECT_FALSE(file.isEof());
    EXPECT_EQ(file.getSize(), 0);
    char byte;
    EXPECT_EQ(file.read(&byte, 1), 0);
    EXPECT_TRUE(file.isEof());
}

TEST_F(NativeFileTest, FilesThatDidNotOpenAnswerWithFailures) {
    const std::string missing = dir.path("missing.xml");
    const std::string folder = dir.path("folder");
    std::filesystem::create_directory(folder);
    // The cases cover missing files, folders in each mode, missing parents and names or paths that
    // are too long. The object can still be used after such a failure, and its methods answer with
    // an error.
    const struct {
        std::string path;
        FileMode mode;
    } cases[] = {
        {missing, FileModeRead},
        {folder, FileModeRead},
        {folder, FileModeWrite},
        {folder, FileModeAppend},
        {dir.path("no/such/folder/x"), FileModeWrite},
        {dir.path(std::string(300, 'n')), FileModeWrite},
        {dir.path(std::string(300, 'n')), FileModeAppend},
        {dir.path(""), FileModeWrite},
        {dir.path(std::string(5000, 'p')), FileModeRead},
    };
    for (const auto& c : cases) {
        NativeFile file(c.path.c_str(), c.mode);
        char byte = 0;
        EXPECT_FALSE(file.isOpen()) << c.path;
        EXPECT_EQ(file.read(&byte, 1), -1);
        EXPECT_EQ(file.write(&byte, 1), -1);
        EXPECT_EQ(file.seek(0), -1);
        EXPECT_EQ(file.getSize(), -1);
        // A file that did not open never reaches its end, so a loop that waits for isEof alone
        // would not stop.
        EXPECT_FALSE(file.isEof());
        EXPECT_TRUE(file.hasError());
        EXPECT_FALSE(file.close());
    }
    // The failed attempts to write must not leave a hidden replacement in either folder.
    EXPECT_EQ(namesIn(folder).size(), 0u);
    EXPECT_EQ(namesIn(dir.path("")), (std::set<std::string>{"folder"}));
}

TEST_F(NativeFileTest, UnknownModesOpenForReading) {
    const std::string path = dir.path("a.txt");
    TempDir::write(path, "abc");
    // A value outside the known modes falls back to the harmless one, and the file then reports
    // FileModeRead as its mode.
    NativeFile file(path.c_str(), static_cast<FileMode>(7));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.getMode(), FileModeRead);
    // The file is open but read-only, so the result is 0; -1 is kept for real failures.
    EXPECT_EQ(writeText(file, "x"), 0);
    EXPECT_EQ(TempDir::read(path), "abc");
}

TEST_F(NativeFileTest, WritingReplacesTheOldFileOnlyAtClose) {
    const std::string path = dir.path("game.xml");
    TempDir::write(path, "old content");
    // A mode that differs from the usual default, so the check after closing proves that the
    // replacement took it over from the old file.
    chmod(path.c_str(), 0640);
    NativeFile file(path.c_str(), FileModeWrite);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(writeText(file, "new"), 3);
    EXPECT_EQ(file.getSize(), 3);
    // Other readers see the complete old content until close. The size of 3 above belongs to the
    // replacement.
    EXPECT_EQ(TempDir::read(path), "old content");
    EXPECT_EQ(namesIn(dir.path("")).size(), 2u); // the hidden replacement beside it

    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(TempDir::read(path), "new");
    EXPECT_EQ(namesIn(dir.path("")), (std::set<std::string>{"game.xml"}));
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Closing twice is harmless but reports false, since there is no open file left to finish.
    EXPECT_FALSE(file.close());
}

TEST_F(NativeFileTest, DeletingAnUnclosedFileFinishesIt) {
    const std::string path = dir.path("new.txt");
    {
        // The inner block ends the object's life without a call to close, so the destructor has to
        // put the finished file in place.
        NativeFile file(path.c_str(), FileModeWrite);
        ASSERT_TRUE(file.isOpen());
        writeText(file, "saved");
        EXPECT_EQ(file.getModificationTime(), 0u); // nothing at the path yet
    }
    EXPECT_EQ(TempDir::read(path), "saved");
    EXPECT_EQ(namesIn(dir.path("")), (std::set<std::string>{"new.txt"}));
}

TEST_F(NativeFileTest, WritingThroughALinkReplacesTheFileItPointsTo) {
    std::filesystem::create_directory(dir.path("real"));
    const std::string real = dir.path("real/game.xml");
    TempDir::write(real, "old");
    chmod(real.c_str(), 0600);
    std::filesystem::create_symlink(real, dir.path("game.xml"));
    // Renaming a finished file onto the link would replace the link itself. The target has to be
    // resolved first, and the replacement built in the real file's folder.
    NativeFile file(dir.path("game.xml").c_str(), FileModeWrite);
    ASSERT_TRUE(file.isOpen());
    writeText(file, "new");
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("game.xml")));
    EXPECT_EQ(TempDir::read(real), "new");
    struct stat info;
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(namesIn(dir.path("real")), (std::set<std::string>{"game.xml"}));
}

TEST_F(NativeFileTest, PipesAndDevicesAreNotOpenedAsFiles) {
    const std::string fifo = dir.path("fifo");
    // Opening a pipe normally waits until the other end is opened too. Nobody opens it here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const FileMode mode : {FileModeRead, FileModeWrite, FileModeAppend}) {
        NativeFile file(fifo.c_str(), mode); // must not wait for a partner
        EXPECT_FALSE(file.isOpen()) << mode;
    }
    EXPECT_FALSE(NativeFile("/dev/zero", FileModeRead).isOpen());
    EXPECT_FALSE(NativeFile("/dev/null", FileModeWrite).isOpen()); // never replaced
    // Appending may use a device because it writes in place. Writing would have to put a new file
    // where the device is, so it is refused.
    NativeFile sink("/dev/null", FileModeAppend);
    EXPECT_TRUE(sink.isOpen());
    EXPECT_EQ(writeText(sink, "x"), 1);
}

TEST_F(NativeFileTest, AppendingWritesInPlace) {
    const std::string path = dir.path("log.txt");
    TempDir::write(path, "one ");
    NativeFile file(path.c_str(), FileModeAppend);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(writeText(file, "two"), 3);
    // Read before close, so the text must already have left any buffer of the process.
    EXPECT_EQ(TempDir::read(path), "one two"); // flushed at once
    EXPECT_TRUE(file.close());
}

TEST_F(NativeFileTest, FailedWriteKeepsTheOldFile) {
    // A child process with a file size limit gets real short writes (EFBIG).
    const std::string path = dir.path("game.xml");
    TempDir::write(path, "old content");
    // The limit set below cannot be lifted again and would spoil later tests, so only a child
    // process gets it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises this signal, which ends the process by default. Ignored, it
        // lets the write fail with an error code instead.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        NativeFile file(path.c_str(), FileModeWrite);
        const std::string big(5000, 'x');
        // The file may hold 1000 bytes, so a text of 5000 cannot be stored in full.
        const bool writeFailed = file.isOpen() && writeText(file, big) != 5000;
        // Has to fail as well: replacing the old file with a shortened one would destroy good
        // content.
        const bool closeFailed = !file.close();
        // Leaves at once without returning to the test runner, so the remaining checks run in the
        // parent only. The exit code carries the result across.
        _exit(writeFailed && closeFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended normally and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TempDir::read(path), "old content");
    EXPECT_EQ(namesIn(dir.path("")), (std::set<std::string>{"game.xml"}));
}

TEST_F(NativeFileTest, AppendToAFullDeviceReportsTheFailure) {
    // This device opens like any other but answers a write as a full disk would, so the failure
    // must appear in the write itself and again in close.
    NativeFile file("/dev/full", FileModeAppend);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(writeText(file, "data"), -1);
    EXPECT_TRUE(file.hasError());
    EXPECT_FALSE(file.close());
}

TEST_F(NativeFileTest, WriteIntoAVanishedFolderFailsAtClose) {
    const std::string folder = dir.path("profile");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/save.xml";
    NativeFile file(path.c_str(), FileModeWrite);
    ASSERT_TRUE(file.isOpen());
    // The write still succeeds because the replacement is open. The loss of the folder shows only
    // when the file is to be put in place.
    EXPECT_EQ(writeText(file, "data"), 4);
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(file.close());
    // close must not create the folder again to rescue the data.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(NativeFileTest, ModificationTimeMatchesStat) {
    const std::string path = dir.path("dated.txt");
    TempDir::write(path, "x");
    ASSERT_EQ(runCommand("touch -d '2013-10-29 12:34:56.5 UTC' '" + path + "'").exitCode, 0);
    const CommandResult stat = runCommand("stat -c %Y '" + path + "'");
    ASSERT_EQ(stat.exitCode, 0);
    const u64 seconds = std::stoull(stat.text());
    NativeFile file(path.c_str(), FileModeRead);
    // The same count from 1601 as in the file helpers: whole seconds from stat, plus half a second
    // as 5000000 units of 100 nanoseconds.
    EXPECT_EQ(file.getModificationTime(), (seconds + 11644473600ULL) * 10000000ULL + 5000000ULL);
}

} // namespace
