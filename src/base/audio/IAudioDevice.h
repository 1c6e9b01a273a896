#pragma once

#include "base/util/Types.h"

class IAudioBuffer;
class IAudioSource;
struct AudioBufferDesc;
struct AudioSourceDesc;

// The one sound output of the program. Opening happens in the constructor; a device that
// failed (hasFailed) still answers every call. Main thread only. Buffers and sources are
// the caller's and must be deleted before the device.
class IAudioDevice {
public:
    virtual ~IAudioDevice() = default;
    // A static buffer from the data, or a streamed one when the description has a stream.
    virtual IAudioBuffer* createBuffer(const AudioBufferDesc& desc) = 0;
    // A static or streamed source by the kind of the description's buffer.
    virtual IAudioSource* createSource(const AudioSourceDesc& desc) = 0;
    virtual void setListenerPosition(const f32* position) = 0;
    virtual void setListenerVelocity(const f32* velocity) = 0;        // units per second
    virtual void setListenerOrientation(const f32* forwardAndUp) = 0; // six values
    virtual const char* getVendor() = 0;
    virtual const char* getRenderer() = 0;
    virtual void getVersion(int* major, int* minor) = 0;
    // Counters; the maxima are high-water marks that only grow.
    virtual u32 getNumSources() = 0;
    virtual u32 getMaxSources() = 0;
    virtual u32 getNumActiveSources() = 0;
    virtual u32 getMaxActiveSources() = 0;
    virtual u32 getNumBuffers() = 0;
    virtual u32 getMaxBuffers() = 0;
    virtual u32 getNumStreamedBuffers() = 0;
    virtual u32 getMaxStreamedBuffers() = 0;
    virtual u32 getBufferMemory() = 0; // bytes of PCM held
    virtual u32 getMaxBufferMemory() = 0;
    // Opening the device or a later device call failed.
    virtual bool hasFailed() = 0;
    virtual u32 getReserved() = 0; // 0 in every device
    virtual void setMasterGain(f32 gain) = 0;
    virtual f32 getMasterGain() = 0;
    virtual void setMuted(bool muted) = 0;
    // Per-frame work, once per frame after the listener was set.
    virtual void update() = 0;
};
