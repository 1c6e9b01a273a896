/*
 * Checks the camera's stored values and cloning, the aiming step that moves a camera relative to a
 * target, and the placing of a node by a world matrix. Results are compared in world space, taken
 * from the node's world transform, because aiming has to hold under a moved, turned and scaled
 * parent too. Expected positions come from the formula given beside the cases, evaluated by hand
 * or with glm.
 */
#include "base/scene/Camera.h"
#include "base/util/MathTestSupport.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace {

Vector3 worldPosition(RawTransformGroup& node) {
    // The translation sits in elements 12 to 14 of the column-major matrix.
    const Matrix4& m = node.getWorldTransform();
    return {m[12], m[13], m[14]};
}

void expectVectorNear(const Vector3& actual, const Vector3& expected, f32 tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The rotation part of the world matrix.
glm::mat3 worldRotation(RawTransformGroup& node) {
    // The upper 3x3 part still contains the node's world scale, so an axis taken from it has to be
    // normalised before it serves as a direction.
    return glm::mat3(toGlm(node.getWorldTransform()));
}

} // namespace

// A negative near clip and a far clip of 0.5 are kept as given. A clone takes over the lens, the
// placement and the clip distance, but its eye separation and focal distance return to the
// defaults of 0.1 and 3.
TEST(CameraTest, ValuesAreStoredUncheckedAndCloneResetsStereo) {
    Camera camera("cam", 60.0f, -1.0f, 0.5f);
    EXPECT_TRUE(camera.hasClassBits(EntityClassCamera | EntityClassTransformGroup));
    EXPECT_EQ(camera.getScriptClassId(), 20u);
    EXPECT_EQ(camera.getFovy(), 60.0f);
    EXPECT_EQ(camera.getNearClip(), -1.0f);
    EXPECT_EQ(camera.getFarClip(), 0.5f);
    EXPECT_EQ(camera.getEyeSeparation(), 0.1f);
    EXPECT_EQ(camera.getFocalDistance(), 3.0f);

    camera.setFovy(45.0f);
    camera.setNearClip(0.1f);
    camera.setFarClip(500.0f);
    camera.setEyeSeparation(0.3f);
    camera.setFocalDistance(7.0f);
    camera.setTranslation({1, 2, 3});
    camera.setClipDistance(250.0f);

    Camera* const copy = camera.clone();
    EXPECT_STREQ(copy->getName(), "cam");
    EXPECT_EQ(copy->getFovy(), 45.0f);
    EXPECT_EQ(copy->getNearClip(), 0.1f);
    EXPECT_EQ(copy->getFarClip(), 500.0f);
    EXPECT_EQ(copy->getEyeSeparation(), 0.1f);
    EXPECT_EQ(copy->getFocalDistance(), 3.0f);
    expectVectorNear(copy->getTranslation(), {1, 2, 3}, 0.0f);
    EXPECT_EQ(copy->getClipDistance(), 250.0f);
    delete copy;
}

TEST(CameraTest, AimPullsTowardTargetAndStepsBackAlongZ) {
    struct Case {
        const char* what;
        Vector3 start;
        Vector3 target;
        f32 distance, factor, bias;
        Vector3 expected;
    };
    // s = factor · (bias + 0.00065 / L2²); P' = P − s·(P − target); then + distance · z.
    const f32 sFar = 0.5f * (0.0f + 0.00065f / (100.0f * 100.0f));
    // In the half pull, s is about 0.5 and x goes from 10 to 5. In the last case the squared
    // distance is 0.0002, below 0.001, so the pull is skipped and only the step of 2 along z is
    // applied.
    const Case cases[] = {
        {"s = 1 lands at target + distance·z", {0, 0, 10}, {0, 0, 0}, 4.0f, 1.0f, 1.0f, {0, 0, 4}},
        {"half pull", {10, 0, 0}, {0, 0, 0}, 0.0f, 1.0f, 0.5f, {5, 0, 0}},
        {"the near term grows as the camera nears",
         {10, 0, 0},
         {0, 0, 0},
         0.0f,
         0.5f,
         0.0f,
         {10.0f - sFar * 10.0f, 0, 0}},
        {"within sqrt(0.001) only the distance step",
         {0.01f, 0.01f, 0},
         {0, 0, 0},
         2.0f,
         1.0f,
         1.0f,
         {0.01f, 0.01f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Camera camera("cam", 60, 1, 100);
        camera.setTranslation(c.start);
        Camera::aim(&camera, c.target, c.distance, c.factor, c.bias);
        expectVectorNear(worldPosition(camera), c.expected, 1e-4f);
        // Aiming moves the camera but does not turn it towards the target.
        expectVectorNear(camera.getRotation(), {0, 0, 0}, 1e-6f);
    }
}

TEST(CameraTest, AimUnderRotatedParentKeepsWorldOrientation) {
    TransformGroup parent("parent");
    // The parent's scale is uniform, so the world axes stay perpendicular and the orientation can
    // be compared directly.
    parent.setTRS({5, 1, -2}, {0.3f, 1.1f, -0.4f}, {2, 2, 2});
    Camera* const camera = new Camera("cam", 60, 1, 100);
    parent.addChild(camera, AppendChildIndex);
    camera->setTRS({1, 2, 3}, {0.2f, -0.7f, 0.5f}, {1, 1, 1});
    const glm::mat3 before = worldRotation(*camera);
    // Taken before aiming, since this is the direction in which the camera steps back.
    const glm::vec3 zAxis = glm::normalize(before[2]);

    const Vector3 target = {3, -4, 8};
    Camera::aim(camera, target, 6.0f, 1.0f, 1.0f);

    const glm::mat3 after = worldRotation(*camera);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(after[c][r], before[c][r], 1e-4f) << c << "," << r;
    // Factor and bias of 1 make s practically 1, so the start position drops out and the camera
    // lands 6 units along its own z axis from the target.
    const glm::vec3 expected = toGlm(target) + 6.0f * zAxis;
    expectVectorNear(worldPosition(*camera), {expected.x, expected.y, expected.z}, 2e-3f);
}

// The wanted matrix has unit scale, yet the node keeps its own 3: only position and rotation are
// taken over.
TEST(CameraTest, SetWorldPlacementIgnoresScaleOfTheWantedMatrix) {
    TransformGroup node("node");
    node.setScale({3, 3, 3});
    glm::mat4 wanted = glm::translate(glm::mat4(1.0f), glm::vec3(7, 8, 9));
    // The rotation is multiplied on after the translation, which leaves (7, 8, 9) untouched and
    // allows the exact comparison below.
    wanted = glm::rotate(wanted, 0.6f, glm::vec3(0, 1, 0));
    setWorldPlacement(&node, fromGlm(wanted));
    expectVectorNear(node.getRotation(), {0, 0.6f, 0}, 1e-5f);
    expectVectorNear(node.getTranslation(), {7, 8, 9}, 0.0f);
    expectVectorNear(node.getScale(), {3, 3, 3}, 0.0f);
}
