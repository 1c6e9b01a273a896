/*
 * Checks the order in which FileSystem puts a question to its loaders and what it returns when
 * they answer or decline. The scripted loaders write to one shared log, so a test can compare the
 * exact sequence of questions across loaders. An opened file contains the name of the loader that
 * served it, which shows where the answer came from. Loaders hold the log by reference, so it has
 * to stay alive for as long as the FileSystem is used.
 */
#include "base/io/FileSystem.h"
#include "base/io/MemoryBufferedFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A loader that records every question it is asked and gives fixed answers.
class ScriptedLoader : public IFileLoader {
public:
    // The priority is assigned in the body because it belongs to the base class, and a
    // constructor's initializer list cannot set a base class member.
    ScriptedLoader(std::string loaderName, u32 loaderPriority, bool serves,
                   std::vector<std::string>& callLog)
        : name(std::move(loaderName)), answer(serves), calls(callLog) {
        priority = loaderPriority;
    }

    File* openFile(const char* path, FileMode, bool isAbsolute) override {
        record("open", path, isAbsolute);
        if (!answer) return nullptr;
        // The content is the bare name without a closing zero, so a reader has to rely on the
        // file's size.
        auto data = std::make_unique<u8[]>(name.size());
        std::copy(name.begin(), name.end(), data.get());
        return new MemoryBufferedFile(std::move(data), static_cast<u32>(name.size()));
    }
    void releaseFile(const char* path, bool isAbsolute) override {
        record("release", path, isAbsolute);
    }
    bool fileExists(const char* path, bool isAbsolute) override {
        record("exists", path, isAbsolute);
        return answer;
    }
    bool getArchiveInfo(const char* path, bool isAbsolute, u32& first, u32& kind,
                        u64& value) override {
        record("info", path, isAbsolute);
        if (!answer) return false;
        // Hands back its own priority, so the caller can tell which loader answered: 5 means
        // "archive" and 10 means "folder" in the test below.
        first = priority;
        kind = 2;
        value = 77;
        return true;
    }

private:
    // One entry reads like "archive open a.xml rel". The last word shows whether the path was
    // passed on as absolute or relative.
    void record(const char* what, const char* path, bool isAbsolute) {
        calls.push_back(name + " " + what + " " + path + (isAbsolute ? " abs" : " rel"));
    }

    std::string name;
    bool answer;
    std::vector<std::string>& calls;
};

// The text gets its full length before the read, since read fills existing bytes and does not grow
// the string.
std::string contentOf(File* file) {
    std::string text(static_cast<std::size_t>(file->getSize()), '\0');
    file->read(text.data(), static_cast<i32>(text.size()));
    return text;
}

TEST(FileSystem, AbsolutePathsAreDriveLettersNetworkPathsAndRootPaths) {
    // A slash in front or a colon as the second character is enough, so "a:" counts even with
    // nothing after it. A single backslash does not count, and neither does a drive letter further
    // along, as in "x/C:".
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {
        {"C:x.txt", true}, {"\\\\server\\share\\x", true},
        {"/x", true},      {"//x", true},
        {"x", false},      {"", false},
        {"\\x", false},    {"a:", true},
        {"./x", false},    {"x/C:", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
}

TEST(FileSystem, LoadersAreAskedByPriorityThenByOrderOfAdding) {
    std::vector<std::string> calls;
    FileSystem files;
    // The lower number is asked first, so "archive" with 5 comes before the two loaders with 10
    // although it is added third. Between equals the order of adding decides: "folder" is asked
    // and declines, then "second" serves the file. "last" has the largest u32 as its priority and
    // must not be asked at all.
    files.addFileLoader(std::make_unique<ScriptedLoader>("folder", 10, false, calls));
    files.addFileLoader(std::make_unique<ScriptedLoader>("second", 10, true, calls));
    files.addFileLoader(std::make_unique<ScriptedLoader>("archive", 5, false, calls));
    files.addFileLoader(std::make_unique<ScriptedLoader>("last", 0xffffffffu, true, calls));

    std::unique_ptr<File> file(files.openFile("a.xml", FileModeRead));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(contentOf(file.get()), "second");
    EXPECT_EQ(calls, (std::vector<std::string>{"archive open a.xml rel", "folder open a.xml rel",
                                               "second open a.xml rel"}));
}

TEST(FileSystem, ExistsAndArchiveInfoStopAtTheFirstLoaderThatAnswers) {
    std::vector<std::string> calls;
    FileSystem files;
    files.addFileLoader(std::make_unique<ScriptedLoader>("folder", 10, true, calls));
    files.addFileLoader(std::make_unique<ScriptedLoader>("archive", 5, true, calls));

    EXPECT_TRUE(files.fileExists("/x"));
    u32 first = 0, kind = 0;
    u64 value = 0;
    EXPECT_TRUE(files.getArchiveInfo("C:y", first, kind, value));
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(value, 77u);
    // "folder" would have said yes too, so its absence from the log proves that the search stops
    // at the first answer.
    EXPECT_EQ(calls, (std::vector<std::string>{"archive exists /x abs", "archive info C:y abs"}));
}

TEST(FileSystem, ReleaseReachesEveryLoaderAndMissesGiveNullAndFalse) {
    std::vector<std::string> calls;
    FileSystem files;
    files.addFileLoader(std::make_unique<ScriptedLoader>("folder", 10, false, calls));
    files.addFileLoader(std::make_unique<ScriptedLoader>("archive", 5, false, calls));

    files.releaseFile("save.xml");
    EXPECT_EQ(files.openFile("save.xml", FileModeWrite), nullptr);
    EXPECT_FALSE(files.fileExists("save.xml"));
    u32 first = 9, kind = 9;
    u64 value = 9;
    EXPECT_FALSE(files.getArchiveInfo("save.xml", first, kind, value));
    EXPECT_EQ(first + kind + value, 27u); // outputs left alone
    // Four operations on two loaders make eight entries, because a loader that declines does not
    // end the search.
    EXPECT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0], "archive release save.xml rel");
    EXPECT_EQ(calls[1], "folder release save.xml rel");
}

TEST(FileSystem, EmptyListServesNothing) {
    FileSystem files;
    EXPECT_EQ(files.openFile("x", FileModeRead), nullptr);
    EXPECT_FALSE(files.fileExists("x"));
}

} // namespace
