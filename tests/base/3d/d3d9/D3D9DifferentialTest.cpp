// The sample's frame (the window cleared, text of the sample font drawn with its Cg programs,
// debug lines) on the OpenGL device over the fake OpenGL driver and on the Direct3D 9
// device over the recording fake: both make the same draws with the same programs, the
// same parameter values by name and the same textures by sampler name.

#include "D3D9Fixture.h"
#include "FrameRecordingDevice.h"
#include "base/3d/opengl/FakeGLDevice.h"
#include "base/image/ImageFile.h"
#include "base/render/TextureFont.h"
#include "support/MemoryFileLoader.h"
#include "support/TempDir.h"

#include <cstdlib>

namespace {

constexpr u32 CellSize = 32; // the sample font's cells

// Serves the sample's files through the engine's file system.
const char* sampleFile(const std::string& name, const std::string& path) {
    static std::string stored;
    stored = "memory/d3d9sample/" + name;
    MemoryFileLoader::global().files[stored] = TempDir::read(std::string(SAMPLE_DIR) + path);
    return stored.c_str();
}

// The sample font: its glyph image, printable ASCII from cell 1 on (16 cells a row, every
// other row of cells empty), and its Cg programs.
struct SampleFont {
    ImageDesc image = loadImage(sampleFile("defaultFont.png", "/shared/font/defaultFont.png"), 0, 0);
    TextureFontDesc desc;

    SampleFont() {
        desc.textureWidth = image.width;
        desc.textureHeight = image.height;
        desc.columns = image.width / CellSize;
        desc.rows = image.height / CellSize;
        desc.monospaceWidth = CellSize * 6 / 10;
        desc.glyphWidths.assign(desc.columns * desc.rows, CellSize / 2);
        desc.texels = image.data;
        desc.characterMap.assign(TextureFont::CharacterCount, TextureFont::NoCell);
        for (u32 c = 32; c < 127; ++c) {
            const u32 index = c - 31;
            desc.characterMap[c] = static_cast<u16>(index / 16 * 32 + index % 16);
        }
        desc.shaderFileName = sampleFile("font.cg", "/shared/shader/font.cg");
    }
    ~SampleFont() { std::free(image.data); }
};

// One frame as the game draws it when no scene is loaded.
void drawSampleFrame(IRenderDevice& device, TextureFont& font, u32 width, u32 height) {
    const f32 clearColor[4] = {0.2f, 0.3f, 0.4f, 1.0f};
    device.beginRenderWindow(0, 0, static_cast<i32>(width), static_cast<i32>(height),
                             ClearColor | ClearDepth, clearColor, 1.0f, false);
    font.setTextColor(1.0f, 1.0f, 1.0f, 1.0f);
    font.renderText("Harrowfield 1.0", 0.02f, 0.95f, 0.03f, false);
    font.setTextColor(1.0f, 0.8f, 0.2f, 1.0f);
    font.renderText("FPS: 60", 0.02f, 0.9f, 0.025f, true);
    font.render();
    const f32 line[6] = {0, 0, 0, 1, 1, 1};
    const f32 colors[8] = {1, 0, 0, 1, 0, 1, 0, 1};
    device.drawUserLines(line, 12, colors, 16, 1, 1.0f);
    device.endRenderWindow();
}

std::vector<RecordedFrameDraw> recordFrames(IRenderDevice& device, u32 width, u32 height) {
    FrameRecordingDevice recorder(device);
    const SampleFont sample;
    if (!sample.image.valid) {
        ADD_FAILURE() << "the sample font image did not load";
        return {};
    }
    TextureFont font(sample.desc, &recorder);
    drawSampleFrame(recorder, font, width, height);
    drawSampleFrame(recorder, font, width, height);
    return recorder.draws;
}

} // namespace

TEST_F(D3D9Test, TheSampleFrameDrawsTheSameOnOpenGLAndDirect3D9) {
    FakeGLDriver::get().reset();
    FakeGLDevice glDevice;
    glDevice.init(false);
    ASSERT_TRUE(glDevice.initGL());
    FakeGLWindow glWindow(&glDevice, 800, 600);
    glDevice.setWindow(&glWindow);
    const std::vector<RecordedFrameDraw> openGL = recordFrames(glDevice, 800, 600);

    ASSERT_TRUE(start(d3d9test::windowedDesc(800, 600)));
    const std::vector<RecordedFrameDraw> direct3D = recordFrames(*device, 800, 600);

    ASSERT_EQ(openGL.size(), 4u); // the text and the lines, twice
    EXPECT_NE(openGL[0].vertexProgram.find("main_vp|"), std::string::npos);
    EXPECT_NE(openGL[0].fragmentProgram.find("main_fp|"), std::string::npos);
    EXPECT_EQ(openGL[0].textures.size(), 1u);
    ASSERT_EQ(direct3D.size(), openGL.size());
    for (size_t i = 0; i < openGL.size(); ++i) {
        EXPECT_EQ(direct3D[i].call, openGL[i].call) << i;
        EXPECT_EQ(direct3D[i].vertexProgram, openGL[i].vertexProgram) << i;
        EXPECT_EQ(direct3D[i].fragmentProgram, openGL[i].fragmentProgram) << i;
        EXPECT_EQ(direct3D[i].parameters, openGL[i].parameters) << i;
        EXPECT_EQ(direct3D[i].textures, openGL[i].textures) << i;
    }
    // The Direct3D 9 frames reached the fake: one text draw and one line draw each.
    EXPECT_EQ(fake().draws.size(), 4u);
}
