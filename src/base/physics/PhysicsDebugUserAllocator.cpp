/*
 * Forwards to the C heap while keeping byte and block counts. The allocating overloads end in
 * malloc(size), where finishBlock stores the size and returns a pointer 16 bytes into the heap
 * block; storedSize steps back to read it. Pointers from here must therefore return to this
 * class's realloc or free, not to the C heap's.
 */
#include "base/physics/PhysicsDebugUserAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
// 16 bytes keep the caller's block as aligned as the C heap's; the size sits in the first 4.
constexpr size_t HeaderSize = 16;

u32 storedSize(void* memory) {
    u32 size;
    std::memcpy(&size, static_cast<u8*>(memory) - HeaderSize, sizeof size);
    return size;
}

void* finishBlock(void* block, size_t size) {
    const u32 size32 = static_cast<u32>(size);
    std::memcpy(block, &size32, sizeof size32);
    return static_cast<u8*>(block) + HeaderSize;
}
} // namespace

void* PhysicsDebugUserAllocator::mallocDEBUG(size_t size, const char*, i32, const char*, u32) {
    return malloc(size);
}

void* PhysicsDebugUserAllocator::mallocDEBUG(size_t size, const char*, i32) {
    return malloc(size);
}

void* PhysicsDebugUserAllocator::malloc(size_t size, u32) {
    return malloc(size);
}

void* PhysicsDebugUserAllocator::malloc(size_t size) {
    // Keeps the size plus header within 32 bits, so the stored u32 loses nothing; the largest
    // accepted request is 0xFFFFFFEF.
    if (size > 0xFFFFFFFFu - HeaderSize) return nullptr;
    void* const block = std::malloc(size + HeaderSize);
    if (block == nullptr) return nullptr;
    currentBytes += static_cast<u32>(size);
    peakBytes = std::max(peakBytes, currentBytes);
    ++totalAllocations;
    ++liveAllocations;
    return finishBlock(block, size);
}

void* PhysicsDebugUserAllocator::realloc(void* memory, size_t size) {
    if (memory == nullptr) return malloc(size);
    if (size > 0xFFFFFFFFu - HeaderSize) return nullptr;
    // Read before the heap call, which may move the block and free the old header.
    const u32 old = storedSize(memory);
    void* const block = std::realloc(static_cast<u8*>(memory) - HeaderSize, size + HeaderSize);
    if (block == nullptr) return nullptr; // the old block stays valid and counted
    // Only the difference counts: 1000 bytes in use with a block going from 100 to 300 gives 1200.
    // The block counts stay as they are.
    currentBytes = currentBytes - old + static_cast<u32>(size);
    peakBytes = std::max(peakBytes, currentBytes);
    return finishBlock(block, size);
}

void PhysicsDebugUserAllocator::free(void* memory) {
    if (memory == nullptr) return;
    currentBytes -= storedSize(memory);
    --liveAllocations;
    std::free(static_cast<u8*>(memory) - HeaderSize);
}
