#pragma once

#include "base/audio/IAudioDevice.h"

#include <vector>

class NullAudioStreamedSource;

// The silent device of the dedicated server and of machines without sound. It never fails,
// keeps no counters and answers every query with zero or an empty value.
class NullAudioDevice : public IAudioDevice {
public:
    // Writes the sound system report ("Sound System", "  Driver: NULL") to the log.
    NullAudioDevice();
    // The sources are their owners'; they must be deleted first.
    ~NullAudioDevice() override = default;

    IAudioBuffer* createBuffer(const AudioBufferDesc& desc) override;
    IAudioSource* createSource(const AudioSourceDesc& desc) override;
    void setListenerPosition(const f32*) override {}
    void setListenerVelocity(const f32*) override {}
    void setListenerOrientation(const f32*) override {}
    const char* getVendor() override { return "Brennick"; }
    const char* getRenderer() override { return "NullAudioDevice"; }
    void getVersion(int* major, int* minor) override;
    u32 getNumSources() override { return 0; }
    u32 getMaxSources() override { return 0; }
    u32 getNumActiveSources() override { return 0; }
    u32 getMaxActiveSources() override { return 0; }
    u32 getNumBuffers() override { return 0; }
    u32 getMaxBuffers() override { return 0; }
    u32 getNumStreamedBuffers() override { return 0; }
    u32 getMaxStreamedBuffers() override { return 0; }
    u32 getBufferMemory() override { return 0; }
    u32 getMaxBufferMemory() override { return 0; }
    bool hasFailed() override { return false; }
    u32 getReserved() override { return 0; }
    void setMasterGain(f32) override {}
    f32 getMasterGain() override { return 0.0f; }
    void setMuted(bool) override {}
    void update() override {}

    // Called by a streamed source as it is deleted.
    void removeStreamedSource(NullAudioStreamedSource* source);
    u32 getNumStreamedSources() const { return static_cast<u32>(streamedSources.size()); }

private:
    std::vector<NullAudioStreamedSource*> streamedSources;
};
