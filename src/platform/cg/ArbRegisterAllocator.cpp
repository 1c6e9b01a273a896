/*
 * Keeps one reference count per register index, where zero marks a free slot; the table never
 * shrinks, so its size is the high-water mark.
 */
#include "platform/cg/ArbRegisterAllocator.h"

u32 ArbRegisterAllocator::acquire() {
    for (u32 i = 0; i < references.size(); ++i) {
        if (references[i] == 0) {
            references[i] = 1;
            return i;
        }
    }
    references.push_back(1);
    return static_cast<u32>(references.size() - 1);
}

void ArbRegisterAllocator::retain(u32 index) {
    if (index < references.size()) ++references[index];
}

void ArbRegisterAllocator::release(u32 index) {
    if (index < references.size() && references[index] > 0) --references[index];
}
