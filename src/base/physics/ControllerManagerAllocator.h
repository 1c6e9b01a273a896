#pragma once

#include "platform/physics/PhysicsTypes.h"

// Hands the character-controller manager plain C-heap blocks.
class ControllerManagerAllocator : public IPhysicsAllocator {
public:
    void* malloc(size_t size) override;
    void* realloc(void* memory, size_t size) override;
    void free(void* memory) override;
};
