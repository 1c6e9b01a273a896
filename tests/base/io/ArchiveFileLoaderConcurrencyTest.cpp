#include "base/io/ArchiveFileLoader.h"

#include "support/BkaPacker.h"
#include "support/ExternalTool.h"
#include "support/ZipMaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kEntries = 16;
constexpr int kReaders = 6;
constexpr int kRounds = 20;

std::string entryName(int i) {
    return "e" + std::to_string(i) + ".txt";
}
std::string entryContent(int i) {
    return std::string(100 + i, static_cast<char>('a' + i));
}

// Writes "data" + extension below base with every entry.
bool writeArchive(const std::string& base, const std::string& extension) {
    if (extension == ".zip") {
        ArchiveEntries entries;
        for (int i = 0; i < kEntries; ++i)
            entries.emplace_back(entryName(i), entryContent(i));
        return makeZip(base + "data.zip", entries);
    }
    BkaArchive bka{kBkaDesVersion, {}, {}};
    for (int i = 0; i < kEntries; ++i)
        bka.entries.push_back(bkaEntry(entryName(i), entryContent(i)));
    return writeBka(base + "data.bka", bka);
}

class ArchiveFileLoaderConcurrencyTest : public ::testing::TestWithParam<const char*> {};

// Readers open every entry of one archive while another thread keeps releasing it: every
// open must still succeed with the right bytes, and a released archive must not be closed
// under a reader that is still using it. Readers of one archive share its file handle and,
// for the DES variant, its keystream state.
TEST_P(ArchiveFileLoaderConcurrencyTest, ReadersAndReleasesShareTheCache) {
    ScratchFolder scratch;
    const std::string base = scratch.file("game/");
    std::filesystem::create_directories(base);
    ASSERT_TRUE(writeArchive(base, GetParam()));
    ArchiveFileLoader loader(base.c_str(), 5);

    std::atomic<int> failures{0};
    std::atomic<bool> readersDone{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (int k = 0; k < kEntries; ++k) {
                    const int i = (k + t) % kEntries;
                    const std::string path = "data/" + entryName(i);
                    std::unique_ptr<File> file(loader.openFile(path.c_str(), FileModeRead, false));
                    std::string bytes(entryContent(i).size(), '\0');
                    if (!file ||
                        file->read(bytes.data(), static_cast<i32>(bytes.size())) !=
                            static_cast<i32>(bytes.size()) ||
                        bytes != entryContent(i) || !loader.fileExists(path.c_str(), false))
                        ++failures;
                }
            }
        });
    }
    std::thread releaser([&] {
        while (!readersDone.load())
            loader.releaseFile("data.xyz", false);
    });
    for (auto& reader : readers)
        reader.join();
    readersDone = true;
    releaser.join();
    EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveFileLoaderConcurrencyTest,
                         ::testing::Values(".zip", ".bka"));

} // namespace
