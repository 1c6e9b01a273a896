/*
 * Builds a light from its description and keeps the cone cosines and bounding sphere in step with
 * the settings. The setters store their value and go through updateConeParameters, which derives
 * the cosines, marks the bounds and culling entry dirty and queues the light. updateBoundingSphere
 * then does its work once per marking, however many settings changed in between.
 */
#include "base/scene/LightSource.h"

#include "base/scene/SceneCulling.h"
#include "base/util/MatrixMath.h"

#include <algorithm>
#include <cmath>

namespace {

u32 flagsOf(const LightSourceDesc& desc) {
    const auto bit = [](bool on, LightFlags flag) { return on ? u32{flag} : 0u; };
    return LightFlagOn | bit(desc.emitDiffuse, LightFlagEmitDiffuse) |
           bit(desc.emitSpecular, LightFlagEmitSpecular) |
           bit(desc.castShadowMap, LightFlagCastShadowMap) |
           bit(desc.shadowPerspective, LightFlagShadowPerspective);
}

} // namespace

LightSource::LightSource(const char* name, const LightSourceDesc& desc)
    : CulledTransformGroup(name, ScriptClassId, PendingLightSources,
                           SceneCulling::getInstance().lightGrid),
      LightProperties(desc, flagsOf(desc)) {
    addClassBits(EntityClassLightSource);
    if (settings.decayRate == 0) settings.decayRate = 1;
    settings.numShadowMapSplits = std::clamp(settings.numShadowMapSplits, 1u, 4u);
    if (settings.type != LightTypeDirectional) settings.numShadowMapSplits = 1;
    updateConeParameters();
}

void LightSource::updateConeParameters() {
    // coneAngle is the full angle in degrees, so 90 gives a half angle of about 0.785 radians.
    const f32 half = settings.coneAngle * 0.5f * 3.1415927f / 180.0f;
    cosOuterCone = std::cos(half);
    settings.dropOff = std::max(std::min(settings.dropOff, 5.0f), 0.0f);
    // Drop-off 0 makes the inner cone equal the outer one; 5 shrinks it to the axis, where the
    // cosine is 1.
    cosInnerCone = std::cos(half - (half / 5.0f) * settings.dropOff);
    setFlags(NodeFlagCullingEntryDirty | NodeFlagBoundsDirty, true);
    queue();
}

void LightSource::updateBoundingSphere() {
    if (!hasFlags(NodeFlagBoundsDirty)) return;
    setFlags(NodeFlagBoundsDirty, false);
    const Matrix4& world = getWorldTransform();
    bounds.radius = settings.range;
    if (settings.type == LightTypeSpot) {
        // The middle of the lit cone's reach along the light's −z axis.
        transformPoint({0.0f, 0.0f, -settings.range * 0.5f / cosInnerCone}, bounds.centre, world);
    } else {
        bounds.centre = {world[12], world[13], world[14]};
    }
}

void LightSource::setRange(f32 range) {
    settings.range = range;
    updateConeParameters();
}

void LightSource::setConeAngle(f32 degrees) {
    settings.coneAngle = degrees;
    updateConeParameters();
}

void LightSource::setDropOff(f32 dropOff) {
    settings.dropOff = dropOff;
    updateConeParameters();
}

LightSource* LightSource::clone() {
    LightSource* const copy = new LightSource(getName(), settings);
    // The constructor derives the flags from the settings again, so the source's current flags
    // must be copied after it.
    copy->lightFlags = lightFlags;
    copy->affectedLightMask = affectedLightMask;
    copyPropertiesTo(*this, *copy);
    return copy;
}
