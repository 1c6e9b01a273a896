/*
 * Counts the owners of a shared vertex buffer pool under one process-wide lock and fills in a
 * foliage layer's default looks.
 */
#include "base/terrain/FoliageLayerDesc.h"

#include "base/render/VertexBufferPool.h"

#include <algorithm>
#include <mutex>

namespace {

// Built at its first use, so it doesn't depend on static initialisation order.
std::mutex& poolLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

VertexBufferPool* retainVertexBufferPool(VertexBufferPool* pool) {
    if (pool == nullptr) return nullptr;
    const std::lock_guard guard(poolLock());
    pool->addRef();
    return pool;
}

void releaseVertexBufferPool(VertexBufferPool* pool) {
    if (pool == nullptr) return;
    bool last = false;
    {
        const std::lock_guard guard(poolLock());
        last = pool->removeRef() == 0;
    }
    // Deleting waits until the guard is gone, so the pool's destructor never runs with the lock
    // held.
    if (last) delete pool;
}

FoliageLayerDesc::FoliageLayerDesc() {
    std::fill(std::begin(width), std::end(width), 2.0f);
    std::fill(std::begin(height), std::end(height), 2.0f);
    std::fill(std::begin(widthVariance), std::end(widthVariance), 0.0f);
    std::fill(std::begin(heightVariance), std::end(heightVariance), 0.2f);
    std::fill(std::begin(horizontalPositionVariance), std::end(horizontalPositionVariance), 0.3f);
    // Offset 0, 0 and size 1, 1: the whole texture.
    for (auto& cell : texCoords) {
        cell[0] = cell[1] = 0.0f;
        cell[2] = cell[3] = 1.0f;
    }
}
