#pragma once

#include "base/core/RefCounted.h"
#include "base/util/MathTypes.h"

#include <vector>

// One convex polygon of a navigation mesh: its slices of the mesh's vertex and neighbour
// index pools (0xFFFF for an edge without neighbour) and a value stored with it.
struct NavigationMeshPolygon {
    u32 vertexCount = 0;
    const u16* vertexIndices = nullptr;
    const u16* neighbourIndices = nullptr;
    f32 value = 0.0f;
};

// Convex polygons over shared vertices in a cell grid, filled once by a scene loader
// vertex by vertex and polygon by polygon within the capacities given at construction,
// then only read. Shared by reference count.
class NavigationMesh : public RefCounted {
public:
    static constexpr u16 NoNeighbour = 0xFFFF;

    NavigationMesh(const Vector3& minimumBound, const Vector3& maximumBound, f32 cellSize,
                   f32 cellHeight, u32 maxVertices, u32 maxPolygons, u32 maxIndices);

    // Appended while there is room; otherwise dropped without a message.
    void addVertex(const Vector3& vertex);
    // Appended when there is room for one more polygon and its n indices; otherwise
    // nothing changes.
    void addPolygon(u32 n, const u16* vertexIndices, const u16* neighbourIndices, f32 value);

    u32 getMaxVertices() const { return maxVertices; }
    u32 getMaxPolygons() const { return maxPolygons; }
    u32 getMaxIndices() const { return maxIndices; }
    u32 getVertexCount() const { return vertexCount; }
    u32 getPolygonCount() const { return polygonCount; }
    u32 getIndexCount() const { return indexCount; }
    const Vector3* getVertices() const { return vertices.data(); }
    const NavigationMeshPolygon& getPolygon(u32 index) const { return polygons[index]; }
    f32 getCellSize() const { return cellSize; }
    f32 getCellHeight() const { return cellHeight; }
    const Vector3& getMinimumBound() const { return minimumBound; }
    const Vector3& getMaximumBound() const { return maximumBound; }

private:
    u32 maxVertices;
    u32 maxPolygons;
    u32 maxIndices;
    u32 vertexCount = 0;
    u32 polygonCount = 0;
    u32 indexCount = 0;
    std::vector<Vector3> vertices;
    std::vector<NavigationMeshPolygon> polygons;
    std::vector<u16> vertexIndexPool;
    std::vector<u16> neighbourIndexPool;
    f32 cellSize;
    f32 cellHeight;
    Vector3 minimumBound;
    Vector3 maximumBound;
};
