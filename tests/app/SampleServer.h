/*
 * Puts a copy of GAME_DIR and the built program into the caller's scratch folder, starts it there,
 * waits for its end and hands back the exit code and output together. Each call needs a fresh
 * ScratchFolder, since the recursive copy throws on files that already exist.
 */
#pragma once

// Runs the built sample game as a dedicated server in a copy of the game folder for a
// number of frames.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <filesystem>
#include <string>
#include <vector>

struct SampleServerRun {
    int exitCode = -1;
    std::string output;
};

inline SampleServerRun runSampleServer(ScratchFolder& scratch, const char* frames,
                                       const std::vector<std::string>& options = {}) {
    const std::string game = scratch.file("game/");
    std::filesystem::copy(GAME_DIR, game, std::filesystem::copy_options::recursive);
    // GAME_DIR may bring its own x86/harrowgame; without overwrite_existing the copy would then
    // throw.
    std::filesystem::copy_file(HARROWGAME_PATH, game + "x86/harrowgame",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> arguments = {"-server", "-profile", scratch.file("P"),
                                          "-exitAfterFrames", frames};
    arguments.insert(arguments.end(), options.begin(), options.end());
    GameProcess process(game + "x86/harrowgame", arguments, scratch.file("output.txt"));
    SampleServerRun run;
    run.exitCode = process.wait();
    run.output = process.output();
    return run;
}
