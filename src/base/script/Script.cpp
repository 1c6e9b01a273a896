/*
 * Runs a script file in the script host. streamIn opens the precompiled variant or else the named
 * file, reads it whole, checks its first bytes and hands the buffer to the host. The streamed flag
 * makes further calls return at once until releaseStreamed clears it; load and unload only switch
 * the loaded flag.
 */
#include "base/script/Script.h"

#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptDesc.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The signature of precompiled Lua chunks: ESC "Lua".
constexpr char PrecompiledSignature[] = "\x1bLua";

struct FileCloser {
    void operator()(File* file) const { delete file; }
};
using FileHandle = std::unique_ptr<File, FileCloser>;

FileHandle openScriptFile(const std::string& name) {
    FileSystem& fileSystem = FileSystem::getInstance();
    const std::string precompiled = Script::precompiledName(name);
    // For a.lua this tries a.luc first and falls back to a.lua; a name without a dot is opened
    // directly.
    if (!precompiled.empty())
        if (File* const file =
                fileSystem.openFile(precompiled.c_str(), FileModeRead, ReadRefusal::Quiet))
            return FileHandle(file);
    return FileHandle(fileSystem.openFile(name.c_str(), FileModeRead));
}

// The whole file; false when it cannot be read completely.
bool readWholeFile(File& file, std::vector<char>& text) {
    const i32 size = file.getSize();
    if (size < 0) return false;
    text.resize(static_cast<size_t>(size));
    return size == 0 || file.read(text.data(), size) == size;
}

bool isPrecompiled(const std::vector<char>& text) {
    // The array's terminating zero is left out, so four bytes are compared.
    const size_t length = sizeof(PrecompiledSignature) - 1;
    return text.size() >= length && std::memcmp(text.data(), PrecompiledSignature, length) == 0;
}

} // namespace

Script::Script(const std::string& name, u32 type, const ScriptDesc* desc, StreamQueue* queue)
    : Resource(name, type, queue), environmentName(desc != nullptr ? desc->environmentName : "") {}

bool Script::load() {
    loaded = true;
    return true;
}

void Script::releaseStreamed() {
    streamed = false;
}

void Script::unload() {
    loaded = false;
}

std::string Script::precompiledName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot) + ".luc";
}

bool Script::streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem* scriptHost) {
    if (streamed) return true;
    if (scriptHost == nullptr) return false;
    const FileHandle file = openScriptFile(getName());
    if (!file) return false;
    std::vector<char> text;
    const bool read = readWholeFile(*file, text);
    loaded = false;
    // A short read would run a cut-off script; the file counts as not found.
    if (!read) return false;
    // The test goes by content, not by name, so a precompiled chunk under a .lua name is refused
    // too unless its file is encrypted.
    if (isPrecompiled(text) && !file->isEncrypted()) {
        Log::getInstance()
            .writeText("Script: Load failed '")
            .writeText(getName().c_str())
            .writeText("'.\n");
        return false;
    }
    failed = !scriptHost->runBuffer(text.data(), text.size(), getName().c_str(),
                                    environmentName.empty() ? nullptr : environmentName.c_str());
    // Set even when the run failed, so a script with an error is not run again; the earlier false
    // returns leave it unset, and a later call tries anew.
    streamed = true;
    return true;
}
