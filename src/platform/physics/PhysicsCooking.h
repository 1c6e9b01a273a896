#pragma once

#include "platform/physics/PhysicsTypes.h"

#include <vector>

// Turns mesh descriptions into the layer's cooked byte stream, which PhysicsSdk turns into
// meshes. Cooking checks everything a mesh is made from, so hostile input fails here and
// never reaches the simulation: non-finite positions, indices past the vertex count,
// counts beyond the limits. Degenerate triangles are left out; a triangle mesh without
// any other fails. A convex hull of more than MaxHullVertices vertices or MaxHullPolygons
// faces fails, as does a point set without volume.
class PhysicsCooking {
public:
    static constexpr u32 MaxHullVertices = 256;
    static constexpr u32 MaxHullPolygons = 256;
    static constexpr u32 MaxVertices = 1u << 24;
    static constexpr u32 MaxTriangles = 1u << 24;

    static constexpr u32 TriangleMeshTag = 0x4D54424Bu; // "BKTM"
    static constexpr u32 ConvexMeshTag = 0x4D43424Bu;   // "BKCM"
    static constexpr u32 FormatVersion = 1;

    static bool cookTriangleMesh(const TriangleMeshDesc& desc, IPhysicsStream& stream);
    static bool cookConvexMesh(const ConvexMeshDesc& desc, IPhysicsStream& stream);

    // Readers of what cooking wrote: false unless the tag and version match, or when a
    // count is beyond its limit.
    static bool readHead(const IPhysicsStream& stream, u32 tag);
    static bool readPoints(const IPhysicsStream& stream, std::vector<Vector3>& out);
    static bool readIndices(const IPhysicsStream& stream, u32 vertexCount, std::vector<u32>& out);
};
