#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

class DomXMLFile;

// The launcher's configuration "<name>.xml" in its base folder, name being the launcher's
// file name without extension; "startup.cmdline" holds the game's command line relative to
// the base folder: a program path, optionally followed by one blank and its arguments.

// The configuration, loaded on the first call (which also adds the base folder to the file
// system); null, after an error message, when the launcher's path or the file cannot be
// read. The launcher then ends with exit code 1.
DomXMLFile* loadLauncherConfig();

// The launcher's file name without its folder and extension.
std::string getLauncherConfigName(const std::string& executablePath);

// The game program "x86/" + the configured program (without double quotes), and its argument
// text: the configured arguments (a quote they leave open closed at their end) followed by
// each launcher argument as one separate, intact argument.
void buildGameCommand(const std::string& configuredCommandLine,
                      const std::vector<std::string>& launcherArguments, std::string& program,
                      std::string& arguments);

// The launcher's arguments with each "-profile" value made absolute against the current
// folder: the game starts in the base folder, where a relative path would name another
// profile than the one meant.
std::vector<std::string> withAbsoluteProfilePaths(std::vector<std::string> launcherArguments);

// Whether the launcher was asked to uninstall: its one argument is "-uninstall".
bool isUninstallRequest(const std::vector<std::string>& launcherArguments);

// Starts the configured game with the launcher's arguments and waits for it to end: until it
// ends with wait, else at most 5000 ms. False, after an "Error: " line that says why, when
// nothing is configured, the game needs a window and there is no display, the program cannot
// be started, or it ended with a non-zero exit code while the launcher waited.
bool launchGame(const std::vector<std::string>& launcherArguments, bool wait);
