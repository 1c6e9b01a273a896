#pragma once

#include "base/core/Entity.h"
#include "base/core/Streamable.h"
#include "base/scene/IAudioSource.h"
#include "base/util/MathTypes.h"

#include <memory>
#include <string>

// A sound sample and the device source that plays it. Until an audio device is created the
// sample keeps its file and settings but gets no source.
class Sample : public Entity, public Streamable {
public:
    static constexpr u32 ScriptClassId = 10;

    explicit Sample(const char* name);

    // Loads file into sample with a positional source when positional is set. Logs and
    // returns false when it cannot, leaving the sample without a source.
    static bool load(Sample* sample, const char* fileName, bool positional, StreamQueue* queue);
    // A new sample loaded from the same file with the same settings; it has no source
    // (logged) when that fails.
    static Sample* clone(const Sample* sample);

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;

    IAudioSource* getSource() const { return source.get(); }
    // Installs the device source of a loaded sample.
    void setSource(std::unique_ptr<IAudioSource> newSource);
    bool isLoaded() const { return loaded; }
    const std::string& getFileName() const { return fileName; }

    Vector3 position = {0.0f, 0.0f, 0.0f};
    Vector3 velocity = {0.0f, 0.0f, 0.0f};
    f32 innerRange = 0.0f;
    f32 range = 0.0f;
    f32 gain = 1.0f;
    f32 pitch = 1.0f;

private:
    std::unique_ptr<IAudioSource> source;
    bool loaded = false;
    bool positional = false;
    std::string fileName;
};
