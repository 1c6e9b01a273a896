/*
 * Runs each test against its own SDK and scene: SetUp creates them from sceneDesc, and TearDown
 * releases them. The builders turn simple sizes and poses into shape and actor descriptors, which
 * the scene makes into actors. Triangle meshes take a longer path, cooked into a
 * VectorPhysicsStream that the SDK then reads to make the mesh. Tests advance time with steps()
 * and read the outcome back with position().
 */
#pragma once

#include "VectorPhysicsStream.h"

#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsCooking.h"
#include "platform/physics/PhysicsHeightField.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"
#include "platform/physics/PhysicsTriangleMesh.h"

#include <gtest/gtest.h>

#include <cmath>

// An SDK with one scene at the engine's settings, and builders for box actors.
class PhysicsWorldFixture : public ::testing::Test {
protected:
    static constexpr f32 Step = 0.016666f;

    void SetUp() override {
        sdk = PhysicsSdk::create(nullptr, nullptr);
        ASSERT_NE(sdk, nullptr);
        // The descriptor is read here, so a derived fixture that wants other scene settings has to
        // change sceneDesc before it calls this SetUp.
        scene = sdk->createScene(sceneDesc);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so sdk can still be null
        // here.
        if (sdk == nullptr) return;
        sdk->releaseScene(scene);
        sdk->release();
    }

    static std::vector<Vector3> boxPoints(const Vector3& half) {
        std::vector<Vector3> points;
        // Bits 0, 1 and 2 of i pick the signs of x, y and z: i = 5 gives (+x, -y, +z).
        for (int i = 0; i < 8; ++i)
            points.push_back({(i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y,
                              (i & 4) ? half.z : -half.z});
        return points;
    }
    static Matrix4 translation(f32 x, f32 y, f32 z) {
        return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
    }
    // A rotation by angle about the z axis, then the translation.
    static Matrix4 rotationZ(f32 angle, const Vector3& at) {
        const f32 c = std::cos(angle), s = std::sin(angle);
        // The first four numbers are where the x axis goes, so a positive angle turns x towards y.
        // The translation sits in elements 12 to 14, where position() reads it.
        return {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1}};
    }

    PhysicsActor* addBox(const Vector3& half, const Matrix4& pose, ActorKind kind = ActorDynamic,
                         u16 material = 0, f32 density = 1.0f) {
        PhysicsActorDesc desc;
        desc.kind = kind;
        desc.globalPose = pose;
        desc.angularDamping = 0.0f;
        ConvexShapeDesc shape;
        shape.points = boxPoints(half);
        shape.materialIndex = material;
        shape.density = density;
        desc.shapes.push_back(shape);
        return scene->createActor(desc);
    }

    // A cooked triangle mesh of the vertices and index triples.
    PhysicsTriangleMesh* cookMesh(const std::vector<Vector3>& vertices,
                                  const std::vector<u32>& indices) {
        TriangleMeshDesc desc;
        desc.numVertices = static_cast<u32>(vertices.size());
        // Three indices make a triangle and a remainder is dropped: 7 indices count as 2
        // triangles.
        desc.numTriangles = static_cast<u32>(indices.size() / 3);
        desc.points = vertices.data();
        desc.triangles = indices.data();
        VectorPhysicsStream stream;
        // The descriptor only points into the caller's vectors, which must stay unchanged until
        // cooking is done. A failed cook gives null, so callers check the result.
        if (!PhysicsCooking::cookTriangleMesh(desc, stream)) return nullptr;
        return sdk->createTriangleMesh(stream);
    }

    // A square of side 2·half in the x–z plane at y = 0 as two triangles, facing up.
    PhysicsTriangleMesh* cookSquare(f32 half) {
        // The winding decides the facing: for the first triangle, edge (0, 0, 2h) cross edge (2h,
        // 0, 2h) is (0, 4h², 0), which points up.
        return cookMesh({{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}},
                        {0, 1, 2, 0, 2, 3});
    }

    static ShapeDesc meshShape(PhysicsTriangleMesh* mesh, const Matrix4& local, u16 material = 0,
                               u32 mask = 0xFFFFFFFFu) {
        ShapeDesc shape;
        shape.type = ShapeTriangleMesh;
        shape.triangleMesh = mesh;
        shape.localPose = local;
        shape.materialIndex = material;
        shape.groupMask = mask;
        return shape;
    }

    PhysicsActor* addStatic(const std::vector<ShapeDesc>& shapes, const Matrix4& pose) {
        PhysicsActorDesc desc;
        desc.kind = ActorStatic;
        desc.globalPose = pose;
        desc.shapes = shapes;
        return scene->createActor(desc);
    }

    void steps(u32 count) {
        for (u32 i = 0; i < count; ++i) {
            scene->simulate(Step);
            // Starting at 1 means that a step passes only if fetchResults writes a zero.
            u32 error = 1;
            scene->fetchResults(error);
            // A failed assertion leaves only this function; the calling test goes on unless it
            // checks for the failure.
            ASSERT_EQ(error, 0u);
        }
    }

    static Vector3 position(const PhysicsActor* actor) {
        Matrix4 pose;
        actor->getGlobalPose(pose);
        return {pose[12], pose[13], pose[14]};
    }

    PhysicsSceneDesc sceneDesc;
    PhysicsSdk* sdk = nullptr;
    PhysicsScene* scene = nullptr;
};
