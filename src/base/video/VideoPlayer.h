#pragma once

#include "base/audio/IStreamedData.h"
#include "base/util/Types.h"

#include <deque>
#include <memory>
#include <thread>
#include <vector>

class IAudioBuffer;
class IAudioSource;
class ITextureObject;
class TheoraVideoDecoder;

// Plays a decoded video in real time: a texture always holding the newest picture and, for
// mono or stereo sound, a streamed audio source fed one frame period per step. Each update
// advances at most one frame period; the source's play position decides how far pictures
// are decoded. Uses the engine's render and audio devices. Main thread only.
class VideoPlayer {
public:
    // Milliseconds of a steady clock; tests put their own in place.
    using Clock = f64 (*)();
    static void setClock(Clock clock);

    // The sound of the video in chunks of one frame period, oldest first, read by the audio
    // device five at a time. Its list has no lock: it is used on the main thread only.
    class StreamedData : public IStreamedData {
    public:
        static constexpr u32 ChunksPerRead = 5;

        explicit StreamedData(u32 chunkSize);
        bool isReady() override;
        // Writes bytes bytes, but no more than five chunks: the queued sound in order (a
        // chunk read in part keeps its rest for the next read), then silence. Returns the
        // count written.
        int read(int bytes, void* destination) override;
        u32 getChunkSize() override;
        void rewind() override {}

        void append(std::vector<u8> chunk);
        void popFront();
        void clear();
        std::size_t getChunkCount() const { return chunks.size(); }

    private:
        // The list has no lock: every use must come from the thread that made it.
        void assertOwnerThread() const;

        std::deque<std::vector<u8>> chunks;
        u32 chunkSize;
        std::thread::id owner = std::this_thread::get_id();
    };

    static constexpr u32 LeadChunks = 15;
    static constexpr u32 MaxQueuedChunks = 20;

    // Takes ownership of the decoder; shows its first picture at once.
    VideoPlayer(TheoraVideoDecoder* decoder, bool rewindAtEnd, f32 volume);
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    bool play();
    void update(bool force);
    void stop();
    bool isPlaying() const;
    void setVolume(f32 volume);
    f32 getVolume() const { return volume; }
    bool hasSound() const { return hasAudio; }
    // Milliseconds.
    f32 getDuration() const;
    f32 getCurrentTime() const;
    // Goes to the fraction (0 .. 1) of the file and on to the next keyframe.
    bool setPosition(f32 fraction);
    ITextureObject* getTexture() const { return texture.get(); }
    TheoraVideoDecoder& getDecoder() const { return *decoder; }
    StreamedData* getStreamedData() const { return streamedData.get(); }
    IAudioSource* getAudioSource() const { return audioSource.get(); }

private:
    void createAudio();
    void stepFrame(bool force);
    void uploadFrame();
    void queueAudioChunk();
    f64 framePeriod() const;
    u32 framePeriodSamples() const;

    bool playing = false;
    bool rewindAtEnd;
    f32 volume;
    bool hasAudio = false;
    std::unique_ptr<TheoraVideoDecoder> decoder;
    std::unique_ptr<ITextureObject> texture;
    std::unique_ptr<StreamedData> streamedData;
    std::unique_ptr<IAudioBuffer> audioBuffer;
    std::unique_ptr<IAudioSource> audioSource;
    u32 audioLead = 0;
    std::vector<u8> frameBuffer;
    f64 frameTime = 0.0;
};
