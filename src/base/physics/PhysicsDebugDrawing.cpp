/*
 * Draws the physics debug view in two passes through one DebugDraw channel. The entry function
 * first sends the simulation's own debug lines, then walks the scene's static actors, follows each
 * shape's user data back to its scene node and draws that node's source triangles in red. Dynamic
 * actors get no wireframe here. The optional culling body tests line ends in the first pass and
 * bounding spheres in the second.
 */
#include "base/physics/PhysicsDebugDrawing.h"

#include "base/physics/PhysicsMath.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/geometry/CullingBody.h"
#include "base/render/DebugDraw.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/SceneTypes.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/PhysicsDebugRenderable.h"
#include "platform/physics/PhysicsScene.h"

#include <cmath>

namespace {

constexpr f32 ByteToUnit = 0.003921569f;
constexpr f32 Red[4] = {1.0f, 0.0f, 0.0f, 1.0f};

// The colour is packed as 0xRRGGBB and the top byte is ignored: 0x00FF8000 gives red 1, green 128
// / 255 = 0.502, blue 0, with alpha fixed at 1.
void unpackColor(u32 packed, f32* color) {
    color[0] = static_cast<f32>((packed >> 16) & 0xFF) * ByteToUnit;
    color[1] = static_cast<f32>((packed >> 8) & 0xFF) * ByteToUnit;
    color[2] = static_cast<f32>(packed & 0xFF) * ByteToUnit;
    color[3] = 1.0f;
}

void drawLines(const PhysicsDebugRenderable& renderable, DebugDraw& draw,
               const CullingBody* culling) {
    const PhysicsDebugLine* const lines = renderable.getLines();
    for (u32 i = 0; i < renderable.getNbLines(); ++i) {
        const PhysicsDebugLine& line = lines[i];
        // A line is dropped only when both ends are outside; one that leaves the body is drawn
        // whole, not clipped.
        if (culling != nullptr && !culling->containsPoint(line.p0) &&
            !culling->containsPoint(line.p1))
            continue;
        f32 color[4];
        unpackColor(line.color, color);
        draw.addLine(DebugDrawPhysics, line.p0, color, line.p1, color);
    }
}

// The shape node a static actor's shape was built from, if any.
BkShape* shapeNodeOf(const PhysicsActor::Shape& shape) {
    const auto* const data = static_cast<const ScenegraphPhysicsContext::PhysicsUserData*>(shape.userData);
    // The type tag is tested before the transform group is asked for, and the class bits below are
    // what make the downcast to BkShape valid.
    if (data == nullptr || data->type != 0) return nullptr;
    RawTransformGroup* const node = data->getTransformGroup();
    if (node == nullptr || !node->hasClassBits(EntityClassBkShape)) return nullptr;
    return static_cast<BkShape*>(node);
}

// The node's world matrix with each axis scale cut to two decimals.
Matrix4 wireframeMatrix(BkShape& node) {
    const Matrix4& world = node.getWorldTransform();
    Vector3 scale;
    getMatrixScale(world, scale);
    // The scale has to be read before this step removes it; the cut scale is then put back on the
    // clean axes.
    Matrix4 out = orthonormalized(world);
    scaleMatrixAxes(out, {truncateScale(scale.x), truncateScale(scale.y), truncateScale(scale.z)});
    return out;
}

// Vertices are read without bounds checks later, so the arrays must really hold what the counts
// promise: 4 vertices need 12 floats. Widening to size_t keeps the product from wrapping at 32
// bits.
bool hasWholeArrays(const IndexedTriangleSet& set) {
    const size_t indices = set.hasWideIndices() ? set.indices32.size() : set.indices16.size();
    return set.positions.size() >= static_cast<size_t>(set.vertexCount) * 3 &&
           indices >= set.indexCount;
}

Vector3 vertexAt(const IndexedTriangleSet& set, u32 index, const Matrix4& matrix) {
    const f32* const p = &set.positions[static_cast<size_t>(index) * 3];
    Vector3 out;
    transformPoint({p[0], p[1], p[2]}, out, matrix);
    return out;
}

} // namespace

f32 truncateScale(f32 scale) {
    // Cuts towards zero, so a scale below 0.01 becomes 0 and flattens the wireframe along that
    // axis: 0.009 * 100 = 0.9, cut to 0.
    return std::trunc(scale * 100.0f) * 0.01f;
}

void drawStaticMeshWireframe(BkShape& node, DebugDraw& draw, const CullingBody* culling) {
    const PhysicsObject* const object = node.getPhysicsObject();
    if (object == nullptr || (object->flags & PhysicsObjectTrigger) != 0) return;
    if (culling != nullptr) {
        // The sphere is brought up to date first, since the test below would otherwise judge the
        // node by an older position.
        node.updateWorldBoundingSphere();
        const BoundingSphere& sphere = node.getWorldBoundingSphere();
        if (!culling->intersectsSphere(sphere.centre, sphere.radius)) return;
    }
    const Geometry* const geometry = node.getGeometry();
    const auto* const set =
        geometry != nullptr ? dynamic_cast<const IndexedTriangleSet*>(geometry->getSourceMesh())
                            : nullptr;
    if (set == nullptr || set->indexCount < 3 || !hasWholeArrays(*set)) return;
    const Matrix4 matrix = wireframeMatrix(node);
    // A trailing incomplete triangle is left out: with 8 indices the loop runs for t = 0 and 3 and
    // stops at 6, because 6 + 2 is not below 8.
    for (u32 t = 0; t + 2 < set->indexCount; t += 3) {
        const u32 a = set->getIndex(t), b = set->getIndex(t + 1), c = set->getIndex(t + 2);
        // A bad index costs only its own triangle; the rest of the mesh is still drawn.
        if (a >= set->vertexCount || b >= set->vertexCount || c >= set->vertexCount) continue;
        const Vector3 corners[3] = {vertexAt(*set, a, matrix), vertexAt(*set, b, matrix),
                                    vertexAt(*set, c, matrix)};
        for (int edge = 0; edge < 3; ++edge)
            draw.addLine(DebugDrawPhysics, corners[edge], Red, corners[(edge + 1) % 3], Red);
    }
}

void drawPhysicsDebug(const PhysicsDebugRenderable& renderable, const PhysicsScene& scene,
                      DebugDraw& draw, const CullingBody* culling) {
    drawLines(renderable, draw, culling);
    for (const PhysicsActor* actor : scene.getActors()) {
        // An actor whose node left physics during the step waits for its release without data.
        if (actor->isDynamic() || actor->userData == nullptr) continue;
        for (const PhysicsActor::Shape& shape : actor->getShapes())
            if (BkShape* const node = shapeNodeOf(shape)) drawStaticMeshWireframe(*node, draw, culling);
    }
}
