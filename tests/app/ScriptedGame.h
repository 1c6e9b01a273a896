#pragma once

// A copy of the built game folder whose start-up script is one of the tests' own, with its
// checksum list made again.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <filesystem>
#include <string>

// The program's path in the copy at folder, "" when the checksums could not be made.
inline std::string makeScriptedGame(const std::string& folder, const std::string& script) {
    const std::string program = copyGameFolder(folder);
    std::filesystem::copy_file(script, folder + "/scripts/startup.lua",
                               std::filesystem::copy_options::overwrite_existing);
    const CommandResult checksums = runCommand(
        "/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-crc-files.py " + folder + "/ 2>&1");
    return checksums.exitCode == 0 ? program : "";
}
