/*
 * Plays one buffer through a voice that is built anew for each play. Playing hands the voice its
 * data, writes volume, pitch and placement into it, commits them and only then starts it. Gain,
 * pitch, range and emitter are kept in the source, so they outlast the voice and are applied again
 * to the next one. Without a voice the playing flag is false, and pause, resume and apply3D do
 * nothing.
 */
#include "base/audio/XAudioSource.h"

#include "base/audio/AudioSourceDesc.h"
#include "base/audio/XAudioBuffer.h"
#include "base/audio/XAudioDevice.h"
#include "platform/xaudio2/SourceVoice.h"
#include "platform/xaudio2/SpatialAudio.h"

namespace {

// Fixed when the voice is made, this ceiling has to cover pitch times Doppler factor: 1.5 × 1.5 =
// 2.25 already lies beyond it.
constexpr f32 MaxFrequencyRatio = 2.0f;

Vector3 vectorOf(const f32* values) {
    return {values[0], values[1], values[2]};
}

} // namespace

XAudioSource::XAudioSource(XAudioDevice* device, const AudioSourceDesc& desc)
    : device(device), buffer(static_cast<XAudioBuffer*>(desc.buffer)),
      positional(desc.positional) {
    // A null buffer is accepted: createVoice then returns false and play ends without a voice.
    if (buffer != nullptr) emitter.channelCount = buffer->getWaveFormat().channels;
}

XAudioSource::~XAudioSource() {
    destroyVoice();
    device->sourceDeleted(this);
}

IAudioBuffer* XAudioSource::getBuffer() const {
    return buffer;
}

XAudioSource::DistanceCurve XAudioSource::makeDistanceCurve(f32 inner, f32 outer) {
    const f32 d = outer - inner;
    // With inner 1 and outer 10, d is 9 and the points lie at distances 0, 1, 3.25, 5.5, 7.75 and
    // 10.
    return {{{0.0f, 1.0f},
             {inner, 1.0f},
             {inner + d * 0.25f, 0.17391304f},
             {inner + d * 0.5f, 0.0952381f},
             {inner + d * 0.75f, 0.06557377f},
             {inner + d, 0.05f}}};
}

bool XAudioSource::createVoice(VoiceCallback* callback) {
    VoiceEngine* const engine = device->getEngine();
    if (engine == nullptr || buffer == nullptr) return false;
    voice = engine->createSourceVoice(buffer->getWaveFormat(), MaxFrequencyRatio, callback);
    return voice != nullptr;
}

void XAudioSource::play(f32 newGain, f32 newPitch, u32 loop, f32) {
    if (voice != nullptr) stop();
    if (!createVoice(nullptr)) return;
    VoiceBuffer whole;
    whole.data = buffer->getData();
    whole.bytes = buffer->getDataSize();
    whole.endOfStream = true;
    whole.loopCount = loop != 0 ? VoiceLoopInfinite : 0;
    if (!voice->submitBuffer(whole)) {
        // Destroys the voice just made, so a refused buffer leaves neither a voice nor a set
        // playing flag.
        stop();
        return;
    }
    startVoice(newGain, newPitch);
}

void XAudioSource::startVoice(f32 newGain, f32 newPitch) {
    gain = newGain;
    pitch = newPitch;
    apply3D(XAudioDevice::FrameOperationSet, device->getEffectiveMasterGain(),
            device->getListener(), device->getSpatialAudio());
    // Committed before the start, so that the first samples are already heard with these values.
    // resume does start the voice, because playing is false for a newly made one.
    device->commitChanges(XAudioDevice::FrameOperationSet);
    resume();
}

void XAudioSource::apply3D(u32 operationSet, f32 masterGain, const SpatialListener& listener,
                           const SpatialAudio& spatial) {
    if (voice == nullptr) return;
    voice->setVolume(gain * masterGain, operationSet);
    // Past this test the range exceeds the inner range, so the curve's last four distances rise
    // strictly.
    if (!positional || range <= innerRange) {
        voice->setFrequencyRatio(pitch, operationSet);
        return;
    }
    const DistanceCurve curve = makeDistanceCurve(innerRange, range);
    const u32 outputs = device->getOutputChannels();
    const SpatialResult placed = spatial.calculate(listener, emitter, curve, outputs);
    voice->setOutputMatrix(emitter.channelCount, outputs, placed.matrix.data(), operationSet);
    voice->setFrequencyRatio(placed.dopplerFactor * pitch, operationSet);
}

u32 XAudioSource::getSampleOffset() {
    return voice != nullptr ? static_cast<u32>(voice->getState().samplesPlayed) : 0;
}

void XAudioSource::pause() {
    if (voice == nullptr || !playing) return;
    voice->stop();
    playing = false;
}

void XAudioSource::resume() {
    if (voice == nullptr || playing) return;
    voice->start();
    playing = true;
}

void XAudioSource::stop() {
    pause();
    destroyVoice();
}

void XAudioSource::destroyVoice() {
    if (voice == nullptr) return;
    voice->destroy();
    voice = nullptr;
    playing = false;
}

void XAudioSource::setPosition(const f32* position) {
    if (position != nullptr) emitter.position = vectorOf(position);
}

void XAudioSource::setVelocity(const f32* velocity) {
    if (velocity != nullptr) emitter.velocity = vectorOf(velocity);
}

void XAudioSource::setDirection(const f32* direction) {
    if (direction != nullptr) emitter.forward = vectorOf(direction);
}

void XAudioSource::setRange(f32 inner, f32 outer) {
    innerRange = inner;
    range = outer;
}
