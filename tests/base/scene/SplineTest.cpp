/*
 * Checks evaluation, length, closest-point search and orientation of linear and cubic splines. A
 * parameter t from 0 to 1 stands for a fraction of the path's length, so expected values follow
 * from distances along the control points. Open curves clamp t to that range, while closed ones
 * wrap it around. Degenerate input (no points, one point, coincident points) has to give finite
 * results. The search is compared with a brute-force scan over the segments, and the cubic curve
 * with SciPy, which the last test runs as an external process.
 */
#include "base/scene/CubicSpline.h"
#include "base/scene/LinearSpline.h"
#include "base/util/MatrixMath.h"
#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// A tolerance of 0 asks for exact equality, and a NaN fails at any tolerance.
void expectNear(const Vector3& a, const Vector3& b, f32 tolerance, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

Vector3 at(const Spline& spline, f32 t) {
    Vector3 p;
    spline.evaluate(t, p);
    return p;
}

bool isFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

// Two segments of length 10, so the corner itself lies at t = 0.5.
const Vector3 corner[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};

TEST(LinearSplineTest, CasesOfThePart) {
    const LinearSpline spline(corner, 3);
    EXPECT_EQ(spline.getLength(), 20.0f);
    // At t = 0.25 the point is 0.25 * 20 = 5 along the first segment. At 0.75 it is 15 along the
    // path, 5 up the second one. Values outside 0 to 1 stop at the ends.
    const struct {
        f32 t;
        Vector3 expected;
    } cases[] = {{0.25f, {5, 0, 0}}, {0.75f, {10, 5, 0}}, {-1, {0, 0, 0}}, {2, {10, 10, 0}}};
    for (const auto& c : cases)
        expectNear(at(spline, c.t), c.expected, 0.0f);
    // The nearest point is (5, 0, 0), 5 of 20 along the path. The next two positions lie beyond
    // the ends and give exactly 1 and 0.
    EXPECT_EQ(spline.findClosestParameter({5, 3, 0}), 0.25f);
    EXPECT_EQ(spline.findClosestParameter({30, 40, 0}), 1.0f);
    EXPECT_EQ(spline.findClosestParameter({-3, -1, 0}), 0.0f);
    // (5, 5) is 5 from the middle of either segment: the earlier one wins.
    EXPECT_EQ(spline.findClosestParameter({5, 5, 0}), 0.25f);
}

TEST(LinearSplineTest, RepeatedPointsAndDegenerateSplines) {
    // The segment lengths are 4, 0 and 4. At t = 0.5 the distance 4 falls exactly on the empty
    // segment, where dividing by its length would give NaN. At 0.75 the distance is 6, which is 2
    // up the last segment.
    const Vector3 repeated[] = {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 4, 0}};
    const LinearSpline spline(repeated, 4);
    expectNear(at(spline, 0.5f), {4, 0, 0}, 0.0f);
    expectNear(at(spline, 0.75f), {4, 2, 0}, 0.0f);
    // With a total length of 0 the parameter can't be turned into a fraction of a segment, so the
    // point itself is expected and the search answers 0.
    const Vector3 same[] = {{1, 2, 3}, {1, 2, 3}};
    const LinearSpline coincident(same, 2);
    expectNear(at(coincident, 0.3f), {1, 2, 3}, 0.0f);
    EXPECT_EQ(coincident.findClosestParameter({5, 5, 5}), 0.0f);
    const LinearSpline single(same, 1);
    expectNear(at(single, 0.7f), {1, 2, 3}, 0.0f);
    const LinearSpline none(nullptr, 0);
    expectNear(at(none, 0.7f), {0, 0, 0}, 0.0f);
    // None of these splines has a direction of travel. Normalising a zero vector would give NaN
    // here.
    for (const Spline* s : {static_cast<const Spline*>(&coincident), static_cast<const Spline*>(&single),
                            static_cast<const Spline*>(&none)}) {
        EXPECT_TRUE(isFinite(Spline::getDirection(*s, 0.5f, identity())));
        EXPECT_TRUE(isFinite(Spline::getOrientation(*s, 0.5f, identity(), {0, 1, 0})));
    }
    std::unique_ptr<Spline> copy(spline.clone());
    expectNear(at(*copy, 0.75f), {4, 2, 0}, 0.0f);
}

// A path out along x in unit steps and back 2 further along z: many segments, and the
// nearest ones far apart along the path.
std::vector<Vector3> hairpin() {
    // Both loops include x = 100, so the turn is a single segment of length 2 and the path
    // measures 100 + 2 + 100 = 202.
    std::vector<Vector3> points;
    for (i32 x = 0; x <= 100; ++x) points.push_back({static_cast<f32>(x), 0.0f, 0.0f});
    for (i32 x = 100; x >= 0; --x) points.push_back({static_cast<f32>(x), 0.0f, 2.0f});
    return points;
}

TEST(LinearSplineTest, ClosestParameterOfLongPaths) {
    const std::vector<Vector3> points = hairpin();
    const LinearSpline spline(points.data(), static_cast<u32>(points.size()));
    ASSERT_EQ(spline.getLength(), 202.0f);
    // On the way out x = 50.5 is at 50.5 / 202 = 0.25, on the way back at (100 + 2 + 49.5) / 202 =
    // 0.75. The fourth case meets the middle of the turn, 101 along the path. A NaN position has
    // to end at 0 as well.
    const struct {
        Vector3 position;
        f32 expected;
    } cases[] = {
        {{50.5f, 0.0f, 1.0f}, 0.25f},      // as near to the way back: the way out wins
        {{50.5f, 0.0f, 1.5f}, 0.75f},      // nearer to the way back
        {{0.0f, 0.0f, 1.0f}, 0.0f},        // the start and the end alike
        {{100.0f, 3.0f, 1.0f}, 101.0f / 202.0f},
        {{-1e6f, 0.0f, 0.0f}, 0.0f},
        {{std::nanf(""), 0.0f, 0.0f}, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spline.findClosestParameter(c.position), c.expected) << c.position.x << " " << c.position.z;
}

// Over a winding path the point found is as near as the nearest of all segments, measured
// in double precision.
TEST(LinearSplineTest, ClosestParameterFindsTheNearestSegment) {
    // About four turns of a widening spiral that also drifts along x, so neighbouring turns
    // compete for the nearest segment and lie far apart in parameter.
    std::vector<Vector3> points;
    for (u32 i = 0; i < 500; ++i) {
        const f32 a = 0.05f * static_cast<f32>(i);
        const f32 r = 5.0f + 0.02f * static_cast<f32>(i);
        points.push_back({r * std::cos(a) + 0.1f * static_cast<f32>(i), 0.3f * std::sin(3.0f * a),
                          r * std::sin(a)});
    }
    const LinearSpline spline(points.data(), static_cast<u32>(points.size()));
    // Segment i runs from point i - 1 to point i, so i starts at 1. Clamping the projection u to
    // 0..1 keeps the nearest point on the segment. Consecutive points differ here, so the divisor
    // isn't zero.
    const auto segmentDistance = [&](u32 i, const Vector3& q) {
        const f64 ax = points[i - 1].x, ay = points[i - 1].y, az = points[i - 1].z;
        const f64 dx = points[i].x - ax, dy = points[i].y - ay, dz = points[i].z - az;
        const f64 u = std::clamp(((q.x - ax) * dx + (q.y - ay) * dy + (q.z - az) * dz) /
                                     (dx * dx + dy * dy + dz * dz),
                                 0.0, 1.0);
        return std::hypot(q.x - (ax + u * dx), q.y - (ay + u * dy), q.z - (az + u * dz));
    };
    // The grid reaches past the path on each side, so queries come from inside the turns as well
    // as from far outside.
    for (i32 gx = -4; gx <= 12; ++gx) {
        for (i32 gz = -8; gz <= 8; ++gz) {
            const Vector3 q{5.0f * static_cast<f32>(gx) + 0.37f, 0.5f, 5.0f * static_cast<f32>(gz) - 0.21f};
            f64 nearest = 1e30;
            for (u32 i = 1; i < points.size(); ++i) nearest = std::min(nearest, segmentDistance(i, q));
            // Distances are compared, not parameters: two segments can be almost equally near, and
            // either is a correct answer.
            const Vector3 found = at(spline, spline.findClosestParameter(q));
            const f64 distance = std::hypot(q.x - found.x, q.y - found.y, q.z - found.z);
            EXPECT_NEAR(distance, nearest, 1e-3) << q.x << " " << q.z;
        }
    }
}

TEST(CubicSplineTest, OpenCurvesRunFromFirstToLastPoint) {
    const Vector3 points[] = {{0, 0, 0}, {3, 1, 0}, {5, 4, 2}, {9, 4, -1}, {12, 0, 0}};
    const CubicSpline spline(false, 5, points);
    expectNear(at(spline, 0.0f), points[0], 1e-5f);
    expectNear(at(spline, 1.0f), points[4], 1e-4f);
    expectNear(at(spline, -3.0f), points[0], 1e-5f);
    expectNear(at(spline, 7.0f), points[4], 1e-4f);
    // Equal steps of t move nearly equal distances.
    const f32 step = spline.getLength() / 100.0f;
    for (u32 i = 0; i < 100; ++i)
        EXPECT_NEAR(pointDistance(at(spline, i / 100.0f), at(spline, (i + 1) / 100.0f)),
                    step, 0.02f * step)
            << i;
}

TEST(CubicSplineTest, ClosedCurvesWrapAroundAndClonesKeepTheForm) {
    const Vector3 points[] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 1}, {0, 4, 0}};
    const CubicSpline spline(true, 4, points);
    EXPECT_TRUE(spline.isClosed());
    // Whole numbers of turns, negative ones too, come back to the start. An open curve would stop
    // at its ends instead.
    for (const f32 t : {1.0f, -1.0f, 3.0f})
        expectNear(at(spline, t), at(spline, 0.0f), 1e-5f);
    expectNear(at(spline, 1.25f), at(spline, 0.25f), 1e-5f);
    std::unique_ptr<Spline> copy(spline.clone());
    EXPECT_TRUE(copy->isClosed());
    // The clone is compared exactly, since the same points and form have to give the same lengths
    // and samples.
    EXPECT_EQ(copy->getLength(), spline.getLength());
    for (const f32 t : {0.1f, 0.5f, 0.93f})
        expectNear(at(*copy, t), at(spline, t), 0.0f);
}

TEST(CubicSplineTest, FewerThanTwoPointsOrNoLength) {
    const Vector3 one[] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    for (const bool closed : {false, true}) {
        // Without points the result is the origin, whether the curve is closed or not.
        expectNear(at(CubicSpline(closed, 0, nullptr), 0.5f), {0, 0, 0}, 0.0f);
        const CubicSpline single(closed, 1, one);
        expectNear(at(single, 0.5f), one[0], 0.0f);
        const CubicSpline flat(closed, 3, one);
        EXPECT_NEAR(flat.getLength(), 0.0f, 1e-5f); // up to the rounding of the weights
        for (const f32 t : {0.0f, 0.5f, 1.0f})
            expectNear(at(flat, t), one[0], 1e-5f);
        // A single point has no direction, so the fixed answer (0, 0, -1) is expected. The
        // orientation below takes the same vector as up, which adds the parallel case.
        expectNear(Spline::getDirection(single, 0.3f, identity()), {0, 0, -1}, 0.0f);
        for (const Spline* s : {static_cast<const Spline*>(&single), static_cast<const Spline*>(&flat)}) {
            EXPECT_TRUE(isFinite(Spline::getDirection(*s, 0.3f, identity())));
            EXPECT_TRUE(isFinite(Spline::getOrientation(*s, 0.3f, identity(), {0, 0, -1})));
        }
    }
}

TEST(SplineDirectionTest, DirectionAndOrientation) {
    const Vector3 line[] = {{0, 0, 10}, {0, 0, 0}};
    const LinearSpline spline(line, 2); // travels along -z
    expectNear(Spline::getDirection(spline, 0.5f, identity()), {0, 0, -1}, 1e-5f);
    // At the end of an open curve: the direction of arrival.
    expectNear(Spline::getDirection(spline, 1.0f, identity()), {0, 0, -1}, 1e-5f);
    // A quarter turn about y takes -z to -x, which shows that the matrix is applied to the
    // direction.
    Matrix4 turn = identity();
    matrixFromAxisAngle(turn, {0, 1, 0}, 1.5707964f);
    expectNear(Spline::getDirection(spline, 0.5f, turn), {-1, 0, 0}, 1e-5f);
    const Vector3 angles = Spline::getOrientation(spline, 0.5f, identity(), {0, 1, 0});
    // x = (-1, 0, 0), y = (0, -1, 0), z = (0, 0, 1): a half turn about z.
    EXPECT_NEAR(angles.x, 0.0f, 1e-5f);
    EXPECT_NEAR(angles.y, 0.0f, 1e-5f);
    // +pi and -pi are the same half turn, and rounding decides which one comes out.
    EXPECT_NEAR(std::fabs(angles.z), 3.1415927f, 1e-5f);
    // Travel parallel to up still gives a frame.
    EXPECT_TRUE(isFinite(Spline::getOrientation(spline, 0.5f, identity(), {0, 0, 1})));
}

// SciPy's BSpline over the padded control polygon, and the arc length of each segment
// by numerical integration of |B'|.
TEST(CubicSplineTest, SegmentsAndLengthsAgreeWithSciPy) {
    const Vector3 given[] = {{0, 0, 0}, {3, 1, 0}, {5, 4, 2}, {9, 4, -1}, {12, 0, 0}, {14, -3, 2}};
    for (const bool closed : {false, true}) {
        const CubicSpline spline(closed, 6, given);
        const std::vector<Vector3>& q = spline.getControlPoints();
        // Closing the curve adds the segment from the last point back to the first.
        const u32 segments = closed ? 6 : 5;
        std::ostringstream script;
        script << "import numpy as np\nfrom scipy.interpolate import BSpline\n"
                  "from scipy.integrate import quad\nq = np.array([";
        for (const Vector3& p : q)
            script << "[" << p.x << "," << p.y << "," << p.z << "],";
        // With knots at 0, 1, 2 and so on and degree 3, segment j covers the knot interval from j
        // + 3 to j + 4. Each segment prints three points and then its length, and the loop below
        // has to read them in that order.
        script << "])\nb = BSpline(np.arange(len(q) + 4, dtype=float), q, 3)\nd = b.derivative()\n"
                  "for j in range(" << segments << "):\n"
                  "    for u in (0.0, 0.3, 0.75):\n"
                  "        print(*b(j + 3 + u))\n"
                  "    print(quad(lambda x: np.linalg.norm(d(x)), j + 3, j + 4, epsabs=1e-10)[0])\n";
        // The process id keeps test runs going on at the same time from overwriting each other's
        // script.
        const std::string path = "/tmp/brennick-spline-" + std::to_string(getpid()) + ".py";
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before Python opens it.
        std::ofstream(path) << script.str();
        const CommandResult result = runCommand("/usr/bin/python3 " + path);
        // Removed before the assertion, which returns from the test on failure and would leave the
        // file behind.
        std::remove(path.c_str());
        ASSERT_EQ(result.exitCode, 0) << "python3-scipy is needed";
        std::istringstream in(result.text());
        f32 exactLength = 0.0f;
        for (u32 j = 0; j < segments; ++j) {
            for (const f32 u : {0.0f, 0.3f, 0.75f}) {
                Vector3 expected;
                in >> expected.x >> expected.y >> expected.z;
                expectNear(spline.evaluateSegment(j, u), expected, 1e-4f);
            }
            f32 segmentLength;
            in >> segmentLength;
            exactLength += segmentLength;
            // The cumulative lengths start at segment 0, so the difference of neighbouring entries
            // is the length of one segment.
            const f32 measured =
                spline.getCumulativeLengths()[j + 1] - spline.getCumulativeLengths()[j];
            // 32 chords fall short of the arc by a small fraction, never exceed it.
            EXPECT_LE(measured, segmentLength * (1.0f + 1e-5f)) << j;
            EXPECT_GE(measured, segmentLength * (1.0f - 1e-3f)) << j;
        }
        // A failed read leaves the stream in its failed state, so one check after the loop covers
        // each value read above.
        ASSERT_TRUE(static_cast<bool>(in));
        EXPECT_NEAR(spline.getLength(), exactLength, 1e-3f * exactLength);
    }
}

} // namespace
