#pragma once

// The game application hosted by a test or benchmark program placed in a game folder's
// x86/ subfolder, as harrowgame's main runs it: the program's folder is the game's, the
// profile is the folder name below folder (a "-profile folder/name" run), and the render
// device comes from maker.

#include "base/app/ApplicationSettings.h"
#include "base/app/DeviceFactory.h"
#include "base/app/EngineApplication.h"
#include "base/app/FrameLimiter.h"
#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/io/Platform.h"
#include "platform/cg/CgFrontEnd.h"

#include <memory>
#include <string>

class HostedGame {
public:
    // False when the program's folder is unknown or the shader front end does not start.
    // The main loop times its frames by clock, which must outlive the game.
    bool start(const std::string& profileParent, const std::string& profileName,
               RenderDeviceMaker maker, const std::string& commandLine,
               IFrameClock& clock = SystemFrameClock::getInstance()) {
        if (!getApplicationBasePath(game) || !CgFrontEnd::initializeProcess()) return false;
        name = profileName;
        profile = profileParent + name + "/";
        program = game + "x86/harrowgame";
        arguments = commandLine;
        setMessageBoxesAllowed(false);
        setMyGamesPathOverride(profileParent);
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(game));
        ResourceManager::getInstance().setBasePath(game);
        addOwnedFolder(game);
        addOwnedFolder(profile);
        setRenderDeviceMaker(maker);
        config = std::make_unique<DomXMLFile>("ConfigFile", (profile + "game.xml").c_str(), true,
                                              true);
        ApplicationSettings settings;
        settings.config = config.get();
        settings.applicationName = name.c_str();
        settings.basePath = game.c_str();
        settings.profilePath = profile.c_str();
        settings.exePath = program.c_str();
        settings.arguments = arguments.c_str();
        settings.enableFramerateLimiter = false;
        application = std::make_unique<EngineApplication>(settings, clock);
        return application->isScriptInitialized();
    }

    EngineApplication& app() { return *application; }

private:
    // The settings' texts and the configuration, which the application keeps pointing at;
    // the application goes first.
    std::string game;
    std::string name;
    std::string profile;
    std::string program;
    std::string arguments;
    std::unique_ptr<DomXMLFile> config;
    std::unique_ptr<EngineApplication> application;
};
