// The engine's shader sources draw what they compute: quads packed as the geometry packs
// its vertices, drawn by Mesa with a variant's programs, against colours worked out here
// from the same parameters (texture coordinates decoded by 8, a directional light, the
// ambient term, linear fog, and dual-quaternion skinning).

#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/ITextureObject.h"
#include "support/ShaderSourceCheck.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using shadersourcecheck::ShaderSourceTest;

constexpr u32 Width = 64;
constexpr u32 Height = 48;

// The two texels of the base map (grey, so that channel order does not matter).
constexpr u8 LeftTexel = 200;
constexpr u8 RightTexel = 40;

struct Vertex {
    f32 x, y;
    f32 u, v;
};

void append(std::vector<u8>& bytes, const void* data, size_t size) {
    const u8* const first = static_cast<const u8*>(data);
    bytes.insert(bytes.end(), first, first + size);
}

i16 packNormalised(f32 value) {
    return static_cast<i16>(value * 32767.5f);
}

class ShaderSourceDrawTest : public ShaderSourceTest {
protected:
    // A window-filling quad facing +z as two triangles: position, (with skinning all weight
    // on bone 0), normal (0, 0, 1) and texture coordinates 0..1 across.
    std::vector<u8> packQuad(bool skinned, VertexDeclarationDesc& declaration) const {
        declaration.elements[VertexSlotPosition].type = VertexElementFloat3;
        declaration.elements[VertexSlotNormal].type = VertexElementShort4N;
        declaration.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
        if (skinned) {
            declaration.elements[VertexSlotBlendWeights].type = VertexElementUByte4;
            declaration.elements[VertexSlotBlendIndices].type = VertexElementUByte4;
        }
        const Vertex corners[] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1},
                                  {-1, -1, 0, 0}, {1, 1, 1, 1},  {-1, 1, 0, 1}};
        std::vector<u8> bytes;
        for (const Vertex& corner : corners) {
            const f32 position[3] = {corner.x, corner.y, 0.0f};
            const u8 weights[4] = {255, 0, 0, 0};
            const i16 normal[4] = {0, 0, packNormalised(1.0f), 0};
            const u8 indices[4] = {0, 0, 0, 0};
            const i16 texCoords[2] = {packNormalised(corner.u * 0.125f),
                                      packNormalised(corner.v * 0.125f)};
            append(bytes, position, sizeof position);
            if (skinned) append(bytes, weights, sizeof weights);
            append(bytes, normal, sizeof normal);
            if (skinned) append(bytes, indices, sizeof indices);
            append(bytes, texCoords, sizeof texCoords);
        }
        return bytes;
    }

    // The handle of a built-in global or per-object parameter of the shader.
    static u32 handleOf(const Shader& shader, u32 id) {
        for (const auto* list : {&shader.globalParameters, &shader.objectParameters})
            for (const ShaderParameterBinding& binding : *list)
                if (binding.id == id) return binding.handle;
        ADD_FAILURE() << "parameter " << id << " not declared";
        return 0;
    }

    void set(const Shader& shader, u32 handle, f32 x, f32 y, f32 z, f32 w) {
        const f32 value[4] = {x, y, z, w};
        device->setShaderParameter(!shader.isVertex, handle, value);
    }

    // Identity transforms, one directional light whose
    // diffuse term is 0.5 * 0.8 and an ambient colour of 0.2: the lit colour is 0.6 of the
    // albedo. Linear fog from 0 to 4 at the depth 1 of every pixel leaves 0.75 of it.
    void setParameters(const Shader& vertex, const Shader& fragment) {
        set(vertex, handleOf(vertex, ShaderParameterModelViewProjMatrix), 1, 0, 0, 0);
        set(vertex, handleOf(vertex, ShaderParameterModelViewProjMatrix) + 1, 0, 1, 0, 0);
        set(vertex, handleOf(vertex, ShaderParameterModelViewProjMatrix) + 2, 0, 0, 1, 0);
        set(vertex, handleOf(vertex, ShaderParameterModelViewProjMatrix) + 3, 0, 0, 0, 1);
        for (u32 row = 0; row < 3; ++row)
            set(vertex, handleOf(vertex, ShaderParameterModelMatrix) + row, row == 0, row == 1,
                row == 2, 0);
        set(fragment, handleOf(fragment, ShaderParameterAmbientColor), 0.2f, 0.2f, 0.2f, 1);
        set(fragment, handleOf(fragment, ShaderParameterDepthBiasOpacity), 0, 1, 0, 0);
        set(fragment, handleOf(fragment, ShaderParameterFogStartOrDensityAndEnd), 0, 4, 0, 0);
        set(fragment, handleOf(fragment, ShaderParameterFogColor), 0.2f, 0.4f, 0.6f, 0);
        const LightParameterSlots* const light = fragment.getLightSlots(0);
        ASSERT_NE(light, nullptr);
        ASSERT_EQ(light->lightType, ShaderLightDirectional);
        set(fragment, light->handles[0], 0, -0.6f, -0.8f, 1);
        set(fragment, fragment.diffuseColors[0], 0.5f, 0.5f, 0.5f, 1);
    }

    // The expected colour of a pixel with the given texel (see setParameters).
    static f32 expected(u8 texel, u32 channel) {
        const f32 fogColor[3] = {0.2f, 0.4f, 0.6f};
        return (0.75f * 0.6f * (texel / 255.0f) + 0.25f * fogColor[channel]) * 255.0f;
    }

    // Draws the quad with the key's programs; bones (two registers each) when skinned.
    void draw(const ShaderKey& key, const std::vector<f32>& bones) {
        const ShaderBuilder::ShaderPair shaders = builder->getShaders(key, nullptr, nullptr);
        ASSERT_NE(shaders.first, nullptr) << log.joined();
        ASSERT_NE(shaders.second, nullptr) << log.joined();
        VertexDeclarationDesc declarationDesc;
        const std::vector<u8> vertices = packQuad(!bones.empty(), declarationDesc);
        const std::unique_ptr<IVertexDeclaration> declaration(
            device->createVertexDeclaration(declarationDesc));
        VertexBufferDesc bufferDesc;
        bufferDesc.data = vertices.data();
        bufferDesc.size = static_cast<u32>(vertices.size());
        bufferDesc.usage = UsageStatic | UsageWriteOnly;
        const std::unique_ptr<IVertexBuffer> buffer(device->createVertexBuffer(bufferDesc));
        const u8 texels[6] = {LeftTexel, LeftTexel, LeftTexel, RightTexel, RightTexel, RightTexel};
        TextureObjectDesc textureDesc;
        textureDesc.data = texels;
        textureDesc.width = 2;
        textureDesc.height = 1;
        textureDesc.mipmapCount = 0;
        textureDesc.minFilter = TextureFilterPoint;
        textureDesc.magFilter = TextureFilterPoint;
        const std::unique_ptr<ITextureObject> texture(device->createTexture(textureDesc));
        ASSERT_TRUE(declaration && buffer && texture);

        device->beginRenderWindow(0, 0, Width, Height, ClearColor | ClearDepth, nullptr, 1.0f,
                                  false);
        device->setCullMode(CullNone);
        device->setVertexProgram(shaders.first->deviceShader);
        device->setFragmentProgram(shaders.second->deviceShader);
        setParameters(*shaders.first, *shaders.second);
        for (size_t i = 0; i < bones.size() / 4; ++i)
            set(*shaders.first, shaders.first->blendMatrices + static_cast<u32>(i), bones[i * 4],
                bones[i * 4 + 1], bones[i * 4 + 2], bones[i * 4 + 3]);
        device->setTexture(shaders.second->textureUnits[ShaderTextureBaseMap], texture.get());
        device->setVertexBuffer(buffer.get());
        device->setVertexDeclaration(declaration.get());
        device->drawIndexedPrimitive(6, 0, PrimitiveTriangleList, 0, 0);
        device->endRenderWindow();
        device->setTexture(shaders.second->textureUnits[ShaderTextureBaseMap], nullptr);
        device->setVertexBuffer(nullptr);
        device->setVertexDeclaration(nullptr);
        device->setVertexProgram(nullptr);
        device->setFragmentProgram(nullptr);
        pixels.resize(window->getReadbackSize());
        ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    }

    // Checks a column of pixels: the colour of the texel, or black for none.
    void expectColumn(u32 x, const u8* texel) const {
        for (u32 y = 4; y < Height; y += 8)
            for (u32 channel = 0; channel < 3; ++channel) {
                const u8 actual = pixels[(y * Width + x) * 3 + channel];
                const f32 wanted = texel != nullptr ? expected(*texel, channel) : 0.0f;
                ASSERT_NEAR(actual, wanted, 2.0f) << x << ", " << y << " channel " << channel;
            }
    }

    std::vector<u8> pixels;
};

constexpr u64 LitTexturedFogged = ShaderKeyMaterialPass | ShaderKeyAmbient | ShaderKeyDiffuse |
                                  ShaderKeyAlbedoMap | ShaderKeyFog;
const u64 OneLightLinearFog =
    ShaderKeyFogMode.set(ShaderKeyDirectionalLights.set(0, 1), 1);

TEST_F(ShaderSourceDrawTest, TexturedQuadUnderALightAndFog) {
    if (windowMissing()) return;
    ASSERT_NO_FATAL_FAILURE(draw(ShaderKey(LitTexturedFogged, OneLightLinearFog), {}));
    const u8 left = LeftTexel;
    const u8 right = RightTexel;
    for (const u32 x : {2u, 16u, 30u}) expectColumn(x, &left);
    for (const u32 x : {34u, 48u, 61u}) expectColumn(x, &right);
}

// Bone 0 moves the quad right by half its width (a unit dual quaternion, each part as
// (w, x, y, z): no rotation, translation part half the offset); the left quarter of the
// window stays clear.
TEST_F(ShaderSourceDrawTest, SkinnedQuadMovesWithItsBone) {
    if (windowMissing()) return;
    const ShaderKey key(LitTexturedFogged, OneLightLinearFog | ShaderKeySkinning);
    ASSERT_NO_FATAL_FAILURE(draw(key, {1, 0, 0, 0, 0, 0.25f, 0, 0}));
    const u8 left = LeftTexel;
    const u8 right = RightTexel;
    for (const u32 x : {2u, 13u}) expectColumn(x, nullptr);
    for (const u32 x : {19u, 30u, 45u}) expectColumn(x, &left);
    for (const u32 x : {50u, 61u}) expectColumn(x, &right);
}

} // namespace
