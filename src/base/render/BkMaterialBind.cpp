// Material binding: the material's textures to the units its fragment shader declares, and
// the global, per-object, light and custom parameters to the shaders' registers.

#include "base/3d/IRenderDevice.h"
#include "base/render/BkMaterial.h"
#include "base/render/CustomShader.h"
#include "base/render/LightProperties.h"
#include "base/render/LightShadingRecord.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialRenderState.h"
#include "base/render/ShaderConstantCache.h"
#include "base/render/ShaderParameterOverrides.h"
#include "base/render/Texture.h"

namespace {

// The shaders and their device objects all have to exist. bind and applyParameters test this
// before they dereference either shader, so the helpers they call take shaders by reference
// without checks.
bool hasPrograms(const MaterialBindContext& context) {
    return context.vertexShader != nullptr && context.fragmentShader != nullptr &&
           context.vertexShader->deviceShader != nullptr &&
           context.fragmentShader->deviceShader != nullptr;
}

// Follows renderState without a null test, so a context needs its render state even for unbind,
// which makes no program check.
IRenderDevice& deviceOf(const MaterialBindContext& context) {
    return *context.renderState->getEnvironment().device;
}

// Uploads to one bank's registers. When the caller keeps track of what the registers hold
// (cache), the uploads of values they hold already are left out.
struct CachedUploads {
    IRenderDevice& device;
    ShaderConstantCache* const cache; // null: every upload is made
    const bool fragment;

    // count is in vectors of four floats: 1 for a vector, 3 for rows3, 4 for a full matrix.
    // Without a cache the answer is false and the caller goes on to upload.
    bool held(u32 handle, const f32* values, u32 count) const {
        return cache != nullptr && cache->holds(fragment, handle, values, count);
    }
    void vector(u32 handle, const f32* value) const {
        // The absent handle is tested first, so the cache is not asked about a register the shader
        // does not have. Callers rely on this and pass their handles unchecked.
        if (handle == ShaderHandleAbsent || held(handle, value, 1)) return;
        device.setShaderParameter(fragment, handle, value);
    }
    void matrix(u32 handle, const Matrix4& m) const {
        if (handle == ShaderHandleAbsent || held(handle, m.m, 4)) return;
        device.setShaderMatrixParameter(fragment, handle, m);
    }
    // The first three rows of the matrix, as a float3x4 parameter takes them: row r gathers
    // the column-major elements r, r + 4, r + 8 and r + 12, so the translation lands in each
    // row's w.
    void rows3(u32 handle, const Matrix4& m) const {
        // The comparison with the cache needs the values in the layout the registers receive, so
        // the rows are built first. A translation (5, 6, 7) in m[12] to m[14] ends up in rows[3],
        // rows[7] and rows[11].
        f32 rows[12];
        for (u32 row = 0; row < 3; ++row)
            for (u32 column = 0; column < 4; ++column)
                rows[4 * row + column] = m.m[4 * column + row];
        if (handle == ShaderHandleAbsent || held(handle, rows, 3)) return;
        device.setShaderParameterArray(fragment, handle, rows, 3);
    }
};

CachedUploads uploadsOf(const MaterialBindContext& context, bool fragment) {
    return {deviceOf(context), context.heldConstants, fragment};
}

// The custom parameter handle i of a shader, or absent.
u16 customHandle(const Shader& shader, u32 i) {
    return i < shader.customParameterHandles.size() ? shader.customParameterHandles[i]
                                                    : ShaderHandleAbsent;
}

void uploadCustom(IRenderDevice& device, const MaterialBindContext& context, u32 i,
                  const f32* value) {
    // Each shader has its own handle for parameter i, so a value may reach both banks, one or
    // neither. The null cache makes these uploads unconditional; for stored values it is the
    // current flag that saves repeats.
    CachedUploads{device, nullptr, false}.vector(customHandle(*context.vertexShader, i), value);
    CachedUploads{device, nullptr, true}.vector(customHandle(*context.fragmentShader, i), value);
}

// The record of the k-th light of the set whose light has the type (in set order).
const LightShadingRecord* findLight(const LightSet& set, u32 type, u32 k) {
    for (const LightSetEntry* entry : set.lights) {
        // The first null entry ends the search, so the lights must fill the set from the front
        // without gaps.
        if (entry == nullptr) return nullptr;
        if (entry->light->getType() != type) continue;
        // k counts down over lights of the wanted type only. In a set of directional, spot, point,
        // spot, a search for spots with k = 1 passes the first spot, which lowers k to 0, and
        // returns entry 3. The cast requires the entries to be LightShadingRecord objects.
        if (k-- == 0) return static_cast<const LightShadingRecord*>(entry);
    }
    return nullptr;
}

void uploadPosition(const CachedUploads& uploads, u16 handle, const LightShadingRecord& record) {
    const Matrix4& m = record.worldMatrix;
    const f32 range = record.light->getRange();
    // The position is the matrix's translation, and w carries the reciprocal of the range: a range
    // of 4 gives 0.25. A range of 0 gives 0 instead of a division by zero.
    const f32 value[4] = {m[12], m[13], m[14], range != 0.0f ? 1.0f / range : 0.0f};
    uploads.vector(handle, value);
}

// The light's direction axis, negated.
void uploadDirection(const CachedUploads& uploads, u16 handle, const LightShadingRecord& record,
                     f32 w) {
    const Matrix4& m = record.worldMatrix;
    const f32 value[4] = {-m[8], -m[9], -m[10], w};
    uploads.vector(handle, value);
}

// The meaning of handles[i] depends on the light type, so the order used here must agree with the
// code that fills the slots. Directional lights use 0 to 5, point lights 0 and 1, spot lights 0 to
// 3.
void uploadLight(const CachedUploads& uploads, const LightParameterSlots& slots,
                 const LightShadingRecord& record) {
    const std::array<u16, LightParameterKindCount>& h = slots.handles;
    switch (slots.lightType) {
    case ShaderLightDirectional:
        // The direction's spare w takes the reciprocal of the depth scale: 200 gives 0.005, and 0
        // stays 0.
        uploadDirection(uploads, h[0], record,
                        record.depthScale != 0.0f ? 1.0f / record.depthScale : 0.0f);
        // Splits 0 to 3 go to h[1] to h[4], which leaves h[5] for the distances. Point and spot
        // lights use only splitMatrices[0].
        for (u32 split = 0; split < 4; ++split)
            uploads.matrix(h[1 + split], record.splitMatrices[split]);
        uploads.vector(h[5], record.splitDistances);
        break;
    case ShaderLightPoint:
        uploadPosition(uploads, h[0], record);
        uploads.matrix(h[1], record.splitMatrices[0]);
        break;
    case ShaderLightSpot: {
        uploadPosition(uploads, h[0], record);
        // w is 0 here because a spot light's reciprocal range already travels in the w of its
        // position.
        uploadDirection(uploads, h[1], record, 0.0f);
        const LightProperties& light = *record.light;
        const f32 cone[4] = {light.getCosInnerCone(), light.getCosOuterCone(), 0.0f, 0.0f};
        uploads.vector(h[2], cone);
        uploads.matrix(h[3], record.splitMatrices[0]);
        break;
    }
    default: // the projective lights get nothing here
        break;
    }
}

} // namespace

// usedTextureUnits is one past the highest unit given a texture, not a number of textures: binding
// units 0 and 5 makes it 6, and unbind then clears 0 to 5. A null texture clears the unit and
// leaves the mark as it was.
void BkMaterial::bindUnit(IRenderDevice& device, u32 unit, ITextureObject* texture) {
    device.setTexture(unit, texture);
    if (texture != nullptr && unit + 1 > usedTextureUnits) usedTextureUnits = unit + 1;
}

void BkMaterial::bindUnit(IRenderDevice& device, u32 unit, Texture* texture) {
    bindUnit(device, unit, texture != nullptr ? texture->getDeviceTexture() : nullptr);
}

bool BkMaterial::bind(const MaterialBindContext& context) {
    // Fails before anything is changed, so the recorded shaders and the unit mark of an earlier
    // bind survive.
    if (!hasPrograms(context)) return false;
    boundVertexShader = context.vertexShader;
    boundFragmentShader = context.fragmentShader;
    // Has to come before the first bindUnit, which only ever raises the mark; otherwise units
    // counted for an earlier shader would be carried along.
    usedTextureUnits = 0;
    applyGlobalParameters(false, *context.vertexShader, context);
    applyGlobalParameters(true, *context.fragmentShader, context);

    IRenderDevice& device = deviceOf(context);
    const Shader& fragment = *context.fragmentShader;
    // Walks the slots by value, so the ids from base map to reflection map must stay consecutive
    // and index both arrays. A slot without a texture is left alone; for the reflection map,
    // applyParameters binds the shape's own texture later.
    for (u32 slot = ShaderTextureBaseMap; slot <= ShaderTextureReflectionMap; ++slot)
        if (fragment.textureUnits[slot] != ShaderUnitAbsent && textures[slot] != nullptr)
            bindUnit(device, fragment.textureUnits[slot], textures[slot]);
    // This texture comes from the manager rather than from the material, so it is bound without a
    // look at textures; if there is none, the unit is cleared.
    if (fragment.textureUnits[ShaderTextureRefractionMap] != ShaderUnitAbsent)
        bindUnit(device, fragment.textureUnits[ShaderTextureRefractionMap],
                 MaterialManager::getInstance().getRefractionTexture());

    // A material without custom code, or without an entry for this level, is fully bound at this
    // point, hence true.
    if (customShader == nullptr || context.lodLevel >= customTextures.size()) return true;
    const std::vector<Texture*>& levelTextures = customTextures[context.lodLevel];
    for (u32 i = 0; i < levelTextures.size(); ++i) {
        // Textures and units are paired by index. The shader may list fewer units than the level
        // has textures, and the rest have nowhere to go.
        if (i >= fragment.customTextureUnits.size()) break;
        const u8 unit = fragment.customTextureUnits[i];
        if (unit == ShaderUnitAbsent) continue;
        // A missing texture clears its unit, so that the shader does not sample what an earlier
        // draw left there.
        if (levelTextures[i] != nullptr)
            bindUnit(device, unit, levelTextures[i]);
        else
            device.setTexture(unit, nullptr);
    }
    // The level was checked against customTextures, so customParameters must have at least as many
    // levels.
    std::vector<CustomParameterValue>& values = customParameters[context.lodLevel];
    for (u32 i = 0; i < values.size(); ++i) {
        uploadCustom(device, context, i, values[i].value);
        // The registers now hold the material's own value. applyParameters relies on this flag to
        // skip the upload until an override replaces the value.
        values[i].current = true;
    }
    return true;
}

// Works from the mark left by the last bind, so it belongs after that bind and before the next one
// resets the mark. Units below the mark are cleared even if this material did not use them.
void BkMaterial::unbind(const MaterialBindContext& context) {
    IRenderDevice& device = deviceOf(context);
    for (u32 unit = 0; unit < usedTextureUnits; ++unit)
        device.setTexture(unit, nullptr);
}

// Does the part of the binding that depends on the shape and its lights. It expects bind to have
// run with the same shaders and level, since it uploads only those custom values that bind's
// uploads no longer cover.
void BkMaterial::applyParameters(const Node* shape, const ShaderParameterOverrides* overrides,
                                 const MaterialBindContext& context) {
    if (!hasPrograms(context)) return;
    IRenderDevice& device = deviceOf(context);
    const Shader& fragment = *context.fragmentShader;
    const auto bindStored = [&](u32 slot, const std::map<const Node*, ITextureObject*>& stored) {
        // A shape with no stored texture gets null, which clears the unit, so the previous shape's
        // texture is not used for it.
        const auto found = stored.find(shape);
        bindUnit(device, fragment.textureUnits[slot],
                 found != stored.end() ? found->second : nullptr);
    };
    // The material's own reflection texture, bound in bind, takes precedence over the one stored
    // for the shape.
    if (textures[ShaderTextureReflectionMap] == nullptr &&
        fragment.textureUnits[ShaderTextureReflectionMap] != ShaderUnitAbsent)
        bindStored(ShaderTextureReflectionMap, reflectionTextures);
    if (fragment.textureUnits[ShaderTextureDepthBlendMap] != ShaderUnitAbsent)
        bindStored(ShaderTextureDepthBlendMap, depthBlendTextures);

    applyObjectParameters(false, *context.vertexShader, context);
    applyObjectParameters(true, fragment, context);
    if (context.lightSet != nullptr) {
        applyLightParameters(false, *context.vertexShader, context);
        applyLightParameters(true, fragment, context);
        if (fragment.textureUnits[ShaderTextureDepthShadowMap] != ShaderUnitAbsent) {
            // Only the first light of the set supplies a shadow map. An empty set or a light
            // without a map clears the unit.
            const auto* const first =
                static_cast<const LightShadingRecord*>(context.lightSet->lights[0]);
            bindUnit(device, fragment.textureUnits[ShaderTextureDepthShadowMap],
                     first != nullptr ? first->shadowMap : nullptr);
        }
    }

    if (customShader == nullptr || context.lodLevel >= customParameters.size()) return;
    // values[i] and level.parameters[i] are taken as the same parameter, so both lists need the
    // same order, and values must not be the longer one.
    const CustomShaderLodLevel& level = customShader->getLevels()[context.lodLevel];
    std::vector<CustomParameterValue>& values = customParameters[context.lodLevel];
    for (u32 i = 0; i < values.size(); ++i) {
        const f32* const override =
            overrides != nullptr ? overrides->find(level.parameters[i].name) : nullptr;
        if (override != nullptr) {
            // The registers are about to hold a value that is not the material's. With the flag
            // cleared, a later shape without an override uploads the stored value again instead of
            // inheriting this one.
            values[i].current = false;
            uploadCustom(device, context, i, override);
        } else if (!values[i].current) {
            uploadCustom(device, context, i, values[i].value);
        }
    }
}

// The value of a global parameter that is one stored vector, or null.
const f32* BkMaterial::globalVector(u32 id, const MaterialRenderState& state) const {
    const MaterialRenderEnvironment& environment = state.getEnvironment();
    switch (id) {
    case ShaderParameterCameraPosition:
        return state.getCameraPosition();
    case ShaderParameterVolumeFogStartOrDensityAndEndAndYPlane:
        return environment.volumeFog;
    case ShaderParameterVolumeFogColor:
        return environment.volumeFogColor;
    case ShaderParameterFogStartOrDensityAndEnd:
        return environment.fog;
    case ShaderParameterFogColor:
        return environment.fogColor;
    case ShaderParameterDepthBlendMapRenderingInfo:
        return environment.depthBlendRendering;
    // This vector and the two after it are members of the material; the ones before come from the
    // render state and its environment.
    case ShaderParameterCosPowerEmissiveCoeffScaleBias:
        return lighting;
    case ShaderParameterDepthBiasOpacity:
        return depth;
    case ShaderParameterReflectionRefractionCoeffScale:
        return reflectionRefraction;
    // Null makes applyGlobalParameters leave the register untouched.
    default:
        return nullptr;
    }
}

// The ids not set here are the renderer's.
void BkMaterial::applyGlobalParameters(bool fragment, const Shader& shader,
                                       const MaterialBindContext& context) {
    const MaterialRenderState& state = *context.renderState;
    const CachedUploads uploads = uploadsOf(context, fragment);
    for (const ShaderParameterBinding& parameter : shader.globalParameters) {
        const u32 handle = parameter.handle;
        // Three rows are enough for the inverse view, whose last row is constant in an affine
        // matrix. The projection needs all four vectors.
        if (parameter.id == ShaderParameterInvViewMatrix) {
            uploads.rows3(handle, state.getInvViewMatrix());
        } else if (parameter.id == ShaderParameterProjMatrix) {
            uploads.matrix(handle, state.getProjMatrix());
        } else if (parameter.id == ShaderParameterTime) {
            // The time is passed in milliseconds in x and in seconds in y: 2500 gives (2500, 2.5,
            // 0, 0).
            const f32 t = state.getEnvironment().timeMilliseconds;
            const f32 time[4] = {t, t * 0.001f, 0.0f, 0.0f};
            uploads.vector(handle, time);
        } else if (const f32* const value = globalVector(parameter.id, state)) {
            uploads.vector(handle, value);
        }
    }
}

// The matrices of the object change from one draw to the next: they are always uploaded.
void BkMaterial::applyObjectParameters(bool fragment, const Shader& shader,
                                       const MaterialBindContext& context) {
    MaterialRenderState& state = *context.renderState;
    const CachedUploads uploads = uploadsOf(context, fragment);
    // Same device and bank as uploads, but with no cache, so held is false and the comparison is
    // saved for values that would rarely match.
    const CachedUploads always{uploads.device, nullptr, fragment};
    for (const ShaderParameterBinding& parameter : shader.objectParameters) {
        const u32 handle = parameter.handle;
        switch (parameter.id) {
        case ShaderParameterModelMatrix:
            always.rows3(handle, state.getWorldMatrix());
            break;
        case ShaderParameterModelViewMatrix:
            always.rows3(handle, state.getModelViewMatrix());
            break;
        case ShaderParameterModelViewProjMatrix:
            always.matrix(handle, state.getModelViewProjMatrix());
            break;
        case ShaderParameterModelCameraPosition: {
            const Vector3& p = state.getModelCameraPosition();
            const f32 position[4] = {p.x, p.y, p.z, 1.0f};
            always.vector(handle, position);
            break;
        }
        // Depends on the scene and the material but not on the shape, so it goes through the
        // cache, unlike the cases above. A scene value of 0.5 and a material value of 0.4 give
        // 0.2.
        case ShaderParameterAmbientColor: {
            const f32* const scene = state.getEnvironment().ambientColor;
            const f32 ambient[4] = {scene[0] * ambientColor[0], scene[1] * ambientColor[1],
                                    scene[2] * ambientColor[2], 1.0f};
            uploads.vector(handle, ambient);
            break;
        }
        default:
            break;
        }
    }
}

// Matrices and positions are matched to lights by type and index within that type, whereas colours
// are matched by place in the set. In a set of directional, spot, point, spot, the second spot has
// lightIndex 1 for its slot but its colours go to entry 3 of the colour handles.
void BkMaterial::applyLightParameters(bool fragment, const Shader& shader,
                                      const MaterialBindContext& context) {
    const LightSet& set = *context.lightSet;
    const CachedUploads uploads = uploadsOf(context, fragment);
    for (const std::unique_ptr<LightParameterSlots>& slots : shader.lightSlots) {
        // The slots are filled from the front, so the first null one ends the list.
        if (slots == nullptr) break;
        if (const LightShadingRecord* const record =
                findLight(set, slots->lightType, slots->lightIndex))
            uploadLight(uploads, *slots, *record);
    }
    // The capacity test must come first, because a full set has no null entry to stop at.
    for (u32 u = 0; u < LightSetCapacity && set.lights[u] != nullptr; ++u) {
        LightProperties& light = *set.lights[u]->light;
        const Vector3& diffuse = light.diffuseColor();
        const Vector3& specular = light.specularColor();
        const f32 diffuseColor[4] = {diffuse.x, diffuse.y, diffuse.z, 1.0f};
        // The specular colour is the product of material and light, while the diffuse colour is
        // the light's alone.
        const f32 specularValue[4] = {specularColor[0] * specular.x, specularColor[1] * specular.y,
                                      specularColor[2] * specular.z, 1.0f};
        uploads.vector(shader.diffuseColors[u], diffuseColor);
        uploads.vector(shader.specularColors[u], specularValue);
    }
    if (shader.shadowDepthBias == ShaderHandleAbsent) return;
    // Starts at zero so that a set without lights uploads no bias rather than keeping an earlier
    // light's. Otherwise the first light decides, the same one whose shadow map applyParameters
    // binds.
    f32 bias[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (set.lights[0] != nullptr) {
        const LightSourceDesc& settings = set.lights[0]->light->getSettings();
        bias[0] = settings.depthMapBias;
        bias[1] = settings.depthMapSlopeScaleBias;
        bias[2] = settings.depthMapSlopeClamp;
    }
    uploads.vector(shader.shadowDepthBias, bias);
}
