/*
 * Builds the index strip of a terrain patch in bands two cell rows high, the first walked forward
 * and the second backward, so that the strip never jumps across the patch. Border vertices are
 * snapped where the neighbour is coarser, so that both sides share the same edge. A 3 x 3 patch at
 * level 0 without a mask gives 0 3 1 4 2 5 5 5 8 4 7 3 6.
 */
#include "base/terrain/TerrainPatchStrip.h"

namespace {

class StripWriter {
public:
    StripWriter(u32 patchSize, u32 level) : patchSize(patchSize), step(1u << level) {}

    // t moved onto the coarser level's grid.
    u32 snap(u32 t) const { return t % (2 * step) != 0 ? t - step : t; }
    void emit(u32 x, u32 z) { indices.push_back(z * patchSize + x); }

    const u32 patchSize;
    const u32 step;
    std::vector<u32> indices;
};

} // namespace

std::vector<u32> buildTerrainPatchStrip(u32 patchSize, u32 level, u32 mask) {
    StripWriter strip(patchSize, level);
    const u32 s = strip.step;
    const u32 last = patchSize - 1;
    const bool top = (mask & TerrainCoarserPreviousRow) != 0;
    const bool bottom = (mask & TerrainCoarserNextRow) != 0;
    const bool left = (mask & TerrainCoarserPreviousColumn) != 0;
    const bool right = (mask & TerrainCoarserNextColumn) != 0;
    // With 5 vertices per side last is 4: level 1 (s = 2) passes, level 2 (s = 4) returns an empty
    // strip.
    if (s == 0 || 2 * s > last) return {}; // a level needs two cells per side
    for (u32 z0 = 0; z0 < last; z0 += 2 * s) {
        const u32 z1 = z0 + s;
        const u32 z2 = z1 + s;
        // Forward along the rows z0 and z1.
        for (u32 x = 0; x + s <= last; x += s) {
            const u32 x1 = x + s;
            // At step 2 a border x of 6 becomes 4, while 4 stays.
            auto column = [&](u32 cx) { return z0 == 0 && top ? strip.snap(cx) : cx; };
            auto row = [&](u32 cx, u32 rz) {
                return (cx == 0 && left) || (cx == last && right) ? strip.snap(rz) : rz;
            };
            if (x == 0) strip.emit(column(0), row(0, z0));
            strip.emit(x, row(x, z1));
            strip.emit(column(x1), row(x1, z0));
            // The count matters: three copies keep the strip's parity, so the backward row has the
            // same winding as the forward one.
            if (x1 == last)
                for (u32 i = 0; i < 3; ++i) strip.emit(last, row(last, z1));
        }
        if (z2 > last) break;
        // Backward along the rows z1 and z2.
        for (u32 x = last; x >= s; x -= s) {
            const u32 xm = x - s;
            auto column = [&](u32 cx) { return z2 == last && bottom ? strip.snap(cx) : cx; };
            auto row = [&](u32 cx, u32 rz) {
                return (cx == 0 && left) || (cx == last && right) ? strip.snap(rz) : rz;
            };
            strip.emit(column(x), row(x, z2));
            strip.emit(xm, row(xm, z1));
            if (xm == 0) {
                strip.emit(column(0), row(0, z2));
                // With the first index of the next forward row this again makes three copies;
                // after the last row nothing follows.
                if (z2 != last) strip.emit(column(0), row(0, z2));
            }
        }
    }
    return strip.indices;
}
