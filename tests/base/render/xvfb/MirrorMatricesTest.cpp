// Mirror views: the reflection matrix against GLM's reflect, and the oblique projection of
// the OpenGL device, whose near plane must pass through the mirror plane (points on it land
// on depth -1 after GLM's perspective and look-at view).

#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/render/MirrorMatrices.h"
#include "base/util/MatrixMath.h"

#include <gtest/gtest.h>

#define GLM_FORCE_DEPTH_NEGATIVE_ONE_TO_ONE
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>

namespace {

Matrix4 toMatrix4(const glm::mat4& m) {
    Matrix4 out;
    std::memcpy(out.m, glm::value_ptr(m), sizeof(out.m)); // both column-major
    return out;
}

TEST(MirrorMatricesTest, ReflectionMatchesGlmReflectAboutThePlane) {
    const glm::vec3 normal = glm::normalize(glm::vec3(0.3f, 0.8f, -0.5f));
    const struct {
        Plane plane;
    } planes[] = {{{0.0f, 1.0f, 0.0f, 0.0f}}, {{normal.x, normal.y, normal.z, -2.5f}}};
    const glm::vec3 points[] = {{1, 2, 3}, {-4, 0.5f, 7}, {0, -3, -1}};
    for (const auto& c : planes) {
        Matrix4 reflection;
        computeReflectionMatrix(c.plane, reflection);
        const glm::vec3 n(c.plane.nx, c.plane.ny, c.plane.nz);
        for (const glm::vec3& p : points) {
            const glm::vec3 expected = glm::reflect(p, n) - 2.0f * c.plane.d * n;
            Vector3 actual;
            transformPoint({p.x, p.y, p.z}, actual, reflection);
            EXPECT_NEAR(actual.x, expected.x, 1e-5f);
            EXPECT_NEAR(actual.y, expected.y, 1e-5f);
            EXPECT_NEAR(actual.z, expected.z, 1e-5f);
        }
        EXPECT_EQ(reflection[3], 0.0f);
        EXPECT_EQ(reflection[15], 1.0f);
    }
    Matrix4 ground;
    computeReflectionMatrix({0, 1, 0, 0}, ground);
    Vector3 mirrored;
    transformPoint({1, 2, 3}, mirrored, ground);
    EXPECT_EQ(mirrored.x, 1.0f);
    EXPECT_EQ(mirrored.y, -2.0f);
    EXPECT_EQ(mirrored.z, 3.0f);
}

TEST(MirrorMatricesTest, ObliqueNearPlanePassesThroughTheMirrorPlane) {
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 4.0f / 3.0f, 0.5f, 500.0f);
    const glm::mat4 view = glm::lookAt(glm::vec3(3, 10, 12), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    const SdlGLRenderDevice device;
    // The water plane y = 1, given by a point on it and its normal, either way up.
    for (const f32 normalY : {1.0f, -1.0f}) {
        Matrix4 oblique;
        computeObliqueProjection(toMatrix4(projection), {5, 1, -2}, toMatrix4(view),
                                 {0, normalY, 0}, device, oblique);
        glm::mat4 result;
        std::memcpy(glm::value_ptr(result), oblique.m, sizeof(oblique.m));
        for (const glm::vec3& p : {glm::vec3(0, 1, 0), glm::vec3(2, 1, -3), glm::vec3(-1, 1, 1)}) {
            const glm::vec4 clip = result * view * glm::vec4(p, 1.0f);
            EXPECT_NEAR(clip.z / clip.w, -1.0f, 1e-3f) << normalY;
        }
        // The camera's side of the plane is clipped away: a point above it lies before the
        // near plane.
        const glm::vec4 above = result * view * glm::vec4(0, 3, 0, 1.0f);
        EXPECT_LT(above.z / above.w, -1.0f);
    }
}

} // namespace
