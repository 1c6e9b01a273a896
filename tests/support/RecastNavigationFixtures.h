#pragma once

// Navigation meshes made by Recast from triangle soups, for the navigation tests and
// benchmarks: nobody here wrote the polygons. The converter writes Recast's polygon mesh
// as a NavigationMesh, as a Y3D "NavigationMesh" element and as a record of the external
// shapes file; the Detour tile that Recast's mesh makes directly is the reference.

#include "base/util/Types.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <memory>
#include <string>
#include <vector>

class NavigationMesh;

struct TriangleSoup {
    std::vector<f32> vertices; // x, y, z
    std::vector<int> triangles;

    // The two triangles of an upward-facing quad: corners a (x0, z0), b (x0, z1),
    // c (x1, z1), d (x1, z0) with their heights.
    void addQuad(const f32* a, const f32* b, const f32* c, const f32* d);
    // A flat rectangle at height y.
    void addFloor(f32 x0, f32 z0, f32 x1, f32 z1, f32 y);
};

// A 24 x 24 plane with nine boxes on it (their tops are islands of their own).
TriangleSoup makePlaneWithBoxes();
// Ground from x 0 to 60; over z 0 to 14 a ridge rises from x 10 to 25 (slope 0.2 rad), stays
// at 3 up to x 35 and falls again up to x 50, beside a flat lane over z 14 to 20.
TriangleSoup makeRamp();
// Flat ground, then ten steps of 0.2 up to a platform at 2.0, along x.
TriangleSoup makeStairs();
// Two 10 x 10 plates, from x 0 and from x 15: no walk leads across.
TriangleSoup makeTwoIslands();
// The sample farm's yard: a 40 x 40 ground centred on the origin with a barn, a silo and a
// row of bales standing on it.
TriangleSoup makeSampleYard();
// A square plane with boxesPerSide^2 boxes in rows: the more boxes, the more polygons.
TriangleSoup makeBoxField(u32 boxesPerSide);

struct PolyMeshDeleter {
    void operator()(rcPolyMesh* mesh) const { rcFreePolyMesh(mesh); }
};
using RecastPolyMesh = std::unique_ptr<rcPolyMesh, PolyMeshDeleter>;

// How Recast cuts the walkable area into regions: watershed regions, or monotone ones,
// which give more polygons for their vertices (the most a single Detour tile can hold).
enum class RecastPartition { Watershed, Monotone };

// rcRasterizeTriangles ... rcBuildPolyMesh at cell size 0.3 and cell height 0.2, 6
// vertices per polygon, for an agent 1.8 high with radius 0.3 that climbs 0.4. Null when
// Recast fails.
// Polygons of at most verticesPerPolygon vertices (3 to 6); triangles give the most
// polygons from one field.
RecastPolyMesh buildRecastPolyMesh(const TriangleSoup& soup,
                                   RecastPartition partition = RecastPartition::Watershed,
                                   int verticesPerPolygon = 6);

// Recast's vertices in world units over its cell grid; the mesh is the caller's.
NavigationMesh* toNavigationMesh(const rcPolyMesh& mesh);
// A "NavigationMesh" element of a Y3D "Shapes" section.
std::string toY3DNavigationMeshElement(const rcPolyMesh& mesh, const char* name, u32 shapeId);
// A whole Y3D file: the mesh in "Shapes" and a "NavigationMesh" node in "Scene".
std::string toY3DNavigationScene(const rcPolyMesh& mesh, const char* sceneName,
                                 const char* nodeName);
// One type-3 record (type, size, payload) of the external shapes file, big-endian.
std::vector<u8> toShapesFileRecord(const rcPolyMesh& mesh, const char* name, u32 shapeId);
// A version 2 shapes file of the records.
std::vector<u8> makeShapesFile(const std::vector<std::vector<u8>>& records);

// The tile data that dtCreateNavMeshData makes from Recast's mesh itself, with flags
// 0x0101, area 0 and no detail meshes.
std::vector<u8> createReferenceTileData(const rcPolyMesh& mesh);

// Detour's own mesh and query object over the reference tile data, set up as the engine
// sets up its one tile, with a plain filter.
class ReferenceDetour {
public:
    explicit ReferenceDetour(const rcPolyMesh& mesh);
    ~ReferenceDetour();
    ReferenceDetour(const ReferenceDetour&) = delete;
    ReferenceDetour& operator=(const ReferenceDetour&) = delete;

    dtNavMesh* navMesh = nullptr;
    dtNavMeshQuery* query = nullptr;
    dtQueryFilter filter;
};
