#pragma once

#include "base/scene/BkShape.h"

class DestructionGeometry;

// A breakable shape: a shape over a prefractured mesh whose pieces break off under load.
// The settings are those the scene file's "Shape" element can give.
class DestructionShape : public BkShape {
public:
    DestructionShape(const char* name, DestructionGeometry* geometry);

    // A breakable shape over the same geometry, with these settings.
    BkShape* clone(const char* name, RawTransformGroup* const* bones, u32 boneCount,
                   bool streamNow) override;

    f32 innerJointsBreakForce = 50.0f;
    f32 innerJointsBreakTorque = 50.0f;
    f32 worldJointsBreakForce = 500.0f;
    f32 worldJointsBreakTorque = 500.0f;
    f32 worldJointsHeightOffset = 0.0f;
    f32 breakThreshold = 0.05f;
    f32 cosAngularBreakThreshold = 0.70710677f; // 45 degrees
    f32 renderUpdateThreshold = 0.001f;
    f32 density = 1.0f;
    f32 maxDamage = 1.0f;
};
