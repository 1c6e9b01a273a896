// Reading every entry of a 10,000-entry ZIP archive: through the engine's archive loader
// (opening the archive and indexing it included) against minizip alone on the same file.

#include "base/io/ArchiveFileLoader.h"

#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 10000;

std::string entryName(int i) {
    char name[32];
    std::snprintf(name, sizeof(name), "maps/e%05d.bin", i);
    return name;
}

// About 2 KB per entry, compressible like typical game data.
std::string entryContent(int i) {
    std::string text;
    for (int line = 0; text.size() < 2048; ++line)
        text +=
            std::to_string(i * 31 + line) + " field wheat " + std::to_string(line * line) + "\n";
    return text;
}

// A game folder with "data.zip" holding every entry, written once per process with minizip.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/brennick-bench-XXXXXX";
        base = std::string(mkdtemp(pattern)) + "/";
        archive = base + "data.zip";
        zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
        for (int i = 0; i < kEntries; ++i) {
            const std::string content = entryContent(i);
            zipOpenNewFileInZip64(zip, entryName(i).c_str(), nullptr, nullptr, 0, nullptr, 0,
                                  nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
            zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
            zipCloseFileInZip(zip);
            names.push_back(entryName(i));
        }
        zipClose(zip, nullptr);
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }

    std::string base;
    std::string archive;
    std::vector<std::string> names;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void setCounters(benchmark::State& state, std::size_t bytes, int entries = kEntries) {
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_EngineLoaderReadAll(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> paths;
    for (const auto& name : f.names)
        paths.push_back("data/" + name);
    std::vector<char> buffer(64 * 1024);
    std::size_t bytes = 0;
    for (auto _ : state) {
        ArchiveFileLoader loader(f.base.c_str(), 5); // a fresh cache: the archive is reopened
        bytes = 0;
        for (const auto& path : paths) {
            std::unique_ptr<File> file(loader.openFile(path.c_str(), FileModeRead, false));
            if (!file) {
                state.SkipWithError("entry not found");
                return;
            }
            bytes += static_cast<std::size_t>(file->read(buffer.data(), file->getSize()));
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    setCounters(state, bytes);
}
BENCHMARK(BM_EngineLoaderReadAll)->Unit(benchmark::kMillisecond);

// minizip's best case: one pass through the central directory in stored order.
// Reads minizip's current entry whole into the buffer; the bytes read.
std::size_t readCurrentEntry(unzFile zip, std::vector<char>& buffer) {
    unz_file_info64 info;
    unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    unzOpenCurrentFile(zip);
    const int read = unzReadCurrentFile(zip, buffer.data(),
                                        static_cast<unsigned>(info.uncompressed_size));
    unzCloseCurrentFile(zip);
    return read > 0 ? static_cast<std::size_t>(read) : 0;
}

void BM_MinizipSequentialReadAll(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<char> buffer(64 * 1024);
    std::size_t bytes = 0;
    for (auto _ : state) {
        unzFile zip = unzOpen64(f.archive.c_str());
        bytes = 0;
        for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
            bytes += readCurrentEntry(zip, buffer);
        }
        unzClose(zip);
        benchmark::DoNotOptimize(buffer.data());
    }
    setCounters(state, bytes);
}
BENCHMARK(BM_MinizipSequentialReadAll)->Unit(benchmark::kMillisecond);

// Opening by name with minizip alone: unzLocateFile scans the directory from the start for
// every entry, so reading all 10,000 takes minutes; every 50th entry is read, compare
// entries/s.
constexpr int kLocateStride = 50;

void BM_MinizipLocateEachReadAll(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<char> buffer(64 * 1024);
    std::size_t bytes = 0;
    for (auto _ : state) {
        unzFile zip = unzOpen64(f.archive.c_str());
        bytes = 0;
        for (std::size_t i = 0; i < f.names.size(); i += kLocateStride) {
            unzLocateFile(zip, f.names[i].c_str(), 2); // 2: ignore case
            bytes += readCurrentEntry(zip, buffer);
        }
        unzClose(zip);
        benchmark::DoNotOptimize(buffer.data());
    }
    setCounters(state, bytes, kEntries / kLocateStride);
}
BENCHMARK(BM_MinizipLocateEachReadAll)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
