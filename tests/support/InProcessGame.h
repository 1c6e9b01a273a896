#pragma once

// The sample game run inside a test program, for tests that give the game a device of their
// own. The engine is process-wide and the game finds its folders by its program's place, so
// the test places a hard link of its own program in a scratch copy of the game folder
// (GameFolderCopy) and runs it there with a test filter and BK_GAME_RUN naming the run; the
// run test calls runGameInProcess and is skipped when started otherwise.

#include "base/app/ApplicationSettings.h"
#include "base/app/DeviceFactory.h"
#include "base/app/EngineApplication.h"
#include "base/app/MessageBoxes.h"
#include "base/core/DomXMLFile.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/io/Platform.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The run's name (its profile folder below BK_GAME_FOLDER), or null outside a game run.
inline const char* gameRunName() {
    return std::getenv("BK_GAME_RUN");
}

// The game application as harrowgame's main runs it, from the game folder of this program,
// with the device of maker, in the profile folder of the run, with the given arguments.
inline void runGameInProcess(RenderDeviceMaker maker, const char* arguments) {
    std::string game;
    ASSERT_TRUE(getApplicationBasePath(game));
    const std::string folder = std::getenv("BK_GAME_FOLDER");
    const std::string name = gameRunName();
    const std::string profile = folder + name + "/";
    const std::string program = game + "x86/harrowgame";
    setMessageBoxesAllowed(false);
    setMyGamesPathOverride(folder);
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(game));
    ResourceManager::getInstance().setBasePath(game);
    addOwnedFolder(game);
    addOwnedFolder(profile);
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    setRenderDeviceMaker(maker);
    DomXMLFile config("ConfigFile", (profile + "game.xml").c_str(), true, true);
    ApplicationSettings settings;
    settings.config = &config;
    settings.applicationName = name.c_str();
    settings.basePath = game.c_str();
    settings.profilePath = profile.c_str();
    settings.exePath = program.c_str();
    settings.arguments = arguments;
    settings.enableFramerateLimiter = false;
    EngineApplication application(settings);
    application.run();
}

// A scratch copy of the game folder holding a hard link of this test program.
class GameFolderCopy {
public:
    GameFolderCopy() {
        namespace fs = std::filesystem;
        if (!scratch.valid()) return;
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        fs::create_directories(scratch.file("game/x86"));
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), scratch.file("game/x86/tests"));
    }

    // The profile folder of a run: a 320 x 240 window, no sound.
    std::string profile(const std::string& name) {
        const std::string folder = scratch.file(name) + "/";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(writeProfileSettings(scratch.file("game"), folder, 320, 240));
        return folder;
    }

    // Runs the tests of filter in the copy as the run name; their exit code.
    int run(const std::string& name, const std::string& filter) {
        const std::string folder = profile(name);
        GameProcess process(scratch.file("game/x86/tests"), {"--gtest_filter=" + filter},
                            folder + "output.txt",
                            {{"BK_GAME_RUN", name},
                             {"BK_GAME_FOLDER", scratch.file("")},
                             {"ASAN_OPTIONS", "detect_leaks=0"}});
        const int code = process.wait();
        EXPECT_EQ(code, 0) << process.output() << readTextFile(folder + "log.txt");
        return code;
    }

    ScratchFolder scratch;
};
