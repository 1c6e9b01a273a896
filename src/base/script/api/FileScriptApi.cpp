// Folder listing, path tests and the script class "File", through which scripts write text
// files. Scripts list and write only inside the program's folders (OwnedFolders.h), judged
// by the path's text and by its real location, so neither ".." nor a symbolic link leads
// them outside; a folder is listed at the place that was checked.

#include "base/core/Log.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/FileEntity.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

LuaScriptSystem* scriptHost = nullptr;

void rememberHost(LuaScriptSystem& host) {
    scriptHost = &host;
}

void logRefusal(const char* what, const std::string& path) {
    Log::getInstance()
        .writeText("Error: Refusing to ")
        .writeText(what)
        .writeText(" outside the program's folders: '")
        .writeText(path.c_str())
        .writeText("'\n");
}

// Calls the script function with each entry's name and whether it is a folder.
void getFiles(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(0);
    const char* const folderArgument = stringArgument(frame->args[0]);
    const char* const functionName = stringArgument(frame->args[1]);
    if (folderArgument == nullptr || functionName == nullptr || scriptHost == nullptr) return;
    const std::string folder = normalizePath(folderArgument);
    const FilePlace place = findReadablePlace(folder);
    if (place.kind == FilePlaceKind::Outside) {
        logRefusal("list a folder", folder);
        return;
    }
    std::vector<DirectoryEntry> entries;
    if (place.kind == FilePlaceKind::Inside) listDirectory(place.real, entries);
    const i32* const target =
        frame->args[2].type == ScriptTypeReference ? frame->args[2].reference : nullptr;
    for (const DirectoryEntry& entry : entries) {
        ScriptCallFrame call;
        call.args[0].setString(entry.name.c_str());
        call.args[1].setBool(entry.type == PathTypeDirectory);
        scriptHost->callFunction(functionName, target, &call, 2, 0);
    }
    frame->results[0].setInt(static_cast<i32>(entries.size()));
}

// A drive path ("C:...") or a network path ("\\\\server...").
void isAbsolutPath(void*, ScriptCallFrame* frame) {
    const char* const path = stringArgument(frame->args[0]);
    const bool absolute = path != nullptr && path[0] != '\0' &&
                          (path[1] == ':' || (path[0] == '\\' && path[1] == '\\'));
    frame->results[0].setBool(absolute);
}

// A mode given as a number other than 0 (write) is refused.
bool asksForWriting(const ScriptValue& mode) {
    if (mode.type != ScriptTypeInteger && mode.type != ScriptTypeFloat) return true;
    return std::trunc(mode.number) == 0.0;
}

// The folder that receives the file must lie inside an owned folder by its real location
// as well; the file itself is replaced, never written through a link. Paths relative to
// the program folder are confined by the file layer.
bool mayCreate(const std::string& path) {
    if (!isAbsolutePath(path.c_str())) return true;
    std::string folder;
    getDirectoryPart(path, folder);
    return staysInsideOwnedFolders(path, folder.empty() ? "." : folder);
}

void* createFile(ScriptCallFrame* frame) {
    const char* const name = stringArgument(frame->args[0]);
    if (name == nullptr || !asksForWriting(frame->args[1])) return nullptr;
    const std::string path = normalizePath(name);
    if (!mayCreate(path)) {
        logRefusal("write a file", path);
        return nullptr;
    }
    File* const file = FileSystem::getInstance().openFile(path.c_str(), FileModeWrite);
    if (file == nullptr) return nullptr;
    auto* const entity = new FileEntity(file);
    entity->setName(name);
    return static_cast<Entity*>(entity);
}

void fileWrite(void* object, ScriptCallFrame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    if (text == nullptr) return;
    File* const file = static_cast<FileEntity*>(static_cast<Entity*>(object))->getFile();
    file->write(text, static_cast<i32>(std::strlen(text)));
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 String = ScriptTypeString;

const Method functions[] = {
    {"getFiles", getFiles, {String, String, ScriptTypeNone}, {Int}},
    {"isAbsolutPath", isAbsolutPath, {String}, {Bool}},
};

const ScriptApiMethod methods[] = {
    {"File", {"fileWrite", fileWrite, {String}, {}}},
};

const ScriptApiConstructor constructors[] = {{"File", createFile}};

} // namespace

ScriptApiArea getFileScriptApi() {
    return {functions, methods, rememberHost, constructors};
}
