#include "launcher/CharrowstartApp.h"

#include "base/app/Language.h"
#include "base/core/MessageBoxes.h"
#include "base/io/Platform.h"
#include "launcher/LauncherConfig.h"

#include <unistd.h>

namespace {

constexpr u32 GermanLanguageIndex = 1;

void showOutdatedProcessorError() {
    if (getSystemLanguageIndex() == GermanLanguageIndex) {
        showErrorMessage("Fehler",
                         "Hauptprozessor ist veraltet.\nSSE2 Erweiterungen werden benötigt.\n");
    } else {
        showErrorMessage("Error", "Main CPU is outdated.\nSSE2 extensions are required.\n");
    }
}

} // namespace

CharrowstartApp::CharrowstartApp(ProcessorCheck check) : processorCheck(check) {}

int CharrowstartApp::InitInstance(const std::vector<std::string>& arguments) {
    if (!processorCheck()) {
        showOutdatedProcessorError();
        return 1;
    }
    // Taken before the launcher leaves the folder it was started in.
    const std::vector<std::string> gameArguments = withAbsoluteProfilePaths(arguments);
    std::string base;
    if (loadLauncherConfig() == nullptr || !getApplicationBasePath(base)) return 1;
    // The configured command line is relative to the base folder, wherever the launcher was
    // started from.
    if (chdir(base.c_str()) != 0) {
        showErrorMessage("Error", ("Can't enter folder " + base + "\n").c_str());
        return 1;
    }
    return launchGame(gameArguments, isUninstallRequest(arguments)) ? 0 : 1;
}
