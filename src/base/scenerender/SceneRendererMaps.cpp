// The render-to-texture work of the lit pass: shadow maps, reflection maps and depth-blend
// maps, each drawn through a sub-pass of the pass into a shared render texture.

#include "base/scenerender/SceneRenderer.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/ITextureObject.h"
#include "base/core/Log.h"
#include "base/render/BkMaterial.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/MirrorMatrices.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scenerender/ShadowMapAlgorithm.h"
#include "base/scenerender/ShadowTextures.h"
#include "base/scene/BkShape.h"
#include "base/scene/Camera.h"
#include "base/scene/Geometry.h"
#include "base/scene/TriangleSet.h"
#include "base/util/MatrixMath.h"
#include "base/util/PlaneMath.h"
#include "base/util/ProjectionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Clear colours of the targets: shadow maps start white, while reflection and depth-blend maps
// start with zero in all four channels, alpha included.
constexpr f32 White[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr f32 Transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr u32 ClearColorAndDepth = 3;
// In view-space distance units. The caster bodies and the light matrices widen a split by the same
// amount, so a caster picked for a split matches the range that split is drawn for.
constexpr f32 SplitOverlap = 0.1f;         // splits reach this far into their neighbours
// Also handed to the render state while the map is drawn, so the camera height and the value found
// there stay equal.
constexpr f32 DepthBlendEyeHeight = 10.0f; // the depth-blend camera above the shape
// Near clip of a point light's faces; the light's range is the far clip, so geometry closer than
// this to the light is cut away.
constexpr f32 CubeFaceNear = 0.1f;

// Decides two things for planar shadow maps: whether the device's depth bias is switched on, and
// whether the depth row of the texture matrix needs scaling.
bool isDepthFormat(const ITextureObject& texture) {
    return (PixelFormatUtil::getDescription(texture.getPixelFormat()).flags & PFF_DEPTH) != 0;
}

// Axis vectors lie in consecutive elements, so column 1 reads m[4], m[5] and m[6]. Normalising
// removes the scale of the world matrix, which lets callers multiply the result by a distance.
Vector3 unitColumn(const Matrix4& m, u32 column) {
    Vector3 v = {m[4 * column], m[4 * column + 1], m[4 * column + 2]};
    normalizeVector3(v);
    return v;
}

Vector3 translationOf(const Matrix4& m) {
    return {m[12], m[13], m[14]};
}

// The near clip of the view's camera (of its projection when it has no camera node).
f32 nearClipOf(const CameraState& camera) {
    // The projection is the fallback for passes whose view was set from matrices alone.
    return camera.camera != nullptr ? camera.camera->getNearClip()
                                    : ShadowMapAlgorithm::getNearDistance(camera.projectionMatrix);
}

// The root camera's frustum between near and far in front of it, in world space.
void worldSplitFrustum(const CameraState& camera, f32 nearDistance, f32 farDistance, Frustum& out) {
    // The frustum is built in view space first; the camera matrix then carries its planes into
    // world space, where the shapes' bounding spheres are tested.
    ShadowMapAlgorithm::buildSplitFrustum(camera.projectionMatrix, nearDistance, farDistance, out);
    for (Plane& plane : out.planes)
        transformPlane(plane, camera.cameraMatrix);
}

// The box of the shape's bounding volume in the camera's view space.
BoundingAxisAlignedBox viewSpaceBox(BkShape& shape, const CameraState& camera) {
    // Without a bounding volume the empty box is returned. Callers store it anyway, which keeps
    // their box lists in step with their shape lists.
    BoundingAxisAlignedBox box;
    const BoundingVolume* const volume = shape.getGeometry()->getBoundingVolume();
    if (volume == nullptr) return box;
    Matrix4 toView;
    multiplyMatrix4x4(shape.getWorldTransform(), camera.viewMatrix, toView);
    computeTransformedBox(toView, *volume, box);
    return box;
}

// The near distance of a split: split 2 starts where split 1 does.
f32 splitStart(const RenderPass& shadowPass, u32 split) {
    // With four splits the ranges run d0 to d1, d1 to d2, d1 to d3 and d3 to d4, so split 2
    // contains the range of split 1.
    return shadowPass.splitDistances[split == 2 ? 1 : split];
}

// Negates the four elements that feed y, turning the image upside down for targets that need it.
// This also reverses the winding of triangles, so callers must choose the camera's mirrored flag
// to match.
void negateProjectionY(Matrix4& projection) {
    for (const u32 i : {1u, 5u, 9u, 13u})
        projection[i] = -projection[i];
}

// A colour shadow map holds depth linear over the light's depth range (the shadow pass
// writes it so): the bias's depth row, divided by that range, gives the same value before
// the division by w.
void scaleDepthRow(Matrix4& bias, f32 scale) {
    for (const u32 i : {2u, 6u, 10u, 14u})
        bias[i] *= scale;
}

// Scale and offset that put a map's texture coordinates into a tile of it.
Matrix4 tileMatrix(f32 x, f32 y, f32 scale) {
    // With scale 0.5 and x 0.5, a coordinate running from 0 to 1 comes out from 0.5 to 1, the
    // right half of the map.
    return {{scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1, 0, x, y, 0, 1}};
}

// The box is in the mesh's own space. A geometry with no source mesh or no complete vertex gets a
// cube of 20 units, so the orthographic projection built from the box keeps a usable extent.
BoundingAxisAlignedBox sourceMeshBox(const Geometry& geometry) {
    const TriangleSet* const mesh = geometry.getSourceMesh();
    BoundingAxisAlignedBox box;
    if (mesh != nullptr) {
        // Positions are packed three floats to a vertex; an incomplete vertex at the end is
        // skipped.
        for (size_t i = 0; i + 2 < mesh->positions.size(); i += 3)
            box.includePoint({mesh->positions[i], mesh->positions[i + 1], mesh->positions[i + 2]});
    }
    if (box.isEmpty())
        box = BoundingAxisAlignedBox({-10.0f, -10.0f, -10.0f}, {10.0f, 10.0f, 10.0f});
    return box;
}

// Moves the shape so that its world position is world, making the move in its parent's
// space so that a moved or rotated parent takes it to the right place.
void placeInWorld(BkShape& shape, const Vector3& world) {
    // With no transform group as parent, or with a parent matrix that cannot be inverted, the
    // world position is used as the local one.
    auto* const parent = dynamic_cast<RawTransformGroup*>(shape.getParent());
    Matrix4 toParent;
    if (parent == nullptr || !invertAffineMatrix(parent->getWorldTransform(), toParent)) {
        shape.setTranslation(world);
        return;
    }
    Vector3 local;
    transformPoint(world, local, toParent);
    shape.setTranslation(local);
}

} // namespace

// Callers must have finished the view and projection matrices, including a flipped y, because the
// view-projection matrix and the frustum are derived from them here. On return the target is
// begun: the caller draws and then ends the render texture itself.
void SceneRenderer::beginTarget(RenderPass& pass, IRenderTexture* renderTexture,
                                ITextureObject* texture, u32 face, u32 x, u32 y, u32 width,
                                u32 height, bool cameraMatrixGiven, u32 clearFlags,
                                const f32* clearColor, f32 clearDepth) {
    CameraState& camera = pass.camera;
    renderTexture->attach(0, texture, face, 0);
    // A pass that does not clear sends flags of 0, which is how later shadow splits keep the tiles
    // already drawn. The last argument limits the clear to the rectangle unless the whole target
    // is to be cleared.
    camera.renderState->device->beginRenderTexture(
        renderTexture, static_cast<i32>(x), static_cast<i32>(y), static_cast<i32>(width),
        static_cast<i32>(height), pass.clearTarget ? clearFlags : 0, clearColor, clearDepth,
        !pass.clearWholeTarget);
    camera.viewportX = x;
    camera.viewportY = y;
    camera.viewportWidth = width;
    camera.viewportHeight = height;
    multiplyMatrix4x4(camera.viewMatrix, camera.projectionMatrix, camera.viewProjectionMatrix);
    camera.frustum.setFromMatrix(camera.viewProjectionMatrix);
    // A view matrix that cannot be inverted leaves an identity camera matrix instead of the one
    // from the previous target.
    if (!cameraMatrixGiven && !invertAffineMatrix(camera.viewMatrix, camera.cameraMatrix))
        setIdentityMatrix4x4(camera.cameraMatrix);
    camera.update();
}

// Receiver boxes are found once, in the root camera's view space, and shared by the lights. The
// root pass must therefore have its visible shapes collected before this runs.
void SceneRenderer::renderShadowMaps(RenderPass& shadowPass,
                                     const std::vector<LightRenderRecord*>& lights,
                                     u32 clearFlags) {
    if (lights.empty()) return;
    RenderPass& root = shadowPass.getRootPass();
    shadowReceiverBoxes.clear();
    for (BkShape* shape : root.visibleShapes) {
        if ((shape->getShapeFlags() & ShapeFlagReceiveShadows) != 0)
            shadowReceiverBoxes.push_back(viewSpaceBox(*shape, root.camera));
    }
    for (LightRenderRecord* record : lights)
        renderLightShadow(shadowPass, *record, shadowReceiverBoxes, clearFlags);
}

void SceneRenderer::renderLightShadow(RenderPass& shadowPass, LightRenderRecord& record,
                                      const std::vector<BoundingAxisAlignedBox>& receivers,
                                      u32 clearFlags) {
    RenderState& state = *shadowPass.camera.renderState;
    // The stamp is set before any drawing, so a light reached again through another pass in the
    // same frame returns here. It also means that a light whose texture could not be made is not
    // tried again until the stamp changes.
    if (record.frameStamp == state.frameStamp) return;
    record.frameStamp = state.frameStamp;
    const LightProperties& light = *record.light;
    const u32 type = light.getType();
    // The clamp keeps the count within the four split bodies and the two by two tiles of the map:
    // a setting of 0 gives one split, a setting of 9 gives four. Other light types use the whole
    // map as one.
    shadowPass.splitCount = type == LightTypeDirectional
                                ? std::clamp(light.getSettings().numShadowMapSplits, 1u, 4u)
                                : 1;
    ensureShadowTexture(record, state);
    IRenderTexture* const target = state.renderTextures[record.renderTextureIndex];
    if (target == nullptr || record.shadowMap == nullptr) {
        Log::getInstance()
            .writeText("happend: ")
            .writeUInt(record.renderTextureIndex)
            .writeText("\n");
        return;
    }
    if (type == LightTypePoint)
        renderPointShadow(shadowPass, record, target);
    else if (type == LightTypeDirectional || type == LightTypeSpot)
        renderPlanarShadow(shadowPass, record, target, receivers, clearFlags);
}

// A point light's six cube faces, in the depth stage's colour format: each face is cleared
// to white (the farthest depth) and drawn. The clear is the depth stage's: with depth-format
// shadow maps the shadow stage clears depth only, which would leave the faces' distances of
// the last frame in place.
void SceneRenderer::renderPointShadow(RenderPass& shadowPass, LightRenderRecord& record,
                                      IRenderTexture* target) {
    IRenderDevice& device = *shadowPass.camera.renderState->device;
    const u32 clearFlags = getMaterialPassTable(&device)[MaterialPassDepth].clearFlags;
    // The shadow pass is reused from light to light, so a planar light drawn before may have left
    // this flag set.
    shadowPass.flags &= ~RenderPassDirectionalShadowMap;
    for (u32 face = 0; face < 6; ++face) {
        renderCubeFace(shadowPass, target, record.shadowMap, face, record,
                       record.shadowMap->getWidth(), clearFlags);
        renderView(shadowPass);
        device.endRenderTexture();
    }
}

// Draws a directional or spot light's map, split or whole. The pass is shared with the lights that
// follow, so the clear settings and skipCollect are put back before returning.
void SceneRenderer::renderPlanarShadow(RenderPass& shadowPass, LightRenderRecord& record,
                                       IRenderTexture* target,
                                       const std::vector<BoundingAxisAlignedBox>& receivers,
                                       u32 clearFlags) {
    IRenderDevice& device = *shadowPass.camera.renderState->device;
    ITextureObject* const texture = record.shadowMap;
    const u32 size = texture->getWidth();
    shadowPass.flags |= RenderPassDirectionalShadowMap;
    std::vector<BoundingAxisAlignedBox>& casterBoxes = shadowCasterBoxes;
    // A spot light keeps this list empty, so its light matrices are computed without caster boxes;
    // only a directional light gathers its casters ahead of drawing.
    casterBoxes.clear();
    if (record.light->getType() == LightTypeDirectional)
        prepareDirectionalCasters(shadowPass, record, casterBoxes);
    const bool bias = isDepthFormat(*texture);
    // Slope-scaled bias is used for depth-format maps alone and is switched off again below, so it
    // does not carry over into later drawing.
    if (bias)
        device.enableDepthBias(record.light->getSettings().depthMapSlopeScaleBias, 0.0f, false);
    if (shadowPass.splitCount > 1) {
        // The casters leave the pass; each split takes back those of its body, with the
        // boxes found for them when they were collected.
        shadowCasters.swap(shadowPass.visibleShapes);
        for (u32 split = 0; split < shadowPass.splitCount; ++split) {
            shadowPass.visibleShapes.clear();
            splitCasterBoxes.clear();
            // Index i names the same caster in both lists, so their order must not change between
            // collecting and here. A caster that touches several split bodies is drawn into each
            // of those tiles.
            for (size_t i = 0; i < shadowCasters.size(); ++i) {
                const BoundingSphere& sphere = shadowCasters[i]->getWorldBoundingSphere();
                if (!splitCasterBodies[split].intersectsSphere(sphere.centre, sphere.radius))
                    continue;
                shadowPass.visibleShapes.push_back(shadowCasters[i]);
                splitCasterBoxes.push_back(casterBoxes[i]);
            }
            // Split 0 clears the entire texture and the later splits clear nothing; a clear in
            // those would wipe the tiles drawn before them.
            shadowPass.clearWholeTarget = shadowPass.clearTarget = split == 0;
            renderShadowSplit(shadowPass, target, texture, receivers, splitCasterBoxes, record,
                              size, split, clearFlags);
            renderView(shadowPass);
            device.endRenderTexture();
            shadowPass.visibleShapes.clear();
        }
        shadowCasters.clear();
        shadowPass.clearWholeTarget = false;
        shadowPass.clearTarget = true;
    } else {
        // An unsplit map fills its texture, so the clear needs no scissor.
        shadowPass.clearWholeTarget = true;
        renderShadowSplit(shadowPass, target, texture, receivers, casterBoxes, record, size, 0,
                          clearFlags);
        renderView(shadowPass);
        device.endRenderTexture();
        shadowPass.clearWholeTarget = false;
    }
    if (bias) device.disableDepthBias(false);
    // Collecting is switched back on so that a following point or spot light does not draw with
    // this light's casters.
    shadowPass.skipCollect = false;
}

// Collects a directional light's casters once for all splits: those in the view extruded
// towards the light up to the shadow far distance; chooses the split distances and the
// extruded body of each split.
void SceneRenderer::prepareDirectionalCasters(RenderPass& shadowPass, LightRenderRecord& record,
                                              std::vector<BoundingAxisAlignedBox>& casterBoxes) {
    const LightSourceDesc& settings = record.light->getSettings();
    const CameraState& rootCamera = shadowPass.getRootPass().camera;
    // The casters are gathered below, before any split is drawn, and the splits then pick theirs
    // from that one list.
    shadowPass.skipCollect = true;
    // The light's z axis times the extrusion distance. Sweeping the view body along it takes in
    // casters that stand outside the view but throw their shadow into it.
    const Vector3 extrusion = unitColumn(record.worldMatrix, 2) * settings.shadowExtrusionDistance;
    Frustum body;
    worldSplitFrustum(rootCamera, 0.0f, settings.shadowFarDistance, body);
    body.buildSweptVolume(shadowCasterBody, extrusion);
    // The camera keeps a pointer to the member body, so the body must be built before the shapes
    // are collected and must outlive that query.
    shadowPass.camera.cullingBody = &shadowCasterBody;

    const u32 n = shadowPass.splitCount;
    f32* const d = shadowPass.splitDistances;
    d[0] = nearClipOf(rootCamera);
    d[n] = settings.shadowFarDistance;
    // The parameter blends uniform spacing (0) with logarithmic spacing (1). With near 1, far 16,
    // four splits and 0.5, the first boundary has the logarithmic value 2 and the uniform value
    // 4.75, giving 3.375; the next two are 6.25 and 10.125. The near distance must not be zero,
    // since the logarithmic term divides by it.
    const f32 lambda = settings.shadowMapSplitDistancesParameter;
    for (u32 i = 1; i < n; ++i) {
        const f32 t = static_cast<f32>(i) / static_cast<f32>(n);
        const f32 logarithmic = d[0] * std::pow(d[n] / d[0], t);
        const f32 uniform = d[0] + t * (d[n] - d[0]);
        d[i] = uniform + lambda * (logarithmic - uniform);
    }
    // Copies the far ends of four splits whatever the count; this call has set the first n of
    // them.
    std::copy(d + 1, d + 5, record.splitDistances);

    // Level of detail is measured from the viewing pass's camera rather than from the light, so a
    // caster's detail follows the viewer's distance. A pass without a parent uses its own camera.
    const CameraState& parent =
        shadowPass.parent != nullptr ? shadowPass.parent->camera : shadowPass.camera;
    collectShapes(shadowPass, true, translationOf(parent.cameraMatrix));
    // One box is added for each caster, in list order and in the root camera's view space; the
    // split loop relies on that pairing.
    for (BkShape* shape : shadowPass.visibleShapes)
        casterBoxes.push_back(viewSpaceBox(*shape, rootCamera));
    // With the boundaries 3.375, 6.25 and 10.125, split 2 collects from 3.275 to 10.225: it starts
    // at the first boundary and is widened by 0.1 at both ends.
    for (u32 i = 0; i < n; ++i) {
        worldSplitFrustum(rootCamera, splitStart(shadowPass, i) - SplitOverlap,
                          d[i + 1] + SplitOverlap, body);
        body.buildSweptVolume(splitCasterBodies[i], extrusion);
    }
}

void SceneRenderer::renderShadowSplit(RenderPass& pass, IRenderTexture* renderTexture,
                                      ITextureObject* texture,
                                      const std::vector<BoundingAxisAlignedBox>& receiverBoxes,
                                      const std::vector<BoundingAxisAlignedBox>& casterBoxes,
                                      LightRenderRecord& record, u32 size, u32 split,
                                      u32 clearFlags) {
    const CameraState& rootCamera = pass.getRootPass().camera;
    f32 nearDistance = nearClipOf(rootCamera);
    f32 farDistance = record.light->getSettings().shadowFarDistance;
    u32 x = 0, y = 0, tile = size;
    // The map is divided into two by two tiles. For a size of 2048 the tiles are 1024 wide, and
    // splits 0 to 3 start at (0, 0), (1024, 0), (0, 1024) and (1024, 1024). Two splits still use
    // quarter tiles and leave the lower half undrawn.
    if (pass.splitCount > 1) {
        nearDistance = splitStart(pass, split) - SplitOverlap;
        farDistance = pass.splitDistances[split + 1] + SplitOverlap;
        tile = size / 2;
        x = (split & 1) != 0 ? tile : 0;
        y = split >= 2 ? tile : 0;
    }
    CameraState& camera = pass.camera;
    f32 depthScale = 1.0f;
    ShadowMapAlgorithm().computeLightMatrices(rootCamera, receiverBoxes, casterBoxes, record,
                                              nearDistance, farDistance, camera.viewMatrix,
                                              camera.projectionMatrix, depthScale);
    // Must come before the split matrix is formed below, because the view-projection matrix used
    // there is computed in this call.
    beginTarget(pass, renderTexture, texture, 0, x, y, tile, tile, false, clearFlags, White, 1.0f);
    // Texture coordinates of the split: the device's bias into 0..1, then into the tile.
    // The shaders sample the map with the split's matrix alone, so the tile's offset lives
    // here. Target rectangles count from the top; texture rows from the bottom unless the
    // bias turns v over.
    Matrix4 bias = *camera.renderState->device->getTextureBiasMatrix();
    // The bias is a local copy, so the scaling leaves the device's matrix alone. Depth-format maps
    // hold projected depth and keep the row as it is.
    if (!isDepthFormat(*texture)) scaleDepthRow(bias, 1.0f / depthScale);
    if (pass.splitCount > 1) {
        const f32 s = static_cast<f32>(size);
        // For split 0 of a 2048 map the top is 0 and the tile takes half the height: v is 0 when
        // the bias turns v over, otherwise 1 - 0 - 0.5 = 0.5. For split 2 the two results change
        // places.
        const f32 top = static_cast<f32>(y) / s;
        const f32 v = bias[5] < 0.0f ? top : 1.0f - top - static_cast<f32>(tile) / s;
        multiplyMatrix4x4(bias, tileMatrix(static_cast<f32>(x) / s, v, 0.5f), bias);
    }
    multiplyMatrix4x4(camera.viewProjectionMatrix, bias, record.splitMatrices[split]);
    record.depthScale = depthScale;
    // The fourth component carries the inverse of the depth range, the same factor that scales the
    // depth row for colour maps; a cube face stores the inverse of the light's range here.
    camera.position[3] = 1.0f / depthScale;
}

void SceneRenderer::renderCubeFace(RenderPass& pass, IRenderTexture* renderTexture,
                                   ITextureObject* texture, u32 face,
                                   const LightRenderRecord& record, u32 size, u32 clearFlags) {
    CameraState& camera = pass.camera;
    const f32 range = record.light->getRange();
    // The rotation has to be in place first, because the translation below is expressed through
    // it.
    buildCubeFaceRotation(camera.viewMatrix, face);
    Vector3 moved;
    // The negated light position, turned by the face's rotation, becomes the view translation. A
    // point at the light's position therefore lands at the origin of the face's view.
    transformDirection(translationOf(record.worldMatrix) * -1.0f, moved, camera.viewMatrix);
    camera.viewMatrix[12] = moved.x;
    camera.viewMatrix[13] = moved.y;
    camera.viewMatrix[14] = moved.z;
    // A field of view of 90 degrees with aspect 1 makes the six faces meet without gaps or
    // overlap. The range must exceed the near clip.
    buildPerspectiveMatrix(camera.projectionMatrix, 90.0f, 1.0f, CubeFaceNear, range);
    beginTarget(pass, renderTexture, texture, face, 0, 0, size, size, false, clearFlags, White,
                1.0f);
    camera.position[3] = 1.0f / range;
}

// The return after the first match lists a shape once, however many of its materials reflect.
void SceneRenderer::collectReflectionShape(RenderPass& pass, BkShape& shape) {
    for (const BkMaterial* material : shape.getMaterials()) {
        if (!material->hasDynamicReflection()) continue;
        pass.reflectionShapes.push_back(&shape);
        return;
    }
}

void SceneRenderer::renderReflectionMaps(RenderPass& reflectionPass,
                                         const std::vector<BkShape*>& shapes) {
    for (BkShape* shape : shapes) {
        // Keeps the shape out of its own mirror image, where it would cover the view from its
        // plane.
        reflectionPass.excludedNode = shape;
        for (BkMaterial* material : shape->getMaterials()) {
            if (!material->hasDynamicReflection()) continue;
            // The reference points into the material's map, which holds one texture per shape;
            // looking up a new shape inserts a null entry that is filled on first use.
            ITextureObject*& texture = material->reflectionTextures[shape];
            if (texture == nullptr) texture = material->createReflectionTexture();
            if (texture == nullptr) {
                // Removing the entry leaves no null texture behind. The reference is dead after
                // this, so the loop must move on without touching it.
                material->reflectionTextures.erase(shape);
                continue;
            }
            renderReflectionMap(reflectionPass, *shape, texture,
                                material->getReflectionObjectMask());
        }
    }
    reflectionPass.excludedNode = nullptr;
}

namespace {

// The part of the reflection view that the shape's bounding sphere covers, as a scissor
// rectangle of a size × size target (top-left origin); false when it covers nearly all.
bool reflectionScissor(BkShape& shape, const CameraState& camera, i32 size, i32 (&rect)[4]) {
    // The sphere is refreshed first because its centre and radius decide the rectangle.
    shape.updateWorldBoundingSphere();
    const BoundingSphere& sphere = shape.getWorldBoundingSphere();
    const Vector3 points[4] = {
        sphere.centre - camera.right * sphere.radius, sphere.centre + camera.right * sphere.radius,
        sphere.centre + camera.up * sphere.radius, sphere.centre - camera.up * sphere.radius};
    f32 screen[4];
    for (u32 i = 0; i < 4; ++i) {
        Vector3 projected;
        transformPointProjective(points[i], projected, camera.viewProjectionMatrix);
        // Maps -1..1 to 0..1 and clamps, so a sphere reaching past the edge of the view stops at
        // the border of the target.
        screen[i] = std::clamp((i < 2 ? projected.x : projected.y) * 0.5f + 0.5f, 0.0f, 1.0f);
    }
    const f32 x0 = screen[0], x1 = screen[1], y1 = screen[2], y0 = screen[3];
    // Points that come out in reversed order give no rectangle, and the whole target is drawn. The
    // same happens when the sphere reaches within 0.1 of all four edges, where a scissor would
    // save little.
    if (!(x0 <= x1 && y0 <= y1 && (x0 > 0.1f || x1 < 0.9f || y1 < 0.9f || y0 > 0.1f))) return false;
    const f32 s = static_cast<f32>(size);
    // In a target of 512, x from 0.25 to 0.75 and y from 0.25 to 0.5 give left 128, top 512 - 256
    // = 256, width 256 and height 128. The subtraction turns the upward y into a row counted from
    // the top.
    const i32 left = static_cast<i32>(s * x0);
    const i32 top = static_cast<i32>(s * y1);
    rect[0] = left;
    rect[1] = size - top;
    rect[2] = static_cast<i32>(s * x1) - left;
    rect[3] = top - static_cast<i32>(s * y0);
    return true;
}

} // namespace

void SceneRenderer::renderReflectionMap(RenderPass& pass, BkShape& shape, ITextureObject* texture,
                                        u32 objectMask) {
    // The mirrored view is derived from the parent pass's camera, so a pass without a parent has
    // nothing to reflect.
    if (texture->getTextureType() != TextureType2D || pass.parent == nullptr) return;
    IRenderTexture* const target = getRenderTexture(texture, pass);
    if (target == nullptr) return;
    IRenderDevice& device = *pass.camera.renderState->device;
    const CameraState& parent = pass.parent->camera;
    CameraState& camera = pass.camera;
    const Matrix4& world = shape.getWorldTransform();
    const Vector3 normal = unitColumn(world, 1);
    const Vector3 point = translationOf(world);
    Matrix4 mirror;
    // The plane's last term is minus the normal times the point: for a shape at height 2 with its
    // y axis up it is -2, so points on the surface give zero.
    computeReflectionMatrix({normal.x, normal.y, normal.z, -dotProduct(normal, point)}, mirror);
    // The mirror is applied to world positions before the parent's view, so the camera sees the
    // mirrored world from the parent's place.
    multiplyMatrix4x4(mirror, parent.viewMatrix, camera.viewMatrix);
    // The oblique projection moves the near plane onto the mirror plane, so that geometry behind
    // the surface does not appear in the reflection.
    computeObliqueProjection(parent.projectionMatrix, point, camera.viewMatrix, normal, device,
                             camera.projectionMatrix);
    // Mirroring reverses the winding of triangles. On a target that inverts culling, the flipped y
    // reverses it once more, so the two cancel and the flag stays off.
    camera.mirrored = !target->invertsFaceCulling();
    if (target->invertsFaceCulling()) negateProjectionY(camera.projectionMatrix);
    const u32 width = texture->getWidth();
    beginTarget(pass, target, texture, 0, 0, 0, width, width, false, ClearColorAndDepth,
                Transparent, 1.0f);
    i32 rect[4];
    // Needs the view-projection matrix and camera axes set up by beginTarget. Enabling the scissor
    // after that call also leaves the clear covering the entire map.
    const bool scissored = reflectionScissor(shape, camera, static_cast<i32>(width), rect);
    if (scissored) device.enableScissorTest(rect[0], rect[1], rect[2], rect[3]);
    const u32 oldMask = pass.objectMask;
    pass.objectMask = objectMask;
    renderView(pass);
    pass.objectMask = oldMask;
    if (scissored) device.disableScissorTest();
    device.endRenderTexture();
    // The sub-pass camera is used again for other maps, which must not inherit the reversed
    // culling.
    camera.mirrored = false;
}

// A map is drawn when the material reports its texture as new for this shape; a texture that
// existed before keeps its content.
void SceneRenderer::updateDepthBlendMaps(RenderPass& pass, BkShape& shape) {
    for (BkMaterial* material : shape.getMaterials()) {
        bool existed = false;
        ITextureObject* const texture = material->getDepthBlendTexture(&shape, existed);
        if (texture != nullptr && !existed)
            renderDepthBlendMap(*pass.reflectionPass, shape, *material, texture);
    }
}

void SceneRenderer::renderDepthBlendMap(RenderPass& pass, BkShape& shape,
                                        const BkMaterial& material, ITextureObject* texture) {
    IRenderTexture* const target = getRenderTexture(texture, pass);
    if (target == nullptr) return;
    RenderState& state = *pass.camera.renderState;
    CameraState& camera = pass.camera;
    // A copy, not a reference: the shape is moved further down, and the camera must be built from
    // where it stood.
    const Matrix4 world = shape.getWorldTransform();
    const Vector3 up = unitColumn(world, 1);
    const Vector3 position = translationOf(world);
    camera.cameraMatrix = world;
    // Turning a quarter circle about the x axis makes the camera look along the shape's own y
    // axis; the translation is then replaced by a point 10 units above the shape. The world scale
    // stays in the matrix, so its inverse brings distances back to mesh units.
    rotateMatrixAboutAxis(camera.cameraMatrix, 0, -std::numbers::pi_v<f32> / 2.0f);
    const Vector3 eye = position + up * DepthBlendEyeHeight;
    camera.cameraMatrix[12] = eye.x;
    camera.cameraMatrix[13] = eye.y;
    camera.cameraMatrix[14] = eye.z;
    if (!invertAffineMatrix(camera.cameraMatrix, camera.viewMatrix))
        setIdentityMatrix4x4(camera.viewMatrix);

    // The shape is lowered along its up axis by the largest of the three distances while the map
    // is drawn. The eye stays put: distances of 1, 3 and 2 leave the shape 13 units below it.
    const f32* const distances = material.getBlendDistances();
    const f32 lowering = std::max({distances[0], distances[1], distances[2]});
    // The local translation is saved so that it can be restored exactly, without the rounding of a
    // trip through the parent's inverse matrix.
    const Vector3 localTranslation = shape.getTranslation();
    placeInWorld(shape, position - up * lowering);

    // The box, in mesh space, sets the extent of the map. The camera's vertical axis runs against
    // the mesh's z, hence the negated and exchanged limits: z from -3 to 5 becomes -5 to 3.
    const BoundingAxisAlignedBox box = sourceMeshBox(*shape.getGeometry());
    buildOrthoMatrix(camera.projectionMatrix, box.min.x, box.max.x, -box.max.z, -box.min.z, 1.0f,
                     1000.0f);
    // This view is not mirrored, so the flipped y alone reverses the winding and the flag goes on,
    // the opposite of the reflection case.
    if (target->invertsFaceCulling()) {
        negateProjectionY(camera.projectionMatrix);
        camera.mirrored = true;
    }
    state.depthBlendMapRendering = true;
    state.depthBlendMapRenderingInfo[0] = DepthBlendEyeHeight;
    // Inverse distances are stored, 0.25 for a distance of 4. A distance of zero or less stores 0
    // and avoids the division.
    for (u32 i = 0; i < 3; ++i)
        state.depthBlendMapRenderingInfo[i + 1] = distances[i] > 0.0f ? 1.0f / distances[i] : 0.0f;
    const u32 width = texture->getWidth();
    // The camera matrix was built above and the view derived from it, so beginTarget is told not
    // to compute it again.
    beginTarget(pass, target, texture, 0, 0, 0, width, width, true, ClearColorAndDepth, Transparent,
                1.0f);
    state.depthBlendPass = true;

    // The reflection pass is borrowed for this map, so its flags and object mask are saved here
    // and restored after drawing; the two node pointers go back to null for the same reason.
    const u32 oldFlags = pass.flags;
    const u32 oldMask = pass.objectMask;
    pass.flags &= ~(RenderPassShadows | RenderPassLit | RenderPassReflections |
                    RenderPassRefraction | RenderPassRefractiveInline);
    pass.objectMask = material.getDepthBlendObjectMask();
    pass.excludedNode = &shape;
    pass.rootNode = &shape;
    renderView(pass);
    pass.flags = oldFlags;
    pass.objectMask = oldMask;
    pass.excludedNode = nullptr;
    pass.rootNode = nullptr;

    state.depthBlendPass = false;
    // Puts the shape back before the pass that asked for the map goes on; otherwise it would be
    // drawn at the lowered position.
    shape.setTranslation(localTranslation);
    state.depthBlendMapRendering = false;
    camera.mirrored = false;
    state.device->endRenderTexture();
}
