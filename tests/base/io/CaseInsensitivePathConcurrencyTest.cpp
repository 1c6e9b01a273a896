/*
 * Four threads add files to four shared folders and at once look each one up with the folder name
 * in the wrong case. Each lookup must succeed and return the spelling used on disk, and misses are
 * counted atomically and checked after joining.
 */
#include "base/io/CaseInsensitivePath.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Loader threads look up names while others add files to the same folders.
TEST(CaseInsensitivePathConcurrency, LookupsFromManyThreadsAgree) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    constexpr int Folders = 4;
    constexpr int FilesPerThread = 40;
    for (int f = 0; f < Folders; ++f)
        std::filesystem::create_directory(dir.path("Folder" + std::to_string(f)));

    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < FilesPerThread; ++i) {
                // Thread and index make each name unique, so threads share folders but never a
                // file: thread 2 at index 5 writes Folder1/File2_5 and looks up FOLDER1/File2_5.
                const std::string name = "/File" + std::to_string(t) + "_" + std::to_string(i);
                const std::string folder = "Folder" + std::to_string(i % Folders);
                TempDir::write(dir.path(folder + name), "x");
                std::string found;
                if (!findPathNoCase(dir.path("FOLDER" + std::to_string(i % Folders) + name),
                                    found) ||
                    found != dir.path(folder + name))
                    ++misses;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(misses.load(), 0);
}

} // namespace
