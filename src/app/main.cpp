// harrowgame: the program entry. Reads the command line, settles the profile folder,
// provides and loads "game.xml", runs the game application and starts the program again
// when the scripts asked for a restart.

#include "base/3d/FatalExit.h"
#include "base/3d/SdlVideo.h"
#include "base/app/ApplicationSettings.h"
#include "base/app/CommandLineOptions.h"
#include "base/app/DataFileCheck.h"
#include "base/app/EngineApplication.h"
#include "base/app/EngineManager.h"
#include "base/app/Language.h"
#include "base/app/ProcessSignals.h"
#include "base/app/ProfileLock.h"
#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/core/ResourceManager.h"
#include "base/core/StdOutLogSink.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"
#include "base/util/StringUtil.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct Program {
    Program(int argc, const char* const* argv) : argc(argc), argv(argv) {}
    int argc;
    const char* const* argv;
    ApplicationSettings settings;
    std::string applicationName = settings.applicationName;
    std::string profilePath;
    std::string basePath = settings.basePath;
    std::string exePath;
    std::string arguments;
    ProfileLock profileLock;
};

[[noreturn]] void failStartup(const Program& program, const std::string& text) {
    showErrorMessage(program.applicationName.c_str(), text.c_str());
    std::exit(1);
}

// "-profile" names the profile folder; its folder part replaces "My Games/". A relative
// path starts in the current folder, as in every other program. Without it, "-name" names
// the application.
void settleApplicationName(Program& program) {
    if (const char* profile = getOptionValue(program.argc, program.argv, "-profile")) {
        if (*profile == '\0') return;
        const std::string path = makeAbsolutePath(toForwardSlashes(profile));
        std::string folder;
        getDirectoryPart(path, folder);
        setMyGamesPathOverride(folder);
        getFileNamePart(path, program.applicationName);
    } else if (const char* name = getOptionValue(program.argc, program.argv, "-name")) {
        program.applicationName = name;
    }
}

void readPaths(Program& program) {
    std::string problem;
    if (!getProfilePath(program.applicationName, program.profilePath, &problem)) {
        failStartup(program, "Error: Can't read profile path: " + problem);
    }
    if (program.argc > 0) program.exePath = program.argv[0];
    for (int i = 1; i < program.argc; ++i) {
        if (i > 1) program.arguments += ' ';
        program.arguments += program.argv[i];
    }
    std::string basePath;
    if (getApplicationBasePath(basePath)) program.basePath = basePath;
    // The game's files, and every file its scripts name, are read and written only inside
    // the program and profile folders.
    addOwnedFolder(program.basePath);
    addOwnedFolder(program.profilePath);
    program.settings.fileConfinement = FileConfinement::OwnedFolders;
    FileSystem::getInstance().addFileLoader(
        std::make_unique<NativeFileLoader>(program.basePath, FileConfinement::OwnedFolders));
    ResourceManager::getInstance().setBasePath(program.basePath);
}

// A root, the home folder or a folder holding it is never a profile folder to delete,
// whatever "-profile" said.
bool isProtectedFolder(const std::string& path) {
    const std::string absolute = makeAbsolutePath(path);
    const bool driveRoot = absolute.size() <= 3 && absolute.size() >= 2 && absolute[1] == ':';
    const std::string home = getHomeFolder();
    return absolute == "/" || driveRoot ||
           (!home.empty() && isPathInsideFolder(makeAbsolutePath(home), absolute));
}

[[noreturn]] void uninstall(Program& program) {
    if (isProtectedFolder(program.profilePath)) {
        failStartup(program, "Error: Refusing to delete the profile folder '" +
                                 program.profilePath + "': it is a root or home folder");
    }
    if (!program.profileLock.acquire(program.profilePath)) {
        failStartup(program, "Error: Refusing to delete the profile folder '" +
                                 program.profilePath + "': another instance is using it");
    }
    if (!askYesNo(getLocalizedText(TextSavegamesCaption), getLocalizedText(TextDeleteSavegames))) {
        std::exit(0);
    }
    std::exit(deleteDirectory(program.profilePath) ? 0 : 1);
}

// Copies the program's "game.xml" into the profile folder when it is missing there, and
// offers to replace an older profile copy.
void provideConfigFile(const Program& program, const std::string& profileFile) {
    const std::string programFile = program.basePath + "game.xml";
    if (getPathType(profileFile) != PathTypeFile) {
        std::string reason;
        if (!createDirectories(program.profilePath, reason)) {
            failStartup(program, "Error: Can't create the profile folder '" + program.profilePath +
                                     "': " + reason);
        }
        if (!copyPlainFile(programFile, profileFile, true)) {
            std::string text = "Error: Can't copy xml config file from '" + programFile +
                               "' to '" + profileFile + "'";
            if (getPathType(programFile) != PathTypeFile)
                text += "\n" + describeMissingGameFile(program.basePath, "game.xml");
            failStartup(program, text);
        }
    }
    if (getFileModificationTime(programFile) > getFileModificationTime(profileFile) &&
        askYesNo("Replace profile game.xml",
                 "The file game.xml in the program path is newer than the version in the "
                 "profile path.\n\nDo you want to replace the profile file game.xml with the "
                 "one in the program directory?")) {
        copyPlainFile(programFile, profileFile, true);
    }
}

void readOptions(Program& program) {
    const int argc = program.argc;
    const char* const* argv = program.argv;
    ApplicationSettings& settings = program.settings;
    settings.restart = hasOption(argc, argv, "-restart");
    settings.autoConnectDebugger = hasOption(argc, argv, "-autoConnectDebugger");
    settings.enableNotification = !hasOption(argc, argv, "-disableNotification");
    settings.enableFramerateLimiter = !hasOption(argc, argv, "-disableFramerateLimiter");
    settings.threadAffinityMask =
        getThreadAffinityMaskOption(argc, argv, isWindowsBeforeVista() ? 1 : 0xFFFFFFFF);
    if (const char* language = getOptionValue(argc, argv, "-forceLanguage")) {
        forceLanguage(language);
    }
}

// Started from an argument vector, not a command line: a program in a deep folder keeps
// every argument whole, its profile path and "-restart" included.
void restartProgram(const Program& program) {
    // The scripts' text stays one argument: it can add no options of its own.
    std::vector<std::string> argumentVector = buildRestartArguments(
        program.argc, program.argv, EngineManager::getInstance().getRestartArguments());
    argumentVector.insert(argumentVector.begin(), program.exePath);
    u32 exitCode = 0;
    runProcess(argumentVector, 0, exitCode);
}

// The game opens a window unless it runs as a server or only uninstalls.
bool needsWindow(int argc, const char* const* argv) {
    return !hasOption(argc, argv, "-server") && !hasOption(argc, argv, "-uninstall");
}

int runProgram(int argc, const char* const* argv) {
    if (needsWindow(argc, argv) && !isVideoDisplayAvailable()) {
        reportFailure(NoVideoDisplayMessage);
        return 1;
    }
    Program program(argc, argv);
    program.settings.isServer = hasOption(argc, argv, "-server");
    setMessageBoxesAllowed(!program.settings.isServer);
    // The terminal shows the whole log from the first line on, windowed as on the dedicated
    // server: the game's start-up lines and errors are seen there, not only in the log file.
    StdOutLogSink::hold();
    settleApplicationName(program);
    readPaths(program);
    if (hasOption(argc, argv, "-uninstall")) uninstall(program);

    const std::string profileFile = program.profilePath + "game.xml";
    provideConfigFile(program, profileFile);
    // Owned under its real name as well, now that the folder surely exists.
    addOwnedFolder(program.profilePath);
    // The reason is said once, in the start-up failure's own line.
    auto config = std::make_unique<DomXMLFile>("ConfigFile", profileFile.c_str(), true, true,
                                               false, DomXMLFile::LoadErrors::LeftToCaller);
    if (!config->isLoaded()) {
        failStartup(program, "Error: Can't load xml config file '" + profileFile +
                                 "': " + config->getLoadError());
    }
    readOptions(program);
    program.settings.profileShared = !program.profileLock.acquire(program.profilePath);

    ApplicationSettings& settings = program.settings;
    settings.config = config.get();
    settings.applicationName = program.applicationName.c_str();
    settings.basePath = program.basePath.c_str();
    settings.profilePath = program.profilePath.c_str();
    settings.exePath = program.exePath.c_str();
    settings.arguments = program.arguments.c_str();
    int exitCode = 0;
    {
        EngineApplication application(settings);
        application.run();
        exitCode = application.getExitCode();
    }
    config.reset();
    // The successor takes the profile folder over.
    program.profileLock.release();
    if (EngineManager::getInstance().isRestartRequested()) restartProgram(program);
    return exitCode;
}

} // namespace

// Read by hybrid-graphics drivers from the program's exported symbols: 1 asks them to run
// the game on the discrete graphics processor. The link exports it (CMakeLists.txt).
extern "C" [[gnu::used]] const u32 NvOptimusEnablement = 1;

int main(int argc, char** argv) {
    installProcessSignalHandlers();
    try {
        return runProgram(argc, argv);
    } catch (const std::bad_alloc& error) {
        showErrorMessage("Out of memory", error.what());
        return -1;
    }
}
