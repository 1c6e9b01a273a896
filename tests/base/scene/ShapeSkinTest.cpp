// Skinned shapes: binding bones, the dual-quaternion constants against GLM, the bone-0
// listener, missing and deleted bones, the bone limit and the skinned bounding sphere.

// The dual quaternion extension is marked experimental in GLM.
#define GLM_ENABLE_EXPERIMENTAL

#include "base/render/Shader.h"
#include "support/RecordingLogSink.h"
#include "ShapeFixtures.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/dual_quaternion.hpp>

#include <cstring>
#include <memory>

namespace {

constexpr u16 BlendBase = 20;

glm::mat4 toGlm(const Matrix4& m) {
    return glm::make_mat4(m.m);
}

// The eight floats of a GLM dual quaternion in upload order: real w, x, y, z, dual w, x, y, z.
std::array<f32, 8> uploadOrder(const glm::dualquat& dq) {
    return {dq.real.w, dq.real.x, dq.real.y, dq.real.z, dq.dual.w, dq.dual.x, dq.dual.y, dq.dual.z};
}

class ShapeSkinTest : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        shader.blendMatrices = BlendBase;
    }

    TransformGroup* addBone(const Vector3& translation, const Vector3& rotation = {0, 0, 0}) {
        auto* const bone = new TransformGroup("bone");
        bone->setTRS(translation, rotation, {1.0f, 1.0f, 1.0f});
        root.addChild(bone, AppendChildIndex);
        return bone;
    }
    BkShape* addSkinnedShape() { return addShape(makeMeshGeometry(VertexFormatSkinning)); }

    // The registers written by one upload, eight floats per bone.
    std::vector<std::array<f32, 8>> upload(const BkShape& shape) {
        context.device.parameterWrites.clear();
        BkShape::setSkinningShaderConstants(context.camera, shape, shader);
        const auto& writes = context.device.parameterWrites;
        std::vector<std::array<f32, 8>> bones(writes.size() / 2);
        for (u32 i = 0; i < writes.size(); ++i) {
            EXPECT_FALSE(writes[i].fragment);
            EXPECT_EQ(writes[i].index, BlendBase + i);
            std::copy(writes[i].value.begin(), writes[i].value.end(), bones[i / 2].begin() + 4 * (i % 2));
        }
        return bones;
    }

    DrawContext context;
    Shader shader;
};

TEST_F(ShapeSkinTest, ConstantsAreIdentityRightAfterBinding) {
    BkShape* const shape = addSkinnedShape();
    RawTransformGroup* bones[] = {addBone({0, 0, 0}), addBone({1, 0, 0})};
    shape->setSkinBones(bones, 2);
    ASSERT_EQ(shape->getSkin()->getBoneCount(), 2u);
    const std::array<f32, 8> identity = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(upload(*shape), (std::vector<std::array<f32, 8>>{identity, identity}));

    // A program without "blendMatrices" gets nothing.
    shader.blendMatrices = ShaderHandleAbsent;
    EXPECT_TRUE(upload(*shape).empty());
}

TEST_F(ShapeSkinTest, ConstantsMatchGlmDualQuaternions) {
    BkShape* const shape = addSkinnedShape();
    TransformGroup* const bones[] = {addBone({1, 2, 3}, {0.3f, -0.2f, 0.1f}),
                                     addBone({-4, 0, 2}, {0, 2.5f, 0}),
                                     addBone({0, 5, 0}, {3.1f, 0.4f, -1.2f})};
    std::vector<glm::mat4> bind;
    for (TransformGroup* bone : bones) bind.push_back(toGlm(bone->getWorldTransform()));
    RawTransformGroup* const list[] = {bones[0], bones[1], bones[2]};
    shape->setSkinBones(list, 3);

    const Vector3 poses[][2] = {{{2, 2, 3}, {0.5f, 0.1f, 0.1f}},
                                {{-4, 1, 0}, {0, -2.9f, 0.7f}},
                                {{7, -5, 1}, {1.0f, 2.0f, 3.0f}}};
    for (u32 i = 0; i < 3; ++i) bones[i]->setTRS(poses[i][0], poses[i][1], {1, 1, 1});
    const auto uploaded = upload(*shape);
    ASSERT_EQ(uploaded.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const glm::mat4 skin = toGlm(bones[i]->getWorldTransform()) * glm::inverse(bind[i]);
        const glm::quat rotation = glm::quat_cast(glm::mat3(skin));
        std::array<f32, 8> expected = uploadOrder(glm::dualquat(rotation, glm::vec3(skin[3])));
        // q and −q are the same rotation.
        if (expected[0] * uploaded[i][0] + expected[1] * uploaded[i][1] +
                expected[2] * uploaded[i][2] + expected[3] * uploaded[i][3] < 0)
            for (f32& v : expected) v = -v;
        for (u32 k = 0; k < 8; ++k) EXPECT_NEAR(uploaded[i][k], expected[k], 2e-5f) << k;
    }
}

TEST_F(ShapeSkinTest, OnlyBoneZeroDirtiesTheBounds) {
    BkShape* const shape = addSkinnedShape();
    TransformGroup* const first = addBone({0, 0, 0});
    TransformGroup* const second = addBone({1, 0, 0});
    RawTransformGroup* const bones[] = {first, second};
    shape->setSkinBones(bones, 2);
    drain();
    const Vector3 centre = shape->getWorldBoundingSphere().centre;

    second->setTranslation({9, 0, 0});
    EXPECT_FALSE(shape->hasFlags(NodeFlagBoundsDirty));
    EXPECT_EQ(timesPending(shape), 0u);

    first->setTranslation({0, 0, 5});
    EXPECT_TRUE(shape->hasFlags(NodeFlagBoundsDirty));
    EXPECT_EQ(timesPending(shape), 1u);
    drain();
    // The sphere follows bone 0's skin matrix.
    EXPECT_FLOAT_EQ(shape->getWorldBoundingSphere().centre.z, centre.z + 5.0f);
    EXPECT_FLOAT_EQ(shape->getWorldBoundingSphere().centre.x, centre.x);

    // Re-bound to other bones, the old bone 0 is no longer listened to.
    RawTransformGroup* const others[] = {second, first};
    shape->setSkinBones(others, 2);
    drain();
    first->setTranslation({0, 0, 0});
    EXPECT_FALSE(shape->hasFlags(NodeFlagBoundsDirty));
    second->setTranslation({3, 0, 0});
    EXPECT_TRUE(shape->hasFlags(NodeFlagBoundsDirty));
}

TEST_F(ShapeSkinTest, MissingOrDeletedBoneUnskins) {
    struct Case {
        const char* what;
        bool deleteInstead;
    };
    for (const Case c : {Case{"null bone", false}, Case{"deleted bone", true}}) {
        SCOPED_TRACE(c.what);
        BkShape* const shape = addSkinnedShape();
        TransformGroup* const first = addBone({0, 0, 0});
        TransformGroup* const second = addBone({1, 0, 0});
        RawTransformGroup* bones[] = {first, c.deleteInstead ? second : nullptr};
        shape->setSkinBones(bones, 2);
        if (c.deleteInstead) {
            EXPECT_TRUE(shape->isSkinned());
            drain();
            delete second;
            EXPECT_TRUE(shape->hasFlags(NodeFlagBoundsDirty));
        }
        EXPECT_FALSE(shape->isSkinned());
        EXPECT_EQ(shape->getSkin(), nullptr);
        EXPECT_TRUE(upload(*shape).empty());
        // Neither bone is listened to any more: moving or deleting them touches nothing.
        drain();
        first->setTranslation({4, 0, 0});
        EXPECT_FALSE(shape->hasFlags(NodeFlagBoundsDirty));
        delete first;
        if (!c.deleteInstead) delete second;
        delete shape;
    }
}

TEST_F(ShapeSkinTest, BonesOutliveOrPrecedeTheShape) {
    // A shape deleted before its bones leaves no listener behind.
    BkShape* const shape = addSkinnedShape();
    TransformGroup* const bone = addBone({0, 0, 0});
    RawTransformGroup* bones[] = {bone, bone};
    shape->setSkinBones(bones, 2);
    delete shape;
    bone->setTranslation({1, 0, 0});
    delete bone;

    // A shape below its own bone, deleted with it.
    TransformGroup* const parent = addBone({0, 0, 0});
    BkShape* const child = addShape(makeMeshGeometry(VertexFormatSkinning), parent);
    RawTransformGroup* own[] = {parent};
    child->setSkinBones(own, 1);
    delete parent;
    EXPECT_TRUE(pending().empty());
}

TEST_F(ShapeSkinTest, MoreThanSixtyBonesWarnAndUploadSixty) {
    BkShape* const shape = addSkinnedShape();
    TransformGroup* const bone = addBone({0, 0, 0});
    std::vector<RawTransformGroup*> bones(61, bone);
    RecordingLogSink log;
    shape->setSkinBones(bones.data(), 61);
    EXPECT_EQ(log.joined(), "Warning: Max bones per skinned mesh limit exceeded\n");
    EXPECT_EQ(shape->getSkin()->getBoneCount(), 61u);
    EXPECT_EQ(upload(*shape).size(), 60u);
}

TEST_F(ShapeSkinTest, BindingNeedsASkinnedMeshAndEmptyListsKeepTheFlag) {
    TransformGroup* const bone = addBone({0, 0, 0});
    RawTransformGroup* bones[] = {bone};

    // A skinned geometry without a source mesh binds nothing.
    BkShape* const noMesh = addShape(new SphereGeometry(1.0f, GeometryHasSkinning));
    noMesh->setSkinBones(bones, 1);
    ASSERT_TRUE(noMesh->isSkinned());
    EXPECT_EQ(noMesh->getSkin()->getBoneCount(), 0u);

    // An unskinned shape ignores a bind.
    BkShape* const plain = addShape(makeMeshGeometry(0));
    plain->setSkinBones(bones, 1);
    EXPECT_EQ(plain->getSkin(), nullptr);

    // The tree cloner binds none first; the clone of a bound shape is bound to what it gets.
    BkShape* const shape = addSkinnedShape();
    shape->setSkinBones(bones, 1);
    const std::unique_ptr<BkShape> unbound(shape->clone("copy", nullptr, 0, false));
    EXPECT_TRUE(unbound->isSkinned());
    EXPECT_EQ(unbound->getSkin()->getBoneCount(), 0u);
    const std::unique_ptr<BkShape> bound(shape->clone("copy", bones, 1, false));
    EXPECT_EQ(bound->getSkin()->getBoneCount(), 1u);

    // Without bones the sphere is placed as for an unskinned shape.
    unbound->setTranslation({0, 7, 0});
    unbound->updateWorldBoundingSphere();
    shape->updateWorldBoundingSphere();
    EXPECT_FLOAT_EQ(unbound->getWorldBoundingSphere().centre.y,
                    shape->getWorldBoundingSphere().centre.y + 7.0f);

    // A new geometry keeps the record but drops the bones.
    shape->setGeometry(makeMeshGeometry(VertexFormatSkinning));
    ASSERT_NE(shape->getSkin(), nullptr);
    EXPECT_EQ(shape->getSkin()->getBoneCount(), 0u);
    bone->setTranslation({2, 0, 0});
    delete bone;
    EXPECT_FALSE(bound->isSkinned());
}

} // namespace
