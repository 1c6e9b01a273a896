/*
 * Finds the point of a simplex of up to four vertices that lies closest to the origin. Vertices
 * come in through addVertex, and updateClosestPoints picks the segment, triangle or tetrahedron
 * case by their count. The weights found on w are applied to p and q, so closestVector matches the
 * closest point as long as w is p - q. Vertices that have no part in that point are then dropped,
 * making room for the next one. reset has to come before a new series.
 */
#include "base/physics/SimplexSolver.h"

#include "base/util/VectorMath.h"

#include <limits>

namespace {

constexpr f32 FloatMax = std::numeric_limits<f32>::max();

bool equalPoints(const Vector3& a, const Vector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

void setRegion(SubSimplexClosest& out, const Vector3& point, f32 u, f32 v, f32 w) {
    out.point = point;
    out.weights[0] = u;
    out.weights[1] = v;
    out.weights[2] = w;
    out.weights[3] = 0.0f;
    out.used[3] = false;
}

void setUsed(SubSimplexClosest& out, bool a, bool b, bool c) {
    out.used[0] = a;
    out.used[1] = b;
    out.used[2] = c;
}

} // namespace

// Tries the regions of the corners and edges, then the inside. The final case relies on the
// earlier tests having failed.
void closestPointOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b,
                            const Vector3& c, SubSimplexClosest& out) {
    const Vector3 ab = b - a, ac = c - a, ap = p - a;
    const f32 d1 = dotProduct(ab, ap), d2 = dotProduct(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        setRegion(out, a, 1.0f, 0.0f, 0.0f);
        return setUsed(out, true, false, false);
    }
    const Vector3 bp = p - b;
    const f32 d3 = dotProduct(ab, bp), d4 = dotProduct(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        setRegion(out, b, 0.0f, 1.0f, 0.0f);
        return setUsed(out, false, true, false);
    }
    const f32 vc = d1 * d4 - d3 * d2;
    // A vc that is not positive puts p beyond edge ab. For a = (0, 0, 0), b = (2, 0, 0), c = (0,
    // 2, 0) and p = (1, -1, 0), d1 = 2 and d3 = -2 give s = 0.5, the point (1, 0, 0).
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        const f32 s = d1 / (d1 - d3);
        setRegion(out, a + ab * s, 1.0f - s, s, 0.0f);
        return setUsed(out, true, true, false);
    }
    const Vector3 cp = p - c;
    const f32 d5 = dotProduct(ab, cp), d6 = dotProduct(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        setRegion(out, c, 0.0f, 0.0f, 1.0f);
        return setUsed(out, false, false, true);
    }
    const f32 vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        const f32 s = d2 / (d2 - d6);
        setRegion(out, a + ac * s, 1.0f - s, 0.0f, s);
        return setUsed(out, true, false, true);
    }
    const f32 va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
        const f32 s = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        setRegion(out, b + (c - b) * s, 0.0f, 1.0f - s, s);
        return setUsed(out, false, true, true);
    }
    // va, vb and vc are the weights of a, b and c before scaling: 8, 4 and 4 become 0.5, 0.25 and
    // 0.25.
    const f32 k = 1.0f / (va + vb + vc);
    const f32 s = vb * k, r = vc * k;
    setRegion(out, a + ab * s + ac * r, 1.0f - s - r, s, r);
    setUsed(out, true, true, true);
}

i32 isPointOutsideOfPlane(const Vector3& p, const Vector3& a, const Vector3& b,
                          const Vector3& c, const Vector3& d) {
    const Vector3 normal = crossProduct(b - a, c - a);
    const f32 sp = dotProduct(p - a, normal);
    const f32 sd = dotProduct(d - a, normal);
    // d almost in the plane cannot tell the sides apart, hence -1. Otherwise d marks the inner
    // side, so the winding of a, b, c does not matter.
    if (sd * sd < 1e-8f) return -1;
    return sp * sd < 0.0f ? 1 : 0;
}

TetrahedronClosest closestPointOnTetrahedron(const Vector3& p, const Vector3& a,
                                             const Vector3& b, const Vector3& c,
                                             const Vector3& d, SubSimplexClosest& out) {
    // The faces with the vertex opposite each and the tetrahedron vertices they map to.
    const Vector3* const corners[4] = {&a, &b, &c, &d};
    static constexpr u32 faces[4][4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}};
    out.point = p;
    for (u32 i = 0; i < 4; ++i) out.used[i] = true;
    i32 outside[4];
    bool anyOutside = false;
    for (u32 f = 0; f < 4; ++f) {
        const u32* const face = faces[f];
        outside[f] = isPointOutsideOfPlane(p, *corners[face[0]], *corners[face[1]],
                                           *corners[face[2]], *corners[face[3]]);
        // Weights are filled in for TetrahedronPointFound alone; callers must not read them after
        // the other results.
        if (outside[f] < 0) return TetrahedronDegenerate;
        anyOutside = anyOutside || outside[f] != 0;
    }
    if (!anyOutside) return TetrahedronContainsPoint;
    f32 best = FloatMax;
    for (u32 f = 0; f < 4; ++f) {
        if (outside[f] == 0) continue;
        const u32* const face = faces[f];
        SubSimplexClosest triangle;
        closestPointOnTriangle(p, *corners[face[0]], *corners[face[1]], *corners[face[2]],
                               triangle);
        const Vector3 offset = triangle.point - p;
        const f32 distance = dotProduct(offset, offset);
        // p can be outside several faces; the nearest wins, and the first one on a tie.
        if (distance >= best) continue;
        best = distance;
        out.point = triangle.point;
        for (u32 i = 0; i < 4; ++i) {
            out.weights[i] = 0.0f;
            out.used[i] = false;
        }
        for (u32 k = 0; k < 3; ++k) {
            // Maps triangle corners back to tetrahedron vertices: face 2 is {0, 3, 1}, so its
            // second weight belongs to vertex 3.
            out.weights[face[k]] = triangle.weights[k];
            out.used[face[k]] = triangle.used[k];
        }
    }
    return TetrahedronPointFound;
}

void SimplexSolver::reset() {
    vertexCount = 0;
    needsUpdate = true;
    valid = false;
    // Keeps containsPoint from matching a vertex of the previous series.
    lastAdded = {FloatMax, FloatMax, FloatMax};
}

void SimplexSolver::addVertex(const Vector3& newW, const Vector3& newP, const Vector3& newQ) {
    lastAdded = newW;
    needsUpdate = true;
    if (vertexCount == MaxVertices) return;
    w[vertexCount] = newW;
    p[vertexCount] = newP;
    q[vertexCount] = newQ;
    ++vertexCount;
}

bool SimplexSolver::containsPoint(const Vector3& point) const {
    for (u32 i = 0; i < vertexCount; ++i)
        if (equalPoints(w[i], point)) return true;
    // Catches a repeat of the newest vertex even after reduceVertices has dropped it. The
    // comparison is exact.
    return equalPoints(lastAdded, point);
}

void SimplexSolver::removeVertex(u32 index) {
    --vertexCount;
    w[index] = w[vertexCount];
    p[index] = p[vertexCount];
    q[index] = q[vertexCount];
}

void SimplexSolver::reduceVertices(bool usedA, bool usedB, bool usedC, bool usedD) {
    // Goes from the last slot down because removeVertex fills the gap with the last vertex. With A
    // and C used, D goes first and C then moves into slot 1; going upward, D would land there and
    // stay.
    if (vertexCount >= 4 && !usedD) removeVertex(3);
    if (vertexCount >= 3 && !usedC) removeVertex(2);
    if (vertexCount >= 2 && !usedB) removeVertex(1);
    if (vertexCount >= 1 && !usedA) removeVertex(0);
}

void SimplexSolver::combine(const f32* weights, u32 count) {
    Vector3 a{}, b{};
    for (u32 i = 0; i < count; ++i) {
        a = a + p[i] * weights[i];
        b = b + q[i] * weights[i];
    }
    closestPointA = a;
    closestPointB = b;
    closestVector = a - b;
}

bool SimplexSolver::updateSegment() {
    const Vector3 edge = w[1] - w[0];
    f32 t = dotProduct(edge, Vector3{0.0f, 0.0f, 0.0f} - w[0]);
    bool usedA = true, usedB = true;
    if (t <= 0.0f) {
        t = 0.0f;
        usedB = false;
    } else {
        const f32 lengthSq = dotProduct(edge, edge);
        // Since t is positive here, lengthSq is too, so the division is defined; coincident
        // vertices took the branch above with t = 0.
        if (t < lengthSq) {
            t /= lengthSq;
        } else {
            t = 1.0f;
            usedA = false;
        }
    }
    closestPointA = p[0] + (p[1] - p[0]) * t;
    closestPointB = q[0] + (q[1] - q[0]) * t;
    closestVector = closestPointA - closestPointB;
    reduceVertices(usedA, usedB, false, false);
    return t >= 0.0f && t <= 1.0f;
}

bool SimplexSolver::updateTriangle() {
    SubSimplexClosest closest;
    closestPointOnTriangle({0.0f, 0.0f, 0.0f}, w[0], w[1], w[2], closest);
    // The weights belong to the slots before the reduction, so combine has to come first.
    combine(closest.weights, 3);
    reduceVertices(closest.used[0], closest.used[1], closest.used[2], false);
    return closest.weights[0] >= 0.0f && closest.weights[1] >= 0.0f &&
           closest.weights[2] >= 0.0f;
}

bool SimplexSolver::updateTetrahedron() {
    SubSimplexClosest closest;
    switch (closestPointOnTetrahedron({0.0f, 0.0f, 0.0f}, w[0], w[1], w[2], w[3], closest)) {
    case TetrahedronDegenerate:
        return false;
    case TetrahedronContainsPoint:
        // The origin is inside, so all four vertices stay; closestPointA and closestPointB are not
        // updated.
        closestVector = {0.0f, 0.0f, 0.0f};
        return true;
    case TetrahedronPointFound:
        break;
    }
    combine(closest.weights, 4);
    reduceVertices(closest.used[0], closest.used[1], closest.used[2], closest.used[3]);
    return closest.weights[0] >= 0.0f && closest.weights[1] >= 0.0f &&
           closest.weights[2] >= 0.0f && closest.weights[3] >= 0.0f;
}

bool SimplexSolver::updateClosestPoints() {
    // Repeated calls return the stored result until addVertex or reset asks for a new solve.
    if (!needsUpdate) return valid;
    needsUpdate = false;
    switch (vertexCount) {
    case 0:
        valid = false;
        break;
    case 1:
        closestPointA = p[0];
        closestPointB = q[0];
        closestVector = p[0] - q[0];
        valid = true;
        break;
    case 2:
        valid = updateSegment();
        break;
    case 3:
        valid = updateTriangle();
        break;
    default:
        valid = updateTetrahedron();
        break;
    }
    return valid;
}
