// Mixing 64 positional voices (mono 16-bit sources at 44100 Hz, pitches 0.5 to 2, around the
// listener) into stereo at 44100 Hz: the XAudio2 device's voice engine, its output paused so
// that the benchmark drives the mixer, side by side with openal-soft mixing the same sources
// through its loopback device (ALC_SOFT_loopback, alcRenderSamplesSOFT). Rates are output
// frames per second.

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioSource.h"
#include "base/audio/XAudioDevice.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Each timed iteration mixes one block of 1024 frames, about 23 ms of sound at 44100 Hz. Voices
// must be at least 2, because pitchOf divides by Voices - 1.
constexpr int Voices = 64;
constexpr int Rate = 44100;
constexpr int BlockFrames = 1024;

// One second of a mono tone with an overtone.
const std::vector<i16>& toneSamples() {
    // Built on the first call and kept until the program ends, so both mixers read the same
    // samples and the pointer handed to a buffer stays valid.
    static const std::vector<i16> samples = [] {
        std::vector<i16> tone(Rate);
        for (int i = 0; i < Rate; ++i) {
            const double t = static_cast<double>(i) / Rate;
            // The two sines add up to at most 11000, well inside the i16 range. Both 440 and 1320
            // Hz fit a whole number of cycles into the second, so a looping voice wraps without a
            // jump.
            tone[i] = static_cast<i16>(8000 * std::sin(2 * M_PI * 440 * t) +
                                       3000 * std::sin(2 * M_PI * 1320 * t));
        }
        return tone;
    }();
    return samples;
}

f32 pitchOf(int voice) {
    // Voice 0 gets 0.5, voice 21 exactly 1.0 and voice 63 gets 2.0, so nearly all voices need
    // resampling.
    return 0.5f + 1.5f * static_cast<f32>(voice) / (Voices - 1);
}

// Around the listener, two to twenty units away.
void positionOf(int voice, f32* position) {
    const f32 angle = 2.0f * static_cast<f32>(M_PI) * static_cast<f32>(voice) / Voices;
    // The distance cycles through eight steps while the angle goes round once: voice 7 is 20 units
    // away, voice 8 is back at 2 units and stands at 45 degrees.
    const f32 distance = 2.0f + 18.0f * static_cast<f32>(voice % 8) / 7.0f;
    position[0] = distance * std::cos(angle);
    position[1] = 0.0f;
    position[2] = distance * std::sin(angle);
}

void countFrames(benchmark::State& state) {
    // kIsRate divides the total of frames by the measured time.
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(BlockFrames) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_XAudioMix64Voices(benchmark::State& state) {
    // Must come before the device is made, since SDL reads the variable when its audio starts; the
    // dummy driver needs no sound card.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    XAudioDevice device;
    if (device.hasFailed()) {
        state.SkipWithError("no voice engine");
        return;
    }
    SDL_PauseAudio(1); // the benchmark is the mixer now
    const std::vector<i16>& tone = toneSamples();
    AudioBufferDesc desc;
    desc.format = AudioFormatMono16;
    desc.frequency = Rate;
    desc.data = tone.data();
    // The size is in bytes: 44100 samples of two bytes give 88200.
    desc.dataSize = static_cast<u32>(tone.size() * 2);
    std::unique_ptr<IAudioBuffer> buffer(device.createBuffer(desc));
    std::vector<std::unique_ptr<IAudioSource>> sources;
    for (int i = 0; i < Voices; ++i) {
        auto& source = sources.emplace_back(device.createSource({buffer.get(), true}));
        f32 position[3];
        positionOf(i, position);
        source->setPosition(position);
        source->setRange(1.0f, 30.0f);
        source->play(1.0f / Voices, pitchOf(i), 1, 0.0f);
    }
    // Runs once, after the sources are set up and outside the timed loop, so the figure covers
    // render alone.
    device.update();
    std::vector<i16> out(BlockFrames * 2);
    for (auto _ : state) {
        device.getEngine()->render(out.data(), BlockFrames, 2, Rate);
        benchmark::DoNotOptimize(out.data());
    }
    countFrames(state);
    // Frees the sources while their buffer still exists; the buffer and then the device follow on
    // return.
    sources.clear();
}

void BM_OpenALLoopbackMix64Voices(benchmark::State& state) {
    // Asked for with a null device, because these extension functions are needed before a device
    // is open.
    const auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    const auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* const device = openLoopback != nullptr ? openLoopback(nullptr) : nullptr;
    if (device == nullptr || render == nullptr) {
        state.SkipWithError("no loopback device");
        return;
    }
    // Pairs of key and value, ended by 0. The format has to agree with the out buffer below: two
    // i16 samples per frame.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,     ALC_SHORT_SOFT,
                                 ALC_FREQUENCY,            Rate,
                                 ALC_MONO_SOURCES,         Voices,
                                 0};
    ALCcontext* const context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    const std::vector<i16>& tone = toneSamples();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * 2),
                 Rate);
    ALuint sources[Voices];
    alGenSources(Voices, sources);
    for (int i = 0; i < Voices; ++i) {
        f32 position[3];
        positionOf(i, position);
        alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
        alSourcefv(sources[i], AL_POSITION, position);
        alSourcef(sources[i], AL_REFERENCE_DISTANCE, 1.0f);
        alSourcef(sources[i], AL_MAX_DISTANCE, 30.0f);
        // Together with the clamped inverse model, reference distance 1 and maximum 30, this
        // rolloff brings the gain down to 1 / (1 + 19/29 * 29) = 0.05 at 30 units.
        alSourcef(sources[i], AL_ROLLOFF_FACTOR, 19.0f / 29.0f);
        alSourcef(sources[i], AL_PITCH, pitchOf(i));
        alSourcef(sources[i], AL_GAIN, 1.0f / Voices);
        alSourcei(sources[i], AL_LOOPING, AL_TRUE);
        alSourcePlay(sources[i]);
    }
    std::vector<i16> out(BlockFrames * 2);
    for (auto _ : state) {
        // A loopback device has no clock of its own, so the voices advance by this call alone. The
        // count is in frames, not samples.
        render(device, out.data(), BlockFrames);
        benchmark::DoNotOptimize(out.data());
    }
    countFrames(state);
    // OpenAL refuses to delete a buffer that a source still holds, so the sources go first; the
    // context is released before it is destroyed, and the device closes last.
    alDeleteSources(Voices, sources);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

BENCHMARK(BM_XAudioMix64Voices);
BENCHMARK(BM_OpenALLoopbackMix64Voices);

} // namespace
