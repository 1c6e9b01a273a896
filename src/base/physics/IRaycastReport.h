#pragma once

#include "base/util/MathTypes.h"

class RawTransformGroup;

// Hears the hits of one ray query. node is the transform node of the hit shape (null for a
// shape without one); pieceIndex is -1 for node shapes. Answering false ends the query.
class IRaycastReport {
public:
    virtual ~IRaycastReport() = default;
    virtual bool onRaycastHit(RawTransformGroup* node, const Vector3& position, f32 distance,
                              const Vector3& normal, i32 pieceIndex) = 0;
};
