/*
 * Judges a scene file's path, absolute or relative, by its normalized text and logs the path as it
 * was given when it refuses.
 */
#include "base/loader/Y3DPaths.h"

#include "base/core/Log.h"
#include "base/io/FileSystem.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"

#include <string>

bool isReadableScenePath(const char* path) {
    const std::string normalized = normalizePath(path);
    const bool readable = isAbsolutePath(path)
                              ? findReadablePlace(normalized).kind != FilePlaceKind::Outside
                              : !climbsAboveStart(normalized);
    if (!readable) logRefusedScenePath(path);
    return readable;
}

void logRefusedScenePath(const char* path) {
    // A null path is not allowed here, since joining it to a string reads its characters.
    const std::string line =
        std::string("Error: Refusing to read outside the program's folders: '") + path + "'\n";
    Log::getInstance().writeText(line.c_str());
}
