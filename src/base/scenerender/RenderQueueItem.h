#pragma once

#include "base/util/Types.h"

#include <algorithm>
#include <bit>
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

// Distances as numbers that order far to near, for sort keys: the float's bits turned into
// an unsigned number that orders like the float, then inverted. A NaN distance counts as the
// nearest (-infinity) so that every distance is comparable; -0 counts as 0.
inline u32 farToNearRank(f32 distance) {
    constexpr f32 nearest = -std::numeric_limits<f32>::infinity();
    const f32 d = std::isnan(distance) ? nearest : distance + 0.0f;
    const u32 bits = std::bit_cast<u32>(d);
    const u32 ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    return ~ascending;
}

// The order of the keys alone. The comparisons here are written without branches, which a
// sort would mispredict half of the time.
inline bool compareRenderQueueKeys(const RenderQueueItem& a, const RenderQueueItem& b) {
    const u64 aHigh = u64{a.k1} << 32 | a.k2;
    const u64 bHigh = u64{b.k1} << 32 | b.k2;
    return (aHigh < bHigh) | ((aHigh == bHigh) & (a.k3 < b.k3));
}

// An item's place among the others before its keys: 0 without back-to-front order, else
// above all of those and far to near.
inline u64 backToFrontOrder(const RenderQueueItem& item) {
    return (item.flags & RenderQueueBackToFront) != 0 ? u64{1} << 32 | farToNearRank(item.distance)
                                                      : 0;
}

// Whether a is drawn before b: items without back-to-front order first, ordered by their
// keys; then the back-to-front items far to near (a NaN distance counts as the nearest),
// equal distances ordered by their keys. A strict weak order, fit for std::sort, which
// inlines it from here.
inline bool compareRenderQueueItems(const RenderQueueItem& a, const RenderQueueItem& b) {
    const u64 aOrder = backToFrontOrder(a);
    const u64 bOrder = backToFrontOrder(b);
    return (aOrder < bOrder) | ((aOrder == bOrder) & compareRenderQueueKeys(a, b));
}

// Sorts a queue into that order: the items without back-to-front order are moved ahead of
// the others first, so that each part is sorted by a simpler comparison.
inline void sortRenderQueueItems(RenderQueueItem* first, RenderQueueItem* last) {
    RenderQueueItem* const blended = std::partition(first, last, [](const RenderQueueItem& item) {
        return (item.flags & RenderQueueBackToFront) == 0;
    });
    std::sort(first, blended, compareRenderQueueKeys);
    std::sort(blended, last, [](const RenderQueueItem& a, const RenderQueueItem& b) {
        const u32 aRank = farToNearRank(a.distance);
        const u32 bRank = farToNearRank(b.distance);
        return (aRank < bRank) | ((aRank == bRank) & compareRenderQueueKeys(a, b));
    });
}
