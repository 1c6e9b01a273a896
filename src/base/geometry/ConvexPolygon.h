#pragma once

#include "base/util/MathTypes.h"

#include <vector>

// A convex planar polygon, vertices in cyclic order.
struct ConvexPolygon {
    std::vector<Vector3> vertices;
};
