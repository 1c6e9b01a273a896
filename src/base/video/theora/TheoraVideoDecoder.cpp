/*
 * Splits an Ogg file into its streams and decodes one Theora and one Vorbis stream, with the sound
 * pacing the pictures. The constructor reads the headers, selects the streams and counts the
 * frames, in that order, as each step needs the one before. Afterwards decodeNextFrame fills
 * audioQueue with one frame period of sound and, as it does so, decodes pictures up to
 * audioPosition, which the caller sets beforehand. The caller must empty the queue with
 * readAudioChunk, or the next call decodes nothing. Packets of both streams come through
 * nextPacket, which files each page under its stream.
 */
#include "base/video/theora/TheoraVideoDecoder.h"

#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/video/theora/YCbCrConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr u32 PageReadBytes = 4096;
// The end of the file searched for the last page of the picture stream.
constexpr u32 TailBytes = 64 * 1024;
constexpr int VorbisNotVorbis = -132; // OV_ENOTVORBIS

// Where the Theora identification header ("\x80theora") starts within the first bytes.
bool hasTheoraSignature(const u8* bytes, u32 count) {
    static const u8 signature[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    // The signature follows an Ogg page header of varying length, so each offset is tried. Adding
    // to offset, rather than subtracting from count, cannot wrap for a short buffer.
    for (u32 offset = 0; offset + sizeof(signature) <= count && offset <= 1015; ++offset)
        if (std::memcmp(bytes + offset, signature, sizeof(signature)) == 0) return true;
    return false;
}

// Decoding frames whose BGRA bytes do not count in 32 bits is not tried: their buffers
// alone would be gigabytes.
bool frameSizeAccepted(const th_info& info) {
    // Widened before multiplying: 32768 × 32768 × 4 is 2^32, which would be 0 in 32 bits but is
    // refused here.
    return u64{info.frame_width} * info.frame_height * 4 <= UINT32_MAX;
}

u32 readLittleEndian32(const u8* p) {
    // The top byte is cast first because shifting a value of 128 or more by 24 would overflow int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

i16 toSample(float value) {
    // 0.5 becomes 16383 and -1.5 is held at -32768. The clamp must precede the cast, which is
    // undefined for values that do not fit.
    return static_cast<i16>(std::clamp(std::trunc(value * 32767.0), -32768.0, 32767.0));
}

} // namespace

TheoraVideoDecoder::Stream::Stream(int serial) {
    std::memset(&vorbisDsp, 0, sizeof(vorbisDsp));
    std::memset(&vorbisBlock, 0, sizeof(vorbisBlock));
    ogg_stream_init(&ogg, serial);
    th_info_init(&theoraInfo);
    th_comment_init(&theoraComment);
    vorbis_info_init(&vorbisInfo);
    vorbis_comment_init(&vorbisComment);
}

TheoraVideoDecoder::Stream::~Stream() {
    ogg_stream_clear(&ogg);
    th_setup_free(theoraSetup);
    th_decode_free(theoraDecoder);
    th_info_clear(&theoraInfo);
    th_comment_clear(&theoraComment);
    // These two are set up only for the selected sound stream. They refer to vorbisInfo, so they
    // are cleared before it, the block before the DSP state.
    if (vorbisStarted) {
        vorbis_block_clear(&vorbisBlock);
        vorbis_dsp_clear(&vorbisDsp);
    }
    vorbis_info_clear(&vorbisInfo);
    vorbis_comment_clear(&vorbisComment);
}

TheoraVideoDecoder::TheoraVideoDecoder(File* openedFile) : file(openedFile) {
    ogg_sync_init(&sync);
    const i32 size = file->getSize();
    fileSize = size > 0 ? static_cast<u32>(size) : 0;
    // A small file is read whole and served from memory from then on. A size of 0 or less also
    // lands here, with an empty copy.
    if (fileSize < MemoryCopyLimit) {
        memoryCopy.resize(fileSize);
        const i32 got = file->read(memoryCopy.data(), static_cast<i32>(fileSize));
        memoryCopy.resize(got > 0 ? static_cast<u32>(got) : 0);
        inMemory = true;
    }
    u8 head[SignatureSearchBytes];
    if (readSource(head, sizeof(head)) < sizeof(head)) return;
    // The signature check consumed the first bytes; readHeaders needs them again, as they hold the
    // first page.
    seekSource(0);
    if (!hasTheoraSignature(head, sizeof(head))) return;
    ogg_sync_clear(&sync);
    ogg_sync_init(&sync);
    readHeaders();
    selectStreams();
    if (videoStream != nullptr) countFrames();
}

TheoraVideoDecoder::~TheoraVideoDecoder() {
    ogg_sync_clear(&sync);
}

u32 TheoraVideoDecoder::readSource(void* destination, u32 count) {
    if (inMemory) {
        // seekSource limits readPosition to the size of the copy, so this subtraction does not
        // wrap.
        const u32 n = std::min<u32>(count, static_cast<u32>(memoryCopy.size()) - readPosition);
        if (n == 0) return 0; // an empty copy has no data pointer to copy from
        std::memcpy(destination, memoryCopy.data() + readPosition, n);
        readPosition += n;
        return n;
    }
    const i32 got = file->read(destination, static_cast<i32>(count));
    // A failed read counts as 0 bytes, which readPage takes as the end of the file.
    const u32 n = got > 0 ? static_cast<u32>(got) : 0;
    readPosition += n;
    return n;
}

void TheoraVideoDecoder::seekSource(u32 position) {
    if (inMemory) {
        readPosition = std::min<u32>(position, static_cast<u32>(memoryCopy.size()));
        return;
    }
    file->seek(static_cast<i32>(position));
    readPosition = position;
}

bool TheoraVideoDecoder::readPage(ogg_page& page) {
    // Any result but 1 means no complete page yet, so 4096 more bytes are added. Bytes that belong
    // to no page are skipped by libogg, which lets reading resume in mid-page after a seek.
    while (ogg_sync_pageout(&sync, &page) != 1) {
        char* const area = ogg_sync_buffer(&sync, PageReadBytes);
        if (area == nullptr) return false;
        const u32 count = readSource(area, PageReadBytes);
        ogg_sync_wrote(&sync, static_cast<long>(count));
        if (count == 0) return false;
    }
    return true;
}

void TheoraVideoDecoder::readHeaders() {
    ogg_page page;
    while (readPage(page)) {
        const i32 serial = ogg_page_serialno(&page);
        std::unique_ptr<Stream>& stream = streams[serial];
        if (stream == nullptr) stream = std::make_unique<Stream>(serial);
        ogg_stream_pagein(&stream->ogg, &page);
        if (!readHeaderPackets(*stream)) return;
    }
}

// Both codecs' header readers see each packet; false ends the header reading.
bool TheoraVideoDecoder::readHeaderPackets(Stream& stream) {
    ogg_packet packet;
    // The packet is only peeked at, and taken out once it proves to be a header. The first data
    // packet therefore stays in the stream for decoding.
    while (ogg_stream_packetpeek(&stream.ogg, &packet) == 1) {
        const int theora = th_decode_headerin(&stream.theoraInfo, &stream.theoraComment,
                                              &stream.theoraSetup, &packet);
        if (theora != TH_ENOTFORMAT) {
            // 0 means the headers are complete and this is picture data; a negative value is a
            // broken header. Both end the reading.
            if (theora <= 0) return false;
            stream.kind = KindTheora;
        }
        const int vorbis =
            vorbis_synthesis_headerin(&stream.vorbisInfo, &stream.vorbisComment, &packet);
        // A Vorbis stream whose packet is no longer a Vorbis header has reached its sound data.
        if (stream.kind == KindVorbis && vorbis == VorbisNotVorbis) return false;
        if (vorbis == 0) {
            stream.kind = KindVorbis;
            ++stream.vorbisHeaders;
        }
        ogg_stream_packetout(&stream.ogg, &packet);
    }
    return true;
}

void TheoraVideoDecoder::selectStreams() {
    videoStream = nullptr;
    audioStream = nullptr;
    for (auto& [serial, stream] : streams) {
        stream->active = true;
        // The first usable stream of each kind wins. The decoder is allocated inside the
        // condition, so a stream for which that fails is made inactive and a later one can still
        // be chosen. nextPacket drops the pages of inactive streams.
        if (videoStream == nullptr && stream->kind == KindTheora &&
            frameSizeAccepted(stream->theoraInfo) &&
            (stream->theoraDecoder = th_decode_alloc(&stream->theoraInfo, stream->theoraSetup))) {
            videoStream = stream.get();
        } else if (audioStream == nullptr && stream->kind == KindVorbis &&
                   stream->vorbisHeaders >= 3 &&
                   vorbis_synthesis_init(&stream->vorbisDsp, &stream->vorbisInfo) == 0) {
            vorbis_block_init(&stream->vorbisDsp, &stream->vorbisBlock);
            stream->vorbisStarted = true;
            audioStream = stream.get();
        } else {
            stream->active = false;
        }
    }
}

// The frame count from the granule position of the picture stream's last page in the
// file's tail; the read position is kept.
void TheoraVideoDecoder::countFrames() {
    const u32 tail = std::min(fileSize, TailBytes);
    std::vector<u8> bytes(tail);
    const u32 resume = readPosition;
    // The tail is read past the sync object, which still holds pages read ahead during the header
    // search; feeding it these bytes would mix them into the stream.
    seekSource(fileSize - tail);
    bytes.resize(readSource(bytes.data(), tail));
    seekSource(resume);
    const i32 serial = videoStream->ogg.serialno;
    // Searched backwards, so the first match is the last page. The fixed part of an Ogg page
    // header is 27 bytes, with the granule position at byte 6 and the serial number at byte 14.
    for (std::size_t i = bytes.size(); i-- > 0;) {
        if (i + 27 > bytes.size() || std::memcmp(&bytes[i], "OggS", 4) != 0) continue;
        if (static_cast<i32>(readLittleEndian32(&bytes[i + 14])) != serial) continue;
        const ogg_int64_t granule =
            static_cast<ogg_int64_t>(readLittleEndian32(&bytes[i + 6])) |
            static_cast<ogg_int64_t>(readLittleEndian32(&bytes[i + 10])) << 32;
        // -1 marks a page on which no packet ends; an earlier page has to supply the position.
        if (granule < 0) continue;
        // Frames are numbered from 0, so a last frame of 249 means 250 frames.
        const ogg_int64_t frames = th_granule_frame(videoStream->theoraDecoder, granule) + 1;
        totalFrameCount = static_cast<i32>(std::clamp<ogg_int64_t>(frames, 0, INT32_MAX));
        return;
    }
}

bool TheoraVideoDecoder::nextPacket(Stream& stream, ogg_packet& packet) {
    ogg_page page;
    // While one stream is asked for, pages of the other active stream are stored in that stream.
    // Looking for sound thus collects the picture packets that catchUpVideo takes later.
    while (ogg_stream_packetout(&stream.ogg, &packet) != 1) {
        if (!readPage(page)) return false;
        const auto found = streams.find(ogg_page_serialno(&page));
        if (found == streams.end() || !found->second->active) continue;
        Stream& owner = *found->second;
        ogg_stream_pagein(&owner.ogg, &page);
        // Kept for keyframeGranule, which counts back from the page's last packet.
        owner.pageGranule = ogg_page_granulepos(&page);
        owner.pagePackets = ogg_page_packets(&page);
        owner.packetsTaken = 0;
    }
    ++stream.packetsTaken;
    return true;
}

// The granule position of the keyframe just taken out of the picture stream: a packet inside
// a page carries none, so it is counted back from the page's, which belongs to the last
// packet ending on the page. -1 when the page tells nothing.
ogg_int64_t TheoraVideoDecoder::keyframeGranule(const Stream& stream) const {
    if (stream.pageGranule < 0) return -1;
    const th_info& info = stream.theoraInfo;
    // From bitstream version 3.2.1 on, granule positions count frames from 1, while
    // th_granule_frame answers from 0.
    const int versionOffset =
        (info.version_major << 16 | info.version_minor << 8 | info.version_subminor) >= 0x030201;
    // If the page ends at frame 20 and 2 of its 5 packets are taken, this is frame 20 - 3 = 17.
    // With a shift of 6 the result is (17 + 1) << 6 = 1152; the low bits, the distance from the
    // keyframe, are 0.
    const ogg_int64_t frame = th_granule_frame(stream.theoraDecoder, stream.pageGranule) -
                              (stream.pagePackets - stream.packetsTaken);
    return frame < 0 ? -1 : (frame + versionOffset) << info.keyframe_granule_shift;
}

f32 TheoraVideoDecoder::getFrameRate() const {
    if (videoStream == nullptr) return 0.0f;
    const th_info& info = videoStream->theoraInfo;
    return static_cast<f32>(info.fps_numerator) / static_cast<f32>(info.fps_denominator);
}

u32 TheoraVideoDecoder::getAudioRate() const {
    return audioStream != nullptr ? static_cast<u32>(audioStream->vorbisInfo.rate) : 0;
}

u32 TheoraVideoDecoder::getChannels() const {
    return audioStream != nullptr ? static_cast<u32>(audioStream->vorbisInfo.channels) : 0;
}

u32 TheoraVideoDecoder::getSamplesPerFrame() const {
    if (videoStream == nullptr || videoStream->theoraInfo.fps_numerator == 0) return 0;
    const th_info& info = videoStream->theoraInfo;
    // Samples per channel, rounded down: 1001 × 44100 / 30000 gives 1471. Dividing first would
    // give 0.
    return info.fps_denominator * getAudioRate() / info.fps_numerator;
}

u32 TheoraVideoDecoder::getFrameSampleCount() const {
    // Counts the samples of all channels, as audioQueue does: 2942 for stereo with 1471 per
    // channel.
    return (getChannels() * getSamplesPerFrame()) & 0x7FFFFFFF;
}

u32 TheoraVideoDecoder::getAudioChunkSize() const {
    // In bytes, at two per sample.
    return 2 * getChannels() * getSamplesPerFrame();
}

u32 TheoraVideoDecoder::getWidth() const {
    return videoStream != nullptr ? videoStream->theoraInfo.pic_width : 0;
}

u32 TheoraVideoDecoder::getHeight() const {
    return videoStream != nullptr ? videoStream->theoraInfo.pic_height : 0;
}

bool TheoraVideoDecoder::isPixelFormatSupported() const {
    return videoStream != nullptr && videoStream->theoraInfo.pixel_fmt == TH_PF_420;
}

i64 TheoraVideoDecoder::getPictureIndex() const {
    if (videoStream == nullptr || lastGranulePosition < 0) return -1;
    return th_granule_frame(videoStream->theoraDecoder, lastGranulePosition);
}

bool TheoraVideoDecoder::isPictureSizeValid() const {
    const u64 bytes = u64{getWidth()} * getHeight() * 4;
    return bytes > 0 && bytes <= UINT32_MAX;
}

void TheoraVideoDecoder::queueSamples(float** pcm, int frames) {
    const u32 channels = getChannels();
    for (int j = 0; j < frames; ++j)
        for (u32 c = 0; c < channels; ++c)
            audioQueue.push_back(toSample(pcm[c][j]));
}

double TheoraVideoDecoder::videoTime() const {
    // This is the time at which the picture ends, 0.04 s for the first at 25 frames per second. A
    // granule position of -1 gives a negative time, so a picture is due even at sound position 0.
    return th_granule_time(videoStream->theoraDecoder, lastGranulePosition);
}

// Pictures are decoded until the picture time reaches the sound's.
void TheoraVideoDecoder::catchUpVideo() {
    if (videoStream == nullptr) return;
    const double audioTime = static_cast<double>(audioPosition) / getAudioRate();
    ogg_packet packet;
    // Pictures build on earlier ones, so each is decoded even when several are due; getFrameImage
    // converts just the last.
    while (videoTime() < audioTime && nextPacket(*videoStream, packet)) {
        if (th_decode_packetin(videoStream->theoraDecoder, &packet, &lastGranulePosition) < 0)
            break;
        frameReady = true;
    }
}

bool TheoraVideoDecoder::decodeNextFrame() {
    const std::size_t target = getFrameSampleCount();
    // Without a sound stream the target is 0, so this return also keeps the loop from using a null
    // audioStream.
    if (audioQueue.size() >= target) return true;
    bool result = false;
    ogg_packet packet;
    while (audioQueue.size() < target) {
        if (!nextPacket(*audioStream, packet)) {
            // At the end of the sound the period is filled up with silence. The result is false
            // only if this call got no packet at all, so a last partial period still counts as
            // playing.
            audioQueue.resize(target, 0);
            break;
        }
        if (vorbis_synthesis(&audioStream->vorbisBlock, &packet) != 0) {
            // A packet that is not decodable sound is skipped without ending the video.
            result = true;
            continue;
        }
        vorbis_synthesis_blockin(&audioStream->vorbisDsp, &audioStream->vorbisBlock);
        float** pcm = nullptr;
        int frames = 0;
        while ((frames = vorbis_synthesis_pcmout(&audioStream->vorbisDsp, &pcm)) > 0) {
            // pcm points into the decoder's own memory, so the samples are copied before
            // vorbis_synthesis_read releases them.
            queueSamples(pcm, frames);
            vorbis_synthesis_read(&audioStream->vorbisDsp, frames);
            catchUpVideo();
        }
        result = true;
    }
    ++frameCounter;
    return result;
}

void TheoraVideoDecoder::seekFile(f32 fraction) {
    // The fraction is one of bytes, not of time. Buffered bytes and partly assembled packets
    // belong to the old place, so both are thrown away.
    seekSource(static_cast<u32>(static_cast<double>(fileSize) * fraction));
    ogg_sync_reset(&sync);
    for (auto& [serial, stream] : streams)
        ogg_stream_reset(&stream->ogg);
}

bool TheoraVideoDecoder::setPosition(f32 fraction) {
    if (fraction == 0.0f) {
        seekFile(0.0f);
        frameCounter = 0;
        audioPosition = 0;
        // Back before the first picture, so that pictures are decoded again from the start.
        lastGranulePosition = -1;
        return true;
    }
    seekFile(fraction);
    if (videoStream == nullptr) return false;
    ogg_packet packet;
    bool ended = false;
    while (!ended) {
        if (!nextPacket(*videoStream, packet)) return false;
        // Decoding can start afresh only at a keyframe. If the file ends before one is found, the
        // seek fails.
        ended = th_packet_iskeyframe(&packet) != 0;
        th_decode_packetin(videoStream->theoraDecoder, &packet, &lastGranulePosition);
    }
    frameReady = true; // the keyframe is shown at once
    // The keyframe's place in the stream; the decoder is told the place of the picture after
    // it, which it gives the next packet it decodes.
    const ogg_int64_t granule = keyframeGranule(*videoStream);
    if (granule >= 0) {
        // For a keyframe at 1152 the decoder is given 1153. When the page told nothing, the
        // position returned by the decoder is kept.
        lastGranulePosition = granule;
        ogg_int64_t next = granule + 1;
        th_decode_ctl(videoStream->theoraDecoder, TH_DECCTL_SET_GRANPOS, &next, sizeof(next));
    }
    frameCounter = static_cast<i32>(th_granule_frame(videoStream->theoraDecoder, lastGranulePosition));
    // Sound continues from the end of the keyframe: frame 17 at 25 per second ends at 0.72 s,
    // sample 31752 at 44100 Hz. A negative time becomes 0, as the position is unsigned.
    audioPosition = static_cast<u32>(
        std::max(0.0, th_granule_time(videoStream->theoraDecoder, lastGranulePosition)) *
        getAudioRate());
    return true;
}

bool TheoraVideoDecoder::getFrameImage(u8* destination) {
    if (!frameReady) return false;
    if (!isPixelFormatSupported()) {
        logErrorAt("TheoraVideoDecoder::getFrameImage: Unsupported pixel format",
                   "src/base/video/theora/TheoraVideoDecoder", __LINE__);
        return false;
    }
    // Cleared so that a picture is handed out once, until the next is decoded.
    frameReady = false;
    th_ycbcr_buffer planes;
    th_decode_ycbcr_out(videoStream->theoraDecoder, planes);
    const th_info& info = videoStream->theoraInfo;
    // Theora codes frames in multiples of 16, so 1080 rows are stored as 1088; the pic_ fields cut
    // out the visible part. The planes belong to the decoder and are converted before it sees
    // another packet.
    convertYCbCr420ToBgra({planes[0].data, planes[0].stride}, {planes[1].data, planes[1].stride},
                          {planes[2].data, planes[1].stride}, info.pic_x, info.pic_y,
                          info.pic_width, info.pic_height, destination);
    return true;
}

void TheoraVideoDecoder::readAudioChunk(u8* destination) {
    // destination needs room for getAudioChunkSize() bytes. With fewer samples queued the rest of
    // it is left untouched.
    const std::size_t count = std::min<std::size_t>(getFrameSampleCount(), audioQueue.size());
    for (std::size_t i = 0; i < count; ++i) {
        const i16 sample = audioQueue[i];
        std::memcpy(destination + 2 * i, &sample, 2);
    }
    audioQueue.erase(audioQueue.begin(), audioQueue.begin() + static_cast<std::ptrdiff_t>(count));
}
