/*
 * Uploads a whole sample into one AL buffer and reports its size to the device, then gives the
 * same size back on deletion.
 */
#include "base/audio/OpenALAudioStaticBuffer.h"

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/OpenALAudioDevice.h"
#include "base/audio/OpenALErrors.h"

OpenALAudioStaticBuffer::OpenALAudioStaticBuffer(OpenALAudioDevice* device,
                                                 const AudioBufferDesc& desc)
    : OpenALAudioBaseBuffer(device, Static, desc) {
    // Drops older errors, so the check below judges only this upload.
    alGetError();
    alGenBuffers(1, &alBuffer);
    if (alIsBuffer(alBuffer))
        alBufferData(alBuffer, static_cast<ALenum>(getFormat()), desc.data,
                     static_cast<ALsizei>(desc.dataSize), static_cast<ALsizei>(desc.frequency));
    // Only data the device took counts as held, so the memory counter balances.
    if (!alFailed("Error: Creating Sound buffer (OpenAL)\n")) dataSize = desc.dataSize;
    // Counted even when the upload failed, then with 0 bytes, because the destructor always counts
    // one buffer down.
    device->staticBufferCreated(dataSize);
}

OpenALAudioStaticBuffer::~OpenALAudioStaticBuffer() {
    if (alBuffer != 0) {
        // AL refuses to delete a buffer that is still attached to a source, so the sources using
        // it must go first.
        alDeleteBuffers(1, &alBuffer);
        alFailed("Error: Deleting buffer (OpenAL)\n");
    }
    device->staticBufferDeleted(dataSize);
}
