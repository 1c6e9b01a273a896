#pragma once

#include "base/audio/OpenALAudioBaseBuffer.h"

// One AL buffer holding a whole sample, counted in the device's buffer memory.
class OpenALAudioStaticBuffer : public OpenALAudioBaseBuffer {
public:
    OpenALAudioStaticBuffer(OpenALAudioDevice* device, const AudioBufferDesc& desc);
    ~OpenALAudioStaticBuffer() override;
};
