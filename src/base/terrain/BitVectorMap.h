#pragma once

#include "base/core/Entity.h"
#include "base/terrain/DensityParallelogram.h"
#include "base/util/BitVector.h"

#include <memory>

class BitStream;

// A script-owned map of width x height pixels of numChannels bits each: pixel (x, y) starts
// at bit (y * width + x) * numChannels. A channel range (first, count) of a pixel is read
// as an unsigned value, first bit lowest; ranges beyond the pixel or wider than 16 bits
// are refused. A map without values (new, or too large to create) reads 0 and writes
// nothing.
//
// Stream form: width, height and numChannels as u32, the code size as u32, then at the
// next byte boundary the run-length code of the values (BRLE code, without compression).
class BitVectorMap : public Entity {
public:
    static constexpr u32 ScriptClassId = 31;
    static constexpr f32 RasterStartOffset = -0.5f;
    static constexpr f32 RasterEndOffset = 0.5f;

    explicit BitVectorMap(const char* name);
    ~BitVectorMap() override;

    // A new map of these sizes, every byte 0xFF when fillWithOnes, else 0. False (the map
    // unchanged) when the map would not fit a bit vector.
    bool create(u32 newWidth, u32 newHeight, u32 newNumChannels, bool fillWithOnes);
    // The map of a BRLE file with numChannels bits per pixel. False, the map unchanged,
    // when the file does not load.
    bool loadFromFile(const char* fileName, u32 newNumChannels);
    bool saveToFile(const char* fileName) const;

    // False when the map has no values or more than 16 channels (nothing is written).
    bool writeToStream(BitStream& stream) const;
    // Takes sizes and values from a stream written by writeToStream. Announced sizes are
    // checked against what the stream carries before anything is allocated; a stream that
    // does not give exactly width x height values changes nothing, leaves the read offset
    // where it was and is reported in the log.
    bool readFromStream(BitStream& stream);

    // 0 outside the map.
    u32 getPoint(i32 x, i32 y, u32 firstChannel, u32 count) const;
    // Sum of the range over the pixels the parallelogram covers.
    u32 getParallelogram(const DensityParallelogram& area, u32 firstChannel, u32 count) const;
    // Writes the low count bits of value into the range of every covered pixel; returns
    // the sum of the values before.
    u32 setParallelogram(const DensityParallelogram& area, u32 firstChannel, u32 count, u32 value);

    u32 getWidth() const { return width; }
    u32 getHeight() const { return height; }
    u32 getNumChannels() const { return numChannels; }
    const BitVector* getBits() const { return bits.get(); }

private:
    // Values exist and the range lies inside a pixel.
    bool canAccess(u32 firstChannel, u32 count) const;
    template <typename PixelFunction>
    void walk(const DensityParallelogram& area, PixelFunction&& pixel) const;
    std::unique_ptr<BitVector> decodeStream(BitStream& stream, u32& newWidth, u32& newHeight,
                                            u32& newNumChannels) const;

    u32 width = 0;
    u32 height = 0;
    u32 numChannels = 0;
    std::unique_ptr<BitVector> bits;
};
