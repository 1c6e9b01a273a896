#pragma once

#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/util/MathTypes.h"
#include "base/util/Types.h"

#include <vector>

class CameraState;
class Frustum;
struct LightRenderRecord;

// The light view and projection with which a light's shadow casters are drawn.
//
// Conventions: matrices are column-major and act on column vectors (clip = P · V · p). Each
// step of the directional fit is a matrix multiplied onto the projection from the left, so
// it applies to points after every step before it; the light view stays the plain look-at
// rotation and everything fitted lives in the projection.
//
// Spot lights get a perspective along their cone; directional lights a projection fitted
// to the part of the view (between the split's near and far distance) where casters can
// shadow a receiver, optionally warped in light space so that texels near the viewer get
// more of the map. The boxes are in the camera's view space. Point lights get no matrices:
// their maps are cube faces.
class ShadowMapAlgorithm {
public:
    virtual ~ShadowMapAlgorithm() = default;

    // Writes view and projection and returns the depth range through depthRange (the
    // light's range for spot and point lights, the warp's far distance or 1 for
    // directional lights).
    void computeLightMatrices(const CameraState& camera,
                              const std::vector<BoundingAxisAlignedBox>& receivers,
                              const std::vector<BoundingAxisAlignedBox>& casters,
                              const LightRenderRecord& record, f32 splitNear, f32 splitFar,
                              Matrix4& view, Matrix4& projection, f32& depthRange) const;

    // The camera frustum in view space with its near plane at least splitNear and its far
    // plane at most splitFar in front of the camera.
    static void buildSplitFrustum(const Matrix4& projection, f32 splitNear, f32 splitFar,
                                  Frustum& out);
    // The near-plane distance of a perspective projection.
    static f32 getNearDistance(const Matrix4& projection);
    // The distinct corners (view space) of the split's body swept towards the light and cut
    // by the box of all casters: what a directional light's projection is fitted to.
    static void collectCasterPoints(const CameraState& camera,
                                    const std::vector<BoundingAxisAlignedBox>& casters,
                                    const LightRenderRecord& record, f32 splitNear, f32 splitFar,
                                    std::vector<Vector3>& points);

private:
    // The light-space turn, the optional warp and the unit-cube fit of a directional light.
    static void fitDirectional(const CameraState& camera, const std::vector<Vector3>& points,
                               const LightRenderRecord& record, const Matrix4& view,
                               Matrix4& projection, f32& depthRange);
};
