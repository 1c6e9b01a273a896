/*
 * Turns scene geometry into physics meshes and shares them between shapes. A lookup that misses
 * extracts the triangles, cooks them into a memory stream, has the SDK create the mesh and stores
 * it under geometry id and scale; point clouds skip extraction and use a key pair from the caller.
 * For cleanup, meshesOf collects an actor's meshes while the actor still exists, and releaseUnused
 * frees those whose reference count is zero. Cache entries go before the mesh is released, so a
 * lookup cannot return a freed one.
 */
#include "base/physics/PhysicsMeshCache.h"

#include "base/physics/PhysicsMath.h"
#include "base/physics/UserMemoryStream.h"
#include "base/scene/Geometry.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/RawTransformGroup.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsConvexMesh.h"
#include "platform/physics/PhysicsCooking.h"
#include "platform/physics/PhysicsHeightField.h"
#include "platform/physics/PhysicsSdk.h"
#include "platform/physics/PhysicsTriangleMesh.h"

#include <algorithm>

#include <cmath>

namespace {

bool readVertices(const IndexedTriangleSet& set, bool scaled, const Vector3& scale,
                  MeshTriangles& out) {
    const f32 factors[3] = {scaled ? scale.x : 1.0f, scaled ? scale.y : 1.0f,
                            scaled ? scale.z : 1.0f};
    out.vertices.resize(static_cast<size_t>(set.vertexCount) * 3);
    for (size_t i = 0; i < out.vertices.size(); ++i) {
        // The scale is baked into the vertices, with i % 3 picking the axis: element 7 is the y of
        // vertex 2. Testing the product also catches a finite position that overflows when scaled.
        const f32 value = set.positions[i] * factors[i % 3];
        if (!std::isfinite(value)) return false;
        out.vertices[i] = value;
    }
    out.vertexCount = set.vertexCount;
    return true;
}

// Triangles that name a vertex twice enclose nothing and are left out.
bool readTriangles(const IndexedTriangleSet& set, MeshTriangles& out) {
    // Integer division drops an incomplete last triangle: 8 indices give 2 triangles.
    const u32 count = set.indexCount / 3;
    out.indices.reserve(static_cast<size_t>(count) * 3);
    for (u32 t = 0; t < count; ++t) {
        const u32 a = set.getIndex(3 * t), b = set.getIndex(3 * t + 1), c = set.getIndex(3 * t + 2);
        // An index out of range rejects the whole mesh, whereas a degenerate triangle is merely
        // skipped, so triangleCount can end up below indexCount / 3.
        if (a >= set.vertexCount || b >= set.vertexCount || c >= set.vertexCount) return false;
        if (a == b || b == c || a == c) continue;
        out.indices.insert(out.indices.end(), {a, b, c});
    }
    out.triangleCount = static_cast<u32>(out.indices.size() / 3);
    return true;
}

// The readers above index the arrays without bounds checks, so this has to hold before they run.
bool hasWholeArrays(const IndexedTriangleSet& set) {
    const size_t indices = set.hasWideIndices() ? set.indices32.size() : set.indices16.size();
    return set.positions.size() >= static_cast<size_t>(set.vertexCount) * 3 &&
           indices >= set.indexCount;
}

} // namespace

bool PhysicsMeshCache::extractTriangles(const Geometry* geometry, bool scaled,
                                        const Vector3& scale, MeshTriangles& out) {
    // Emptied first, and again if a reader fails halfway, so that a false result always leaves out
    // empty.
    out = MeshTriangles();
    if (geometry == nullptr) return false;
    const auto* const set = dynamic_cast<const IndexedTriangleSet*>(geometry->getSourceMesh());
    if (set == nullptr || set->vertexCount < 3 || set->indexCount < 3 || set->positions.empty())
        return false;
    if (set->vertexCount > PhysicsCooking::MaxVertices || !hasWholeArrays(*set)) return false;
    if (!readVertices(*set, scaled, scale, out) || !readTriangles(*set, out)) {
        out = MeshTriangles();
        return false;
    }
    return true;
}

bool PhysicsMeshCache::cookTriangleMesh(const Geometry* geometry, bool scaled,
                                        const Vector3& scale, IPhysicsStream& stream) {
    MeshTriangles mesh;
    if (!extractTriangles(geometry, scaled, scale, mesh)) return false;
    TriangleMeshDesc desc;
    desc.numVertices = mesh.vertexCount;
    desc.numTriangles = mesh.triangleCount;
    // The descriptor only points into the local mesh, which must therefore outlive the cooking
    // call.
    desc.points = mesh.vertices.data();
    desc.triangles = mesh.indices.data();
    return PhysicsCooking::cookTriangleMesh(desc, stream);
}

bool PhysicsMeshCache::cookConvexMesh(const Geometry* geometry, bool scaled,
                                      const Vector3& scale, IPhysicsStream& stream) {
    MeshTriangles mesh;
    if (!extractTriangles(geometry, scaled, scale, mesh)) return false;
    // Only the points are used for the hull, but extraction has checked the triangles too, so a
    // bad index also fails convex cooking.
    ConvexMeshDesc desc;
    desc.numVertices = mesh.vertexCount;
    desc.points = mesh.vertices.data();
    desc.flags = ConvexComputeConvex | ConvexUseUncompressedNormals;
    return PhysicsCooking::cookConvexMesh(desc, stream);
}

namespace {
constexpr Vector3 Unscaled = {1.0f, 1.0f, 1.0f};

// Runs cook and create only on a miss. A failure of either returns null and is not remembered, so
// the next request for the same geometry and scale tries again.
template <typename Mesh, typename Cook, typename Create>
Mesh* findOrCook(ScaledMeshCache<Mesh>& cache, const Geometry* geometry, const Vector3& scale,
                 Cook cook, Create create) {
    if (geometry == nullptr) return nullptr;
    if (Mesh* const cached = cache.find(geometry->getId(), scale)) return cached;
    UserMemoryStream stream;
    if (!cook(stream)) return nullptr;
    Mesh* const mesh = create(stream);
    if (mesh != nullptr) cache.insert(geometry->getId(), scale, mesh);
    return mesh;
}

// Null stands for a shape without this kind of mesh. Duplicates must be dropped because
// releaseUnused would otherwise visit, and release, a mesh shared by two shapes twice.
template <typename T> void addOnce(std::vector<T*>& list, T* item) {
    if (item != nullptr && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}
} // namespace

PhysicsTriangleMesh* PhysicsMeshCache::getTriangleMesh(PhysicsSdk& sdk, const Geometry* geometry,
                                                       bool scaled, const Vector3& scale) {
    // Without scaling the key is fixed at 1, 1, 1, so requests share one entry whatever scale the
    // caller passed.
    const Vector3 key = scaled ? scale : Unscaled;
    return findOrCook(
        triangleMeshes, geometry, key,
        [&](IPhysicsStream& stream) { return cookTriangleMesh(geometry, scaled, key, stream); },
        [&](const IPhysicsStream& stream) { return sdk.createTriangleMesh(stream); });
}

PhysicsConvexMesh* PhysicsMeshCache::getConvexMesh(PhysicsSdk& sdk, RawTransformGroup& shapeNode,
                                                   const Geometry* geometry, bool scaled) {
    Vector3 key = Unscaled;
    // The scale comes from the node's world matrix, so nodes sharing a geometry at different world
    // scales can get separate hulls.
    if (scaled) getMatrixScale(shapeNode.getWorldTransform(), key);
    return findOrCook(
        convexMeshes, geometry, key,
        [&](IPhysicsStream& stream) { return cookConvexMesh(geometry, scaled, key, stream); },
        [&](const IPhysicsStream& stream) { return sdk.createConvexMesh(stream); });
}

PhysicsConvexMesh* PhysicsMeshCache::getPointCloudConvexMesh(PhysicsSdk& sdk, const f32* points,
                                                             u32 count, const u32 key[2]) {
    const std::pair<u32, u32> id{key[0], key[1]};
    // A hit returns without looking at the points, so a key pair must stand for one and the same
    // cloud.
    if (const auto found = pointCloudMeshes.find(id); found != pointCloudMeshes.end())
        return found->second;
    // Fewer than four points cannot enclose a volume. The count is tested first, which bounds how
    // much of the array the finiteness check reads.
    if (count < 4 || count > PhysicsCooking::MaxVertices ||
        !std::all_of(points, points + 3 * count, [](f32 v) { return std::isfinite(v); }))
        return nullptr;
    ConvexMeshDesc desc;
    desc.numVertices = count;
    desc.points = points;
    desc.flags = ConvexComputeConvex | ConvexUseUncompressedNormals;
    UserMemoryStream stream;
    if (!PhysicsCooking::cookConvexMesh(desc, stream)) return nullptr;
    PhysicsConvexMesh* const mesh = sdk.createConvexMesh(stream);
    if (mesh == nullptr) return nullptr;
    // Both maps are filled together: the first finds a mesh by key, the second lets
    // forgetPointCloud find the key by mesh.
    pointCloudMeshes[id] = mesh;
    pointCloudKeys[mesh] = id;
    return mesh;
}

PhysicsMeshCache::Meshes PhysicsMeshCache::meshesOf(const PhysicsActor& actor) {
    Meshes meshes;
    for (const PhysicsActor::Shape& shape : actor.getShapes()) {
        addOnce(meshes.triangleMeshes, shape.triangleMesh);
        addOnce(meshes.convexMeshes, shape.convexMesh);
        addOnce(meshes.heightFields, shape.heightField);
    }
    return meshes;
}

void PhysicsMeshCache::releaseUnused(PhysicsSdk& sdk, const Meshes& meshes) {
    for (PhysicsConvexMesh* const mesh : meshes.convexMeshes)
        if (mesh->getReferenceCount() == 0) {
            // A convex mesh may come from geometry or from a point cloud, so both caches are told;
            // forgetPointCloud does nothing for a mesh it does not know.
            convexMeshes.erase(mesh);
            forgetPointCloud(mesh);
            sdk.releaseConvexMesh(mesh);
        }
    for (PhysicsTriangleMesh* const mesh : meshes.triangleMeshes)
        if (mesh->getReferenceCount() == 0) {
            triangleMeshes.erase(mesh);
            sdk.releaseTriangleMesh(mesh);
        }
    // Height fields are not kept in these caches, so there is no entry to remove before releasing
    // them.
    for (PhysicsHeightField* const field : meshes.heightFields)
        if (field->getReferenceCount() == 0) sdk.releaseHeightField(field);
}

// Reference counts are not consulted here, so the meshes must no longer be in use when this is
// called.
void PhysicsMeshCache::releaseAll(PhysicsSdk& sdk) {
    for (PhysicsConvexMesh* const mesh : convexMeshes.all()) {
        convexMeshes.erase(mesh);
        sdk.releaseConvexMesh(mesh);
    }
    for (PhysicsTriangleMesh* const mesh : triangleMeshes.all()) {
        triangleMeshes.erase(mesh);
        sdk.releaseTriangleMesh(mesh);
    }
    for (const auto& [id, mesh] : pointCloudMeshes)
        sdk.releaseConvexMesh(mesh);
    pointCloudMeshes.clear();
    pointCloudKeys.clear();
}

void PhysicsMeshCache::forgetPointCloud(PhysicsConvexMesh* mesh) {
    const auto key = pointCloudKeys.find(mesh);
    if (key == pointCloudKeys.end()) return;
    // The key is read through the iterator, so the reverse entry has to be erased last.
    pointCloudMeshes.erase(key->second);
    pointCloudKeys.erase(key);
}
