/*
 * Checks how the loader turns a game path into a file on disk: it puts the base folder in front,
 * turns backslashes into slashes and looks up names without regard to case. Reading may leave the
 * base folder, while writing is confined to it and to registered folders. The last test puts the
 * loader behind an archive in a FileSystem, where a read is served by the archive and a write
 * falls through to the folder.
 */
#include "base/io/NativeFileLoader.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/NativeFile.h"
#include "base/io/OwnedFolders.h"

#include "support/RecordingLogSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string readAll(File& file) {
    std::string text(static_cast<std::size_t>(file.getSize()), '\0');
    file.read(text.data(), static_cast<i32>(text.size()));
    return text;
}

class NativeFileLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        fs::create_directories(dir.path("data/Shared/Sub"));
        TempDir::write(dir.path("data/a.xml"), "a");
        TempDir::write(dir.path("data/Shared/Sub/Font.XML"), "font");
    }

    // Works out the absolute flag from the path itself, so one helper serves both kinds of path,
    // and takes ownership of the raw pointer that openFile returns.
    std::unique_ptr<File> open(const std::string& path, FileMode mode) {
        return std::unique_ptr<File>(
            loader.openFile(path.c_str(), mode, isAbsolutePath(path.c_str())));
    }

    // Declared before the loader, whose initializer needs its path. The loader is built before
    // SetUp creates "data", so constructing it cannot depend on that folder being there.
    TempDir dir;
    NativeFileLoader loader{dir.path("data/")};
};

TEST_F(NativeFileLoaderTest, JoinsTheBaseFolderAndThePathWithoutASeparator) {
    EXPECT_EQ(loader.getPriority(), 10u);
    // The base folder ends in a slash and the path is simply appended, so "/a.xml" passed as
    // relative becomes "data//a.xml". The path in small letters must open the file under the name
    // it has on disk, "Shared/Sub/Font.XML".
    const struct {
        const char* path;
        bool isAbsolute;
        std::string openedPath;
    } cases[] = {
        {"a.xml", false, dir.path("data/a.xml")},
        {"/a.xml", false, dir.path("data//a.xml")},
        {"Shared\\Sub\\Font.XML", false, dir.path("data/Shared/Sub/Font.XML")},
        {"shared/sub/font.xml", false, dir.path("data/Shared/Sub/Font.XML")},
        {"../data/a.xml", false, dir.path("data/../data/a.xml")}, // reading may climb
    };
    for (const auto& c : cases) {
        std::unique_ptr<File> file(loader.openFile(c.path, FileModeRead, c.isAbsolute));
        ASSERT_NE(file, nullptr) << c.path;
        // The cast gives access to getPath, which the test calls on NativeFile, to see the path
        // that was really opened.
        EXPECT_EQ(static_cast<NativeFile&>(*file).getPath(), c.openedPath);
        EXPECT_TRUE(loader.fileExists(c.path, c.isAbsolute)) << c.path;
    }
    // With the absolute flag set the path is used as it is; adding the base folder would make it
    // point nowhere.
    const std::string absolute = dir.path("data/a.xml");
    std::unique_ptr<File> file(loader.openFile(absolute.c_str(), FileModeRead, true));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(*file), "a");
}

TEST_F(NativeFileLoaderTest, WhatIsNotAFileIsNeitherOpenedNorSaidToExist) {
    // The empty path leads to the base folder itself, and "a.xml/x" treats a file as a folder. The
    // long ones exceed the limits for a name or a path. Opening and asking for existence have to
    // agree on each of them.
    const std::string cases[] = {
        "missing.xml",
        "Shared",
        "Shared/",
        "Shared/Sub/missing.xml",
        "a.xml/x",
        std::string(300, 'l'),
        std::string(5000, 'p'),
        std::string(3000, '/') + "x",
        "",
    };
    for (const auto& path : cases) {
        EXPECT_EQ(open(path, FileModeRead), nullptr) << path;
        EXPECT_FALSE(loader.fileExists(path.c_str(), false)) << path;
    }
    u32 first = 3, kind = 3;
    u64 value = 3;
    EXPECT_FALSE(loader.getArchiveInfo("a.xml", false, first, kind, value));
    // Releasing only concerns a loader's hold on a file; the file on disk stays, as the next check
    // shows.
    loader.releaseFile("a.xml", false);
    EXPECT_TRUE(loader.fileExists("a.xml", false));
}

TEST_F(NativeFileLoaderTest, FileThatVanishesAfterListingIsNotServed) {
    std::vector<DirectoryEntry> entries;
    listDirectory(dir.path("data/Shared/Sub"), entries);
    ASSERT_EQ(entries.size(), 1u);
    // This call has to come before the removal, so that the loader has already seen the file when
    // it disappears. What it remembers may help it find a name but must not count as proof that
    // the file is there.
    ASSERT_TRUE(loader.fileExists("Shared/Sub/font.xml", false)); // cached listing
    fs::remove(dir.path("data/Shared/Sub/Font.XML"));
    const std::string listed = "Shared/Sub/" + entries[0].name;
    EXPECT_EQ(open(listed, FileModeRead), nullptr);
    // Asked in the wrong case as well, since that path goes through the lookup of names and not
    // straight to the disk.
    EXPECT_EQ(open("shared/sub/font.xml", FileModeRead), nullptr);
    EXPECT_FALSE(loader.fileExists("Shared/Sub/font.xml", false));
}

TEST_F(NativeFileLoaderTest, WritesKeepExistingNamesAndFolderCase) {
    {
        // The spelling differs from the disk in both folders and in the file name, yet the
        // existing file must be replaced and no second one made beside it.
        auto file = open("SHARED/sub/font.xml", FileModeWrite);
        ASSERT_NE(file, nullptr);
        file->write("new font", 8);
        EXPECT_TRUE(file->close());
    }
    EXPECT_EQ(TempDir::read(dir.path("data/Shared/Sub/Font.XML")), "new font");
    {
        // Folders take the case they have on disk, but a new file keeps the spelling it was asked
        // for. It is not closed by hand here; leaving the block does that.
        auto file = open("shared\\SUB\\NewSave.xml", FileModeAppend);
        ASSERT_NE(file, nullptr);
        file->write("saved", 5);
    }
    EXPECT_EQ(TempDir::read(dir.path("data/Shared/Sub/NewSave.xml")), "saved");
    // Opening for writing does not create missing folders.
    EXPECT_EQ(open("missing/x.xml", FileModeWrite), nullptr);
}

TEST_F(NativeFileLoaderTest, WritesOutsideTheProgramFoldersAreRefused) {
    TempDir outside;
    TempDir owned;
    ASSERT_TRUE(outside.ok() && owned.ok());
    // Makes this second folder a permitted place. The base folder is accepted without being
    // registered by this test.
    addOwnedFolder(owned.path(""));
    const std::string outsideFile = outside.path("x.txt");
    // What counts is where a path ends up, not whether it contains "..": "Shared/../inside.txt"
    // stays within "data" and is allowed. The path built with substr(5) goes up from the owned
    // folder to /tmp and then down into the outside folder, so it must be refused although it
    // begins with an owned path.
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {"../escape.txt", false},
        {"Shared/../../escape.txt", false},
        {"..\\escape.txt", false},
        {"./../escape.txt", false},
        {"Shared/../inside.txt", true},
        {outsideFile, false},
        {dir.path("data/../escape.txt"), false},
        {owned.path("../" + outside.path("x.txt").substr(5)), false},
        {dir.path("data/Shared/abs.txt"), true},
        {owned.path("profile.xml"), true},
        {owned.path(""), false}, // allowed place, but a folder
    };
    // The append round runs after the write round, so its allowed files exist already, while the
    // refused ones must still be missing.
    for (const FileMode mode : {FileModeWrite, FileModeAppend}) {
        for (const auto& c : cases) {
            // A new sink for each case, made before the file is opened, so the log holds the
            // messages of that case alone.
            RecordingLogSink log;
            // The file is destroyed at the end of this statement, which finishes the write and
            // puts the file in its place.
            const bool opened = open(c.path, mode) != nullptr;
            EXPECT_EQ(opened, c.allowed) << c.path;
            // The folder fails for a different reason: its location is permitted, so no refusal
            // may be logged.
            const bool refused = !c.allowed && c.path != owned.path("");
            EXPECT_EQ(log.joined(),
                      refused ? "Error: Refusing to write outside the program's folders: '" +
                                    c.path + "'\n"
                              : "");
        }
    }
    EXPECT_FALSE(fs::exists(dir.path("escape.txt")));
    EXPECT_FALSE(fs::exists(outsideFile));
    EXPECT_TRUE(fs::exists(dir.path("data/inside.txt")));
    EXPECT_TRUE(fs::exists(owned.path("profile.xml")));
}

TEST_F(NativeFileLoaderTest, FileSystemAsksArchivesBeforeTheFolder) {
    // An archive stand-in that serves every read of "a.xml" and refuses writes.
    class ArchiveStandIn : public IFileLoader {
    public:
        // Lower than the folder loader's 10, so it is asked first although it is added second.
        ArchiveStandIn() { priority = 5; }
        File* openFile(const char* path, FileMode mode, bool) override {
            // Declining the write is what lets the FileSystem go on to the folder loader.
            if (mode != FileModeRead || std::string(path) != "a.xml") return nullptr;
            return new NativeFile(archived.c_str(), FileModeRead);
        }
        void releaseFile(const char*, bool) override {}
        bool fileExists(const char* path, bool) override { return std::string(path) == "a.xml"; }
        bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
        std::string archived;
    };
    TempDir::write(dir.path("archived.xml"), "from archive");
    FileSystem files;
    files.addFileLoader(std::make_unique<NativeFileLoader>(dir.path("data/")));
    auto archive = std::make_unique<ArchiveStandIn>();
    // Has to be set before the pointer is handed over, because afterwards the FileSystem owns the
    // archive.
    archive->archived = dir.path("archived.xml");
    files.addFileLoader(std::move(archive));

    std::unique_ptr<File> read(files.openFile("a.xml", FileModeRead));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(readAll(*read), "from archive");
    std::unique_ptr<File> write(files.openFile("a.xml", FileModeWrite));
    ASSERT_NE(write, nullptr);
    write->write("b", 1);
    EXPECT_TRUE(write->close());
    // The folder's own copy, "a" until now, received the write even though reads of the same name
    // come from the archive.
    EXPECT_EQ(TempDir::read(dir.path("data/a.xml")), "b");
    EXPECT_TRUE(files.fileExists("Shared/Sub/Font.XML"));
}

} // namespace
