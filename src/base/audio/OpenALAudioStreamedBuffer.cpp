/*
 * Holds the stream taken from the description for a streamed source to read, and tells the device
 * of each creation and destruction in matching pairs.
 */
#include "base/audio/OpenALAudioStreamedBuffer.h"

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/OpenALAudioDevice.h"

OpenALAudioStreamedBuffer::OpenALAudioStreamedBuffer(OpenALAudioDevice* device,
                                                     const AudioBufferDesc& desc)
    : OpenALAudioBaseBuffer(device, Streamed, desc), stream(desc.stream) {
    device->streamedBufferCreated();
}

OpenALAudioStreamedBuffer::~OpenALAudioStreamedBuffer() {
    device->streamedBufferDeleted();
}
