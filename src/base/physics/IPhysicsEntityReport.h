#pragma once

#include "base/util/Types.h"

class RawTransformGroup;

// Hears each shape an overlap query finds, the same way as ray hits; the answer is not used.
class IPhysicsEntityReport {
public:
    virtual ~IPhysicsEntityReport() = default;
    virtual bool onEntity(RawTransformGroup* node, i32 pieceIndex) = 0;
};
