/*
 * Offers a NavigationMesh more vertices, indices and polygons than its capacities of 2, 7 and 3,
 * and checks that the surplus is dropped while what was stored before stays intact.
 */
#include "base/navigation/NavigationMesh.h"

#include <gtest/gtest.h>

namespace {

TEST(NavigationMeshTest, FillsWithinItsCapacities) {
    NavigationMesh mesh({-1, -2, -3}, {4, 5, 6}, 0.3f, 0.2f, 2, 3, 7);
    EXPECT_EQ(mesh.getRefCount(), 0u);
    EXPECT_EQ(mesh.getMaximumBound().y, 5.0f);
    for (const Vector3 v : {Vector3{1, 0, 0}, Vector3{2, 0, 0}, Vector3{3, 0, 0}})
        mesh.addVertex(v);
    EXPECT_EQ(mesh.getVertexCount(), 2u);
    EXPECT_EQ(mesh.getVertices()[1].x, 2.0f);

    const u16 vertices[] = {0, 1, 2, 3, 4};
    const u16 neighbours[] = {NavigationMesh::NoNeighbour, 1, 2, 3, 4};
    mesh.addPolygon(4, vertices, neighbours, 0.5f);
    mesh.addPolygon(4, vertices, neighbours, 0.0f); // 8 indices exceed the 7 of the pool
    // Needs 3 indices and fills the pool exactly, 4 + 3 = 7. It fits only because the refused
    // polygon before it took no space.
    mesh.addPolygon(3, vertices + 2, neighbours + 2, 0.0f);
    mesh.addPolygon(0, vertices, neighbours, 0.0f);  // counts as a polygon, fills the list
    // Refused although it needs no indices, because the list already holds three polygons.
    mesh.addPolygon(0, vertices, neighbours, 0.0f);
    EXPECT_EQ(mesh.getPolygonCount(), 3u);
    EXPECT_EQ(mesh.getIndexCount(), 7u);
    const NavigationMeshPolygon& first = mesh.getPolygon(0);
    EXPECT_EQ(first.vertexCount, 4u);
    EXPECT_EQ(first.neighbourIndices[0], 0xFFFF);
    EXPECT_EQ(first.value, 0.5f);
    const NavigationMeshPolygon& second = mesh.getPolygon(1);
    EXPECT_EQ(second.vertexIndices, first.vertexIndices + 4); // consecutive pool slices
    EXPECT_EQ(second.vertexIndices[2], 4u);
    EXPECT_EQ(mesh.getPolygon(2).vertexCount, 0u);
}

} // namespace
