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
#include "base/script/api/ScriptFilePlaces.h"
#include "base/script/api/ScriptArguments.h"
#include "base/util/StringUtil.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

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
