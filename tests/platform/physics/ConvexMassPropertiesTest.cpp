#include "platform/physics/ConvexMassProperties.h"

#include "QhullReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {
ConvexMassProperties massOf(const std::vector<Vector3>& points) {
    ConvexHullMesh hull;
    EXPECT_TRUE(computeConvexHull(points, hull));
    return computeMassProperties(hull);
}
} // namespace

TEST(ConvexMassPropertiesTest, VolumeOfRandomHullsMatchesQhull) {
    std::mt19937 random(17);
    std::uniform_real_distribution<f32> coordinate(-3.0f, 3.0f);
    for (int hull = 0; hull < 8; ++hull) {
        std::vector<Vector3> points(8 + 6 * hull);
        const Vector3 offset = {coordinate(random) * 10, coordinate(random) * 10,
                                coordinate(random) * 10};
        for (Vector3& p : points)
            p = {offset.x + coordinate(random), offset.y + coordinate(random),
                 offset.z + coordinate(random)};
        const double reference = qhullVolume(points);
        ASSERT_GT(reference, 0.0) << "qconvex (qhull-bin) must be installed";
        EXPECT_NEAR(massOf(points).volume, reference, 1e-5 * reference) << "hull " << hull;
    }
}

// Textbook values: a cube of side a has I = m·a²/6 about each axis through its centre; the
// unit corner tetrahedron has volume 1/6 and centre (1/4, 1/4, 1/4). Products of inertia
// carry the sign −∫xy.
TEST(ConvexMassPropertiesTest, BoxesAndTetrahedraMatchTextbookInertia) {
    std::vector<Vector3> cube;
    for (int i = 0; i < 8; ++i)
        cube.push_back({(i & 1) ? 2.5f : 1.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 7.5f : 6.5f});
    const ConvexMassProperties box = massOf(cube);
    const f64 density = 2.0, mass = density * box.volume;
    EXPECT_NEAR(mass, 2.0, 1e-6);
    EXPECT_NEAR(box.centerOfMass.x, 2.0f, 1e-6f);
    EXPECT_NEAR(box.centerOfMass.z, 7.0f, 1e-6f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(density * box.inertia[i][j], i == j ? 1.0 / 3.0 : 0.0, 1e-6) << i << j;

    const ConvexMassProperties tetra = massOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_NEAR(tetra.volume, 1.0 / 6.0, 1e-9);
    EXPECT_NEAR(tetra.centerOfMass.y, 0.25f, 1e-7f);
    // About the origin: ∫y² + z² = 2 · 1/60, ∫xy = 1/120; moved to the centre by
    // the parallel axis theorem with m = 1/6.
    const f64 m = 1.0 / 6.0;
    EXPECT_NEAR(tetra.inertia[0][0], 2.0 / 60.0 - m * (2.0 / 16.0), 1e-9);
    EXPECT_NEAR(tetra.inertia[0][1], -(1.0 / 120.0 - m / 16.0), 1e-9);
}

TEST(ConvexMassPropertiesTest, FlatOrTooSmallPointSetsHaveNoHull) {
    ConvexHullMesh hull;
    EXPECT_FALSE(computeConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, hull));
    EXPECT_FALSE(computeConvexHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 3, 0}}, hull));
}
