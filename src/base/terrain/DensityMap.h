#pragma once

#include "base/core/Resource.h"
#include "base/terrain/DensityChannelTest.h"
#include "base/terrain/DensityParallelogram.h"
#include "base/util/BitVector.h"

#include <memory>
#include <string>
#include <vector>

class DensityMapDesc;
class IDensityMapChangeListener;
class ParallelogramRasterizer;

// The square grid of per-pixel crop data over the terrain (resource type 3). Pixel (x, z)
// of the size x size map begins at bit (z * size + x) * numChannels of the bit vector;
// its lowest numTypeIndexChannels bits are its type index. A channel range of a pixel (at
// most 16 bits) is read least significant bit first.
//
// Loaded from a BRLE file (a ".brle" name, or the ".brle" twin of an image name when it
// exists) or from a square image; saved as BRLE; sent between players as a block of
// LZMA-compressed run-length code (u32 code size, 5 LZMA property bytes, the LZMA data).
//
// The area operations read and edit the pixels of a parallelogram (or a rectangle), each
// pixel passing a DensityChannelTest; channel ranges outside the map are refused. None of
// them notifies the layers: the caller passes the changed rectangle to notifyChanged.
//
// load() runs once before the map is handed out; everything else on the main thread.
class DensityMap : public Resource {
public:
    static constexpr f32 RasterOffset = 0.5f;
    static constexpr u32 BlockHeaderSize = 4;

    // Called by the resource loader; a null description gives a map of no channels, which
    // never loads.
    DensityMap(const std::string& fileName, u32 type, const DensityMapDesc* desc,
               StreamQueue* queue);
    ~DensityMap() override;

    bool load() override;
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void releaseStreamed() override;
    void unload() override;

    u32 getSize() const { return size; }
    u32 getNumChannels() const { return numChannels; }
    u32 getNumTypeIndexChannels() const { return numTypeIndexChannels; }
    // Null until loaded.
    const BitVector* getBits() const { return bits.get(); }
    BitVector* getBits() { return bits.get(); }
    const std::string& getFileName() const { return getName(); }
    f32 getRasterStartOffset() const { return RasterOffset; }
    f32 getRasterEndOffset() const { return RasterOffset; }

    void addDetailLayer(IDensityMapChangeListener* layer);
    void removeDetailLayer(IDensityMapChangeListener* layer);
    const std::vector<IDensityMapChangeListener*>& getDetailLayers() const { return detailLayers; }

    // The type index of the pixel that begins at bitIndex (0 without type-index channels).
    u32 getTypeIndex(u32 bitIndex) const;
    bool isTypeIndexEqual(u32 bitIndex, u32 value) const { return getTypeIndex(bitIndex) == value; }
    // Writes the low type-index bits of value; nothing without type-index channels.
    void setTypeIndex(u32 bitIndex, u32 value);

    // Writes the map as a BRLE file named like fileName (the map's own name when null)
    // with its extension replaced by ".brle". An existing file is replaced only by a
    // complete one. False when nothing was written.
    bool saveToFile(const char* fileName) const;

    // The whole map as a block of the stream form; false (block empty) without values,
    // with more than 16 channels or when compression fails.
    bool compressToBuffer(std::vector<u8>& block) const;
    // Replaces every value from a block made by a map of the same size and channels, then
    // tells every layer of the whole map. A block that does not decode to exactly the
    // map's values changes nothing, is reported in the log, and gives false.
    bool decompressFromBuffer(const u8* buffer, u32 byteSize);

    // Tells the layers whose channels overlap [firstChannel, firstChannel + count) (every
    // layer when the change touches the type index) that a pixel rectangle changed.
    void notifyChanged(u32 x, u32 z, u32 width, u32 height, u32 firstChannel, u32 count);

    // Sum of max(0, v + returnShift) over the pixels of the rectangle whose type index
    // passes; positions outside the map read the nearest edge pixel, once per position.
    // The counts are 64-bit: a rectangle may span the whole 32-bit range of positions.
    u32 getRegionSum(i32 x0, i32 z0, i64 columns, i64 rows, u32 firstChannel, u32 count,
                     i32 returnShift, u32 compareMode, u32 compareValue) const;
    // Pixels the parallelogram covers.
    u32 getParallelogramArea(const DensityParallelogram& area) const;
    // Sum of max(0, v + returnShift) over the covered pixels that pass the test.
    u32 getParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                         i32 returnShift, DensityAreaCounters& counters) const;
    // Writes value into the range of every covered pixel whose value passes (a pixel whose
    // type index fails counts as holding 0) and newTypeIndex (unless -1) into its type
    // index; returns the sum over written pixels whose type index passed.
    u32 setParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                         i32 returnShift, u32 value, i32 newTypeIndex,
                         DensityAreaCounters& counters);
    // As setParallelogram, writing v + delta clamped to the range's values.
    u32 addParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                         i32 returnShift, i32 delta, i32 newTypeIndex,
                         DensityAreaCounters& counters);
    // The masked forms first require the pixel to pass maskTest on maskMap (for a map of
    // another size: any of the mask pixels under it).
    u32 getMaskedParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                               i32 returnShift, const DensityMap& maskMap,
                               const DensityChannelTest& maskTest,
                               DensityAreaCounters& counters) const;
    u32 setMaskedParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                               i32 returnShift, const DensityMap& maskMap,
                               const DensityChannelTest& maskTest, u32 value, i32 newTypeIndex,
                               DensityAreaCounters& counters);
    u32 addMaskedParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                               i32 returnShift, const DensityMap& maskMap,
                               const DensityChannelTest& maskTest, i32 delta, i32 newTypeIndex,
                               DensityAreaCounters& counters);
    // Writes newTypeIndex into every covered pixel that passes the mask; counts covered
    // pixels in total like the other operations.
    void setTypeIndexMaskedParallelogram(const DensityParallelogram& area,
                                         const DensityMap& maskMap,
                                         const DensityChannelTest& maskTest, i32 newTypeIndex,
                                         DensityAreaCounters& counters);

private:
    bool loadBRLE(const std::string& path);
    bool loadFromImage();
    // A new vector holding exactly this map's values from a block; null when the block
    // does not give them.
    std::unique_ptr<BitVector> decodeBlock(const u8* buffer, u32 byteSize, u32 charWidth) const;
    // The channel range fits the map's pixels and the 16 bits of a range.
    bool isRangeInside(u32 firstChannel, u32 count) const;
    bool canWalk(const DensityChannelTest& test, const DensityMap* maskMap,
                 const DensityChannelTest* maskTest) const;
    u32 readParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                          i32 returnShift, const DensityMap* maskMap,
                          const DensityChannelTest* maskTest, DensityAreaCounters& counters) const;
    template <typename NewValue>
    u32 editParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                          i32 returnShift, const DensityMap* maskMap,
                          const DensityChannelTest* maskTest, i32 newTypeIndex,
                          DensityAreaCounters& counters, const NewValue& newValue);

    std::vector<IDensityMapChangeListener*> detailLayers;
    std::unique_ptr<BitVector> bits;
    u32 size = 0;
    u32 numChannels;
    u32 numTypeIndexChannels;
};
