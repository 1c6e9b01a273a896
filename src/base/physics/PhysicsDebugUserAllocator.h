#pragma once

#include "platform/physics/PhysicsTypes.h"

// Counts what the physics simulation allocates. Each block carries its requested size in
// a header in front of what the caller gets.
class PhysicsDebugUserAllocator : public IPhysicsAllocator {
public:
    virtual void* mallocDEBUG(size_t size, const char* fileName, i32 line, const char* className,
                              u32 memoryType);
    virtual void* mallocDEBUG(size_t size, const char* fileName, i32 line);
    virtual void* malloc(size_t size, u32 memoryType);
    void* malloc(size_t size) override;
    void* realloc(void* memory, size_t size) override;
    void free(void* memory) override;
    virtual void check() {}

    u32 currentBytes = 0;
    u32 peakBytes = 0;
    u32 totalAllocations = 0;
    u32 liveAllocations = 0;
};
