#pragma once

#include "base/audio/StreamChunk.h"
#include "base/audio/XAudioSource.h"
#include "platform/xaudio2/VoiceTypes.h"

#include <list>

class IStreamedData;

// A source of the XAudio2 device that plays a stream: the main thread decodes chunks ahead
// (at most six) and submits them (at most six) to the voice, one of each per frame; the
// mixer thread marks the chunks it has played, which the next frame frees.
//
// Loop counts mean what they mean on the OpenAL device: 0 plays for ever, n plays n times.
// Every play starts at the stream's first frame.
class XAudioStreamedSource : public XAudioSource, public VoiceCallback {
public:
    static constexpr u32 MaxDecodedChunks = 6;
    static constexpr u32 MaxSubmittedChunks = 6;

    // Decodes the first chunk at once.
    XAudioStreamedSource(XAudioDevice* device, const AudioSourceDesc& desc);
    ~XAudioStreamedSource() override;

    void play(f32 gain, f32 pitch, u32 loops, f32 startOffset) override;
    // Also frees the chunks the voice held.
    void stop() override;
    void updateStreaming() override;
    // Mixer thread: the chunk given as context has been played.
    void onBufferEnd(void* context) override;

    const std::list<StreamChunk>& getChunks() const { return chunks; }
    u32 getDecodedCount() const { return decodedCount; }
    u32 getSubmittedCount() const { return submittedCount; }
    bool hasEnded() const { return endOfStream; }

private:
    // Back to the stream's first frame with no chunks, and one chunk decoded.
    void restartStream();
    void decodeChunk();
    bool submitChunk();
    void reapChunks();
    // Frees the chunks given to a voice that no longer exists.
    void dropSubmittedChunks();

    IStreamedData* const stream;
    const u32 chunkSize;
    std::list<StreamChunk> chunks; // in decoding order
    u32 decodedCount = 0;
    u32 submittedCount = 0;
    u32 loopsLeft = 0;
    bool loopForever = false;
    bool endOfStream = false;
    bool fresh = true; // nothing of the stream has been submitted since it was rewound
    u32 nextSequence = 0;
};
