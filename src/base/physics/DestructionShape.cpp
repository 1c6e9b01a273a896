#include "base/physics/DestructionShape.h"

#include "base/physics/DestructionGeometry.h"

DestructionShape::DestructionShape(const char* name, DestructionGeometry* geometry)
    : BkShape(name, geometry) {
    addClassBits(EntityClassDestructionShape);
}

BkShape* DestructionShape::clone(const char* name, RawTransformGroup* const*, u32, bool) {
    auto* const copy = new DestructionShape(name, static_cast<DestructionGeometry*>(getGeometry()));
    copyPropertiesTo(*copy);
    copy->innerJointsBreakForce = innerJointsBreakForce;
    copy->innerJointsBreakTorque = innerJointsBreakTorque;
    copy->worldJointsBreakForce = worldJointsBreakForce;
    copy->worldJointsBreakTorque = worldJointsBreakTorque;
    copy->worldJointsHeightOffset = worldJointsHeightOffset;
    copy->breakThreshold = breakThreshold;
    copy->cosAngularBreakThreshold = cosAngularBreakThreshold;
    copy->renderUpdateThreshold = renderUpdateThreshold;
    copy->density = density;
    copy->maxDamage = maxDamage;
    return copy;
}
