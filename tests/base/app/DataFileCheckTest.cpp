/*
 * Checks a folder of files against a list of CRC64 checksums. The fixture has the project's Python
 * script write the list, so the C++ checksum is compared with a separate implementation. Tests
 * then change or remove files and look at the result, the log and the terminal output, while short
 * handwritten lists cover incomplete entries, letter case and an empty list.
 */
#include "base/app/DataFileCheck.h"

#include "base/core/DomXMLFile.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A game folder with data files and a crc_files.xml written by the project's generator,
// which computes its checksums with python3-crcmod.
class DataFileCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        std::filesystem::create_directories(folder.file("data/sub"));
        ASSERT_TRUE(writeBinaryFile(folder.file("data/a.bin"), randomBytes(100000, 1)));
        ASSERT_TRUE(writeBinaryFile(folder.file("data/sub/b.txt"), {'f', 'a', 'r', 'm'}));
        ASSERT_TRUE(writeBinaryFile(folder.file("empty.dat"), {}));
        // The script's error text is joined to its normal output, so the assertion below can show
        // why a run failed.
        const CommandResult result =
            runCommand("/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-crc-files.py " +
                       folder.file("") + " 2>&1");
        ASSERT_EQ(0, result.exitCode) << result.text();
    }

    bool check() {
        DomXMLFile list("CRC64FilesCheckConfigFile", "crc", "files");
        // The list is read again on each call, after the test has made its changes to the folder.
        const std::vector<unsigned char> text = readBinaryFile(folder.file("crc_files.xml"));
        // parseText is given a C string, and the bytes read from the file have no terminator of
        // their own; the temporary std::string adds one and lives until the call returns.
        list.parseText(std::string(text.begin(), text.end()).c_str(), "crc_files.xml", true, false);
        return checkDataFileList(list, folder.file(""));
    }

    ScratchFolder folder;
};

} // namespace

TEST_F(DataFileCheckTest, ChecksumsAgreeWithTheGenerator) {
    RecordingLogSink log;
    EXPECT_TRUE(check());
    EXPECT_EQ("", log.joined());
    std::string hex;
    ASSERT_TRUE(computeFileCrc64(folder.file("data/sub/b.txt"), hex));
    EXPECT_EQ(16u, hex.size());
    EXPECT_FALSE(computeFileCrc64(folder.file("missing"), hex));
}

// The file is named in the log and on the terminal, where the question that follows is asked.
TEST_F(DataFileCheckTest, ChangedFileFailsWithItsName) {
    // The new content has the same length as "farm", so the size gives nothing away and the
    // checksum has to show the change.
    ASSERT_TRUE(writeBinaryFile(folder.file("data/sub/b.txt"), {'f', 'o', 'r', 'm'}));
    RecordingLogSink log;
    // Capturing has to start before the check, or its message would go to the real terminal.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(check());
    // A line after it says how the game's maker writes the list again.
    const std::string lines = "Error: CRC64 files check failed 'data/sub/b.txt'.\n"
                              "A game's maker writes crc_files.xml again with the engine's "
                              "script: python3 scripts/make-crc-files.py '" +
                              folder.file("") + "'\n";
    EXPECT_EQ(lines, testing::internal::GetCapturedStderr());
    EXPECT_EQ(lines, log.joined());
}

TEST_F(DataFileCheckTest, MissingFilesAreSkipped) {
    // The list still names this file, but a listed file that is absent does not make the check
    // fail.
    std::filesystem::remove(folder.file("data/a.bin"));
    EXPECT_TRUE(check());
}

TEST(DataFileListTest, ListEndsAtTheFirstIncompleteEntryAndCompareIsExact) {
    ScratchFolder folder;
    ASSERT_TRUE(writeBinaryFile(folder.file("x"), {'x'}));
    std::string hex;
    ASSERT_TRUE(computeFileCrc64(folder.file("x"), hex));
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The upper-case row passes only if the checksum has no letters, when both spellings are the
    // same. In the third row the first entry has no crc64, so reading stops there; the wrong "0"
    // behind it is not compared and the list passes. The fourth row is complete and fails on its
    // wrong value.
    const struct {
        std::string xml;
        bool ok;
    } cases[] = {
        {"<files><file filename=\"x\" crc64=\"" + hex + "\"/></files>", true},
        {"<files><file filename=\"x\" crc64=\"" + upper + "\"/></files>", upper == hex},
        {"<files><file filename=\"x\"/><file filename=\"x\" crc64=\"0\"/></files>", true},
        {"<files><file filename=\"x\" crc64=\"0000000000000000\"/></files>", false},
        {"<files/>", true},
    };
    for (const auto& c : cases) {
        DomXMLFile list("list", "crc", "files");
        list.parseText(c.xml.c_str(), "crc", true, false);
        EXPECT_EQ(c.ok, checkDataFileList(list, folder.file(""))) << c.xml;
    }
}
