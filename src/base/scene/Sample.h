#pragma once

#include "base/core/Entity.h"
#include "base/core/Streamable.h"
#include "base/scene/IAudioSource.h"
#include "base/util/MathTypes.h"

#include <memory>
#include <string>

class SampleChunk;

// One playable sound: a shared chunk of decoded sound, a device source over the chunk's
// buffer, and the settings a new source receives. Scripts create samples directly; every
// AudioSource node owns one.
class Sample : public Entity, public Streamable {
public:
    static constexpr u32 ScriptClassId = 10;

    explicit Sample(const char* name);
    ~Sample() override;

    // Loads the file's shared chunk (once per sample). With a queue the device work is left
    // to the main thread, after the chunk's; without one the source is created now on the
    // current audio device. Logs and returns false when it cannot.
    bool load(const char* fileName, bool positional, StreamQueue* queue);
    // A new sample loaded from the same file with the same settings; unloaded (logged)
    // when that fails.
    Sample* clone() const;

    // Creates the source on the audio device, streaming the chunk in first when it has
    // not been yet. Without a device or a decoded sound the sample stays silent.
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;

    // Play position in milliseconds; 0 without a source.
    f32 getPlayOffset() const;

    IAudioSource* getSource() const { return source.get(); }
    // Installs a device source for a loaded sample.
    void setSource(std::unique_ptr<IAudioSource> newSource);
    bool isLoaded() const { return loaded; }
    bool isPositional() const { return positional; }
    const std::string& getFileName() const { return fileName; }

    // What a new source receives. Velocity in units per second.
    Vector3 position = {0.0f, 0.0f, 0.0f};
    Vector3 direction = {0.0f, 0.0f, 0.0f};
    Vector3 velocity = {0.0f, 0.0f, 0.0f};
    f32 innerRange = 0.0f;
    f32 range = 0.0f;
    f32 gain = 1.0f;
    f32 pitch = 1.0f;

private:
    void releaseChunk();

    SampleChunk* chunk = nullptr;
    std::unique_ptr<IAudioSource> source;
    bool loaded = false;
    bool positional = true;
    std::string fileName;
};
