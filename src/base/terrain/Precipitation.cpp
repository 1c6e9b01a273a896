#include "base/terrain/Precipitation.h"

#include "base/render/BoundingSphere.h"

#include <cmath>

Precipitation::Precipitation(const PrecipitationDesc& desc)
    : Geometry(desc.name.c_str(), true), desc(desc) {
    flags |= GeometryPrecipitation;
    // The box around the camera that the drops fill.
    const f32 halfWidth = 0.5f * desc.boundsWidth;
    const f32 halfHeight = 0.5f * desc.boundsHeight;
    const f32 radius = std::sqrt(2.0f * halfWidth * halfWidth + halfHeight * halfHeight);
    setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
}

void Precipitation::drawSubset(const SubsetDrawArgs&) {}

void Precipitation::updateForFrame(const CameraState&) {}
