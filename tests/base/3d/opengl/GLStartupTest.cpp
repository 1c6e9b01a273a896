// The OpenGL start-up and capability queries, on the fake driver: version and extension
// tests, vendors, limits, and the display-mode choices of the SDL device.

#include "FakeGLDevice.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/RecordingLogSink.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

namespace {

// The fixture resets the driver but starts no device, so each test can change the driver's strings
// and limits before initGL reads them.
class GLStartupTest : public ::testing::Test {
protected:
    void SetUp() override { FakeGLDriver::get().reset(); }
    FakeGLDriver& driver = FakeGLDriver::get();
    RecordingLogSink log;
};

TEST(GLStartupStrings, VersionStringsParseMajorAndMinor) {
    // The numbers must stand at the very start of the string; what follows the minor number is
    // ignored. "OpenGL ES 2.0" fails because it begins with a word.
    const struct {
        const char* text;
        bool valid;
        u32 major, minor;
    } cases[] = {
        {"2.1.2 NVIDIA 190.38", true, 2, 1},
        {"1.2.1", true, 1, 2},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true, 4, 5},
        {"OpenGL ES 2.0", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        u32 major = 0, minor = 0;
        EXPECT_EQ(parseGLVersion(c.text, major, minor), c.valid) << c.text;
        // After a failed parse the two outputs are not part of the contract tested here, so only
        // the return value is checked.
        if (!c.valid) continue;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
    }
}

TEST(GLStartupStrings, ExtensionsMatchOnlyWholeWords) {
    // A match needs a space or an end of the list on both sides. The rows with longer names
    // contain the wanted name at their start or at their end, where a plain substring search would
    // accept them. Case counts as well.
    const struct {
        const char* list;
        bool found;
    } cases[] = {
        {"GL_ARB_vertex_program", true},
        {"GL_A GL_ARB_vertex_program GL_B", true},
        {"GL_ARB_vertex_program_extra", false},
        {"GL_ARB_vertex_program2 GL_XGL_ARB_vertex_program", false},
        {"gl_arb_vertex_program", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extensionListHas(c.list, "GL_ARB_vertex_program"), c.found) << c.list;
}

TEST(GLStartupStrings, VendorStrings) {
    // Unlike extension names, vendor names match in either case. They must still stand as words of
    // their own, though punctuation may enclose them, as in "(ati)".
    const struct {
        const char* text;
        GpuVendor vendor;
    } cases[] = {
        {"ATI Technologies Inc.", GpuVendorAti},
        {"NVIDIA Corporation", GpuVendorNvidia},
        {"nvidia", GpuVendorNvidia},
        {"S3 Graphics", GpuVendorOther},
        {"Intel Corporation", GpuVendorOther}, // "ati" inside "Corporation" is no vendor
        {"Advanced Micro Devices, Inc. (ati)", GpuVendorAti},
        {"Mesa", GpuVendorOther},
        {"", GpuVendorOther},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gpuVendorFromString(c.text), c.vendor) << c.text;
}

TEST_F(GLStartupTest, FullDriverStartsAndReportsItsCapabilities) {
    // The driver offers 16 units, but the device reports no more than 8.
    driver.integers[GL_MAX_TEXTURE_IMAGE_UNITS_ARB] = 16;
    driver.strings[GL_VENDOR] = "Intel Corporation";
    FakeGLDevice device;
    device.init(false);
    ASSERT_TRUE(device.initGL());
    EXPECT_EQ(device.getMaxTextureUnits(), 8u);
    EXPECT_EQ(device.getMaxTextureSize(), 4096u);
    EXPECT_EQ(device.getMaxAnisotropy(), 16u);
    EXPECT_EQ(device.getMaxRenderTargets(), 4u);
    EXPECT_EQ(device.getMaxClipPlanes(), 6u);
    EXPECT_EQ(device.getVertexShaderVersion(), 1u);
    EXPECT_EQ(device.getFragmentShaderVersion(), 1u);
    EXPECT_EQ(device.getMaxVertexShaderConstants(), 256u);
    EXPECT_TRUE(device.supportsDxtCompression());
    EXPECT_TRUE(device.supportsFloatTextures());
    EXPECT_TRUE(device.supportsRenderTextures());
    EXPECT_TRUE(device.supportsAutoMipmaps());
    EXPECT_FALSE(device.supportsNonPowerOfTwo());
    EXPECT_EQ(device.getVendor(), GpuVendorOther);
    EXPECT_STREQ(device.getRendererName(), "Fake Renderer");
    // With init(false) a successful start-up logs nothing, so other tests can compare the whole
    // log with the one message they expect.
    EXPECT_EQ(log.joined(), "");
    // Start-up leaves depth testing at less-or-equal, culling on, black clear colour.
    EXPECT_EQ(driver.count(fakegl::callText("glDepthFunc", GL_LEQUAL)), 1u);
    EXPECT_EQ(driver.count(fakegl::callText("glEnable", GL_CULL_FACE)), 1u);
    EXPECT_EQ(driver.count("glClearColor 0 0 0 1"), 1u);
}

TEST_F(GLStartupTest, FailuresAndTheirMessages) {
    // Each row gets past the earlier checks and stops at one, whose message is then the only
    // output. Version 1.4 passes the mipmap check without the extension, as 2.0 does for vertex
    // buffers. The frame buffer check depends on the functions: the last row starts without
    // listing that extension, while a missing glGenerateMipmapEXT fails. A limit of 255 local
    // parameters is one too few for the shader check.
    const struct {
        const char* version;
        const char* extensions;
        GLint vertexConstants;
        const char* missingFunction;
        const char* message;
    } cases[] = {
        {"1.2.1", "", 256, "", "  Version 1.3.0 or better is required. Your version is 1.2.1\n"},
        {"1.3", "", 256, "", "GLRenderDevice::initGL: No sgi generate mipmap support!\n"},
        {"1.4", "GL_SGIS_generate_mipmap", 256, "",
         "GLRenderDevice::initGL: No vertex buffer object support!\n"},
        {"2.0", "GL_ARB_vertex_program GL_ARB_fragment_program", 256, "glGenerateMipmapEXT",
         "GLRenderDevice::initGL: No frame buffer object support!\n"},
        {"1.4", "GL_ARB_vertex_buffer_object", 256, "",
         "GLRenderDevice::initGL: No occlusion query support!\n"},
        {"2.0", "GL_ARB_vertex_program_wide GL_ARB_fragment_program", 256, "",
         "Error: No vertex/fragment shader 3.0 support!\n"},
        {"2.0", "GL_ARB_vertex_program GL_ARB_fragment_program", 255, "",
         "Error: No vertex/fragment shader 3.0 support!\n"},
        {"2.1.2 NVIDIA 190.38", "GL_ARB_vertex_program GL_ARB_fragment_program", 256, "", ""},
    };
    for (const auto& c : cases) {
        // The reset also brings back a function that an earlier row took away; without it the
        // later rows would fail at the frame buffer check.
        driver.reset();
        driver.strings[GL_VERSION] = c.version;
        driver.strings[GL_EXTENSIONS] = c.extensions;
        driver.integers[GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB] = c.vertexConstants;
        if (*c.missingFunction) driver.missing.insert(c.missingFunction);
        log.pieces.clear();
        FakeGLDevice device;
        device.init(false);
        // An empty message marks the row that must start, so the expected result is derived from
        // the message and needs no field of its own.
        EXPECT_EQ(device.initGL(), *c.message == '\0') << c.version << " " << c.extensions;
        EXPECT_EQ(log.joined(), c.message) << c.version << " " << c.extensions;
    }
}

TEST_F(GLStartupTest, VerboseStartUpWritesTheReportAndMissingExtensions) {
    // The list is just enough to start. The texture compression and NVIDIA extensions are left out
    // so that the report has something to name as not supported.
    driver.strings[GL_EXTENSIONS] = "GL_ARB_vertex_program GL_ARB_fragment_program "
                                    "GL_EXT_framebuffer_object";
    // Too few native indirections bring a warning but do not stop the start-up: 4 is below the 12
    // that the fragment programs may use.
    driver.integers[GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB] = 4;
    driver.strings.erase(GL_RENDERER);
    FakeGLDevice device;
    device.init(true);
    ASSERT_TRUE(device.initGL());
    const std::string text = log.joined();
    // Position 0 means that the report opens the log. The erased renderer string appears as an
    // empty field.
    EXPECT_EQ(text.find("Render System\n  Driver: OpenGL\n  Card Vendor: Fake Vendor\n"
                        "  Renderer: \n  Version: 2.1 Fake\n"),
              0u);
    for (const char* line :
         {"    GL_EXT_texture_compression_s3tc not supported\n",
          "    GL_NV_vertex_program3 not supported\n", "    max_texture_layers: 8\n",
          "Warning: Not enough supported fragment shader tex indirections "
          "(4 < 12). Game might run unstably.\n",
          "  OpenGL initialization successful\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Only the indirections were lowered, so no warning about texture instructions may appear.
    EXPECT_EQ(text.find("tex instructions"), std::string::npos);
}

TEST_F(GLStartupTest, NvidiaProgramOptionsRaiseTheVertexShaderVersion) {
    // The higher of the two options gives version 3. Version 2 changes the reported number but not
    // the compile profile, which stays at arbvp1 until version 3.
    const struct {
        const char* extensions;
        u32 version;
    } cases[] = {
        {"GL_ARB_vertex_program GL_ARB_fragment_program", 1},
        {"GL_ARB_vertex_program GL_ARB_fragment_program GL_NV_vertex_program2_option", 2},
        {"GL_ARB_vertex_program GL_ARB_fragment_program GL_NV_vertex_program3", 3},
    };
    for (const auto& c : cases) {
        driver.reset();
        driver.strings[GL_EXTENSIONS] = c.extensions;
        FakeGLDevice device;
        ASSERT_TRUE(device.initGL()) << c.extensions;
        EXPECT_EQ(device.getVertexShaderVersion(), c.version) << c.extensions;
    }
}

TEST(SdlGLDisplayModes, ModesNarrowerThanTallOrBelow640x480AreLeftOut) {
    // The third size is narrower than tall and the fourth is only 400 high, so two remain, in the
    // order SDL listed them.
    SDL_Rect rects[] = {{0, 0, 1280, 1024}, {0, 0, 800, 600}, {0, 0, 600, 800}, {0, 0, 640, 400}};
    // SDL marks the end of its mode list with a null pointer, so the array needs one too.
    SDL_Rect* list[] = {&rects[0], &rects[1], &rects[2], &rects[3], nullptr};
    const auto modes = SdlGLRenderDevice::selectDisplayModes(list);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].width, 1280u);
    EXPECT_EQ(modes[0].height, 1024u);
    EXPECT_EQ(modes[1].width, 800u);
    EXPECT_EQ(modes[1].height, 600u);
    // SDL's answers "no mode" and "any size" give no list.
    EXPECT_TRUE(SdlGLRenderDevice::selectDisplayModes(nullptr).empty());
    // SDL returns the pointer value -1 when any size will do. It points to no list, so it has to
    // be recognised before anything is read through it.
    EXPECT_TRUE(SdlGLRenderDevice::selectDisplayModes(reinterpret_cast<SDL_Rect**>(-1)).empty());
}

TEST(SdlGLDisplayModes, FullscreenSizeFallsBackToDesktopThenSmallestHeight) {
    using Mode = SdlGLRenderDevice::DisplayMode;
    // The order matters for the last fallback: 800x600 and 1024x600 share the smallest height, and
    // the one listed first wins.
    const std::vector<Mode> modes = {{1280, 1024}, {800, 600}, {1024, 600}, {1024, 768}};
    const struct {
        Mode requested, desktop, chosen;
    } cases[] = {
        {{1024, 768}, {1280, 1024}, {1024, 768}},  // listed: kept
        {{1000, 700}, {1280, 1024}, {1280, 1024}}, // the listed desktop size
        {{1000, 700}, {1920, 1080}, {800, 600}},   // smallest height, the first of equals
    };
    for (const auto& c : cases) {
        const Mode chosen = SdlGLRenderDevice::chooseFullscreenSize(modes, c.requested, c.desktop);
        EXPECT_EQ(chosen.width, c.chosen.width);
        EXPECT_EQ(chosen.height, c.chosen.height);
    }
    // With no modes there is no smallest height to fall back on, so the desktop size is returned
    // although it is not in the list.
    const Mode none = SdlGLRenderDevice::chooseFullscreenSize({}, {1000, 700}, {1920, 1080});
    EXPECT_EQ(none.width, 1920u);
}

} // namespace
