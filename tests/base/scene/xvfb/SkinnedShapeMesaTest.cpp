// A skinned shape on the OpenGL device over Mesa: a bent two-bone arm drawn through the
// material's skinning variant with the shape's dual-quaternion constants covers the same
// pixels as the same arm skinned on the CPU with GLM and drawn unskinned.

// The dual quaternion extension is marked experimental in GLM.
#define GLM_ENABLE_EXPERIMENTAL

#include "../MeshFixtures.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/app/EngineManager.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialRenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/util/MatrixMath.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ShaderSourceCheck.h"
#include "support/TempDir.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/dual_quaternion.hpp>

#include <cmath>
#include <memory>

namespace {

// Width and height of the window in pixels; coverage relies on it being square.
constexpr u32 Size = 96;
// Cells along the arm, which makes 25 vertices in each of its two rows.
constexpr u32 Columns = 24;

// A thin strip along x from -0.8 to 0.8, its weights moving from bone 0 to bone 1 across the
// middle third in steps of a quarter.
IndexedTriangleSet* makeArm(u32 mask) {
    IndexedTriangleSet* const set = makeGridMesh(Columns, 1, mask | VertexFormatNormal).release();
    for (u32 v = 0; v < set->vertexCount; ++v) {
        // Vertices run row by row, so vertex 30 lies in the second row at column 5.
        const u32 column = v % (Columns + 1);
        set->positions[3 * v] = -0.8f + 1.6f * static_cast<f32>(column) / Columns;
        // Indices above 24 belong to the second row, the upper edge of the strip.
        set->positions[3 * v + 1] = (v > Columns ? 0.08f : -0.08f);
        set->positions[3 * v + 2] = 0.0f;
        set->normals[3 * v + 1] = 0.0f;
        set->normals[3 * v + 2] = 1.0f;
        if ((mask & VertexFormatSkinning) == 0) continue;
        // Column 13 gives (13/24 - 1/3) * 12 = 2.5, floored to 2, so t is 0.5. Columns before the
        // middle third would go negative and those after it above one, hence the clamp.
        const f32 t = std::clamp(std::floor((static_cast<f32>(column) / Columns - 1.0f / 3.0f) * 12.0f) / 4.0f,
                                 0.0f, 1.0f);
        // The two weights add up to one, and the bone indices are the same for every vertex, so
        // the weights alone decide which bone leads.
        set->blendWeights[4 * v] = 1.0f - t;
        set->blendWeights[4 * v + 1] = t;
        set->blendIndices[4 * v] = 0;
        set->blendIndices[4 * v + 1] = 1;
    }
    return set;
}

glm::dualquat boneDualQuaternion(const Matrix4& world, const glm::mat4& bind) {
    // The inverse bind matrix takes a point into the bone's space as it was at binding, and the
    // world matrix brings it out where the bone is now.
    const glm::mat4 skin = glm::make_mat4(world.m) * glm::inverse(bind);
    // A dual quaternion holds a rotation and a translation but no scale, so the bones must stay
    // unscaled, as the test's poses do.
    return glm::dualquat(glm::quat_cast(glm::mat3(skin)), glm::vec3(skin[3]));
}

// The arm skinned on the CPU, without blend data: weights as the device receives them
// (bytes), bones blended on the side of the first, as the vertex program does.
IndexedTriangleSet* skinOnCpu(const IndexedTriangleSet& source, const glm::dualquat (&bones)[2]) {
    // Positions are replaced in the copy, while normals keep their unbent direction; the test
    // compares covered pixels, not shading.
    auto* const set = new IndexedTriangleSet(source);
    // The mask bit and the blend arrays go together, so that the mask describes the data the copy
    // still has.
    set->formatMask &= ~VertexFormatSkinning;
    set->blendWeights.clear();
    set->blendIndices.clear();
    for (u32 v = 0; v < source.vertexCount; ++v) {
        // The sums start from zero in all parts, because an identity start would add an unweighted
        // share of its own.
        glm::dualquat blended(glm::quat(0, 0, 0, 0), glm::quat(0, 0, 0, 0));
        for (u32 k = 0; k < 2; ++k) {
            // A weight of 0.25 becomes 63/255 and 0.75 becomes 191/255. They then add up to
            // slightly less than one, which the normalising below makes up for.
            f32 weight = std::floor(source.blendWeights[4 * v + k] * 255.0f) / 255.0f;
            const glm::dualquat& bone = bones[source.blendIndices[4 * v + k]];
            // A quaternion and its negative describe the same rotation, but blending opposite
            // signs would cancel or take the long way round. The bone is therefore flipped when it
            // points away from the vertex's first bone.
            if (glm::dot(bones[source.blendIndices[4 * v]].real, bone.real) < 0.0f) weight = -weight;
            blended.real = blended.real + bone.real * weight;
            blended.dual = blended.dual + bone.dual * weight;
        }
        const glm::vec3 p = glm::normalize(blended) * glm::make_vec3(&source.positions[3 * v]);
        for (u32 k = 0; k < 3; ++k) set->positions[3 * v + k] = p[static_cast<int>(k)];
    }
    return set;
}

// Sets up what drawing a shape needs around the window: the global render device, stream targets,
// a shader builder working in a temporary directory, and a scene root. TearDown undoes these while
// the device still exists.
class SkinnedShapeMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        openWindow(Size, Size);
        if (windowMissing()) return;
        EngineManager::getInstance().renderDevice = device.get();
        setStreamTargets({device.get(), nullptr, nullptr});
        builder = shadersourcecheck::startSampleShaderBuilder(device.get(), profile.path(""));
        ASSERT_NE(builder, nullptr);
        RawTransformGroup::setSceneRoot(&root);
    }
    void TearDown() override {
        RawTransformGroup::setSceneRoot(nullptr);
        while (root.getNumChildren() != 0) delete root.getChildAt(0);
        // The renderer instance outlives the test, so the list is emptied to keep entries for the
        // shapes just deleted from lingering.
        SceneRenderer::getInstance().getList(PendingShapes).clear();
        setStreamTargets({});
        // The builder was started with this device, so it goes before the base class tears the
        // device down.
        ShaderBuilder::deleteInstance();
        EngineManager::getInstance().renderDevice = nullptr;
        MesaWindowTest::TearDown();
    }

    // Which pixels the shape covers when drawn with the material's opaque variant (skinned
    // or not); the window is cleared to black first.
    std::vector<bool> coverage(BkShape& shape, BkMaterial& material, bool skinned) {
        // The variant is chosen by the caller and not from the shape, which lets the test draw the
        // skinned arm with the plain variant too.
        const ShaderKey key(material.getKey(MaterialPassOpaque, 0),
                            skinned ? u64{ShaderKeySkinning} : 0);
        const ShaderBuilder::ShaderPair shaders = builder->getShaders(key, nullptr, nullptr);
        EXPECT_NE(shaders.first, nullptr) << log.joined();
        EXPECT_NE(shaders.second, nullptr) << log.joined();
        // The result is empty on failure; the expectations above have then already failed the
        // test.
        if (shaders.first == nullptr || shaders.second == nullptr) return {};
        // The blend matrix parameter exists in the skinning variant alone, so this proves that the
        // right variant was built.
        EXPECT_EQ(shaders.first->blendMatrices != ShaderHandleAbsent, skinned);

        MaterialRenderEnvironment environment;
        environment.device = device.get();
        // Full ambient light keeps the material brighter than the black background without any
        // light source.
        environment.ambientColor[0] = environment.ambientColor[1] = environment.ambientColor[2] = 1.0f;
        MaterialRenderState state(&environment);
        Matrix4 identity;
        setIdentityMatrix4x4(identity);
        // With identity matrices the arm's world coordinates, within -1 to 1, are used without any
        // projection.
        state.setView(identity, identity, {0.0f, 0.0f, 1.0f});
        state.setObject(shape.getWorldTransform());
        MaterialBindContext context;
        context.renderState = &state;
        context.vertexShader = shaders.first;
        context.fragmentShader = shaders.second;

        DrawContext draw;
        draw.renderState.device = device.get();
        device->beginRenderWindow(0, 0, Size, Size, ClearColor | ClearDepth, nullptr, 1.0f, false);
        // Without culling, the winding of the strip's triangles cannot affect coverage.
        device->setCullMode(CullNone);
        device->setVertexProgram(shaders.first->deviceShader);
        device->setFragmentProgram(shaders.second->deviceShader);
        EXPECT_TRUE(material.bind(context));
        material.applyParameters(&shape, nullptr, context);
        // The constants go to the vertex program set above, so this has to come after
        // setVertexProgram and before the draw.
        BkShape::setSkinningShaderConstants(draw.camera, shape, *shaders.first);
        Geometry* const geometry = shape.getGeometry();
        device->setVertexBuffer(geometry->getVertexBuffer(draw.args(0)));
        geometry->drawSubset(draw.args(0));
        device->unsetVertexDeclaration();
        material.unbind(context);
        device->endRenderWindow();

        std::vector<u8> pixels(window->getReadbackSize());
        EXPECT_TRUE(window->readPixels(pixels.data(), device.get()));
        // The readback has three bytes per pixel. They are summed as int, so bright pixels cannot
        // wrap round to 0.
        std::vector<bool> covered(Size * Size);
        for (u32 i = 0; i < covered.size(); ++i)
            covered[i] = pixels[3 * i] + pixels[3 * i + 1] + pixels[3 * i + 2] > 0;
        return covered;
    }

    TempDir profile;
    ShaderBuilder* builder = nullptr;
    TransformGroup root{"root"};
};

TEST_F(SkinnedShapeMesaTest, SkinnedDrawCoversTheCpuSkinnedArm) {
    if (windowMissing()) return;
    MaterialDesc desc;
    desc.setDefaults();
    // Fog could change the pixel colours that coverage compares with black.
    desc.allowFog = false;
    auto* const material = new BkMaterial(desc);
    BkMaterial::initFromDesc(desc, *material);
    // This is the test's own reference, given back by releaseMaterial at the end.
    material->addRef();

    auto* const shoulder = new TransformGroup("shoulder");
    auto* const elbow = new TransformGroup("elbow");
    root.addChild(shoulder, AppendChildIndex);
    shoulder->addChild(elbow, AppendChildIndex);
    shoulder->setTranslation({-0.3f, 0.0f, 0.0f});
    // The bind matrices are taken before the bones are posed. The elbow has no offset yet, so both
    // bones start at the shoulder's place.
    const glm::mat4 bind[2] = {glm::make_mat4(shoulder->getWorldTransform().m),
                               glm::make_mat4(elbow->getWorldTransform().m)};
    auto* const geometry = new IndexedTriangleSetGeometry(nullptr, "arm", makeArm(VertexFormatSkinning),
                                                          0, {0, 0, 0}, 1.0f);
    auto* const arm = new BkShape("arm", geometry);
    root.addChild(arm, AppendChildIndex);
    ASSERT_TRUE(arm->isSkinned());
    RawTransformGroup* const bones[] = {shoulder, elbow};
    // The order sets the bone numbers: shoulder is 0 and elbow is 1, as in the arm's blend
    // indices. Attaching happens in the same pose as the bind matrices above, or the two ways of
    // skinning could not agree.
    arm->setSkinBones(bones, 2);

    // Bend the elbow and turn and move the shoulder.
    elbow->setTRS({0.4f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.1f}, {1.0f, 1.0f, 1.0f});
    shoulder->setTRS({-0.2f, -0.3f, 0.0f}, {0.0f, 0.0f, 0.35f}, {1.0f, 1.0f, 1.0f});
    // The elbow hangs under the shoulder, so its world transform is read after both have been
    // moved.
    const glm::dualquat poses[2] = {boneDualQuaternion(shoulder->getWorldTransform(), bind[0]),
                                    boneDualQuaternion(elbow->getWorldTransform(), bind[1])};
    // The positions are already skinned into world space, so this shape hangs directly under the
    // root without a transform of its own.
    auto* const reference = new BkShape(
        "reference", new IndexedTriangleSetGeometry(nullptr, "cpu", skinOnCpu(geometry->getTriangleSet(), poses),
                                                    0, {0, 0, 0}, 1.0f));
    root.addChild(reference, AppendChildIndex);

    const std::vector<bool> gpu = coverage(*arm, *material, true);
    const std::vector<bool> cpu = coverage(*reference, *material, false);
    // The third draw shows the arm in its bind pose and serves as a control: without it, two
    // equally unbent results would pass.
    const std::vector<bool> unbent = coverage(*arm, *material, false);
    ASSERT_EQ(gpu.size(), cpu.size());
    u32 covered = 0, differing = 0, fromUnbent = 0;
    for (u32 i = 0; i < gpu.size(); ++i) {
        covered += cpu[i];
        differing += gpu[i] != cpu[i];
        fromUnbent += unbent[i] != cpu[i];
    }
    // About 450 pixels; a few rasterise differently along the edges.
    EXPECT_GT(covered, 300u);
    // With 450 covered pixels this allows 9 to differ.
    EXPECT_LE(differing, covered / 50);
    EXPECT_GT(fromUnbent, covered / 4); // the pose really bends the arm
    MaterialManager::getInstance().releaseMaterial(material);
}

} // namespace
