// The shader constants the lit pass uploads on the recording device: each draw finds the
// values of its view, material and object in the registers, while the view's and the
// material's values are uploaded again only where the registers do not hold them already.

#include "SceneRendererFixture.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace scenerenderertest;

namespace {

// Registers of the parameters the test's programs report.
enum Register : u32 {
    ModelRows = 4, // float3x4, the translation in w
    ModelViewProj = 8,
    Camera = 12,
    Lighting = 13,
    Ambient = 14,
    Fog = 15,
};

// The registers both banks hold when a draw is made.
struct Snapshot {
    IShaderObject* vertexProgram;
    std::array<std::array<f32, 4>, 16> vertex;
    std::array<std::array<f32, 4>, 16> fragment;
};

class SnapshotGeometry : public Geometry {
public:
    SnapshotGeometry(const RecordingRenderDevice& device, std::vector<Snapshot>& snapshots)
        : Geometry("snapshot", false), device(device), snapshots(snapshots) {
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, 0.5f));
    }
    void drawSubset(const SubsetDrawArgs&) override {
        Snapshot& taken = snapshots.emplace_back();
        taken.vertexProgram = device.state.vertexProgram;
        for (u32 i = 0; i < 16; ++i) {
            taken.vertex[i] = device.getRegister(false, i);
            taken.fragment[i] = device.getRegister(true, i);
        }
    }

private:
    const RecordingRenderDevice& device;
    std::vector<Snapshot>& snapshots;
};

class SceneRendererConstantsTest : public SceneRendererFixture {
protected:
    void SetUp() override {
        device.shaderParameters = {{"viewProjMatrix", 0},
                                   {"modelMatrix", ModelRows},
                                   {"modelViewProjMatrix", ModelViewProj},
                                   {"cameraPosition", Camera},
                                   {"cosPower_EmissiveCoeff_ScaleBias", Lighting},
                                   {"ambientColor", Ambient},
                                   {"fogColor", Fog}};
        SceneRendererFixture::SetUp();
    }

    KeyedMaterial* materialWith(f32 cosPower, f32 ambient, u32 features) {
        desc.cosPower = cosPower;
        desc.ambientColor[0] = desc.ambientColor[1] = desc.ambientColor[2] = ambient;
        return opaqueMaterial(features);
    }

    u32 writesTo(bool fragment, u32 index) const {
        u32 count = 0;
        for (const RecordedParameterWrite& write : device.parameterWrites)
            count += write.fragment == fragment && write.index == index ? 1 : 0;
        return count;
    }

    std::vector<Snapshot> snapshots;
};

TEST_F(SceneRendererConstantsTest, EachDrawFindsItsValuesWithoutRepeatedUploads) {
    state.ambientColor[0] = state.ambientColor[1] = state.ambientColor[2] = 0.5f;
    state.fogColor[0] = 0.25f;
    lookFrom(pass->camera, {1.0f, 2.0f, 3.0f});
    // Two programs (with and without the albedo map); in each, materials that differ in
    // their lighting vector only, in their ambient colour only, or in neither.
    const std::pair<KeyedMaterial*, std::array<f32, 2>> materials[] = {
        {materialWith(10.0f, 1.0f, 0), {10.0f, 1.0f}},
        {materialWith(10.0f, 1.0f, 0), {10.0f, 1.0f}},
        {materialWith(20.0f, 1.0f, 0), {20.0f, 1.0f}},
        {materialWith(10.0f, 0.5f, 0), {10.0f, 0.5f}},
        {materialWith(10.0f, 1.0f, ShaderKeyAlbedoMap), {10.0f, 1.0f}},
        {materialWith(30.0f, 0.5f, ShaderKeyAlbedoMap), {30.0f, 0.5f}},
    };
    constexpr u32 ShapeCount = 60;
    std::vector<std::pair<f32, std::array<f32, 2>>> expected; // by the shape's z
    for (u32 i = 0; i < ShapeCount; ++i) {
        const f32 z = -10.0f - static_cast<f32>(i);
        auto* const shape = new BkShape("shape", new SnapshotGeometry(device, snapshots));
        shape->addMaterial(materials[(i * 7) % 6].first);
        shape->setTranslation({static_cast<f32>(i % 5) - 2.0f, 0.0f, z});
        root.addChild(shape, AppendChildIndex);
        expected.push_back({z, materials[(i * 7) % 6].second});
    }
    device.forgetRecords();
    renderFrame();
    ASSERT_EQ(snapshots.size(), ShapeCount);

    for (const Snapshot& taken : snapshots) {
        for (const auto* bank : {&taken.vertex, &taken.fragment}) {
            const auto& r = *bank;
            // The object's rows end in its translation; find its material by its z.
            const f32 z = r[ModelRows + 2][3];
            const auto found = std::find_if(expected.begin(), expected.end(),
                                            [z](const auto& e) { return e.first == z; });
            ASSERT_NE(found, expected.end()) << z;
            const auto [cosPower, ambient] = found->second;
            EXPECT_EQ(r[Camera], (std::array<f32, 4>{1.0f, 2.0f, 3.0f, 1.0f})) << z;
            EXPECT_EQ(r[Lighting][0], cosPower) << z;
            EXPECT_EQ(r[Ambient], (std::array<f32, 4>{0.5f * ambient, 0.5f * ambient,
                                                       0.5f * ambient, 1.0f}))
                << z;
            EXPECT_EQ(r[Fog], (std::array<f32, 4>{0.25f, 1.0f, 1.0f, 1.0f})) << z;
        }
    }
    // The view's values are uploaded once per program, the object's for every draw, the
    // material's where the program or the value changes from the previous draw.
    const auto changes = [this](u32 index) {
        u32 count = 0;
        for (size_t i = 0; i < snapshots.size(); ++i)
            count += i == 0 || snapshots[i].vertexProgram != snapshots[i - 1].vertexProgram ||
                             snapshots[i].vertex[index] != snapshots[i - 1].vertex[index]
                         ? 1
                         : 0;
        return count;
    };
    for (const bool fragment : {false, true}) {
        EXPECT_EQ(writesTo(fragment, Camera), 2u);
        EXPECT_EQ(writesTo(fragment, Fog), 2u);
        EXPECT_EQ(writesTo(fragment, ModelRows), ShapeCount);
        EXPECT_EQ(writesTo(fragment, ModelViewProj), ShapeCount);
        EXPECT_EQ(writesTo(fragment, Lighting), changes(Lighting));
        EXPECT_EQ(writesTo(fragment, Ambient), changes(Ambient));
        EXPECT_LT(changes(Ambient), ShapeCount);
    }
    EXPECT_TRUE(device.violations.empty());
}

} // namespace
