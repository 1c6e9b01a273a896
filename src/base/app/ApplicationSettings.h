#pragma once

#include "base/io/IFileLoader.h"
#include "base/util/Types.h"

class DomXMLFile;

// What main hands the application: the command line's results and the loaded "game.xml".
// The texts belong to main and outlive the application.
struct ApplicationSettings {
    DomXMLFile* config = nullptr; // owned by main
    const char* applicationName = "Brennick Engine 5.0.1";
    const char* basePath = "./";    // the program folder
    const char* profilePath = "./"; // the player's folder for settings, savegames and log
    const char* exePath = "";       // argv[0]
    const char* arguments = "";     // argv[1..] joined with single blanks
    bool restart = false;
    bool autoConnectDebugger = false;
    u32 threadAffinityMask = 0xFFFFFFFF;
    bool enableNotification = true;
    bool enableFramerateLimiter = true;
    f32 framerateLimitFPS = 60.0f;
    bool isServer = false;
    bool profileShared = false; // another running instance holds the profile folder
    // Where the engine's archive loader may read (main's folder loader reads alike).
    FileConfinement fileConfinement = FileConfinement::Anywhere;
};
