#pragma once

#include "base/util/MathTypes.h"

#include <vector>

class RawTransformGroup;

// The bones of a skinned shape: one node per blend index (not owned) and the inverse of
// each bone's world matrix at bind time. Owned by the shape while it is skinned.
class ShapeSkin {
public:
    // What the skinning vertex programs hold; further bones are bound but not uploaded.
    static constexpr u32 MaxBones = 60;

    // Frees both arrays and, for a count above 0, allocates them for that many bones
    // (no bones, identity matrices).
    void resize(u32 count);

    u32 getBoneCount() const { return static_cast<u32>(bones.size()); }

    std::vector<RawTransformGroup*> bones;
    std::vector<Matrix4> inverseBindMatrices;
};
