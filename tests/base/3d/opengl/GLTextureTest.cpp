// Textures through the fake driver: the OpenGL calls of creation, upload, sampler state and
// locks, and the refusals.

#include "base/3d/opengl/GLTexture.h"
#include "FakeGLDevice.h"
#include "base/3d/opengl/GLTextureMipmaps.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using fakegl::callText;

// Tests here describe a texture, let the device create it, and compare the text of the GL calls
// the fake driver recorded, along with return values and log output. Textures made in a test body
// are locals, so they are destroyed before the fixture's device.
class GLTextureTest : public ::testing::Test {
protected:
    // The size limit goes in after the reset and before initGL, so it is in place for whatever the
    // device asks at start-up. The calls and log text of start-up are then dropped, so a test
    // counts only what it caused. A failed assertion here makes googletest skip the test body.
    void SetUp() override {
        driver.reset();
        driver.integers[GL_MAX_TEXTURE_SIZE] = 16384;
        ASSERT_TRUE(device.initGL());
        driver.calls.clear();
        log.pieces.clear();
    }
    // The caller owns the result, so resetting the pointer or leaving its scope deletes the
    // texture; the memory, lock and binding tests depend on that.
    std::unique_ptr<ITextureObject> create(const TextureObjectDesc& desc) {
        return std::unique_ptr<ITextureObject>(device.createTexture(desc));
    }
    // The mipmaps argument counts levels beyond level 0: 3 on a 32 x 32 texture means 32, 16, 8
    // and 4. With -1 the chain runs down to 4 x 4, which is 7 levels for 256 x 256. Members not
    // set here, such as data, depth and usage, keep the description's own defaults.
    static TextureObjectDesc describe(u32 width, u32 height, PixelFormat format, i32 mipmaps,
                                      TextureType type = TextureType2D) {
        TextureObjectDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.mipmapCount = mipmaps;
        desc.type = type;
        return desc;
    }
    // Counts recorded calls by function name alone, whatever their arguments.
    size_t uploads(const char* function) const { return driver.matching(function).size(); }
    std::string maxLevel(GLenum target, u32 level) const {
        return callText("glTexParameteri", target, GL_TEXTURE_MAX_LEVEL, level);
    }

    // One driver serves every device, so a value set here also reaches devices that a test starts
    // later.
    FakeGLDriver& driver = FakeGLDriver::get();
    FakeGLDevice device;
    RecordingLogSink log;
};

// GL treats a texture as incomplete when levels up to its maximum level are absent, and sampling
// it then gives no image. That is why rows whose levels cannot be generated expect {2, 0}: the
// maximum is first set to the requested 2, then lowered to 0 because only level 0 was uploaded.
TEST_F(GLTextureTest, UploadsEveryLevelGivenOrGeneratedAndKeepsIncompleteChainsComplete) {
    // One buffer of 1 MiB backs every row; the largest base level, 256 x 256 at 4 bytes, needs
    // 262144 bytes.
    std::vector<u8> data(1 << 20, 0x40);
    // The calls column is faces times levels. The generated 256 x 256 chain uploads 256, 128, 64,
    // 32, 16, 8 and 4, so 7 calls and a maximum level of 6; the cube uploads 6 faces with 2 levels
    // each, so 12.
    const struct {
        const char* what;
        TextureObjectDesc desc;
        bool hasMipmaps;
        const char* function;
        size_t calls;
        std::vector<u32> maxLevels; // GL_TEXTURE_MAX_LEVEL values set, in order
    } cases[] = {
        {"full chain generated",
         describe(256, 256, PF_BYTE_RGBA32, -1),
         false,
         "glTexImage2D",
         7,
         {6}},
        {"DXT5 with its levels",
         describe(32, 32, PF_DXT5, 3),
         true,
         "glCompressedTexImage2DARB",
         4,
         {3}},
        {"DXT1 without its levels",
         describe(32, 32, PF_DXT1, 2),
         false,
         "glCompressedTexImage2DARB",
         1,
         {2, 0}},
        {"half floats get no filter",
         describe(16, 16, PF_FLOAT_RGBA64, 2),
         false,
         "glTexImage2D",
         1,
         {2, 0}},
        {"packed 16-bit pixels get no filter",
         describe(16, 16, PF_A1R5G5B5, 2),
         false,
         "glTexImage2D",
         1,
         {2, 0}},
        {"floats generated", describe(16, 16, PF_FLOAT_RGB96, 2), false, "glTexImage2D", 3, {2}},
        {"cube faces with their levels",
         describe(8, 8, PF_BYTE_RGB24, 1, TextureTypeCube),
         true,
         "glTexImage2D",
         12,
         {1}},
        {"volume generated",
         describe(8, 8, PF_L16, 1, TextureTypeVolume),
         false,
         "glTexImage3D",
         2,
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver.calls.clear();
        TextureObjectDesc desc = c.desc;
        desc.data = data.data();
        desc.hasMipmaps = c.hasMipmaps;
        auto texture = create(desc);
        EXPECT_EQ(uploads(c.function), c.calls);
        // The target is read back from the texture, so the same check works for plain, cube and
        // volume rows.
        const GLenum target = static_cast<GLTexture*>(texture.get())->getTarget();
        std::vector<std::string> expected;
        for (const u32 level : c.maxLevels)
            expected.push_back(maxLevel(target, level));
        // The call text stops before the level, so it matches every setting of the maximum level,
        // and comparing whole vectors also checks their order and number.
        EXPECT_EQ(driver.matching(callText("glTexParameteri", target, GL_TEXTURE_MAX_LEVEL)),
                  expected);
    }
    // The DXT5 levels of 32 x 32 are 16-byte blocks: 64, 16, 4 and 1 of them.
    driver.calls.clear();
    TextureObjectDesc dxt = describe(32, 32, PF_DXT5, 3);
    dxt.data = data.data();
    dxt.hasMipmaps = true;
    auto texture = create(dxt);
    const auto levels = driver.matching("glCompressedTexImage2DARB");
    // Must be fatal, because the loop below indexes four entries.
    ASSERT_EQ(levels.size(), 4u);
    const u32 sizes[] = {1024, 256, 64, 16};
    // The spaces on both sides make the size match as a whole argument, so 16 is not found inside
    // a longer number. Level 0 has 8 x 8 blocks of 16 bytes, hence 1024; the 4 x 4 level is a
    // single block, hence 16.
    for (u32 level = 0; level < 4; ++level)
        EXPECT_NE(levels[level].find(" " + std::to_string(sizes[level]) + " "), std::string::npos)
            << levels[level];
}

// No data is set, so the uploads carry a null pointer and only reserve storage. Compressed
// textures are the exception: they expect no upload call of either kind.
TEST_F(GLTextureTest, EmptyTexturesAllocateLevelZeroOfEveryFace) {
    // The call column holds either a full call or just a function name. The two cube rows use
    // both: the exact call for face 3 must occur once, while the bare name must occur 6 times,
    // once per face. The depth row needs GL_DEPTH_COMPONENT as its pixel format, since GL rejects
    // a colour format for a depth texture even without data.
    const struct {
        TextureObjectDesc desc;
        u32 usage;
        std::string call;
        size_t count;
    } cases[] = {
        {describe(64, 64, PF_BYTE_RGB24, 0, TextureTypeCube), 5,
         callText("glTexImage2D", GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3, 0, GL_RGB8, 64, 64, 0, GL_RGB,
                  GL_UNSIGNED_BYTE, nullptr),
         1},
        {describe(64, 64, PF_BYTE_RGB24, 0, TextureTypeCube), 5, "glTexImage2D", 6},
        {describe(64, 32, PF_FLOAT_RGBA128, 0), UsageRenderTarget,
         callText("glTexImage2D", GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 64, 32, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, nullptr),
         1},
        {describe(64, 64, PF_DEPTH24, 0), UsageRenderTarget,
         callText("glTexImage2D", GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 64, 64, 0,
                  GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr),
         1},
        {describe(64, 64, PF_DXT1, 0), 5, "glTexImage2D", 0},
        {describe(64, 64, PF_DXT1, 0), 5, "glCompressedTexImage2DARB", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        driver.calls.clear();
        TextureObjectDesc desc = c.desc;
        desc.usage = c.usage;
        auto texture = create(desc);
        EXPECT_EQ(driver.matching(c.call).size(), c.count);
    }
}

// A mipmap filter of None selects the plain minification filters, otherwise the combined ones.
// Out-of-range filters differ by role: 9 for minification falls back to GL_NEAREST, while 7 for
// magnification sets nothing. wrapW matters for volumes only, so the 2D row that clamps it to the
// border expects neither GL_TEXTURE_WRAP_R nor a border colour.
TEST_F(GLTextureTest, SamplerStateFollowsTheFilterAndWrapTables) {
    const struct {
        TextureFilter minFilter, mipFilter, magFilter;
        TextureWrap wrapU, wrapW;
        TextureType type;
        std::vector<std::string> expected;
    } cases[] = {
        {TextureFilterLinear,
         TextureFilterNone,
         TextureFilterPoint,
         TextureWrapRepeat,
         TextureWrapRepeat,
         TextureType2D,
         {callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT)}},
        {TextureFilterAnisotropic,
         TextureFilterLinear,
         TextureFilter(7),
         TextureWrapClampToBorder,
         TextureWrapRepeat,
         TextureType2D,
         {callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                   GL_LINEAR_MIPMAP_LINEAR),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT),
          "glTexParameterfv " + std::to_string(GL_TEXTURE_2D) + " " +
              std::to_string(GL_TEXTURE_BORDER_COLOR),
          callText("glTexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 5)}},
        {TextureFilterPoint,
         TextureFilterPoint,
         TextureFilterLinear,
         TextureWrapMirroredRepeat,
         TextureWrapClampToBorder,
         TextureType2D,
         {callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                   GL_NEAREST_MIPMAP_NEAREST),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT),
          callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT)}},
        {TextureFilter(9),
         TextureFilterNone,
         TextureFilterAnisotropic,
         TextureWrapClampToEdge,
         TextureWrapClampToBorder,
         TextureTypeVolume,
         {callText("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST),
          callText("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR),
          callText("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE),
          callText("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_REPEAT),
          callText("glTexParameteri", GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER),
          "glTexParameterfv " + std::to_string(GL_TEXTURE_3D) + " " +
              std::to_string(GL_TEXTURE_BORDER_COLOR),
          callText("glTexParameterf", GL_TEXTURE_3D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 5)}},
    };
    // Has to be set before the second device starts, because the fixture's device has already gone
    // through its own start-up.
    driver.maxAnisotropy = 5.0f;
    FakeGLDevice anisotropic; // reads the driver's maximum at start-up
    ASSERT_TRUE(anisotropic.initGL());
    for (const auto& c : cases) {
        driver.calls.clear();
        // wrapV is never assigned, so every row expects GL_REPEAT for GL_TEXTURE_WRAP_T from the
        // default.
        TextureObjectDesc desc = describe(16, 16, PF_BYTE_RGBA32, 0, c.type);
        desc.minFilter = c.minFilter;
        desc.mipFilter = c.mipFilter;
        desc.magFilter = c.magFilter;
        desc.wrapU = c.wrapU;
        desc.wrapW = c.wrapW;
        // Above the driver's limit of 5, so rows with an anisotropic minification or magnification
        // filter expect 5; the other rows expect no anisotropy call.
        desc.maxAnisotropy = 8;
        std::unique_ptr<ITextureObject> texture(anisotropic.createTexture(desc));
        std::vector<std::string> sampler;
        // Keeps the sampler calls in the order they were made. Maximum-level calls are left out
        // because the mipmap test covers them, and the border colour call loses its last argument,
        // a pointer whose value the table cannot know.
        for (const std::string& call : driver.calls)
            if ((call.rfind("glTexParameter", 0) == 0 &&
                 call.find(" " + std::to_string(GL_TEXTURE_MAX_LEVEL) + " ") == std::string::npos))
                sampler.push_back(call.rfind("glTexParameterfv", 0) == 0
                                      ? call.substr(0, call.rfind(' '))
                                      : call);
        EXPECT_EQ(sampler, c.expected) << c.minFilter << " " << c.mipFilter;
    }
}

TEST_F(GLTextureTest, DepthTexturesCompareAndUnsupportedOrHugeOnesGetNoTexture) {
    auto shadow = create(describe(32, 32, PF_DEPTH16, 0));
    EXPECT_EQ(driver.count(callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB,
                                    GL_COMPARE_R_TO_TEXTURE_ARB)),
              1u);
    EXPECT_EQ(driver.count(callText("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB,
                                    GL_LEQUAL)),
              1u);
    // 32 x 32 texels at 2 bytes each make 2048 bytes, and deleting the texture must take the same
    // amount off again.
    EXPECT_EQ(device.getTextureMemory(), 32u * 32u * 2u);
    shadow.reset();
    EXPECT_EQ(device.getTextureMemory(), 0u);

    // The list names neither texture compression nor float textures, so the device started next
    // has to refuse the DXT5 and float rows.
    driver.strings[GL_EXTENSIONS] = "GL_ARB_vertex_program GL_ARB_fragment_program "
                                    "GL_EXT_framebuffer_object";
    FakeGLDevice plain;
    ASSERT_TRUE(plain.initGL());
    // The oversized rows fail for different reasons. A width of 1 << 20 exceeds the limit of 16384
    // although the data is small. 16384 x 16384 is within the limit on each side, but at 16 bytes
    // a texel it needs 2^32 bytes, which wraps to 0 in 32 bits; the 4096-cubed volume needs 2^38,
    // which also wraps to 0.
    const struct {
        TextureObjectDesc desc;
        GLRenderDevice* device;
        const char* message;
    } cases[] = {
        {describe(64, 64, PF_DXT5, 0), &plain, ""},
        {describe(64, 64, PF_FLOAT_R32, 0), &plain,
         "GLTexture::GLTexture: Current video card does not support floating point textures\n"},
        {describe(1u << 20, 4, PF_BYTE_RGB24, -1), &device, "Error: "},
        {describe(0xFFFFFFFFu, 0xFFFFFFFFu, PF_FLOAT_RGBA128, -1), &device, "Error: "},
        {describe(16384, 16384, PF_FLOAT_RGBA128, -1), &device, "Error: "},
        {describe(4096, 4096, PF_BYTE_RGBA32, -1, TextureTypeVolume), &device, "Error: "},
    };
    // Far smaller than any texture in the table, so a refusal has to come before the pixels are
    // read.
    std::vector<u8> data(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc.width);
        driver.calls.clear();
        log.pieces.clear();
        TextureObjectDesc desc = c.desc;
        desc.depth = c.desc.type == TextureTypeVolume ? 4096 : 1;
        desc.data = data.data();
        std::unique_ptr<ITextureObject> texture(c.device->createTexture(desc));
        // A refused texture is still an object, not a null pointer; it just has no GL name, and
        // its lock and read calls fail.
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(c.device->getLastError(), 0u);
        EXPECT_TRUE(driver.matching("glGenTextures").empty());
        EXPECT_EQ(log.joined().rfind(c.message, 0), 0u) << log.joined();
        LockedBox box;
        EXPECT_EQ(texture->lock(0, 0, 0, 0, desc.width, desc.height, 0, 1, LockNormal, &box),
                  nullptr);
        EXPECT_FALSE(texture->readImageData(data.data(), 0, PF_UNKNOWN));
    }
    // Neither creating nor deleting a refused texture may move the count, which the shadow texture
    // already brought back to 0.
    EXPECT_EQ(device.getTextureMemory(), 0u);
}

// A lock is taken only for face 0, level 0 and the full extent. The refused rows each break one
// condition: a smaller or shifted rectangle, another level or face, a volume range starting at
// slice 1, or a cube or 1D texture.
TEST_F(GLTextureTest, LocksTakeWholeLevelZeroOfPlainAndVolumeTexturesOnly) {
    auto flat = create(describe(64, 64, PF_BYTE_RGB24, 0));
    TextureObjectDesc volumeDesc = describe(8, 8, PF_BYTE_RGBA32, 0, TextureTypeVolume);
    volumeDesc.depth = 4;
    auto volume = create(volumeDesc);
    auto cube = create(describe(8, 8, PF_BYTE_RGBA32, 0, TextureTypeCube));
    auto line = create(describe(8, 1, PF_BYTE_RGBA32, 0, TextureType1D));
    auto dxt = create(describe(16, 16, PF_DXT5, 0));

    // Row pitch is 64 x 3 = 192 for the RGB texture and 8 x 4 = 32 for the volume, whose slices
    // are 8 rows, or 256 bytes. For DXT5 it covers a row of blocks: 16 texels are 4 blocks of 16
    // bytes, so 64. Textures without depth report a slice pitch of 0 and accept a back of 0 as
    // well as 1.
    const struct {
        ITextureObject* texture;
        u32 face, level, left, top, right, bottom, front, back;
        bool taken;
        u32 rowPitch, slicePitch;
    } cases[] = {
        {flat.get(), 0, 0, 0, 0, 64, 64, 0, 1, true, 192, 0},
        {flat.get(), 0, 0, 0, 0, 64, 64, 0, 0, true, 192, 0},
        {volume.get(), 0, 0, 0, 0, 8, 8, 0, 4, true, 32, 256},
        {dxt.get(), 0, 0, 0, 0, 16, 16, 0, 1, true, 64, 0},
        {flat.get(), 0, 0, 0, 0, 32, 32, 0, 1, false, 0, 0},
        {flat.get(), 0, 0, 16, 16, 64, 64, 0, 1, false, 0, 0},
        {flat.get(), 0, 1, 0, 0, 32, 32, 0, 1, false, 0, 0},
        {flat.get(), 1, 0, 0, 0, 64, 64, 0, 1, false, 0, 0},
        {volume.get(), 0, 0, 0, 0, 8, 8, 1, 4, false, 0, 0},
        {cube.get(), 0, 0, 0, 0, 8, 8, 0, 1, false, 0, 0},
        {line.get(), 0, 0, 0, 0, 8, 1, 0, 1, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        log.pieces.clear();
        LockedBox box;
        void* const data = c.texture->lock(c.face, c.level, c.left, c.top, c.right, c.bottom,
                                           c.front, c.back, LockNormal, &box);
        // Fatal on a mismatch, since the checks and the unlock below need a lock that was really
        // taken.
        ASSERT_EQ(data != nullptr, c.taken);
        if (!c.taken) {
            EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u);
            continue;
        }
        EXPECT_EQ(box.data, data);
        EXPECT_EQ(box.rowPitch, c.rowPitch);
        EXPECT_EQ(box.slicePitch, c.slicePitch);
        // Without this the next row on the same texture would be refused as already locked.
        c.texture->unlock(&box);
    }
}

// The device has one scratch buffer for locks. The first lock takes it, a lock on another texture
// meanwhile gets separate memory, and either an unlock or the deletion of the holder frees it for
// the next lock.
TEST_F(GLTextureTest, UnlockUploadsUnlessReadOnlyAndASecondLockGetsItsOwnBuffer) {
    TextureObjectDesc desc = describe(64, 64, PF_BYTE_RGBA32, -1);
    auto first = create(desc);
    auto second = create(desc);
    const GLuint name = static_cast<GLTexture*>(first.get())->getName();

    LockedBox box, other;
    auto* const scratch = static_cast<u8*>(first->lock(0, 0, 0, 0, 64, 64, 0, 1, LockNormal, &box));
    auto* const own = static_cast<u8*>(second->lock(0, 0, 0, 0, 64, 64, 0, 1, LockDiscard, &other));
    ASSERT_NE(scratch, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(scratch, own);
    EXPECT_EQ(first->lock(0, 0, 0, 0, 64, 64, 0, 1, LockNormal, &other), nullptr); // held
    // Fills all 16384 bytes of each buffer, so two locks sharing memory would overwrite each
    // other.
    std::fill(scratch, scratch + 64 * 64 * 4, u8{1});
    std::fill(own, own + 64 * 64 * 4, u8{2});
    // Cleared after both locks, so that front and back below are the first and last calls of the
    // unlock alone.
    driver.calls.clear();
    first->unlock(&box);
    // Level 0 and the generated levels 32 down to 4 go up; then the texture is unbound.
    EXPECT_EQ(driver.matching("glTexImage2D").size(), 5u);
    EXPECT_EQ(driver.calls.front(), callText("glBindTexture", GL_TEXTURE_2D, name));
    EXPECT_EQ(driver.calls.back(), callText("glBindTexture", GL_TEXTURE_2D, 0));
    second->unlock(&other);

    // The scratch buffer is free again; a read-only lock uploads nothing.
    EXPECT_EQ(first->lock(0, 0, 0, 0, 64, 64, 0, 1, LockReadOnly, &box), scratch);
    driver.calls.clear();
    first->unlock(&box);
    EXPECT_TRUE(driver.calls.empty());
    // A texture deleted while locked gives the scratch buffer back.
    ASSERT_EQ(second->lock(0, 0, 0, 0, 64, 64, 0, 1, LockNormal, &other), scratch);
    // Deleted without an unlock; if the buffer stayed taken, the lock below would get a different
    // address.
    second.reset();
    EXPECT_EQ(first->lock(0, 0, 0, 0, 64, 64, 0, 1, LockNormal, &box), scratch);
    first->unlock(&box);
}

// Each accepted setTexture selects the unit, changes it and goes back to unit 0. Replacing a 2D
// texture with a cube map also disables the old target, because fixed-function GL lets an enabled
// cube map override a 2D texture on the same unit, so stale enables change what is sampled.
TEST_F(GLTextureTest, DeviceBindsTexturesPerUnitAndForgetsOnesThatDie) {
    auto plain = create(describe(16, 16, PF_BYTE_RGB24, 0));
    auto cube = create(describe(16, 16, PF_BYTE_RGB24, 0, TextureTypeCube));
    const GLuint plainName = static_cast<GLTexture*>(plain.get())->getName();
    driver.calls.clear();
    device.setTexture(2, plain.get());
    device.setTexture(2, cube.get());
    device.setTexture(8, plain.get()); // beyond the units: ignored
    // Names come out in sequence, so the cube map created right after the plain texture is
    // plainName + 1. Comparing the full list also proves that unit 8 caused no call.
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{
                  callText("glActiveTextureARB", GL_TEXTURE2), callText("glEnable", GL_TEXTURE_2D),
                  callText("glBindTexture", GL_TEXTURE_2D, plainName),
                  callText("glActiveTextureARB", GL_TEXTURE0),
                  callText("glActiveTextureARB", GL_TEXTURE2), callText("glDisable", GL_TEXTURE_2D),
                  callText("glEnable", GL_TEXTURE_CUBE_MAP),
                  callText("glBindTexture", GL_TEXTURE_CUBE_MAP, plainName + 1),
                  callText("glActiveTextureARB", GL_TEXTURE0)}));
    EXPECT_EQ(device.getTexture(2), cube.get());
    EXPECT_EQ(device.getTexture(8), nullptr);
    // The device keeps a plain pointer to the bound texture, so the deletion has to clear unit 2
    // or getTexture would return a dead object.
    cube.reset();
    EXPECT_EQ(device.getTexture(2), nullptr);

    // A render-target texture with mipmaps rebuilds them whenever it is bound for sampling.
    TextureObjectDesc target = describe(32, 32, PF_BYTE_RGBA32, -1);
    target.usage = UsageRenderTarget;
    auto rendered = create(target);
    // Drops the calls made by creation, leaving only those of the two binds.
    driver.calls.clear();
    device.setTexture(0, rendered.get());
    // Binding the same texture again must not be skipped as redundant, since it may have been
    // drawn to in between.
    device.setTexture(0, rendered.get());
    EXPECT_EQ(driver.count(callText("glGenerateMipmapEXT", GL_TEXTURE_2D)), 2u);
}

// PF_UNKNOWN asks for the texture's own format. Compressed data can only be read as the same
// compressed format, and plain data never as a compressed one, while GL itself converts between
// plain formats such as RGB to BGRA.
TEST_F(GLTextureTest, ReadImageDataWritesOnlyFormatsThatFitTheDestination) {
    auto dxt5 = create(describe(16, 16, PF_DXT5, 0));
    auto rgb = create(describe(5, 3, PF_BYTE_RGB24, 0));
    const struct {
        ITextureObject* texture;
        u32 face;
        PixelFormat requested;
        std::string read; // the read call's start, empty when refused
    } cases[] = {
        {dxt5.get(), 0, PF_UNKNOWN, callText("glGetCompressedTexImageARB", GL_TEXTURE_2D, 0)},
        {dxt5.get(), 0, PF_DXT5, callText("glGetCompressedTexImageARB", GL_TEXTURE_2D, 0)},
        {dxt5.get(), 0, PF_DXT1, ""},
        {dxt5.get(), 0, PF_BYTE_RGB24, ""},
        {rgb.get(), 0, PF_DXT1, ""},
        {rgb.get(), 1, PF_UNKNOWN, ""},
        {rgb.get(), 0, PF_BYTE_BGRA32,
         callText("glGetTexImage", GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE)},
        {rgb.get(), 0, PF_UNKNOWN,
         callText("glGetTexImage", GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE)},
    };
    std::vector<u8> destination(1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        driver.calls.clear();
        EXPECT_EQ(c.texture->readImageData(destination.data(), c.face, c.requested),
                  !c.read.empty());
        // A refusal has to come before any GL call, so the destination and the pixel-store state
        // stay untouched.
        if (c.read.empty()) {
            EXPECT_TRUE(driver.calls.empty());
            continue;
        }
        // Looks for a call that starts with the expected text; the added space ends the last
        // argument, and the destination pointer after it is left unchecked.
        const auto found =
            std::find_if(driver.calls.begin(), driver.calls.end(),
                         [&](const std::string& call) { return call.rfind(c.read + " ", 0) == 0; });
        EXPECT_NE(found, driver.calls.end());
    }
    // Rows of 5 RGB texels (15 bytes) are read without the padding to 16 of the default.
    EXPECT_EQ(driver.count(callText("glPixelStorei", GL_PACK_ALIGNMENT, 1)), 1u);
    // The calls left here are those of the last row, so that row must stay an uncompressed read.
    // The alignment goes back to 4, GL's default, for later reads.
    EXPECT_EQ(driver.calls.back(), callText("glPixelStorei", GL_PACK_ALIGNMENT, 4));
}

// Levels are written one after another, so 4 values and then 1 fill the array of 5. The first is
// (1 + 2 + 10 + 20) / 4 = 8.25, and the last averages the new level: (8.25 + 19.75 + 3.5 + 5.5) /
// 4 = 9.25.
TEST(GLTextureMipmapsTest, FloatFilterAveragesFourOrEightTexels) {
    const f32 image[] = {1, 2, 3, 6, 10, 20, 30, 40, 7, 7, 7, 7, 0, 0, 0, 8};
    f32 levels[5] = {};
    generateFloatMipMaps(1, levels, image, 4, 4, 1, 1, 2); // 2 x 2 then 1 x 1
    EXPECT_EQ(std::vector<f32>(levels, levels + 5),
              (std::vector<f32>{8.25f, 19.75f, 3.5f, 5.5f, 9.25f}));
    f32 volume[1] = {};
    const f32 cube[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With depth the filter spans two slices: 36 / 8 = 4.5.
    generateFloatMipMaps(1, volume, cube, 2, 2, 2, 1, 1);
    EXPECT_EQ(volume[0], 4.5f);
    f32 column[1] = {};
    const f32 tall[] = {2, 6};
    // The single column is counted twice, (2 + 2 + 6 + 6) / 4 = 4, which equals the plain average
    // of the two rows.
    generateFloatMipMaps(1, column, tall, 1, 2, 1, 1, 1); // no neighbour across: dx is 0
    EXPECT_EQ(column[0], 4.0f);
}

} // namespace
