/*
 * Checks how a path such as data/maps/x.y3d is split into an archive on disk and an entry inside
 * it, and how archives and plain folders share the work. The fixture builds a game folder of ZIP
 * archives; the early tests question one ArchiveFileLoader directly, the later ones put new
 * loaders behind a FileSystem. A loader remembers what it found for a folder prefix, so an archive
 * added or replaced after a lookup must be released before the next open sees it. The caller owns
 * an opened file, and readAll takes over that ownership.
 */
#include "base/io/ArchiveFileLoader.h"

#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"

#include "support/BkaPacker.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/ZipMaker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Takes ownership of the file and closes it on return. A null file becomes the text "<null>", so a
// refused open can be compared like any other content.
std::string readAll(File* opened) {
    std::unique_ptr<File> file(opened);
    if (!file) return "<null>";
    std::string bytes(static_cast<std::size_t>(file->getSize()), '\0');
    file->read(bytes.data(), static_cast<i32>(bytes.size()));
    return bytes;
}

std::string asText(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A game folder "game/" with "data.zip" and "data/maps.zip"; the loader's base is "game/".
class ArchiveFileLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        base = scratch.file("game/");
        std::filesystem::create_directories(base + "data");
        // Both archives can answer data/maps/x.y3d: data.zip as entry maps/x.y3d, and
        // data/maps.zip as entry x.y3d. Their different contents show which one was used, while
        // y.y3d is only in the deeper archive.
        ASSERT_TRUE(
            makeZip(base + "data.zip", {{"maps/x.y3d", "shallow"}, {"only.txt", "in data.zip"}}));
        ASSERT_TRUE(makeZip(base + "data/maps.zip", {{"x.y3d", "deep"}, {"y.y3d", "deep y"}}));
        ASSERT_TRUE(makeZip(base + "top.zip", {{"a.txt", "beside the base"}}));
    }

    ScratchFolder scratch;
    std::string base;
    // Built from scratch rather than from base, which is still empty while members are
    // initialised. This relies on scratch being declared first. The archives are written later, in
    // SetUp, which works because no prefix has been looked up by then.
    ArchiveFileLoader loader{scratch.file("game/").c_str(), 5};
};

TEST_F(ArchiveFileLoaderTest, ShallowestArchiveHoldingTheEntryWins) {
    EXPECT_EQ(readAll(loader.openFile("data/maps/x.y3d", FileModeRead, false)), "shallow");
    // data.zip is there but has no maps/y.y3d, so the search must go on to data/maps.zip instead
    // of stopping at the first archive it finds.
    EXPECT_EQ(readAll(loader.openFile("data/maps/y.y3d", FileModeRead, false)), "deep y");
    EXPECT_EQ(readAll(loader.openFile("data/only.txt", FileModeRead, false)), "in data.zip");
    EXPECT_EQ(loader.openFile("data/maps/z.y3d", FileModeRead, false), nullptr);
    EXPECT_TRUE(loader.fileExists("data/maps/y.y3d", false));
    EXPECT_FALSE(loader.fileExists("data/maps/z.y3d", false));
}

TEST_F(ArchiveFileLoaderTest, PathsAreNormalisedAndJoinedToTheBase) {
    // Backslashes are separators; entry lookup inside a ZIP ignores case, the folder prefix
    // does not (it names a file on disk).
    EXPECT_EQ(readAll(loader.openFile("data\\maps\\y.y3d", FileModeRead, false)), "deep y");
    EXPECT_EQ(readAll(loader.openFile("data/ONLY.TXT", FileModeRead, false)), "in data.zip");
    EXPECT_EQ(loader.openFile("DATA/only.txt", FileModeRead, false), nullptr);
    // The doubled slash is not collapsed into one, so the path matches no entry.
    EXPECT_EQ(loader.openFile("data//only.txt", FileModeRead, false), nullptr);
    // An absolute path is not joined to the base.
    const std::string absolute = base + "data/only.txt";
    // The last argument marks the path as absolute. The relative path on the next line is refused
    // with the same flag because the base is not put in front of it.
    EXPECT_EQ(readAll(loader.openFile(absolute.c_str(), FileModeRead, true)), "in data.zip");
    EXPECT_EQ(loader.openFile("data/only.txt", FileModeRead, true), nullptr);
}

TEST_F(ArchiveFileLoaderTest, ServesOnlyReadsBelowAFolder) {
    // top.zip does hold an a.txt, but the path has no folder part that could name an archive.
    EXPECT_EQ(loader.openFile("a.txt", FileModeRead, false), nullptr); // no '/' in the path
    EXPECT_FALSE(loader.fileExists("a.txt", false));
    for (FileMode mode : {FileModeWrite, FileModeAppend, static_cast<FileMode>(7)})
        EXPECT_EQ(loader.openFile("data/only.txt", mode, false), nullptr);
    u32 first = 1, kind = 2;
    u64 value = 3;
    EXPECT_FALSE(loader.getArchiveInfo("data/only.txt", false, first, kind, value));
    // The three values still add up to 1 + 2 + 3, so the refused query left the caller's variables
    // as they were.
    EXPECT_EQ(first + kind + value, 6u);
    EXPECT_EQ(loader.getPriority(), 5u);
}

TEST_F(ArchiveFileLoaderTest, ProbedPrefixesAreCachedUntilReleased) {
    // This miss makes the loader remember that "later" has no archive, which is why the next open
    // fails even though later.zip exists by then.
    EXPECT_EQ(loader.openFile("later/a.txt", FileModeRead, false), nullptr);
    ASSERT_TRUE(makeZip(base + "later.zip", {{"a.txt", "new"}}));
    EXPECT_EQ(loader.openFile("later/a.txt", FileModeRead, false), nullptr);
    // Only a three-letter extension names an archive.
    for (const char* ignored : {"later.zi", "later.zipp", ".zip", "later"}) {
        loader.releaseFile(ignored, false);
        EXPECT_EQ(loader.openFile("later/a.txt", FileModeRead, false), nullptr) << ignored;
    }
    // The extension need not be that of a real archive: later.xml drops what is remembered for
    // "later", and the next open finds later.zip.
    loader.releaseFile("later.xml", false);
    EXPECT_EQ(readAll(loader.openFile("later/a.txt", FileModeRead, false)), "new");

    // A released archive is closed and reopened: a replaced file is seen afresh.
    ASSERT_TRUE(makeZip(base + "later.zip", {{"a.txt", "replaced"}}));
    // An absolute name reaches the same remembered archive as the relative path that opened it.
    loader.releaseFile((base + "later.zip").c_str(), true);
    EXPECT_EQ(readAll(loader.openFile("later/a.txt", FileModeRead, false)), "replaced");
}

TEST_F(ArchiveFileLoaderTest, FileSystemAsksArchivesBeforeTheFolder) {
    std::filesystem::create_directories(base + "data");
    writeBinaryFile(base + "data/only.txt", {'l', 'o', 'o', 's', 'e'});
    writeBinaryFile(base + "data/loose.txt", {'f'});

    FileSystem files;
    files.addFileLoader(std::make_unique<NativeFileLoader>(base));
    files.addFileLoader(std::make_unique<ArchiveFileLoader>(base.c_str(), 5));

    // The archive loader is added second yet answers first, so the loose only.txt on disk stays
    // hidden. loose.txt is in no archive and falls through to the folder.
    EXPECT_EQ(readAll(files.openFile("data/only.txt", FileModeRead)), "in data.zip");
    EXPECT_EQ(readAll(files.openFile("data/loose.txt", FileModeRead)), "f");
    EXPECT_EQ(readAll(files.openFile("data/maps/y.y3d", FileModeRead)), "deep y");
    EXPECT_TRUE(files.fileExists("data/maps/x.y3d"));
    // Writing reaches the folder.
    std::unique_ptr<File> written(files.openFile("data/only.txt", FileModeWrite));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->write("new", 3), 3);
    // Closed before the file is read back from disk, so that the written bytes have arrived there.
    EXPECT_TRUE(written->close());
    EXPECT_EQ(asText(readBinaryFile(base + "data/only.txt")), "new");
    // The write changed only the loose file; reads of the same path still get the archive's entry.
    EXPECT_EQ(readAll(files.openFile("data/only.txt", FileModeRead)), "in data.zip");
}

TEST_F(ArchiveFileLoaderTest, EncryptedArchiveThenZipThenFolder) {
    BkaArchive bka{kBkaDesVersion, {bkaEntry("only.txt", "in data.bka")}, {}};
    ASSERT_TRUE(writeBka(base + "data.bka", bka));
    writeBinaryFile(base + "data/loose.txt", {'f'});
    FileSystem files;
    files.addFileLoader(std::make_unique<NativeFileLoader>(base));
    files.addFileLoader(std::make_unique<ArchiveFileLoader>(base.c_str(), 5));

    std::unique_ptr<File> encrypted(files.openFile("data/only.txt", FileModeRead));
    ASSERT_NE(encrypted, nullptr);
    EXPECT_TRUE(encrypted->isEncrypted());
    // release() hands the file to readAll, which deletes it; keeping it in the pointer as well
    // would delete it twice.
    EXPECT_EQ(readAll(encrypted.release()), "in data.bka");
    // data.bka stands for "data", so data.zip beside it is not asked; the deeper ZIP is.
    EXPECT_EQ(readAll(files.openFile("data/maps/x.y3d", FileModeRead)), "deep");
    std::unique_ptr<File> zipped(files.openFile("data/maps/y.y3d", FileModeRead));
    ASSERT_NE(zipped, nullptr);
    EXPECT_FALSE(zipped->isEncrypted());
    EXPECT_EQ(readAll(files.openFile("data/loose.txt", FileModeRead)), "f");

    // An encrypted archive that does not open leaves the prefix to the ZIP archive.
    writeBinaryFile(base + "data.bka", {'b', 'a', 'd'});
    // Without this release the loader would go on using the archive it opened earlier and would
    // not notice the new content of data.bka.
    files.releaseFile("data.bka");
    EXPECT_EQ(readAll(files.openFile("data/only.txt", FileModeRead)), "in data.zip");
}

// The game program's loaders, confined to the owned folders: the game folder's own files and
// archives are read as before; a link in it that leads outside, ".." that climbs out and an
// absolute path outside are not, whether through a folder or an archive. A refused read is
// logged once, unless it was only tried; a write through the link is refused too.
TEST_F(ArchiveFileLoaderTest, ConfinedLoadersReadOnlyInsideTheOwnedFolders) {
    // The outside folder lies beside game/ in the same scratch folder. Only base is registered as
    // owned, so the two links placed in base are the ways out that are tested.
    const std::string outside = scratch.file("outside/");
    std::filesystem::create_directories(outside);
    writeBinaryFile(outside + "secret.txt", {'s'});
    ASSERT_TRUE(makeZip(outside + "pack.zip", {{"a.txt", "packed secret"}}));
    std::filesystem::create_directory_symlink(outside, base + "link");
    std::filesystem::create_symlink(outside + "pack.zip", base + "pack.zip");
    writeBinaryFile(base + "inside.txt", {'i'});
    addOwnedFolder(base);
    FileSystem files;
    files.addFileLoader(std::make_unique<NativeFileLoader>(base, FileConfinement::OwnedFolders));
    files.addFileLoader(
        std::make_unique<ArchiveFileLoader>(base.c_str(), 5, FileConfinement::OwnedFolders));

    // The end of the message; the loop puts "Error: Can't read '" and the path as the caller wrote
    // it in front, not the resolved target.
    const std::string refusal = "': outside the program and profile folders\n";
    // ".." is judged by where the path ends up: data/../inside.txt stays in the game folder and is
    // read, while data/../../outside/secret.txt leaves it. link/missing.txt is reported as refused
    // although no such file exists, so the message does not depend on what lies outside.
    const struct {
        std::string path;
        std::string read; // "<null>" when refused
    } cases[] = {
        {"inside.txt", "i"},
        {base + "data/../inside.txt", "i"},
        {"data/only.txt", "in data.zip"},
        {"data/maps/y.y3d", "deep y"},
        {"link/secret.txt", "<null>"},
        {"link/missing.txt", "<null>"},
        {"LINK/secret.txt", "<null>"}, // found without regard to case
        {"data/../../outside/secret.txt", "<null>"},
        {outside + "secret.txt", "<null>"},
        {outside + "pack/a.txt", "<null>"},
        {"pack/a.txt", "<null>"},
    };
    for (const auto& c : cases) {
        RecordingLogSink log;
        EXPECT_EQ(readAll(files.openFile(c.path.c_str(), FileModeRead)), c.read) << c.path;
        EXPECT_EQ(files.fileExists(c.path.c_str()), c.read != "<null>") << c.path;
        const std::string refused = "Error: Can't read '" + c.path + refusal;
        // A refused path is logged twice here because openFile and fileExists each report it once.
        // A path that is read must log nothing.
        EXPECT_EQ(log.joined(), c.read == "<null>" ? refused + refused : "") << c.path;
        // Emptied so that the check after the quiet read sees only what that read logged.
        log.pieces.clear();
        EXPECT_EQ(readAll(files.openFile(c.path.c_str(), FileModeRead, ReadRefusal::Quiet)),
                  c.read);
        EXPECT_EQ(log.joined(), "") << c.path;
    }
    // LINK/new.txt must be matched to the existing link and refused, not create a new folder named
    // LINK. link/secret.txt covers a target that already exists, which opening for writing could
    // otherwise empty.
    for (const char* path : {"link/new.txt", "LINK/new.txt", "link/secret.txt"}) {
        RecordingLogSink log;
        EXPECT_EQ(files.openFile(path, FileModeWrite), nullptr);
        EXPECT_EQ(log.joined(), std::string("Error: Refusing to write outside the program's "
                                            "folders: '") +
                                    path + "'\n");
    }
    // The null results alone would not show that the disk was left alone, so both targets are
    // checked directly.
    EXPECT_FALSE(std::filesystem::exists(outside + "new.txt"));
    EXPECT_EQ(asText(readBinaryFile(outside + "secret.txt")), "s");
}

} // namespace
