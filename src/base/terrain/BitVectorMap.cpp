/*
 * Keeps a grid of pixels, each a group of numChannels neighbouring bits, row by row in one bit
 * vector, and reads or writes channel ranges of single pixels or of parallelograms. Creating,
 * loading and reading from a stream build a new vector first and replace sizes and bits together
 * only on success, so a failed call leaves the old map in place. Pixel access passes through
 * canAccess, which needs such a vector to exist. Files and streams hold the bits in run-length
 * code made by RLEUtil.
 */
#include "base/terrain/BitVectorMap.h"

#include "base/core/Log.h"
#include "base/io/RLEUtil.h"
#include "base/network/BitStream.h"
#include "base/terrain/ParallelogramRasterizer.h"

#include <vector>

namespace {

void logError(const char* message) {
    Log::getInstance().writeText("Error: BitVectorMap: ").writeText(message).writeText("\n");
}

} // namespace

BitVectorMap::BitVectorMap(const char* name) : Entity(name, true, ScriptClassId) {}

BitVectorMap::~BitVectorMap() = default;

bool BitVectorMap::create(u32 newWidth, u32 newHeight, u32 newNumChannels, bool fillWithOnes) {
    // The product is widened before multiplying: 65536 by 65536 pixels of one channel would wrap
    // to 0 in 32 bits.
    auto vector =
        BitVector::create(static_cast<u64>(newWidth) * newHeight * newNumChannels, fillWithOnes);
    if (vector == nullptr) {
        logError("map too large");
        return false;
    }
    width = newWidth;
    height = newHeight;
    numChannels = newNumChannels;
    bits = std::move(vector);
    return true;
}

// Width and height come from the file, but the number of channels is the caller's and must suit
// the data.
bool BitVectorMap::loadFromFile(const char* fileName, u32 newNumChannels) {
    std::unique_ptr<BitVector> vector;
    u32 newWidth, newHeight, charWidth;
    if (fileName == nullptr ||
        !RLEUtil::loadBRLE(fileName, vector, newNumChannels, newWidth, newHeight, charWidth))
        return false;
    width = newWidth;
    height = newHeight;
    numChannels = newNumChannels;
    bits = std::move(vector);
    return true;
}

bool BitVectorMap::saveToFile(const char* fileName) const {
    return fileName != nullptr && bits != nullptr &&
           RLEUtil::saveBRLE(fileName, *bits, width, height, numChannels);
}

bool BitVectorMap::writeToStream(BitStream& stream) const {
    std::vector<u8> code;
    // The code is built in memory first, because its length goes ahead of it and a refused map
    // must leave the stream untouched.
    if (bits == nullptr || !RLEUtil::encode(*bits, width * height, numChannels, code)) {
        logError("only maps of 1 to 16 channels with values can be written to a stream");
        return false;
    }
    // decodeStream reads these fields in the same order, so both must change together.
    return stream.writeUInt32(width) && stream.writeUInt32(height) &&
           stream.writeUInt32(numChannels) && stream.writeUInt32(static_cast<u32>(code.size())) &&
           stream.writeAlignedBytes(code.data(), static_cast<u32>(code.size()));
}

bool BitVectorMap::readFromStream(BitStream& stream) {
    // Remembered so that a failed read puts the stream back where the caller had it.
    const u32 start = stream.getReadOffset();
    u32 newWidth = 0, newHeight = 0, newNumChannels = 0;
    std::unique_ptr<BitVector> vector = decodeStream(stream, newWidth, newHeight, newNumChannels);
    if (vector == nullptr) {
        stream.setReadOffset(start);
        logError("the stream holds no map of the sizes it announces");
        return false;
    }
    width = newWidth;
    height = newHeight;
    numChannels = newNumChannels;
    bits = std::move(vector);
    return true;
}

std::unique_ptr<BitVector> BitVectorMap::decodeStream(BitStream& stream, u32& newWidth,
                                                      u32& newHeight, u32& newNumChannels) const {
    u32 codeSize;
    if (!stream.readUInt32(newWidth) || !stream.readUInt32(newHeight) ||
        !stream.readUInt32(newNumChannels) || !stream.readUInt32(codeSize))
        return nullptr;
    const u32 charWidth = RLEUtil::getCharWidth(newNumChannels);
    // A width of 0 marks an unsupported channel count and must be caught before the width is used
    // in the size limit below.
    if (charWidth == 0) {
        RLEUtil::reportUnsupportedCharWidth();
        return nullptr;
    }
    // The code was written as aligned bytes, so the padding is skipped first; the size test then
    // counts only what really follows.
    stream.alignReadToByteBoundary();
    const u64 count = static_cast<u64>(newWidth) * newHeight;
    // The announced sizes are checked against the data present before memory is reserved for them.
    // With 800 unread bits a code size of 101 is refused, and so are more pixels than that much
    // code can expand to.
    if (codeSize > stream.getNumberOfUnreadBits() / 8 ||
        count > RLEUtil::getMaxDecodedElements(codeSize, charWidth))
        return nullptr;
    std::vector<u8> code(codeSize);
    auto vector = BitVector::create(count * newNumChannels);
    u64 decoded = 0;
    // The decoded count must match exactly, since a shorter code would leave part of the map
    // unfilled.
    if (vector == nullptr || !stream.readAlignedBytes(code.data(), codeSize) ||
        !RLEUtil::decodeToBitVector(code.data(), codeSize, newNumChannels, newNumChannels,
                                    charWidth, *vector, &decoded) ||
        decoded != count)
        return nullptr;
    return vector;
}

bool BitVectorMap::canAccess(u32 firstChannel, u32 count) const {
    if (bits == nullptr) return false;
    // With 8 channels, first channel 6 and count 2 end at 8 and pass; 7 and 2 end at 9 and are
    // refused. The 64-bit sum keeps a huge first channel from wrapping into range.
    if (count <= BitVector::MaxRangeBits && static_cast<u64>(firstChannel) + count <= numChannels)
        return true;
    logError("channel range outside the pixel");
    return false;
}

u32 BitVectorMap::getPoint(i32 x, i32 y, u32 firstChannel, u32 count) const {
    // Negative coordinates are ruled out before the casts to unsigned. A pixel outside the map
    // gives 0 without a log entry, as canAccess comes last.
    if (x < 0 || y < 0 || static_cast<u32>(x) >= width || static_cast<u32>(y) >= height ||
        !canAccess(firstChannel, count))
        return 0;
    // With width 100 and 4 channels, pixel (3, 2) starts at bit (200 + 3) * 4 = 812.
    const u32 bit = (static_cast<u32>(y) * width + static_cast<u32>(x)) * numChannels;
    return bits->readRange(bit + firstChannel, count);
}

template <typename PixelFunction>
void BitVectorMap::walk(const DensityParallelogram& area, PixelFunction&& pixel) const {
    ParallelogramRasterizer raster;
    raster.begin(width, height, area, RasterStartOffset, RasterEndOffset);
    // The row counter i is relative to the area and selects the span, while firstRow moves along
    // with it as the row in the map.
    for (u32 i = 0; i < raster.rowCount; ++i, ++raster.firstRow) {
        u32 first, last;
        raster.getRowSpan(i, RasterStartOffset, RasterEndOffset, first, last);
        // Both ends are included: 4 to 6 visits three columns, and first beyond last marks a row
        // without pixels.
        if (first > last) continue;
        for (u32 column = first; column <= last; ++column)
            pixel((raster.firstRow * width + column) * numChannels);
    }
}

u32 BitVectorMap::getParallelogram(const DensityParallelogram& area, u32 firstChannel,
                                   u32 count) const {
    u32 sum = 0;
    // The range is the same for every pixel, so one check before the walk is enough; a refused
    // range gives 0.
    if (canAccess(firstChannel, count))
        walk(area, [&](u32 bit) { sum += bits->readRange(bit + firstChannel, count); });
    return sum;
}

u32 BitVectorMap::setParallelogram(const DensityParallelogram& area, u32 firstChannel, u32 count,
                                   u32 value) {
    u32 sum = 0;
    if (canAccess(firstChannel, count))
        walk(area, [&](u32 bit) {
            // Read before the write, so the sum is of the old values: pixels holding 3 and 5 that
            // are set to 7 return 8.
            sum += bits->readRange(bit + firstChannel, count);
            bits->writeRange(bit + firstChannel, count, value);
        });
    return sum;
}
