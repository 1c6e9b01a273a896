#pragma once

#include "base/core/Resource.h"

#include <string>

class ScriptDesc;

// A script file as a resource (type 2): nothing happens on the loading thread; the
// main-thread step runs the file, or its precompiled ".luc" variant, once.
// Precompiled chunks are run only when they came out of an encrypted data archive.
class Script : public Resource {
public:
    Script(const std::string& name, u32 type, const ScriptDesc* desc, StreamQueue* queue);

    bool load() override;
    void releaseStreamed() override;
    void unload() override;
    // Runs the file in scriptHost. False when no file could be opened or read, when a
    // precompiled chunk came from anywhere but an encrypted archive, or without a host.
    // An error of the script itself is reported by the host and still counts as streamed.
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;

    const std::string& getEnvironmentName() const { return environmentName; }
    // Whether the run of the file stopped at an error of the script (reported by the host).
    bool hasFailed() const { return failed; }

    // The name of the precompiled variant: the name up to its last '.' plus ".luc"; empty
    // when the name has no '.'.
    static std::string precompiledName(const std::string& name);

private:
    std::string environmentName;
    bool failed = false;
};
