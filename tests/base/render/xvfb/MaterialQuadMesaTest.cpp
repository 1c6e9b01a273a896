// The whole path on Mesa: texture files read and streamed into OpenGL textures read back
// against ImageMagick's decode, and a quad drawn through a textured material's own shaders
// with only the ambient term lit, whose pixels equal the texture times the ambient colour
// as NumPy computes it; a lit quad moved by its world matrix looks as its twin whose
// vertices were moved beforehand.

#include "base/3d/IRenderWindow.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/app/EngineManager.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageTestSupport.h"
#include "base/render/BkMaterial.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/scenerender/LightSetBuilder.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialRenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "base/scene/LightSource.h"
#include "base/util/MatrixMath.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ShaderSourceCheck.h"
#include "support/TempDir.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One vertex as the geometry packs it: position, normal (signed 16-bit normalised) and
// texture coordinates divided by 8 (signed 16-bit normalised).
struct QuadVertex {
    // The members take 12, 8 and 4 bytes, 24 in all without padding, and drawStrip() declares its
    // elements in the same order. A change here needs the same change there.
    f32 position[3];
    i16 normal[4];
    i16 texCoords[2];
};

i16 packTexCoord(f32 value) {
    // 1 becomes 4095.875, rounded to 4096, which unpacks to about 1.00003. Values beyond 8 in
    // either direction do not fit the 16 bits.
    return static_cast<i16>(std::lround(value / 8.0f * 32767.0f));
}

// Opens a Mesa window and offers the steps the tests share: making files, streaming them into real
// OpenGL textures, starting the shader builder and drawing one strip. SetUp returns early when
// there is no window, which does not stop the test body, so each test asks windowMissing() again.
class MaterialQuadMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        // The quad test's picture has the same 64x64 size, so each texel falls on one pixel.
        openWindow(64, 64);
        if (windowMissing()) return;
        useDiskFiles();
        ASSERT_TRUE(scratch.valid());
        EngineManager& engine = EngineManager::getInstance();
        // The engine keeps a plain pointer to the fixture's device, so TearDown clears it before
        // the base class tears down.
        engine.renderDevice = device.get();
        engine.skipMipmaps = 0;
    }
    void TearDown() override {
        // The builder works with the device it was started with, so it goes first, while that
        // device still exists.
        ShaderBuilder::deleteInstance();
        EngineManager::getInstance().renderDevice = nullptr;
        MesaWindowTest::TearDown();
    }
    void make(const std::string& command) {
        ASSERT_EQ(0, runCommand("cd " + scratch.file("") + " && " + command).exitCode) << command;
    }
    std::unique_ptr<Texture> stream(const std::string& file) {
        const TextureDesc wrap(true);
        auto texture = std::make_unique<Texture>(scratch.file(file), &wrap,
                                                 static_cast<StreamQueue*>(nullptr));
        if (texture->load()) texture->streamIn(device.get(), nullptr, nullptr);
        return texture;
    }
    void startShaderBuilder() {
        // The returned pointer is not owned here; deleteInstance() in TearDown ends the builder's
        // life.
        builder = shadersourcecheck::startSampleShaderBuilder(device.get(), profile.path(""));
        // Leaves only this helper when it fails, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_NE(builder, nullptr);
    }
    // Draws the triangle strip into the cleared window through the bound material.
    void drawStrip(BkMaterial& material, const MaterialBindContext& context,
                   const QuadVertex* vertices, u32 count) {
        VertexBufferDesc bufferDesc;
        bufferDesc.data = vertices;
        bufferDesc.size = count * static_cast<u32>(sizeof(QuadVertex));
        bufferDesc.usage = UsageStatic | UsageWriteOnly;
        // Buffer and declaration are held until the function returns, which is after the frame has
        // ended, so the draw never refers to deleted objects.
        const std::unique_ptr<IVertexBuffer> buffer(device->createVertexBuffer(bufferDesc));
        VertexDeclarationDesc layout;
        // The normalised types let the device turn the packed integers back into fractions: 32767
        // arrives as 1.0.
        layout.elements[VertexSlotPosition].type = VertexElementFloat3;
        layout.elements[VertexSlotNormal].type = VertexElementShort4N;
        layout.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
        const std::unique_ptr<IVertexDeclaration> declaration(
            device->createVertexDeclaration(layout));
        ASSERT_NE(buffer, nullptr);
        ASSERT_NE(declaration, nullptr);

        device->beginRenderWindow(0, 0, 64, 64, ClearColor | ClearDepth, nullptr, 1.0f, false);
        // Without culling the winding of the strip's triangles does not matter, nor does the side
        // a moved quad turns to the viewer.
        device->setCullMode(CullNone);
        // The programs are set before the material is bound and its parameters applied, and they
        // are the same pair that the context carries.
        device->setVertexProgram(context.vertexShader->deviceShader);
        device->setFragmentProgram(context.fragmentShader->deviceShader);
        ASSERT_TRUE(material.bind(context));
        material.applyParameters(nullptr, nullptr, context);
        device->setVertexBuffer(buffer.get());
        device->setVertexDeclaration(declaration.get());
        // Four vertices in strip order give two triangles that share the middle edge.
        device->drawIndexedPrimitive(count, 0, PrimitiveTriangleStrip, 0, count);
        device->unsetVertexDeclaration();
        material.unbind(context);
        device->endRenderWindow();
    }

    ScratchFolder scratch;
    TempDir profile;
    ShaderBuilder* builder = nullptr;
};

TEST_F(MaterialQuadMesaTest, StreamedTexturesReadBackAsImageMagickDecodesTheirFiles) {
    if (windowMissing()) return;
    // 16x16 divides evenly into the 4x4 blocks of the DXT formats, so no partial blocks arise.
    make("/usr/bin/convert -size 16x16 plasma:fractal -seed 3 -depth 8 PNG24:rgb.png");
    make("/usr/bin/convert rgb.png -alpha set -channel A -fx 'i/w' -depth 8 PNG32:rgba.png");
    make("/usr/bin/convert rgb.png -quality 95 jpeg.jpg");
    make("/usr/bin/convert rgb.png -define dds:compression=dxt1 -define dds:mipmaps=0 dxt1.dds");
    make("/usr/bin/convert rgba.png -define dds:compression=dxt5 -define dds:mipmaps=0 dxt5.dds");
    make("nvcompress -bc2 -alpha -nomips rgba.png dxt3.dds >/dev/null 2>&1");
    make("nvcompress -bc1a -alpha -nomips rgba.png dxt1a.dds >/dev/null 2>&1 && printf '\\005' | "
         "dd of=dxt1a.dds bs=1 seek=80 conv=notrunc 2>/dev/null"); // the alpha-pixels flag
    const struct {
        const char* file;
        PixelFormat format;
        int tolerance; // the DXT decoders may round the interpolated colours apart
    } cases[] = {{"rgb.png", PF_BYTE_RGB24, 0},  {"rgba.png", PF_BYTE_RGBA32, 0},
                 {"jpeg.jpg", PF_BYTE_RGB24, 0}, {"dxt1.dds", PF_DXT1, 3},
                 {"dxt1a.dds", PF_DXT1_A, 3},    {"dxt3.dds", PF_DXT3, 3},
                 {"dxt5.dds", PF_DXT5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto texture = stream(c.file);
        ASSERT_TRUE(texture->isStreamed()) << log.joined();
        ITextureObject* const object = texture->getDeviceTexture();
        EXPECT_EQ(c.format, object->getPixelFormat());
        // Compressed textures read back as their blocks, decoded here.
        const bool compressed = c.format >= PF_DXT1 && c.format <= PF_DXT5;
        const PixelFormat readAs = compressed ? PF_UNKNOWN : PF_BYTE_RGBA32;
        // Size and read are asked for with the same format, so the buffer fits: 16 * 16 * 4 = 1024
        // bytes for the uncompressed files.
        std::vector<u8> read(object->getImageDataSize(readAs));
        ASSERT_TRUE(object->readImageData(read.data(), 0, readAs));
        if (compressed)
            read = decodeDxtToRgba(read.data(), 16, 16,
                                   c.format == PF_DXT5   ? 9
                                   : c.format == PF_DXT3 ? 8
                                                         : 7);
        // The loader turns images upside down, as OpenGL's rows run from the bottom.
        const std::vector<u8> reference =
            reversedRows(imageMagickRgba(scratch.file(c.file)), 16 * 4);
        ASSERT_EQ(reference.size(), read.size());
        int worst = 0;
        // Keeps the largest difference of any channel byte, so one wrong texel fails the file even
        // if the average is close.
        for (size_t i = 0; i < read.size(); ++i)
            worst = std::max(worst, std::abs(int{read[i]} - int{reference[i]}));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(MaterialQuadMesaTest, QuadThroughTheMaterialShowsTextureTimesAmbient) {
    if (windowMissing()) return;
    ASSERT_NO_FATAL_FAILURE(startShaderBuilder());

    make("/usr/bin/convert -size 64x64 plasma:fractal -seed 11 -depth 8 PNG24:quad.png");
    // Held by the test's reference, released through the resource manager at the end.
    Texture* const texture = stream("quad.png").release();
    texture->addRef();
    ASSERT_TRUE(texture->isStreamed());
    MaterialDesc desc;
    desc.setDefaults();
    desc.baseMap = texture;
    // Fog could mix another colour into the pixels, and the expected values know only texture and
    // ambient light.
    desc.allowFog = false;
    // Multiplied with the environment's 0.75 this gives 0.6 for green, so the test notices if
    // either factor is left out.
    desc.ambientColor[1] = 0.8f;
    {
        // The material lives in an inner block, so it is gone before its texture is released
        // below.
        BkMaterial material(desc);
        BkMaterial::initFromDesc(desc, material);
        // The zero stands for no light bits, which leaves the ambient term as the only light.
        const ShaderKey key(material.getKey(MaterialPassOpaque, 0), 0);
        const ShaderBuilder::ShaderPair shaders = builder->getShaders(key, nullptr, nullptr);
        ASSERT_NE(shaders.first, nullptr) << log.joined();
        ASSERT_NE(shaders.second, nullptr) << log.joined();

        MaterialRenderEnvironment environment;
        environment.device = device.get();
        environment.ambientColor[0] = 0.5f;
        environment.ambientColor[1] = 0.75f;
        environment.ambientColor[2] = 1.0f;
        MaterialRenderState state(&environment);
        Matrix4 identity;
        setIdentityMatrix4x4(identity);
        // With identity matrices the vertex positions are already clip coordinates, so corners at
        // -1 and 1 fill the window exactly.
        state.setView(identity, identity, {0.0f, 0.0f, 1.0f});
        state.setObject(identity);
        MaterialBindContext context;
        context.renderState = &state;
        context.vertexShader = shaders.first;
        context.fragmentShader = shaders.second;

        const i16 up[4] = {0, 0, 32767, 0};
        // Texture coordinate 0 sits at the bottom. The loader's flip put the file's last row
        // there, so the picture stands upright in the window.
        QuadVertex vertices[4] = {{{-1, -1, 0}, {}, {packTexCoord(0), packTexCoord(0)}},
                                  {{1, -1, 0}, {}, {packTexCoord(1), packTexCoord(0)}},
                                  {{-1, 1, 0}, {}, {packTexCoord(0), packTexCoord(1)}},
                                  {{1, 1, 0}, {}, {packTexCoord(1), packTexCoord(1)}}};
        for (QuadVertex& v : vertices)
            std::copy(up, up + 4, v.normal);
        ASSERT_NO_FATAL_FAILURE(drawStrip(material, context, vertices, 4));
    }
    ResourceManager::getInstance().releaseResource(texture);

    std::vector<u8> pixels(window->getReadbackSize());
    ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    const std::string expectedPath = scratch.file("expected.rgb");
    // Works out the same product in double precision: a texel of (200, 200, 200) becomes (100,
    // 120, 200). The picture is flipped to match the row order of the readback. The script is
    // passed to the shell in double quotes, so it uses only single quotes itself.
    const std::string script =
        "import numpy as np; from PIL import Image; "
        "image = np.asarray(Image.open('" +
        scratch.file("quad.png") +
        "').convert('RGB'), "
        "dtype=np.float64); ambient = np.array([0.5, 0.75 * 0.8, 1.0]); "
        "expected = np.clip(np.rint(np.flipud(image) * ambient), 0, 255).astype(np.uint8); "
        "open('" +
        expectedPath + "', 'wb').write(expected.tobytes())";
    ASSERT_EQ(0, runCommand("/usr/bin/python3 -c \"" + script + "\"").exitCode);
    const std::vector<u8> expected = readBinaryFile(expectedPath);
    // Both hold three bytes per pixel, 64 * 64 * 3 = 12288; the loop below indexes both by the
    // same counter.
    ASSERT_EQ(expected.size(), pixels.size());
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        worst = std::max(worst, std::abs(int{pixels[i]} - int{expected[i]}));
    EXPECT_LE(worst, 2);
}

// A lit quad under a sun and a point light: drawn moved by its world matrix, and drawn
// unmoved with its vertices and normal moved beforehand. The shaders' world position and
// normal come from the world matrix alone, so both images agree.
class MovedShapeMesaTest : public MaterialQuadMesaTest {
protected:
    void SetUp() override {
        MaterialQuadMesaTest::SetUp();
        if (windowMissing()) return;
        ASSERT_NO_FATAL_FAILURE(startShaderBuilder());
        sunDesc.type = LightTypeDirectional;
        sunDesc.diffuseColor = {0.6f, 0.5f, 0.4f};
        lampDesc.type = LightTypePoint;
        lampDesc.range = 6.0f;
        lampDesc.diffuseColor = {0.3f, 0.6f, 0.9f};
        sun = std::make_unique<LightSource>("sun", sunDesc);
        lamp = std::make_unique<LightSource>("lamp", lampDesc);
        // The records point to the lights and the light set points to the records. All are members
        // of the fixture, so they outlive each draw.
        records[0].light = sun.get();
        records[1].light = lamp.get();
        // The sun shines down the direction (1, -2, -1.5), the lamp stands at (1, 1.5, -2.5).
        const glm::mat4 sunWorld = glm::inverse(glm::lookAt(
            glm::vec3(0.0f), glm::vec3(1.0f, -2.0f, -1.5f), glm::vec3(0.0f, 1.0f, 0.0f)));
        std::memcpy(records[0].worldMatrix.m, glm::value_ptr(sunWorld), sizeof(Matrix4));
        setIdentityMatrix4x4(records[1].worldMatrix);
        // Elements 12 to 14 hold the translation, the same column order in which glm's matrices
        // are copied. The lamp is about 2.4 away from the moved quad's centre, well inside its
        // range of 6.
        records[1].worldMatrix[12] = 1.0f;
        records[1].worldMatrix[13] = 1.5f;
        records[1].worldMatrix[14] = -2.5f;
        lights.lights[0] = &records[0];
        lights.lights[1] = &records[1];
    }

    // The 2 x 2 quad facing +z, each corner and the normal taken through transform.
    static std::vector<QuadVertex> quad(const glm::mat4& transform) {
        // The upper 3x3 part is enough for normals because the transforms used here only rotate
        // and move; uneven scaling would need the inverse transpose.
        const glm::vec3 n = glm::normalize(glm::mat3(transform) * glm::vec3(0.0f, 0.0f, 1.0f));
        std::vector<QuadVertex> vertices;
        for (const glm::vec2 corner :
             {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(-1, 1), glm::vec2(1, 1)}) {
            // The 1 in the last component makes the translation count for positions, while the
            // normal above leaves it out.
            const glm::vec4 p = transform * glm::vec4(corner, 0.0f, 1.0f);
            // Texture coordinates and the normal's fourth component stay zero; draw() gives its
            // material no base map.
            QuadVertex v{{p.x, p.y, p.z}, {}, {}};
            for (int i = 0; i < 3; ++i)
                v.normal[i] = static_cast<i16>(std::lround(n[i] * 32767.0f));
            vertices.push_back(v);
        }
        return vertices;
    }

    // The window after drawing the vertices with the world matrix through the material.
    std::vector<u8> draw(const glm::mat4& world, const std::vector<QuadVertex>& vertices) {
        MaterialDesc desc;
        desc.setDefaults();
        desc.allowFog = false;
        BkMaterial material(desc);
        BkMaterial::initFromDesc(desc, material);
        // The inner call sets one directional light in an empty key and the outer one adds one
        // point light. The counts have to match the sun and the lamp in the light set.
        const u64 lightBits = ShaderKeyPointLights.set(ShaderKeyDirectionalLights.set(0, 1), 1);
        const ShaderKey key(material.getKey(MaterialPassOpaque, 0), lightBits);
        const ShaderBuilder::ShaderPair shaders = builder->getShaders(key, nullptr, nullptr);
        EXPECT_TRUE(shaders.first != nullptr && shaders.second != nullptr) << log.joined();
        // A function that returns a value cannot use a fatal assertion, so it hands back an empty
        // image, which the test then refuses.
        if (shaders.first == nullptr || shaders.second == nullptr) return {};

        MaterialRenderEnvironment environment;
        environment.device = device.get();
        // Ambient light alone gives about 0.1 * 255 = 26, below the 40 from which the test counts
        // a channel as lit.
        for (f32& c : environment.ambientColor)
            c = 0.1f;
        MaterialRenderState state(&environment);
        Matrix4 view, projection, object;
        setIdentityMatrix4x4(view);
        // The field of view is 1 radian, so at distance 4 the window spans 2 * 4 * tan(0.5), about
        // 4.4 units, and the 2-unit quad fits well inside.
        const glm::mat4 perspective = glm::perspective(1.0f, 1.0f, 0.5f, 20.0f);
        std::memcpy(projection.m, glm::value_ptr(perspective), sizeof(Matrix4));
        std::memcpy(object.m, glm::value_ptr(world), sizeof(Matrix4));
        state.setView(view, projection, {0.0f, 0.0f, 0.0f});
        state.setObject(object);
        MaterialBindContext context;
        context.renderState = &state;
        context.lightSet = &lights;
        context.vertexShader = shaders.first;
        context.fragmentShader = shaders.second;

        drawStrip(material, context, vertices.data(), static_cast<u32>(vertices.size()));
        std::vector<u8> pixels(window->getReadbackSize());
        EXPECT_TRUE(window->readPixels(pixels.data(), device.get()));
        return pixels;
    }

    LightSourceDesc sunDesc, lampDesc;
    std::unique_ptr<LightSource> sun, lamp;
    LightRenderRecord records[2];
    LightSet lights;
};

TEST_F(MovedShapeMesaTest, MovedShapeIsLitLikeItsPreTransformedTwin) {
    if (windowMissing()) return;
    // The rotation is applied first, about the quad's own centre, and the translation then carries
    // it in front of the camera, which looks down -z from the origin.
    const glm::mat4 world =
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0.4f, -0.3f, -4.0f)), 0.6f,
                    glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f)));
    const std::vector<u8> moved = draw(world, quad(glm::mat4(1.0f)));
    ASSERT_FALSE(HasFatalFailure());
    // The same transform moves from the world matrix into the vertices, so only the place where it
    // is applied differs between the two images.
    const std::vector<u8> twin = draw(glm::mat4(1.0f), quad(world));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(moved.empty());
    ASSERT_EQ(twin.size(), moved.size());
    int worst = 0;
    size_t lit = 0;
    for (size_t i = 0; i < moved.size(); ++i) {
        worst = std::max(worst, std::abs(int{moved[i]} - int{twin[i]}));
        // Two black images would agree perfectly, so the bright channels are counted to prove that
        // a lit quad was drawn.
        if (twin[i] > 40) ++lit;
    }
    // A small difference is allowed because the twin's normal is rounded to 16 bits after the
    // rotation, the other one before it.
    EXPECT_LE(worst, 3);
    // Facing the camera, the quad would fill about a fifth of the window, (2 / 4.4) squared; an
    // eighth leaves room for the narrowing by its rotation.
    EXPECT_GT(lit, moved.size() / 8); // the quad covers much of the window, lit
}

} // namespace
