// The application's script functions for folders and files: the program and profile
// folders, screenshots, copies, new folders and deletions.
//
// Scripts write and delete only inside the profile folder, and read (the source of a copy)
// only inside the program or the profile folder. A path is checked by its text and by the
// place the system resolves it to (symbolic links, ".."), and the operation is then done
// on the resolved place, so that what was checked is what is touched. Refusals are logged.

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/image/ImageFile.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/util/StringUtil.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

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

// The real place to write or delete at, or empty (logged) when it is not inside the
// profile folder. A folder to delete is taken where a link to it leads.
std::string writablePlace(const char* argument, bool followLink = false) {
    if (argument == nullptr) return {};
    const std::string path = toForwardSlashes(argument);
    const std::string place = followLink ? realPathOf(path) : realLocationOf(path);
    if (liesInFolders(path, place, {EngineManager::getInstance().profilePath})) return place;
    logRefusal("write", path, "profile folder");
    return {};
}

// The real place of an existing file to read, or empty (logged) when it is not inside the
// program or the profile folder.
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

void saveScreenshot(void*, ScriptCallFrame* frame) {
    IRenderDevice* const device = EngineManager::getInstance().renderDevice;
    IRenderWindow* const window = device != nullptr ? device->getRenderWindow() : nullptr;
    if (window == nullptr) return;
    const std::string place = writablePlace(stringArgument(frame->args[0]));
    if (place.empty()) return;
    const u32 size = window->getReadbackSize();
    const std::unique_ptr<u8[]> pixels(new u8[size]);
    RawImage image;
    image.width = window->getWidth();
    image.height = window->getHeight();
    image.layout = ImageLayoutRgb;
    image.channels = 3;
    image.bytesPerChannel = 1;
    image.dataSize = size;
    image.data = pixels.get();
    // Windows hand their rows over bottom row first.
    image.flip = 1;
    if (size >= image.width * image.height * 3 && window->readPixels(pixels.get(), device))
        saveImageFile(place.c_str(), image);
}

void getAppBasePath(void*, ScriptCallFrame* frame) {
    static std::string path;
    getApplicationBasePath(path);
    frame->results[0].setString(path.c_str());
}

void getUserProfileAppPath(void*, ScriptCallFrame* frame) {
    static std::string path;
    path.clear();
    if (getMyGamesPath(path)) path += EngineManager::getInstance().applicationName + "/";
    frame->results[0].setString(path.c_str());
}

void copyFile(void*, ScriptCallFrame* frame) {
    const std::string source = readablePlace(stringArgument(frame->args[0]));
    if (source.empty()) return;
    const std::string target = writablePlace(stringArgument(frame->args[1]));
    // The copy replaces an existing target only once it is complete.
    if (!target.empty()) copyPlainFile(source, target, boolArgument(frame->args[2]));
}

void createFolder(void*, ScriptCallFrame* frame) {
    const std::string place = writablePlace(stringArgument(frame->args[0]));
    if (!place.empty()) createDirectory(place);
}

void deleteFolder(void*, ScriptCallFrame* frame) {
    const std::string place = writablePlace(stringArgument(frame->args[0]), true);
    if (!place.empty()) deleteDirectory(place);
}

void deleteFile(void*, ScriptCallFrame* frame) {
    const char* const path = stringArgument(frame->args[0]);
    const std::string place = writablePlace(path);
    if (place.empty()) return;
    FileSystem::getInstance().releaseFile(path);
    unlink(place.c_str());
}

void fileExists(void*, ScriptCallFrame* frame) {
    const char* const path = stringArgument(frame->args[0]);
    frame->results[0].setBool(path != nullptr && FileSystem::getInstance().fileExists(path));
}

constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Str = ScriptTypeString;

const Method functions[] = {
    Method("saveScreenshot", saveScreenshot, {Str}),
    Method("getAppBasePath", getAppBasePath, {}, {Str}),
    Method("getUserProfileAppPath", getUserProfileAppPath, {}, {Str}),
    Method("copyFile", copyFile, {Str, Str, Bool}),
    Method("createFolder", createFolder, {Str}),
    Method("deleteFolder", deleteFolder, {Str}),
    Method("deleteFile", deleteFile, {Str}),
    Method("fileExists", fileExists, {Str}, {Bool}),
};

} // namespace

ScriptApiArea getApplicationFileScriptApi() {
    return {functions, {}, nullptr};
}
