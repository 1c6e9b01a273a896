/*
 * Builds silent buffers and sources, picking the streamed variants when the descriptor has a
 * stream. Each streamed source is entered in a list here and takes itself out when it is deleted,
 * so the device must outlive it.
 */
#include "base/audio/NullAudioDevice.h"

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/NullAudioStreamedBuffer.h"
#include "base/audio/NullAudioStreamedSource.h"
#include "base/core/Log.h"
#include "base/util/PointerVector.h"

NullAudioDevice::NullAudioDevice() {
    Log::getInstance().writeText("Sound System\n").writeText("  Driver: NULL\n");
}

IAudioBuffer* NullAudioDevice::createBuffer(const AudioBufferDesc& desc) {
    if (desc.stream != nullptr) return new NullAudioStreamedBuffer(desc);
    return new NullAudioBuffer(desc);
}

IAudioSource* NullAudioDevice::createSource(const AudioSourceDesc& desc) {
    // The cast is unchecked: the buffer must come from a null device. Null is allowed and gives a
    // plain source.
    auto* const buffer = static_cast<NullAudioBuffer*>(desc.buffer);
    // The streamed flag is what makes the second downcast below valid.
    if (buffer == nullptr || !buffer->isStreamed()) return new NullAudioSource(buffer);
    auto* const source =
        new NullAudioStreamedSource(this, static_cast<NullAudioStreamedBuffer*>(buffer));
    streamedSources.push_back(source);
    return source;
}

void NullAudioDevice::getVersion(int* major, int* minor) {
    if (major != nullptr) *major = 0;
    if (minor != nullptr) *minor = 0;
}

void NullAudioDevice::removeStreamedSource(NullAudioStreamedSource* source) {
    eraseFromPointerVector(streamedSources, source);
}
