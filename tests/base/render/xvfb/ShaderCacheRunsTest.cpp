// Runs of a small program with one profile folder, on the OpenGL device under Xvfb: each run
// builds a matrix of shader variants and saves the shader cache as the application does at
// exit. The first run compiles and writes the cache, the second builds nothing, the third
// leaves the file as it is, and a changed source file does not invalidate the cache.
//
// The program is this test binary itself, running the test OneRun with the folder to use in
// SHADER_CACHE_RUN_BASE.

#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/render/ShaderBuilder.h"
#include "support/GameProcess.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* BaseVariable = "SHADER_CACHE_RUN_BASE";

// Albedo map or not, fog or not, zero to two point lights, vertex colours or not; and one
// key that differs from the first only in bits no define reads.
std::vector<ShaderKey> keyMatrix() {
    std::vector<ShaderKey> keys;
    for (const u64 albedo : {u64{0}, u64{ShaderKeyAlbedoMap}})
        for (const u32 fog : {0u, 1u})
            for (const u32 lights : {0u, 1u, 2u})
                for (const u64 color : {u64{0}, u64{ShaderKeyVertexColor}}) {
                    const u64 first =
                        ShaderKeyMaterialPass | albedo | (fog != 0 ? u64{ShaderKeyFog} : 0);
                    const u64 second =
                        ShaderKeyFogMode.set(0, fog) | ShaderKeyPointLights.set(0, lights) | color;
                    keys.emplace_back(first, second);
                }
    keys.emplace_back(keys.front().first | ShaderKeyPassFlag18, keys.front().second);
    return keys;
}

TEST(ShaderCacheRunsTest, OneRun) {
    const char* const base = std::getenv(BaseVariable);
    if (base == nullptr) GTEST_SKIP() << "run by ThreeRunsShareOneCache";
    ASSERT_EQ(SDL_Init(0), 0);
    FileSystem::getInstance().addFileLoader(
        std::make_unique<NativeFileLoader>(std::string(base) + "/"));
    const std::string profile = std::string(base) + "/profile/";
    addOwnedFolder(profile);
    auto device = std::make_unique<SdlGLRenderDevice>();
    ASSERT_TRUE(device->init(false));
    RenderWindowDesc desc;
    desc.width = 64;
    desc.height = 48;
    desc.fullscreen = false;
    std::unique_ptr<IRenderWindow> window(device->createRenderWindow(desc));
    ASSERT_NE(window, nullptr);

    ShaderBuilderSetup setup;
    setup.device = device.get();
    setup.deviceType = 0;
    setup.profileFolder = profile;
    ShaderBuilder& builder = ShaderBuilder::createInstance(setup);
    u32 failed = 0;
    for (const ShaderKey& key : keyMatrix()) {
        const auto shaders = builder.getShaders(key, nullptr, nullptr);
        if (shaders.first == nullptr || shaders.second == nullptr) ++failed;
    }
    const bool saved = builder.needsSave() && builder.saveShaderCache(builder.getCachePath());
    std::printf("built %u compiled %u failed %u saved %d\n", builder.getBuiltVariantCount(),
                builder.getCompileCount(), failed, saved ? 1 : 0);
    builder.releaseDeviceObjects();
    window.reset();
    device.reset();
    ShaderBuilder::deleteInstance();
    SDL_Quit();
}

class ShaderCacheRunsXvfbTest : public ::testing::Test {
protected:
    // One run of OneRun in a child process; its line of counts.
    std::string run() {
        char self[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) return "";
        GameProcess child(self, {"--gtest_filter=ShaderCacheRunsTest.OneRun"},
                          folder.path("output"), {{BaseVariable, folder.path("base")}});
        const int code = child.wait();
        const std::string output = child.output();
        EXPECT_EQ(code, 0) << output;
        const size_t line = output.find("built ");
        return line == std::string::npos ? output
                                         : output.substr(line, output.find('\n', line) - line);
    }
    std::string cacheFile() const {
        for (const auto& entry : fs::directory_iterator(folder.path("base/profile/shader_cache")))
            if (entry.path().extension() == ".wad") return entry.path().string();
        return "";
    }

    TempDir folder;
};

TEST_F(ShaderCacheRunsXvfbTest, ThreeRunsShareOneCache) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(folder.ok());
    fs::create_directories(folder.path("base/profile"));
    fs::copy(fs::path(TEST_DATA_DIR) / "shaderbuilder/shared", folder.path("base/shared"),
             fs::copy_options::recursive);
    const u32 keys = static_cast<u32>(keyMatrix().size());

    // Two vertex texts (vertex colours) and twelve fragment texts.
    EXPECT_EQ(run(), "built " + std::to_string(keys) + " compiled 14 failed 0 saved 1");
    const std::string path = cacheFile();
    ASSERT_NE(path, "");
    EXPECT_NE(path.find("/shader_"), std::string::npos);
    EXPECT_NE(path.find("_OGL_"), std::string::npos);
    const std::string first = TempDir::read(path);
    ASSERT_GT(first.size(), 16u);

    EXPECT_EQ(run(), "built 0 compiled 0 failed 0 saved 0");
    EXPECT_EQ(TempDir::read(path), first);
    EXPECT_EQ(run(), "built 0 compiled 0 failed 0 saved 0");
    EXPECT_EQ(TempDir::read(path), first);

    // The cache is keyed by the keys and the device alone.
    const std::string source = folder.path("base/shared/shader/shader_fs.cg");
    TempDir::write(source, TempDir::read(source) + "\n// changed\n");
    EXPECT_EQ(run(), "built 0 compiled 0 failed 0 saved 0");
    EXPECT_EQ(TempDir::read(path), first);
}

} // namespace
