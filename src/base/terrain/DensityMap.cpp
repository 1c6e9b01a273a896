/*
 * Holds a square map's pixels in one bit vector, fills it from a BRLE file or an image, writes it
 * back as BRLE, and packs it into or restores it from a compressed block. bits and size are set
 * together once a source has been read completely, and the other methods rely on that pair. A
 * block is decoded into a separate vector that replaces bits only when it is complete, after which
 * notifyChanged tells the listeners. The type-index accessors do not test for a loaded map, so
 * load() must have succeeded before they are used on a map with type-index channels.
 */
#include "base/terrain/DensityMap.h"

#include "base/core/Log.h"
#include "base/image/ImageFile.h"
#include "base/io/FileSystem.h"
#include "base/io/RLEUtil.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/IDensityMapChangeListener.h"
#include "base/util/LzmaBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char BrleExtension[] = ".brle";

void logError(const char* message, const std::string& name) {
    Log::getInstance().writeText("Error: ").writeText(message).writeText(": '");
    Log::getInstance().writeText(name.c_str()).writeText("'\n");
}

// The name with the extension of its last path element replaced by ".brle" (appended when
// it has none).
std::string brleName(const std::string& name) {
    // A dot counts only after the last separator of either kind: "a.b/map" becomes "a.b/map.brle",
    // while "a.b/map.png" also becomes "a.b/map.brle".
    const std::size_t dot = name.find_last_of('.');
    const std::size_t slash = name.find_last_of("/\\");
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? name.substr(0, dot) : name) + BrleExtension;
}

bool endsWithBrle(const std::string& name) {
    const std::size_t length = sizeof(BrleExtension) - 1;
    // The length is tested first because the unsigned subtraction would wrap for a shorter name.
    // The comparison is case-sensitive.
    return name.size() >= length && name.compare(name.size() - length, length, BrleExtension) == 0;
}

// Frees the pixels of a decoded image when it goes out of scope.
struct ImagePixels {
    // Owned by this struct, so it must not be copied: both copies would free the same pixels. A
    // null pointer is harmless to free, which covers a failed load.
    ImageDesc image;
    ~ImagePixels() { std::free(image.data); }
};

// These layouts store blocks of 4 x 4 pixels, so no single pixel has bytes of its own to read.
bool isBlockCompressed(u32 layout) {
    return layout == ImageLayoutDxt1 || layout == ImageLayoutDxt3 || layout == ImageLayoutDxt5;
}

} // namespace

// numChannels is declared before numTypeIndexChannels and so is ready when the latter is computed.
// The type index is cut to what one pixel and one 16-bit range can hold: 20 requested of 18
// channels gives 16.
DensityMap::DensityMap(const std::string& fileName, u32 type, const DensityMapDesc* desc,
                       StreamQueue* queue)
    : Resource(fileName, type, queue), numChannels(desc != nullptr ? desc->numChannels : 0),
      numTypeIndexChannels(desc != nullptr ? std::min({desc->numTypeIndexChannels, numChannels,
                                                       BitVector::MaxRangeBits})
                                           : 0) {}

DensityMap::~DensityMap() = default;

// Success is judged by bits, not by the loaders' results, so a failed attempt leaves loaded false
// and a later call tries again.
bool DensityMap::load() {
    if (loaded) return true;
    bits.reset();
    const std::string& fileName = getFileName();
    if (numChannels != 0) {
        if (endsWithBrle(fileName)) {
            loadBRLE(fileName);
        } else {
            const std::string twin = brleName(fileName);
            // An existing twin takes precedence over the image. If it then fails to load, the
            // image is not tried.
            if (FileSystem::getInstance().fileExists(twin.c_str(), ReadRefusal::Quiet)) {
                loadBRLE(twin);
            } else {
                loadFromImage();
            }
        }
    }
    loaded = bits != nullptr;
    return loaded;
}

bool DensityMap::loadBRLE(const std::string& path) {
    std::unique_ptr<BitVector> vector;
    u32 width = 0, height = 0, charWidth = 0;
    if (!RLEUtil::loadBRLE(path.c_str(), vector, numChannels, width, height, charWidth) ||
        width != height)
        return false;
    // Reached only with a complete, square map; a failure above leaves bits and size untouched.
    bits = std::move(vector);
    size = width;
    return true;
}

// Each pixel's first bytes, the first lowest, give its low channels; higher channels stay 0.
bool DensityMap::loadFromImage() {
    ImagePixels pixels{loadImage(getFileName().c_str(), 0, 0)};
    const ImageDesc& image = pixels.image;
    const u32 bytesPerPixel = image.channels * image.bytesPerChannel;
    if (!image.valid || image.data == nullptr || image.width != image.height ||
        bytesPerPixel == 0 || isBlockCompressed(image.layout))
        return false;
    const u64 pixelCount = static_cast<u64>(image.width) * image.height;
    auto vector = BitVector::create(pixelCount * numChannels);
    if (vector == nullptr) return false;
    // Limited by what the image supplies, what the map holds and what value can carry. A 3-byte
    // pixel for a 10-channel map gives 10 bits, taken from 2 bytes.
    const u32 usedBits = std::min({8 * bytesPerPixel, numChannels, 64u});
    const u32 usedBytes = (usedBits + 7) / 8;
    for (u64 i = 0; i < pixelCount; ++i) {
        const u8* const pixel = image.data + i * bytesPerPixel;
        u64 value = 0;
        for (u32 j = 0; j < usedBytes; ++j)
            value |= static_cast<u64>(pixel[j]) << (8 * j);
        const u32 start = static_cast<u32>(i * numChannels);
        // One write takes at most 16 bits, so 24 used bits go in as 16 at offset 0 and then 8 at
        // offset 16.
        for (u32 bit = 0; bit < usedBits; bit += BitVector::MaxRangeBits)
            vector->writeRange(start + bit, std::min(BitVector::MaxRangeBits, usedBits - bit),
                               static_cast<u32>(value >> bit));
    }
    bits = std::move(vector);
    size = image.width;
    return true;
}

// The values are already in memory after load(), so only the flag changes; releaseStreamed()
// likewise keeps them, and unload() is what frees them.
bool DensityMap::streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem*) {
    streamed = true;
    return true;
}

void DensityMap::releaseStreamed() {
    streamed = false;
}

void DensityMap::unload() {
    if (!loaded) return;
    // size keeps its old value, so bits, not size, tells whether there are pixels.
    bits.reset();
    loaded = false;
}

// The pointer is not owned: a layer must be removed before it is destroyed, since notifyChanged
// calls it. One added twice is told twice, and a single removal drops both entries.
void DensityMap::addDetailLayer(IDensityMapChangeListener* layer) {
    detailLayers.push_back(layer);
}

void DensityMap::removeDetailLayer(IDensityMapChangeListener* layer) {
    std::erase(detailLayers, layer);
}

// bitIndex is a bit position, not a pixel number: with 10 channels and size 1024, pixel (3, 2)
// begins at (2 * 1024 + 3) * 10 = 20510.
u32 DensityMap::getTypeIndex(u32 bitIndex) const {
    return numTypeIndexChannels != 0 ? bits->readRange(bitIndex, numTypeIndexChannels) : 0;
}

void DensityMap::setTypeIndex(u32 bitIndex, u32 value) {
    if (numTypeIndexChannels != 0) bits->writeRange(bitIndex, numTypeIndexChannels, value);
}

bool DensityMap::saveToFile(const char* fileName) const {
    // Only null selects the map's own name; an empty string makes the save fail.
    const std::string path = fileName != nullptr ? fileName : getFileName();
    if (path.empty() || bits == nullptr) return false;
    return RLEUtil::saveBRLE(brleName(path).c_str(), *bits, size, size, numChannels);
}

bool DensityMap::compressToBuffer(std::vector<u8>& block) const {
    block.clear();
    std::vector<u8> code;
    if (bits == nullptr || !RLEUtil::encode(*bits, size * size, numChannels, code)) {
        logError("Density map cannot be written to a stream", getFileName());
        return false;
    }
    // The compressed size is unknown beforehand, so the block gets the worst case and is cut to
    // its true length at the end.
    block.resize(BlockHeaderSize + lzmaCompressBound(code.size()));
    std::size_t compressedSize = 0;
    if (!compressLzma(code.data(), code.size(), block.data() + BlockHeaderSize,
                      block.size() - BlockHeaderSize, compressedSize)) {
        logError("Density map data does not compress", getFileName());
        block.clear();
        return false;
    }
    const u32 codeSize = static_cast<u32>(code.size());
    // Lowest byte first, whatever the machine's byte order, as decodeBlock reads it: 0x12345 is
    // stored as 45 23 01 00.
    for (u32 i = 0; i < BlockHeaderSize; ++i)
        block[i] = static_cast<u8>(codeSize >> (8 * i));
    block.resize(BlockHeaderSize + compressedSize);
    return true;
}

bool DensityMap::decompressFromBuffer(const u8* buffer, u32 byteSize) {
    const u32 charWidth = RLEUtil::getCharWidth(numChannels);
    // Must precede decodeBlock, which reads the four header bytes and subtracts their number from
    // byteSize without testing either.
    if (bits == nullptr || byteSize < BlockHeaderSize + kLzmaPropertiesSize) {
        logError("Density data block does not fit the map", getFileName());
        return false;
    }
    if (charWidth == 0) {
        RLEUtil::reportUnsupportedCharWidth();
        return false;
    }
    std::unique_ptr<BitVector> scratch = decodeBlock(buffer, byteSize, charWidth);
    if (scratch == nullptr) {
        logError("Density data block is damaged or from a map of another size", getFileName());
        return false;
    }
    // The old vector is destroyed here, so pointers taken earlier from getBits() or its data are
    // no longer valid.
    bits = std::move(scratch);
    notifyChanged(0, 0, size, size, 0, numChannels);
    return true;
}

std::unique_ptr<BitVector> DensityMap::decodeBlock(const u8* buffer, u32 byteSize,
                                                   u32 charWidth) const {
    // The code size comes from the sender: it must fit the code of this map's values.
    const u32 codeSize =
        buffer[0] | buffer[1] << 8 | buffer[2] << 16 | static_cast<u32>(buffer[3]) << 24;
    const u64 count = static_cast<u64>(size) * size;
    // Tested before the buffer is allocated, so that a damaged header cannot demand up to 4 GB.
    if (codeSize > RLEUtil::getMaxEncodedSize(count, charWidth)) return nullptr;
    std::vector<u8> code(codeSize);
    if (!decompressLzma(buffer + BlockHeaderSize, byteSize - BlockHeaderSize, code.data(),
                        codeSize))
        return nullptr;
    auto scratch = BitVector::create(bits->getNumBits());
    // Counts the decoded pixels: code that ends early would otherwise pass with part of the map
    // unfilled.
    u64 decoded = 0;
    if (scratch == nullptr ||
        !RLEUtil::decodeToBitVector(code.data(), codeSize, numChannels, numChannels, charWidth,
                                    *scratch, &decoded) ||
        decoded != count)
        return nullptr;
    return scratch;
}

void DensityMap::notifyChanged(u32 x, u32 z, u32 width, u32 height, u32 firstChannel, u32 count) {
    // The type index begins at channel 0, so comparing the first changed channel is enough.
    const bool touchesTypeIndex = firstChannel < numTypeIndexChannels;
    const u64 changedEnd = static_cast<u64>(firstChannel) + count;
    // A layer must not add or remove layers from inside its callback, as that would invalidate
    // this loop.
    for (IDensityMapChangeListener* const layer : detailLayers) {
        const u32 offset = layer->getDensityMapChannelOffset();
        const u64 layerEnd = static_cast<u64>(offset) + layer->getNumDensityMapChannels();
        // Both ranges exclude their end. A change of [4, 7) reaches a layer on [6, 10) but not one
        // on [7, 10). The ends are 64-bit so that a large offset plus a count cannot wrap.
        if (touchesTypeIndex || (offset < changedEnd && firstChannel < layerEnd))
            layer->onDensityMapChanged(x, z, width, height);
    }
}
