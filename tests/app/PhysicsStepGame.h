#pragma once

// A copy of the built game folder whose start-up script is the physics step tests'
// (tests/data/physicsstep), with its checksum list made again, and the lines that script
// prints when the nodes it took out of physics during the step left nothing behind.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <filesystem>
#include <string>

// The program's path in the copy at folder, "" when the checksums could not be made.
inline std::string makePhysicsStepGame(const std::string& folder) {
    const std::string program = copyGameFolder(folder);
    std::filesystem::copy_file(TEST_DATA_DIR "/physicsstep/startup.lua",
                               folder + "/scripts/startup.lua",
                               std::filesystem::copy_options::overwrite_existing);
    const CommandResult checksums = runCommand(
        "/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-crc-files.py " + folder + "/ 2>&1");
    return checksums.exitCode == 0 ? program : "";
}

inline constexpr const char* PhysicsStepResults[] = {
    "Physics step test: the witness wall broke\n",
    "Physics step test: the removed yard has no bodies\n",
    "Physics step test: the witness yard has its bodies\n", "Physics step test: done\n"};
