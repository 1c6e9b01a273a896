#pragma once

#include "base/audio/IAudioDevice.h"
#include "platform/xaudio2/SpatialAudio.h"
#include "platform/xaudio2/VoiceEngine.h"

#include <memory>
#include <string>
#include <vector>

class MasteringVoice;
class XAudioSource;

// The second audio device: every source plays on a voice of its own in the voice engine,
// placed by the spatial calculation. update() recomputes volume, pitch and placement of
// every source and commits them together; streamed sources are fed there too.
class XAudioDevice : public IAudioDevice {
public:
    static constexpr u32 MaxActiveSources = 64;
    static constexpr f32 SpeedOfSound = 343.5f;
    // The operation set of the per-frame voice changes.
    static constexpr u32 FrameOperationSet = 1;

    // Opens the engine and its mastering voice, logging what it found; hasFailed tells
    // when either could not be made.
    XAudioDevice();
    // Buffers and sources must be deleted first.
    ~XAudioDevice() override;

    IAudioBuffer* createBuffer(const AudioBufferDesc& desc) override;
    IAudioSource* createSource(const AudioSourceDesc& desc) override;
    void setListenerPosition(const f32* position) override;
    void setListenerVelocity(const f32* velocity) override;
    void setListenerOrientation(const f32* forwardAndUp) override;
    const char* getVendor() override { return "Microsoft"; }
    const char* getRenderer() override { return name.c_str(); }
    void getVersion(int* major, int* minor) override;
    u32 getNumSources() override { return static_cast<u32>(sources.size()); }
    u32 getMaxSources() override { return 4294967295u; }
    u32 getNumActiveSources() override;
    u32 getMaxActiveSources() override { return MaxActiveSources; }
    u32 getNumBuffers() override { return 0; }
    u32 getMaxBuffers() override { return 0; }
    u32 getNumStreamedBuffers() override { return 0; }
    u32 getMaxStreamedBuffers() override { return 0; }
    u32 getBufferMemory() override { return 0; }
    u32 getMaxBufferMemory() override { return 0; }
    bool hasFailed() override { return failed; }
    u32 getReserved() override { return 0; }
    // Gain and mute take effect at the next update.
    void setMasterGain(f32 gain) override { masterGain = gain; }
    f32 getMasterGain() override { return masterGain; }
    void setMuted(bool mute) override { muted = mute; }
    void update() override;

    // Source side: the engine (null when it failed), the gain in effect, the placement.
    VoiceEngine* getEngine() const { return engine.get(); }
    f32 getEffectiveMasterGain() const { return muted ? 0.0f : masterGain; }
    const SpatialListener& getListener() const { return listener; }
    const SpatialAudio& getSpatialAudio() const { return spatial; }
    u32 getOutputChannels() const { return details.outputChannels; }
    void commitChanges(u32 operationSet);
    void sourceDeleted(XAudioSource* source);

private:
    bool open();
    void readDeviceDetails();

    std::vector<XAudioSource*> sources; // in creation order
    std::unique_ptr<VoiceEngine> engine;
    MasteringVoice* mastering = nullptr;
    std::string name = "XAudioDevice: (unknown)";
    bool failed = false;
    f32 masterGain = 1.0f;
    bool muted = false;
    OutputDeviceDetails details;
    SpatialAudio spatial{0, SpeedOfSound};
    SpatialListener listener;
};
