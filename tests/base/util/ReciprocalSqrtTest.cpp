/*
 * Checks the engine's table-based reciprocal square root bit for bit against a reference that
 * spells out its steps, and then its accuracy and edge values. The last two tests run the
 * functions that normalise something and expect exactly the input times the reference factor, with
 * the multiplications in a fixed order. Using another square root or regrouping a product there
 * changes the last bits and fails these tests.
 */
#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

// The reciprocal square root written out step by step, independently of the engine's code:
// the 512-entry table, the estimate from exponent and top mantissa bits, two Newton steps.
struct ReferenceReciprocalSqrt {
    // Indexed by the lowest exponent bit followed by the top eight mantissa bits. Each entry holds
    // the eight leading mantissa bits of the estimate, in bits 15 to 22.
    std::array<u32, 512> table{};

    ReferenceReciprocalSqrt() {
        for (u32 i = 0; i < 512; ++i) {
            // Places i in bits 15 to 23 under a fixed upper exponent, so x runs from 0.5 at i = 0
            // through 1.0 at i = 256 to just below 2. One even and one odd exponent are enough,
            // because scaling x by 4 merely halves the result.
            const f32 x = std::bit_cast<f32>((i | 0x7E00u) << 15);
            const f32 r = 1.0f / std::sqrt(x);
            // Adding 0x2000, a quarter of the 0x8000 step that is kept, rounds up from three
            // quarters of a step. For i = 0 the root is 1.41421, bits 0x3FB504F3, which gives the
            // entry 0x350000.
            table[i] = (bitsOf(r) + 0x2000u) & (0xFFu << 15);
        }
        // At x = 1 the root is exactly 1 and its mantissa bits are zero, but operator() gives this
        // input the exponent of 0.5. The largest mantissa makes the estimate 0.998; a zero entry
        // would make it 0.5.
        table[256] = 0xFFu << 15;
    }

    f32 operator()(f32 x) const {
        const u32 b = bitsOf(x);
        const u32 e = (b >> 23) & 0xFF;
        const u32 index = (b >> 15) & 0x1FF;
        // Halves and negates the exponent. For x = 4, e is 129, so (380 - 129) >> 1 = 125 stands
        // for 0.25, and entry 256 raises the estimate to about 0.499.
        const f32 y0 = std::bit_cast<f32>((((380 - e) >> 1) << 23) | table[index]);
        // Each Newton step roughly squares the relative error. The order of the factors is part of
        // the reference, since another grouping rounds differently.
        const f32 y1 = y0 * (1.5f - 0.5f * x * y0 * y0);
        const f32 y2 = y1 * (1.5f - 0.5f * x * y1 * y1);
        return y2;
    }
};

const ReferenceReciprocalSqrt reference;

// Normalised by a static initialiser, before main: the table must already be there.
const Vector3 normalisedAtStart = [] {
    // The order of dynamic initialisation between source files is not fixed, so a table filled
    // that way could still be all zeros here. The vector has length 5 and should become 0.6, 0,
    // 0.8.
    Vector3 v = {3.0f, 0.0f, 4.0f};
    normalizeVector3(v);
    return v;
}();

TEST(ReciprocalSqrt, ReadyForStaticInitialisers) {
    Vector3 v = {3.0f, 0.0f, 4.0f};
    normalizeVector3(v);
    expectBitsEqual(normalisedAtStart, v);
    EXPECT_TRUE(closeTo(normalisedAtStart.x, 0.6, 1e-7) && closeTo(normalisedAtStart.z, 0.8, 1e-7));
}

TEST(ReciprocalSqrt, TableMatchesTheStepsAndKnownEntries) {
    EXPECT_EQ(reciprocalSqrtTable, reference.table);
    // Entries worked out with Python (1/sqrt in double, rounded to float).
    const std::pair<u32, u32> known[] = {{0, 0x350000},   {1, 0x348000},   {128, 0x138000},
                                         {255, 0x0},      {256, 0x7F8000}, {257, 0x7F8000},
                                         {384, 0x510000}, {511, 0x350000}};
    for (const auto& [index, entry] : known)
        EXPECT_EQ(reciprocalSqrtTable[index], entry) << index;
    // Entries stay within bits 15 to 22, so combining one with the estimate's exponent by OR
    // cannot alter the exponent or the sign.
    for (u32 entry : reciprocalSqrtTable)
        EXPECT_EQ(entry & ~0x7F8000u, 0u);
}

TEST(ReciprocalSqrt, InitRewritesTheSameTable) {
    const std::array<u32, 512> before = reciprocalSqrtTable;
    initReciprocalSqrtTable();
    EXPECT_EQ(reciprocalSqrtTable, before);
}

TEST(ReciprocalSqrt, BitExactAgainstTheStepsOverAFloatSweep) {
    u32 mismatches = 0;
    u32 firstMismatch = 0;
    const auto check = [&](u32 bits) {
        const f32 x = std::bit_cast<f32>(bits);
        // The counter is touched after a difference has been found, and its old value of 0 marks
        // the first one. Counting here and asserting once keeps a broken build from printing
        // millions of failures.
        if (bitsOf(fastReciprocalSqrt(x)) != bitsOf(reference(x)) && mismatches++ == 0) {
            firstMismatch = bits;
        }
    };
    // Every 97th pattern over the positive finite range, plus the edges: zero, the smallest
    // and largest denormals, the smallest normal, the largest finite, and powers of two.
    for (u32 bits = 0; bits <= 0x7F7FFFFFu; bits += 97)
        check(bits);
    for (u32 bits : {0x0u, 0x1u, 0x7FFFFFu, 0x800000u, 0x7F7FFFFFu, 0x7F7FFFFEu})
        check(bits);
    // Powers of two have an empty mantissa, so they use table entries 0 and 256 alone, the second
    // being the one set by hand.
    for (u32 e = 1; e < 255; ++e)
        check(e << 23);
    EXPECT_EQ(mismatches, 0u) << "first at bits 0x" << std::hex << firstMismatch;
}

TEST(ReciprocalSqrt, AccurateToFloatPrecisionForNormalNumbers) {
    f64 worst = 0.0;
    // Starts at the smallest normal number because the exponent field of a denormal does not give
    // its magnitude, and the estimate depends on that field.
    for (u32 bits = 0x00800000u; bits <= 0x7F7FFFFFu; bits += 9973) {
        const f32 x = std::bit_cast<f32>(bits);
        const f64 exact = 1.0 / std::sqrt(f64(x));
        worst = std::fmax(worst, std::fabs(fastReciprocalSqrt(x) - exact) / exact);
    }
    EXPECT_LT(worst, 4e-7);
}

TEST(ReciprocalSqrt, EdgeValues) {
    EXPECT_EQ(fastReciprocalSqrt(1.0f), 1.0f);
    EXPECT_EQ(fastReciprocalSqrt(4.0f), 0.5f);
    // With x = 0 each Newton step just multiplies by 1.5, so the estimate of about 1.3e19 ends
    // near 2.9e19. Being finite, it lets a zero vector normalise to zero and not to NaN.
    const f32 atZero = fastReciprocalSqrt(0.0f);
    EXPECT_TRUE(std::isfinite(atZero));
    EXPECT_GT(atZero, 1e18f);
}

TEST(ReciprocalSqrt, EveryNormalisingPlaceGivesTheSameBits) {
    RandomInputs in(7);
    for (int i = 0; i < 200; ++i) {
        const Vector3 v = in.vector(-50.0f, 50.0f);
        const f32 s = reference(lengthSquared(v));

        Vector3 n = v;
        normalizeVector3(n);
        expectBitsEqual(n, v * s, "normalizeVector3");

        Vector3 scaled = v;
        setVectorLength(scaled, 3.5f);
        // The length is multiplied into the factor first and the vector afterwards; v * s * 3.5f
        // could differ in the last bit.
        expectBitsEqual(scaled, v * (3.5f * s), "setVectorLength");

        const f32 angle = in.uniform(-3.0f, 3.0f);
        Quaternion q;
        quaternionFromAxisAngle(q, v, angle);
        const f32 qs = std::sin(angle * 0.5f) * s;
        expectBitsEqual({q.x, q.y, q.z}, v * qs, "quaternionFromAxisAngle");

        Matrix4 fromAxis{}, expected{};
        matrixFromAxisAngle(fromAxis, v, angle);
        // Grouped differently from qs above: here the axis is normalised first and then scaled by
        // the sine. The two axis-angle functions may therefore differ in their last bits.
        const Vector3 qv = v * s * std::sin(angle * 0.5f);
        quaternionToMatrix(expected, {std::cos(angle * 0.5f), qv.x, qv.y, qv.z});
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(bitsOf(fromAxis[k]), bitsOf(expected[k]));

        Quaternion unnormalised = {in.uniform(-2, 2), v.x, v.y, v.z};
        const f32 w = unnormalised.w;
        // Summed from w to z, as float addition gives other bits in another order.
        const f32 qsq = w * w + v.x * v.x + v.y * v.y + v.z * v.z;
        normalizeQuaternion(unnormalised);
        EXPECT_EQ(bitsOf(unnormalised.w), bitsOf(w * reference(qsq)));
        expectBitsEqual({unnormalised.x, unnormalised.y, unnormalised.z}, v * reference(qsq),
                        "normalizeQuaternion");

        const Vector3 p0 = in.vector(), p1 = in.vector(), p2 = in.vector();
        Plane plane;
        computePlaneFromPoints(p0, p1, plane, p2);
        // Swapping the two edges would turn the plane normal round.
        const Vector3 c = crossProduct(p2 - p0, p1 - p0);
        expectBitsEqual({plane.nx, plane.ny, plane.nz}, c * reference(lengthSquared(c)),
                        "computePlaneFromPoints");

        Matrix4 m = fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(3.0f, 1.0f, 1.0f)));
        m[0] = v.x;
        m[1] = v.y;
        m[2] = v.z;
        orthonormalizeMatrix(m);
        // The first column keeps its direction and is just scaled to unit length, so v * s is the
        // full expected result for it.
        expectBitsEqual({m[0], m[1], m[2]}, v * s, "orthonormalizeMatrix");
    }
}

TEST(ReciprocalSqrt, TangentFunctionsNormaliseWithTheSameBits) {
    const Vector3 n = {0.0f, 0.0f, 1.0f};
    const Vector3 p0 = {0, 0, 0}, p1 = {2, 0.5f, 0.25f}, p2 = {0.3f, 3, -0.5f};
    Vector3 tangent, binormal;
    f32 handedness;
    computeTriangleTangentSpace(n, tangent, p0, p1, p2, 0, 0, 1, 0, 0, 1, binormal, handedness);
    // With these coordinates T = e1 and its part along n is removed.
    const Vector3 t = (p1 - p0) - n * dotProduct(n, p1 - p0);
    // Here p1 - p0 is (2, 0.5, 0.25) and n points along Z, so t is (2, 0.5, 0).
    expectBitsEqual(tangent, t * reference(lengthSquared(t)), "triangle tangent");

    const Vector3 positions[3] = {p0, p1, p2};
    const Vector3 normals[3] = {n, n, n};
    const f32 uv[6] = {0, 0, 1, 0, 0, 1};
    const u16 indices[3] = {0, 1, 2};
    f32 out[12];
    // With a single triangle, the sum at each vertex is that triangle's tangent, so the same bits
    // as above must come out. The output takes four floats per vertex.
    computeVertexTangents16(normals, uv, 3, positions, 1, indices, out);
    expectBitsEqual({out[0], out[1], out[2]}, t * reference(lengthSquared(t)), "vertex tangent");
}

} // namespace
