/*
 * Keeps a buffer's contents in memory and checks how it is locked: misuse is reported to the
 * device as a violation, and a refused lock returns null and leaves the bookkeeping unchanged.
 */
#include "support/RecordingBufferStorage.h"

#include "support/RecordingRenderDevice.h"

#include <cstring>

RecordingBufferStorage::RecordingBufferStorage(RecordingRenderDevice& device, const char* kind,
                                               const void* data, u32 size, u32 usage)
    : bytes(size), usage(usage), device(device), kind(kind) {
    if (data != nullptr && size > 0) std::memcpy(bytes.data(), data, size);
}

void* RecordingBufferStorage::lock(u32 offset, u32 size, LockOption option) {
    if (locked) {
        device.addViolation(kind + " locked twice");
        return nullptr;
    }
    // Widened to 64 bits because a u32 sum could wrap: offset 0xFFFFFFFF with size 2 would look
    // like 1.
    if (u64{offset} + size > bytes.size()) {
        device.addViolation(kind + " locked beyond its size");
        return nullptr;
    }
    locked = true;
    ++lockCount;
    lastLockOption = option;
    return bytes.data() + offset;
}

void RecordingBufferStorage::unlock() {
    if (!locked) device.addViolation(kind + " unlocked without a lock");
    locked = false;
}
