#include "base/render/MaterialDesc.h"

#include <cmath>
#include <cstdint>
#include <cstring>

void MaterialDesc::setDefaults() {
    name = "UnnamedMaterial";
    registerEntity = true;
    baseMap = normalMap = glossMap = emissiveMap = reflectionMap = nullptr;
    hasReflectionMap = false;
    reflectionMapResolution = 256;
    reflectionMapIsCube = false;
    reflectionObjectMask = 0xFFFFFFFF;
    refractiveIndex = 1.0f;
    reflectionBumpScale = 0.5f;
    hasRefractionMap = false;
    refractionCoeff = 1.0f;
    refractionBumpScale = 0.5f;
    hasDepthBlendMap = false;
    depthBlendMapResolution = 512;
    blendDistances[0] = blendDistances[1] = blendDistances[2] = 0.0f;
    depthBlendObjectMask = 0xFFFFFFFF;
    emissiveCoeff = 1.0f;
    ambientColor[0] = ambientColor[1] = ambientColor[2] = 1.0f;
    cosPower = 20.0f;
    specularColor[0] = specularColor[1] = specularColor[2] = 0.0f;
    bumpDepth = 0.035f;
    depthBias = 0.005f;
    opacity = 1.0f;
    allowVolumeFog = false;
    allowFog = true;
    allowSubsequentPasses = true;
    alphaBlending = false;
    customShader = nullptr;
    customMapCount = 0;
    std::memset(customMapNames, 0, sizeof(customMapNames));
    std::memset(customMaps, 0, sizeof(customMaps));
    customParameterCount = 0;
    std::memset(customParameterNames, 0, sizeof(customParameterNames));
    std::memset(customParameterValues, 0, sizeof(customParameterValues));
}

namespace {

// Three-way comparison of one field after another: the first field that differs decides.
class FieldOrder {
public:
    template <typename T>
    FieldOrder& operator()(const T& a, const T& b) {
        if (result == 0 && a != b) result = a < b ? -1 : 1;
        return *this;
    }
    // Texture and custom-shader pointers as unsigned addresses.
    template <typename T>
    FieldOrder& operator()(T* a, T* b) {
        return (*this)(reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b));
    }
    // A NaN equals a NaN and orders after every number, so that the order stays strict
    // and weak whatever a scene file holds.
    FieldOrder& operator()(f32 a, f32 b) {
        if (result != 0 || a == b) return *this;
        const bool nanA = std::isnan(a), nanB = std::isnan(b);
        if (nanA || nanB) {
            if (nanA != nanB) result = nanA ? 1 : -1;
        } else {
            result = a < b ? -1 : 1;
        }
        return *this;
    }
    FieldOrder& operator()(const f32* a, const f32* b, u32 count) {
        for (u32 i = 0; i < count; ++i)
            (*this)(a[i], b[i]);
        return *this;
    }
    FieldOrder& name(const char* a, const char* b) {
        if (result == 0) {
            // As unsigned characters, within the name's array.
            const int c = std::strncmp(a, b, MaterialDesc::CustomNameSize);
            result = c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        return *this;
    }
    bool before() const { return result < 0; }

private:
    int result = 0;
};

// Table entries are read only below the counts; a count beyond the table reads the table.
u32 entriesOf(u32 count, u32 size) {
    return count < size ? count : size;
}

} // namespace

bool MaterialDesc::operatorLess(const MaterialDesc& a, const MaterialDesc& b) {
    FieldOrder order;
    order(a.baseMap, b.baseMap)(a.normalMap, b.normalMap)(a.glossMap, b.glossMap);
    order(a.emissiveMap, b.emissiveMap)(a.reflectionMap, b.reflectionMap);
    order(a.hasReflectionMap, b.hasReflectionMap);
    order(a.reflectionMapResolution, b.reflectionMapResolution);
    order(a.reflectionMapIsCube, b.reflectionMapIsCube);
    order(a.reflectionObjectMask, b.reflectionObjectMask);
    order(a.refractiveIndex, b.refractiveIndex)(a.reflectionBumpScale, b.reflectionBumpScale);
    order(a.hasRefractionMap, b.hasRefractionMap)(a.refractionCoeff, b.refractionCoeff);
    order(a.refractionBumpScale, b.refractionBumpScale);
    order(a.hasDepthBlendMap, b.hasDepthBlendMap);
    order(a.depthBlendMapResolution, b.depthBlendMapResolution);
    order(a.blendDistances, b.blendDistances, 3);
    order(a.depthBlendObjectMask, b.depthBlendObjectMask);
    order(a.emissiveCoeff, b.emissiveCoeff)(a.ambientColor, b.ambientColor, 3);
    order(a.cosPower, b.cosPower)(a.specularColor, b.specularColor, 3);
    order(a.bumpDepth, b.bumpDepth)(a.depthBias, b.depthBias)(a.opacity, b.opacity);
    order(a.allowVolumeFog, b.allowVolumeFog)(a.allowFog, b.allowFog);
    order(a.allowSubsequentPasses, b.allowSubsequentPasses);
    order(a.alphaBlending, b.alphaBlending)(a.customShader, b.customShader);
    order(a.customMapCount, b.customMapCount)(a.customParameterCount, b.customParameterCount);
    for (u32 i = 0; i < entriesOf(a.customMapCount, MaxCustomMaps); ++i)
        order.name(a.customMapNames[i], b.customMapNames[i])(a.customMaps[i], b.customMaps[i]);
    for (u32 i = 0; i < entriesOf(a.customParameterCount, MaxCustomParameters); ++i) {
        order.name(a.customParameterNames[i], b.customParameterNames[i]);
        order(a.customParameterValues[i], b.customParameterValues[i], 4);
    }
    return order.before();
}
