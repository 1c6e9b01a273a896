#pragma once

#include "base/util/MathTypes.h"

#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

class Geometry;
class IPhysicsStream;
class PhysicsActor;
class PhysicsConvexMesh;
class PhysicsHeightField;
class PhysicsSdk;
class PhysicsTriangleMesh;
class RawTransformGroup;

// The vertices (three floats each) and triangles (three 32-bit indices each) of a scene
// geometry's triangle set, as the cooking takes them.
struct MeshTriangles {
    std::vector<f32> vertices;
    std::vector<u32> indices;
    u32 vertexCount = 0;
    u32 triangleCount = 0;
};

// Cooked meshes of one kind, keyed by the geometry's entity id (never reused, so a new
// geometry cannot find the mesh of a freed one) and its scale. A geometry keeps a short
// list of its scales; a scale finds the first entry whose components all lie within 0.025
// of its own, so (1.02, 1, 1) finds the mesh of (1, 1, 1).
template <typename Mesh>
class ScaledMeshCache {
public:
    Mesh* find(u32 geometryId, const Vector3& scale) const {
        const auto it = entries.find(geometryId);
        if (it == entries.end()) return nullptr;
        for (const Entry& entry : it->second)
            if (sameScale(entry.scale, scale)) return entry.mesh;
        return nullptr;
    }
    void insert(u32 geometryId, const Vector3& scale, Mesh* mesh) {
        entries[geometryId].push_back({scale, mesh});
        owners[mesh] = geometryId;
    }
    // False when the mesh is not cached.
    bool erase(Mesh* mesh) {
        const auto owner = owners.find(mesh);
        if (owner == owners.end()) return false;
        std::vector<Entry>& list = entries[owner->second];
        std::erase_if(list, [mesh](const Entry& entry) { return entry.mesh == mesh; });
        if (list.empty()) entries.erase(owner->second);
        owners.erase(owner);
        return true;
    }
    std::vector<Mesh*> all() const {
        std::vector<Mesh*> meshes;
        for (const auto& [mesh, id] : owners)
            meshes.push_back(mesh);
        return meshes;
    }
    size_t size() const { return owners.size(); }

    static bool sameScale(const Vector3& a, const Vector3& b) {
        return std::abs(a.x - b.x) <= 0.025f && std::abs(a.y - b.y) <= 0.025f &&
               std::abs(a.z - b.z) <= 0.025f;
    }

private:
    struct Entry {
        Vector3 scale;
        Mesh* mesh;
    };
    std::map<u32, std::vector<Entry>> entries;
    std::map<Mesh*, u32> owners;
};

// The cooked meshes of scene geometries, shared by every shape with the same geometry and
// scale, and their cooking. Hostile meshes from scene files (positions that are not
// finite, indices past the vertices, too few vertices, counts beyond the limits) are
// refused before anything is cooked. The meshes' own reference counts decide when a mesh
// goes: releaseUnused drops those no shape uses any more.
class PhysicsMeshCache {
public:
    // What an actor's shapes use, collected before it is released.
    struct Meshes {
        std::vector<PhysicsTriangleMesh*> triangleMeshes;
        std::vector<PhysicsConvexMesh*> convexMeshes;
        std::vector<PhysicsHeightField*> heightFields;
    };

    PhysicsMeshCache() = default;
    PhysicsMeshCache(const PhysicsMeshCache&) = delete;
    PhysicsMeshCache& operator=(const PhysicsMeshCache&) = delete;

    // False for a missing geometry, no triangle set, fewer than 3 vertices or 3 indices,
    // no positions, or a set that fails the checks above; triangles naming a vertex twice
    // are left out. With scaled, positions are multiplied by scale component by component.
    static bool extractTriangles(const Geometry* geometry, bool scaled, const Vector3& scale,
                                 MeshTriangles& out);
    static bool cookTriangleMesh(const Geometry* geometry, bool scaled, const Vector3& scale,
                                 IPhysicsStream& stream);
    static bool cookConvexMesh(const Geometry* geometry, bool scaled, const Vector3& scale,
                               IPhysicsStream& stream);

    // The cached mesh of the geometry at the scale ((1, 1, 1) unless scaled), cooked and
    // created on first use; null when it cannot be made.
    PhysicsTriangleMesh* getTriangleMesh(PhysicsSdk& sdk, const Geometry* geometry, bool scaled,
                                         const Vector3& scale);
    // The same for the convex hull, at the shape node's world scale when scaled.
    PhysicsConvexMesh* getConvexMesh(PhysicsSdk& sdk, RawTransformGroup& shapeNode,
                                     const Geometry* geometry, bool scaled);

    // The convex hull of a point cloud (three floats per point), cooked on first use and
    // shared by every caller with the same two-word key; null when it cannot be cooked
    // (too many points, points that are not finite, no volume).
    PhysicsConvexMesh* getPointCloudConvexMesh(PhysicsSdk& sdk, const f32* points, u32 count,
                                               const u32 key[2]);
    size_t getNumPointCloudMeshes() const { return pointCloudMeshes.size(); }

    static Meshes meshesOf(const PhysicsActor& actor);
    // Releases, and forgets, each of the meshes and height fields that no shape uses.
    void releaseUnused(PhysicsSdk& sdk, const Meshes& meshes);
    // Releases every cached mesh (the scene and its actors are gone).
    void releaseAll(PhysicsSdk& sdk);

    size_t getNumTriangleMeshes() const { return triangleMeshes.size(); }
    size_t getNumConvexMeshes() const { return convexMeshes.size(); }

private:
    void forgetPointCloud(PhysicsConvexMesh* mesh);

    ScaledMeshCache<PhysicsTriangleMesh> triangleMeshes;
    ScaledMeshCache<PhysicsConvexMesh> convexMeshes;
    std::map<std::pair<u32, u32>, PhysicsConvexMesh*> pointCloudMeshes;
    std::map<PhysicsConvexMesh*, std::pair<u32, u32>> pointCloudKeys;
};
