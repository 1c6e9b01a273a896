#include "base/io/OwnedFolders.h"

#include "base/core/Log.h"
#include "base/io/CaseInsensitivePath.h"
#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex ownedLock;
std::vector<std::string> ownedFolders; // in makeAbsolutePath form

} // namespace

void addOwnedFolder(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> guard(ownedLock);
    ownedFolders.push_back(makeAbsolutePath(path));
    // A folder reached through a symbolic link is owned under its real name as well, so
    // that real paths (as deletion checks them) are recognised too.
    if (char* const real = realpath(path.c_str(), nullptr)) {
        ownedFolders.emplace_back(real);
        std::free(real);
    }
}

bool isInsideOwnedFolder(const std::string& path) {
    if (path.empty()) return false;
    const std::string absolute = makeAbsolutePath(path);
    std::lock_guard<std::mutex> guard(ownedLock);
    return std::any_of(ownedFolders.begin(), ownedFolders.end(), [&](const std::string& folder) {
        return isPathInsideFolder(absolute, folder);
    });
}

bool staysInsideOwnedFolders(const std::string& path, const std::string& existing) {
    if (!isInsideOwnedFolder(path)) return false;
    const std::string real = realPathOf(existing);
    return real.empty() || isInsideOwnedFolder(real);
}

FilePlace findReadablePlace(const std::string& path) {
    if (path.empty()) return {};
    if (!isInsideOwnedFolder(path)) return {FilePlaceKind::Outside, {}};
    std::string real = realPathOf(path);
    // Where nothing is, the folder it would be in decides, so that the answer tells nothing
    // about what lies behind a link that leads outside.
    const std::string decisive = real.empty() ? realPathOfNearestFolder(path) : real;
    if (!isInsideOwnedFolder(decisive)) return {FilePlaceKind::Outside, {}};
    if (real.empty()) return {FilePlaceKind::Missing, {}};
    return {FilePlaceKind::Inside, std::move(real)};
}

FilePlace findReadablePlaceNoCase(const std::string& path) {
    FilePlace place = findReadablePlace(path);
    std::string found;
    if (place.kind != FilePlaceKind::Missing || !findPathNoCase(path, found) || found == path)
        return place;
    return findReadablePlace(found);
}

void logOutsideRead(const std::string& path) {
    const std::string line = "Error: Can't read '" + path + "': " + OutsideReadReason + "\n";
    Log::getInstance().writeText(line.c_str());
}
