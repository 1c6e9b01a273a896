/*
 * Copies the format and rate out of the descriptor and leaves the rest; the public constructor
 * marks the buffer unstreamed.
 */
#include "base/audio/NullAudioBuffer.h"

#include "base/audio/AudioBufferDesc.h"

NullAudioBuffer::NullAudioBuffer(const AudioBufferDesc& desc) : NullAudioBuffer(desc, false) {}

NullAudioBuffer::NullAudioBuffer(const AudioBufferDesc& desc, bool streamed)
    : format(desc.format), frequency(desc.frequency), streamed(streamed) {}
