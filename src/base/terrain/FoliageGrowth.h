#pragma once

#include "base/core/Updateable.h"
#include "base/terrain/DensityByteKernels.h"
#include "base/util/BitVector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BitStream;
class DensityMap;

// The growth part of a foliage layer: once per growth cycle a pass walks over the layer's
// cells in row order (cellsPerSide² cells within half a cycle) and moves every plant of a
// visited cell on by one growth state. The state of a pixel lies in the stateBits bits at
// stateChannel: 0 no plant, s + 1 state s. States from growthNumStates - 1 on are final.
// A cell changed shortly before the pass reaches it (a field just sown) skips that visit.
//
// The pass position can be saved to and loaded from a small XML file and copied between
// game instances through streams; positions and times that do not fit the layer are
// refused with a warning and change nothing.
//
// Grows only while registered in the engine's updateable list, which the layer does while
// it is visible. Main thread only.
class FoliageGrowth : public Updateable {
public:
    static constexpr f32 HoldBackFraction = 0.3f;

    struct Setup {
        DensityMap* densityMap = nullptr;
        u32 channelOffset = 0;
        u32 numDensityMapChannels = 0;
        i32 typeIndex = -1;
        u32 cellsPerSide = 0;
        f32 densityPixelsPerCell = 0.0f;
        u32 numStates = 0;
        u32 growthNumStates = 0;
        f32 growthStateTime = 0.0f;
        const char* layerName = "";
    };

    FoliageGrowth() = default;
    ~FoliageGrowth() override;
    FoliageGrowth(const FoliageGrowth&) = delete;
    FoliageGrowth& operator=(const FoliageGrowth&) = delete;

    // The growth set-up of a new layer: it waits one full cycle before its first pass, in
    // which every cell grows. Logs an error when the map has too few channels for the
    // states (the layer then works with the channels it has).
    void initGrowth(const Setup& setup);

    // Reads the plants of one layer straight from its map's bits, for loops over many
    // pixels; valid while the layer's map and settings stay as they are.
    struct StateReader {
        const u8* bits = nullptr; // null: no pixel holds a plant
        bool checkType = false;
        u32 typeChannels = 0;
        u32 typeIndex = 0;
        u32 valueChannel = 0;
        u32 valueChannels = 0;
        bool valueIsState = false; // else any non-zero value is a plant of no state

        bool read(u32 bitOffset, u32& state) const {
            const u32 plant = readPlant(bitOffset);
            if (plant == 0) return false;
            if (valueIsState) state = plant - 1;
            return true;
        }
        // 0 where the pixel holds no plant of this layer, else its state + 1 (1 for a layer
        // of fewer than 2 states); without branches on the pixel, which cells read in bulk.
        u32 readPlant(u32 bitOffset) const {
            if (bits == nullptr || valueChannels == 0) return 0;
            const u32 value = BitVector::readRange(bits, bitOffset + valueChannel, valueChannels);
            const bool ours =
                !checkType || BitVector::readRange(bits, bitOffset, typeChannels) == typeIndex;
            const u32 plant = valueIsState ? value : static_cast<u32>(value != 0);
            return ours ? plant : 0;
        }
        // Asks for the bytes of the pixels whose bits run from firstBit to lastBit ahead of
        // their reads.
        void prefetch(u32 firstBit, u32 lastBit) const {
            if (bits == nullptr) return;
            const u8* const last = bits + lastBit / 8 + 3;
            for (const u8* at = bits + firstBit / 8; at < last; at += 64) __builtin_prefetch(at);
            if (reinterpret_cast<uintptr_t>(last) % 64 < 4) __builtin_prefetch(last);
        }
    };
    StateReader getStateReader() const;

    // Whether the pixel whose bits begin at bitOffset holds a plant of this layer, and its
    // state (left as given for a layer of fewer than 2 states).
    bool readGrowthState(u32 bitOffset, u32& state) const {
        return getStateReader().read(bitOffset, state);
    }

    // The remaining fraction of the cycle stays; a time that is not a finite number is
    // refused with a warning.
    void setGrowthStateTime(f32 milliseconds);
    f32 getGrowthStateTime() const { return cycleTime; }
    void setEnableGrowth(bool enabled) { growthEnabled = enabled; }

    // The growth step, once per frame while registered.
    void update(f32 dt) override;

    // Cells (in cell coordinates from the terrain centre) whose density changed: those the
    // pass reaches within 30 % of a cycle skip their next visit.
    void holdBackCells(i32 x, i32 z, i32 width, i32 height);

    // Joins or leaves the engine's updateable list as the layer is shown or hidden.
    void setGrowthRegistered(bool visible);

    // The growth position as XML; both answer true without touching the file when the
    // layer does not grow. The caller has chosen where the file may go.
    bool saveGrowthStateToFile(const char* path) const;
    bool loadGrowthStateFromFile(const char* path);
    // The text of the file for a growth position.
    static std::string formatGrowthState(i32 passIndex, f32 timeLeft);

    // Full growth data (cycle time, time left, pass index, cycle count) and update data
    // (time left, cycle count) as 32-bit values. A read that runs short leaves the stream
    // where it was; nothing of the layer changes unless the whole data was read and fits.
    bool writeGrowthData(BitStream& stream) const;
    bool readGrowthData(BitStream& stream);
    bool writeGrowthUpdateData(BitStream& stream) const;
    bool readGrowthUpdateData(BitStream& stream);

    u32 getNumStates() const { return numStates; }
    u32 getGrowthNumStates() const { return growthNumStates; }
    u32 getStateChannel() const { return stateChannel; }
    u32 getStateBits() const { return stateBits; }
    // The bits of the state actually read and written: stateBits within the layer's and
    // the map's channels.
    u32 getStateValueBits() const { return valueBits; }
    i32 getTypeIndex() const { return typeIndex; }
    const DensityMap* getGrowthDensityMap() const { return densityMap; }
    f32 getTimeLeft() const { return timeLeft; }
    i32 getPassIndex() const { return passIndex; }
    u32 getCycleCount() const { return cycleCount; }
    bool isCatchUpPending() const { return catchUp; }
    bool isGrowthRegistered() const { return registered; }
    bool isGrowthEnabled() const { return growthEnabled; }
    f32 getCellsPerMs() const { return cellsPerMs; }
    // Whether the cell's next visit grows it (false: it is skipped once).
    bool isCellVisited(u32 cell) const { return visited != nullptr && visited->getBit(cell); }

protected:
    // A visited cell had pixels that grew: the layer rebuilds it (map cell indices).
    virtual void onGrowthCellChanged(u32 cellX, u32 cellZ) = 0;

private:
    u32 numCells() const { return cellsPerSide * cellsPerSide; }
    bool isPassIndexValid(i32 index) const;
    bool acceptsPosition(i32 index, f32 time, const char* source) const;
    // The pixels [first, end) of a cell along one axis of a map of size pixels.
    struct PixelRange {
        u32 first;
        u32 end;
    };

    void startPass();
    // Visits the pass's next count cells, or those up to its end.
    void advancePass(u32 count);
    void visitCells(u32 x, u32 z, u32 count);
    PixelRange cellPixels(u32 cell, u32 size) const;
    // Grows the cells of growSpans in cell row cellZ.
    void growCells(u32 cellZ, u32 size);

    DensityMap* densityMap = nullptr;
    std::string layerName;
    u32 channelOffset = 0;
    u32 numDensityMapChannels = 0;
    i32 typeIndex = -1;
    u32 cellsPerSide = 0;
    f32 densityPixelsPerCell = 0.0f;
    u32 numStates = 0;
    u32 growthNumStates = 0;
    u32 stateChannel = 0;
    u32 stateBits = 0;
    u32 valueBits = 0;
    f32 cycleTime = 0.0f;
    f32 timeLeft = 0.0f;
    i32 passIndex = -1;
    u32 cycleCount = 0;
    bool catchUp = false;
    bool growthEnabled = true;
    f32 cellsPerMs = 0.0f;
    std::unique_ptr<BitVector> visited;
    bool registered = false;
    // The pixel columns of the cells a run grows, and the cells' columns.
    std::vector<DensityByteSpan> growSpans;
    std::vector<u32> growColumns;
};
