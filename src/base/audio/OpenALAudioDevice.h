#pragma once

#include "base/audio/IAudioDevice.h"
#include "base/audio/OpenALSourcePool.h"

#include <AL/alc.h>
#include <memory>
#include <vector>

class OpenALAudioBaseSource;
class OpenALAudioStreamedSource;

// The audio device the game plays through, over OpenAL 1.1. At most 512 AL sources exist
// at once (the pool lends them to sources as they start); streamed sources are fed from
// their streams in update().
class OpenALAudioDevice : public IAudioDevice {
public:
    // The kind names the device asked for: 0 "Generic Software", 1 "Generic Hardware", any
    // other the default device. The default device opens whatever the kind: the named
    // devices of other OpenAL implementations do not exist in openal-soft. The device that
    // opened is logged.
    explicit OpenALAudioDevice(u32 kind);
    // Buffers and sources must be deleted first.
    ~OpenALAudioDevice() override;

    IAudioBuffer* createBuffer(const AudioBufferDesc& desc) override;
    IAudioSource* createSource(const AudioSourceDesc& desc) override;
    void setListenerPosition(const f32* position) override;
    void setListenerVelocity(const f32* velocity) override;
    void setListenerOrientation(const f32* forwardAndUp) override;
    const char* getVendor() override;
    const char* getRenderer() override;
    void getVersion(int* major, int* minor) override;
    u32 getNumSources() override { return numSources; }
    u32 getMaxSources() override { return maxSources; }
    u32 getNumActiveSources() override { return pool.getNumActive(); }
    u32 getMaxActiveSources() override;
    u32 getNumBuffers() override { return numBuffers; }
    u32 getMaxBuffers() override { return maxBuffers; }
    u32 getNumStreamedBuffers() override { return numStreamedBuffers; }
    u32 getMaxStreamedBuffers() override { return maxStreamedBuffers; }
    u32 getBufferMemory() override { return bufferMemory; }
    u32 getMaxBufferMemory() override { return maxBufferMemory; }
    bool hasFailed() override { return failed; }
    u32 getReserved() override { return 0; }
    void setMasterGain(f32 gain) override;
    f32 getMasterGain() override;
    void setMuted(bool mute) override;
    void update() override;

    u32 getKind() const { return kind; }
    OpenALSourcePool& getPool() { return pool; }
    // Bookkeeping of the buffers and sources this device made.
    void staticBufferCreated(u32 bytes);
    void staticBufferDeleted(u32 bytes);
    void streamedBufferCreated();
    void streamedBufferDeleted();
    void sourceDeleted(OpenALAudioBaseSource* source);
    void streamedSourceDeleted(OpenALAudioStreamedSource* source);

private:
    bool open();
    void logDeviceReport();
    u32 countMaxSources();
    void addBufferMemory(u32 bytes);

    u32 kind;
    bool initialised = false;
    bool failed = false;
    bool muted = false;
    f32 savedGain = 1.0f;
    u32 numSources = 0, maxSources = 0, maxActiveSources = 0;
    u32 numBuffers = 0, maxBuffers = 0;
    u32 numStreamedBuffers = 0, maxStreamedBuffers = 0;
    u32 bufferMemory = 0, maxBufferMemory = 0;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::vector<OpenALAudioStreamedSource*> streamedSources; // in creation order
    std::vector<OpenALAudioBaseSource*> sources;
    OpenALSourcePool pool;
};

// The maker the device factory calls for the OpenAL device types: type 0 asks for the
// hardware device (kind 1), type 1 for the software device (kind 0), type 2 for the default.
IAudioDevice* makeOpenALAudioDevice(u32 type);
