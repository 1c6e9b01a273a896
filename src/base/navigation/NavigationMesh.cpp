/*
 * Fills arrays of fixed size with the vertices and polygons of a mesh. The arrays get their full
 * size at construction and do not grow, so the pointers each polygon keeps into the two index
 * pools stay valid while more are added.
 */
#include "base/navigation/NavigationMesh.h"

#include <algorithm>

NavigationMesh::NavigationMesh(const Vector3& minimumBound, const Vector3& maximumBound,
                               f32 cellSize, f32 cellHeight, u32 maxVertices, u32 maxPolygons,
                               u32 maxIndices)
    : maxVertices(maxVertices), maxPolygons(maxPolygons), maxIndices(maxIndices),
      vertices(maxVertices), polygons(maxPolygons), vertexIndexPool(maxIndices),
      neighbourIndexPool(maxIndices), cellSize(cellSize), cellHeight(cellHeight),
      minimumBound(minimumBound), maximumBound(maximumBound) {}

void NavigationMesh::addVertex(const Vector3& vertex) {
    if (vertexCount < maxVertices) vertices[vertexCount++] = vertex;
}

void NavigationMesh::addPolygon(u32 n, const u16* vertexIndices, const u16* neighbourIndices,
                                f32 value) {
    // Summed in 64 bits so that a huge n cannot wrap: 10 stored indices plus 0xFFFFFFFF would be 9
    // in 32 bits and pass.
    if (polygonCount >= maxPolygons || static_cast<u64>(indexCount) + n > maxIndices) return;
    std::copy_n(vertexIndices, n, vertexIndexPool.data() + indexCount);
    std::copy_n(neighbourIndices, n, neighbourIndexPool.data() + indexCount);
    polygons[polygonCount++] = {n, vertexIndexPool.data() + indexCount, neighbourIndexPool.data() + indexCount,
                                value};
    indexCount += n;
}
