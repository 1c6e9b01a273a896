// The encrypted-archive mutator's plain directory: taken apart and written again, an archive
// of either scheme is the same bytes, and a change made in the plain is what the engine's
// reader finds.

#include "fuzz/BkaMutator.h"

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoFileArchive.h"

#include "fuzz/FuzzFile.h"
#include "support/BkaPacker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class BkaMutatorTest : public ::testing::TestWithParam<u32> {
protected:
    std::vector<u8> packed() const {
        BkaArchive archive{GetParam(), {}, {}};
        archive.entries = {bkaEntry("a", "the first entry, longer than a block"),
                           bkaEntry("data/b.xml", "<b/>"), bkaEntry("hidden", "", 2)};
        // A last block that is no valid padding, as a mutated name leaves it: a decryption
        // that strips padding loses it.
        archive.entries.back().unterminatedName = true;
        return packBka(archive);
    }
};

TEST_P(BkaMutatorTest, ArchiveTakenApartIsWrittenAgainAsItWas) {
    const std::vector<u8> bytes = packed();
    BkaPlainArchive archive;
    ASSERT_TRUE(readBkaArchive(bytes.data(), bytes.size(), archive));
    ASSERT_EQ(archive.entries.size(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(archive.entries[1].data() + 40), "data/b.xml");
    EXPECT_EQ(archive.entries[2].back(), 'n');
    EXPECT_EQ(writeBkaArchive(archive), bytes);
}

TEST_P(BkaMutatorTest, PlainChangeIsWhatTheArchiveReads) {
    const std::vector<u8> bytes = packed();
    BkaPlainArchive archive;
    ASSERT_TRUE(readBkaArchive(bytes.data(), bytes.size(), archive));
    std::memcpy(archive.entries[0].data() + 40, "z", 2);
    const std::vector<u8> changed = writeBkaArchive(archive);

    TempDir folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.path("changed.bka");
    writeFuzzFile(path, changed.data(), changed.size());
    const ArchiveKeys keys = getArchiveKeys();
    CryptoFileArchive reader(keys.keyString.c_str(), path.c_str(), keys.keyWords[0],
                             keys.keyWords[1]);
    EXPECT_FALSE(reader.fileExists("a"));
    const std::unique_ptr<File> file(reader.openFile("z"));
    ASSERT_NE(file, nullptr);
    std::string content(static_cast<size_t>(file->getSize()), '\0');
    file->read(content.data(), static_cast<i32>(content.size()));
    EXPECT_EQ(content, "the first entry, longer than a block");
    EXPECT_TRUE(reader.fileExists("data/b.xml"));
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, BkaMutatorTest,
                         ::testing::Values(kBkaAesVersion, kBkaDesVersion));

} // namespace
