/*
 * Checks a log sink that writes to a file, both directly and attached to the global log. The tests
 * read the file back after individual writes, since text has to be there without closing the sink.
 * Truncation belongs to the first write, whether or not it succeeds, and later writes append.
 */
#include "base/core/FileLogSink.h"
#include "base/core/Log.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class FileLogSinkTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(temp.ok()); }
    TempDir temp;
};

TEST_F(FileLogSinkTest, TruncatingSinkEmptiesTheFileOnItsFirstWriteOnly) {
    const std::string file = temp.path("log.txt");
    TempDir::write(file, "previous run\n");
    FileLogSink sink(file.c_str(), true);
    EXPECT_EQ(TempDir::read(file), "previous run\n"); // the constructor opens nothing
    sink.write("first ");
    EXPECT_EQ(TempDir::read(file), "first "); // on disk as soon as write returns
    sink.write("second\n");
    EXPECT_EQ(TempDir::read(file), "first second\n");
}

TEST_F(FileLogSinkTest, AppendingSinkKeepsWhatIsThereAndCreatesAMissingFile) {
    const std::string existing = temp.path("existing.txt");
    TempDir::write(existing, "kept\n");
    FileLogSink appending(existing.c_str(), false);
    appending.write("more\n");
    EXPECT_EQ(TempDir::read(existing), "kept\nmore\n");

    const std::string missing = temp.path("new.txt");
    FileLogSink creating(missing.c_str(), false);
    creating.write("x");
    EXPECT_EQ(TempDir::read(missing), "x");
}

TEST_F(FileLogSinkTest, FailedOpenDropsTheTextAndStillEndsTruncation) {
    const std::string folder = temp.path("later");
    const std::string file = folder + "/log.txt";
    FileLogSink sink(file.c_str(), true);
    // Swallows the report of the failed open, which would otherwise show up in the test output.
    testing::internal::CaptureStderr();
    sink.write("lost"); // the folder does not exist yet
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::create_directory(folder);
    TempDir::write(file, "written meanwhile\n");
    // The failed write has used up the truncation, so this one must keep what was put into the
    // file meanwhile.
    sink.write("appended\n");
    EXPECT_EQ(TempDir::read(file), "written meanwhile\nappended\n");
}

// A log that cannot be written is reported once on standard error, with the system's reason.
TEST_F(FileLogSinkTest, AFileThatCannotBeWrittenIsReportedOnce) {
    // The reasons are the system's own error texts, and /dev/full is a Linux device, so the table
    // is tied to that platform.
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {temp.path("missing/log.txt"), "No such file or directory"},
        {temp.path(""), "Is a directory"},
        {"/dev/full", "No space left on device"}, // opens, but no byte fits
    };
    for (const auto& c : cases) {
        FileLogSink sink(c.file.c_str(), true);
        testing::internal::CaptureStderr();
        sink.write("first\n");
        sink.write("second\n");
        // Comparing the whole output also proves that the second write added no further report.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Can't write the log file '" + c.file + "': " + c.reason + "\n");
    }
}

TEST_F(FileLogSinkTest, ReceivesEveryPieceOfTheLogUnchanged) {
    const std::string file = temp.path("game.log");
    FileLogSink sink(file.c_str(), true);
    Log& log = Log::getInstance();
    ASSERT_TRUE(log.addSink(&sink));
    log.writeText("Error: Can't load resource: ").writeText("a.png").writeText("\n");
    log.writeText("Warning: ").writeInt(-3).writeChar(' ').writeBool(false).writeText("\n");
    // The log is a singleton that outlives this local sink, so the sink is taken out before it is
    // destroyed.
    log.removeSink(&sink);
    log.writeText("not for the file\n");
    EXPECT_EQ(TempDir::read(file), "Error: Can't load resource: a.png\nWarning: -3 false\n");
}

} // namespace
