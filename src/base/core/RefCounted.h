#pragma once

#include "base/util/Types.h"

// An object shared by reference count. The count is not atomic: its owner (the resource
// manager) changes it under its own lock.
class RefCounted {
public:
    virtual ~RefCounted() = default;

    u32 getRefCount() const { return refCount; }
    void addRef() { ++refCount; }
    // Returns the count left.
    u32 removeRef() { return --refCount; }

private:
    u32 refCount = 0;
};
