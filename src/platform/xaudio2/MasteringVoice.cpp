/*
 * Opens SDL's audio device as signed 16-bit PCM and passes each block SDL asks for on to the
 * engine to render. The constructor leaves the voice closed when the channel count is out of range
 * or SDL refuses the format.
 */
#include "platform/xaudio2/MasteringVoice.h"

#include "platform/xaudio2/VoiceEngine.h"

#include <SDL.h>

namespace {

constexpr u16 BlockFrames = 1024;

u32 speakerMask(u32 channels) {
    switch (channels) {
    case 1: return 0x4;             // front centre
    case 2: return 0x3;             // front left and right
    case 4: return 0x33;            // and back left and right
    case 6: return 0x3f;            // 5.1
    default: return 0;
    }
}

} // namespace

MasteringVoice::MasteringVoice(VoiceEngine& engine, u32 channels, u32 sampleRate)
    : engine(engine), channels(channels), sampleRate(sampleRate) {
    if (channels == 0 || channels > VoiceMaxOutputChannels) return;
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(sampleRate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<u8>(channels);
    wanted.samples = BlockFrames;
    wanted.callback = &MasteringVoice::fill;
    wanted.userdata = this;
    // Without an obtained record SDL converts to the device's own format itself.
    if (SDL_OpenAudio(&wanted, nullptr) < 0) return;
    open = true;
    char driver[64] = "";
    SDL_AudioDriverName(driver, sizeof driver);
    details = {std::string("SDL ") + driver, speakerMask(channels), channels, sampleRate};
    // SDL opens the device paused, so the callback starts only here, after the fields are filled
    // in.
    SDL_PauseAudio(0);
}

MasteringVoice::~MasteringVoice() {
    // SDL has one such device per process: a voice that failed to open must not close another's.
    if (open) SDL_CloseAudio();
}

void MasteringVoice::destroy() {
    engine.destroyMasteringVoice();
}

void MasteringVoice::fill(void* userdata, u8* stream, int bytes) {
    auto* const voice = static_cast<MasteringVoice*>(userdata);
    // Two bytes per sample: 4096 bytes in stereo are 1024 frames.
    const u32 frames = static_cast<u32>(bytes) / (2 * voice->channels);
    voice->engine.render(reinterpret_cast<i16*>(stream), frames, voice->channels,
                         voice->sampleRate);
}
