/*
 * Generates the shader code for a terrain blended from layer textures and a LOD colour map, and
 * feeds it its textures and constants at draw time. getShader turns a layer count and a LOD flag
 * into injected code and registers each combination once in a cache shared by the process and
 * guarded by its own lock. A material instance works from the shader ids and textures handed to it
 * in its descriptor. For drawing, getLodLevel picks a level from the distance, getShaderForPass
 * maps that level to a shader id, and bind sets the matching textures and vertex parameters. The
 * generated code, the name tables and bind depend on the same order of textures and parameters, so
 * they have to change together.
 */
#include "base/terrain/TerrainMaterial.h"

#include "base/3d/IRenderDevice.h"
#include "base/core/ResourceManager.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/RenderStateBlock.h"
#include "base/render/Shader.h"
#include "base/render/Texture.h"
#include "base/scene/BkShape.h"
#include "base/render/MaterialRenderState.h"
#include "base/terrain/GeoMipMappingTerrain.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace {

// Two slots per layer count, without and with the LOD map, numbered n * 2 + lodBlend by getShader.
// Ten slots cover 0 to 4 layers: 4 layers with the LOD map take slot 9. Allowing more layers needs
// a larger table.
constexpr u32 ShaderSlots = 10;
constexpr f32 HardStep = 1.0e6f; // 1 / (end - start) for equal distances

struct ShaderCache {
    // Held for every access to the fields below, including the whole of a registration, so two
    // threads asking for the same slot cannot both register it.
    std::mutex lock;
    u32 ids[ShaderSlots] = {};
    // Tells whether a slot has been registered, whatever id came back; an id of 0 therefore counts
    // as a cached result too.
    bool filled[ShaderSlots] = {};
    u32 registrations = 0;
    bool vertexLighting = false;
};

ShaderCache& shaderCache() {
    static ShaderCache cache;
    return cache;
}

// The numbers 0 to 3 are the positions of the matching entries in the values array of bind, which
// pairs them with the vertex shader's handles by index.
const CustomShaderParameters& parameterNames() {
    static const CustomShaderParameters names = {{"terrainLayerRepeat", 0},
                                                 {"terrainLayerPlanes", 1},
                                                 {"terrainLodBlendInfos", 2},
                                                 {"terrainWorldOffsetInvScale", 3}};
    return names;
}

// A texture's position here is the index bindTexture looks up. Layer i is bound with index i, so
// the four layer maps have to stay first and in order.
const CustomShaderTextures& textureNames() {
    static const CustomShaderTextures names = {"layer0Map", "layer1Map",  "layer2Map",
                                               "layer3Map", "weightsMap", "lodMap",
                                               "infoLayerMap"};
    return names;
}

// Reserves one texture coordinate set per layer and one for the blend weights, then, with vertex
// lighting, a run of sets with one for each directional light. The names defined here are the ones
// the vertex and fragment snippets below use.
std::string texCoordInjection(u32 n, bool vl) {
    std::string text;
    for (u32 i = 0; i < n; ++i)
        text += "#defeval TERRAINLAYER" + std::to_string(i) + "_TEXCOORD NEXT_TEXCOORD\n";
    if (n > 0) text += "#defeval TERRAINBLENDWEIGHTS_TEXCOORD NEXT_TEXCOORD\n";
    if (vl) text += "#defeval VERTEXLIGHTING_TEXCOORD NEXT_I_TEXCOORD(NUM_DIRECTIONAL_LIGHTS)\n";
    return text;
}

std::string postSetTexCoordsInjection(u32 n, bool vl) {
    // Moves world positions centred on the origin into 0 .. 1 over the terrain. For a world size
    // of 1024 the offset is 512 and the scale 1 / 1024, so x = -512 gives 0, x = 0 gives 0.5 and x
    // = 512 gives 1. Two coordinate sets share one output vector, hence the division of the set
    // number by 2.
    std::string text = "float3 albedoTexCoords = (float3(position.xz, In.normal.w)+ "
                       "terrainWorldOffsetInvScale.x)* terrainWorldOffsetInvScale.y;\n"
                       "setTexCoords(Out.texCoords[ALBEDOMAP_TEXCOORD/2], ALBEDOMAP_TEXCOORD, "
                       "albedoTexCoords.xy);\n";
    for (u32 i = 0; i < n; ++i) {
        const std::string index = std::to_string(i);
        text += "setTexCoords(Out.texCoords[TERRAINLAYER" + index + "_TEXCOORD/2], TERRAINLAYER" +
                index + "_TEXCOORD, albedoTexCoords.xy* terrainLayerRepeat[" + index + "]);\n";
    }
    if (n > 0)
        text += "float2 blendWeightTexCoord = getTexCoords(In, ALBEDOMAP_INPUT_TEXCOORD);\n"
                "setTexCoords(Out.texCoords[TERRAINBLENDWEIGHTS_TEXCOORD/2], "
                "TERRAINBLENDWEIGHTS_TEXCOORD, blendWeightTexCoord);\n";
    // The lighting term is computed per vertex and passed on in one coordinate set per light,
    // which the DIFFUSE_LIGHTING_DIR_FS snippet reads back by light index.
    if (vl)
        text += "#if (NUM_DIRECTIONAL_LIGHTS > 0)\n"
                "for (int i=0; i < NUM_DIRECTIONAL_LIGHTS; i++) {\n"
                "    float3 lightDir = normalize(-In.lights.dirLightDirections[i].xyz);\n"
                "    float lighting = saturate(dot(lightDir, worldNormal));\n"
                "    setTexCoords(Out.texCoords[(VERTEXLIGHTING_TEXCOORD+i)/2], "
                "(VERTEXLIGHTING_TEXCOORD+i), lighting);\n"
                "}\n"
                "#endif\n";
    return text;
}

// Declares just the samplers that postAlbedoInjection reads for the same arguments; the two have
// to agree on when the weights and LOD maps exist.
std::string samplersInjection(u32 n, bool lodBlend) {
    std::string text;
    for (u32 i = 0; i < n; ++i)
        text += "sampler2D   layer" + std::to_string(i) + "Map    : TEXUNITN;\n";
    if (n > 0) text += "sampler2D   weightsMap   : TEXUNITN;\n";
    if (lodBlend) text += "sampler2D   lodMap       : TEXUNITN;\n";
    text += "#ifdef SHOW_TERRAIN_INFO_LAYER\n"
            "sampler2D   infoLayerMap     : TEXUNITN;\n"
            "#endif\n";
    return text;
}

// Writes the albedo in one of three ways: the weighted sum of the layers, the LOD map alone, or a
// blend of both. The layer sum is not divided by the total weight, so weights that add up to less
// than 1 darken the result.
std::string postAlbedoInjection(u32 n, bool lodBlend) {
    std::string text;
    if (n > 0) {
        text = "float4 terrainBlendWeights = tex2D(weightsMap, getTexCoords(In, globals, "
               "TERRAINBLENDWEIGHTS_TEXCOORD).xy);\n"
               "float3 layersColor = float3(0, 0, 0);\n";
        for (u32 i = 0; i < n; ++i) {
            const std::string index = std::to_string(i);
            text += "layersColor += tex2D(layer" + index + "Map, getTexCoords(In, globals, "
                    "TERRAINLAYER" + index + "_TEXCOORD).xy).xyz * terrainBlendWeights[" +
                    index + "];\n";
        }
    }
    if (!lodBlend && n > 0) text += "albedo.xyz = layersColor;\n";
    if (lodBlend && n == 0)
        text += "albedo.xyz = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD)).xyz;\n";
    // The LOD map's share is the larger of the static fade x and the dynamic fade y scaled by the
    // map's alpha. With x = 0.2, y = 1 and alpha 0.5 the share is max(0.2, 0.5) = 0.5, an even
    // mix.
    if (lodBlend && n > 0)
        text += "float4 lodColor = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD));\n"
                "float lodMapWeight = max(In.vs.terrainLodMapWeights.x, "
                "In.vs.terrainLodMapWeights.y*lodColor.w);\n"
                "albedo.xyz = lerp(layersColor, lodColor.xyz, lodMapWeight);\n";
    return text;
}

// The factor that turns a distance past start into a 0 .. 1 fade: 100 to 300 gives 1 / 200 =
// 0.005, so a distance of 150 fades by 50 * 0.005 = 0.25. Spans of at most a millionth take the
// hard step instead of dividing by almost nothing; the negated comparison sends a NaN span there
// as well.
f32 reciprocalSpan(f32 start, f32 end) {
    const f32 span = end - start;
    if (!(std::fabs(span) > 1.0f / HardStep)) return span < 0.0f ? -HardStep : HardStep;
    return 1.0f / span;
}

} // namespace

std::vector<CodeInjection> TerrainMaterial::buildCodeInjections(u32 n, bool lodBlend, bool vl) {
    std::vector<CodeInjection> injections;
    injections.push_back({"NUM_TEXCOORDS", texCoordInjection(n, vl)});
    injections.push_back({"VS_UNIFORM_INPUT",
                          "float4 terrainLayerRepeat;\nfloat4 terrainLayerPlanes;\n"
                          "float4 terrainLodBlendInfos;\nfloat4 terrainWorldOffsetInvScale;\n"});
    injections.push_back({"VS_OUTPUT", "float2 terrainLodMapWeights : VARYINGN;\n"});
    injections.push_back({"POST_SET_TEXCOORDS_VS", postSetTexCoordsInjection(n, vl)});
    injections.push_back({"GET_TEXCOORDS_VS", "return In.texCoords[texCoordSet].xy;\n"});
    // Normals arrive as values from 0 to 255: 0 becomes -1 and 255 becomes 1.
    injections.push_back({"GET_NORMAL_VS", "return In.normal.xyz/127.5 - 1.0;\n"});
    // The fades are written just for the combination whose fragment code reads them. The
    // components of terrainLodBlendInfos are used in the order computeLodBlendInfos fills them:
    // start and factor of the static fade, then of the dynamic one.
    if (n > 0 && lodBlend)
        injections.push_back(
            {"VS_END", "float viewDistance = length(viewDir);\n"
                       "Out.terrainLodMapWeights.x = saturate((viewDistance-terrainLodBlendInfos.x)"
                       "*terrainLodBlendInfos.y);\n"
                       "Out.terrainLodMapWeights.y = saturate((viewDistance-terrainLodBlendInfos.z)"
                       "*terrainLodBlendInfos.w);\n"});
    else
        injections.push_back({"", ""});
    injections.push_back({"SAMPLERS", samplersInjection(n, lodBlend)});
    injections.push_back({"POST_ALBEDO_FS", postAlbedoInjection(n, lodBlend)});
    injections.push_back(
        {"DIFFUSE_LIGHTING_DIR_FS",
         vl ? "return (lightColor.xyz*getTexCoords(In, globals, "
              "(VERTEXLIGHTING_TEXCOORD+dirLightI)).x);\n"
            : ""});
    injections.push_back({"FINAL_POS_FS",
                          "#ifdef SHOW_TERRAIN_INFO_LAYER\n"
                          "float infoColor = tex2D(infoLayerMap, getTexCoords(In, globals, "
                          "ALBEDOMAP_TEXCOORD)).x;\n"
                          "oColor.xyz = oColor.xyz*0.3 + infoColor*0.7;\n"
                          "#endif\n"});
    injections.push_back({"HAS_TEXTURES", "#define _HAS_TEXTURES\n"});
    return injections;
}

u32 TerrainMaterial::getShader(u32 n, bool lodBlend) {
    // Without layers and without a LOD map there is nothing to take a colour from, so that
    // combination gets 0, as does a layer count beyond the maximum. The check also keeps the slot
    // index inside the table.
    if (n > TerrainMaterialDesc::MaxLayers || (n == 0 && !lodBlend)) return 0;
    ShaderCache& cache = shaderCache();
    const std::lock_guard guard(cache.lock);
    const u32 slot = n * 2 + (lodBlend ? 1 : 0);
    if (cache.filled[slot]) return cache.ids[slot];
    const std::vector<CodeInjection> injections =
        buildCodeInjections(n, lodBlend, cache.vertexLighting);
    ShaderBuilder& builder = ShaderBuilder::getInstance();
    {
        // The builder's lock is taken while the cache's lock is held. Code that holds the
        // builder's lock must not call into this cache, or the two threads could wait for each
        // other.
        const std::lock_guard builderGuard(builder.lock);
        cache.ids[slot] = builder.registerCustomShader(injections, nullptr);
    }
    cache.filled[slot] = true;
    ++cache.registrations;
    return cache.ids[slot];
}

// The flag is read when a slot is registered, so slots already filled keep the lighting they were
// built with until forgetShaders empties them.
void TerrainMaterial::setVertexLighting(bool enabled) {
    ShaderCache& cache = shaderCache();
    const std::lock_guard guard(cache.lock);
    cache.vertexLighting = enabled;
}

u32 TerrainMaterial::getRegistrationCount() {
    ShaderCache& cache = shaderCache();
    const std::lock_guard guard(cache.lock);
    return cache.registrations;
}

void TerrainMaterial::forgetShaders() {
    ShaderCache& cache = shaderCache();
    const std::lock_guard guard(cache.lock);
    // Clearing the flags is enough: the old ids stay in the table but are not returned until a new
    // registration has overwritten them. The vertex lighting choice is kept.
    std::fill(std::begin(cache.filled), std::end(cache.filled), false);
    cache.registrations = 0;
}

void TerrainMaterial::computeLodBlendInfos(const GeoMipMappingTerrain& terrain, f32 out[4]) {
    out[0] = terrain.lodBlendStart;
    out[1] = reciprocalSpan(terrain.lodBlendStart, terrain.lodBlendEnd);
    out[2] = terrain.lodBlendStartDynamic;
    out[3] = reciprocalSpan(terrain.lodBlendStartDynamic, terrain.lodBlendEndDynamic);
}

// The world size must not be 0, since its reciprocal is taken here.
TerrainMaterial::TerrainMaterial(const TerrainMaterialDesc& desc)
    : BkMaterial(desc), terrain(desc.terrain), worldOffset(desc.terrainWorldSize / 2.0f),
      invWorldSize(1.0f / desc.terrainWorldSize), weightsTexture(desc.weightsTexture),
      lodTexture(desc.lodTexture), unusedTexture(desc.unusedTexture),
      infoLayerTexture(desc.infoLayerTexture) {
    std::copy(std::begin(desc.customShaderIds), std::end(desc.customShaderIds), customShaderIds);
    for (u32 i = 0; i < TerrainMaterialDesc::MaxLayers; ++i) {
        layerTextures[i] = desc.layerTextures[i];
        layerRepeats[i] = desc.layerRepeats[i];
        layerPlanes[i] = desc.layerPlanes[i];
    }
    // One reference per slot, not per distinct texture: a texture used in two slots is referenced
    // twice, and the destructor releases it once for each slot.
    for (Texture* const texture : layerTextures)
        if (texture != nullptr) texture->addRef();
    for (Texture* const texture : {weightsTexture, lodTexture, unusedTexture, infoLayerTexture})
        if (texture != nullptr) texture->addRef();
}

TerrainMaterial::~TerrainMaterial() {
    ResourceManager& resources = ResourceManager::getInstance();
    for (Texture* const texture : layerTextures) resources.releaseResource(texture);
    for (Texture* const texture : {weightsTexture, lodTexture, unusedTexture, infoLayerTexture})
        resources.releaseResource(texture);
}

void TerrainMaterial::bindTexture(IRenderDevice& device, const Shader& fragment, u32 index,
                                  Texture* texture) {
    const u8 unit =
        index < fragment.customTextureUnits.size() ? fragment.customTextureUnits[index]
                                                   : ShaderUnitAbsent;
    // A shader that does not sample this texture has no unit for it, either because its table is
    // shorter or because the entry is marked absent.
    if (unit == ShaderUnitAbsent) return;
    if (texture != nullptr)
        bindUnit(device, unit, texture);
    else
        device.setTexture(unit, nullptr);
}

bool TerrainMaterial::bind(const MaterialBindContext& context) {
    if (!BkMaterial::bind(context)) return false;
    IRenderDevice& device = *context.renderState->getEnvironment().device;
    const Shader& fragment = *context.fragmentShader;
    // At level 2 the whole shape lies beyond both fades, so the layers and their weights are left
    // unbound.
    if (context.lodLevel < 2) {
        for (u32 i = 0; i < TerrainMaterialDesc::MaxLayers; ++i)
            bindTexture(device, fragment, i, layerTextures[i]);
        bindTexture(device, fragment, WeightsMapIndex, weightsTexture);
    }
    f32 blendInfos[4] = {};
    // Without a terrain the blend values stay 0, which makes both fades 0 at any distance.
    if (terrain != nullptr) computeLodBlendInfos(*terrain, blendInfos);
    const f32 worldInfo[4] = {worldOffset, invWorldSize, 0.0f, 0.0f};
    const f32* const values[4] = {layerRepeats, layerPlanes, blendInfos, worldInfo};
    const Shader& vertex = *context.vertexShader;
    for (u32 i = 0; i < 4; ++i) {
        if (i >= vertex.customParameterHandles.size()) break;
        const u16 handle = vertex.customParameterHandles[i];
        if (handle != ShaderHandleAbsent) device.setShaderParameter(false, handle, values[i]);
    }
    bindTexture(device, fragment, LodMapIndex, lodTexture);
    bindTexture(device, fragment, InfoLayerMapIndex, infoLayerTexture);
    return true;
}

// Level 0 lies before both fades, level 1 where a fade may be under way, level 2 beyond both. The
// radius widens the middle band so that a shape partly inside a fade still gets level 1. With
// starts of 100 and 150, ends of 300 and 250 and a radius of 20, distances below 80 give 0, up to
// 320 give 1, and larger ones 2.
i32 TerrainMaterial::getLodLevel(f32 distance, const Node* shape) const {
    if (terrain == nullptr) return 0;
    f32 radius = 0.0f;
    // The class bits have to be tested before the cast; other nodes, and shapes without a bounding
    // volume, count as points of radius 0.
    if (shape != nullptr && (shape->getClassBits() & EntityClassBkShape) != 0) {
        const Geometry* const geometry = static_cast<const BkShape*>(shape)->getGeometry();
        if (geometry != nullptr && geometry->getBoundingVolume() != nullptr)
            radius = geometry->getBoundingVolume()->radius;
    }
    const f32 nearDistance = std::min(terrain->lodBlendStart, terrain->lodBlendStartDynamic);
    const f32 farDistance = std::max(terrain->lodBlendEnd, terrain->lodBlendEndDynamic);
    if (distance < nearDistance - radius) return 0;
    return distance <= farDistance + radius ? 1 : 2;
}

u32 TerrainMaterial::getLodLevelCount() const {
    return 3;
}

const CustomShaderParameters* TerrainMaterial::getParameterNames(u32 lodLevel) const {
    return lodLevel <= 2 ? &parameterNames() : nullptr;
}

const CustomShaderTextures* TerrainMaterial::getTextureNames(u32 lodLevel) const {
    return lodLevel <= 2 ? &textureNames() : nullptr;
}

bool TerrainMaterial::getShaderForPass(u32 lodLevel, const RenderStateBlock& pass,
                                       MaterialVariant& variant) const {
    // Has to come before customShaderIds is indexed with the level.
    if (lodLevel > 2) return false;
    variant.specular = false;
    const bool* const mask = pass.colorWriteMask;
    // The custom shader serves just the passes that write all four colour channels and are neither
    // depth nor refraction mask passes. Other passes get id 0 and still return true.
    const bool drawsColor = mask[0] && mask[1] && mask[2] && mask[3] && !pass.depthOutput &&
                            !pass.refractionMask;
    variant.customShaderId = drawsColor ? customShaderIds[lodLevel] : 0;
    return true;
}
