/*
 * Checks the projection matrix builders, the cube-face rotations and the viewport project and
 * unproject functions against GLM and GLU. The builder tests feed the same parameters to both
 * sides and compare the matrices within a tolerance. The viewport test makes random cameras, turns
 * a window position into a world point and projects that point back, comparing each direction with
 * GLU working in double on the same matrices.
 */
#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

namespace {

struct Volume {
    f32 left, right, bottom, top, nearZ, farZ;
};

// The last volume lies wholly to one side of the view axis, so the off-centre terms carry weight:
// (6 + 2) / (6 - 2) = 2 across and (-1 - 3) / (-1 + 3) = -2 upwards. A symmetric volume has zeros
// there and would hide a wrong sign.
const Volume volumes[] = {
    {-1, 1, -1, 1, 0.1f, 100},
    {-0.3f, 0.5f, -0.2f, 0.4f, 1, 10},
    {-800, 800, -600, 600, 0.5f, 5000},
    {2, 6, -3, -1, 0.01f, 0.5f},
};

TEST(ProjectionMath, BuildersMatchGlm) {
    for (const Volume& v : volumes) {
        Matrix4 out;
        buildFrustumMatrix(out, v.left, v.right, v.bottom, v.top, v.nearZ, v.farZ);
        expectMatrixNear(out, glm::frustum(v.left, v.right, v.bottom, v.top, v.nearZ, v.farZ), 1e-6,
                         "frustum");
        // The matrix still holds the frustum, so the ortho builder has to overwrite every element,
        // including the -1 at index 11 where an orthographic matrix needs 0.
        buildOrthoMatrix(out, v.left, v.right, v.bottom, v.top, v.nearZ, v.farZ);
        expectMatrixNear(out, glm::ortho(v.left, v.right, v.bottom, v.top, v.nearZ, v.farZ), 1e-6,
                         "ortho");
    }
    struct Perspective {
        f32 fovDegrees, aspect, nearZ, farZ;
    };
    for (const Perspective& p :
         {Perspective{60, 4.0f / 3.0f, 0.1f, 1000}, Perspective{90, 1, 1, 2},
          Perspective{25, 16.0f / 9.0f, 0.5f, 8000}, Perspective{120, 0.5f, 0.01f, 10}}) {
        Matrix4 out = {};
        out[3] = 9.0f; // everything not set is cleared
        buildPerspectiveMatrix(out, p.fovDegrees, p.aspect, p.nearZ, p.farZ);
        expectMatrixNear(out,
                         glm::perspective(glm::radians(f64(p.fovDegrees)), f64(p.aspect),
                                          f64(p.nearZ), f64(p.farZ)),
                         1e-6, "perspective");
    }
}

TEST(ProjectionMath, CubeFacesLookAlongTheirAxisAndFaceSixWritesNothing) {
    const glm::vec3 directions[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    // OpenGL cube-map faces: up is −Y on the side faces, +Z (face +Y) and −Z (face −Y).
    const glm::vec3 ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1},
                              {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
    for (u32 face = 0; face < 6; ++face) {
        Matrix4 out;
        // The sevens show that all sixteen elements are written, zeros and the final 1 included.
        for (f32& e : out.m)
            e = 7.0f;
        buildCubeFaceRotation(out, face);
        expectMatrixNear(out, glm::lookAt(glm::vec3(0), directions[face], ups[face]), 1e-7, "face");
    }
    Matrix4 untouched;
    for (f32& e : untouched.m)
        e = 7.0f;
    // Faces run from 0 to 5, so 6 is the first index out of range and must leave the matrix as it
    // was.
    buildCubeFaceRotation(untouched, 6);
    for (f32 e : untouched.m)
        EXPECT_EQ(e, 7.0f);
}

// Holds each matrix in single precision and widened to double. GLU gets the widened copies, so it
// starts from exactly the rounded matrices the engine uses and the comparison measures the
// projection arithmetic alone.
struct Camera {
    Matrix4 view, projection;
    glm::dmat4 viewDouble, projectionDouble;
};

Camera randomCamera(RandomInputs& in) {
    Camera c;
    const Vector3 eye = in.vector(), direction = in.unitVector();
    buildLookRotation(eye, {0, 1, 0}, c.view, direction);
    buildPerspectiveMatrix(c.projection, in.uniform(40, 90), in.uniform(1, 2), 0.5f, 50);
    c.viewDouble = toGlmDouble(c.view);
    c.projectionDouble = toGlmDouble(c.projection);
    return c;
}

TEST(ProjectionMath, ProjectAndUnprojectMatchGlu) {
    RandomInputs in;
    const f32 viewport[4] = {10, 20, 1280, 720};
    const GLint gluViewport[4] = {10, 20, 1280, 720};
    // Window positions span the viewport: x from 10 to 10 + 1280 and y from 20 to 20 + 720. Depths
    // of 0.2 to 0.9 keep clear of both clip planes.
    for (int i = 0; i < 200; ++i) {
        const Camera c = randomCamera(in);
        // A point in front of the camera, inside the view: unproject a window position.
        const f64 wx = in.uniform(10, 1290), wy = in.uniform(20, 740), wz = in.uniform(0.2f, 0.9f);
        f64 ex, ey, ez;
        ASSERT_EQ(GLU_TRUE, gluUnProject(wx, wy, wz, &c.viewDouble[0][0], &c.projectionDouble[0][0],
                                         gluViewport, &ex, &ey, &ez));
        f32 x, y, z;
        unprojectFromViewport(c.view, c.projection, viewport, f32(wx), f32(wy), f32(wz), x, y, z);
        EXPECT_TRUE(closeTo(x, ex, 1e-6) && closeTo(y, ey, 1e-6) && closeTo(z, ez, 1e-6))
            << x << " " << y << " " << z << " vs " << ex << " " << ey << " " << ez;

        // Rounded to single precision first, so that both projections start from the same point.
        // The gluProject call then reuses ex, ey and ez for window coordinates.
        const Vector3 p = {f32(ex), f32(ey), f32(ez)};
        ASSERT_EQ(GLU_TRUE, gluProject(p.x, p.y, p.z, &c.viewDouble[0][0],
                                       &c.projectionDouble[0][0], gluViewport, &ex, &ey, &ez));
        projectToViewport(c.view, c.projection, viewport, p.x, p.y, p.z, x, y, z);
        // Window positions are compared as fractions of the viewport.
        EXPECT_TRUE(closeTo((x - 10) / 1280, (ex - 10) / 1280, 1e-6) &&
                    closeTo((y - 20) / 720, (ey - 20) / 720, 1e-6) && closeTo(z, ez, 1e-6))
            << x << " " << y << " " << z << " vs " << ex << " " << ey << " " << ez;
    }
}

} // namespace
