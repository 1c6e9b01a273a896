#pragma once

#include "base/util/MathTypes.h"

#include <vector>

// The answer of a path query: the smoothed points on the mesh from the snapped start to
// the snapped end (or to the point nearest the end when it cannot be reached), and the
// requested start and end. failed is set, with no points, when no polygon corridor was
// found.
struct NavigationMeshPath {
    bool failed = true;
    Vector3 start{0.0f, 0.0f, 0.0f};
    Vector3 end{0.0f, 0.0f, 0.0f};
    std::vector<Vector3> points;
};
