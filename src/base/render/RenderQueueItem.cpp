/*
 * Defines the draw order of queue items: the back-to-front flag decides first, then the distance
 * between two blended items, and the three keys settle whatever is still equal.
 */
#include "base/render/RenderQueueItem.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace {

bool isBackToFront(const RenderQueueItem& item) {
    return (item.flags & RenderQueueBackToFront) != 0;
}

// Larger is drawn first; NaN goes last so that every distance is comparable.
f32 farness(const RenderQueueItem& item) {
    return std::isnan(item.distance) ? -std::numeric_limits<f32>::infinity() : item.distance;
}

} // namespace

bool compareRenderQueueItems(const RenderQueueItem& a, const RenderQueueItem& b) {
    const bool aBlended = isBackToFront(a);
    const bool bBlended = isBackToFront(b);
    // With exactly one blended item, a goes first precisely when b is the blended one.
    if (aBlended != bBlended) return bBlended;
    if (aBlended) {
        const f32 da = farness(a);
        const f32 db = farness(b);
        if (da != db) return db < da;
    }
    return std::tie(a.k1, a.k2, a.k3) < std::tie(b.k1, b.k2, b.k3);
}
