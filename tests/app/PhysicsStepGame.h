#pragma once

// The game folder of the physics step tests (tests/data/physicsstep), and the lines its
// start-up script prints when the nodes it took out of physics during the step left
// nothing behind.

#include "ScriptedGame.h"

#include <string>

inline std::string makePhysicsStepGame(const std::string& folder) {
    return makeScriptedGame(folder, TEST_DATA_DIR "/physicsstep/startup.lua");
}

inline constexpr const char* PhysicsStepResults[] = {
    "Physics step test: the witness wall broke\n",
    "Physics step test: the removed yard has no bodies\n",
    "Physics step test: the witness yard has its bodies\n", "Physics step test: done\n"};
