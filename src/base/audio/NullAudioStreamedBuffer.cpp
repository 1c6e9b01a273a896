/*
 * Passes true to the base, which is how the device recognises this type.
 */
#include "base/audio/NullAudioStreamedBuffer.h"

#include "base/audio/AudioBufferDesc.h"

NullAudioStreamedBuffer::NullAudioStreamedBuffer(const AudioBufferDesc& desc)
    : NullAudioBuffer(desc, true), stream(desc.stream) {}
