/*
 * Gives tests a growth layer that needs no scene or renderer. Options are translated into a growth
 * Setup over a density map which the layer either owns or borrows from another layer. Tests then
 * write and read state values straight in the map, and look at the recorded cell changes or the
 * raw bytes.
 */
#pragma once

// The growth part of a foliage layer over a density map of its own, for tests of growth
// and of what reads a layer's states, recording the cells it would rebuild.

#include "base/core/Entity.h"
#include "base/terrain/FoliageGrowth.h"

#include "base/terrain/DensityTestSupport.h"

#include <memory>
#include <utility>
#include <vector>

class GrowingLayer : public Entity, public FoliageGrowth {
public:
    struct Options {
        u32 numStates = 5;
        u32 growthStates = 3;
        f32 cycleTime = 1000.0f;
        u32 channelOffset = 0;
        u32 numChannels = 4;
        // A negative index means the layer has no type, and the state overlay then ignores it.
        i32 typeIndex = -1;
        u32 mapSize = 16;
        u32 mapChannels = 8;
        u32 typeIndexChannels = 0;
        u32 cellsPerSide = 4;
    };

    explicit GrowingLayer(const Options& options)
        : Entity("layer", true, 14),
          ownMap(makeDensityMap(options.mapSize, options.mapChannels, options.typeIndexChannels)) {
        init(options, *ownMap);
    }
    // A layer over another layer's map.
    GrowingLayer(const Options& options, DensityMap& shared) : Entity("layer", true, 14) {
        // ownMap stays null here, so the layer that owns the shared map must outlive this one.
        init(options, shared);
    }
    // The arguments fill the first five fields of Options by position, so those fields must keep
    // their order.
    GrowingLayer(u32 numStates = 5, u32 growthStates = 3, f32 cycleTime = 1000.0f,
                 u32 channelOffset = 0, u32 numChannels = 4)
        : GrowingLayer(Options{numStates, growthStates, cycleTime, channelOffset, numChannels}) {}

    u32 value(u32 x, u32 z) const {
        return channelsAt(*map, x, z, getStateChannel(), getStateValueBits());
    }
    void sow(u32 x, u32 z, u32 v) {
        setChannelsAt(*map, x, z, getStateChannel(), getStateValueBits(), v);
    }
    // Returns a copy, so a snapshot taken before a growth step can be compared with one taken
    // after it.
    std::vector<u8> bytes() const {
        const BitVector& bits = *map->getBits();
        return {bits.getData(), bits.getData() + bits.getNumBytes()};
    }

    std::unique_ptr<DensityMap> ownMap;
    DensityMap* map = nullptr;
    // Grows in the order of the calls, keeps duplicates and is not cleared by this class.
    std::vector<std::pair<u32, u32>> changed;

protected:
    void onGrowthCellChanged(u32 x, u32 z) override { changed.emplace_back(x, z); }

private:
    void init(const Options& options, DensityMap& densityMap) {
        map = &densityMap;
        Setup setup;
        setup.densityMap = map;
        setup.channelOffset = options.channelOffset;
        setup.numDensityMapChannels = options.numChannels;
        setup.typeIndex = options.typeIndex;
        setup.cellsPerSide = options.cellsPerSide;
        // Converted before dividing so that a fraction survives; the defaults give 16 / 4 = 4
        // pixels per cell.
        setup.densityPixelsPerCell =
            static_cast<f32>(densityMap.getSize()) / static_cast<f32>(options.cellsPerSide);
        setup.numStates = options.numStates;
        setup.growthNumStates = options.growthStates;
        setup.growthStateTime = options.cycleTime;
        initGrowth(setup);
    }
};
