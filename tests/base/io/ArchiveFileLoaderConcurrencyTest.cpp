#include "base/io/ArchiveFileLoader.h"

#include "support/ExternalTool.h"
#include "support/ZipMaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kEntries = 16;
constexpr int kReaders = 6;
constexpr int kRounds = 20;

std::string entryName(int i) { return "e" + std::to_string(i) + ".txt"; }
std::string entryContent(int i) { return std::string(100 + i, static_cast<char>('a' + i)); }

// Readers open every entry of one archive while another thread keeps releasing it: every
// open must still succeed with the right bytes, and a released archive must not be closed
// under a reader that is still using it.
TEST(ArchiveFileLoaderConcurrencyTest, ReadersAndReleasesShareTheCache) {
    ScratchFolder scratch;
    const std::string base = scratch.file("game/");
    ArchiveEntries entries;
    for (int i = 0; i < kEntries; ++i) entries.emplace_back(entryName(i), entryContent(i));
    ASSERT_TRUE(makeZip(base + "data.zip", entries));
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
                    if (!file || file->read(bytes.data(), static_cast<i32>(bytes.size())) !=
                                     static_cast<i32>(bytes.size()) ||
                        bytes != entryContent(i) || !loader.fileExists(path.c_str(), false))
                        ++failures;
                }
            }
        });
    }
    std::thread releaser([&] {
        while (!readersDone.load()) loader.releaseFile("data.zip", false);
    });
    for (auto& reader : readers) reader.join();
    readersDone = true;
    releaser.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
