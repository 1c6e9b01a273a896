/*
 * Keeps one video's decoder, sound queue and texture in step with a clock. play makes a step due
 * and update then has to be called regularly, since it runs at most one step a call. A step gives
 * the decoder the sound's position, decodes one frame period of sound with the pictures up to that
 * position, queues the sound for the audio device and uploads the newest picture. The step in
 * which the decoder finds no more sound ends playback, and update then empties the queue.
 */
#include "base/video/VideoPlayer.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/IAudioSource.h"
#include "base/render/RenderSettings.h"
#include "base/util/PerformanceCounter.h"
#include "base/video/VideoSettings.h"
#include "base/video/theora/TheoraVideoDecoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

f64 performanceCounterMilliseconds() {
    return ticksToMilliseconds(readPerformanceCounter());
}

// Shared by all players, so setClock changes the time base of those already playing too.
VideoPlayer::Clock currentClock = performanceCounterMilliseconds;

} // namespace

void VideoPlayer::setClock(Clock clock) {
    currentClock = clock != nullptr ? clock : performanceCounterMilliseconds;
}

// ---- StreamedData ----

VideoPlayer::StreamedData::StreamedData(u32 chunkSize) : chunkSize(chunkSize) {}

void VideoPlayer::StreamedData::assertOwnerThread() const {
    assert(std::this_thread::get_id() == owner && "video sound chunks used off the main thread");
}

bool VideoPlayer::StreamedData::isReady() {
    return chunks.size() >= ChunksPerRead;
}

int VideoPlayer::StreamedData::read(int bytes, void* destination) {
    assertOwnerThread();
    u8* const out = static_cast<u8*>(destination);
    // A negative request counts as 0. With chunks of 7056 bytes (44100 Hz stereo at 25 frames per
    // second) the limit is 35280 bytes.
    const u32 wanted = std::min(static_cast<u32>(std::max(bytes, 0)), ChunksPerRead * chunkSize);
    u32 written = 0;
    while (written < wanted && !chunks.empty()) {
        std::vector<u8>& front = chunks.front();
        const u32 n = std::min(wanted - written, static_cast<u32>(front.size()));
        std::memcpy(out + written, front.data(), n);
        written += n;
        // With chunks of 100 bytes, a read of 250 removes two and cuts the third to its last 50
        // bytes, which still count as one chunk in getChunkCount.
        if (n == front.size())
            chunks.pop_front();
        else
            front.erase(front.begin(), front.begin() + n);
    }
    // A queue that runs dry gives silence and still reports the full count, so a shortage does not
    // show up as a short read.
    std::memset(out + written, 0, wanted - written);
    return static_cast<int>(wanted);
}

u32 VideoPlayer::StreamedData::getChunkSize() {
    return ChunksPerRead * chunkSize;
}

void VideoPlayer::StreamedData::append(std::vector<u8> chunk) {
    assertOwnerThread();
    chunks.push_back(std::move(chunk));
}

void VideoPlayer::StreamedData::popFront() {
    assertOwnerThread();
    if (!chunks.empty()) chunks.pop_front();
}

void VideoPlayer::StreamedData::clear() {
    assertOwnerThread();
    chunks.clear();
}

// ---- VideoPlayer ----

VideoPlayer::VideoPlayer(TheoraVideoDecoder* decoderToOwn, bool rewindAtEnd, f32 volume)
    : rewindAtEnd(rewindAtEnd), volume(volume), decoder(decoderToOwn) {
    // Decoding comes first so that uploadFrame below has a picture. The sound of this step waits
    // in the decoder until createAudio queues it.
    decoder->decodeNextFrame();
    const u32 width = decoder->getWidth(), height = decoder->getHeight();
    frameBuffer.resize(std::size_t{width} * height * 4);
    TextureObjectDesc desc;
    const std::vector<u8> black(frameBuffer.size(), 0);
    desc.data = black.data();
    desc.mipmapCount = 0;
    desc.width = width;
    desc.height = height;
    desc.format = PF_BYTE_BGRA32;
    desc.usage = UsageDynamic | UsageWriteOnly;
    if (IRenderDevice* const device = RenderSettings::current().renderDevice)
        texture.reset(device->createTexture(desc));
    uploadFrame();
    createAudio();
}

// Members are destroyed in reverse order of declaration: the source, then its buffer, then the
// StreamedData to which the buffer was given a raw pointer. Reordering the fields would break
// this.
VideoPlayer::~VideoPlayer() = default;

// Mono or stereo sound plays through a streamed source behind 15 chunks of silence.
void VideoPlayer::createAudio() {
    const u32 channels = decoder->getChannels();
    IAudioDevice* const device = VideoSettings::current().audioDevice;
    if (!decoder->hasAudio() || (channels != 1 && channels != 2) || device == nullptr) return;
    hasAudio = true;
    const u32 chunkSize = decoder->getAudioChunkSize();
    streamedData = std::make_unique<StreamedData>(chunkSize);
    AudioBufferDesc bufferDesc;
    bufferDesc.format = channels == 1 ? AudioFormatMono16 : AudioFormatStereo16;
    bufferDesc.frequency = decoder->getAudioRate();
    bufferDesc.channels = channels;
    bufferDesc.stream = streamedData.get();
    audioBuffer.reset(device->createBuffer(bufferDesc));
    // Counted in samples per channel: 15 × 1764 = 26460 at 44100 Hz and 25 frames per second, or
    // 600 ms. stepFrame subtracts it from the source's offset.
    audioLead = LeadChunks * decoder->getSamplesPerFrame();
    for (u32 i = 0; i < LeadChunks; ++i)
        streamedData->append(std::vector<u8>(chunkSize, 0));
    AudioSourceDesc sourceDesc;
    sourceDesc.buffer = audioBuffer.get();
    if (audioBuffer != nullptr) audioSource.reset(device->createSource(sourceDesc));
    queueAudioChunk();
}

u32 VideoPlayer::framePeriodSamples() const {
    return static_cast<u32>(decoder->getAudioRate() / decoder->getFrameRate());
}

f64 VideoPlayer::framePeriod() const {
    return 1000.0 / static_cast<f64>(decoder->getFrameRate());
}

bool VideoPlayer::play() {
    playing = true;
    // A start one period in the past makes a step due at once.
    frameTime = currentClock() - framePeriod();
    // The source is not started yet; force makes stepFrame use its offset anyway instead of
    // trimming the silent lead from the queue.
    update(true);
    if (audioSource != nullptr) audioSource->play(volume, 1.0f, 0, 0.0f);
    return true;
}

void VideoPlayer::update(bool force) {
    if (!playing) return;
    // frameTime moves by one period, not to the present, so lateness is made up by later calls:
    // 100 ms behind with 40 ms periods, this call takes one step and leaves 60 ms.
    if (currentClock() - frameTime >= framePeriod()) {
        stepFrame(force);
        frameTime += framePeriod();
    }
    // Reached with playing false only when the step above has just ended the video, because a
    // stopped player returns at the top.
    if (playing) return;
    if (rewindAtEnd) decoder->setPosition(0.0f);
    if (streamedData != nullptr) streamedData->clear();
}

// One frame period: the sound's position steers the decoder; nothing is decoded while
// more than 20 chunks wait.
void VideoPlayer::stepFrame(bool force) {
    if (hasAudio) {
        if (force || (audioSource != nullptr && audioSource->isPlaying())) {
            const u32 offset = audioSource != nullptr ? audioSource->getSampleOffset() : 0;
            // The position stays 0 while the silent lead plays; then an offset of 30000 with a
            // lead of 26460 gives 3540. Taking the maximum first keeps the unsigned subtraction
            // from wrapping.
            decoder->setAudioPosition(std::max(offset, audioLead) - audioLead);
        } else {
            // With no source playing, the position advances by one period a step and the oldest
            // chunks beyond five are dropped, so that the queue cannot fill up and halt decoding.
            decoder->setAudioPosition(decoder->getAudioPosition() + framePeriodSamples());
            while (streamedData->getChunkCount() > StreamedData::ChunksPerRead)
                streamedData->popFront();
        }
        // playing stays true here, so the next period tries again.
        if (streamedData->getChunkCount() > MaxQueuedChunks) return;
        playing = decoder->decodeNextFrame();
        queueAudioChunk();
    } else {
        // Shown without sound: the clock runs a frame period a step and the decoded sound,
        // which still paces the pictures, is dropped.
        decoder->setAudioPosition(decoder->getAudioPosition() + framePeriodSamples());
        playing = decoder->decodeNextFrame();
        std::vector<u8> dropped(decoder->getAudioChunkSize());
        // The samples must be taken out: with a full period still queued, the next decodeNextFrame
        // would return without decoding.
        decoder->readAudioChunk(dropped.data());
    }
    uploadFrame();
}

// The decoder's place and the queued sound are kept.
void VideoPlayer::stop() {
    if (audioSource != nullptr) audioSource->pause();
    playing = false;
}

bool VideoPlayer::isPlaying() const {
    return playing || (streamedData != nullptr && streamedData->getChunkCount() > 0);
}

void VideoPlayer::setVolume(f32 newVolume) {
    if (audioSource == nullptr) return;
    volume = newVolume;
    audioSource->setGain(volume);
}

f32 VideoPlayer::getDuration() const {
    const f32 frameRate = decoder->getFrameRate();
    // 250 frames at 25 per second give 10000 ms.
    return static_cast<f32>(static_cast<u32>(decoder->getTotalFrameCount())) / frameRate * 1000.0f;
}

f32 VideoPlayer::getCurrentTime() const {
    const f32 frameRate = decoder->getFrameRate();
    return static_cast<f32>(static_cast<u32>(decoder->getFrameCounter())) / frameRate * 1000.0f;
}

bool VideoPlayer::setPosition(f32 fraction) {
    return decoder->setPosition(fraction);
}

void VideoPlayer::uploadFrame() {
    if (!decoder->isFrameReady()) return;
    // Without a texture the picture is still fetched, which clears the decoder's ready flag.
    if (texture == nullptr) {
        decoder->getFrameImage(frameBuffer.data());
        return;
    }
    const u32 width = decoder->getWidth(), height = decoder->getHeight();
    LockedBox box;
    u8* const texels =
        static_cast<u8*>(texture->lock(0, 0, 0, 0, width, height, 0, 1, LockDiscard, &box));
    if (texels == nullptr) return;
    // Rows without padding can be written straight into the texture. A width of 300 needs 1200
    // bytes a row; with a pitch of 1280 the picture goes through frameBuffer and is copied with
    // the right row spacing.
    if (box.rowPitch == width * 4) {
        decoder->getFrameImage(texels);
    } else if (decoder->getFrameImage(frameBuffer.data())) {
        PixelFormatUtil::convertPixelFormat(frameBuffer.data(), PF_BYTE_BGRA32, width * 4, texels,
                                            PF_BYTE_BGRA32, box.rowPitch, width, height, 1);
    }
    texture->unlock(&box);
}

void VideoPlayer::queueAudioChunk() {
    if (!hasAudio) return;
    // Zero-filled, so samples the decoder cannot supply are heard as silence.
    std::vector<u8> chunk(decoder->getAudioChunkSize());
    decoder->readAudioChunk(chunk.data());
    streamedData->append(std::move(chunk));
}
