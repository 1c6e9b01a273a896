// The render context reads the render state and the view's camera as they are at the moment
// of asking, and derives the object's matrices once per object; glm is the reference for the
// matrices.

#include "base/render/RenderContext.h"
#include "base/render/SubsetDrawArgs.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the sixteen floats as glm stores them, column by column, so elements 12 to 14 hold the
// translation. The test that writes world[12] depends on this order.
Matrix4 toMatrix(const glm::mat4& m) {
    Matrix4 out;
    std::memcpy(&out[0], glm::value_ptr(m), sizeof(f32) * 16);
    return out;
}

// Compares element by element with an absolute tolerance of 1e-4, because both sides reach their
// values through different float arithmetic. The label and the index tell a failing matrix and
// element apart.
void expectNear(const Matrix4& actual, const glm::mat4& expected, const char* what) {
    const f32* e = glm::value_ptr(expected);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], e[i], 1e-4f) << what << " element " << i;
}

const glm::mat4 View = glm::lookAt(glm::vec3(3, 4, 5), glm::vec3(0, 1, 0), glm::vec3(0, 1, 0));
// Translation, rotation and uneven scale together: an inverse that merely transposed the rotation
// part would not match glm here.
const glm::mat4 FirstWorld =
    glm::scale(glm::rotate(glm::translate(glm::mat4(1), glm::vec3(10, -2, 7)), 0.7f,
                           glm::normalize(glm::vec3(1, 2, 3))),
               glm::vec3(2, 1, 0.5f));
const glm::mat4 SecondWorld = glm::translate(glm::mat4(1), glm::vec3(-4, 0, 1));

} // namespace

TEST(RenderContextTest, ReadsTheStateAndTheViewAsTheyAreNow) {
    RenderState state(nullptr, nullptr);
    CameraState camera(state);
    camera.viewportWidth = 320;
    camera.viewportHeight = 200;
    camera.cameraMatrix = toMatrix(glm::translate(glm::mat4(1), glm::vec3(1, 2, 3)));
    camera.update();
    const SubsetDrawArgs args{12.5f, 0, &camera};
    const RenderContext context = args.getContext();

    EXPECT_EQ(context.getDevice(), nullptr);
    EXPECT_EQ(context.getTargetWidth(), 320u);
    EXPECT_EQ(context.getTargetHeight(), 200u);
    // The camera matrix is a pure translation by (1, 2, 3), so the position's z is 3 and the axes
    // stay unit vectors.
    EXPECT_EQ(context.getCameraPosition().z, 3.0f);
    EXPECT_EQ(context.getCameraZAxis().z, 1.0f);
    EXPECT_EQ(context.getCameraRight().x, 1.0f);
    EXPECT_EQ(context.getCameraUp().y, 1.0f);

    // The context already exists when these fields change, so it passes only if it reads through
    // to the state and the camera instead of holding copies.
    ++state.frameStamp;
    state.stereoRendering = true;
    state.fullDetail = true;
    camera.viewportWidth = 640;
    // The statistic comes back as a reference, so adding through the const context changes the
    // state's own counter.
    context.statistic(StatRenderedTriangles) += 7;
    EXPECT_EQ(context.getFrameNumber(), 1u);
    EXPECT_TRUE(context.isStereo());
    EXPECT_TRUE(context.isFullDetail());
    EXPECT_EQ(context.getTargetWidth(), 640u);
    EXPECT_EQ(state.statistics[StatRenderedTriangles], 7u);
    EXPECT_EQ(&context.renderTexture(3), &state.renderTextures[3]);
    EXPECT_EQ(&context.getCamera(), &camera);
}

TEST(RenderContextTest, DerivesTheObjectsMatricesOncePerObject) {
    RenderState state(nullptr, nullptr);
    CameraState camera(state);
    camera.viewMatrix = toMatrix(View);
    const RenderContext context(camera);
    for (const glm::mat4& world : {FirstWorld, SecondWorld}) {
        const Matrix4 worldMatrix = toMatrix(world);
        // The second round fails if matrices derived for the first object survive this call. The
        // camera keeps the address, so worldMatrix must outlive the queries below.
        camera.setModelMatrix(&worldMatrix);
        EXPECT_EQ(&context.getWorldMatrix(), &worldMatrix);
        expectNear(context.getInverseWorldMatrix(), glm::inverse(world), "inverse world");
        expectNear(context.getViewWorldMatrix(), View * world, "view x world");
        expectNear(context.getInverseViewWorldMatrix(), glm::inverse(View * world),
                   "inverse view x world");
    }
    // Kept until the object changes: a matrix changed behind the camera's back is not seen.
    Matrix4 world = toMatrix(FirstWorld);
    camera.setModelMatrix(&world);
    const Matrix4 before = context.getViewWorldMatrix();
    // Moves x from 10 to 110 after the product has been derived; the byte comparison below proves
    // that the kept result is returned untouched.
    world[12] += 100.0f;
    EXPECT_EQ(std::memcmp(&before, &context.getViewWorldMatrix(), sizeof(Matrix4)), 0);
    // Passing the same address again still counts as a new object, so the derived matrices are
    // computed afresh.
    camera.setModelMatrix(&world);
    EXPECT_NE(std::memcmp(&before, &context.getViewWorldMatrix(), sizeof(Matrix4)), 0);
    // A matrix without inverse gives the identity.
    const Matrix4 flat = toMatrix(glm::scale(glm::mat4(1), glm::vec3(1, 0, 1)));
    // The zero scale in y makes the determinant zero, so there is nothing to invert.
    camera.setModelMatrix(&flat);
    expectNear(context.getInverseWorldMatrix(), glm::mat4(1), "singular");
}
