/*
 * Edits and compares paths as plain strings. makeAbsolutePath and climbsAboveStart share one
 * splitter, forEachPathPart, and differ in what they do at "..": the first drops the last folder,
 * the second counts depth. isPathInsideFolder compares text alone, so its arguments have to go
 * through makeAbsolutePath first.
 */
#include "base/io/PathUtil.h"

#include "base/util/StringUtil.h"

#include <algorithm>
#include <unistd.h>
#include <vector>

std::string normalizePath(const std::string& path) {
    std::string result = path;
    normalizePathInPlace(result);
    return result;
}

void normalizePathInPlace(std::string& path) {
    toForwardSlashesInPlace(path);
    // "//server/share" becomes "\\server/share", with '/' kept after the server name.
    if (path.size() > 1 && path[0] == '/' && path[1] == '/') path[0] = path[1] = '\\';
}

void getDirectoryPart(const std::string& path, std::string& out) {
    const std::size_t slash = path.rfind('/');
    out = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void getFileNamePart(const std::string& path, std::string& out) {
    const std::size_t slash = path.rfind('/');
    out = slash == std::string::npos ? path : path.substr(slash + 1);
}

void resolveRelativePath(const std::string& base, const std::string& relative, std::string& out) {
    std::size_t skipped = 0;
    // e is the last character of base to keep minus one; -2 keeps nothing.
    long long e = static_cast<long long>(base.size()) - 1;
    if (e >= 0 && base[e] == '/') --e;
    while (relative.compare(skipped, 3, "../") == 0) {
        skipped += 3;
        // A negative e must not reach rfind, where it would turn into a huge index and search the
        // whole base again.
        const std::size_t slash = e < 0 ? std::string::npos : base.rfind('/', e);
        e = slash == std::string::npos ? -2 : static_cast<long long>(slash) - 1;
    }
    // For "a/b/c/" and "../x", e goes from 4 to 2, so 4 characters stay and "a/b/" + "x" results.
    // A base without a final '/' makes keep one too large, which min corrects.
    const std::size_t keep = static_cast<std::size_t>(e + 2);
    out = base.substr(0, std::min(keep, base.size()));
    out.append(relative, skipped, std::string::npos);
}

namespace {

std::string currentFolder() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Every failure of getcwd, not just a short buffer, leads to a retry with twice the size;
        // this limit ends the loop.
        if (buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Calls visit with every piece of path between '/' separators (empty pieces included).
template <typename Visit>
void forEachPathPart(const std::string& path, Visit visit) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        visit(path.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::string makeAbsolutePath(const std::string& path) {
    const std::string full = !path.empty() && path[0] == '/' ? path : currentFolder() + "/" + path;
    std::vector<std::string> parts;
    forEachPathPart(full, [&](const std::string& part) {
        if (part == "..") {
            // At the root ".." has nothing to drop, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    });
    std::string result;
    for (const auto& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

bool isPathInsideFolder(const std::string& path, const std::string& folder) {
    // The general test below would look for a '/' at index 1 and reject "/a".
    if (folder == "/") return !path.empty() && path[0] == '/';
    // The character after the prefix must end a name, so "/data/gameplay" is not inside
    // "/data/game".
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool climbsAboveStart(const std::string& relative) {
    int depth = 0;
    bool climbed = false;
    forEachPathPart(relative, [&](const std::string& part) {
        if (part == "..") {
            // Once set, climbed stays set even if the path descends again. "a/../../b" takes depth
            // through 1, 0 and -1.
            climbed = climbed || --depth < 0;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    });
    return climbed;
}
