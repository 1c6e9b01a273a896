/*
 * Packs small archives into a scratch folder, opens them with the configured keys and compares
 * what can be seen of the entries with what was packed. The parameterised tests repeat this for
 * several header versions, since the version decides the cipher. One test assembles an archive by
 * hand from openssl output, so that a mistake shared by packer and reader would not pass
 * unnoticed. The others damage header or entry fields, or use short, missing or random files, and
 * check what still opens and whether an error is logged.
 */
#include "base/io/CryptoFileArchive.h"

#include "base/io/ArchiveKeys.h"

#include "support/BkaPacker.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes ownership of the file and deletes it on return. A null file gives the marker "<null>",
// which keeps a refused entry apart from an empty one.
std::string readAll(File* opened) {
    std::unique_ptr<File> file(opened);
    if (!file) return "<null>";
    // Asks for 8 bytes more than the reported size, so a file that gives out padding or
    // neighbouring data yields too long a string, and the read runs into the end that isEof must
    // then report.
    std::string bytes(static_cast<std::size_t>(file->getSize()) + 8, '\0');
    bytes.resize(
        static_cast<std::size_t>(file->read(bytes.data(), static_cast<i32>(bytes.size()))));
    EXPECT_TRUE(file->isEof());
    return bytes;
}

std::string randomText(std::size_t size, unsigned seed) {
    const auto bytes = randomBytes(size, seed);
    return {bytes.begin(), bytes.end()};
}

std::unique_ptr<CryptoFileArchive> openArchive(const std::string& path) {
    const ArchiveKeys keys = getArchiveKeys();
    return std::make_unique<CryptoFileArchive>(keys.keyString.c_str(), path.c_str(),
                                               keys.keyWords[0], keys.keyWords[1]);
}

class CryptoFileArchiveTest : public ::testing::TestWithParam<u32> {
protected:
    ScratchFolder scratch;
};

TEST_P(CryptoFileArchiveTest, EntriesDecryptWithTheSchemeOfTheVersion) {
    const std::string first = randomText(1000, 3);
    BkaArchive bka{GetParam(), {}, {}};
    bka.entries = {
        bkaEntry("a.txt", first),
        bkaEntry("dir/block.bin", randomText(16, 4)), // padding takes a whole block
        bkaEntry("empty.txt", ""),
        bkaEntry("a.txt", "the later duplicate"),
        bkaEntry("hidden.txt", "not a file", 2),
        bkaEntry("Dir/Case.txt", "cased"),
    };
    const std::string path = scratch.file("data.bka");
    ASSERT_TRUE(writeBka(path, bka));
    const auto archive = openArchive(path);
    ASSERT_TRUE(archive->isOpen());

    std::unique_ptr<File> file(archive->openFile("a.txt"));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->isEncrypted());
    EXPECT_EQ(file->getMode(), FileModeRead);
    // This is the size of the plaintext; padding to blocks of 8 or 16 bytes would both make it
    // 1008.
    EXPECT_EQ(file->getSize(), 1000);
    // Also settles the duplicate: the first entry named a.txt wins over the later one. release()
    // hands the file to readAll, which deletes it.
    EXPECT_EQ(readAll(file.release()), first);
    EXPECT_EQ(readAll(archive->openFile("dir/block.bin")), bka.entries[1].content);
    EXPECT_EQ(readAll(archive->openFile("empty.txt")), "");
    EXPECT_EQ(readAll(archive->openFile("Dir/Case.txt")), "cased");

    // Names match byte for byte; entries of another kind do not exist.
    for (const char* absent :
         {"hidden.txt", "dir/Case.txt", "A.TXT", "dir\\block.bin", "/a.txt", ""}) {
        EXPECT_FALSE(archive->fileExists(absent)) << absent;
        EXPECT_EQ(archive->openFile(absent), nullptr) << absent;
    }
    EXPECT_TRUE(archive->fileExists("empty.txt"));
    // The values have to survive the refused call; 1 + 2 + 3 stays 6.
    u32 one = 1, two = 2;
    u64 three = 3;
    EXPECT_FALSE(archive->getInfo(one, two, three));
    EXPECT_EQ(one + two + three, 6u);
}

TEST_P(CryptoFileArchiveTest, OnlyTheEntrySizeIsVisibleAndFilesOutliveTheArchive) {
    BkaArchive bka{GetParam(), {}, {}};
    bka.entries = {bkaEntry("short.txt", "abcdefghij"), bkaEntry("whole.txt", "kept")};
    // The packed content is still ten characters long, so the reader has to cut the decrypted text
    // at the entry's size.
    bka.entries[0].size = 3;
    const std::string path = scratch.file("data.bka");
    ASSERT_TRUE(writeBka(path, bka));
    auto archive = openArchive(path);
    std::unique_ptr<File> kept(archive->openFile("whole.txt"));
    EXPECT_EQ(readAll(archive->openFile("short.txt")), "abc");
    // The second file is open but not yet read at this point, so its later read cannot lean on the
    // archive object.
    archive.reset();
    EXPECT_EQ(readAll(kept.release()), "kept");
}

TEST_P(CryptoFileArchiveTest, AnArchiveWithoutEntriesOpensEmpty) {
    const std::string path = scratch.file("data.bka");
    ASSERT_TRUE(writeBka(path, BkaArchive{GetParam(), {}, {}}));
    const auto archive = openArchive(path);
    EXPECT_TRUE(archive->isOpen());
    EXPECT_FALSE(archive->fileExists("a.txt"));
}

// The values 0 and 0xFFFFFFFF lie at the ends of the unsigned range. Read as signed, the latter
// would be -1 and fall below both named versions.
INSTANTIATE_TEST_SUITE_P(Schemes, CryptoFileArchiveTest,
                         ::testing::Values(0u, kBkaAesVersion, kBkaDesVersion, 0xFFFFFFFFu));

// The AES scheme checked against OpenSSL: an archive whose directory and entry were
// encrypted by `openssl enc -aes-128-cbc` with a zero IV opens.
TEST(CryptoFileArchiveOpenSslTest, ArchiveEncryptedByOpenSslOpens) {
    ScratchFolder scratch;
    // AES-128 takes a 16-byte key, so only the first 16 characters of the key string count.
    const std::string key = getArchiveKeys().keyString.substr(0, 16);
    std::string keyHex;
    // With a signed char, a byte of 0x80 or more would be sign-extended and print as eight digits
    // instead of two.
    for (unsigned char c : key) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", c);
        keyHex += digits;
    }
    const std::string content = "grown by openssl\n" + randomText(300, 9);
    // One directory record of 512 bytes. The content is 17 + 300 = 317 bytes, 0x13d, so the size
    // bytes are 3d 01; padded it is 320, 0x140, so the stored size bytes are 40 01. The zeros left
    // after the name end it.
    std::vector<u8> directory(512, 0);
    directory[0] = 1;                                // kind
    directory[16] = static_cast<u8>(content.size()); // size, little-endian
    directory[17] = static_cast<u8>(content.size() >> 8);
    directory[25] = 4;                                              // data at offset 1024
    directory[8] = static_cast<u8>((content.size() / 16 + 1) * 16); // stored size
    directory[9] = static_cast<u8>((content.size() / 16 + 1) * 16 >> 8);
    std::memcpy(directory.data() + 40, "maps/field.txt", 14);
    writeBinaryFile(scratch.file("dir.plain"), directory);
    writeBinaryFile(scratch.file("data.plain"), {content.begin(), content.end()});
    const std::string openssl =
        "openssl enc -aes-128-cbc -K " + keyHex + " -iv " + std::string(32, '0') + " -in '";
    // -nopad keeps the directory at 512 bytes. A block of padding would push the data away from
    // offset 1024, which is the 512-byte header plus this one record.
    ASSERT_EQ(runCommand(openssl + scratch.file("dir.plain") + "' -nopad -out '" +
                         scratch.file("dir.enc") + "'")
                  .exitCode,
              0);
    ASSERT_EQ(runCommand(openssl + scratch.file("data.plain") + "' -out '" +
                         scratch.file("data.enc") + "'")
                  .exitCode,
              0);

    std::vector<u8> bytes(512, 0);
    bytes[100] = 0x01; // version 0x50001
    bytes[102] = 0x05;
    bytes[104] = 1; // one entry
    // The order matters: the directory follows the header directly, and the data must land at the
    // offset written in the record.
    for (const char* part : {"dir.enc", "data.enc"}) {
        const auto encrypted = readBinaryFile(scratch.file(part));
        bytes.insert(bytes.end(), encrypted.begin(), encrypted.end());
    }
    writeBinaryFile(scratch.file("openssl.bka"), bytes);
    const auto archive = openArchive(scratch.file("openssl.bka"));
    // The directory's last block is no valid padding and is dropped: the name still ends
    // within the field, so the entry is found.
    EXPECT_EQ(readAll(archive->openFile("maps/field.txt")), content);
}

struct HostileBka {
    const char* name;
    BkaArchive archive;
    bool opens;
    bool firstOpens;  // the entry "a.txt" opens
    bool secondOpens; // the entry "b.txt" opens
    bool logsError;
};

// The change runs after both entries are filled in, so it can overwrite a single field and leave
// the rest valid.
template <typename Change>
BkaArchive archiveWith(u32 version, Change change) {
    BkaArchive archive{version, {bkaEntry("a.txt", "content"), bkaEntry("b.txt", "second")}, {}};
    change(archive);
    return archive;
}

TEST(CryptoFileArchiveHostileTest, DamagedHeadersAndEntriesAreRefused) {
    std::vector<HostileBka> cases;
    for (u32 version : {kBkaAesVersion, kBkaDesVersion}) {
        const auto withFirst = [&](auto change) {
            return archiveWith(version, [&](BkaArchive& a) { change(a.entries[0]); });
        };
        cases.push_back(
            {"intact", archiveWith(version, [](BkaArchive&) {}), true, true, true, false});
        // 0x00800001 * 512 = 0x100000200, whose low 32 bits are 512, the size of a single entry.
        // The directory size has to be worked out in a wider type for this count to be refused.
        cases.push_back({"count wraps to one entry in 32 bits",
                         archiveWith(version, [](BkaArchive& a) { a.count = 0x00800001; }), false,
                         false, false, true});
        cases.push_back({"count beyond the file",
                         archiveWith(version, [](BkaArchive& a) { a.count = 3; }), false, false,
                         false, true});
        cases.push_back({"offset at 2^31",
                         withFirst([](BkaEntry& e) { e.dataOffset = 0x80000000u; }), true, false,
                         true, true});
        // This offset still fits an i32, unlike the one before, so it fails only against the end
        // of the file, and no error is logged.
        cases.push_back({"offset past the end",
                         withFirst([](BkaEntry& e) { e.dataOffset = 0x7FFFFFF0; }), true, false,
                         true, false});
        // The 7 bytes of content are stored as 8 or 16 depending on the cipher, so 17 is too large
        // for both.
        cases.push_back({"size above stored size", withFirst([](BkaEntry& e) { e.size = 17; }),
                         true, false, true, true});
        // As an i32 this would be -16, and it is a multiple of both block sizes. The size stays at
        // 7, so the stored size is the only thing wrong.
        cases.push_back({"stored size beyond i32", withFirst([](BkaEntry& e) {
                             e.storedSize = 0xFFFFFFF0u;
                             e.size = 7;
                         }),
                         true, false, true, true});
        // 65536 is a whole number of blocks and fits an i32, so only the end of the file rules it
        // out.
        cases.push_back({"stored size past the end",
                         withFirst([](BkaEntry& e) { e.storedSize = 0x10000; }), true, false, true,
                         false});
        cases.push_back({"name without terminator",
                         withFirst([](BkaEntry& e) { e.unterminatedName = true; }), true, false,
                         true, true});
    }

    ScratchFolder scratch;
    for (const HostileBka& c : cases) {
        SCOPED_TRACE(std::string(c.name) +
                     (c.archive.version < kBkaDesVersion ? " (AES)" : " (DES)"));
        const std::string path = scratch.file("hostile.bka");
        ASSERT_TRUE(writeBka(path, c.archive));
        // A new sink for each case keeps one case's errors out of the next, and it exists before
        // the archive opens because header errors are logged then.
        RecordingLogSink log;
        const auto archive = openArchive(path);
        EXPECT_EQ(archive->isOpen(), c.opens);
        EXPECT_EQ(readAll(archive->openFile("a.txt")), c.firstOpens ? "content" : "<null>");
        EXPECT_EQ(readAll(archive->openFile("b.txt")), c.secondOpens ? "second" : "<null>");
        // rfind with position 0 can match only at the start, so this asks whether the log begins
        // with an error.
        EXPECT_EQ(log.joined().rfind("Error: ", 0) == 0, c.logsError) << log.joined();
    }
}

TEST(CryptoFileArchiveHostileTest, ShortOrMissingFilesAreNotOpen) {
    ScratchFolder scratch;
    // The entry count occupies bytes 104 to 107, so 107 bytes stop one short of a complete count.
    writeBinaryFile(scratch.file("short.bka"), randomBytes(107, 5));
    writeBinaryFile(scratch.file("noise.bka"), randomBytes(4096, 6)); // count from noise
    RecordingLogSink log;
    // The missing file has to come first, since all three share a log that must still be empty
    // here.
    EXPECT_FALSE(openArchive(scratch.file("missing.bka"))->isOpen());
    EXPECT_EQ(log.joined(), ""); // a missing archive is no error
    EXPECT_FALSE(openArchive(scratch.file("short.bka"))->isOpen());
    EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u);
    const auto noise = openArchive(scratch.file("noise.bka"));
    // Whether noise opens depends on its random count, so only the absence of the entry is
    // checked.
    EXPECT_FALSE(noise->fileExists("a.txt"));
}

} // namespace
