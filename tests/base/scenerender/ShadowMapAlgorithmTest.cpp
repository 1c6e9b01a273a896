// The light matrices of shadow maps: every caster point that a directional light's map must
// hold lands in the unit cube, the warped fit against GLM, the fall-backs, and spot lights
// against GLM.

#include "base/scenerender/ShadowMapAlgorithm.h"
#include "base/render/CameraState.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/render/RenderState.h"
#include "base/scene/LightSource.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"
#include "base/util/VectorMath.h"
#include "../util/MathTestSupport.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Compares the flat arrays element by element, so both matrices must be stored column by column.
// The tolerance is absolute; callers with large elements scale it themselves.
void expectMatrixNear(const Matrix4& actual, const glm::mat4& expected, f32 tolerance) {
    const f32* const e = glm::value_ptr(expected);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], e[i], tolerance) << "element " << i;
}

// Builds a camera and lights for the algorithm without a scene or a device. Lights and records sit
// behind unique_ptr, so the reference that light() returns and the light pointer inside a record
// stay good while the vectors grow.
class ShadowMapAlgorithmTest : public ::testing::Test {
protected:
    // The camera at eye looking along direction, 60 degrees, aspect 4:3, from 1 to 500.
    void placeCamera(const Vector3& eye, const Vector3& direction) {
        const glm::mat4 view =
            glm::lookAt(toGlm(eye), toGlm(eye) + toGlm(direction), glm::vec3(0, 1, 0));
        glmView = view;
        std::copy(glm::value_ptr(view), glm::value_ptr(view) + 16, camera.viewMatrix.m);
        invertAffineMatrix(camera.viewMatrix, camera.cameraMatrix);
        buildPerspectiveMatrix(camera.projectionMatrix, 60.0f, 4.0f / 3.0f, 1.0f, 500.0f);
        // The factors stand in the order in which they are applied, view first and then
        // projection, the reverse of how GLM writes the product. The frustum is taken from the
        // result, so this has to come before it.
        multiplyMatrix4x4(camera.viewMatrix, camera.projectionMatrix, camera.viewProjectionMatrix);
        camera.frustum.setFromMatrix(camera.viewProjectionMatrix);
        camera.update();
    }
    // A light at position shining along direction (its world matrix's −z axis).
    LightRenderRecord& light(u32 type, const Vector3& position, Vector3 direction,
                             bool perspective = false) {
        LightSourceDesc desc;
        desc.type = type;
        desc.range = 60.0f;
        desc.coneAngle = 50.0f;
        desc.shadowFarDistance = 80.0f;
        desc.shadowExtrusionDistance = 200.0f;
        desc.shadowPerspective = perspective;
        desc.shadowPerspectiveParameter = 5.0f;
        lights.push_back(std::make_unique<LightSource>("light", desc));
        records.push_back(std::make_unique<LightRenderRecord>());
        LightRenderRecord& record = *records.back();
        record.light = lights.back().get();
        normalizeVector3(direction);
        Matrix4& m = record.worldMatrix;
        setIdentityMatrix4x4(m);
        const Vector3 z = direction * -1.0f;
        // The helper must not be nearly parallel to z, or the cross product shrinks towards zero
        // and cannot be normalized. A light shining straight down has z = {0, 1, 0}, so the helper
        // is {1, 0, 0}, which gives x = {0, 0, 1} and y = {1, 0, 0}.
        const Vector3 helper = std::fabs(z.y) < 0.9f ? Vector3{0, 1, 0} : Vector3{1, 0, 0};
        Vector3 x = crossProduct(helper, z);
        normalizeVector3(x);
        const Vector3 y = crossProduct(z, x);
        const Vector3 columns[4] = {x, y, z, position};
        // Column c starts at element 4 * c, so the position lands in elements 12 to 14. The fourth
        // element of each column keeps its value from the identity matrix.
        for (u32 c = 0; c < 4; ++c) {
            m[4 * c] = columns[c].x;
            m[4 * c + 1] = columns[c].y;
            m[4 * c + 2] = columns[c].z;
        }
        return record;
    }

    RenderState state{nullptr, nullptr};
    CameraState camera{state};
    glm::mat4 glmView{1.0f};
    std::vector<std::unique_ptr<LightSource>> lights;
    std::vector<std::unique_ptr<LightRenderRecord>> records;
    // Boxes are in camera space, where the view runs along −z: this one lies 10 to 30 units ahead
    // wherever placeCamera puts the eye.
    const std::vector<BoundingAxisAlignedBox> someBoxes = {
        BoundingAxisAlignedBox({-5, -5, -30}, {5, 5, -10})};
};

// One to six boxes in front of the camera, near it and far out, so that the nearest point
// of a split lies anywhere in it.
std::vector<BoundingAxisAlignedBox> randomCasters(std::mt19937& random) {
    std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<f32> fraction(0.0f, 1.0f);
    std::vector<BoundingAxisAlignedBox> casters;
    // n is drawn once, in the loop's initializer, and lies between 1 and 6. Centres have z from -2
    // to about -122 and half sizes go up to 20.5, so a near box can reach behind the camera, to z
    // = 18.5 at most.
    for (u32 i = 0, n = 1 + random() % 6; i < n; ++i) {
        const Vector3 centre = {unit(random) * 60.0f, unit(random) * 30.0f,
                                -2.0f - fraction(random) * 120.0f};
        const Vector3 half = {0.5f + fraction(random) * 20.0f, 0.5f + fraction(random) * 20.0f,
                              0.5f + fraction(random) * 20.0f};
        casters.emplace_back(centre - half, centre + half);
    }
    return casters;
}

TEST_F(ShadowMapAlgorithmTest, EveryCasterPointLandsInTheUnitCube) {
    std::mt19937 random(40);
    std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<f32> fraction(0.0f, 1.0f);
    u32 checkedPoints = 0, warped = 0;
    for (u32 scene = 0; scene < 200; ++scene) {
        Vector3 view = {unit(random), unit(random) * 0.5f, unit(random)};
        // A view of almost no length has no usable direction for the look-at, so it is replaced.
        if (lengthSquared(view) < 0.01f) view = {0, 0, -1};
        placeCamera({unit(random) * 50.0f, 5.0f + fraction(random) * 20.0f, unit(random) * 50.0f},
                    view);
        Vector3 direction = {unit(random), -0.2f - fraction(random), unit(random)};
        if (scene % 10 == 0) direction = view; // along the view: never warped
        const LightRenderRecord& record =
            light(LightTypeDirectional, {0, 0, 0}, direction, scene % 3 != 0);
        const std::vector<BoundingAxisAlignedBox> casters = randomCasters(random);
        const u32 splits = 1 + random() % 4;
        for (u32 split = 0; split < splits; ++split) {
            // The splits cut the 80 units of shadow distance evenly, but the first begins at the
            // camera's near plane of 1 and not at 0. With four splits the ranges are 1 to 20, 20
            // to 40, 40 to 60 and 60 to 80.
            const f32 splitNear = split == 0 ? 1.0f : 80.0f * static_cast<f32>(split) / splits;
            const f32 splitFar = 80.0f * static_cast<f32>(split + 1) / splits;
            Matrix4 lightView, lightProjection;
            f32 depthRange = 0.0f;
            ShadowMapAlgorithm().computeLightMatrices(camera, someBoxes, casters, record, splitNear,
                                                      splitFar, lightView, lightProjection,
                                                      depthRange);
            warped += depthRange > 1.0f ? 1 : 0;
            std::vector<Vector3> points;
            ShadowMapAlgorithm::collectCasterPoints(camera, casters, record, splitNear, splitFar,
                                                    points);
            Matrix4 whole;
            // Collected points are in camera space, so they go through the camera's world matrix
            // first, then the light's view and projection. The second product writes into its own
            // first factor and relies on multiplyMatrix4x4 allowing that.
            multiplyMatrix4x4(camera.cameraMatrix, lightView, whole);
            multiplyMatrix4x4(whole, lightProjection, whole);
            for (const Vector3& p : points) {
                Vector3 clip;
                transformPointProjective(p, clip, whole);
                // The outermost points of a fit land on -1 or 1 themselves, so the bound leaves a
                // little room for rounding.
                for (const f32 c : {clip.x, clip.y, clip.z})
                    ASSERT_LE(std::fabs(c), 1.002f) << "scene " << scene << " split " << split;
                ++checkedPoints;
            }
        }
    }
    // A split without casters checks nothing, so these totals make sure that the loops tested
    // enough points and warped often enough to mean something.
    EXPECT_GT(checkedPoints, 1000u);
    EXPECT_GT(warped, 20u);
}

// A directional light's matrices computed again with GLM from the points the engine
// collected: the light look-at, the turn that puts depth on y, the look along the view,
// the warp (distance n, eye, far distance f) and the unit-cube fit. The fit alone maps the
// points into the cube whatever n, f and the eye are, so the matrix itself is compared.
struct WarpReference {
    glm::mat4 view;
    glm::mat4 projection;
    f32 n = 0.0f;
    f32 f = 0.0f;
    glm::vec3 eye{0.0f};
};

// Callers multiply this by a relative tolerance. The comparison ignores signs but returns the
// signed element, hence the outer fabs: of -50 and 3 it picks -50 and gives 50.
f32 largestElement(const glm::mat4& m) {
    const f32* const e = glm::value_ptr(m);
    return std::fabs(*std::max_element(e, e + 16, [](f32 a, f32 b) {
        return std::fabs(a) < std::fabs(b);
    }));
}

glm::vec3 projectPoint(const glm::mat4& m, const glm::vec3& p) {
    const glm::vec4 q = m * glm::vec4(p, 1.0f);
    return glm::vec3(q) / q.w;
}

void boxThrough(const std::vector<Vector3>& points, const glm::mat4& m, glm::vec3& lo,
                glm::vec3& hi) {
    // The box starts inside out, so the first point sets both corners. Without points it would
    // stay that way, which is why the caller skips empty lists.
    lo = glm::vec3(std::numeric_limits<f32>::max());
    hi = -lo;
    for (const Vector3& p : points) {
        const glm::vec3 q = projectPoint(m, toGlm(p));
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
}

WarpReference warpedReference(const glm::mat4& cameraView, f32 cameraNear,
                              const glm::vec3& lightDirection, const LightSourceDesc& light,
                              const std::vector<Vector3>& points) {
    // The inverse of the view holds the camera's axes in world space: column 3 is the eye, column
    // 1 its up, and column 2 points backwards, hence the minus for the view direction.
    const glm::mat4 cameraWorld = glm::inverse(cameraView);
    const glm::vec3 eye(cameraWorld[3]), up(cameraWorld[1]);
    const glm::vec3 viewDirection = -glm::normalize(glm::vec3(cameraWorld[2]));
    const glm::vec3 l = glm::normalize(lightDirection);
    WarpReference r;
    r.view = glm::lookAt(eye, eye + l, std::fabs(glm::dot(up, l)) >= 0.9f ? viewDirection : up);
    const glm::mat4 toLight = r.view * cameraWorld;
    // Flipping z and then turning by 90 degrees about x swaps y and z: (1, 2, -5) becomes (1, 2,
    // 5) and then (1, -5, 2). Depth along the light now lies on y, which leaves z free for the
    // warp.
    const glm::mat4 depthOnY = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), {1, 0, 0});
    glm::mat4 p = depthOnY * glm::scale(glm::mat4(1.0f), {1, 1, -1});
    glm::vec3 forward(p * r.view * glm::vec4(viewDirection, 0.0f));
    // Dropping y leaves the part of the view direction that runs across the light. If almost
    // nothing is left, the view runs along the light and −z is used, which makes the look-at below
    // an identity.
    forward.y = 0.0f;
    forward = glm::dot(forward, forward) <= 0.001f ? glm::vec3(0, 0, -1) : glm::normalize(forward);
    p = glm::lookAt(glm::vec3(0.0f), forward, glm::vec3(0, 1, 0)) * p;

    // The camera looks along −z, so the nearest point has the largest z. With a near plane of 1, a
    // shadow distance of 80, a parameter of 5 and a nearest z of -10, n is (8.94 + 10) * 5, about
    // 94.7.
    f32 nearestZ = points[0].z;
    for (const Vector3& q : points)
        nearestZ = std::max(nearestZ, q.z);
    r.n = (std::sqrt(cameraNear * light.shadowFarDistance) + std::fabs(nearestZ)) *
          light.shadowPerspectiveParameter;
    glm::vec3 lo, hi;
    boxThrough(points, p * toLight, lo, hi);
    // The eye is centred on the box in x and y and stands n in front of its nearest face, so the
    // box fills the depth from n to f exactly. The frustum's window of -1 to 1 need not match the
    // box, as the fit below rescales it.
    r.eye = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, hi.z + r.n};
    r.f = std::fabs(hi.z - lo.z) + r.n;
    p = glm::frustum(-1.0f, 1.0f, -1.0f, 1.0f, r.n, r.f) * glm::translate(glm::mat4(1.0f), -r.eye) * p;

    boxThrough(points, p * toLight, lo, hi);
    // Scales first and shifts afterwards, so that lo goes to -1 and hi to 1. With lo = 2 and hi =
    // 6 the scale is 0.5 and the shift -2: 2 becomes -1 and 6 becomes 1.
    p = glm::scale(glm::translate(glm::mat4(1.0f), -(hi + lo) / (hi - lo)), 2.0f / (hi - lo)) * p;
    r.projection = glm::rotate(glm::mat4(1.0f), glm::radians(-90.0f), {1, 0, 0}) * p;
    return r;
}

TEST_F(ShadowMapAlgorithmTest, TheWarpMatchesGlmFromTheSameCollectedPoints) {
    std::mt19937 random(65);
    std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<f32> fraction(0.0f, 1.0f);
    u32 compared = 0;
    for (u32 scene = 0; scene < 60; ++scene) {
        const Vector3 view = {unit(random), -0.1f - fraction(random) * 0.4f, unit(random)};
        placeCamera({unit(random) * 50.0f, 5.0f + fraction(random) * 20.0f, unit(random) * 50.0f},
                    view);
        const Vector3 direction = {unit(random), -0.2f - fraction(random), unit(random)};
        const LightRenderRecord& record = light(LightTypeDirectional, {0, 0, 0}, direction, true);
        const std::vector<BoundingAxisAlignedBox> casters = randomCasters(random);
        const f32 splitNear = scene % 2 == 0 ? 1.0f : 10.0f + fraction(random) * 30.0f;
        const f32 splitFar = splitNear + 10.0f + fraction(random) * 60.0f;
        Matrix4 lightView, lightProjection;
        f32 depthRange = 0.0f;
        ShadowMapAlgorithm().computeLightMatrices(camera, someBoxes, casters, record, splitNear,
                                                  splitFar, lightView, lightProjection, depthRange);
        std::vector<Vector3> points;
        ShadowMapAlgorithm::collectCasterPoints(camera, casters, record, splitNear, splitFar,
                                                points);
        // Without points the algorithm keeps its initial matrices and the reference has no box to
        // fit. The count at the end makes sure that enough scenes were left.
        if (points.empty()) continue;
        const WarpReference r = warpedReference(glmView, 1.0f, toGlm(direction),
                                                record.light->getSettings(), points);
        SCOPED_TRACE(testing::Message() << "scene " << scene << ": n " << r.n << ", f " << r.f
                                        << ", eye (" << r.eye.x << ", " << r.eye.y << ", "
                                        << r.eye.z << ")");
        // Tolerances grow with the values compared, since float rounding does too. The projection
        // gets more room because it is a longer chain of products and divisions.
        EXPECT_NEAR(depthRange, r.f, r.f * 1e-5f);
        expectMatrixNear(lightView, r.view, largestElement(r.view) * 1e-5f);
        expectMatrixNear(lightProjection, r.projection, largestElement(r.projection) * 2e-4f);
        ++compared;
    }
    EXPECT_GT(compared, 40u);
}

TEST_F(ShadowMapAlgorithmTest, TheWarpIsLeftOutAlongTheViewAndWithoutTheFlag) {
    placeCamera({0, 10, 0}, {0, -0.3f, -1});
    Vector3 along = {0, -0.3f, -1};
    normalizeVector3(along);
    struct Case {
        Vector3 direction;
        bool perspective;
        bool warped;
    };
    for (const Case c : {Case{{0.3f, -1, -0.2f}, true, true}, Case{along, true, false},
                         Case{{0.3f, -1, -0.2f}, false, false}}) {
        const LightRenderRecord& record =
            light(LightTypeDirectional, {}, c.direction, c.perspective);
        Matrix4 view, projection;
        f32 depthRange = 0.0f;
        ShadowMapAlgorithm().computeLightMatrices(camera, someBoxes, someBoxes, record, 1.0f, 80.0f,
                                                  view, projection, depthRange);
        EXPECT_EQ(depthRange > 1.0f, c.warped) << depthRange;
        if (!c.warped) {
            EXPECT_EQ(depthRange, 1.0f);
        }
    }
}

TEST_F(ShadowMapAlgorithmTest, EmptyListsKeepTheInitialMatrices) {
    placeCamera({3, 10, 4}, {0, -0.3f, -1});
    const Vector3 direction = {0.3f, -1.0f, -0.2f};
    const LightRenderRecord& record = light(LightTypeDirectional, {}, direction, true);
    const std::vector<BoundingAxisAlignedBox> none;
    Vector3 unit = direction;
    normalizeVector3(unit);
    // The light's direction and the camera's up have a dot product of about -0.85 here, inside the
    // limit of 0.9, so up serves for the look-at and the view direction does not step in.
    const glm::mat4 expectedView =
        glm::lookAt(glm::vec3(3, 10, 4), glm::vec3(3, 10, 4) + toGlm(unit), toGlm(camera.up));
    const glm::mat4 expectedProjection = glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, -1));
    const std::vector<BoundingAxisAlignedBox> far = {
        BoundingAxisAlignedBox({-5, -5, -900}, {5, 5, -800})}; // outside every split
    struct Case {
        const std::vector<BoundingAxisAlignedBox>* receivers;
        const std::vector<BoundingAxisAlignedBox>* casters;
    };
    // No receivers, no casters, and casters that begin 800 units away while the split ends at 80
    // must all give the same result. depthRange starts at 0, so the 1 checked below has to be
    // written by the call.
    for (const Case c :
         {Case{&none, &someBoxes}, Case{&someBoxes, &none}, Case{&someBoxes, &far}}) {
        Matrix4 view, projection;
        f32 depthRange = 0.0f;
        ShadowMapAlgorithm().computeLightMatrices(camera, *c.receivers, *c.casters, record, 1.0f,
                                                  80.0f, view, projection, depthRange);
        expectMatrixNear(view, expectedView, 1e-4f);
        expectMatrixNear(projection, expectedProjection, 0.0f);
        EXPECT_EQ(depthRange, 1.0f);
    }
}

TEST_F(ShadowMapAlgorithmTest, SpotLightsLookAlongTheirConeAsGlmDoes) {
    placeCamera({0, 2, 0}, {0, 0, -1});
    struct Case {
        Vector3 direction;
        glm::vec3 up; // the camera's up, or its view direction when up is nearly along the light
    };
    // The first direction has a unit y of about -0.33, so the camera's up can be used. The second
    // is almost straight down, with a y of about -0.995, and the camera's view direction {0, 0,
    // -1} replaces it.
    for (const Case c : {Case{{1, -0.5f, -1}, {0, 1, 0}}, Case{{0.1f, -1, 0}, {0, 0, -1}}}) {
        const Vector3 position = {4, 12, -7};
        const LightRenderRecord& record = light(LightTypeSpot, position, c.direction);
        Matrix4 view, projection;
        f32 depthRange = 0.0f;
        ShadowMapAlgorithm().computeLightMatrices(camera, someBoxes, someBoxes, record, 1.0f, 80.0f,
                                                  view, projection, depthRange);
        Vector3 unit = c.direction;
        normalizeVector3(unit);
        expectMatrixNear(view, glm::lookAt(toGlm(position), toGlm(position) + toGlm(unit), c.up),
                         1e-4f);
        // The cone angle of 50 is the full field of view and the light's range of 60 the far
        // plane. A spot light reports that range as its depth range, unlike an unwarped
        // directional light, which reports 1.
        expectMatrixNear(projection, glm::perspective(glm::radians(50.0f), 1.0f, 0.2f, 60.0f),
                         1e-5f);
        EXPECT_EQ(depthRange, 60.0f);
    }
}

} // namespace
