#include "base/script/api/ScriptFilePlaces.h"

#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"
#include "base/util/StringUtil.h"

#include <initializer_list>

namespace {

// Where the system puts path, whose last part need not exist yet: the real path of its
// folder and its name. Empty when the folder does not exist.
std::string realLocationOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string name;
    getFileNamePart(path, name);
    if (name.empty() || name == "." || name == "..") return realPathOf(path);
    std::string folder;
    getDirectoryPart(path, folder);
    const std::string realFolder = realPathOf(folder.empty() ? "." : folder);
    if (realFolder.empty()) return {};
    return realFolder == "/" ? "/" + name : realFolder + "/" + name;
}

bool liesInFolder(const std::string& absolute, const std::string& folder) {
    if (folder.empty()) return false;
    const std::string forms[] = {makeAbsolutePath(folder), realPathOf(folder)};
    for (const std::string& form : forms)
        if (!form.empty() && isPathInsideFolder(absolute, form)) return true;
    return false;
}

// The path (by text and by real place) lies in one of the folders.
bool liesInFolders(const std::string& path, const std::string& real,
                   std::initializer_list<std::string> folders) {
    const std::string absolute = makeAbsolutePath(path);
    bool byText = false;
    bool byPlace = false;
    for (const std::string& folder : folders) {
        byText = byText || liesInFolder(absolute, folder);
        byPlace = byPlace || (!real.empty() && liesInFolder(real, folder));
    }
    return byText && byPlace;
}

std::string programFolder() {
    std::string folder;
    getApplicationBasePath(folder);
    return folder;
}

void logRefusal(const char* what, const std::string& path, const char* where) {
    Log::getInstance()
        .writeText("Error: Can't ")
        .writeText(what)
        .writeText(" '")
        .writeText(path.c_str())
        .writeText("': outside the ")
        .writeText(where)
        .writeText("\n");
}

} // namespace

std::string writablePlace(const char* argument, bool followLink) {
    if (argument == nullptr) return {};
    const std::string path = toForwardSlashes(argument);
    const std::string place = followLink ? realPathOf(path) : realLocationOf(path);
    if (liesInFolders(path, place, {EngineManager::getInstance().profilePath})) return place;
    logRefusal("write", path, "profile folder");
    return {};
}

std::string readablePlace(const char* argument) {
    if (argument == nullptr) return {};
    const std::string path = toForwardSlashes(argument);
    const std::string place = realPathOf(path);
    if (place.empty()) return {}; // nothing to read
    if (liesInFolders(path, place, {EngineManager::getInstance().profilePath, programFolder()}))
        return place;
    logRefusal("read", path, "program and profile folders");
    return {};
}

