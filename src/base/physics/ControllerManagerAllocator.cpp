/*
 * Passes allocation calls straight to the C heap; realloc may move a block, which invalidates
 * older pointers.
 */
#include "base/physics/ControllerManagerAllocator.h"

#include <cstdlib>

void* ControllerManagerAllocator::malloc(size_t size) {
    return std::malloc(size);
}

void* ControllerManagerAllocator::realloc(void* memory, size_t size) {
    return std::realloc(memory, size);
}

void ControllerManagerAllocator::free(void* memory) {
    std::free(memory);
}
