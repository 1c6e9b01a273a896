// The "Files" section of a Y3D file: every external file of the scene under a numeric
// "fileId", by default relative to the scene file's folder.

#include "base/io/PathUtil.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/loader/Y3DPaths.h"

#include <cstdlib>

namespace {

constexpr char ParentGroup[] = "../";
constexpr std::size_t ParentGroupLength = 3;

u32 countParentGroups(const std::string& name) {
    u32 count = 0;
    while (name.compare(count * ParentGroupLength, ParentGroupLength, ParentGroup) == 0) ++count;
    return count;
}

// The folders of a base directory that "../" groups can climb: a root '/' is none.
u32 countFolders(const std::string& baseDirectory) {
    u32 count = 0;
    for (std::size_t i = 0; i < baseDirectory.size(); ++i)
        if (baseDirectory[i] == '/' && i > 0) ++count;
    return count;
}

} // namespace

// A name with more "../" groups than the scene's folders would leave them; it is refused,
// as is anything outside the program's own folders.
std::string Y3DLoader::resolveFilePath(const char** attributes) const {
    const char* const value = findAttribute(attributes, "filename");
    const std::string name = value != nullptr ? value : "";
    bool relative = true;
    readFalseFlagAttribute(attributes, "relativePath", relative);
    std::string path = name;
    if (relative) {
        if (countParentGroups(name) > countFolders(baseDirectory)) {
            logRefusedScenePath((baseDirectory + name).c_str());
            return {};
        }
        const std::string base = baseDirectory.size() > 1 ? baseDirectory : std::string();
        resolveRelativePath(base, name, path);
    }
    return isReadableScenePath(path.c_str()) ? path : std::string();
}

void Y3DLoader::startFile(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const fileId = findAttribute(attributes, "fileId");
    if (fileId == nullptr) return;
    const std::string path = loader.resolveFilePath(attributes);
    if (!path.empty()) loader.addFile(static_cast<u32>(std::atoi(fileId)), path);
}

const char* Y3DLoader::getFilePath(const char* fileIdText) const {
    if (fileIdText == nullptr) return nullptr;
    const auto it = fileMap.find(static_cast<u32>(std::atoi(fileIdText)));
    return it != fileMap.end() ? it->second.c_str() : nullptr;
}
