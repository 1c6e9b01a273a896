#pragma once

// Golden images: a frame read back from Mesa's llvmpipe is compared with a reference PNG
// in tests/golden by ImageMagick (compare -metric AE -fuzz), which counts the pixels that
// differ by more than the fuzz. On a mismatch the actual image and a difference image are
// kept in the folder named by BK_GOLDEN_OUTPUT (else the system's temporary folder).
// With BK_GOLDEN_REGENERATE=1 the actual image replaces the reference instead, for review
// by eye (scripts/regenerate-golden.sh).

#include "support/ExternalTool.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef GOLDEN_DIR
#define GOLDEN_DIR TEST_DATA_DIR "/../golden"
#endif

struct GoldenTolerance {
    int fuzzPercent = 1;      // channel difference still taken as equal
    long differentPixels = 0; // pixels beyond the fuzz that are allowed
};

struct GoldenResult {
    bool matched = false;
    std::string message; // why not, and where the kept images are
};

// The references: tests/golden, or the folder named by BK_GOLDEN_DIR.
inline std::string goldenReferenceFolder() {
    const char* const folder = std::getenv("BK_GOLDEN_DIR");
    return folder != nullptr && *folder != '\0' ? folder : GOLDEN_DIR;
}

inline std::string goldenOutputFolder() {
    const char* const folder = std::getenv("BK_GOLDEN_OUTPUT");
    return folder != nullptr && *folder != '\0' ? folder
                                                : std::filesystem::temp_directory_path().string();
}

// Writes rows of RGB bytes, bottom row first as OpenGL reads them, as a PNG.
inline bool writeReadbackPng(const std::vector<unsigned char>& rgb, unsigned width, unsigned height,
                             const std::string& pngPath) {
    const std::string raw = pngPath + ".rgb";
    if (!writeBinaryFile(raw, rgb)) return false;
    const CommandResult result =
        runCommand("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                   " -depth 8 rgb:" + raw + " -flip " + pngPath + " 2>&1");
    std::filesystem::remove(raw);
    return result.exitCode == 0;
}

// Compares the PNG at actualPath with the reference tests/golden/<name>.png.
inline GoldenResult compareWithGolden(const std::string& name, const std::string& actualPath,
                                      GoldenTolerance tolerance) {
    namespace fs = std::filesystem;
    const std::string reference = goldenReferenceFolder() + "/" + name + ".png";
    const char* const regenerate = std::getenv("BK_GOLDEN_REGENERATE");
    if (regenerate != nullptr && std::string(regenerate) == "1") {
        fs::copy_file(actualPath, reference, fs::copy_options::overwrite_existing);
        return {true, "regenerated " + reference};
    }
    const std::string kept = goldenOutputFolder() + "/" + name;
    const std::string difference = kept + "-difference.png";
    // compare prints the count of differing pixels on standard error; 2 means it failed.
    const CommandResult result =
        runCommand("compare -metric AE -fuzz " + std::to_string(tolerance.fuzzPercent) + "% " +
                   reference + " " + actualPath + " " + difference + " 2>&1");
    const std::string count = result.text();
    char* end = nullptr;
    const long differing = std::strtol(count.c_str(), &end, 10);
    if (result.exitCode != 2 && end != count.c_str() && differing <= tolerance.differentPixels) {
        fs::remove(difference);
        return {true, ""};
    }
    fs::copy_file(actualPath, kept + "-actual.png", fs::copy_options::overwrite_existing);
    return {false,
            name + ": " + count + " pixels differ; kept " + kept + "-actual.png and " + difference};
}
