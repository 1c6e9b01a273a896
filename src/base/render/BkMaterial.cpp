/*
 * Turns a material description into a drawable surface and settles in advance which shader variant
 * each pass and LOD level uses. Construction copies the settings and takes references;
 * initFromDesc must follow, because it derives the keys from the finished members. For each pass
 * and level it starts from one full variant, lets getShaderForPass apply the custom shader and
 * filterVariantForPass strip what the pass does not compute, then packs the rest into a key.
 * getDesc reverses the construction, and clone chains all three. Later setters change custom
 * values, textures or the shader half of the keys without computing the variants again.
 */
#include "base/render/BkMaterial.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/core/ResourceManager.h"
#include "base/render/CustomShader.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/RenderSettings.h"
#include "base/render/Texture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// References on textures are counted under the resource manager's lock.
void addTextureReference(Texture* texture) {
    // Empty slots are accepted, so callers can pass every slot without a check of their own.
    if (texture == nullptr) return;
    const std::lock_guard guard(ResourceManager::getInstance().getLock());
    texture->addRef();
}

bool hasAlphaChannel(const Texture* texture) {
    return texture != nullptr && texture->hasAlpha();
}

// Reflectance at normal incidence between air and a medium of index n, ((1 - n) / (1 + n))
// squared: 1.5 gives (-0.5 / 2.5) squared = 0.04. An index of -1 would divide by zero and gives 0
// instead.
f32 fresnelReflectance(f32 n) {
    if (1.0f + n == 0.0f) return 0.0f;
    const f32 r = (1.0f - n) / (1.0f + n);
    return r * r;
}

// A single masked colour channel is enough to count as depth-like, as such a pass does not produce
// a full lit colour.
bool isDepthLikePass(const RenderStateBlock& pass) {
    const bool* const mask = pass.colorWriteMask;
    return pass.depthOutput || !mask[0] || !mask[1] || !mask[2] || !mask[3] || pass.refractionMask;
}

// Keeps only what decides which pixels are covered. An alpha-tested variant still needs one map to
// read alpha from; any other variant loses its albedo and emissive maps too, so materials
// differing only in lighting or surface maps end with the same flags here.
void reduceForDepthPass(const RenderStateBlock& pass, MaterialVariant& v) {
    v.depthVis = pass.depthOutput;
    v.projDepthVis = pass.depthOutput && pass.projectedDepthOutput;
    v.refractionMaskPass = !pass.depthOutput && pass.refractionMask;
    if (v.alphaTested) {
        v.emissiveMap = v.emissiveMap && !v.albedoMap; // the emissive map then carries alpha
    } else {
        v.albedoMap = v.emissiveMap = false;
    }
    v.normalMap = v.parallaxMap = v.glossMap = false;
    v.reflectionMap2D = v.reflectionMapCube = v.refractionMap = false;
    v.volumeFog = v.fog = v.ambient = v.diffuse = v.specular = false;
}

// Limits the variant to the terms the pass computes. Ambient and diffuse come straight from the
// pass because initFromDesc turns both on for every material, while the other terms need the
// agreement of material and pass.
void reduceForColorPass(const RenderStateBlock& pass, MaterialVariant& v) {
    v.depthVis = v.projDepthVis = false;
    v.volumeFog = v.volumeFog && pass.volumeFog;
    v.fog = v.fog && pass.fog;
    v.ambient = pass.ambient;
    v.diffuse = pass.diffuse;
    v.specular = v.specular && pass.specular;
    if (!pass.normalMapping) v.normalMap = v.parallaxMap = false;
    // Tests specular after the pass has had its say above, so a gloss map is also dropped when
    // only the pass rules specular out.
    if (!v.specular) v.glossMap = false;
    if (pass.passKind == 1) {
        // In a subsequent pass the emissive map stays only as the source of alpha, when there is
        // no albedo map to supply it. Its own light and the reflections are left out of this pass.
        const bool alphaCarrier = !v.albedoMap && (v.alphaBlended || v.alphaTested);
        v.emissiveMap = v.emissiveMap && alphaCarrier;
        v.reflectionMap2D = v.reflectionMapCube = v.refractionMap = false;
    }
}

// A render-target texture of the material's own, made through the engine's device.
ITextureObject* createRenderTarget(u32 size, TextureType type, PixelFormat format) {
    // Without a device the result is null, which callers have to expect.
    IRenderDevice* const device = RenderSettings::current().renderDevice;
    if (device == nullptr) return nullptr;
    TextureObjectDesc desc;
    desc.width = desc.height = size;
    desc.type = type;
    desc.format = format;
    desc.mipmapCount = 0;
    desc.minFilter = desc.magFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    desc.wrapU = desc.wrapV = TextureWrapClampToEdge;
    desc.usage = UsageRenderTarget;
    return device->createTexture(desc);
}

void copyName(char (&destination)[MaterialDesc::CustomNameSize], const std::string& name) {
    // A name that fills the array is cut to CustomNameSize - 1 characters; strncpy writes no
    // terminator in that case, so the next line sets it.
    std::strncpy(destination, name.c_str(), MaterialDesc::CustomNameSize - 1);
    destination[MaterialDesc::CustomNameSize - 1] = '\0';
}

std::string customName(const char (&name)[MaterialDesc::CustomNameSize]) {
    // The length is bounded by the array, so a name that fills it without a terminator is still
    // read only to its end.
    return {name, strnlen(name, MaterialDesc::CustomNameSize)};
}

// The index of the first texture of the level with the name (names compare exactly), or -1.
i32 findTexture(const CustomShaderLodLevel& level, const std::string& name) {
    for (u32 t = 0; t < level.textureNames.size(); ++t)
        if (level.textureNames[t] == name) return static_cast<i32>(t);
    return -1;
}

i32 findParameter(const CustomShaderLodLevel& level, const std::string& name) {
    for (u32 p = 0; p < level.parameters.size(); ++p)
        if (level.parameters[p].name == name) return static_cast<i32>(p);
    return -1;
}

} // namespace

BkMaterial::BkMaterial(const MaterialDesc& desc) : Entity(desc.name, desc.registerEntity, 0) {
    // The order must match the ShaderTextureSlot values, since initFromDesc and
    // hasDynamicReflection index textures by those names.
    Texture* const given[] = {desc.baseMap, desc.normalMap, desc.glossMap, desc.emissiveMap,
                              desc.reflectionMap};
    for (u32 i = 0; i < 5; ++i) {
        textures[i] = given[i];
        addTextureReference(given[i]);
    }
    // A static reflection texture switches reflection on and makes it a cube map whatever the
    // description's two flags say.
    reflectionEnabled = desc.hasReflectionMap || desc.reflectionMap != nullptr;
    reflectionResolution = desc.reflectionMapResolution;
    reflectionCube = desc.reflectionMapIsCube || desc.reflectionMap != nullptr;
    reflectionObjectMask = desc.reflectionObjectMask;
    refractionEnabled = desc.hasRefractionMap;
    refractiveIndex = desc.refractiveIndex;
    reflectionRefraction[0] = fresnelReflectance(desc.refractiveIndex);
    reflectionRefraction[1] = desc.reflectionBumpScale;
    reflectionRefraction[2] = desc.refractionCoeff;
    reflectionRefraction[3] = desc.refractionBumpScale;
    depthBlendEnabled = desc.hasDepthBlendMap;
    depthBlendResolution = desc.depthBlendMapResolution;
    std::memcpy(blendDistances, desc.blendDistances, sizeof(blendDistances));
    depthBlendObjectMask = desc.depthBlendObjectMask;
    takeCustomShader(desc);
    std::memcpy(ambientColor, desc.ambientColor, sizeof(ambientColor));
    std::memcpy(specularColor, desc.specularColor, sizeof(specularColor));
    lighting[0] = desc.cosPower;
    lighting[1] = desc.emissiveCoeff;
    // A bump depth of 0.04 is stored as 0.08 and -0.04; getDesc halves the first to recover it.
    lighting[2] = 2.0f * desc.bumpDepth;
    lighting[3] = -desc.bumpDepth;
    depth[0] = desc.depthBias;
    depth[1] = desc.opacity;
    depth[2] = depth[3] = 0.0f;
    vertexDataNeeds = desc.normalMap != nullptr ? 2 : 0;
    alphaBlending = desc.alphaBlending;
    allowVolumeFog = desc.allowVolumeFog;
    allowFog = desc.allowFog;
    allowSubsequentPasses = desc.allowSubsequentPasses;
}

// Sizes the per-level tables by the custom shader's levels with its defaults, then assigns
// the description's textures and values by name (the first equal name of each level).
void BkMaterial::takeCustomShader(const MaterialDesc& desc) {
    customShader = desc.customShader;
    if (customShader == nullptr) return;
    // This reference is given back by releaseCustomShader in the destructor.
    MaterialManager::getInstance().addCustomShaderReference(customShader);
    for (const CustomShaderLodLevel& level : customShader->getLevels()) {
        std::vector<Texture*>& levelTextures =
            customTextures.emplace_back(level.textureNames.size());
        std::vector<CustomParameterValue>& values = customParameters.emplace_back();
        // Every parameter first gets its default, so values stays index for index in step with
        // level.parameters and names the description omits still have a value.
        for (const CustomShaderParameter& parameter : level.parameters)
            std::memcpy(values.emplace_back().value, parameter.defaultValue, sizeof(f32) * 4);
        for (u32 i = 0; i < desc.customMapCount && i < MaterialDesc::MaxCustomMaps; ++i) {
            const i32 t = findTexture(level, customName(desc.customMapNames[i]));
            // A map whose name this level does not use is skipped here without taking a reference.
            if (t < 0) continue;
            levelTextures[t] = desc.customMaps[i];
            // Each level that holds the texture counts its own reference, because the destructor
            // releases level by level. A texture named in two levels is therefore referenced
            // twice.
            addTextureReference(desc.customMaps[i]);
        }
        for (u32 i = 0; i < desc.customParameterCount && i < MaterialDesc::MaxCustomParameters;
             ++i) {
            const i32 p = findParameter(level, customName(desc.customParameterNames[i]));
            if (p >= 0)
                std::memcpy(values[p].value, desc.customParameterValues[i], sizeof(f32) * 4);
        }
    }
}

// Textures from the description are shared and go back to the resource manager by reference, while
// the per-shape render targets belong to this material alone and are deleted directly.
BkMaterial::~BkMaterial() {
    ResourceManager& resources = ResourceManager::getInstance();
    for (Texture* texture : textures)
        resources.releaseResource(texture);
    for (const auto& [shape, texture] : reflectionTextures)
        delete texture;
    for (const auto& [shape, texture] : depthBlendTextures)
        delete texture;
    for (const std::vector<Texture*>& level : customTextures)
        for (Texture* texture : level)
            resources.releaseResource(texture);
    MaterialManager::getInstance().releaseCustomShader(customShader);
}

u32 BkMaterial::getLodLevelCount() const {
    return customShader != nullptr ? static_cast<u32>(customShader->getLevels().size()) : 1;
}

Texture* BkMaterial::getTexture(u32 slot) const {
    return slot < 5 ? textures[slot] : nullptr;
}

// With levels starting at 0, 50 and 100, a distance of 70 passes two of them and gives level 1.
// Counting stops at the first level that starts too far away, so start distances need to ascend
// for later levels to be reached.
i32 BkMaterial::getLodLevel(f32 distance, const Node*) const {
    if (customShader == nullptr) return 0;
    i32 count = 0;
    for (const CustomShaderLodLevel& level : customShader->getLevels()) {
        // The negated comparison also stops on a NaN distance, which a plain greater-than test
        // would let through.
        if (!(level.startDistance <= distance)) break;
        ++count;
    }
    return count - 1;
}

u32 BkMaterial::getLodIndex(f32 distance, const Node* shape) const {
    const i32 level = getLodLevel(distance, shape);
    const i32 last = static_cast<i32>(getLodLevelCount()) - 1;
    // Level -1 becomes 0. The inner max keeps the upper bound from falling to -1 for a custom
    // shader without levels, since std::clamp requires ordered bounds.
    return static_cast<u32>(std::clamp(level, 0, std::max(last, 0)));
}

const CustomShaderParameters* BkMaterial::getParameterNames(u32) const {
    return nullptr;
}

const CustomShaderTextures* BkMaterial::getTextureNames(u32) const {
    return nullptr;
}

// Edits v as well as answering, and must run before filterVariantForPass, which picks passes by
// the alpha flags set here. Without a custom shader only level 0 exists and v stays as it was.
bool BkMaterial::getShaderForPass(u32 lodLevel, const RenderStateBlock& pass,
                                  MaterialVariant& v) const {
    if (customShader == nullptr) return lodLevel == 0;
    const std::vector<CustomShaderLodLevel>& levels = customShader->getLevels();
    if (lodLevel >= levels.size()) return false;
    const CustomShaderLodLevel& level = levels[lodLevel];
    if (pass.passKind == 1) {
        if (level.subsequentPassForceMode == CustomShaderForceIgnore) return false;
        // A subsequent pass has nothing to add for a variant with neither albedo nor specular, so
        // it is skipped unless the level forces it.
        if (!v.albedoMap && !v.specular && level.subsequentPassForceMode != CustomShaderForceUse)
            return false;
    }
    // The first id is the starting variation; setCustomShaderVariation can replace it in the
    // finished keys.
    v.customShaderId = level.ids[0];
    // Forced use turns alpha on even when no texture has an alpha channel, and the material's
    // alphaBlending setting chooses between blending and testing. Forced ignore makes the variant
    // opaque.
    if (level.alphaForceMode == CustomShaderForceUse) {
        v.alphaBlended = alphaBlending;
        v.alphaTested = !alphaBlending;
    } else if (level.alphaForceMode == CustomShaderForceIgnore) {
        v.alphaBlended = v.alphaTested = false;
    }
    return true;
}

// The base material draws one sub-pass, and initFromDesc asks only about that one, so only an
// override can refuse a pass here.
bool BkMaterial::isPassEnabled(u32 subPass, u32, const RenderStateBlock&,
                               const MaterialVariant&) const {
    return subPass == 0;
}

// May already have changed v when it returns false, so a refused variant has to be discarded.
bool BkMaterial::filterVariantForPass(const BkMaterial& material, const RenderStateBlock& pass,
                                      MaterialVariant& v) {
    if (pass.passKind == 1) {
        if (!material.allowSubsequentPasses) return false;
        v.subsequentPass = true;
    }
    // Blended variants go only to blended passes and all others only to unblended ones, so no
    // variant is drawn by both kinds.
    if (pass.blended != v.alphaBlended) return false;
    if (v.alphaTested && !pass.allowsAlphaTest) return false;
    // Must come before the reduction, because reduceForDepthPass clears refractionMap and the test
    // would then refuse every material.
    if (pass.refractionMask && !v.refractionMap) return false;
    if (isDepthLikePass(pass))
        reduceForDepthPass(pass, v);
    else
        reduceForColorPass(pass, v);
    return true;
}

void BkMaterial::initFromDesc(const MaterialDesc& desc, BkMaterial& material) {
    Texture* const base = material.textures[ShaderTextureBaseMap];
    Texture* const normal = material.textures[ShaderTextureNormalMap];
    Texture* const gloss = material.textures[ShaderTextureGlossMap];
    Texture* const emissive = material.textures[ShaderTextureEmissiveMap];
    // The base map alone decides when there is one; an emissive map's alpha counts only in its
    // absence.
    const bool alphaChannel = hasAlphaChannel(base != nullptr ? base : emissive);
    const f32* const specular = material.specularColor;
    MaterialVariant initial;
    initial.alphaBlended = alphaChannel && desc.alphaBlending;
    initial.alphaTested = alphaChannel && !desc.alphaBlending;
    initial.albedoMap = base != nullptr;
    initial.normalMap = normal != nullptr;
    // Parallax depends on the normal map having an alpha channel, so a normal map without one
    // gives plain normal mapping.
    initial.parallaxMap = hasAlphaChannel(normal);
    initial.glossMap = gloss != nullptr;
    initial.emissiveMap = emissive != nullptr;
    initial.reflectionMap2D = material.reflectionEnabled && !material.reflectionCube;
    initial.reflectionMapCube = material.reflectionEnabled && material.reflectionCube;
    initial.refractionMap = material.refractionEnabled;
    initial.depthBlendMap = material.depthBlendEnabled;
    initial.volumeFog = desc.allowVolumeFog;
    initial.fog = desc.allowFog;
    initial.ambient = initial.diffuse = true;
    // A gloss map is enough on its own. Otherwise some specular colour component and the exponent
    // must both be non-zero: colour (0, 0, 0.2) with cosPower 0 gives no specular.
    initial.specular =
        gloss != nullptr || ((specular[0] != 0.0f || specular[1] != 0.0f || specular[2] != 0.0f) &&
                             material.lighting[0] != 0.0f);
    const RenderStateBlock* const table =
        getMaterialPassTable(RenderSettings::current().renderDevice);
    for (u32 pass = 0; pass < MaterialPassCount; ++pass) {
        for (u32 level = 0; level < MaxLodLevels; ++level) {
            // A fresh copy is needed each time, since the calls below strip flags that the next
            // pass or level may need.
            MaterialVariant v = initial;
            // A refused level ends the pass, so the levels after it keep key 0 too, whereas the
            // two tests below affect just the level at hand.
            if (!material.getShaderForPass(level, table[pass], v)) break;
            if (!material.isPassEnabled(0, level, table[pass], v)) continue;
            if (filterVariantForPass(material, table[pass], v))
                material.keys[pass * MaxLodLevels + level] = packMaterialSortKey(v);
        }
    }
}

void BkMaterial::getDesc(MaterialDesc& desc) const {
    desc.baseMap = textures[0];
    desc.normalMap = textures[1];
    desc.glossMap = textures[2];
    desc.emissiveMap = textures[3];
    desc.reflectionMap = textures[4];
    desc.hasReflectionMap = reflectionEnabled;
    desc.reflectionMapResolution = reflectionResolution;
    desc.reflectionMapIsCube = reflectionCube;
    desc.reflectionObjectMask = reflectionObjectMask;
    desc.refractiveIndex = refractiveIndex;
    desc.reflectionBumpScale = reflectionRefraction[1];
    desc.hasRefractionMap = refractionEnabled;
    desc.refractionCoeff = reflectionRefraction[2];
    desc.refractionBumpScale = reflectionRefraction[3];
    desc.hasDepthBlendMap = depthBlendEnabled;
    desc.depthBlendMapResolution = depthBlendResolution;
    std::memcpy(desc.blendDistances, blendDistances, sizeof(blendDistances));
    desc.depthBlendObjectMask = depthBlendObjectMask;
    desc.emissiveCoeff = lighting[1];
    std::memcpy(desc.ambientColor, ambientColor, sizeof(ambientColor));
    desc.cosPower = lighting[0];
    // Undoes the doubling made by the constructor, so that a rebuilt material gets the same depth.
    desc.bumpDepth = lighting[2] * 0.5f;
    desc.depthBias = depth[0];
    desc.opacity = depth[1];
    desc.allowVolumeFog = allowVolumeFog;
    desc.allowFog = allowFog;
    desc.allowSubsequentPasses = allowSubsequentPasses;
    desc.alphaBlending = alphaBlending;
    std::memcpy(desc.specularColor, specularColor, sizeof(specularColor));
    desc.customShader = customShader;
    desc.name = getName();
    desc.registerEntity = isRegistered();
    // From here on the custom map and parameter fields are written; without a custom shader they
    // keep whatever the caller had in them.
    if (customShader == nullptr) return;

    // By name in ascending byte order; an earlier level's entry wins.
    std::map<std::string, Texture*> mapsByName;
    std::map<std::string, const f32*> valuesByName;
    const std::vector<CustomShaderLodLevel>& levels = customShader->getLevels();
    for (u32 l = 0; l < levels.size(); ++l) {
        // Empty slots are left out, so a later level that does hold a texture under the same name
        // can still supply it. Parameters always have a value, so there the first level with the
        // name decides.
        for (u32 t = 0; t < levels[l].textureNames.size(); ++t)
            if (customTextures[l][t] != nullptr)
                mapsByName.emplace(levels[l].textureNames[t], customTextures[l][t]);
        for (u32 p = 0; p < levels[l].parameters.size(); ++p)
            valuesByName.emplace(levels[l].parameters[p].name, customParameters[l][p].value);
    }
    desc.customMapCount = 0;
    for (const auto& [name, texture] : mapsByName) {
        // When there are more names than the description can hold, those last in name order are
        // dropped.
        if (desc.customMapCount == MaterialDesc::MaxCustomMaps) break;
        copyName(desc.customMapNames[desc.customMapCount], name);
        desc.customMaps[desc.customMapCount++] = texture;
    }
    desc.customParameterCount = 0;
    for (const auto& [name, value] : valuesByName) {
        if (desc.customParameterCount == MaterialDesc::MaxCustomParameters) break;
        copyName(desc.customParameterNames[desc.customParameterCount], name);
        std::memcpy(desc.customParameterValues[desc.customParameterCount++], value,
                    sizeof(f32) * 4);
    }
}

// The new material takes its own references on the textures and the custom shader; the
// intermediate description holds none.
BkMaterial* BkMaterial::clone() const {
    MaterialDesc desc;
    // Has to precede getDesc, which leaves the custom fields untouched when there is no custom
    // shader.
    desc.setDefaults();
    getDesc(desc);
    auto* const copy = new BkMaterial(desc);
    // The constructor leaves all keys at 0, so without this call the copy would not be drawn in
    // any pass. The keys are computed afresh from each level's first shader id, so a variation
    // chosen on the source does not carry over.
    initFromDesc(desc, *copy);
    copy->addRef();
    return copy;
}

void BkMaterial::setCustomShaderVariation(u32 lodLevel, u32 variation) {
    if (customShader == nullptr || lodLevel >= MaxLodLevels) return;
    const std::vector<CustomShaderLodLevel>& levels = customShader->getLevels();
    // Unknown levels and variations are ignored, and the keys stay as they are.
    if (lodLevel >= levels.size() || variation >= levels[lodLevel].ids.size()) return;
    const u32 id = levels[lodLevel].ids[variation];
    for (u32 pass = 0; pass < MaterialPassCount; ++pass) {
        MaterialSortKey& key = keys[pass * MaxLodLevels + lodLevel];
        // Only the upper 32 bits change, so the variant flags survive: with id 5,
        // 0x0000000200000123 becomes 0x0000000500000123. A zero key is left alone, because an id
        // in it would turn an undrawn pass into a drawn one. The id is widened before the shift,
        // as a 32-bit value cannot be shifted by 32.
        if (key != 0) key = (key & 0xFFFFFFFFull) | MaterialSortKey{id} << 32;
    }
}

// Levels keep separate copies, so every level that knows the name is written. Four floats are
// always copied, and value must point to at least that many.
void BkMaterial::setCustomParameter(const char* name, const f32* value) {
    if (customShader == nullptr) return;
    const std::vector<CustomShaderLodLevel>& levels = customShader->getLevels();
    for (u32 l = 0; l < levels.size(); ++l) {
        const i32 p = findParameter(levels[l], name);
        if (p >= 0) std::memcpy(customParameters[l][p].value, value, sizeof(f32) * 4);
    }
}

void BkMaterial::setCustomTexture(const char* name, Texture* texture) {
    if (customShader == nullptr) return;
    const std::vector<CustomShaderLodLevel>& levels = customShader->getLevels();
    for (u32 l = 0; l < levels.size(); ++l) {
        const i32 t = findTexture(levels[l], name);
        if (t < 0) continue;
        // The new reference is taken before the old one is released, so setting the texture
        // already in the slot cannot drop its last reference in between. A null texture empties
        // the slot.
        addTextureReference(texture);
        ResourceManager::getInstance().releaseResource(customTextures[l][t]);
        customTextures[l][t] = texture;
    }
}

ITextureObject* BkMaterial::createReflectionTexture() const {
    return createRenderTarget(reflectionResolution,
                              reflectionCube ? TextureTypeCube : TextureType2D, PF_BYTE_RGB24);
}

// The result can be null with existed false, both when blending is off and when creation fails, so
// callers must test the pointer before treating it as new.
ITextureObject* BkMaterial::getDepthBlendTexture(const Node* shape, bool& existed) {
    existed = false;
    if (!depthBlendEnabled) return nullptr;
    const auto found = depthBlendTextures.find(shape);
    if (found != depthBlendTextures.end()) {
        existed = true;
        return found->second;
    }
    // The format depends on the second and third distances only: {1, 0, 0.5} fails the first test
    // and passes the second, giving PF_BYTE_LA16, while {1, 0, 0} falls through to PF_BYTE_BGR24.
    const PixelFormat format = blendDistances[1] >= 0.0001f   ? PF_L8
                               : blendDistances[2] >= 0.0001f ? PF_BYTE_LA16
                                                              : PF_BYTE_BGR24;
    ITextureObject* const texture = createRenderTarget(depthBlendResolution, TextureType2D, format);
    // A failed creation is not remembered, so the next request for the shape tries again.
    if (texture != nullptr) depthBlendTextures.emplace(shape, texture);
    return texture;
}
