#include "launcher/LauncherConfig.h"

#include "base/3d/FatalExit.h"
#include "base/3d/SdlVideo.h"
#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"
#include "base/util/StringUtil.h"
#include "launcher/ShellJob.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

constexpr u32 GameStartWaitMilliseconds = 5000;
constexpr u32 WaitUntilEnded = 0xFFFFFFFF;

// The command line of runProcess splits at blanks and drops double quotes, so an argument
// with a blank (or an empty one) is quoted to stay one argument. Double quotes inside an
// argument cannot be passed and are left out.
std::string quoteArgument(const std::string& argument) {
    std::string text;
    bool needsQuotes = argument.empty();
    for (const char c : argument) {
        if (c == '"') continue;
        needsQuotes = needsQuotes || c == ' ' || c == '\t';
        text += c;
    }
    return needsQuotes ? "\"" + text + "\"" : text;
}

bool readExecutablePath(std::string& path) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
    buffer.resize(static_cast<std::size_t>(length));
    path = normalizePath(buffer);
    return true;
}

std::unique_ptr<DomXMLFile> readLauncherConfig() {
    std::string executablePath;
    std::string base;
    if (!readExecutablePath(executablePath) || !getApplicationBasePath(base)) {
        showErrorMessage("Error", "Error: Can't get module file name");
        return nullptr;
    }
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(base));
    const std::string name = getLauncherConfigName(executablePath);
    const std::string path = base + name + ".xml";
    auto config = std::make_unique<DomXMLFile>(name.c_str(), path.c_str(), false, false);
    if (!config->isLoaded()) {
        showErrorMessage(name.c_str(), ("Error: Can't load xml file: " + path + ": " +
                                        config->getLoadError())
                                           .c_str());
        return nullptr;
    }
    return config;
}

// The game opens a window unless it runs as a dedicated server or only uninstalls.
bool gameNeedsWindow(const std::string& arguments) {
    for (const std::string& argument : splitCommandLine(arguments))
        if (argument == "-server" || argument == "-uninstall") return false;
    return true;
}

void reportGameFailure(const std::string& program, const std::string& failure) {
    reportFailure(
        ("Error: The game '" + makeAbsolutePath(program) + "' " + failure + "\n").c_str());
}

} // namespace

DomXMLFile* loadLauncherConfig() {
    static const std::unique_ptr<DomXMLFile> config = readLauncherConfig();
    return config.get();
}

std::string getLauncherConfigName(const std::string& executablePath) {
    std::string name;
    getFileNamePart(normalizePath(executablePath), name);
    // Programs here have no extension; a Windows-style name keeps working without its ".exe".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

void buildGameCommand(const std::string& configuredCommandLine,
                      const std::vector<std::string>& launcherArguments, std::string& program,
                      std::string& arguments) {
    const std::string commandLine = "x86/" + configuredCommandLine;
    const std::size_t blank = commandLine.find(' ');
    program = commandLine.substr(0, blank);
    // The program goes between quotes of its own, which a quote in its path would end.
    std::erase(program, '"');
    arguments = blank == std::string::npos ? "" : commandLine.substr(blank + 1);
    // A quote the configured arguments leave open would take the launcher's in.
    if (std::count(arguments.begin(), arguments.end(), '"') % 2 != 0) arguments += '"';
    // Each launcher argument stays one argument: "-a b /c" must not run together.
    for (const std::string& argument : launcherArguments) {
        arguments += ' ';
        arguments += quoteArgument(argument);
    }
}

std::vector<std::string> withAbsoluteProfilePaths(std::vector<std::string> launcherArguments) {
    for (std::size_t i = 0; i + 1 < launcherArguments.size(); ++i) {
        std::string& value = launcherArguments[i + 1];
        if (launcherArguments[i] == "-profile" && !value.empty())
            value = makeAbsolutePath(toForwardSlashes(value));
    }
    return launcherArguments;
}

bool isUninstallRequest(const std::vector<std::string>& launcherArguments) {
    return launcherArguments.size() == 1 && launcherArguments[0] == "-uninstall";
}

bool launchGame(const std::vector<std::string>& launcherArguments, bool wait) {
    DomXMLFile* const config = loadLauncherConfig();
    if (config == nullptr) return false;
    const char* const value = config->getValue("startup.cmdline");
    if (value == nullptr) {
        reportFailure(
            ("Error: No game to start: " + config->getFileName() + " has no startup.cmdline\n")
                .c_str());
        return false;
    }
    std::string program;
    std::string arguments;
    buildGameCommand(value, launcherArguments, program, arguments);
    if (gameNeedsWindow(arguments) && !isVideoDisplayAvailable()) {
        reportFailure(NoVideoDisplayMessage);
        return false;
    }
    // A game the launcher leaves running joins the shell's own group, which has the terminal
    // once the launcher is gone; until then, the terminal's signals reach it through the
    // launcher. A game waited for stays in the foreground with the launcher.
    ProcessStartOptions options;
    if (!wait) options.processGroup = findShellProcessGroup();
    options.forwardQuitSignals = options.processGroup != ProcessStartOptions::KeepProcessGroup;
    u32 exitCode = 0;
    if (!runProcess(program, arguments, wait ? WaitUntilEnded : GameStartWaitMilliseconds,
                    exitCode, options)) {
        reportGameFailure(program, std::string("can't be started: ") + std::strerror(errno));
        return false;
    }
    if (exitCode != 0 && exitCode != ProcessStillActive) {
        reportGameFailure(program, "ended with exit code " + std::to_string(exitCode));
        return false;
    }
    return true;
}
