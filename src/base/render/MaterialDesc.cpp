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
    void operator()(const T& a, const T& b) {
        if (result == 0 && a != b) result = a < b ? -1 : 1;
    }
    // Texture and custom-shader pointers as unsigned addresses.
    template <typename T>
    void operator()(T* a, T* b) {
        (*this)(reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b));
    }
    // A NaN equals a NaN and orders after every number, so that the order stays strict
    // and weak whatever a scene file holds.
    void operator()(f32 a, f32 b) {
        if (result != 0 || a == b) return;
        const bool nanA = std::isnan(a), nanB = std::isnan(b);
        if (nanA || nanB) {
            if (nanA != nanB) result = nanA ? 1 : -1;
        } else {
            result = a < b ? -1 : 1;
        }
    }
    void name(const char* a, const char* b) {
        if (result != 0) return;
        // As unsigned characters, within the name's array.
        const int c = std::strncmp(a, b, MaterialDesc::CustomNameSize);
        result = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    bool decided() const { return result != 0; }
    int get() const { return result; }

private:
    int result = 0;
};

// The key bytes of a description: every field in a form whose bytes are equal exactly when
// FieldOrder finds the fields equal (zero of either sign as +0, every NaN as one NaN, a
// name as its bytes up to its end and a terminating 0).
class FieldBytes {
public:
    explicit FieldBytes(u8* destination) : out(destination) {}

    template <typename T>
    void operator()(const T& a, const T&) {
        append(&a, sizeof(a));
    }
    void operator()(f32 a, f32) {
        u32 bits = 0;
        if (std::isnan(a)) bits = 0x7FC00000u;
        else if (a != 0.0f) std::memcpy(&bits, &a, sizeof(bits));
        append(&bits, sizeof(bits));
    }
    void name(const char* a, const char*) {
        const u32 length = static_cast<u32>(strnlen(a, MaterialDesc::CustomNameSize));
        append(a, length);
        out[size++] = 0;
    }
    bool decided() const { return false; }
    u32 get() const { return size; }

private:
    void append(const void* bytes, u32 count) {
        std::memcpy(out + size, bytes, count);
        size += count;
    }

    u8* out;
    u32 size = 0;
};

// Table entries are read only below the counts; a count beyond the table reads the table.
u32 entriesOf(u32 count, u32 size) {
    return count < size ? count : size;
}

// Hands every field that takes part in the order to the visitor, in declared order, the
// counts of the custom tables before their entries (taken up to a's counts: the counts
// decide first when they differ).
template <typename Visitor>
void visitKeyFields(const MaterialDesc& a, const MaterialDesc& b, Visitor& visit) {
    visit(a.baseMap, b.baseMap), visit(a.normalMap, b.normalMap);
    visit(a.glossMap, b.glossMap), visit(a.emissiveMap, b.emissiveMap);
    visit(a.reflectionMap, b.reflectionMap), visit(a.hasReflectionMap, b.hasReflectionMap);
    visit(a.reflectionMapResolution, b.reflectionMapResolution);
    visit(a.reflectionMapIsCube, b.reflectionMapIsCube);
    visit(a.reflectionObjectMask, b.reflectionObjectMask);
    visit(a.refractiveIndex, b.refractiveIndex);
    visit(a.reflectionBumpScale, b.reflectionBumpScale);
    visit(a.hasRefractionMap, b.hasRefractionMap), visit(a.refractionCoeff, b.refractionCoeff);
    visit(a.refractionBumpScale, b.refractionBumpScale);
    visit(a.hasDepthBlendMap, b.hasDepthBlendMap);
    visit(a.depthBlendMapResolution, b.depthBlendMapResolution);
    for (u32 i = 0; i < 3; ++i)
        visit(a.blendDistances[i], b.blendDistances[i]);
    visit(a.depthBlendObjectMask, b.depthBlendObjectMask);
    visit(a.emissiveCoeff, b.emissiveCoeff);
    for (u32 i = 0; i < 3; ++i)
        visit(a.ambientColor[i], b.ambientColor[i]);
    visit(a.cosPower, b.cosPower);
    for (u32 i = 0; i < 3; ++i)
        visit(a.specularColor[i], b.specularColor[i]);
    visit(a.bumpDepth, b.bumpDepth), visit(a.depthBias, b.depthBias);
    visit(a.opacity, b.opacity), visit(a.allowVolumeFog, b.allowVolumeFog);
    visit(a.allowFog, b.allowFog), visit(a.allowSubsequentPasses, b.allowSubsequentPasses);
    visit(a.alphaBlending, b.alphaBlending), visit(a.customShader, b.customShader);
    visit(a.customMapCount, b.customMapCount);
    visit(a.customParameterCount, b.customParameterCount);
    if (visit.decided()) return;
    for (u32 i = 0; i < entriesOf(a.customMapCount, MaterialDesc::MaxCustomMaps); ++i) {
        visit.name(a.customMapNames[i], b.customMapNames[i]);
        visit(a.customMaps[i], b.customMaps[i]);
    }
    for (u32 i = 0; i < entriesOf(a.customParameterCount, MaterialDesc::MaxCustomParameters);
         ++i) {
        visit.name(a.customParameterNames[i], b.customParameterNames[i]);
        for (u32 j = 0; j < 4; ++j)
            visit(a.customParameterValues[i][j], b.customParameterValues[i][j]);
    }
}

} // namespace

int MaterialDesc::compare(const MaterialDesc& a, const MaterialDesc& b) {
    FieldOrder order;
    visitKeyFields(a, b, order);
    return order.get();
}

u32 MaterialDesc::writeKey(const MaterialDesc& desc, u8* key) {
    FieldBytes bytes(key);
    visitKeyFields(desc, desc, bytes);
    return bytes.get();
}
