/*
 * Turns a loader path into a full path and opens it for reading or writing by separate routes.
 * Reading tries the path and then a match without regard to case; a confined loader leaves both to
 * findReadablePlaceNoCase and opens the resolved place. Writing first passes a check of the path's
 * text, then finds the real target, then checks where that target lies. Opened files belong to the
 * caller, and the loader keeps no record of them.
 */
#include "base/io/NativeFileLoader.h"

#include "base/core/Log.h"
#include "base/io/CaseInsensitivePath.h"
#include "base/io/FileUtil.h"
#include "base/io/NativeFile.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/util/StringUtil.h"

#include <cerrno>
#include <memory>

namespace {

// The file when it opened, else null (and nothing left behind).
File* keepIfOpen(std::unique_ptr<NativeFile> file) {
    // A file that failed to open is destroyed here with its unique_ptr.
    return file->isOpen() ? file.release() : nullptr;
}

} // namespace

NativeFileLoader::NativeFileLoader(const std::string& directory, FileConfinement confinement)
    : baseDirectory(directory), confinement(confinement) {
    priority = DefaultPriority;
}

std::string NativeFileLoader::fullPath(const char* path, bool isAbsolute) const {
    return toForwardSlashes(isAbsolute ? std::string(path) : baseDirectory + path);
}

bool NativeFileLoader::mayWrite(const char* path, bool isAbsolute, const std::string& full) const {
    // Slashes are converted first, since "..\x" would otherwise count as one harmless piece.
    // "a/../b" passes and "../b" does not.
    if (!isAbsolute) return !climbsAboveStart(toForwardSlashes(path));
    // The base folder is tested separately because it need not be in the owned set.
    return isInsideOwnedFolder(full) ||
           isPathInsideFolder(makeAbsolutePath(full), makeAbsolutePath(baseDirectory));
}

bool NativeFileLoader::staysWhereItWrites(const std::string& target) const {
    if (!isConfined()) return true;
    // Neither the folder nor an existing file (which a write through a link would replace
    // where the link leads) may really lie outside.
    std::string folder;
    getDirectoryPart(target, folder);
    // A target that does not exist yet has no real path and passes the first check by its text, so
    // its folder decides. A target without a '/' lies in the current folder, hence ".".
    return staysInsideOwnedFolders(target, target) &&
           staysInsideOwnedFolders(target, folder.empty() ? "." : folder);
}

File* NativeFileLoader::openFile(const char* path, FileMode mode, bool isAbsolute) {
    const std::string full = fullPath(path, isAbsolute);
    if (mode != FileModeWrite && mode != FileModeAppend) return openForReading(full);
    if (mayWrite(path, isAbsolute, full)) {
        // The lookup can change the case of folder names and so reach another folder or link, so
        // the place is checked after it, on the very string that is opened.
        const std::string target = findWriteTarget(full);
        if (staysWhereItWrites(target))
            return keepIfOpen(std::make_unique<NativeFile>(target.c_str(), mode));
    }
    Log::getInstance()
        .writeText("Error: Refusing to write outside the program's folders: '")
        .writeText(path)
        .writeText("'\n");
    // Set after logging, so that the log's own system calls cannot overwrite it.
    errno = EACCES; // the reason a caller may report
    return nullptr;
}

File* NativeFileLoader::openForReading(const std::string& full) const {
    if (isConfined()) {
        const FilePlace place = findReadablePlaceNoCase(full);
        if (place.kind != FilePlaceKind::Inside) return nullptr;
        return keepIfOpen(std::make_unique<NativeFile>(place.real.c_str(), FileModeRead));
    }
    if (File* const file = keepIfOpen(std::make_unique<NativeFile>(full.c_str(), FileModeRead)))
        return file;
    std::string found;
    // When the match equals the path just tried, a second open would only fail again.
    if (!findPathNoCase(full, found) || found == full) return nullptr;
    return keepIfOpen(std::make_unique<NativeFile>(found.c_str(), FileModeRead));
}

std::string NativeFileLoader::findWriteTarget(const std::string& full) {
    // An existing file is replaced or extended under whatever case it has; a new file gets
    // the name as given, in its folder found without regard to case.
    std::string target;
    if (!findPathNoCase(full, target)) {
        std::string folder, name, foundFolder;
        getDirectoryPart(full, folder);
        getFileNamePart(full, name);
        const bool matched = !folder.empty() && findPathNoCase(folder, foundFolder);
        target = matched ? foundFolder + name : full;
    }
    return target;
}

// Nothing to drop: the loader holds no file open between calls.
void NativeFileLoader::releaseFile(const char*, bool) {}

bool NativeFileLoader::fileExists(const char* path, bool isAbsolute) {
    const std::string full = fullPath(path, isAbsolute);
    if (isConfined()) {
        const FilePlace place = findReadablePlaceNoCase(full);
        // An Inside place may also be a folder, so its type is checked too.
        return place.kind == FilePlaceKind::Inside && getPathType(place.real) == PathTypeFile;
    }
    if (getPathType(full) == PathTypeFile) return true;
    std::string found;
    return findPathNoCase(full, found) && getPathType(found) == PathTypeFile;
}

bool NativeFileLoader::getArchiveInfo(const char*, bool, u32&, u32&, u64&) {
    return false;
}

bool NativeFileLoader::refusesToRead(const char* path, bool isAbsolute) {
    // A Missing path is not a refusal, so callers can tell "not there" from "not allowed".
    return isConfined() &&
           findReadablePlaceNoCase(fullPath(path, isAbsolute)).kind == FilePlaceKind::Outside;
}
