#pragma once

#include "base/util/Types.h"

#include <cmath>
#include <limits>

class SubsetRenderRecord;

// Bits of RenderQueueItem::flags.
enum RenderQueueItemFlags : u32 {
    RenderQueueBackToFront = 0x1, // blended: drawn far to near
};

// One draw of the render queue, built by the renderer: the subset to draw, its viewer
// distance at the current pass depth (the owning render object's), and three sort keys.
struct RenderQueueItem {
    SubsetRenderRecord* subset = nullptr;
    f32 distance = 0.0f;
    u32 k1 = 0;
    u32 k2 = 0;
    u32 k3 = 0;
    u32 flags = 0;
};

// Whether a is drawn before b: items without back-to-front order first, ordered by their
// keys; then the back-to-front items far to near (a NaN distance counts as the nearest),
// equal distances ordered by their keys. A strict weak order, fit for std::sort, which
// inlines it from here.
inline bool compareRenderQueueItems(const RenderQueueItem& a, const RenderQueueItem& b) {
    const u32 aBlended = a.flags & RenderQueueBackToFront;
    const u32 bBlended = b.flags & RenderQueueBackToFront;
    if (aBlended != bBlended) return bBlended != 0;
    if (aBlended != 0) {
        // Larger is drawn first; NaN goes last so that every distance is comparable.
        constexpr f32 nearest = -std::numeric_limits<f32>::infinity();
        const f32 da = std::isnan(a.distance) ? nearest : a.distance;
        const f32 db = std::isnan(b.distance) ? nearest : b.distance;
        if (da != db) return db < da;
    }
    const u64 aHigh = u64{a.k1} << 32 | a.k2;
    const u64 bHigh = u64{b.k1} << 32 | b.k2;
    return aHigh != bHigh ? aHigh < bHigh : a.k3 < b.k3;
}
