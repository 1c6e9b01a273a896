#pragma once

#include "base/3d/RenderTypes.h"
#include "base/util/Types.h"

#include <compare>
#include <cstddef>
#include <string>

// The 128-bit name of a shader variant: which maps a material uses, how it is
// lit, whether it casts into a shadow map, how fog is applied and which debug view is on.
// Two unsigned 64-bit halves, held as four u32 words in the order first half low, first
// half high, second half low, second half high (the order of the shader cache's hash
// records). Bits that no define reads still belong to the key.
struct ShaderKey {
    u64 first = 0;  // material, pass and custom shader id (bits 32-63)
    u64 second = 0; // geometry, lights, shadow, fog and view

    constexpr ShaderKey() = default;
    constexpr ShaderKey(u64 firstHalf, u64 secondHalf) : first(firstHalf), second(secondHalf) {}

    static constexpr ShaderKey fromWords(u32 firstLow, u32 firstHigh, u32 secondLow,
                                         u32 secondHigh) {
        return {(u64{firstHigh} << 32) | firstLow, (u64{secondHigh} << 32) | secondLow};
    }
    // Word i (0 to 3) in storage order.
    constexpr u32 word(u32 i) const {
        const u64 half = i < 2 ? first : second;
        return static_cast<u32>((i & 1) != 0 ? half >> 32 : half);
    }

    // The custom shader id of ShaderBuilder::registerCustomShader; 0 means none.
    constexpr u32 getCustomShaderId() const { return static_cast<u32>(first >> 32); }
    constexpr void setCustomShaderId(u32 id) { first = (first & 0xFFFFFFFFull) | (u64{id} << 32); }

    // By the first half, then the second, each as an unsigned 64-bit number.
    friend constexpr auto operator<=>(const ShaderKey&, const ShaderKey&) = default;
    friend constexpr bool operator==(const ShaderKey&, const ShaderKey&) = default;
};

// Hashes both halves into every bit of the result, for the builder's key table.
struct ShaderKeyHash {
    std::size_t operator()(const ShaderKey& key) const noexcept {
        u64 h = key.first * 0x9E3779B97F4A7C15ull ^ key.second;
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// Bits of the first half. The material packs bits 0-19 from the flags of a pass state
// (bit 18 is a pass flag the builder does not read) and always sets bit 20.
enum ShaderKeyFirstBits : u64 {
    ShaderKeyAlphaBlended = 1ull << 0,
    ShaderKeyAlphaTested = 1ull << 1, // only when bit 0 is clear
    ShaderKeyAlbedoMap = 1ull << 2,
    ShaderKeyNormalMap = 1ull << 3,
    ShaderKeyParallaxMap = 1ull << 4,
    ShaderKeyGlossMap = 1ull << 5,
    ShaderKeyEmissiveMap = 1ull << 6,
    ShaderKeyReflectionMap2D = 1ull << 7,
    ShaderKeyReflectionMapCube = 1ull << 8, // only when bit 7 is clear
    ShaderKeyRefractionMap = 1ull << 9,
    ShaderKeyDepthBlendMap = 1ull << 10,
    ShaderKeyVolumeFog = 1ull << 11, // mode in the second half
    ShaderKeyFog = 1ull << 12,       // mode in the second half
    ShaderKeyAmbient = 1ull << 13,
    ShaderKeyDiffuse = 1ull << 14,
    ShaderKeySpecular = 1ull << 15,
    ShaderKeyDepthVis = 1ull << 16,
    ShaderKeyProjDepthVis = 1ull << 17, // only with bit 16
    ShaderKeyPassFlag18 = 1ull << 18,   // not read by the builder
    ShaderKeySubsequentPass = 1ull << 19,
    ShaderKeyMaterialPass = 1ull << 20, // always set by the material
};

// Single bits of the second half. Bits 0-4 come from the shape's geometry; bits 5 and up
// are the light bits of buildLightSet together with the view's flags, shifted left by 5.
enum ShaderKeySecondBits : u64 {
    ShaderKeyLightMap = 1ull << 0,
    ShaderKeySkinning = 1ull << 3,
    ShaderKeyVertexColor = 1ull << 4,
    ShaderKeyDepthShadowMap = 1ull << 6,
    ShaderKeyDepthBlendMapRendering = 1ull << 47,
    ShaderKeyDebugShowAlpha = 1ull << 48,
    ShaderKeyDebugShowParallax = 1ull << 49,
    ShaderKeyShowTerrainInfoLayer = 1ull << 50,
};

// A multi-bit field of the second half.
struct ShaderKeyField {
    u8 shift;
    u8 width;

    constexpr u32 get(u64 half) const {
        return static_cast<u32>((half >> shift) & ((1ull << width) - 1));
    }
    // The half with the field replaced by value (cut to the field's width).
    constexpr u64 set(u64 half, u32 value) const {
        const u64 mask = ((1ull << width) - 1) << shift;
        return (half & ~mask) | ((u64{value} << shift) & mask);
    }
};

inline constexpr ShaderKeyField ShaderKeyProjectiveSpotLightsSpecularOnly{7, 3};
inline constexpr ShaderKeyField ShaderKeyProjectivePointLightsSpecularOnly{10, 3};
inline constexpr ShaderKeyField ShaderKeySpotLightsSpecularOnly{13, 3};
inline constexpr ShaderKeyField ShaderKeyPointLightsSpecularOnly{16, 3};
inline constexpr ShaderKeyField ShaderKeyDirectionalLightsSpecularOnly{19, 3};
inline constexpr ShaderKeyField ShaderKeyProjectiveSpotLights{22, 3};
inline constexpr ShaderKeyField ShaderKeyProjectivePointLights{25, 3};
inline constexpr ShaderKeyField ShaderKeySpotLights{28, 3};
inline constexpr ShaderKeyField ShaderKeyPointLights{31, 3};
inline constexpr ShaderKeyField ShaderKeyDirectionalLights{34, 3};
inline constexpr ShaderKeyField ShaderKeyShadowMapSizeLog2{37, 4};
inline constexpr ShaderKeyField ShaderKeyShadowMapSplitsMinus1{41, 2};
inline constexpr ShaderKeyField ShaderKeyFogMode{43, 2};
inline constexpr ShaderKeyField ShaderKeyVolumeFogMode{45, 2};
inline constexpr ShaderKeyField ShaderKeyGpuProfile{51, 2}; // 0 low to 3 very high

// Light bits of a LightSet move into the second half by this shift.
inline constexpr u32 ShaderKeyLightBitsShift = 5;

// The text form "%8.8X.%8.8X-%8.8X.%8.8X": first half high and low word, second half high
// and low word; 35 characters.
inline constexpr u32 ShaderKeyTextLength = 35;
// Writes the text form and its terminator into a buffer of at least 36 bytes.
void formatShaderKey(const ShaderKey& key, char* buffer);
std::string formatShaderKey(const ShaderKey& key);

// What the variant lines take from the render device: its shader versions and vendor, and
// whether the shadow-map pixel format chosen for it is a colour format.
struct ShaderDeviceTraits {
    u32 vertexShaderVersion = 0;
    u32 fragmentShaderVersion = 0;
    u32 vendor = GpuVendorOther; // GpuVendor
    bool colorShadowMaps = false;
};

// The counter block: the constant text in front of the variant lines that lets shader code
// take consecutive texture units and interpolators (TEXUNITN, VARYINGN, NEXT_TEXCOORD...)
// and names the four GPU profiles. Sixteen lines, each ending in a newline.
extern const char ShaderCounterBlock[];

// The builder's preamble: the nine default texture-coordinate defines, then the device's
// shader preamble, each followed by a newline.
std::string buildShaderPreamble(const char* devicePreamble);

// Appends the variant lines of the key, one newline after each line.
void appendVariantDefines(std::string& text, const ShaderKey& key,
                          const ShaderDeviceTraits& device);

// The whole define text of a key as ShaderBuilder::getShaders assembles it: a newline, the
// preamble, the counter block, the variant lines, then customDefines and a newline when
// customDefines is given and not empty (the text of the key's custom shader).
std::string buildShaderDefineText(const std::string& preamble, const ShaderKey& key,
                                  const ShaderDeviceTraits& device,
                                  const std::string* customDefines);
