/*
 * Checks the matrix functions on seeded random inputs, mostly against GLM, whose reference is
 * often computed in double so that it adds almost no rounding of its own. A matrix is 16 floats in
 * GLM's column-major layout: element 4 * c + r is column c, row r, and the translation sits in 12
 * to 14. Results are compared within a relative tolerance, or bit for bit where exactness is the
 * rule. Several outputs are prefilled with a marker value, which shows whether a function wrote
 * elements it must leave alone.
 */
#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <glm/gtc/matrix_inverse.hpp>
#include <gtest/gtest.h>

namespace {

constexpr int Cases = 200;

// Sets all 16 elements, the last row included, so a result that kept or used any of them can be
// told from a correct one.
Matrix4 filled(f32 value) {
    Matrix4 m;
    for (f32& e : m.m)
        e = value;
    return m;
}

TEST(MatrixMath, ProductsMatchGlm) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Matrix4 a = fromGlm(in.general()), b = fromGlm(in.general());
        Matrix4 out;
        multiplyMatrix4x4(a, b, out);
        // The first argument is applied first: multiplyMatrix4x4(a, b) is b * a in GLM's
        // column-vector notation.
        expectMatrixNear(out, toGlmDouble(b) * toGlmDouble(a), 1e-6, "4x4");

        const Matrix4 fa = fromGlm(in.affine()), fb = fromGlm(in.affine());
        multiplyAffineMatrices(fa, fb, out);
        // The affine function takes its operands the other way round: (fa, fb) gives fa * fb as
        // GLM writes it.
        expectMatrixNear(out, toGlmDouble(fa) * toGlmDouble(fb), 1e-6, "affine");
    }
}

TEST(MatrixMath, ProductOrdersAgreeForAffineMatricesAndAllowAliasing) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Matrix4 a = fromGlm(in.affine()), b = fromGlm(in.affine());
        Matrix4 rowMajor, affine;
        multiplyMatrix4x4(a, b, rowMajor);
        // The arguments are swapped because the two functions take opposite orders. Both then
        // compute the same product, and for affine input they must agree exactly, not just within
        // a tolerance.
        multiplyAffineMatrices(b, a, affine);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(rowMajor[k], affine[k]) << k;

        // The output is also the first operand here. A function that stored an element before its
        // last read of the old value would give a different result from the separate-output call
        // above.
        Matrix4 inPlace = a;
        multiplyMatrix4x4(inPlace, b, inPlace);
        EXPECT_EQ(0, std::memcmp(&inPlace, &rowMajor, sizeof(Matrix4)));
        inPlace = b;
        multiplyAffineMatrices(inPlace, a, inPlace);
        EXPECT_EQ(0, std::memcmp(&inPlace, &affine, sizeof(Matrix4)));
    }
}

TEST(MatrixMath, WideAndNarrowProductsGiveTheSameBits) {
    // Calling the AVX version on a processor without AVX would stop the program with an illegal
    // instruction, so this check has to come first.
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX on this processor";
    RandomInputs in;
    // Both signed zeros, a subnormal, a value near the float maximum that overflows when doubled,
    // both infinities and a NaN: the inputs where two instruction sequences are most likely to
    // differ.
    const f32 special[] = {0.0f, -0.0f, 1e-40f, 3e38f, INFINITY, -INFINITY, NAN};
    for (int i = 0; i < Cases; ++i) {
        Matrix4 a = fromGlm(in.general()), b = fromGlm(in.general());
        // The index steps differ so that values and positions mix. Case 23 puts special[2], 1e-40,
        // into a[7] and special[3], 3e38, into b[3]. The first 49 cases already pair every special
        // value in a with every one in b.
        a[i % 16] = special[i % 7];
        b[(i * 5) % 16] = special[(i / 7) % 7];
        Matrix4 wide, narrow;
        multiplyMatrix4x4Avx(a, b, wide);
        multiplyMatrix4x4Sse(a, b, narrow);
        for (int k = 0; k < 16; ++k) {
            // Which of two NaNs a sum passes on is the instruction's choice, not ours.
            if (std::isnan(wide[k]) && std::isnan(narrow[k])) continue;
            // Comparing the bits tells 0 from -0, which a float comparison treats as equal.
            EXPECT_EQ(std::bit_cast<u32>(wide[k]), std::bit_cast<u32>(narrow[k])) << i << " " << k;
        }
    }
}

TEST(MatrixMath, AffineProductIgnoresTheLastRows) {
    Matrix4 a = filled(2.0f), b = filled(3.0f), out;
    multiplyAffineMatrices(a, b, out);
    // Each element of the 3x3 part is 3 * (2 * 3) = 18, and the translation adds a's own 2 to make
    // 20. Had the last rows been read, the fourth term would give 24 everywhere; instead the
    // output row is set to 0, 0, 0, 1.
    const f32 expected[16] = {18, 18, 18, 0, 18, 18, 18, 0, 18, 18, 18, 0, 20, 20, 20, 1};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(out[k], expected[k]) << k;
}

TEST(MatrixMath, InversesMatchGlm) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Matrix4 general = fromGlm(in.general());
        Matrix4 out;
        ASSERT_TRUE(invertMatrix4(general, out));
        // The reference inverts the same float matrix widened to double, so the difference
        // measured is the rounding of invertMatrix4 alone.
        expectMatrixNear(out, glm::inverse(toGlmDouble(general)), 1e-6, "general");

        const Matrix4 affine = fromGlm(in.affine());
        ASSERT_TRUE(invertAffineMatrix(affine, out));
        expectMatrixNear(out, glm::affineInverse(toGlmDouble(affine)), 1e-6, "affine");
        // An affine matrix is also a valid general one, so the general inverse must handle it
        // equally well.
        ASSERT_TRUE(invertMatrix4(affine, out));
        expectMatrixNear(out, glm::inverse(toGlmDouble(affine)), 1e-6, "affine as general");

        // In place: every input is read before the output is written.
        Matrix4 inPlace = general;
        ASSERT_TRUE(invertMatrix4(inPlace, inPlace));
        expectMatrixNear(inPlace, glm::inverse(toGlmDouble(general)), 1e-6, "general in place");
        inPlace = affine;
        ASSERT_TRUE(invertAffineMatrix(inPlace, inPlace));
        expectMatrixNear(inPlace, glm::affineInverse(toGlmDouble(affine)), 1e-6,
                         "affine in place");
    }
}

TEST(MatrixMath, SingularMatrices) {
    // Rank 3: the last column repeats the first.
    Matrix4 singular = fromGlm(RandomInputs().general());
    // Two equal columns make the determinant zero while the other columns stay independent, so the
    // adjugate is not itself zero.
    for (int r = 0; r < 4; ++r)
        singular[12 + r] = singular[r];
    Matrix4 out;
    EXPECT_FALSE(invertMatrix4(singular, out));
    // The adjugate is left undivided: source·adjugate = det·I = 0.
    expectMatrixNear(fromGlm(toGlm(singular) * toGlm(out)), glm::dmat4(0.0), 1e-6, "A·adj");
    // An output of all zeros would also pass the product check above, so the diagonal must show
    // that an adjugate was really written.
    EXPECT_GT(std::fabs(out[0]) + std::fabs(out[5]) + std::fabs(out[10]), 0.01f);

    // A scale of 0 along Y gives a determinant of 1 * 0 * 1 = 0. Unlike the general inverse, the
    // affine one must leave its output alone when it fails.
    Matrix4 flat = fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(1, 0, 1)));
    Matrix4 untouched = filled(7.0f);
    EXPECT_FALSE(invertAffineMatrix(flat, untouched));
    for (f32 e : untouched.m)
        EXPECT_EQ(e, 7.0f);
}

TEST(MatrixMath, DeterminantThresholdIsExclusiveForGeneralAndInclusiveForAffine) {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    // The other diagonal elements are 1, so the determinant is exactly this value. It sits on the
    // threshold: the affine inverse rejects it, the general one still divides by it.
    m[0] = 1e-36f;
    Matrix4 out = filled(7.0f);
    EXPECT_FALSE(invertAffineMatrix(m, out));
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_TRUE(invertMatrix4(m, out));
    EXPECT_EQ(out[0], 1.0f / 1e-36f);
    EXPECT_EQ(out[5], 1.0f);
}

TEST(MatrixMath, IdentityCopyTranspose) {
    // Starting from 9 everywhere proves that the identity call writes all 16 elements, zeros
    // included.
    Matrix4 m = filled(9.0f);
    setIdentityMatrix4x4(m);
    // A tolerance of 0 still accepts equal values, since closeTo compares with <=, so this is an
    // exact check.
    expectMatrixNear(m, glm::mat4(1.0f), 0.0);

    const Matrix4 source = fromGlm(RandomInputs().general());
    copyMatrix4(m, source);
    EXPECT_EQ(0, std::memcmp(&m, &source, sizeof(Matrix4)));
    transposeMatrix4(m);
    expectMatrixNear(m, glm::transpose(toGlm(source)), 0.0);
}

TEST(MatrixMath, OrthonormalizeGivesAnOrthonormalFrameKeepingXAndTranslation) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        Matrix4 m = fromGlm(in.affine());
        // The columns of an affine() matrix are already orthogonal, so without this skew only
        // their lengths would need correcting.
        m[4] += 0.3f; // skew Y towards X
        m[3] = 0.5f;  // a last row that must stay
        const Matrix4 before = m;
        orthonormalizeMatrix(m);
        const glm::dvec3 x(m[0], m[1], m[2]), y(m[4], m[5], m[6]), z(m[8], m[9], m[10]);
        EXPECT_TRUE(closeTo(glm::length(x), 1.0, 1e-6));
        EXPECT_TRUE(closeTo(glm::length(y), 1.0, 1e-6));
        EXPECT_TRUE(closeTo(glm::length(z), 1.0, 1e-6));
        EXPECT_TRUE(closeTo(glm::dot(x, y), 0.0, 1e-6));
        EXPECT_TRUE(closeTo(glm::dot(x, z), 0.0, 1e-6));
        EXPECT_TRUE(closeTo(glm::dot(y, z), 0.0, 1e-6));
        const glm::dvec3 oldX(before[0], before[1], before[2]);
        // Two unit vectors have a dot product of 1 only when they point the same way, so X may
        // change its length but not its direction.
        EXPECT_TRUE(closeTo(glm::dot(x, glm::normalize(oldX)), 1.0, 1e-6));
        // Elements 3, 7, 11 and 15 are the last row and 12 to 14 the translation. They must keep
        // their exact values.
        for (int k : {3, 7, 11, 12, 13, 14, 15})
            EXPECT_EQ(m[k], before[k]) << k;
    }
}

TEST(MatrixMath, OrthonormalizeLeavesAxesInsideTheWindowAlone) {
    // Lengths within 1e-5 of 1 keep their bits; orthogonal axes lose nothing.
    Matrix4 m;
    setIdentityMatrix4x4(m);
    // The lengths are off by about 4e-6 in both directions, well inside the 1e-5 window. Dividing
    // by them would change the bits and fail the memcmp below.
    m[0] = 1.000004f;
    m[5] = 0.999996f;
    m[10] = 1.000004f;
    const Matrix4 before = m;
    orthonormalizeMatrix(m);
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof(Matrix4)));
}

TEST(MatrixMath, RotationsMatchGlm) {
    RandomInputs in;
    const glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < Cases; ++i) {
        const glm::mat4 base = in.affine();
        const f32 angle = in.uniform(-6.0f, 6.0f);
        for (u32 axis = 0; axis < 3; ++axis) {
            Matrix4 m = fromGlm(base);
            rotateMatrixAboutAxis(m, axis, angle);
            // The rotation is multiplied on the right, base * R as in glm::rotate, so it turns
            // about the matrix's own axes and leaves the translation in place.
            expectMatrixNear(m, glm::rotate(base, angle, axes[axis]), 1e-6, "axis");
        }
        const Vector3 axis = in.vector(-3.0f, 3.0f);
        Matrix4 m = filled(5.0f);
        matrixFromAxisAngle(m, axis, angle);
        // The axis passed in is not of unit length, while the reference normalizes it, so
        // matrixFromAxisAngle has to normalize it too.
        const glm::mat4 expected = glm::rotate(glm::mat4(1.0f), angle, glm::normalize(toGlm(axis)));
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r)
                EXPECT_TRUE(closeTo(m[4 * c + r], expected[c][r], 1e-6));
        }
        // Only the 3x3 part is written; the marker 5 must survive in the last row and the
        // translation.
        for (int k : {3, 7, 11, 12, 13, 14, 15})
            EXPECT_EQ(m[k], 5.0f);
    }
}

TEST(MatrixMath, RotationEdgeCasesLeaveTheMatrixUnchanged) {
    const Matrix4 source = fromGlm(RandomInputs().affine());
    Matrix4 m = source;
    // Axis numbers run from 0 to 2, so 3 selects nothing, and a zero vector has no direction to
    // turn about. Both calls must do nothing, which lets one comparison cover them.
    rotateMatrixAboutAxis(m, 3, 1.0f);
    matrixFromAxisAngle(m, {0, 0, 0}, 1.0f);
    EXPECT_EQ(0, std::memcmp(&m, &source, sizeof(Matrix4)));
}

TEST(MatrixMath, LookRotationMatchesGlmLookAt) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Vector3 eye = in.vector(), up = in.unitVector();
        Vector3 direction = in.vector(-5.0f, 5.0f);
        // When direction and up are nearly parallel their cross product is short, and rounding
        // would dominate the side axis.
        if (glm::length(glm::cross(toGlm(direction), toGlm(up))) < 0.5f) continue;
        Matrix4 out = filled(3.0f);
        buildLookRotation(eye, up, out, direction);
        const glm::vec3 e = toGlm(eye);
        // glm::lookAt takes a target point, hence eye plus direction. The direction is not of unit
        // length, and the result includes the translation that moves the eye to the origin.
        expectMatrixNear(out, glm::lookAt(e, e + toGlm(direction), toGlm(up)), 1e-6, "lookAt");

        // The same frame as a model rotation: columns -s, u, f of the view.
        Matrix4 frame = filled(3.0f);
        rotationFromDirectionAndUp(up, direction, frame);
        for (int k = 0; k < 3; ++k) {
            // The view keeps its axes in rows, so stepping 4 * k walks along one row, while the
            // frame keeps them in columns. Row 2 of the view holds -f, so its sign is turned back
            // for the frame's third column.
            EXPECT_TRUE(closeTo(frame[k], -out[4 * k], 1e-6));
            EXPECT_TRUE(closeTo(frame[4 + k], out[4 * k + 1], 1e-6));
            EXPECT_TRUE(closeTo(frame[8 + k], -out[4 * k + 2], 1e-6));
        }
        for (int k : {3, 7, 11, 12, 13, 14, 15})
            EXPECT_EQ(frame[k], 3.0f);
    }
}

TEST(MatrixMath, EulerAnglesReproduceTheRotation) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        // Y stays within 1.4, short of the gimbal lock at about 1.571, and X and Z stay within pi.
        // Inside these ranges a rotation has one set of angles, so the inputs themselves can be
        // expected back.
        const glm::vec3 angles(in.uniform(-3.1f, 3.1f), in.uniform(-1.4f, 1.4f),
                               in.uniform(-3.1f, 3.1f));
        const glm::vec3 scale = toGlm(in.vector(0.5f, 2.0f));
        // The order is Z * Y * X, so a vector is turned about X first. The same angles in another
        // order would describe a different rotation.
        glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), angles.z, glm::vec3(0, 0, 1));
        rotation = glm::rotate(rotation, angles.y, glm::vec3(0, 1, 0));
        rotation = glm::rotate(rotation, angles.x, glm::vec3(1, 0, 0));

        Vector3 out;
        matrixToEulerAngles(fromGlm(rotation), nullptr, out);
        EXPECT_TRUE(closeTo(out.x, angles.x, 2e-6));
        EXPECT_TRUE(closeTo(out.y, angles.y, 2e-6));
        EXPECT_TRUE(closeTo(out.z, angles.z, 2e-6));

        const Vector3 s = {scale.x, scale.y, scale.z};
        // Scaling on the right multiplies each column by its own factor, which must be divided out
        // before the angles are read. The null scale above means there is none.
        matrixToEulerAngles(fromGlm(glm::scale(rotation, scale)), &s, out);
        EXPECT_TRUE(closeTo(out.x, angles.x, 2e-6));
        EXPECT_TRUE(closeTo(out.y, angles.y, 2e-6));
        EXPECT_TRUE(closeTo(out.z, angles.z, 2e-6));
    }
}

TEST(MatrixMath, EulerAnglesAtGimbalLockPutTheTurnOnX) {
    struct Case {
        f32 y, otherTurn;
    };
    const f32 half = glm::half_pi<f32>();
    // With Y at a quarter turn either way, the X and Z turns act about the same line and only
    // their combination can be recovered.
    for (const Case c : {Case{half, 0.0f}, Case{half, 0.7f}, Case{-half, -1.1f}}) {
        glm::mat4 m = glm::rotate(glm::mat4(1.0f), c.y, glm::vec3(0, 1, 0));
        m = glm::rotate(m, c.otherTurn, glm::vec3(1, 0, 0));
        Vector3 out;
        const Vector3 zeroScale = {0, 0, 0}; // zero components count as 1
        matrixToEulerAngles(fromGlm(m), &zeroScale, out);
        EXPECT_EQ(out.z, 0.0f);
        EXPECT_TRUE(closeTo(out.y, c.y, 1e-6));
        glm::mat4 rebuilt = glm::rotate(glm::mat4(1.0f), out.y, glm::vec3(0, 1, 0));
        rebuilt = glm::rotate(rebuilt, out.x, glm::vec3(1, 0, 0));
        // Z was returned as exactly 0, so rebuilding from Y and X alone must give the original
        // matrix. This holds whichever way the combined turn was split.
        expectMatrixNear(fromGlm(rebuilt), m, 1e-6, "gimbal");
    }
}

TEST(MatrixMath, TransformsMatchGlm) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Matrix4 m = fromGlm(in.general());
        const Vector3 p = in.vector(-10.0f, 10.0f);
        // w = 1 adds the translation, as for a point, and w = 0 leaves it out, as for a direction.
        const glm::dvec4 h = toGlmDouble(m) * glm::dvec4(p.x, p.y, p.z, 1.0);
        const glm::dvec4 d = toGlmDouble(m) * glm::dvec4(p.x, p.y, p.z, 0.0);
        Vector3 out;
        // transformPoint is expected to return x, y and z undivided even though this matrix gives
        // a w other than 1; only the projective version divides.
        transformPoint(p, out, m);
        EXPECT_TRUE(closeTo(out.x, h.x, 1e-6) && closeTo(out.y, h.y, 1e-6) &&
                    closeTo(out.z, h.z, 1e-6));
        transformDirection(p, out, m);
        EXPECT_TRUE(closeTo(out.x, d.x, 1e-6) && closeTo(out.y, d.y, 1e-6) &&
                    closeTo(out.z, d.z, 1e-6));
        // With coordinates up to 10 the last row can bring w close to 0, where the division would
        // magnify rounding beyond the tolerance.
        if (std::fabs(h.w) < 0.5) continue;
        transformPointProjective(p, out, m);
        EXPECT_TRUE(closeTo(out.x, h.x / h.w, 1e-6) && closeTo(out.y, h.y / h.w, 1e-6) &&
                    closeTo(out.z, h.z / h.w, 1e-6));
    }
}

} // namespace
