#pragma once

// What qhull's qconvex reports for the convex hull of a point set: the reference that
// cooked hulls and their mass properties are checked against.

#include "base/util/MathTypes.h"
#include "support/ExternalTool.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

inline std::string qhullInput(const std::vector<Vector3>& points) {
    std::ostringstream input;
    input << "3\n" << points.size() << "\n";
    input.precision(9);
    for (const Vector3& p : points)
        input << p.x << " " << p.y << " " << p.z << "\n";
    return input.str();
}

// The indices of the hull's vertices that qhull reports (qconvex Fx).
inline std::set<size_t> qhullVertices(const std::vector<Vector3>& points) {
    std::istringstream text(runCommand("printf '" + qhullInput(points) + "' | qconvex Fx").text());
    size_t count = 0, index;
    std::set<size_t> vertices;
    text >> count;
    while (vertices.size() < count && text >> index)
        vertices.insert(index);
    return vertices;
}

// The volume of the hull ("Total volume:" of qconvex FA).
inline double qhullVolume(const std::vector<Vector3>& points) {
    const std::string text = runCommand("printf '" + qhullInput(points) + "' | qconvex FA 2>&1").text();
    const size_t at = text.find("Total volume:");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + 13));
}
