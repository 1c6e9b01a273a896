// Custom shaders registered and released on the scene streaming thread while the main
// thread builds variants that name custom shaders, and the builder created once when two
// threads ask for it at the same time.
#include "ShaderBuilderFixture.h"

#include "base/app/EngineManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace shaderbuildertest;

// One shader stays registered throughout, so each variant built here reads the custom shader
// records while the other thread adds and removes its own.
TEST_F(ShaderBuilderTest, CustomShadersComeAndGoOnAnotherThreadWhileVariantsAreBuilt) {
    ShaderBuilder& builder = make();
    const std::string defines = "#define KEPT 1";
    const u32 kept = registerCode(builder, {{"FS_BODY", "float kept;"}}, &defines);
    ASSERT_NE(kept, 0u);

    std::atomic<bool> done{false};
    std::thread streaming([&] {
        for (u32 round = 0; round < 200; ++round) {
            // Seven texts take turns, so the same code is registered again after its release.
            const std::vector<CodeInjection> code = {
                {"VS_BODY", "float streamed" + std::to_string(round % 7) + ";"}};
            const u32 id = registerCode(builder, code);
            EXPECT_NE(id, 0u);
            releaseCode(builder, id);
        }
        done = true;
    });
    u32 built = 0;
    // Runs until the other thread has finished, and at least 40 times even if that thread ends
    // early.
    for (u32 i = 0; !done || i < 40; ++i) {
        // The counter goes into the key, so no key repeats and each call must build a variant;
        // this is why built can be compared with the builder's count.
        ShaderKey key(i % 2 == 0 ? u64{ShaderKeyAlbedoMap} : 0, i);
        key.setCustomShaderId(kept);
        const auto shaders = builder.getShaders(key, nullptr, nullptr);
        ASSERT_NE(shaders.second, nullptr);
        ++built;
    }
    streaming.join();
    EXPECT_EQ(builder.getBuiltVariantCount(), built);
    EXPECT_EQ(builder.getCustomShaderCount(), 1u);
    EXPECT_NE(device.compiles.back().source.find("float kept;"), std::string::npos);
}

TEST_F(ShaderBuilderTest, TwoThreadsAskingFirstGetOneBuilder) {
    EngineManager& engine = EngineManager::getInstance();
    engine.renderDevice = &device;
    engine.profilePath = profile();
    ShaderBuilder* seen[2] = {};
    // Each thread writes its own element, and the elements are compared only after the join.
    std::thread other([&] { seen[1] = &ShaderBuilder::getInstance(); });
    seen[0] = &ShaderBuilder::getInstance();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(ShaderBuilder::findInstance(), seen[0]);
    ShaderBuilder::deleteInstance();
    EXPECT_EQ(ShaderBuilder::findInstance(), nullptr);
    // The engine manager outlives the test, so its pointer to the fixture's device must not stay
    // behind.
    engine.renderDevice = nullptr;
    engine.profilePath.clear();
}

} // namespace
