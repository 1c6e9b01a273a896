#pragma once

#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMesh.h"
#include "support/RecastNavigationFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// One Recast mesh as our query object sees it and as Detour sees it when fed directly.
struct RecastNavigation {
    explicit RecastNavigation(const TriangleSoup& soup)
        : polyMesh(buildRecastPolyMesh(soup)), mesh(toNavigationMesh(*polyMesh)), query(*mesh),
          reference(*polyMesh) {}

    // Points on the mesh drawn by Detour from a fixed seed, in pairs.
    std::vector<std::pair<Vector3, Vector3>> requestPairs(u32 count, u32 seed) const {
        std::mt19937 generator(seed);
        static std::uniform_real_distribution<f32> unit(0.0f, 0.999f);
        static std::mt19937* current = nullptr;
        current = &generator;
        auto draw = [] { return unit(*current); };
        std::vector<std::pair<Vector3, Vector3>> pairs;
        for (u32 i = 0; i < count; ++i) {
            Vector3 ends[2];
            for (Vector3& end : ends) {
                dtPolyRef ref = 0;
                reference.query->findRandomPoint(&reference.filter, +draw, &ref, &end.x);
            }
            pairs.emplace_back(ends[0], ends[1]);
        }
        return pairs;
    }

    RecastPolyMesh polyMesh;
    std::unique_ptr<NavigationMesh> mesh;
    DetourNavigationMeshQuery query;
    ReferenceDetour reference;
};

inline f32 horizontalDistance(const Vector3& a, const Vector3& b) {
    return std::hypot(a.x - b.x, a.z - b.z);
}
