#pragma once

// Shapes in a visible scene, the renderer's frame start and a geometry whose bounds the
// test controls, for the shape and skinning tests.

#include "base/geometry/BoundingSphere.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scenerender/SceneRenderer.h"
#include "CullingFixtures.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

// A dynamic geometry with a sphere the test sets; it tells its shapes like particle systems do.
class SphereGeometry : public DynamicGeometry {
public:
    explicit SphereGeometry(f32 radius, u32 attributes = 0) : DynamicGeometry("sphere", false) {
        attributeFlags = attributes;
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
    }
    void drawSubset(const SubsetDrawArgs&) override {}
    void setRadius(f32 radius) {
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
        notifyBoundingVolumeDirty();
    }
};

// A mesh geometry over a grid of the given vertex attributes (no device buffers).
inline IndexedTriangleSetGeometry* makeMeshGeometry(u32 mask) {
    return new IndexedTriangleSetGeometry(nullptr, "mesh", makeGridMesh(2, 2, mask).release(), 0,
                                          {0.0f, 0.0f, 0.0f}, 0.0f);
}

class ShapeTest : public ::testing::Test {
protected:
    void SetUp() override { RawTransformGroup::setSceneRoot(&root); }
    void TearDown() override {
        RawTransformGroup::setSceneRoot(nullptr);
        pending().clear();
    }

    static std::vector<ScenegraphNode*>& pending() {
        return SceneRenderer::getInstance().getList(PendingShapes);
    }
    static u32 timesPending(const BkShape* shape) {
        return static_cast<u32>(std::count(pending().begin(), pending().end(), shape));
    }

    static void drain() { drainPendingList(PendingShapes); }

    static bool foundAt(const Vector3& point, const BkShape* shape) {
        return foundInGrid(SceneRenderer::getInstance().shapeGrid, point, shape);
    }

    BkShape* addShape(Geometry* geometry, Node* parent = nullptr) {
        auto* const shape = new BkShape("shape", geometry);
        (parent != nullptr ? parent : &root)->addChild(shape, AppendChildIndex);
        return shape;
    }

    TransformGroup root{"root"};
};
