#include "base/script/api/ScriptFilePlaces.h"

#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/io/FileUtil.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/util/StringUtil.h"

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

void logRefusedWrite(const std::string& path, const std::string& reason) {
    Log::getInstance()
        .writeText("Error: Can't write '")
        .writeText(path.c_str())
        .writeText("': ")
        .writeText(reason.c_str())
        .writeText("\n");
}

// The folder that must exist to write at path (the path itself for a folder that is used
// as it is).
std::string folderToWriteIn(const std::string& path, bool followLink) {
    if (followLink) return path;
    std::string folder;
    getDirectoryPart(path, folder);
    return folder.empty() ? "." : folder;
}

} // namespace

std::string writablePlace(const char* argument, bool followLink) {
    if (argument == nullptr) return {};
    const std::string path = toForwardSlashes(argument);
    const std::string& profile = EngineManager::getInstance().profilePath;
    const std::string place = followLink ? realPathOf(path) : realLocationOf(path);
    if (!liesInFolder(makeAbsolutePath(path), profile)) {
        logRefusedWrite(path, "outside the profile folder");
    } else if (!place.empty()) {
        if (liesInFolder(place, profile)) return place;
        logRefusedWrite(path, "outside the profile folder");
    } else if (liesInFolder(realPathOfNearestFolder(path), profile)) {
        // Said only of a folder whose nearest existing folder lies in the profile folder:
        // nothing is told about places a link leads to.
        logRefusedWrite(path,
                        "the folder '" + folderToWriteIn(path, followLink) + "' does not exist");
    } else {
        logRefusedWrite(path, "outside the profile folder");
    }
    return {};
}

std::string readablePlace(const char* argument) {
    if (argument == nullptr) return {};
    const std::string path = toForwardSlashes(argument);
    FilePlace place = findReadablePlace(path);
    if (place.kind == FilePlaceKind::Outside) logOutsideRead(path);
    return std::move(place.real);
}
