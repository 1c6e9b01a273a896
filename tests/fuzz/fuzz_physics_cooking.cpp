// Cooks hostile meshes: vertices of any bit pattern (NaN, infinities, huge and tiny values,
// coincident points), index triples of any value in 16 or 32 bits, winding flags; the
// same points as a convex hull; and a small height field of any samples. Whatever cooks is
// made into a mesh, built into a scene with a box resting on it, stepped and cast at with
// rays: nothing may crash, read out of bounds or allocate without bound.
#include "platform/physics/VectorPhysicsStream.h"

#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsConvexMesh.h"
#include "platform/physics/PhysicsCooking.h"
#include "platform/physics/PhysicsHeightField.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsSdk.h"
#include "platform/physics/PhysicsTriangleMesh.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
constexpr Matrix4 Identity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct Input {
    u8 flags = 0;
    std::vector<Vector3> points;
    std::vector<u8> indices;
};

// The first byte holds the flags, the next the share of points; the rest is split.
Input split(const uint8_t* data, size_t size) {
    Input input;
    input.flags = data[0];
    const size_t pointBytes = std::min<size_t>((size - 2) * data[1] / 255, size - 2) / 12 * 12;
    input.points.resize(pointBytes / 12);
    if (pointBytes > 0) std::memcpy(input.points.data(), data + 2, pointBytes);
    input.indices.assign(data + 2 + pointBytes, data + size);
    return input;
}

PhysicsTriangleMesh* cookTriangles(PhysicsSdk& sdk, const Input& input) {
    const bool sixteenBits = (input.flags & 1) != 0;
    TriangleMeshDesc desc;
    desc.numVertices = static_cast<u32>(input.points.size());
    desc.points = input.points.data();
    desc.triangleStrideBytes = sixteenBits ? 6 : 12;
    desc.numTriangles = static_cast<u32>(input.indices.size() / desc.triangleStrideBytes);
    desc.triangles = input.indices.data();
    desc.flags = (sixteenBits ? Mesh16BitIndices : 0u) | ((input.flags & 2) ? MeshFlipNormals : 0u);
    VectorPhysicsStream stream;
    return PhysicsCooking::cookTriangleMesh(desc, stream) ? sdk.createTriangleMesh(stream) : nullptr;
}

PhysicsConvexMesh* cookHull(PhysicsSdk& sdk, const Input& input) {
    ConvexMeshDesc desc;
    desc.numVertices = static_cast<u32>(input.points.size());
    desc.points = input.points.data();
    VectorPhysicsStream stream;
    return PhysicsCooking::cookConvexMesh(desc, stream) ? sdk.createConvexMesh(stream) : nullptr;
}

PhysicsHeightField* makeField(PhysicsSdk& sdk, const Input& input) {
    const u32 side = 2 + input.flags % 7;
    std::vector<u32> samples(side * side);
    for (size_t i = 0; i < samples.size() && i * 4 + 4 <= input.indices.size(); ++i)
        std::memcpy(&samples[i], &input.indices[i * 4], 4);
    HeightFieldDesc desc;
    desc.numRows = desc.numColumns = side;
    desc.samples = samples.data();
    return sdk.createHeightField(desc);
}

void exercise(PhysicsScene& scene, const ShapeDesc& ground) {
    PhysicsActorDesc desc;
    desc.kind = ActorStatic;
    desc.shapes.push_back(ground);
    PhysicsActor* const floor = scene.createActor(desc);
    PhysicsActorDesc boxDesc;
    boxDesc.globalPose = Identity;
    boxDesc.globalPose[13] = 0.5f;
    boxDesc.shapes.push_back({});
    for (int i = 0; i < 8; ++i)
        boxDesc.shapes[0].points.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f,
                                            (i & 4) ? 0.5f : -0.5f});
    PhysicsActor* const box = scene.createActor(boxDesc);
    for (int i = 0; i < 3; ++i) {
        scene.simulate(0.016666f);
        u32 error = 0;
        scene.fetchResults(error);
    }
    PhysicsRaycastHit hit;
    scene.raycastClosestShape({{0.3f, 10, 0.2f}, {0, -1, 0}}, hit, 0xFFFFFFFFu, 100, RaycastNormal);
    scene.raycastClosestShape({{-50, 1, -40}, {1, -0.01f, 0.9f}}, hit, 0xFFFFFFFFu, 1000, 0);
    scene.overlapSphereShapes({0, 0, 0}, 2, nullptr);
    scene.releaseActor(box);
    scene.releaseActor(floor);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    const Input input = split(data, size);
    PhysicsSdk* const sdk = PhysicsSdk::create(nullptr, nullptr);
    PhysicsScene* const scene = sdk->createScene(PhysicsSceneDesc{});
    ShapeDesc shape;
    if ((shape.triangleMesh = cookTriangles(*sdk, input)) != nullptr) {
        shape.type = ShapeTriangleMesh;
        exercise(*scene, shape);
    }
    shape = ShapeDesc{};
    if ((shape.convexMesh = cookHull(*sdk, input)) != nullptr) exercise(*scene, shape);
    shape = ShapeDesc{};
    shape.type = ShapeHeightField;
    shape.heightField = makeField(*sdk, input);
    shape.heightScale = 0.01f;
    if (shape.heightField != nullptr) exercise(*scene, shape);
    sdk->releaseScene(scene);
    sdk->release();
    return 0;
}
