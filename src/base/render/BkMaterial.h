#pragma once

#include "base/core/Entity.h"
#include "base/core/RefCounted.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/MaterialVariant.h"
#include "base/render/Shader.h"

#include <array>
#include <map>
#include <vector>

class CustomShader;
class IRenderDevice;
class ITextureObject;
class MaterialDesc;
class Node;
class ShaderParameterOverrides;
class MaterialRenderState;
class Texture;
struct LightSet;
struct MaterialBindContext;

// The surface with which shapes are drawn, shared by all shapes of one MaterialDesc through
// the material manager: its textures, lighting coefficients, reflection, refraction and
// depth-blend settings and an optional custom shader. Every shader decision is made once,
// at creation: 21 keys, one per material pass and LOD level (entry pass * 3 + level), name
// the shader variant of that pass; 0 means not drawn there. Render thread only, except
// creation and release, which the material manager serialises.
class BkMaterial : public Entity, public RefCounted {
public:
    static constexpr u32 MaxLodLevels = 3;
    static constexpr u32 KeyCount = MaterialPassCount * MaxLodLevels;

    // Takes a reference on each texture and on the custom shader of desc; the keys stay 0
    // until initFromDesc.
    explicit BkMaterial(const MaterialDesc& desc);
    // Releases the textures and the custom shader, deletes the per-shape render textures.
    ~BkMaterial() override;

    // Uploads the material's textures and global and custom parameters for a batch; false,
    // with nothing changed, when a shader or its program is missing.
    virtual bool bind(const MaterialBindContext& context);
    // Unbinds every texture unit bind and applyParameters used.
    virtual void unbind(const MaterialBindContext& context);
    // Per drawn shape: its reflection and depth-blend textures, the per-object and light
    // parameters, and its overrides of custom parameters (overrides may be null).
    virtual void applyParameters(const Node* shape, const ShaderParameterOverrides* overrides,
                                 const MaterialBindContext& context);
    // The custom shader level for a view distance: the last level whose start distance is
    // not above it, counted in file order; -1 when even the first starts above it (a NaN or
    // negative distance). 0 without a custom shader.
    virtual i32 getLodLevel(f32 distance, const Node* shape) const;
    // getLodLevel kept within the material's levels: what callers index tables with.
    u32 getLodIndex(f32 distance, const Node* shape) const;
    virtual const CustomShaderParameters* getParameterNames(u32 lodLevel) const;
    virtual const CustomShaderTextures* getTextureNames(u32 lodLevel) const;
    // Whether the level is drawn with the pass, with the custom shader's id and alpha mode
    // applied to variant.
    virtual bool getShaderForPass(u32 lodLevel, const RenderStateBlock& pass,
                                  MaterialVariant& variant) const;
    virtual bool isPassEnabled(u32 subPass, u32 lodLevel, const RenderStateBlock& pass,
                               const MaterialVariant& variant) const;

    // Computes the 21 keys.
    static void initFromDesc(const MaterialDesc& desc, BkMaterial& material);
    // Whether the variant is drawn in the pass, and the variant reduced to what it computes.
    static bool filterVariantForPass(const BkMaterial& material, const RenderStateBlock& pass,
                                     MaterialVariant& variant);

    // The description that rebuilds this material (no references added; the name points
    // into the material).
    void getDesc(MaterialDesc& desc) const;
    // A new material of the same description, holding one reference for the caller.
    BkMaterial* clone() const;
    // The high halves of the level's keys become the id of the variation (0: own code).
    void setCustomShaderVariation(u32 lodLevel, u32 variation);
    void setCustomParameter(const char* name, const f32* value);
    void setCustomTexture(const char* name, Texture* texture);
    // Which objects the dynamic reflection map draws.
    void setReflectionObjectMask(u32 mask) { reflectionObjectMask = mask; }
    u32 getReflectionObjectMask() const { return reflectionObjectMask; }

    // Whether the material draws a dynamic reflection map per shape (a static reflection
    // texture of its own takes its place).
    bool hasDynamicReflection() const {
        return reflectionEnabled && textures[ShaderTextureReflectionMap] == nullptr;
    }
    bool isDepthBlended() const { return depthBlendEnabled; }
    // The three distances over which the material blends with the ground beneath it.
    const f32* getBlendDistances() const { return blendDistances; }
    u32 getDepthBlendObjectMask() const { return depthBlendObjectMask; }

    // A new render texture for the dynamic reflection of a shape; the renderer stores it
    // under the shape in reflectionTextures, which the material owns.
    ITextureObject* createReflectionTexture() const;
    // The shape's depth-blend render texture, made on the first request (existed false);
    // null when depth blending is off.
    ITextureObject* getDepthBlendTexture(const Node* shape, bool& existed);

    MaterialSortKey getKey(u32 pass, u32 lodLevel) const {
        return keys[pass * MaxLodLevels + lodLevel];
    }
    CustomShader* getCustomShader() const { return customShader; }
    virtual u32 getLodLevelCount() const;
    bool isRefractive() const { return refractionEnabled; }
    bool isAlphaBlended() const { return alphaBlending; }
    u32 getVertexDataNeeds() const { return vertexDataNeeds; }
    const f32* getReflectionRefractionVector() const { return reflectionRefraction; }
    u32 getUsedTextureUnits() const { return usedTextureUnits; }
    Texture* getTexture(u32 slot) const; // ShaderTextureSlot 0 to 4, else null

    std::map<const Node*, ITextureObject*> reflectionTextures; // owned

protected:
    // A custom parameter of a level: its value and whether that value is in the shaders.
    struct CustomParameterValue {
        f32 value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        bool current = false;
    };

    const f32* globalVector(u32 id, const MaterialRenderState& state) const;
    void applyGlobalParameters(bool fragment, const Shader& shader,
                               const MaterialBindContext& context);
    void applyObjectParameters(bool fragment, const Shader& shader,
                               const MaterialBindContext& context);
    // The parameters of context's light set.
    void applyLightParameters(bool fragment, const Shader& shader,
                              const MaterialBindContext& context);
    void bindUnit(IRenderDevice& device, u32 unit, Texture* texture);
    void bindUnit(IRenderDevice& device, u32 unit, ITextureObject* texture);

    Texture* textures[5] = {}; // base, normal, gloss, emissive, static reflection
    bool reflectionEnabled;
    u32 reflectionResolution;
    bool reflectionCube;
    u32 reflectionObjectMask;
    bool refractionEnabled;
    f32 refractiveIndex;
    f32 reflectionRefraction[4]; // F0, reflection bump scale, refraction coeff and bump scale
    bool depthBlendEnabled;
    u32 depthBlendResolution;
    f32 blendDistances[3];
    u32 depthBlendObjectMask;
    std::map<const Node*, ITextureObject*> depthBlendTextures;       // owned
    std::vector<std::vector<Texture*>> customTextures;               // per level, per name
    std::vector<std::vector<CustomParameterValue>> customParameters; // per level
    CustomShader* customShader = nullptr;
    u32 vertexDataNeeds;
    bool alphaBlending;
    bool allowVolumeFog;
    bool allowFog;
    bool allowSubsequentPasses;
    f32 ambientColor[3];
    f32 specularColor[3];
    f32 lighting[4]; // cosPower, emissiveCoeff, 2 bumpDepth, -bumpDepth
    f32 depth[4];    // depthBias, opacity, 0, 0
    std::array<MaterialSortKey, KeyCount> keys{};
    Shader* boundVertexShader = nullptr;
    Shader* boundFragmentShader = nullptr;
    u32 usedTextureUnits = 0;

private:
    void takeCustomShader(const MaterialDesc& desc);
};
