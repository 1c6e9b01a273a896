/*
 * Plays a queue of PCM buffers, resampled by linear interpolation and added to a float mix.
 * Setters check their values and hand them to the engine with an operation set; the apply methods
 * write the fields that mix reads. The position counts source frames within the front buffer, and
 * what runs past its end carries over into the next pass or buffer. Submitting and the getters
 * take the engine's lock, while mix and the apply methods take none themselves.
 */
#include "platform/xaudio2/SourceVoice.h"

#include "platform/xaudio2/VoiceEngine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr f64 FractionScale = 4294967296.0; // positions are 32.32 fixed point
constexpr f32 FractionToFloat = 1.0f / 4294967296.0f;

// Samples are mixed in the units of 16-bit PCM.
f32 sampleValue(u8 value) {
    // Unsigned 8-bit PCM is silent at 128: 128 gives 0, 0 gives -32768 and 255 gives 32512.
    return (static_cast<f32>(value) - 128.0f) * 256.0f;
}
f32 sampleValue(i16 value) {
    return static_cast<f32>(value);
}

f32 fractionOf(u64 position) {
    // The cast to u32 drops the whole frames and keeps the fraction: 0x80000000 becomes 0.5.
    return static_cast<f32>(static_cast<u32>(position)) * FractionToFloat;
}

// Linear interpolation between each frame and the next, spread by the gains.
template <typename Sample, u32 Channels, typename Gains>
void mixFrames(const u8* data, u64 position, u64 step, u32 count, f32* out, u32 outputChannels,
               const Gains& gains) {
    const auto* const samples = reinterpret_cast<const Sample*>(data);
    for (u32 i = 0; i < count; ++i, position += step, out += outputChannels) {
        const size_t index = static_cast<size_t>(position >> 32) * Channels;
        const f32 fraction = fractionOf(position);
        for (u32 c = 0; c < Channels; ++c) {
            const f32 a = sampleValue(samples[index + c]);
            // Reads one frame past the index, so the caller must keep every position of the run
            // before the last frame.
            const f32 b = sampleValue(samples[index + Channels + c]);
            const f32 value = a + (b - a) * fraction;
            for (u32 d = 0; d < outputChannels; ++d)
                out[d] += value * gains.level[c][d];
        }
    }
}

} // namespace

SourceVoice::SourceVoice(VoiceEngine& engine, const WaveFormat& format, f32 maxFrequencyRatio,
                         VoiceCallback* callback, u32 outputChannels)
    : engine(engine), format(format), maxFrequencyRatio(maxFrequencyRatio), callback(callback),
      outputChannels(outputChannels) {
    resetMatrix();
}

// Mono reaches the front pair at full level, stereo keeps its sides (and halves into mono).
void SourceVoice::resetMatrix() {
    const u32 sources = format.channels;
    const auto set = [&](u32 source, u32 destination, f32 level) {
        // Levels lie in one row per destination: for a stereo source, source 1 into destination 0
        // is entry 1.
        matrix[destination * sources + source] = level;
    };
    if (sources == 1) {
        for (u32 d = 0; d < std::min(outputChannels, 2u); ++d)
            set(0, d, 1.0f);
    } else if (outputChannels == 1) {
        set(0, 0, 0.5f);
        set(1, 0, 0.5f);
    } else {
        set(0, 0, 1.0f);
        set(1, 1, 1.0f);
    }
}

bool SourceVoice::submitBuffer(const VoiceBuffer& buffer) {
    const u32 frames = buffer.bytes / format.blockAlign();
    // An empty buffer may be queued, but not with loops: an endless one would never advance the
    // position and would hold mix in its loop.
    if ((frames > 0 && buffer.data == nullptr) || (frames == 0 && buffer.loopCount != 0))
        return false;
    const std::lock_guard guard(engine.getLock());
    // The samples are not copied, so they must stay readable until the buffer leaves the queue.
    queue.push_back({buffer, frames, buffer.loopCount});
    return true;
}

void SourceVoice::start(u32 operationSet) {
    engine.queueRunning(this, operationSet, true);
}

void SourceVoice::stop(u32 operationSet) {
    engine.queueRunning(this, operationSet, false);
}

bool SourceVoice::setVolume(f32 newVolume, u32 operationSet) {
    if (!std::isfinite(newVolume)) return false;
    engine.queueVolume(this, operationSet, newVolume);
    return true;
}

bool SourceVoice::setFrequencyRatio(f32 ratio, u32 operationSet) {
    // Any finite ratio is accepted here; mix brings it into range when it plays.
    if (!std::isfinite(ratio)) return false;
    engine.queueFrequencyRatio(this, operationSet, ratio);
    return true;
}

bool SourceVoice::setOutputMatrix(u32 sourceChannels, u32 destinationChannels, const f32* levels,
                                  u32 operationSet) {
    if (sourceChannels != format.channels || destinationChannels != outputChannels) return false;
    const u32 count = sourceChannels * destinationChannels;
    if (!std::all_of(levels, levels + count, [](f32 level) { return std::isfinite(level); }))
        return false;
    // The copy frees the caller's array on return; entries beyond the used levels stay zero.
    Matrix levelsCopy{};
    std::copy_n(levels, count, levelsCopy.begin());
    engine.queueOutputMatrix(this, operationSet, levelsCopy);
    return true;
}

VoiceState SourceVoice::getState() const {
    // One lock covers both values, so the played count and queue length belong to the same moment.
    const std::lock_guard guard(engine.getLock());
    return {samplesPlayed, static_cast<u32>(queue.size())};
}

f32 SourceVoice::getVolume() const {
    const std::lock_guard guard(engine.getLock());
    return volume;
}

f32 SourceVoice::getFrequencyRatio() const {
    const std::lock_guard guard(engine.getLock());
    return frequencyRatio;
}

SourceVoice::Matrix SourceVoice::getOutputMatrix() const {
    const std::lock_guard guard(engine.getLock());
    return matrix;
}

bool SourceVoice::isRunning() const {
    const std::lock_guard guard(engine.getLock());
    return running;
}

void SourceVoice::destroy() {
    engine.destroyVoice(this);
}

void SourceVoice::applyRunning(bool run) {
    // Stopping leaves the queue and position alone, so a later start resumes where playback left
    // off.
    running = run;
}

void SourceVoice::applyVolume(f32 newVolume) {
    volume = newVolume;
}

void SourceVoice::applyFrequencyRatio(f32 ratio) {
    frequencyRatio = ratio;
}

void SourceVoice::applyOutputMatrix(const Matrix& levels) {
    matrix = levels;
}

SourceVoice::Gains SourceVoice::currentGains() const {
    Gains gains{};
    for (u32 s = 0; s < format.channels; ++s)
        for (u32 d = 0; d < outputChannels; ++d)
            gains.level[s][d] = matrix[d * format.channels + s] * volume;
    return gains;
}

void SourceVoice::mix(f32* out, u32 frames, u32 outputRate, std::vector<EndedBuffer>& ended) {
    if (!running) return;
    // A ratio below the floor plays at the floor.
    const f32 ratio = frequencyRatio >= VoiceMinFrequencyRatio
                          ? std::min(frequencyRatio, maxFrequencyRatio)
                          : VoiceMinFrequencyRatio;
    // Source frames per output frame, in fixed point: ratio 1 at 44100 Hz into 48000 Hz steps by
    // 0.91875.
    const u64 step = static_cast<u64>(
        std::llround(static_cast<f64>(ratio) * format.sampleRate / outputRate * FractionScale));
    const Gains gains = currentGains();
    u32 done = 0;
    // When the queue runs dry the rest of the output is left as it was, and the voice stays
    // running for the next buffer.
    while (done < frames && !queue.empty()) {
        // Checked before any sample is read; a large step can pass several short buffers, each
        // finished in turn.
        if ((position >> 32) >= queue.front().frames) {
            finishPass(ended);
            continue;
        }
        f32* const at = out + static_cast<size_t>(done) * outputChannels;
        const u32 mixed = mixInside(at, frames - done, step, gains);
        if (mixed > 0) {
            done += mixed;
            continue;
        }
        mixAtEdge(at, step, gains);
        ++done;
    }
}

void SourceVoice::finishPass(std::vector<EndedBuffer>& ended) {
    Queued& front = queue.front();
    // Keeps the overshoot so that joins do not shift the pitch or timing: 10.5 in a buffer of 10
    // frames becomes 0.5 in what follows.
    position -= static_cast<u64>(front.frames) << 32;
    if (front.loopsLeft == VoiceLoopInfinite) return;
    // The count is of repeats after the first pass: 2 plays the buffer three times.
    if (front.loopsLeft > 0) {
        --front.loopsLeft;
        return;
    }
    // The callback is not called here, only noted for mix's caller, with the context read before
    // the buffer is popped.
    if (callback != nullptr) ended.push_back({callback, front.buffer.context});
    queue.pop_front();
}

u32 SourceVoice::mixInside(f32* out, u32 count, u64 step, const Gains& gains) {
    const Queued& front = queue.front();
    // Cannot wrap below zero, because mix has already finished empty buffers.
    const u64 last = static_cast<u64>(front.frames - 1) << 32;
    if (position >= last) return 0;
    // Rounds up to count the output frames that start before the last source frame: from 0 to 9 in
    // steps of 2 there are five, at 0, 2, 4, 6 and 8. The step must not be zero.
    const u32 frames = static_cast<u32>(std::min<u64>((last - position + step - 1) / step, count));
    const u8* const data = front.buffer.data;
    const bool wide = format.bitsPerSample == 16;
    if (format.channels == 1) {
        if (wide)
            mixFrames<i16, 1>(data, position, step, frames, out, outputChannels, gains);
        else
            mixFrames<u8, 1>(data, position, step, frames, out, outputChannels, gains);
    } else if (wide) {
        mixFrames<i16, 2>(data, position, step, frames, out, outputChannels, gains);
    } else {
        mixFrames<u8, 2>(data, position, step, frames, out, outputChannels, gains);
    }
    advance(step, frames);
    return frames;
}

// The last frame of a buffer leans on the first of its next pass, or of the next buffer,
// or on itself when nothing follows.
void SourceVoice::mixAtEdge(f32* out, u64 step, const Gains& gains) {
    const Queued& front = queue.front();
    f32 a[VoiceMaxSourceChannels] = {};
    f32 b[VoiceMaxSourceChannels] = {};
    frameAt(front, static_cast<u32>(position >> 32), a);
    // A next buffer without frames has nothing to read, so the last frame is then held.
    if (front.loopsLeft > 0)
        frameAt(front, 0, b);
    else if (queue.size() > 1 && queue[1].frames > 0)
        frameAt(queue[1], 0, b);
    else
        std::copy(a, a + VoiceMaxSourceChannels, b);
    const f32 fraction = fractionOf(position);
    for (u32 c = 0; c < format.channels; ++c) {
        const f32 value = a[c] + (b[c] - a[c]) * fraction;
        for (u32 d = 0; d < outputChannels; ++d)
            out[d] += value * gains.level[c][d];
    }
    advance(step, 1);
}

void SourceVoice::advance(u64 step, u32 count) {
    const u64 before = position >> 32;
    position += step * count;
    // Counts the whole source frames crossed, repeats included: going from 0.75 to 2.25 adds 2.
    // Since finishPass takes off whole frames only, no fraction is lost between calls.
    samplesPlayed += (position >> 32) - before;
}

void SourceVoice::frameAt(const Queued& queued, u32 index, f32* samples) const {
    // Channels are interleaved: frame 3 of a stereo buffer starts at sample 6.
    const size_t first = static_cast<size_t>(index) * format.channels;
    for (u32 c = 0; c < format.channels; ++c) {
        samples[c] = format.bitsPerSample == 16
                         ? sampleValue(reinterpret_cast<const i16*>(queued.buffer.data)[first + c])
                         : sampleValue(queued.buffer.data[first + c]);
    }
}
