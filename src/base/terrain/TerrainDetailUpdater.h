#pragma once

#include "base/core/Entity.h"
#include "base/core/Updateable.h"
#include "base/scene/Node.h"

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
    bool channelsUsable() const;
    void processCell(u32 x, u32 z, f32 maskRatioX, f32 maskRatioZ);
    u32 maskType(u32 x, u32 z, f32 maskRatioX, f32 maskRatioZ) const;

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
