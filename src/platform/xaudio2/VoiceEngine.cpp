/*
 * Owns the mastering voice and the source voices and mixes them into 16-bit output. Setters reach
 * a voice as Change records through queue, which applies them at once or keeps them until
 * commitChanges names their set. The mixer thread enters through render. One lock covers the voice
 * list, the waiting changes and the whole of a render, so a change lands between blocks, not
 * inside one. A mastering voice has to exist before source voices can be made.
 */
#include "platform/xaudio2/VoiceEngine.h"

#include "platform/xaudio2/MasteringVoice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr u32 DefaultChannels = 2;
constexpr u32 DefaultSampleRate = 44100;

// Clamping comes before the conversion, so a loud mix flattens at the limits instead of wrapping
// round: 40000 becomes 32767.
i16 toSample(f32 value) {
    return static_cast<i16>(std::lrint(std::clamp(value, -32768.0f, 32767.0f)));
}

} // namespace

std::unique_ptr<VoiceEngine> VoiceEngine::create() {
    // Audio that was already running belongs to someone else, and this engine then leaves it
    // running when it ends.
    const bool started = SDL_WasInit(SDL_INIT_AUDIO) == 0;
    if (started && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) return nullptr;
    // SDL starts its audio subsystem even without a driver; it has none then.
    char driver[64];
    if (SDL_AudioDriverName(driver, sizeof driver) == nullptr) {
        if (started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<VoiceEngine>(new VoiceEngine(started));
}

VoiceEngine::VoiceEngine(bool ownsSubsystem) : ownsSubsystem(ownsSubsystem) {}

VoiceEngine::~VoiceEngine() {
    // Goes first: once the output is closed no mixer thread walks the voices, so they can be
    // cleared without the lock. The subsystem stops last.
    destroyMasteringVoice();
    voices.clear();
    if (ownsSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

MasteringVoice* VoiceEngine::createMasteringVoice(u32 channels, u32 sampleRate) {
    if (mastering != nullptr) return nullptr;
    auto voice = std::make_unique<MasteringVoice>(*this, channels != 0 ? channels : DefaultChannels,
                                                  sampleRate != 0 ? sampleRate : DefaultSampleRate);
    // On failure mastering stays null, so a later call can try again.
    if (!voice->isOpen()) return nullptr;
    mastering = std::move(voice);
    return mastering.get();
}

void VoiceEngine::destroyMasteringVoice() {
    // Closing waits for the mixer thread, which takes the lock: it must not be held here.
    mastering.reset();
}

bool VoiceEngine::getDeviceDetails(u32 index, OutputDeviceDetails& details) const {
    if (index != 0 || mastering == nullptr) return false;
    details = mastering->getDetails();
    return true;
}

SourceVoice* VoiceEngine::createSourceVoice(const WaveFormat& format, f32 maxFrequencyRatio,
                                            VoiceCallback* callback) {
    // Written as a negated >= so that a NaN ratio is refused too.
    if (mastering == nullptr || !format.isSupported() ||
        !(maxFrequencyRatio >= VoiceMinFrequencyRatio))
        return nullptr;
    // The voice takes over the output's channel count here, which is why the mastering voice must
    // come first.
    auto voice = std::make_unique<SourceVoice>(*this, format, maxFrequencyRatio, callback,
                                               mastering->getChannels());
    SourceVoice* const made = voice.get();
    const std::lock_guard guard(lock);
    voices.push_back(std::move(voice));
    return made;
}

void VoiceEngine::destroyVoice(SourceVoice* voice) {
    // Declared outside the locked block, so the voice is destroyed after the lock is released and
    // the mixer does not wait for it.
    std::unique_ptr<SourceVoice> doomed;
    {
        const std::lock_guard guard(lock);
        // Waiting changes hold bare pointers; one left behind would make a later commit write to a
        // destroyed voice.
        std::erase_if(changes, [voice](const Change& change) { return change.voice == voice; });
        const auto found = std::find_if(voices.begin(), voices.end(),
                                        [voice](const auto& held) { return held.get() == voice; });
        if (found == voices.end()) return;
        doomed = std::move(*found);
        voices.erase(found);
    }
}

void VoiceEngine::queueVolume(SourceVoice* voice, u32 operationSet, f32 volume) {
    queue({voice, operationSet, ChangeKind::Volume, volume, {}});
}

void VoiceEngine::queueFrequencyRatio(SourceVoice* voice, u32 operationSet, f32 ratio) {
    queue({voice, operationSet, ChangeKind::FrequencyRatio, ratio, {}});
}

void VoiceEngine::queueOutputMatrix(SourceVoice* voice, u32 operationSet,
                                    const SourceVoice::Matrix& matrix) {
    queue({voice, operationSet, ChangeKind::OutputMatrix, 0.0f, matrix});
}

void VoiceEngine::queueRunning(SourceVoice* voice, u32 operationSet, bool running) {
    // The flag travels in the float field; apply reads anything but 0 as running.
    queue({voice, operationSet, ChangeKind::Running, running ? 1.0f : 0.0f, {}});
}

void VoiceEngine::queue(const Change& change) {
    const std::lock_guard guard(lock);
    // An immediate change overtakes waiting ones: volume 0.5 in set 3, then 1.0 at once, plays at
    // 1.0 until set 3 is committed and brings 0.5.
    if (change.operationSet == VoiceCommitNow)
        apply(change);
    else
        changes.push_back(change);
}

// Takes no lock itself: both callers hold it already, and std::mutex must not be locked twice by
// one thread.
void VoiceEngine::apply(const Change& change) {
    switch (change.kind) {
    case ChangeKind::Running: change.voice->applyRunning(change.value != 0.0f); break;
    case ChangeKind::Volume: change.voice->applyVolume(change.value); break;
    case ChangeKind::FrequencyRatio: change.voice->applyFrequencyRatio(change.value); break;
    case ChangeKind::OutputMatrix: change.voice->applyOutputMatrix(change.matrix); break;
    }
}

void VoiceEngine::commitChanges(u32 operationSet) {
    const std::lock_guard guard(lock);
    // The predicate applies each matching change and drops it in the same pass; changes of other
    // sets stay queued.
    std::erase_if(changes, [operationSet](const Change& change) {
        if (change.operationSet != operationSet) return false;
        apply(change);
        return true;
    });
}

void VoiceEngine::render(i16* out, u32 frames, u32 channels, u32 sampleRate) {
    const std::lock_guard guard(lock);
    // Voices add to the buffer, so it must start at zero; with no voice running the block is
    // silence.
    mixBuffer.assign(static_cast<size_t>(frames) * channels, 0.0f);
    for (const auto& voice : voices)
        voice->mix(mixBuffer.data(), frames, sampleRate, ended);
    // Only the finished sum is clamped, so voices may pass the 16-bit range on the way: 30000 +
    // 10000 - 15000 still gives 25000.
    for (size_t i = 0; i < mixBuffer.size(); ++i)
        out[i] = toSample(mixBuffer[i]);
    for (const SourceVoice::EndedBuffer& buffer : ended)
        buffer.callback->onBufferEnd(buffer.context);
    // Emptied for the next block, or the same buffers would be reported again.
    ended.clear();
}
