#pragma once

#include "base/util/Types.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class File;

// Decodes an Ogg file with a Theora picture stream and a Vorbis sound stream in steps of one
// frame period. Sound is the clock: each step decodes at least a frame period of sound into
// a queue of 16-bit samples, and pictures only as far as the sound's position requires. The
// newest picture converts on request into BGRA bytes, bottom row first. Main thread only.
class TheoraVideoDecoder {
public:
    static constexpr u32 MemoryCopyLimit = 4 * 1024 * 1024;
    static constexpr u32 SignatureSearchBytes = 1024;

    // One logical stream of the file.
    struct Stream {
        explicit Stream(int serial);
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        ogg_stream_state ogg;
        i32 kind = KindUnknown;
        th_info theoraInfo;
        th_comment theoraComment;
        th_setup_info* theoraSetup = nullptr;
        th_dec_ctx* theoraDecoder = nullptr;
        vorbis_info vorbisInfo;
        vorbis_comment vorbisComment;
        vorbis_dsp_state vorbisDsp;
        vorbis_block vorbisBlock;
        int vorbisHeaders = 0; // of the three a Vorbis stream begins with
        bool vorbisStarted = false;
        bool active = false;
        // The newest page given to the stream: its granule position and the packets that
        // end on it, and the packets taken out since.
        ogg_int64_t pageGranule = -1;
        int pagePackets = 0;
        int packetsTaken = 0;
    };
    static constexpr i32 KindVorbis = 0;
    static constexpr i32 KindTheora = 1;
    static constexpr i32 KindUnknown = 2;

    // Takes ownership of the opened file and reads its headers; afterwards either stream may
    // be missing, which callers check.
    explicit TheoraVideoDecoder(File* file);
    ~TheoraVideoDecoder();
    TheoraVideoDecoder(const TheoraVideoDecoder&) = delete;
    TheoraVideoDecoder& operator=(const TheoraVideoDecoder&) = delete;

    bool hasVideo() const { return videoStream != nullptr; }
    bool hasAudio() const { return audioStream != nullptr; }

    // One step; false when the sound ended before this step decoded any of it.
    bool decodeNextFrame();
    // Goes to the fraction (0 .. 1) of the file's bytes and decodes forward to the next
    // keyframe; false when none follows. 0 goes back to the start without decoding.
    bool setPosition(f32 fraction);

    f32 getFrameRate() const;
    u32 getAudioRate() const;
    u32 getChannels() const;
    u32 getSamplesPerFrame() const;
    u32 getFrameSampleCount() const;
    u32 getAudioChunkSize() const;
    u32 getWidth() const;
    u32 getHeight() const;
    bool isPixelFormatSupported() const;
    // A picture whose BGRA bytes (width x height x 4) count in 32 bits.
    bool isPictureSizeValid() const;

    // The newest picture as width x height BGRA bytes, bottom row first; false when no new
    // picture is ready or its pixel format is not 4:2:0.
    bool getFrameImage(u8* destination);
    // Moves a frame period of samples (getAudioChunkSize bytes) out of the queue.
    void readAudioChunk(u8* destination);

    // The index of the newest decoded picture in the stream, -1 before the first.
    i64 getPictureIndex() const;
    i32 getTotalFrameCount() const { return totalFrameCount; }
    i32 getFrameCounter() const { return frameCounter; }
    bool isFrameReady() const { return frameReady; }
    u32 getAudioPosition() const { return audioPosition; }
    void setAudioPosition(u32 position) { audioPosition = position; }

private:
    bool readPage(ogg_page& page);
    void readHeaders();
    bool readHeaderPackets(Stream& stream);
    void selectStreams();
    bool nextPacket(Stream& stream, ogg_packet& packet);
    void queueSamples(float** pcm, int frames);
    void catchUpVideo();
    double videoTime() const;
    void seekFile(f32 fraction);
    u32 readSource(void* destination, u32 count);
    void seekSource(u32 position);
    void countFrames();
    ogg_int64_t keyframeGranule(const Stream& stream) const;

    std::unique_ptr<File> file;
    ogg_sync_state sync;
    std::map<i32, std::unique_ptr<Stream>> streams;
    Stream* videoStream = nullptr;
    Stream* audioStream = nullptr;
    i32 totalFrameCount = -1;
    i32 frameCounter = 0;
    u32 audioPosition = 0;
    bool frameReady = false;
    std::deque<i16> audioQueue;
    // Of the newest decoded picture; -1 before the first, so that the first step decodes one.
    ogg_int64_t lastGranulePosition = -1;
    u32 fileSize = 0;
    std::vector<u8> memoryCopy;
    bool inMemory = false;
    u32 readPosition = 0; // of the memory copy or the file
};
