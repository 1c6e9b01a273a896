/*
 * Changes the density map behind a grid of terrain cells in timed passes, each spread over as many
 * frames as it needs. The frame update counts the cycle down, turns elapsed time into a budget of
 * cells and hands them on in runs; each run becomes pixel spans that are changed one pixel row at
 * a time. Spans record whether a pixel really changed, so that only those cells are refreshed in
 * the layer. The pass position, the time left and the unspent fraction of a cell persist between
 * frames, while the limits are rebuilt for each frame that processes cells, so new settings apply
 * even within a pass.
 */
#include "base/terrain/TerrainDetailUpdater.h"

#include "base/core/UpdateableManager.h"
#include "base/terrain/DensityByteKernels.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/TerrainDetailTransformGroup.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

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
    // For a positive cycle time timeLeft already equals it, so this call leaves the time as it is
    // and derives cellsPerMs, which needs the layer's grid size.
    setUpdateCycleTime(cycleTime);
    if (layer != nullptr) layer->addDeleteListener(this);
    UpdateableManager::getInstance().addUpdateable(this);
}

TerrainDetailUpdater::~TerrainDetailUpdater() {
    UpdateableManager::getInstance().removeUpdateable(this);
    // A layer deleted earlier was set to null by onNodeDeleted, so it is not touched again here.
    if (layer != nullptr) layer->removeDeleteListener(this);
}

void TerrainDetailUpdater::onNodeDeleted(Node*) {
    layer = nullptr;
}

void TerrainDetailUpdater::setUpdateCycleTime(f32 newCycleTime) {
    // With 250 of 1000 left, a new cycle time of 2000 gives 500. A previous cycle time of 0 has no
    // share to keep and leaves 0.
    timeLeft = cycleTime > 0.0f ? newCycleTime * (timeLeft / cycleTime) : 0.0f;
    cycleTime = newCycleTime;
    const u32 cells = layer != nullptr ? layer->getCellsPerSide() : 0;
    // The factor lets a pass end after about three quarters of the cycle: 64 cells per side and a
    // cycle of 1000 give 4096 / 1000 * 1.33, about 5.45 cells per unit of dt.
    cellsPerMs = static_cast<f32>(cells * cells) / cycleTime * 1.33f;
}

void TerrainDetailUpdater::setMinMaxValue(u32 index, i32 minValue, i32 maxValue) {
    if (index >= MaskValues) return;
    minValues[index] = minValue;
    maxValues[index] = maxValue;
}

void TerrainDetailUpdater::setMask(const Mask& newMask) {
    mask = newMask.bits != nullptr ? newMask : Mask();
    // Four channels hold at most the value 15, which keeps the result of maskType a valid index
    // into the 16 limits.
    mask.numChannels = std::min(mask.numChannels, MaxMaskChannels);
}

// Both channel ranges lie within a pixel of the map and within a range's 16 bits.
bool TerrainDetailUpdater::channelsUsable() const {
    // The layer must not be null; update checks that first. The sums below are made in 64 bits so
    // that large channel numbers cannot wrap around and pass.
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
        // The next cycle is counted from the start of this pass, not from its end.
        timeLeft = cycleTime;
    }
    cellBudget += cellsPerMs * dt;
    const f32 whole = std::floor(std::max(cellBudget, 0.0f));
    const u32 cells = layer->getCellsPerSide();
    const u64 total = static_cast<u64>(cells) * cells;
    const u64 n = static_cast<u64>(std::min<f32>(whole, static_cast<f32>(total)));
    // The fraction is carried over: a budget of 87.16 processes 87 cells and keeps 0.16. Whole
    // cells beyond one full grid are dropped instead of being saved up.
    cellBudget -= whole;
    if (n == 0 && total > 0) return;
    // With unusable channels the cursor still advances, so the pass keeps its timing without
    // touching the map. makeRules dereferences the map and so runs only when this check succeeds.
    const bool usable = channelsUsable();
    const Rules rules = usable ? makeRules() : Rules();
    // The frame's cells, a run of one row of cells at a time.
    for (u64 left = total > 0 ? n : 0; left > 0 && passCursor != -1;) {
        const u32 cursor = static_cast<u32>(passCursor);
        const u32 x = cursor % cells;
        // A run ends at the grid row's end: with 64 cells per side, cursor 60 and 87 cells left,
        // the runs are 4, 64 and 19 cells.
        const u32 count = static_cast<u32>(std::min<u64>(left, cells - x));
        if (usable) processCells(x, cursor / cells, count, rules);
        left -= count;
        passCursor += count;
        if (passCursor >= static_cast<i64>(total)) passCursor = -1;
    }
    if (total == 0) passCursor = -1;
}

u32 TerrainDetailUpdater::Limits::apply(u32 v) const {
    // With up 3 and high 7, a value of 5 becomes 7 and a value of 9 stays 9. With down 3 and low
    // 4, 5 becomes 4 and 2 stays 2.
    const u32 raised = std::max(v, std::min(v + up, high));
    return std::min(raised, std::max(raised > down ? raised - down : 0, low));
}

// The limits of a pixel already outside them only keep it from going further out, so
// a rise stops at max(v, high) and a fall at min(v, low); limits beyond the value range
// give the range's own ends.
TerrainDetailUpdater::Rules TerrainDetailUpdater::makeRules() const {
    Rules rules;
    const i64 top = BitVector::rangeMask(numChannels);
    // Widening before std::abs keeps the lowest i32 defined. Capping the step at the top value
    // also keeps v + up from overflowing.
    const u32 step = static_cast<u32>(std::min<i64>(std::abs(static_cast<i64>(deltaValue)), top));
    for (u32 t = 0; t < MaskValues; ++t) {
        Limits& limits = rules.limits[t];
        limits.up = deltaValue > 0 ? step : 0;
        limits.down = deltaValue < 0 ? step : 0;
        limits.low = static_cast<u32>(std::clamp<i64>(minValues[t], 0, top));
        limits.high = static_cast<u32>(std::clamp<i64>(maxValues[t], 0, top));
    }
    const DensityMap& map = *layer->getDensityMap();
    const u32 size = map.getSize();
    const f32 span = size > 1 ? static_cast<f32>(size - 1) : 1.0f;
    // The last map pixel meets the last mask pixel: 1025 map pixels and 513 mask pixels give 512 /
    // 1024 = 0.5, so pixel 1024 reads column 512.
    rules.maskRatioX = mask.width > 0 ? static_cast<f32>(mask.width - 1) / span : 0.0f;
    rules.maskRatioZ = mask.height > 0 ? static_cast<f32>(mask.height - 1) / span : 0.0f;
    // Maps of byte pixels take whole rows of a cell at a time when no mask varies the limits.
    rules.bytePixels = map.getNumChannels() == 8 && mask.bits == nullptr;
    if (rules.bytePixels) rules.bytes = makeByteUpdate(rules.limits[0]);
    return rules;
}

DensityByteUpdate TerrainDetailUpdater::makeByteUpdate(const Limits& limits) const {
    DensityByteUpdate update;
    const u32 conditionTop = BitVector::rangeMask(conditionNumChannels);
    // Without condition channels every pixel passes; a minimum above every condition value
    // lets none pass.
    if (conditionNumChannels != 0) {
        const bool reachable = conditionMinValue <= conditionTop;
        update.conditionShift = static_cast<u8>(conditionFirstChannel);
        // Cast straight to a byte, a minimum of 256 would become 0 and let every pixel pass; an
        // empty mask with a minimum of 1 cannot be met.
        update.conditionMask = reachable ? static_cast<u8>(conditionTop) : 0;
        update.conditionMin = reachable ? static_cast<u8>(conditionMinValue) : 1;
    }
    update.firstChannel = static_cast<u8>(firstChannel);
    update.valueMask = static_cast<u8>(BitVector::rangeMask(numChannels));
    update.up = static_cast<u8>(limits.up);
    update.down = static_cast<u8>(limits.down);
    update.low = static_cast<u8>(limits.low);
    update.high = static_cast<u8>(limits.high);
    return update;
}

u32 TerrainDetailUpdater::maskType(u32 x, u32 maskRow, f32 ratioX) const {
    if (mask.bits == nullptr) return 0;
    const u32 mx = std::min(static_cast<u32>(static_cast<f32>(x) * ratioX), mask.width - 1);
    const u64 bit = (static_cast<u64>(maskRow) * mask.width + mx) * mask.bitsPerElement +
                    mask.firstChannel;
    return BitVector::readRange(mask.bits, static_cast<u32>(bit), mask.numChannels);
}

void TerrainDetailUpdater::updateRow(const Rules& rules, u32 z, DensityByteSpan* spans,
                                     u32 count) const {
    DensityMap& map = *layer->getDensityMap();
    const u32 size = map.getSize();
    const u32 n = map.getNumChannels();
    u8* const data = map.getBits()->getData();
    if (rules.bytePixels)
        return runDensityByteUpdate(getDensityKernels(), rules.bytes,
                                    data + static_cast<std::size_t>(z) * size, spans, count);
    const u32 maskRow =
        mask.bits != nullptr
            ? std::min(static_cast<u32>(static_cast<f32>(z) * rules.maskRatioZ), mask.height - 1)
            : 0;
    // b is an offset in bits, not bytes, and moves on by one pixel's channels, also when a pixel
    // is skipped.
    for (DensityByteSpan& span : std::span(spans, count))
        for (u32 x = span.begin, b = (z * size + x) * n; x < span.end; ++x, b += n) {
            if (conditionNumChannels != 0 &&
                BitVector::readRange(data, b + conditionFirstChannel, conditionNumChannels) <
                    conditionMinValue)
                continue;
            const u32 v = BitVector::readRange(data, b + firstChannel, numChannels);
            const u32 r = rules.limits[maskType(x, maskRow, rules.maskRatioX)].apply(v);
            // A pixel already at its limit does not mark the span, which spares its cell the
            // refresh in processCells.
            if (r == v) continue;
            BitVector::writeRange(data, b + firstChannel, numChannels, r);
            span.changed = true;
        }
}

// The cells are walked row by row of pixels across all of them, so that the map is read
// in the order it lies in memory; a cell's pixels change as if it were processed alone
// (cells share an edge column when the pixels per cell are not whole).
void TerrainDetailUpdater::processCells(u32 x, u32 z, u32 count, const Rules& rules) {
    const u32 size = layer->getDensityMap()->getSize();
    const f32 p = layer->getDensityPixelsPerCellF();
    // Starts round down and ends round up: at 2.5 pixels per cell, cell 0 covers columns 0 to 2
    // and cell 1 columns 2 to 4.
    auto begin = [p](u32 cell) { return static_cast<u32>(static_cast<f32>(cell) * p); };
    auto end = [p, size](u32 cell) {
        return std::min(static_cast<u32>(std::ceil(static_cast<f32>(cell) * p + p)), size);
    };
    std::vector<DensityByteSpan> spans(count);
    for (u32 i = 0; i < count; ++i) spans[i] = {begin(x + i), end(x + i), false};
    for (u32 zz = begin(z), z1 = end(z); zz < z1; ++zz) updateRow(rules, zz, spans.data(), count);
    // The layer's dirty cells are counted from the grid's centre: of 64 cells, cell 0 becomes -32
    // and cell 63 becomes 31.
    const i32 half = static_cast<i32>(layer->getCellsPerSide() / 2);
    const i32 side = static_cast<i32>(std::ceil(p));
    for (u32 i = 0; i < count; ++i) {
        if (!spans[i].changed) continue;
        const u32 cell = x + i;
        layer->LocalGeometryTransformGroup::markCellsDirty(static_cast<i32>(cell) - half,
                                                           static_cast<i32>(z) - half, 1, 1, false);
        layer->updateDistanceColors(static_cast<i32>(static_cast<f32>(cell) * p),
                                    static_cast<i32>(static_cast<f32>(z) * p), side, side);
    }
}
