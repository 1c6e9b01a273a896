/*
 * Reads one chunk at construction and then only notes the loop mode; no further data is pulled
 * from the stream.
 */
#include "base/audio/NullAudioStreamedSource.h"

#include "base/audio/IStreamedData.h"
#include "base/audio/NullAudioDevice.h"
#include "base/audio/NullAudioStreamedBuffer.h"

NullAudioStreamedSource::NullAudioStreamedSource(NullAudioDevice* device,
                                                 NullAudioStreamedBuffer* buffer)
    : NullAudioSource(buffer), device(device) {
    if (buffer == nullptr || buffer->getStream() == nullptr) return;
    stream = buffer->getStream();
    // Zero-filled first, so a short read leaves zeros at the end.
    chunk.assign(stream->getChunkSize(), 0);
    // A chunk size of 0 skips the read altogether.
    if (!chunk.empty()) stream->read(static_cast<int>(chunk.size()), chunk.data());
}

NullAudioStreamedSource::~NullAudioStreamedSource() {
    // The device that made the source, not whichever is current now: the list is its.
    device->removeStreamedSource(this);
}

void NullAudioStreamedSource::play(f32, f32, u32 loop, f32) {
    loopForever = loop == 0;
}
