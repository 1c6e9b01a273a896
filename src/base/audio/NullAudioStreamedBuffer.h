#pragma once

#include "base/audio/NullAudioBuffer.h"

class IStreamedData;

// A null buffer over a stream it does not own.
class NullAudioStreamedBuffer : public NullAudioBuffer {
public:
    explicit NullAudioStreamedBuffer(const AudioBufferDesc& desc);

    IStreamedData* getStream() const { return stream; }

private:
    IStreamedData* stream;
};
