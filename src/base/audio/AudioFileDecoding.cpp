/*
 * Turns sound files into PCM held in malloc blocks, or prepares an Ogg loader for streaming.
 * loadAudioFile picks the decoder by the path. The Ogg path opens the loader, sizes the output
 * from the stream's frame total and reads until that is reached or the data ends. The WAV path
 * checks the header, walks the chunks to find format and data, then seeks back to read the
 * samples, narrows wide ones and mixes down if asked. Both steps after the read work inside the
 * same block, so the caller has one block to free with freeAudioData.
 */
#include "base/audio/AudioFileDecoding.h"

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/core/Log.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

bool pathContains(const char* path, const char* extension) {
    const size_t length = std::strlen(extension);
    // strncasecmp stops at the terminator, so a tail of path shorter than the extension is not
    // read past its end.
    for (const char* p = path; *p != '\0'; ++p)
        if (strncasecmp(p, extension, length) == 0) return true;
    return false;
}

u8* allocateData(u64 size) {
    // At least one byte is requested because malloc(0) may return null, which callers would take
    // for a failed allocation. The block must come from malloc, since decodeAll may realloc it and
    // freeAudioData frees it.
    return static_cast<u8*>(std::malloc(std::max<u64>(size, 1)));
}

// Whole-file decodes start with this much and grow, so a stream that lies about its
// length cannot make one huge allocation.
constexpr u64 FirstOggBlock = 16u << 20;
// This cap also keeps the byte counts in decodeAll within 32 bits.
constexpr u64 MaxDecodedBytes = 1u << 30;

u32 decodeAll(AudioOGGLoader& loader, u64 total, u8*& data) {
    u64 capacity = std::min(total, FirstOggBlock);
    data = allocateData(capacity);
    u64 done = 0;
    while (data != nullptr && done < total) {
        if (done == capacity) {
            // Doubles up to the total: for 40 MiB the block grows from 16 to 32 to 40 MiB.
            capacity = std::min(capacity * 2, total);
            u8* const grown = static_cast<u8*>(std::realloc(data, capacity));
            // A failed realloc leaves the old block valid, so what was decoded so far is kept and
            // returned.
            if (grown == nullptr) break;
            data = grown;
        }
        const u32 got = loader.readPcm(data + done, static_cast<u32>(capacity - done));
        if (got == 0) break;
        done += got;
    }
    return static_cast<u32>(done);
}

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters.
u16 readU16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}

u32 readU32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

struct WavFormat {
    u16 tag = 0;
    u16 channels = 0;
    u32 rate = 0;
    u16 bits = 0;
    u16 subFormatTag = 0; // the first two bytes of an extensible header's sub-format
    bool found = false;
};

struct WavLayout {
    WavFormat format;
    u32 dataPosition = 0;
    u32 dataSize = 0;
};

constexpr u16 WaveFormatPcm = 1;
constexpr u16 WaveFormatExtensible = 0xFFFE;

WavFormat parseFormat(const u8* record, u32 size) {
    WavFormat format;
    // size is the number of bytes really read, so a cut-off record leaves found false and is
    // refused by isSupported.
    if (size < 16) return format;
    format.tag = readU16(record);
    format.channels = readU16(record + 2);
    format.rate = readU32(record + 4);
    format.bits = readU16(record + 14);
    // The sub-format starts at byte 24 of an extensible record, so 26 bytes are needed for its
    // tag. Shorter records keep 0, which isIntegerPcm rejects for the extensible tag.
    if (size >= 26) format.subFormatTag = readU16(record + 24);
    format.found = true;
    return format;
}

// Walks the chunks after the 12-byte header; the last "fmt " and "data" chunks count.
WavLayout readChunks(File& file) {
    WavLayout layout;
    const u64 fileSize = static_cast<u64>(std::max(file.getSize(), 0));
    // The caller must have read exactly the 12 header bytes, because position is tracked here and
    // not asked from the file.
    u64 position = 12;
    u8 header[8];
    while (file.read(header, 8) == 8) {
        position += 8;
        const u32 size = readU32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0 && size <= 40) {
            u8 record[40] = {};
            const i32 got = file.read(record, static_cast<i32>(size));
            layout.format = parseFormat(record, static_cast<u32>(std::max(got, 0)));
        } else if (std::memcmp(header, "data", 4) == 0) {
            layout.dataPosition = static_cast<u32>(position);
            // Held to what the file has left: a chunk claiming 1000 bytes with 600 remaining
            // counts as 600.
            layout.dataSize = static_cast<u32>(std::min<u64>(size, fileSize - position));
        }
        // RIFF pads chunks to an even length, so a 5-byte chunk takes up 6. The seek starts from
        // the tracked position, whatever part of the body was read.
        position += size + (size & 1u);
        if (position >= fileSize || file.seek(static_cast<i32>(position)) < 0) break;
    }
    return layout;
}

bool isIntegerPcm(const WavFormat& format) {
    return format.tag == WaveFormatPcm ||
           (format.tag == WaveFormatExtensible && format.subFormatTag == WaveFormatPcm);
}

bool isSupported(const WavFormat& format) {
    const bool knownBits =
        format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32;
    return format.found && isIntegerPcm(format) && knownBits &&
           (format.channels == 1 || format.channels == 2) && format.rate != 0;
}

// 24- and 32-bit samples are rounded to 16 bits, in place.
u32 narrowTo16Bits(u8* data, u32 size, u32 bytesPerSample) {
    const u32 samples = size / bytesPerSample;
    const u32 dropBits = (bytesPerSample - 2) * 8;
    // Working forwards in place is sound because each sample is read whole before its two bytes
    // are written, and these never reach the next sample's input.
    for (u32 i = 0; i < samples; ++i) {
        const u8* const sample = data + i * bytesPerSample;
        u32 bits = 0;
        for (u32 b = 0; b < bytesPerSample; ++b)
            bits |= static_cast<u32>(sample[b]) << (8 * (b + 4 - bytesPerSample));
        // The bytes were placed at the top of the word, so this arithmetic shift extends the sign.
        // The 24-bit bytes 80 34 12 become 0x12348000, then 0x123480.
        const i64 value = static_cast<i32>(bits) >> (32 - 8 * bytesPerSample);
        // Adds half a step before dropping the low bits: 0x123480 becomes 0x1235. The largest
        // 24-bit value, 0x7FFFFF, would round to 32768, hence the limit. The sum needs 64 bits
        // because a 32-bit sample near its maximum would overflow.
        const i64 rounded = std::min<i64>((value + (i64{1} << (dropBits - 1))) >> dropBits, 32767);
        const u16 narrow = static_cast<u16>(static_cast<i16>(rounded));
        data[i * 2] = static_cast<u8>(narrow);
        data[i * 2 + 1] = static_cast<u8>(narrow >> 8);
    }
    return samples * 2;
}

void refuseWav(const char* path, const char* reason) {
    Log::getInstance()
        .writeText("Error: Can't read WAV file ")
        .writeText(path)
        .writeText(": ")
        .writeText(reason)
        .writeText("\n");
}

bool readWavData(File& file, const char* path, AudioBufferDesc& out, bool downmix) {
    u8 header[12];
    if (file.read(header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return true; // not a WAVE file: nothing decoded
    const WavLayout layout = readChunks(file);
    const WavFormat& format = layout.format;
    if (!isSupported(format)) {
        refuseWav(path, "no integer PCM format of 8 to 32 bits in one or two channels");
        return false;
    }
    // Cannot be zero after isSupported, so the divisions by it below are defined.
    const u32 frameSize = format.bits / 8u * format.channels;
    u8* const data = allocateData(layout.dataSize);
    if (data == nullptr || file.seek(static_cast<i32>(layout.dataPosition)) < 0) {
        std::free(data);
        refuseWav(path, "no readable data");
        return false;
    }
    const i32 got = layout.dataSize == 0 ? 0 : file.read(data, static_cast<i32>(layout.dataSize));
    // A truncated data chunk keeps the whole frames that are there.
    u32 size = static_cast<u32>(std::max(got, 0)) / frameSize * frameSize;
    // Counted before narrowing, while size still matches frameSize. For 24-bit stereo, 1000 bytes
    // read are cut to 996, which is 166 frames; narrowing then leaves 664 bytes. A later mixdown
    // does not change the frame count.
    out.frameCount = size / frameSize;
    if (format.bits > 16) size = narrowTo16Bits(data, size, format.bits / 8u);
    const bool sixteen = format.bits != 8;
    out.format = format.channels == 1 ? (sixteen ? AudioFormatMono16 : AudioFormatMono8)
                                      : (sixteen ? AudioFormatStereo16 : AudioFormatStereo8);
    out.frequency = format.rate;
    out.channels = format.channels;
    out.data = data;
    out.dataSize = size;
    if (downmix) downmixToMono(out);
    return true;
}

} // namespace

bool loadAudioFile(const char* path, AudioBufferDesc& out, bool downmix) {
    // Ogg is tested first, so a path holding both ".ogg" and ".wav" goes to the Ogg decoder. The
    // downmix request reaches only WAV files.
    if (pathContains(path, ".ogg") || pathContains(path, ".oga")) {
        AudioOGGLoader loader;
        return decodeOggFile(loader, path, out);
    }
    if (pathContains(path, ".wav")) return loadWavFile(path, out, downmix);
    return false;
}

bool decodeOggFile(AudioOGGLoader& loader, const char* path, AudioBufferDesc& out) {
    if (!loader.open(path) || loader.info->channels < 1 || loader.info->channels > 2) {
        loader.close();
        return true;
    }
    const u32 channels = static_cast<u32>(loader.info->channels);
    out.frequency = static_cast<u32>(loader.info->rate);
    out.format = channels == 1 ? AudioFormatMono16 : AudioFormatStereo16;
    const ogg_int64_t frames = ov_pcm_total(&loader.vorbisFile, -1);
    // ov_pcm_total reports failure as a negative number, which becomes a total of 0: the
    // description then gets a one-byte block and a dataSize of 0.
    const u64 total =
        frames > 0 ? std::min<u64>(static_cast<u64>(frames) * channels * 2, MaxDecodedBytes) : 0;
    u8* data = nullptr;
    out.dataSize = decodeAll(loader, total, data);
    out.data = data;
    loader.close();
    return true;
}

bool openOggStream(AudioOGGLoader& loader, const char* path) {
    if (!loader.open(path)) return false;
    const u32 rate = static_cast<u32>(loader.info->rate);
    AudioBufferDesc& desc = loader.desc;
    desc.frequency = rate;
    if (loader.info->channels == 1) {
        desc.format = AudioFormatMono16;
        desc.channels = 1;
        // A quarter second of 16-bit mono is rate / 2 bytes, rounded down to whole 2-byte frames:
        // 22050 Hz gives 11025, then 11024.
        loader.chunkSize = (rate / 2) & ~1u;
    } else if (loader.info->channels == 2) {
        desc.format = AudioFormatStereo16;
        desc.channels = 2;
        // Stereo has 4-byte frames, so a quarter second is rate bytes: 22050 Hz gives 22048.
        loader.chunkSize = rate & ~3u;
    }
    return loader.chunkSize != 0;
}

bool loadWavFile(const char* path, AudioBufferDesc& out, bool downmix) {
    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(path, FileModeRead));
    if (file == nullptr || !file->isOpen()) return false;
    return readWavData(*file, path, out, downmix);
}

void downmixToMono(AudioBufferDesc& desc) {
    auto* const data = static_cast<u8*>(const_cast<void*>(desc.data));
    if (desc.format == AudioFormatStereo8) {
        // Each result lands at or before the pair it came from, so unread samples are not
        // overwritten. The sum is taken as int and cannot overflow: 200 and 101 give 150.
        for (u32 i = 0; i < desc.dataSize / 2; ++i)
            data[i] = static_cast<u8>((data[2 * i] + data[2 * i + 1]) / 2);
        desc.format = AudioFormatMono8;
    } else if (desc.format == AudioFormatStereo16) {
        for (u32 i = 0; i < desc.dataSize / 4; ++i) {
            i16 left, right;
            std::memcpy(&left, data + 4 * i, 2);
            std::memcpy(&right, data + 4 * i + 2, 2);
            const i16 mixed = static_cast<i16>((left + right) / 2);
            std::memcpy(data + 2 * i, &mixed, 2);
        }
        desc.format = AudioFormatMono16;
    } else {
        // Leaves before the halving below, so mono data keeps its size.
        return;
    }
    desc.dataSize /= 2;
    desc.channels = 1;
}

void freeAudioData(AudioBufferDesc& desc) {
    std::free(const_cast<void*>(desc.data));
    // With the pointer cleared, a second call frees null, which does nothing.
    desc.data = nullptr;
    desc.dataSize = 0;
}
