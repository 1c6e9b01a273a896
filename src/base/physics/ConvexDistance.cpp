/*
 * Measures the gap between two convex point sets with the GJK algorithm. Each round of
 * searchClosest takes the support point of A against v and of B along v, adds their difference to
 * the simplex and takes the simplex point nearest the origin as the new v, which approaches the
 * shortest vector from B to A. computeConvexDistance prepares the transforms, resets the solver
 * and turns the final simplex into the results; the margins enter only there.
 */
#include "base/physics/ConvexDistance.h"

#include "base/physics/SimplexSolver.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <cmath>
#include <limits>

namespace {

constexpr f32 FloatMax = std::numeric_limits<f32>::max();

Vector3 translationOf(const Matrix4& m) {
    return {m[12], m[13], m[14]};
}

void shiftOrigin(Matrix4& m, const Vector3& offset) {
    m[12] -= offset.x;
    m[13] -= offset.y;
    m[14] -= offset.z;
}

// A world support point of one placed set for a world direction.
Vector3 placedSupportPoint(const Matrix4& placement, const Matrix4& inverse, const f32* vertices,
                           u32 count, const Vector3& worldDirection) {
    // Turning the direction into the set's own frame avoids transforming each vertex; only the
    // winning one is placed. This relies on the placement being rigid.
    Vector3 localDirection, point;
    transformDirection(worldDirection, localDirection, inverse);
    transformPoint(convexHullSupportPoint(vertices, count, localDirection), point, placement);
    return point;
}

// Runs the GJK loop; false when it ended without a result.
bool searchClosest(SimplexSolver& solver, const ConvexDistanceInput& input, const Matrix4& a,
                   const Matrix4& inverseA, const Matrix4& b, const Matrix4& inverseB,
                   f32& squaredDistance) {
    Vector3 v{0.0f, 1.0f, 0.0f};
    squaredDistance = 1e18f;
    for (u32 iteration = 0;; ++iteration) {
        const Vector3 p = placedSupportPoint(a, inverseA, input.verticesA, input.vertexCountA,
                                             Vector3{0.0f, 0.0f, 0.0f} - v);
        const Vector3 q = placedSupportPoint(b, inverseB, input.verticesB, input.vertexCountB, v);
        const Vector3 w = p - q;
        const f32 delta = dotProduct(v, w);
        // Once v comes from the simplex, delta / |v| is a lower bound on the gap between the sets
        // without their margins. With |v| squared = 25 and delta = 20 the bound is 4, so a squared
        // limit of 9 stops the search: 400 > 225.
        if (delta > 0.0f && delta * delta > squaredDistance * input.maxDistanceSquared)
            return true;
        // A support point that is already in the simplex cannot bring v any closer to the origin.
        if (solver.containsPoint(w)) return true;
        // The squared length less delta limits what further rounds can gain; at a millionth of the
        // squared length or less, v is close enough.
        if (squaredDistance - delta <= squaredDistance * 0.000001f) return true;
        solver.addVertex(w, p, q);
        if (!solver.updateClosestPoints()) return true;
        v = solver.getClosestVector();
        if (lengthSquared(v) < 0.000001f) return true;
        const f32 previous = squaredDistance;
        squaredDistance = lengthSquared(v);
        if (previous - squaredDistance <= std::numeric_limits<f32>::epsilon() * previous) {
            squaredDistance = lengthSquared(solver.getClosestVector());
            return true;
        }
        // A full simplex has no room for the next vertex, so this ends without a result, as does
        // running out of rounds.
        if (iteration > input.maxIterations || solver.getVertexCount() == SimplexSolver::MaxVertices)
            return false;
    }
}

} // namespace

Vector3 convexHullSupportPoint(const f32* vertices, u32 count, const Vector3& direction) {
    // Only the direction counts, not its length: the GJK search asks with ever shorter ones
    // as the sets come close, so only a zero direction is replaced.
    Vector3 d = direction;
    if (lengthSquared(d) < 1e-30f) d = {1.0f, 0.0f, 0.0f};
    Vector3 best{0.0f, 0.0f, 0.0f};
    f32 bestDot = -FloatMax;
    for (u32 i = 0; i < count; ++i) {
        const Vector3 vertex{vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]};
        const f32 projection = dotProduct(vertex, d);
        if (projection <= bestDot) continue;
        bestDot = projection;
        best = vertex;
    }
    return best;
}

void computeConvexDistance(SimplexSolver& solver, const ConvexDistanceInput& input,
                           Vector3& direction, f32& distance, Vector3& pointOnB) {
    distance = FloatMax;
    Matrix4 a = input.transformA, b = input.transformB;
    // Moving both sets near the origin keeps float precision: x positions 10000 and 10002 become
    // -1 and 1. Direction and distance do not depend on the shift, so only pointOnB gets it back.
    const Vector3 offset = (translationOf(a) + translationOf(b)) * 0.5f;
    shiftOrigin(a, offset);
    shiftOrigin(b, offset);
    Matrix4 inverseA, inverseB;
    invertAffineMatrix(a, inverseA);
    invertAffineMatrix(b, inverseB);
    solver.reset();
    f32 squaredDistance = 0.0f;
    if (!searchClosest(solver, input, a, inverseA, b, inverseB, squaredDistance)) return;

    solver.updateClosestPoints();
    const Vector3 v = solver.getClosestVector();
    Vector3 pointB = solver.getClosestPointB();
    direction = solver.getClosestPointA() - pointB;
    const f32 lengthSq = lengthSquared(v);
    if (lengthSq > 1.4210855e-14f) {
        const f32 length = std::sqrt(lengthSq);
        direction = {direction.x / length, direction.y / length, direction.z / length};
        pointB = pointB + v * (input.marginB / std::sqrt(squaredDistance));
        // Sets 5 apart with margins of 1 and 0.5 give a distance of 3.5.
        distance = length - (input.marginA + input.marginB);
    } else {
        distance = 0.0f;
    }
    pointOnB = pointB + offset;
}
