#pragma once

#include "base/util/Types.h"

class CustomShader;
class Texture;

// Everything a material is made from, and the key under which the material manager shares
// one material among all shapes asking for equal descriptions. Copies are member-wise: the
// texture and custom-shader pointers are borrowed (whoever fills a description holds a
// reference on each while it is in use), and the name is not owned.
class MaterialDesc {
public:
    static constexpr u32 MaxCustomMaps = 6;
    static constexpr u32 MaxCustomParameters = 10;
    static constexpr u32 CustomNameSize = 64; // names of at most 63 characters
    static constexpr u32 MaxKeySize = 2048;   // bytes written by writeKey

    MaterialDesc() = default; // callers run setDefaults before filling fields
    virtual ~MaterialDesc() = default;
    MaterialDesc(const MaterialDesc&) = default;
    MaterialDesc& operator=(const MaterialDesc&) = default;

    // Every field to its default, the custom tables cleared.
    virtual void setDefaults();

    // The strict order of descriptions: the fields in declared order, the name and the
    // registration flag left out, the counts of the custom tables before their entries.
    // Negative, zero or positive as a orders before, with or after b.
    static int compare(const MaterialDesc& a, const MaterialDesc& b);
    static bool operatorLess(const MaterialDesc& a, const MaterialDesc& b) {
        return compare(a, b) < 0;
    }
    // Writes the description's key, at most MaxKeySize bytes, and returns its size: the
    // keys of two descriptions are equal, byte for byte, exactly when they compare equal,
    // so that the material manager can share materials by key.
    static u32 writeKey(const MaterialDesc& desc, u8* key);

    const char* name;
    bool registerEntity;
    Texture* baseMap;
    Texture* normalMap;
    Texture* glossMap;
    Texture* emissiveMap;
    Texture* reflectionMap;
    bool hasReflectionMap;
    u32 reflectionMapResolution;
    bool reflectionMapIsCube;
    u32 reflectionObjectMask;
    f32 refractiveIndex;
    f32 reflectionBumpScale;
    bool hasRefractionMap;
    f32 refractionCoeff;
    f32 refractionBumpScale;
    bool hasDepthBlendMap;
    u32 depthBlendMapResolution;
    f32 blendDistances[3];
    u32 depthBlendObjectMask;
    f32 emissiveCoeff;
    f32 ambientColor[3];
    f32 cosPower;
    f32 specularColor[3];
    f32 bumpDepth; // already multiplied by 0.035
    f32 depthBias;
    f32 opacity;
    bool allowVolumeFog;
    bool allowFog;
    bool allowSubsequentPasses;
    bool alphaBlending;
    CustomShader* customShader;
    u32 customMapCount;
    char customMapNames[MaxCustomMaps][CustomNameSize];
    Texture* customMaps[MaxCustomMaps];
    u32 customParameterCount;
    char customParameterNames[MaxCustomParameters][CustomNameSize];
    f32 customParameterValues[MaxCustomParameters][4];
};

// Orders descriptions.
struct MaterialDescLess {
    bool operator()(const MaterialDesc& a, const MaterialDesc& b) const {
        return MaterialDesc::operatorLess(a, b);
    }
};
