#pragma once

#include "base/audio/OpenALAudioBaseBuffer.h"

class IStreamedData;

// A handle on a stream it does not own; its source holds the AL buffers.
class OpenALAudioStreamedBuffer : public OpenALAudioBaseBuffer {
public:
    OpenALAudioStreamedBuffer(OpenALAudioDevice* device, const AudioBufferDesc& desc);
    ~OpenALAudioStreamedBuffer() override;

    IStreamedData* getStream() const { return stream; }

private:
    IStreamedData* stream;
};
