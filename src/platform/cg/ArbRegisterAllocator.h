#pragma once

#include "base/util/Types.h"

#include <vector>

// The TEMP registers of one ARB program: a register is held while any value lives in it
// and handed out again, lowest first, once the last of them is released.
class ArbRegisterAllocator {
public:
    u32 acquire();
    void retain(u32 index);
    void release(u32 index);
    u32 referenceCount(u32 index) const {
        return index < references.size() ? references[index] : 0;
    }
    u32 highWater() const { return static_cast<u32>(references.size()); }

private:
    std::vector<u32> references;
};
