#pragma once

#include "base/render/BkMaterial.h"
#include "base/render/ShaderBuilder.h"
#include "base/terrain/TerrainMaterialDesc.h"

#include <vector>

class GeoMipMappingTerrain;

// The material of one terrain patch: blends up to four layer textures by the patch's
// weights texture, fades them into the terrain's LOD colour map with distance and lights
// per vertex when the terrain asks for it. Its shaders are custom shader code generated
// here, one per layer count and LOD blending, registered once per run.
class TerrainMaterial : public BkMaterial {
public:
    // Texture list and parameter names of the generated shaders, by index.
    enum TextureIndex : u32 { WeightsMapIndex = 4, LodMapIndex = 5, InfoLayerMapIndex = 6 };
    enum ParameterIndex : u32 {
        LayerRepeatParameter = 0,
        LayerPlanesParameter = 1,
        LodBlendInfosParameter = 2,
        WorldOffsetInvScaleParameter = 3,
    };

    // One reference on every texture of desc.
    explicit TerrainMaterial(const TerrainMaterialDesc& desc);
    ~TerrainMaterial() override;

    bool bind(const MaterialBindContext& context) override;
    i32 getLodLevel(f32 distance, const Node* shape) const override;
    u32 getLodLevelCount() const override;
    const CustomShaderParameters* getParameterNames(u32 lodLevel) const override;
    const CustomShaderTextures* getTextureNames(u32 lodLevel) const override;
    bool getShaderForPass(u32 lodLevel, const RenderStateBlock& pass,
                          MaterialVariant& variant) const override;

    // The custom shader id of the shader for n layers (0 .. 4), with or without LOD
    // blending; 0 for no layers without LOD blending. Registered on the first request.
    static u32 getShader(u32 layerCount, bool lodBlend);
    // The generated code injections of that shader.
    static std::vector<CodeInjection> buildCodeInjections(u32 layerCount, bool lodBlend,
                                                          bool vertexLighting);
    // The terrain's per-vertex-lighting choice, taken by shaders generated afterwards.
    static void setVertexLighting(bool enabled);
    // Forgets the registered ids (for a new shader builder); returns how many
    // registrations the run made so far.
    static u32 getRegistrationCount();
    static void forgetShaders();

    // (lodBlendStart, 1 / (end - start), dynamic start, 1 / (dynamic end - dynamic start)),
    // a large finite step for equal distances.
    static void computeLodBlendInfos(const GeoMipMappingTerrain& terrain, f32 out[4]);

private:
    void bindTexture(IRenderDevice& device, const Shader& fragment, u32 index, Texture* texture);

    u32 customShaderIds[3];
    GeoMipMappingTerrain* terrain;
    f32 worldOffset;
    f32 invWorldSize;
    Texture* layerTextures[TerrainMaterialDesc::MaxLayers];
    f32 layerRepeats[TerrainMaterialDesc::MaxLayers];
    f32 layerPlanes[TerrainMaterialDesc::MaxLayers];
    Texture* weightsTexture;
    Texture* lodTexture;
    Texture* unusedTexture;
    Texture* infoLayerTexture;
};
