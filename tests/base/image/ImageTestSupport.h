/*
 * Gives image tests a loader over real files, an image record that owns its pixels, and reference
 * data to compare decoded pixels with. File contents pass through memory: a file is read whole
 * when it is opened, and a written one reaches the disk when it is closed. The pixel helpers bring
 * a decoded image into one RGBA byte order, so that it can be compared byte for byte with
 * ImageMagick's output. Tests that save through the engine call useDiskFiles first.
 */
#pragma once

// Helpers for the image tests: a file loader over the disk, an independent DXT decoder,
// and conversions of decoded images to RGBA for comparison with reference decoders.

#include "base/image/RawImage.h"
#include "base/io/FileSystem.h"

#include "support/ExternalTool.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// A disk file read whole at open, or collected in memory and written out at close.
class TestDiskFile : public File {
public:
    TestDiskFile(std::string filePath, FileMode fileMode, std::vector<unsigned char> content)
        : path(std::move(filePath)), bytes(std::move(content)) {
        // These two fields belong to the base class, so they cannot go in the initializer list.
        mode = fileMode;
        open = true;
    }
    i32 read(void* buffer, i32 count) override {
        // The subtraction cannot wrap, because read and seek both keep position at or below the
        // size. With 10 bytes and position 8, a request for 4 copies 2 and returns 2; at the end
        // it returns 0.
        const size_t n = std::min<size_t>(count, bytes.size() - position);
        if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return static_cast<i32>(n);
    }
    i32 write(const void* buffer, i32 count) override {
        const auto* b = static_cast<const unsigned char*>(buffer);
        // Writes append at the end whatever the position is, so a seek does not move where they
        // land.
        bytes.insert(bytes.end(), b, b + count);
        return count;
    }
    i32 seek(i32 to) override {
        // A target past the end is clamped to the end, which read relies on.
        return static_cast<i32>(position = std::min<size_t>(to, bytes.size()));
    }
    i32 getSize() override { return static_cast<i32>(bytes.size()); }
    bool isEof() override { return position >= bytes.size(); }
    u64 getModificationTime() override { return 0; }
    bool hasError() override { return false; }
    bool close() override {
        // A second close succeeds without writing the file again; the destructor depends on this
        // after an explicit close.
        if (!open) return true;
        open = false;
        return mode != FileModeWrite || writeBinaryFile(path, bytes);
    }
    ~TestDiskFile() override { close(); }

private:
    std::string path;
    std::vector<unsigned char> bytes;
    size_t position = 0;
};

class TestDiskFileLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        // Nothing touches the disk yet: the file starts empty in memory and is created by close.
        if (mode == FileModeWrite) return new TestDiskFile(path, mode, {});
        // This stream only tests that the file can be opened, so that a missing file gives null
        // and not an empty file.
        std::ifstream in(path, std::ios::binary);
        if (!in) return nullptr;
        return new TestDiskFile(path, mode, readBinaryFile(path));
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return std::ifstream(path).good(); }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
};

// Registers the disk loader with the engine file system once per test program.
inline void useDiskFiles() {
    // The initializer of a static local runs once, so later calls do not add a second loader.
    static const bool added = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<TestDiskFileLoader>());
        return true;
    }();
    (void)added;
}

// A decoded image that frees its pixel buffer.
struct OwnedImage {
    RawImage image;
    OwnedImage() = default;
    explicit OwnedImage(u32 flip) { image.flip = flip; }
    // The pixel buffer must come from malloc or be null; memory owned by a vector must not be put
    // in this record.
    ~OwnedImage() { std::free(image.data); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
};

// Decodes DXT1/3/5 blocks (layouts 7 to 9) to RGBA bytes, following the published block
// formats; written independently of the engine, which keeps DXT data compressed.
inline std::vector<u8> decodeDxtToRgba(const u8* data, u32 width, u32 height, u32 layout) {
    const auto expand = [](u32 v) {
        // The top bits are repeated in the low bits, so the full range is reached: 31 becomes 248
        // | 7 = 255, and 16 becomes 128 | 4 = 132.
        const u32 r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return std::vector<u32>{(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
    };
    std::vector<u8> out(size_t{width} * height * 4);
    const u32 blockBytes = layout == 7 ? 8 : 16;
    for (u32 by = 0; by < (height + 3) / 4; ++by) {
        for (u32 bx = 0; bx < (width + 3) / 4; ++bx, data += blockBytes) {
            // The colour part is the last 8 bytes of a block: offset 0 in an 8-byte block, offset
            // 8 after the alpha part of a 16-byte one.
            const u8* colour = data + blockBytes - 8;
            const u32 v0 = colour[0] | colour[1] << 8, v1 = colour[2] | colour[3] << 8;
            const auto c0 = expand(v0), c1 = expand(v1);
            u32 palette[4][4];
            for (int c = 0; c < 3; ++c) {
                palette[0][c] = c0[c];
                palette[1][c] = c1[c];
                // Only layout 7 has the three-colour mode, chosen by v0 <= v1. For end values 255
                // and 0 the four-colour mode gives 170 and 85, the other gives 127 and 0.
                const bool four = v0 > v1 || layout != 7;
                palette[2][c] = four ? (2 * c0[c] + c1[c]) / 3 : (c0[c] + c1[c]) / 2;
                palette[3][c] = four ? (c0[c] + 2 * c1[c]) / 3 : 0;
            }
            for (int i = 0; i < 4; ++i)
                palette[i][3] = 255;
            if (layout == 7 && v0 <= v1) palette[3][3] = 0;
            u32 alphaTable[8] = {data[0], data[1]};
            for (u32 k = 1; k < 7; ++k) {
                const u32 a0 = data[0], a1 = data[1];
                // Entries 2 to 7 lie between the two end values. With a0 = 10 and a1 = 80 the
                // second form applies: k = 1 gives (4 * 10 + 80) / 5 = 24, and the last two
                // entries are 0 and 255.
                alphaTable[k + 1] = a0 > a1 ? ((7 - k) * a0 + k * a1) / 7
                                    : k < 5 ? ((5 - k) * a0 + k * a1) / 5
                                            : (k == 5 ? 0 : 255);
            }
            u64 alphaBits = 0;
            for (int i = 0; i < 8; ++i)
                alphaBits |= u64{data[i]} << (8 * i);
            const u32 indices = colour[4] | colour[5] << 8 | colour[6] << 16 | u32{colour[7]} << 24;
            for (u32 p = 0; p < 16; ++p) {
                const u32 x = bx * 4 + p % 4, y = by * 4 + p / 4;
                // Blocks at the right and bottom edges can reach past the image: a width of 5
                // takes two blocks, and the second supplies one column.
                if (x >= width || y >= height) continue;
                u8* const pixel = &out[(size_t{y} * width + x) * 4];
                const u32* const entry = palette[(indices >> (2 * p)) & 3];
                for (int c = 0; c < 4; ++c)
                    pixel[c] = static_cast<u8>(entry[c]);
                // Four bits scale to a full byte, since 15 * 17 = 255.
                if (layout == 8) pixel[3] = static_cast<u8>(((alphaBits >> (4 * p)) & 15) * 17);
                if (layout == 9)
                    pixel[3] = static_cast<u8>(alphaTable[(alphaBits >> (16 + 3 * p)) & 7]);
            }
        }
    }
    return out;
}

// The first (top) level of a decoded image as RGBA samples of its own channel width (16-bit
// samples little-endian), the way ImageMagick's "rgba:" output lays them out.
inline std::vector<u8> topLevelAsRgba(const RawImage& image) {
    const u32 width = image.width, height = image.height, bytes = image.bytesPerChannel;
    if (image.layout >= 7) return decodeDxtToRgba(image.data, width, height, image.layout);
    std::vector<u8> out;
    out.reserve(size_t{width} * height * 4 * bytes);
    const bool bgr = image.layout == 4 || image.layout == 6;
    for (size_t p = 0; p < size_t{width} * height; ++p) {
        const u8* const pixel = image.data + p * image.channels * bytes;
        const auto sample = [&](u32 channel) { return pixel + channel * bytes; };
        // Two bytes serve both sample widths, as the copy below takes one or two of them.
        const u8 opaque[2] = {0xFF, 0xFF};
        const u8* rgba[4];
        if (image.channels <= 2) {
            rgba[0] = rgba[1] = rgba[2] = sample(0);
            rgba[3] = image.channels == 2 ? sample(1) : opaque;
        } else {
            rgba[0] = sample(bgr ? 2 : 0);
            rgba[1] = sample(1);
            rgba[2] = sample(bgr ? 0 : 2);
            rgba[3] = image.channels == 4 ? sample(3) : opaque;
        }
        for (const u8* s : rgba)
            out.insert(out.end(), s, s + bytes);
    }
    return out;
}

// Rows in reverse order (rows of rowBytes bytes).
inline std::vector<u8> reversedRows(const std::vector<u8>& data, size_t rowBytes) {
    std::vector<u8> out;
    out.reserve(data.size());
    // Testing before decrementing lets the unsigned index reach row 0 and stop there. Bytes after
    // the last full row are dropped.
    for (size_t row = data.size() / rowBytes; row-- > 0;)
        out.insert(out.end(), data.begin() + row * rowBytes, data.begin() + (row + 1) * rowBytes);
    return out;
}

// ImageMagick's decode of the first image of a file as RGBA with 8 or 16 bits per sample.
inline std::vector<u8> imageMagickRgba(const std::string& path, int depth = 8) {
    // The single quotes keep the shell from reading [0] as a file name pattern.
    return runCommand("/usr/bin/convert '" + path + "[0]' -depth " + std::to_string(depth) +
                      " rgba:-")
        .output;
}

// A PAM file of random samples: 1 (grey), 3 (RGB) or 4 (RGBA) channels of 8 or 16 bits.
inline std::vector<u8> writeRandomPam(const std::string& path, u32 width, u32 height, u32 channels,
                                      u32 bits, unsigned seed) {
    const char* const tuple = channels == 1 ? "GRAYSCALE" : channels == 3 ? "RGB" : "RGB_ALPHA";
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) + "\nDEPTH " + std::to_string(channels) +
                               "\nMAXVAL " + (bits == 16 ? "65535" : "255") + "\nTUPLTYPE " +
                               tuple + "\nENDHDR\n";
    // The returned samples are the exact bytes after the header, and the same seed gives the same
    // file.
    const std::vector<u8> samples = randomBytes(size_t{width} * height * channels * bits / 8, seed);
    std::vector<u8> file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    writeBinaryFile(path, file);
    return samples;
}
