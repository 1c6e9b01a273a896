#include "base/terrain/TerrainDetailUpdater.h"

#include "base/core/UpdateableManager.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/TerrainDetailTransformGroup.h"

#include <algorithm>
#include <cmath>

TerrainDetailUpdater::TerrainDetailUpdater(const char* name, TerrainDetailTransformGroup* layer,
                                           u32 firstChannel, u32 numChannels, i32 minValue,
                                           i32 maxValue, i32 deltaValue,
                                           u32 conditionFirstChannel, u32 conditionNumChannels,
                                           u32 conditionMinValue, f32 cycleTime)
    : Entity(name, true, ScriptClassId),
      layer(layer),
      conditionFirstChannel(conditionFirstChannel),
      conditionNumChannels(conditionNumChannels),
      conditionMinValue(conditionMinValue),
      firstChannel(firstChannel),
      numChannels(numChannels),
      deltaValue(deltaValue),
      cycleTime(cycleTime),
      timeLeft(cycleTime) {
    std::fill(std::begin(minValues), std::end(minValues), minValue);
    std::fill(std::begin(maxValues), std::end(maxValues), maxValue);
    setUpdateCycleTime(cycleTime);
    if (layer != nullptr) layer->addDeleteListener(this);
    UpdateableManager::getInstance().addUpdateable(this);
}

TerrainDetailUpdater::~TerrainDetailUpdater() {
    UpdateableManager::getInstance().removeUpdateable(this);
    if (layer != nullptr) layer->removeDeleteListener(this);
}

void TerrainDetailUpdater::onNodeDeleted(Node*) {
    layer = nullptr;
}

void TerrainDetailUpdater::setUpdateCycleTime(f32 newCycleTime) {
    timeLeft = cycleTime > 0.0f ? newCycleTime * (timeLeft / cycleTime) : 0.0f;
    cycleTime = newCycleTime;
    const u32 cells = layer != nullptr ? layer->getCellsPerSide() : 0;
    cellsPerMs = static_cast<f32>(cells * cells) / cycleTime * 1.33f;
}

void TerrainDetailUpdater::setMinMaxValue(u32 index, i32 minValue, i32 maxValue) {
    if (index >= MaskValues) return;
    minValues[index] = minValue;
    maxValues[index] = maxValue;
}

void TerrainDetailUpdater::setMask(const Mask& newMask) {
    mask = newMask.bits != nullptr ? newMask : Mask();
    mask.numChannels = std::min(mask.numChannels, MaxMaskChannels);
}

// Both channel ranges lie within a pixel of the map and within a range's 16 bits.
bool TerrainDetailUpdater::channelsUsable() const {
    const DensityMap* const map = layer->getDensityMap();
    if (map == nullptr || map->getBits() == nullptr) return false;
    const u64 channels = map->getNumChannels();
    return numChannels > 0 && numChannels <= BitVector::MaxRangeBits &&
           static_cast<u64>(firstChannel) + numChannels <= channels &&
           conditionNumChannels <= BitVector::MaxRangeBits &&
           (conditionNumChannels == 0 ||
            static_cast<u64>(conditionFirstChannel) + conditionNumChannels <= channels);
}

void TerrainDetailUpdater::update(f32 dt) {
    // A cycle time of 0 or less (or NaN) has no rate: such an updater changes nothing.
    if (deltaValue == 0 || layer == nullptr || !(cycleTime > 0.0f)) return;
    timeLeft -= dt;
    if (timeLeft > 0.0f && passCursor == -1) return;
    if (passCursor == -1) {
        passCursor = 0;
        timeLeft = cycleTime;
    }
    cellBudget += cellsPerMs * dt;
    const f32 whole = std::floor(std::max(cellBudget, 0.0f));
    const u32 cells = layer->getCellsPerSide();
    const u64 total = static_cast<u64>(cells) * cells;
    const u64 n = static_cast<u64>(std::min<f32>(whole, static_cast<f32>(total)));
    cellBudget -= whole;
    if (n == 0 && total > 0) return;
    const bool usable = channelsUsable();
    const u32 size = usable ? layer->getDensityMap()->getSize() : 0;
    const f32 span = size > 1 ? static_cast<f32>(size - 1) : 1.0f;
    const f32 ratioX = mask.width > 0 ? static_cast<f32>(mask.width - 1) / span : 0.0f;
    const f32 ratioZ = mask.height > 0 ? static_cast<f32>(mask.height - 1) / span : 0.0f;
    for (u64 i = 0; i < n && passCursor != -1; ++i) {
        const u32 cursor = static_cast<u32>(passCursor);
        if (usable) processCell(cursor % cells, cursor / cells, ratioX, ratioZ);
        if (++passCursor >= static_cast<i64>(total)) passCursor = -1;
    }
    if (total == 0) passCursor = -1;
}

u32 TerrainDetailUpdater::maskType(u32 x, u32 z, f32 ratioX, f32 ratioZ) const {
    if (mask.bits == nullptr) return 0;
    const u32 mx = std::min(static_cast<u32>(static_cast<f32>(x) * ratioX), mask.width - 1);
    const u32 mz = std::min(static_cast<u32>(static_cast<f32>(z) * ratioZ), mask.height - 1);
    const u64 bit = (static_cast<u64>(mz) * mask.width + mx) * mask.bitsPerElement +
                    mask.firstChannel;
    return BitVector::readRange(mask.bits, static_cast<u32>(bit), mask.numChannels);
}

void TerrainDetailUpdater::processCell(u32 x, u32 z, f32 ratioX, f32 ratioZ) {
    DensityMap& map = *layer->getDensityMap();
    const u32 size = map.getSize();
    const u32 n = map.getNumChannels();
    const f32 p = layer->getDensityPixelsPerCellF();
    const f32 fx = static_cast<f32>(x) * p;
    const f32 fz = static_cast<f32>(z) * p;
    const u32 x0 = static_cast<u32>(fx), z0 = static_cast<u32>(fz);
    const u32 x1 = std::min(static_cast<u32>(std::ceil(fx + p)), size);
    const u32 z1 = std::min(static_cast<u32>(std::ceil(fz + p)), size);
    const i64 top = static_cast<i64>(BitVector::rangeMask(numChannels));
    u8* const data = map.getBits()->getData();
    bool changed = false;
    for (u32 zz = z0; zz < z1; ++zz)
        for (u32 xx = x0; xx < x1; ++xx) {
            const u32 b = (zz * size + xx) * n;
            if (conditionNumChannels != 0 &&
                BitVector::readRange(data, b + conditionFirstChannel, conditionNumChannels) <
                    conditionMinValue)
                continue;
            const i64 v = BitVector::readRange(data, b + firstChannel, numChannels);
            const u32 t = maskType(xx, zz, ratioX, ratioZ);
            const i64 lo = std::min<i64>(minValues[t], v);
            const i64 hi = std::max<i64>(maxValues[t], v);
            // Limits beyond the value range write only the range's own values.
            const i64 r = std::clamp<i64>(std::clamp<i64>(v + deltaValue, lo, hi), 0, top);
            if (r == v) continue;
            BitVector::writeRange(data, b + firstChannel, numChannels, static_cast<u32>(r));
            changed = true;
        }
    if (!changed) return;
    const i32 half = static_cast<i32>(layer->getCellsPerSide() / 2);
    layer->LocalGeometryTransformGroup::markCellsDirty(static_cast<i32>(x) - half,
                                                       static_cast<i32>(z) - half, 1, 1, false);
    const i32 side = static_cast<i32>(std::ceil(p));
    layer->updateDistanceColors(static_cast<i32>(fx), static_cast<i32>(fz), side, side);
}
