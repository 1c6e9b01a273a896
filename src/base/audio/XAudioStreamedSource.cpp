/*
 * Feeds a voice from a list of chunks that move from decoded to submitted to finished. The main
 * thread owns the list and both counters; the mixer thread only changes a chunk's state, so the
 * list needs no lock. Play primes the voice with one chunk, and updateStreaming must then run
 * regularly to keep it supplied.
 */
#include "base/audio/XAudioStreamedSource.h"

#include "base/audio/IStreamedData.h"
#include "base/audio/XAudioBuffer.h"
#include "platform/xaudio2/SourceVoice.h"

XAudioStreamedSource::XAudioStreamedSource(XAudioDevice* device, const AudioSourceDesc& desc)
    : XAudioSource(device, desc), stream(buffer->getStream()), chunkSize(stream->getChunkSize()) {
    // Needs a buffer that has a stream, since the initialisers above call through both pointers.
    decodeChunk();
}

XAudioStreamedSource::~XAudioStreamedSource() {
    // The voice goes first: no chunk may be freed while the mixer can still read it.
    destroyVoice();
}

void XAudioStreamedSource::play(f32 newGain, f32 newPitch, u32 loops, f32) {
    if (voice != nullptr) stop();
    loopForever = loops == 0;
    // Counts the rewinds still to come: 3 loops leave 2, and 1 leaves none. Set before
    // restartStream, whose decoding may already use one up.
    loopsLeft = loopForever ? 0 : loops - 1;
    // A first chunk decoded ahead is reused, unless it already ended the stream: its end mark was
    // set under earlier loop counts.
    if (!fresh || endOfStream) restartStream();
    if (!createVoice(this)) return;
    submitChunk();
    startVoice(newGain, newPitch);
}

void XAudioStreamedSource::restartStream() {
    chunks.clear();
    decodedCount = 0;
    submittedCount = 0;
    endOfStream = false;
    fresh = true;
    stream->rewind();
    decodeChunk();
}

void XAudioStreamedSource::stop() {
    XAudioSource::stop();
    dropSubmittedChunks();
}

void XAudioStreamedSource::dropSubmittedChunks() {
    // Runs once the voice is destroyed, so submitted chunks count as free even if never marked
    // finished.
    chunks.remove_if([](const StreamChunk& chunk) {
        return chunk.state.load(std::memory_order_acquire) != StreamChunk::Decoded;
    });
    submittedCount = 0;
}

void XAudioStreamedSource::decodeChunk() {
    if (endOfStream || chunkSize == 0 || !stream->isReady()) return;
    StreamChunk& chunk = chunks.emplace_back(chunkSize, nextSequence++);
    const int read = stream->read(static_cast<int>(chunkSize), chunk.data.get());
    chunk.bytes = read > 0 ? static_cast<u32>(read) : 0;
    // A short or failed read counts as the stream's end; the chunk keeps what was read, and after
    // a rewind the next one starts at the beginning.
    if (chunk.bytes < chunkSize) {
        if (loopForever || loopsLeft > 0) {
            if (!loopForever) --loopsLeft;
            stream->rewind();
        } else {
            endOfStream = true;
            chunk.endOfStream = true;
        }
    }
    ++decodedCount;
}

bool XAudioStreamedSource::submitChunk() {
    for (StreamChunk& chunk : chunks) {
        if (chunk.state.load(std::memory_order_relaxed) != StreamChunk::Decoded) continue;
        // Marked before the voice has it: the mixer may finish it at once.
        chunk.state.store(StreamChunk::Submitted, std::memory_order_relaxed);
        VoiceBuffer piece;
        piece.data = chunk.data.get();
        piece.bytes = chunk.bytes;
        piece.endOfStream = chunk.endOfStream;
        piece.context = &chunk;
        if (!voice->submitBuffer(piece)) {
            // Back to decoded with the counters untouched, so a later call tries the same chunk
            // again.
            chunk.state.store(StreamChunk::Decoded, std::memory_order_relaxed);
            return false;
        }
        --decodedCount;
        ++submittedCount;
        fresh = false;
        return true;
    }
    return false;
}

void XAudioStreamedSource::reapChunks() {
    chunks.remove_if([this](const StreamChunk& chunk) {
        if (chunk.state.load(std::memory_order_acquire) != StreamChunk::Finished) return false;
        --submittedCount;
        return true;
    });
}

void XAudioStreamedSource::updateStreaming() {
    // Reaping first frees places for this frame's submission, and happens even while paused.
    reapChunks();
    if (voice == nullptr || !playing) return;
    if (decodedCount < MaxDecodedChunks) decodeChunk();
    if (submittedCount < MaxSubmittedChunks) submitChunk();
}

void XAudioStreamedSource::onBufferEnd(void* context) {
    static_cast<StreamChunk*>(context)->state.store(StreamChunk::Finished,
                                                    std::memory_order_release);
}
