#pragma once

#include "base/io/IFileLoader.h"
#include "base/util/Types.h"

#include <string>

class DomXMLFile;

// What the application hands EngineManager::init. A null text is "not given": the engine
// manager then keeps its own value.
struct EngineStartupDesc {
    DomXMLFile* config = nullptr; // the loaded "game.xml", not owned
    const char* applicationName = nullptr;
    const char* basePath = nullptr; // program folder, ending in '/'; null: no archive loader
    const char* profilePath = nullptr;
    const char* exePath = nullptr;
    const char* arguments = nullptr;
    bool gpuPerformanceClassAuto = true;
    u32 gpuPerformanceClass = 1;
    std::string fontPath = "shared/font/defaultFont.xml";
    bool restart = false; // started again by the program itself: the log file is appended to
    bool autoConnectDebugger = false;
    u32 archivePriority = 5; // of the archive file loader
    FileConfinement archiveConfinement = FileConfinement::Anywhere; // of the same
    u32 threadAffinityMask = 0xFFFFFFFF;
    // Another running instance holds the profile folder: the log goes to a file of this
    // process's own, and a warning says so.
    bool profileShared = false;
};
