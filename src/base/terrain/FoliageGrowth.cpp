/*
 * Moves the plants of a foliage layer through their growth states, a few cells per frame, by
 * rewriting state values in the bits of the density map. update runs the clock and starts a pass,
 * advancePass cuts the frame's share into runs within one cell row, visitCells filters out held
 * back cells, and growCells changes the pixels before the layer is told which cells to rebuild.
 * The passes share passIndex, which is -1 between passes, timeLeft and the visited bits.
 * initGrowth has to run first, as the other steps depend on the sizes and bit positions it
 * derives. The rest saves, loads and streams the position.
 */
#include "base/terrain/FoliageGrowth.h"

#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/io/File.h"
#include "base/io/FileSystem.h"
#include "base/network/BitStream.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/TerrainSettings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Both paths have to match the element and attribute names that formatGrowthState writes, or a
// saved position can't be read back.
constexpr char GrowthIndexPath[] = "foliageGrowthState.growthIndex#value";
constexpr char GrowthTimePath[] = "foliageGrowthState.growthTime#value";

// The smallest k (at most 32) with 2^k >= count + 1.
u32 bitsForStates(u32 count) {
    // Value 0 is kept for "no plant", hence the extra one: 3 states need the values 0 to 3 and so
    // 2 bits, while 4 states need 0 to 4 and so 3 bits.
    u32 bits = 0;
    while (bits < 32 && (1ull << bits) < static_cast<u64>(count) + 1)
        ++bits;
    return bits;
}

// A single state leaves nothing to tell apart, so it counts as none and the layer takes the paths
// for fewer than 2 states.
u32 mapStates(u32 count) {
    return count == 1 ? 0 : count;
}

// A whole decimal number of the text, nothing else; false otherwise.
bool parseInteger(const char* text, i32& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // errno catches numbers too large for long, and the comparison with the i32 limits catches the
    // rest where long is wider than 32 bits.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<i32>(parsed);
    return true;
}

bool parseFloat(const char* text, f32& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtof also takes "nan" and "inf" and turns an overflow into infinity; such values pass here
    // and are refused later by acceptsPosition.
    const f32 parsed = std::strtof(text, &end);
    if (*end != '\0') return false;
    value = parsed;
    return true;
}

void warnRefused(const char* what, const char* source) {
    Log::getInstance()
        .writeText("Warning: foliage growth ")
        .writeText(what)
        .writeText(" from ")
        .writeText(source)
        .writeText(" does not fit the layer and is ignored\n");
}

} // namespace

FoliageGrowth::~FoliageGrowth() {
    // The updateable list was given this object's address, so the object has to leave the list
    // before it goes away.
    setGrowthRegistered(false);
}

void FoliageGrowth::initGrowth(const Setup& setup) {
    densityMap = setup.densityMap;
    layerName = setup.layerName != nullptr ? setup.layerName : "";
    channelOffset = setup.channelOffset;
    numDensityMapChannels = setup.numDensityMapChannels;
    typeIndex = setup.typeIndex;
    cellsPerSide = setup.cellsPerSide;
    densityPixelsPerCell = setup.densityPixelsPerCell;
    numStates = mapStates(setup.numStates);
    // Growth can't lead past the states the layer has, so the smaller of the two counts wins.
    growthNumStates = mapStates(std::min(setup.growthNumStates, setup.numStates));
    // Needs cellsPerSide to be set already, because the speed of the pass is derived from the
    // number of cells.
    setGrowthStateTime(setup.growthStateTime);
    visited.reset();
    if (growthNumStates >= 2 && numCells() > 0)
        visited = BitVector::create(numCells(), true);
    // Overrides the scaled remainder that setGrowthStateTime has just computed, so that a full
    // cycle passes before the first pass.
    timeLeft = cycleTime;
    passIndex = -1;
    cycleCount = 0;
    catchUp = false;
    stateChannel = channelOffset;
    stateBits = numStates >= 2 ? bitsForStates(numStates) : 0;
    const u32 mapChannels = densityMap != nullptr ? densityMap->getNumChannels() : 0;
    if (numStates >= 2 && densityMap != nullptr &&
        (mapChannels < stateBits || numDensityMapChannels < stateBits))
        Log::getInstance().writeText("Error: foliage, not enough channels to store states\n");
    const u32 roomInPixel = stateChannel < mapChannels ? mapChannels - stateChannel : 0;
    // The tightest limit wins, which keeps state reads and writes inside the pixel and the layer's
    // channels. With 3 state bits at channel 4 of an 8 channel map the room is 4, so a layer of 4
    // channels gets 3 bits and a layer of 2 channels gets 2.
    valueBits = std::min({stateBits, numDensityMapChannels, roomInPixel, BitVector::MaxRangeBits});
    growthEnabled = true;
}

FoliageGrowth::StateReader FoliageGrowth::getStateReader() const {
    StateReader reader;
    const BitVector* const bits = densityMap != nullptr ? densityMap->getBits() : nullptr;
    // The default reader has null bits and therefore reports no plant for any pixel.
    if (bits == nullptr) return reader;
    reader.bits = bits->getData();
    reader.checkType = typeIndex != -1;
    reader.typeChannels = densityMap->getNumTypeIndexChannels();
    reader.typeIndex = static_cast<u32>(typeIndex);
    if (numStates < 2) {
        const u32 mapChannels = densityMap->getNumChannels();
        // valueBits is 0 for such a layer, so the width is worked out here from the layer's own
        // channels, again cut at the end of the pixel.
        const u32 room = channelOffset < mapChannels ? mapChannels - channelOffset : 0;
        reader.valueChannel = channelOffset;
        reader.valueChannels = std::min({numDensityMapChannels, room, BitVector::MaxRangeBits});
    } else {
        reader.valueChannel = stateChannel;
        reader.valueChannels = valueBits;
        reader.valueIsState = true;
    }
    return reader;
}

void FoliageGrowth::setGrowthStateTime(f32 milliseconds) {
    if (!std::isfinite(milliseconds)) {
        warnRefused("cycle time", "a script");
        return;
    }
    // Keeps the share of the cycle that is left: 250 of 1000 ms becomes 500 when the cycle is set
    // to 2000. With no cycle time set before there is no share to keep, and the whole new time is
    // left.
    timeLeft = cycleTime > 0.0f ? milliseconds * (timeLeft / cycleTime) : milliseconds;
    cycleTime = milliseconds;
    // The factor 2 ends a pass after half a cycle: 4096 cells at 8192 ms give 1 cell per ms, so
    // the pass takes 4096 ms.
    cellsPerMs = 2.0f * static_cast<f32>(numCells()) / milliseconds;
}

void FoliageGrowth::update(f32 dt) {
    if (growthNumStates < 2 || !growthEnabled || numCells() == 0 ||
        !TerrainSettings::current().foliageGrowingEnabled)
        return;
    // The clock also runs during a pass. If it falls to zero before the pass ends, no second pass
    // starts; the next one begins in the first update after the end.
    timeLeft -= dt;
    if (timeLeft <= 0.0f || (passIndex < 0 && catchUp)) {
        if (passIndex < 0) startPass();
    } else if (passIndex < 0) {
        return;
    }
    // A pass never takes more than its cells, however short the cycle.
    const f32 wanted = std::trunc(dt * cellsPerMs);
    const u32 steps = wanted >= 1.0f ? static_cast<u32>(std::min(wanted, static_cast<f32>(numCells())))
                                     : 1u;
    advancePass(steps);
}

void FoliageGrowth::startPass() {
    ++cycleCount;
    // Set when the pass starts, so a cycle is measured from one start to the next.
    timeLeft = cycleTime;
    passIndex = 0;
    catchUp = false;
}

void FoliageGrowth::advancePass(u32 count) {
    while (count > 0 && passIndex >= 0) {
        const u32 cell = static_cast<u32>(passIndex);
        const u32 x = cell % cellsPerSide;
        // A run stops at the end of its cell row, as visitCells handles one row at a time. With 4
        // cells per side, index 6 and count 5, the first run takes 2 cells of row 1 and the second
        // takes 3 of row 2, leaving the index at 11.
        const u32 run = std::min(count, cellsPerSide - x);
        visitCells(x, cell / cellsPerSide, run);
        count -= run;
        passIndex += static_cast<i32>(run);
        if (static_cast<u32>(passIndex) < numCells()) continue;
        // The owed pass follows at once. Unlike startPass this leaves timeLeft alone, because the
        // time that came with the update data is to stay in force.
        if (catchUp) {
            ++cycleCount;
            passIndex = 0;
            catchUp = false;
        } else {
            passIndex = -1;
        }
        // Any count left over is dropped, so one call never runs on into another pass.
        return;
    }
}

// How a plant of the layer grows, for one pass over a cell: a pixel holds one when its
// type index matches (or the layer has none) and its state value v is 1 .. lastGrowing;
// it then gets v + 1.
namespace {

// A pixel is pixelBits wide, with its type index in the first typeBits bits and its state value in
// valueBits bits from stateChannel on.
struct GrowthRule {
    u8* data;
    u32 pixelBits;
    u32 typeBits;
    u32 stateChannel;
    u32 valueBits;
    i32 typeIndex;
    // Highest state value that still grows. With 4 growth states it is 3: values 1 to 3 move on,
    // and 4, which is state 3, is final.
    u32 lastGrowing;

    // Pixels of pixelBits bits from the bit offset of the row's first pixel.
    bool growRow(u32 firstBit, u32 count) const {
        bool grown = false;
        for (u32 i = 0, pixel = firstBit; i < count; ++i, pixel += pixelBits) {
            const u32 type = typeBits != 0 ? BitVector::readRange(data, pixel, typeBits) : 0;
            if (typeIndex != -1 && type != static_cast<u32>(typeIndex)) continue;
            const u32 value = BitVector::readRange(data, pixel + stateChannel, valueBits);
            // Zero has to be left alone, or bare ground would sprout plants.
            if (value == 0 || value > lastGrowing) continue;
            BitVector::writeRange(data, pixel + stateChannel, valueBits, value + 1);
            grown = true;
        }
        return grown;
    }

    // Whether a pixel is a byte that holds its type index and grown state: the byte
    // kernels then grow whole rows at once.
    bool fitsBytes() const {
        // The last test makes sure that value + 1 still fits its bits, so adding one inside the
        // byte can't carry into the neighbouring bits.
        return pixelBits == 8 && typeBits <= 8 && lastGrowing < BitVector::rangeMask(valueBits);
    }

    // The rule in the form of the byte kernels.
    DensityByteGrowth byteGrowth() const {
        DensityByteGrowth growth;
        // A type index the type bits cannot hold matches no pixel: 0 never equals 1.
        const u32 mask = typeIndex != -1 ? BitVector::rangeMask(typeBits) : 0;
        const u32 type = static_cast<u32>(typeIndex);
        const bool reachable = typeIndex == -1 || (type & ~mask) == 0;
        growth.typeMask = static_cast<u8>(reachable ? mask : 0);
        growth.typeValue = static_cast<u8>(reachable ? type & mask : 1);
        // Everything is shifted to its place in the byte. With 4 type bits, type 2, 3 value bits
        // at channel 4 and lastGrowing 6, the type mask is 0x0F, field 0x70, one 0x10 and limit
        // 0x60; a plant 0x32 grows to 0x42.
        growth.field = static_cast<u8>(BitVector::rangeMask(valueBits) << stateChannel);
        growth.one = static_cast<u8>(1u << stateChannel);
        growth.limit = static_cast<u8>(lastGrowing << stateChannel);
        return growth;
    }
};

} // namespace

// The cells run from column x of cell row z; those visited for the first time since a
// change only get their visited bit back.
void FoliageGrowth::visitCells(u32 x, u32 z, u32 count) {
    growSpans.clear();
    growColumns.clear();
    const u32 size = densityMap != nullptr ? densityMap->getSize() : 0;
    for (u32 cx = x; cx < x + count; ++cx) {
        const u32 cell = z * cellsPerSide + cx;
        if (!visited->getBit(cell)) {
            // The bit is used up by this one skipped visit, so the cell grows again in the
            // following pass.
            visited->setBit(cell);
            continue;
        }
        const PixelRange columns = cellPixels(cx, size);
        growSpans.push_back({columns.first, columns.end, false});
        // Stays parallel to growSpans, so that a changed span can be traced back to its cell
        // column.
        growColumns.push_back(cx);
    }
    if (growSpans.empty()) return;
    growCells(z, size);
    // Cells are reported only after all pixel rows of the run are done, so a rebuild sees the
    // finished state and each cell is reported at most once per run.
    for (std::size_t i = 0; i < growSpans.size(); ++i)
        if (growSpans[i].changed) onGrowthCellChanged(growColumns[i], z);
}

FoliageGrowth::PixelRange FoliageGrowth::cellPixels(u32 cell, u32 size) const {
    const f32 start = static_cast<f32>(cell) * densityPixelsPerCell;
    // Rounds outwards and cuts at the map's edge. At 2.5 pixels per cell, cell 0 covers pixels 0
    // to 2 and cell 1 covers 2 to 4, sharing pixel 2.
    return {std::min(static_cast<u32>(std::trunc(start)), size),
            std::min(static_cast<u32>(std::ceil(start + densityPixelsPerCell)), size)};
}

// The map is walked row by row of pixels across all the cells, in the order it lies in
// memory; every pixel grows as it would with its cells grown one after the other (cells
// share an edge column or row when the pixels per cell are not whole).
void FoliageGrowth::growCells(u32 cellZ, u32 size) {
    BitVector* const bits = densityMap != nullptr ? densityMap->getBits() : nullptr;
    if (bits == nullptr || valueBits == 0) return;
    const GrowthRule rule{bits->getData(), densityMap->getNumChannels(),
                          densityMap->getNumTypeIndexChannels(), stateChannel, valueBits,
                          typeIndex, growthNumStates - 1};
    const PixelRange rows = cellPixels(cellZ, size);
    if (rule.fitsBytes()) {
        const DensityByteGrowth growth = rule.byteGrowth();
        const DensityKernels kernels = getDensityKernels();
        // A pixel is exactly one byte here, so a row starts at byte z * size.
        for (u32 z = rows.first; z < rows.end; ++z)
            runDensityByteGrowth(kernels, growth, rule.data + static_cast<std::size_t>(z) * size,
                                 growSpans.data(), growSpans.size());
        return;
    }
    for (u32 z = rows.first; z < rows.end; ++z)
        for (DensityByteSpan& span : growSpans)
            span.changed |= rule.growRow((z * size + span.begin) * rule.pixelBits,
                                         span.end - span.begin);
}

void FoliageGrowth::holdBackCells(i32 x, i32 z, i32 width, i32 height) {
    if (growthNumStates < 2 || visited == nullptr) return;
    const i64 cells = cellsPerSide;
    const i64 half = cells / 2;
    const auto clampRange = [&](i32 start, i32 size, i64& first, i64& end) {
        // Moves the origin from the terrain centre to the map corner, in 64 bits so that the sums
        // can't overflow. With 8 cells per side, start -5 and size 3 give -1 to 2, cut to cells 0
        // and 1.
        const i64 shifted = static_cast<i64>(start) + half;
        end = std::clamp<i64>(shifted + size, 0, cells);
        first = std::clamp<i64>(shifted, 0, cells - 1);
    };
    i64 x0, x1, z0, z1;
    clampRange(x, width, x0, x1);
    clampRange(z, height, z0, z1);
    for (i64 cz = z0; cz < z1; ++cz) {
        for (i64 cx = x0; cx < x1; ++cx) {
            const u32 c = static_cast<u32>(cz * cells + cx);
            // Estimated time until the pass gets to the cell: the wait for the next pass plus the
            // way to the cell, the way left in the running pass, or, for a cell already passed,
            // just the wait for the next start.
            f32 t;
            if (passIndex <= 0)
                t = static_cast<f32>(c) / cellsPerMs + timeLeft;
            else if (static_cast<u32>(passIndex) <= c)
                t = static_cast<f32>(c - static_cast<u32>(passIndex)) / cellsPerMs;
            else
                t = timeLeft;
            // With 100 cells, a 1000 ms cycle, no pass running and 200 ms left, cell 10 is 250 ms
            // away and is held back, being under 300; cell 30 at 350 ms is not.
            if (t < HoldBackFraction * cycleTime) visited->writeRange(c, 1, 0);
        }
    }
}

void FoliageGrowth::setGrowthRegistered(bool visible) {
    // Repeated calls change nothing, so the object is added once and removed once.
    if (visible == registered) return;
    registered = visible;
    if (visible)
        UpdateableManager::getInstance().addUpdateable(this);
    else
        UpdateableManager::getInstance().removeUpdateable(this);
}

bool FoliageGrowth::isPassIndexValid(i32 index) const {
    // -1 stands for no running pass and is valid even for a layer without cells.
    return index >= -1 && (index < 0 || static_cast<u32>(index) < numCells());
}

bool FoliageGrowth::acceptsPosition(i32 index, f32 time, const char* source) const {
    if (isPassIndexValid(index) && std::isfinite(time)) return true;
    warnRefused("position", source);
    return false;
}

std::string FoliageGrowth::formatGrowthState(i32 index, f32 time) {
    char growthTime[64];
    // %g keeps six significant digits and may use an exponent: 1234567 is written as 1.23457e+06,
    // which parseFloat can read.
    std::snprintf(growthTime, sizeof(growthTime), "%g", static_cast<double>(time));
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
           "\n"
           "<foliageGrowthState>\n"
           "  <growthIndex value=\"" +
           std::to_string(index) +
           "\"/>\n"
           "  <growthTime value=\"" +
           growthTime +
           "\"/>\n"
           "</foliageGrowthState>\n";
}

bool FoliageGrowth::saveGrowthStateToFile(const char* path) const {
    if (growthNumStates < 2) return true;
    if (path == nullptr) return false;
    const std::unique_ptr<File> file(FileSystem::getInstance().openFile(path, FileModeWrite));
    if (file == nullptr) return false;
    const std::string text = formatGrowthState(passIndex, timeLeft);
    const i32 size = static_cast<i32>(text.size());
    // The outcome is kept instead of returned at once, so that the file is closed after a short
    // write too.
    const bool written = file->write(text.data(), size) == size;
    // Closing puts the file in place only when everything was written.
    return file->close() && written;
}

bool FoliageGrowth::loadGrowthStateFromFile(const char* path) {
    if (growthNumStates < 2) return true;
    if (path == nullptr) return false;
    DomXMLFile file("xmlFile", path, false, false);
    // Both values are parsed into locals and checked together, so a bad file can't leave a new
    // index beside an old time.
    i32 index = 0;
    f32 time = 0.0f;
    if (!file.isLoaded() || !parseInteger(file.getValue(GrowthIndexPath), index) ||
        !parseFloat(file.getValue(GrowthTimePath), time))
        return false;
    if (!acceptsPosition(index, time, path)) return false;
    passIndex = index;
    timeLeft = time;
    return true;
}

bool FoliageGrowth::writeGrowthData(BitStream& stream) const {
    // The order has to match readGrowthData. An index of -1 travels as 0xFFFFFFFF and turns back
    // into -1 there.
    return stream.writeFloat(cycleTime) && stream.writeFloat(timeLeft) &&
           stream.writeUInt32(static_cast<u32>(passIndex)) && stream.writeUInt32(cycleCount);
}

bool FoliageGrowth::readGrowthData(BitStream& stream) {
    const u32 start = stream.getReadOffset();
    f32 receivedCycleTime = 0.0f, receivedTimeLeft = 0.0f;
    u32 receivedIndex = 0, receivedCount = 0;
    if (!stream.readFloat(receivedCycleTime) || !stream.readFloat(receivedTimeLeft) ||
        !stream.readUInt32(receivedIndex) || !stream.readUInt32(receivedCount)) {
        stream.setReadOffset(start);
        return false;
    }
    const i32 index = static_cast<i32>(receivedIndex);
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with zero and negative times.
    if (!(receivedCycleTime > 0.0f) || !std::isfinite(receivedCycleTime)) {
        warnRefused("cycle time", "a stream");
        return false;
    }
    if (!acceptsPosition(index, receivedTimeLeft, "a stream")) return false;
    // Has to come before timeLeft is assigned, because it rescales the time left and would distort
    // the received one.
    setGrowthStateTime(receivedCycleTime);
    timeLeft = receivedTimeLeft;
    passIndex = index;
    cycleCount = receivedCount;
    return true;
}

bool FoliageGrowth::writeGrowthUpdateData(BitStream& stream) const {
    return stream.writeFloat(timeLeft) && stream.writeUInt32(cycleCount);
}

bool FoliageGrowth::readGrowthUpdateData(BitStream& stream) {
    const u32 start = stream.getReadOffset();
    f32 receivedTimeLeft = 0.0f;
    u32 receivedCount = 0;
    if (!stream.readFloat(receivedTimeLeft) || !stream.readUInt32(receivedCount)) {
        stream.setReadOffset(start);
        return false;
    }
    if (!acceptsPosition(passIndex, receivedTimeLeft, "a stream")) return false;
    // The count itself isn't copied; the pass that is now owed raises it by one. At 4 against a
    // received 6 one pass leads to 5, and the next update data then asks for another.
    if (cycleCount < receivedCount) catchUp = true;
    timeLeft = receivedTimeLeft;
    return true;
}
