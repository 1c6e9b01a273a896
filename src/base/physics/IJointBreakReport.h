#pragma once

#include "base/util/Types.h"

// Told by the physics step when a breakable joint breaks.
class IJointBreakReport {
public:
    virtual ~IJointBreakReport() = default;
    virtual bool onJointBreak(u32 jointIndex, f32 force) = 0;
};
