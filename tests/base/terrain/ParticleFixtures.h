#pragma once

// A particle system held by a shape at the origin, a flat emitter mesh, the recording device
// and a view looking down the z axis, for the particle and precipitation tests.

#include "base/render/CameraState.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/TransformGroup.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/terrain/ParticleSystem.h"
#include "base/util/MatrixMath.h"
#include "base/util/Random.h"
#include "base/util/VectorMath.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingVertexBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// A mesh of the given triangles (three corners each) with upward normals when asked.
inline IndexedTriangleSet* makeTriangles(const std::vector<Vector3>& corners, bool normals) {
    auto* const set = new IndexedTriangleSet();
    const u32 count = static_cast<u32>(corners.size());
    set->allocateVertexData(count, normals ? u32{VertexFormatNormal} : 0u);
    for (u32 v = 0; v < count; ++v) {
        std::memcpy(&set->positions[3 * v], &corners[v], sizeof(Vector3));
        if (normals) set->normals[3 * v + 1] = 1.0f;
    }
    set->allocateIndices(count);
    for (u32 i = 0; i < count; ++i) set->setIndex(i, i);
    set->subsets.push_back({0, count, 0, count});
    return set;
}

// The value of type T at offset in bytes.
template <typename T>
T readAt(const std::vector<u8>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

inline BkShape* makeMeshShape(const char* name, IndexedTriangleSet* set) {
    return new BkShape(name, new IndexedTriangleSetGeometry(nullptr, name, set, 0,
                                                            {0.0f, 0.0f, 0.0f}, 0.0f));
}

// Two triangles in the x-z plane, each of area 0.5, normals up.
inline BkShape* makeUnitSquareEmitter() {
    return makeMeshShape("emitter", makeTriangles({{0, 0, 0}, {0, 0, 1}, {1, 0, 0},
                                                   {1, 0, 0}, {0, 0, 1}, {1, 0, 1}},
                                                  true));
}

class ParticleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RawTransformGroup::setSceneRoot(&root);
        RandomGenerator::getInstance().seed(1);
        setIdentityMatrix4x4(camera.cameraMatrix);
        setIdentityMatrix4x4(camera.viewMatrix);
        camera.right = {1.0f, 0.0f, 0.0f};
        camera.up = {0.0f, 1.0f, 0.0f};
        camera.forward = {0.0f, 0.0f, 1.0f};
    }

    void TearDown() override {
        owner.reset();
        RawTransformGroup::setSceneRoot(nullptr);
        SceneRenderer::getInstance().getList(PendingShapes).clear();
    }

    // A system of desc held by a new shape at the origin, streamed in on the recording device,
    // emitting from emitter (may be null).
    ParticleSystem& makeSystem(ParticleSystemDesc desc, BkShape* emitter) {
        desc.emitterShape = emitter;
        auto* const system = new ParticleSystem(desc, nullptr);
        system->streamIn(&device, nullptr, nullptr);
        owner = std::make_unique<BkShape>("owner", system);
        root.addChild(owner.get(), AppendChildIndex);
        return *system;
    }

    // One rendered frame of ms milliseconds.
    void frame(ParticleSystem& system, f32 ms) {
        ++renderState.frameStamp;
        camera.setModelMatrix(&owner->getWorldTransform());
        system.updateForFrame(RenderContext(camera), ms);
    }

    // The bytes the last frame wrote into the system's vertex buffer.
    static const std::vector<u8>& vertexBytes(ParticleSystem& system) {
        return static_cast<RecordingVertexBuffer*>(system.getVertexBuffer({}))->storage.bytes;
    }

    TransformGroup root{"root"};
    RecordingRenderDevice device;
    RenderState renderState{&device, nullptr};
    CameraState camera{renderState};
    std::unique_ptr<BkShape> emitterNode{makeUnitSquareEmitter()};
    std::unique_ptr<BkShape> owner;
};
