// Replays inputs through one of the fuzz harnesses, as libFuzzer runs a single input: the
// harness's initialisation, the empty input, then every given file and every file below every
// given folder, each in a buffer of exactly its size. A harness's own mutator and cross-over
// also run over each input a few times (what they make is not run). A crash, a sanitizer
// report or a failed check ends the program abnormally; a path that does not exist is an
// error.
//   fuzz_replay <harness> [file or folder]...
// Scratch files go to a fresh folder that $TMPDIR names for the run and that is removed at
// exit.
#include "FuzzHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

const FuzzHarness* findHarness(const char* name) {
    const FuzzHarness* const end = fuzzHarnesses + fuzzHarnessCount;
    const FuzzHarness* const found = std::find_if(fuzzHarnesses, end, [name](const FuzzHarness& h) {
        return std::strcmp(h.name, name) == 0;
    });
    return found == end ? nullptr : found;
}

// The files of the arguments, each folder's in name order; false when one does not exist.
bool collectInputs(int count, char** paths, std::vector<fs::path>& inputs) {
    for (int i = 0; i < count; ++i) {
        std::error_code error;
        const fs::file_status status = fs::status(paths[i], error);
        if (fs::is_regular_file(status)) {
            inputs.emplace_back(paths[i]);
        } else if (fs::is_directory(status)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(paths[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            std::fprintf(stderr, "Error: no input file or folder %s\n", paths[i]);
            return false;
        }
    }
    return true;
}

bool readInput(const fs::path& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void runInput(const FuzzHarness& harness, const std::vector<char>& bytes) {
    // A copy of exactly the input's size, so that a read past its end is caught.
    const auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    harness.testOneInput(copy.get(), bytes.size());
}

// A custom mutator's result must fit the room it was given.
void runMutators(const FuzzHarness& harness, const std::vector<char>& bytes,
                 const std::vector<char>& previous) {
    constexpr unsigned Seeds = 4;
    const size_t maxSize = 2 * bytes.size() + 64;
    std::vector<uint8_t> buffer(maxSize);
    for (unsigned seed = 0; seed < Seeds && harness.customMutator != nullptr; ++seed) {
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        if (harness.customMutator(buffer.data(), bytes.size(), maxSize, seed) > maxSize)
            std::abort();
    }
    if (harness.customCrossOver != nullptr &&
        harness.customCrossOver(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                reinterpret_cast<const uint8_t*>(previous.data()), previous.size(),
                                buffer.data(), maxSize, Seeds) > maxSize)
        std::abort();
}

std::string scratchFolder;

void removeScratchFolder() {
    std::error_code ignored;
    fs::remove_all(scratchFolder, ignored);
}

// Registered before the harness makes its own static objects, so the folder goes after them.
bool makeScratchFolder() {
    const char* const parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr && parent[0] != '\0' ? parent : "/tmp") +
                          "/brennick-replay-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    scratchFolder = pattern;
    std::atexit(removeScratchFolder);
    return setenv("TMPDIR", scratchFolder.c_str(), 1) == 0;
}

} // namespace

// What libFuzzer's byte mutation is to the harnesses' mutators: here it leaves the bytes as
// they are.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t size, size_t) {
    return size;
}

int main(int argc, char** argv) {
    const FuzzHarness* const harness = argc >= 2 ? findHarness(argv[1]) : nullptr;
    if (harness == nullptr) {
        std::fprintf(stderr, "usage: %s <harness> [file or folder]...\nharnesses:", argv[0]);
        for (size_t i = 0; i < fuzzHarnessCount; ++i)
            std::fprintf(stderr, " %s", fuzzHarnesses[i].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<fs::path> inputs;
    if (!collectInputs(argc - 2, argv + 2, inputs)) return 1;
    if (!makeScratchFolder()) {
        std::fprintf(stderr, "Error: no scratch folder\n");
        return 1;
    }
    if (harness->initialize != nullptr) harness->initialize(&argc, &argv);

    runInput(*harness, {});
    std::vector<char> bytes;
    std::vector<char> previous;
    for (const fs::path& input : inputs) {
        if (!readInput(input, bytes)) {
            std::fprintf(stderr, "Error: cannot read %s\n", input.c_str());
            return 1;
        }
        std::fprintf(stderr, "Running: %s\n", input.c_str());
        std::fflush(stderr);
        runInput(*harness, bytes);
        runMutators(*harness, bytes, previous);
        previous.swap(bytes);
    }
    std::fprintf(stderr, "Replayed %zu inputs and the empty one through %s\n", inputs.size(),
                 harness->name);
    return 0;
}
