/*
 * Lends out scratch memory from two separate buffers, each created on first use; successive locks
 * of one kind normally get the same block.
 */
#include "base/3d/null/NullScratchBuffer.h"

#include <algorithm>
#include <new>

NullScratchBuffer& NullScratchBuffer::forTextures() {
    static NullScratchBuffer buffer;
    return buffer;
}

NullScratchBuffer& NullScratchBuffer::forVertexBuffers() {
    static NullScratchBuffer buffer;
    return buffer;
}

u8* NullScratchBuffer::acquire(u64 size) {
    if (size > capacity || blocks.empty()) {
        // With 100 bytes held, a request for 150 allocates 200 and one for 500 allocates 500. The
        // 1 covers a first request of 0 bytes.
        const u64 grown = std::max({size, capacity * 2, u64{1}});
        std::unique_ptr<u8[]> block(new (std::nothrow) u8[grown]);
        // Capacity and blocks are still unchanged here, so a later request that fits the old block
        // succeeds.
        if (!block) return nullptr;
        blocks.push_back(std::move(block));
        capacity = grown;
    }
    return blocks.back().get();
}
