#pragma once

#include "base/util/Types.h"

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
// equal distances ordered by their keys. A strict weak order, fit for std::sort.
bool compareRenderQueueItems(const RenderQueueItem& a, const RenderQueueItem& b);
