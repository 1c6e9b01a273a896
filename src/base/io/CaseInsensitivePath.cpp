/*
 * Resolves a path from left to right, keeping each piece that exists as written and replacing the
 * others with the matching name from their folder. findPathNoCase builds the result, and
 * matchInFolder supplies names from the listings in folderNames, which threads share under
 * cacheLock.
 */
#include "base/io/CaseInsensitivePath.h"

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace {

// Bounds the cache in a long session that visits many folders.
constexpr std::size_t MaxCachedFolders = 4096;

std::mutex cacheLock;
std::unordered_map<std::string, std::vector<std::string>> folderNames;

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> readFolderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* const dir = opendir(folder.empty() ? "." : folder.c_str());
    // A folder that cannot be opened gives an empty listing; a later lookup misses in it and reads
    // the folder again.
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir))
        names.emplace_back(entry->d_name);
    closedir(dir);
    // findNoCase takes the first match, so this order decides between names: "MAP.xml" comes
    // before "map.xml".
    std::sort(names.begin(), names.end());
    return names;
}

// The pointer leads into names and is valid only until that listing changes.
const std::string* findNoCase(const std::vector<std::string>& names, const std::string& name) {
    const auto match = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return strcasecmp(n.c_str(), name.c_str()) == 0;
    });
    return match == names.end() ? nullptr : &*match;
}

// The entry of folder (written with its final '/', or empty for the current folder) whose
// name matches name without regard to case, re-reading a stale cached listing once.
bool matchInFolder(const std::string& folder, const std::string& name, std::string& match) {
    std::lock_guard<std::mutex> guard(cacheLock);
    auto cached = folderNames.find(folder);
    if (cached != folderNames.end()) {
        const std::string* const hit = findNoCase(cached->second, name);
        // The cached name may have been deleted or renamed since, so it counts only while it still
        // exists.
        if (hit != nullptr && exists(folder + *hit)) {
            match = *hit;
            return true;
        }
    }
    // The whole cache is dropped at the limit, before the reference to the new listing is taken.
    if (folderNames.size() >= MaxCachedFolders) folderNames.clear();
    const auto& names = folderNames[folder] = readFolderNames(folder);
    const std::string* const hit = findNoCase(names, name);
    if (hit == nullptr) return false;
    match = *hit;
    return true;
}

} // namespace

bool findPathNoCase(const std::string& path, std::string& found) {
    if (exists(path)) {
        found = path;
        return true;
    }
    std::string result;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last) end = path.size();
        const std::string part = path.substr(start, end - start);
        std::string match;
        // Empty pieces come from a leading, doubled or final '/' and are kept, so "/a" stays
        // absolute.
        if (part.empty() || part == "." || part == ".." || exists(result + part)) {
            result += part;
        } else if (matchInFolder(result, part, match)) {
            result += match;
        } else {
            return false;
        }
        if (!last) result += '/';
        start = end + 1;
    }
    // Some pieces were accepted without a test, so the joined path is checked as a whole. An empty
    // path also ends here with false.
    if (!exists(result)) return false;
    found = result;
    return true;
}
