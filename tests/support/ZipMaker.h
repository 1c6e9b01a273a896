#pragma once

// Builds ZIP archives with Info-ZIP `zip` from a list of entries, for tests.

#include "support/ExternalTool.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using ArchiveEntries = std::vector<std::pair<std::string, std::string>>; // name, content

// Writes the entries below a staging folder next to the archive and packs them into
// archivePath (replacing it) with the given zip options; true when zip succeeded.
inline bool makeZip(const std::string& archivePath, const ArchiveEntries& entries,
                    const std::string& options = "-9") {
    const std::string staging = archivePath + ".staging";
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    std::filesystem::remove(archivePath, ignored);
    for (const auto& [name, content] : entries) {
        const std::filesystem::path file = std::filesystem::path(staging) / name;
        std::filesystem::create_directories(file.parent_path());
        writeBinaryFile(file.string(), std::vector<unsigned char>(content.begin(), content.end()));
    }
    const auto result = runCommand("cd '" + staging + "' && zip -q -r " + options + " '" +
                                   std::filesystem::absolute(archivePath).string() + "' . 2>&1");
    std::filesystem::remove_all(staging, ignored);
    return result.exitCode == 0;
}
