#pragma once

#include "base/core/Entity.h"
#include "base/core/Updateable.h"
#include "base/scene/Node.h"
#include "base/terrain/DensityByteKernels.h"

class TerrainDetailTransformGroup;

// Changes a terrain detail layer's density values little by little: once per cycle it walks
// over the cells of the layer's grid, a few cells per frame, and adds a delta to one channel
// range of every pixel whose condition channels hold at least a minimum, within limits
// chosen per pixel by an optional mask map. A new updater waits one cycle before its first
// pass. It stops for good when its layer is deleted.
//
// Created by scripts; updated once per frame by the UpdateableManager. Main thread only.
class TerrainDetailUpdater : public Entity, public Updateable, public Node::DeleteListener {
public:
    static constexpr u32 ScriptClassId = 17;
    static constexpr u32 MaskValues = 16;
    static constexpr u32 MaxMaskChannels = 4;

    // A map of the terrain that selects the limits per pixel (not owned).
    struct Mask {
        const u8* bits = nullptr; // none: every pixel uses limits 0
        u32 bitsPerElement = 1;
        u32 width = 0;
        u32 height = 0;
        u32 firstChannel = 0;
        u32 numChannels = 0;
    };

    TerrainDetailUpdater(const char* name, TerrainDetailTransformGroup* layer, u32 firstChannel,
                         u32 numChannels, i32 minValue, i32 maxValue, i32 deltaValue,
                         u32 conditionFirstChannel, u32 conditionNumChannels,
                         u32 conditionMinValue, f32 cycleTime);
    ~TerrainDetailUpdater() override;

    void update(f32 dt) override;
    void onNodeDeleted(Node* node) override;

    // Keeps the running pass's share of the time left.
    void setUpdateCycleTime(f32 cycleTime);
    void setDeltaValue(i32 delta) { deltaValue = delta; }
    // Nothing for an index of MaskValues or more.
    void setMinMaxValue(u32 index, i32 minValue, i32 maxValue);
    // The mask's channel count is capped at MaxMaskChannels; a mask without bits clears it.
    void setMask(const Mask& newMask);

    TerrainDetailTransformGroup* getLayer() const { return layer; }
    f32 getCycleTime() const { return cycleTime; }
    f32 getTimeLeft() const { return timeLeft; }
    f32 getCellsPerMs() const { return cellsPerMs; }
    i32 getPassCursor() const { return passCursor; }
    i32 getDeltaValue() const { return deltaValue; }
    i32 getMinValue(u32 index) const { return minValues[index]; }
    i32 getMaxValue(u32 index) const { return maxValues[index]; }
    const Mask& getMask() const { return mask; }

private:
    // Where a pixel of value v goes, for one mask value.
    struct Limits {
        u32 up = 0; // the delta's size, at most the range's top value
        u32 down = 0;
        u32 low = 0; // the limits within the value range
        u32 high = 0;
        u32 apply(u32 v) const;
    };
    // What a pass works with, made once per frame.
    struct Rules {
        Limits limits[MaskValues];
        f32 maskRatioX = 0.0f; // map pixels to mask pixels
        f32 maskRatioZ = 0.0f;
        bool bytePixels = false; // 8-channel map without a mask
        DensityByteUpdate bytes;
    };

    bool channelsUsable() const;
    Rules makeRules() const;
    DensityByteUpdate makeByteUpdate(const Limits& limits) const;
    // Processes count cells of row z from column x on.
    void processCells(u32 x, u32 z, u32 count, const Rules& rules);
    // Changes the pixels of the spans of pixel row z.
    void updateRow(const Rules& rules, u32 z, DensityByteSpan* spans, u32 count) const;
    u32 maskType(u32 x, u32 maskRow, f32 maskRatioX) const;

    TerrainDetailTransformGroup* layer;
    u32 conditionFirstChannel;
    u32 conditionNumChannels;
    u32 conditionMinValue;
    u32 firstChannel;
    u32 numChannels;
    i32 minValues[MaskValues];
    i32 maxValues[MaskValues];
    i32 deltaValue;
    f32 cycleTime = 0.0f;
    f32 timeLeft = 0.0f;
    i32 passCursor = -1;
    f32 cellBudget = 0.0f;
    f32 cellsPerMs = 0.0f;
    Mask mask;
};
