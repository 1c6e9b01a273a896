/*
 * Turns a 128-bit shader key into text in two forms: a fixed-width name of hexadecimal words, and
 * the #define lines that select a shader variant. buildShaderDefineText joins the second form in a
 * fixed order: preamble, counter block, variant lines, custom defines. The variant lines come from
 * appendVariantDefines, which reads the key's bits and fields and the device's traits. The
 * functions keep no state between calls, so equal arguments give equal text.
 */
#include "base/render/ShaderKey.h"

#include <charconv>

namespace {

// Fills the digits from the right, because the lowest four bits come off value first. Leading
// zeros stay, so 0x1F gives 0000001F; formatShaderKey relies on this fixed width of eight.
void appendHexWord(std::string& text, u32 value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    char digits[8];
    for (int i = 7; i >= 0; --i) {
        digits[i] = Digits[value & 0xF];
        value >>= 4;
    }
    text.append(digits, 8);
}

// to_chars writes no terminator, so the end it returns bounds the append. A u32 has at most 10
// decimal digits, so the 16 bytes suffice and the error code needs no check.
void appendNumber(std::string& text, u32 value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// A define line: the text, an optional number, a newline.
void line(std::string& text, const char* define) {
    text += define;
    text += '\n';
}

// The number follows define directly, so define has to end in a space to keep the macro's name
// apart from its value.
void lineWithNumber(std::string& text, const char* define, u32 value) {
    text += define;
    appendNumber(text, value);
    text += '\n';
}

// Pairs the start of a define line, trailing space included, with the key field that supplies its
// number.
struct LightCountLine {
    const char* define;
    ShaderKeyField field;
};

// The order here is the order of the lines in the text. The fields are three bits wide, so a count
// is 0 to 7.
constexpr LightCountLine LightCountLines[] = {
    {"#define NUM_DIRECTIONAL_LIGHTS ", ShaderKeyDirectionalLights},
    {"#define NUM_DIRECTIONAL_LIGHTS_SPECULAR_ONLY ", ShaderKeyDirectionalLightsSpecularOnly},
    {"#define NUM_POINT_LIGHTS ", ShaderKeyPointLights},
    {"#define NUM_POINT_LIGHTS_SPECULAR_ONLY ", ShaderKeyPointLightsSpecularOnly},
    {"#define NUM_SPOT_LIGHTS ", ShaderKeySpotLights},
    {"#define NUM_SPOT_LIGHTS_SPECULAR_ONLY ", ShaderKeySpotLightsSpecularOnly},
    {"#define NUM_PROJECTIVE_POINT_LIGHTS ", ShaderKeyProjectivePointLights},
    {"#define NUM_PROJECTIVE_POINT_LIGHTS_SPECULAR_ONLY ",
     ShaderKeyProjectivePointLightsSpecularOnly},
    {"#define NUM_PROJECTIVE_SPOT_LIGHTS ", ShaderKeyProjectiveSpotLights},
    {"#define NUM_PROJECTIVE_SPOT_LIGHTS_SPECULAR_ONLY ",
     ShaderKeyProjectiveSpotLightsSpecularOnly},
};

// Indexed by the two-bit ShaderKeyGpuProfile field, so the four entries cover each value it can
// take. The names on the right get their numbers in ShaderCounterBlock.
constexpr const char* GpuProfileLines[] = {
    "#define GPU_PROFILE GPU_PROFILE_LOW",
    "#define GPU_PROFILE GPU_PROFILE_MEDIUM",
    "#define GPU_PROFILE GPU_PROFILE_HIGH",
    "#define GPU_PROFILE GPU_PROFILE_VERY_HIGH",
};

} // namespace

// #defeval and #eval are not standard C directives, so the text needs a preprocessor that knows
// them. Each use of TEXUNITN yields the current unit and then redefines _curUnit one higher: the
// first gives TEXUNIT0, the next TEXUNIT1. VARYINGN does the same for TEXCOORD, and NEXT_TEXCOORD
// counts on from the NUM_TEXCOORDS that buildShaderPreamble defines as 1.
const char ShaderCounterBlock[] =
    "#define _curUnit 0\n"
    "#define IncrementCurUnit #defeval _curUnit #eval _curUnit+1\n"
    "#define TEXUNITN_(number) TEXUNIT#1\n"
    "#define TEXUNITN TEXUNITN_(_curUnit) IncrementCurUnit\n"
    "#define _curVarying 0\n"
    "#define IncrementCurVarying(step) #defeval _curVarying #eval _curVarying+(step)\n"
    "#define VARYINGN_(number) TEXCOORD#1\n"
    "#define VARYINGN VARYINGN_(_curVarying) IncrementCurVarying(1)\n"
    "#define VARYINGN_I(step) VARYINGN_(_curVarying) IncrementCurVarying(step)\n"
    "#define INCREMENT_NUM_TEXCOORDS(step) #defeval NUM_TEXCOORDS #eval NUM_TEXCOORDS+(step)\n"
    "#define NEXT_TEXCOORD NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(1)\n"
    "#define NEXT_I_TEXCOORD(step) NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(step)\n"
    "#define GPU_PROFILE_LOW 0\n"
    "#define GPU_PROFILE_MEDIUM 1\n"
    "#define GPU_PROFILE_HIGH 2\n"
    "#define GPU_PROFILE_VERY_HIGH 3\n";

void formatShaderKey(const ShaderKey& key, char* buffer) {
    std::string text = formatShaderKey(key);
    // std::string::copy adds no terminator, hence the separate write after it. The text is exactly
    // 35 characters long: four words of eight digits and three separators.
    text.copy(buffer, ShaderKeyTextLength);
    buffer[ShaderKeyTextLength] = '\0';
}

std::string formatShaderKey(const ShaderKey& key) {
    std::string text;
    text.reserve(ShaderKeyTextLength);
    // The high word of each half goes first, so that a half reads as one number. The custom shader
    // id therefore forms the first eight digits: id 5 with low word 3 starts the text with
    // 00000005.00000003.
    appendHexWord(text, key.word(1));
    text += '.';
    appendHexWord(text, key.word(0));
    text += '-';
    appendHexWord(text, key.word(3));
    text += '.';
    appendHexWord(text, key.word(2));
    return text;
}

std::string buildShaderPreamble(const char* devicePreamble) {
    std::string text = "#define ALBEDOMAP_INPUT_TEXCOORD 0\n"
                       "#define NORMALMAP_INPUT_TEXCOORD 0\n"
                       "#define GLOSSMAP_INPUT_TEXCOORD 0\n"
                       "#define LIGHTMAP_INPUT_TEXCOORD 0\n"
                       "#define ALBEDOMAP_TEXCOORD 0\n"
                       "#define NORMALMAP_TEXCOORD 0\n"
                       "#define GLOSSMAP_TEXCOORD 0\n"
                       "#define LIGHTMAP_TEXCOORD 0\n"
                       "#define NUM_TEXCOORDS 1\n";
    // A null device preamble counts as empty; the newline is added either way, so what follows
    // starts on its own line.
    if (devicePreamble != nullptr) text += devicePreamble;
    text += '\n';
    return text;
}

// Flags become defines that are either present or absent, while counts, versions and modes are
// written with a number even when it is 0.
void appendVariantDefines(std::string& text, const ShaderKey& key,
                          const ShaderDeviceTraits& device) {
    const u64 first = key.first;
    const u64 second = key.second;
    const auto firstBit = [first](u64 bit) { return (first & bit) != 0; };
    const auto secondBit = [second](u64 bit) { return (second & bit) != 0; };

    lineWithNumber(text, "#define VERTEXSHADER_VERSION ", device.vertexShaderVersion);
    lineWithNumber(text, "#define FRAGMENTSHADER_VERSION ", device.fragmentShaderVersion);
    line(text, device.vendor == GpuVendorAti      ? "#define VENDOR_ATI"
               : device.vendor == GpuVendorNvidia ? "#define VENDOR_NVIDIA"
                                                  : "#define VENDOR_UNKNOWN");
    // These lines read the second half as 64 bits because a field may cross the word boundary: the
    // point light count lies in bits 31 to 33.
    for (const LightCountLine& count : LightCountLines)
        lineWithNumber(text, count.define, count.field.get(second));
    if (firstBit(ShaderKeyAmbient)) line(text, "#define AMBIENT");
    if (firstBit(ShaderKeyDiffuse)) line(text, "#define DIFFUSE");
    if (firstBit(ShaderKeySpecular)) line(text, "#define SPECULAR");
    // With both bits set, blending wins, so at most one of the two defines is written.
    if (firstBit(ShaderKeyAlphaBlended))
        line(text, "#define ALPHA_BLENDED");
    else if (firstBit(ShaderKeyAlphaTested))
        line(text, "#define ALPHA_TESTED");
    if (firstBit(ShaderKeyAlbedoMap)) line(text, "#define ALBEDO_MAP");
    if (firstBit(ShaderKeyNormalMap)) line(text, "#define NORMAL_MAP");
    if (firstBit(ShaderKeyParallaxMap)) line(text, "#define PARALLAX_MAP");
    if (firstBit(ShaderKeyGlossMap)) line(text, "#define GLOSS_MAP");
    // The size is stored as its base-2 logarithm and the split count less one: fields 10 and 3
    // give a size of 1024 and 4 splits. Without the shadow bit both fields are ignored.
    if (secondBit(ShaderKeyDepthShadowMap)) {
        line(text, "#define DEPTH_SHADOW_MAP");
        // The field holds at most 15; 2^15 fits u32.
        lineWithNumber(text, "#define SHADOW_MAP_SIZE ",
                       1u << ShaderKeyShadowMapSizeLog2.get(second));
        lineWithNumber(text, "#define NUM_SHADOW_MAP_SPLITS ",
                       ShaderKeyShadowMapSplitsMinus1.get(second) + 1);
    }
    if (firstBit(ShaderKeyEmissiveMap)) line(text, "#define EMISSIVE_MAP");
    // As with the alpha bits, the first one wins: a 2D reflection map hides the cube bit.
    if (firstBit(ShaderKeyReflectionMap2D))
        line(text, "#define REFLECTION_MAP_2D");
    else if (firstBit(ShaderKeyReflectionMapCube))
        line(text, "#define REFLECTION_MAP_CUBE");
    if (firstBit(ShaderKeyRefractionMap)) line(text, "#define REFRACTION_MAP");
    if (firstBit(ShaderKeyDepthBlendMap)) line(text, "#define DEPTH_BLEND_MAP");
    if (secondBit(ShaderKeyLightMap)) line(text, "#define LIGHT_MAP");
    if (secondBit(ShaderKeyVertexColor)) line(text, "#define VERTEX_COLOR");
    if (device.colorShadowMaps) line(text, "#define USE_COLOR_SHADOW_MAPS");
    if (firstBit(ShaderKeyDepthVis)) {
        line(text, "#define DEPTH_VIS");
        if (firstBit(ShaderKeyProjDepthVis)) line(text, "#define PROJ_DEPTH_VIS");
    }
    // NUM_BONES is defined in both cases, so shader code can use it without testing for SKINNING.
    if (secondBit(ShaderKeySkinning)) {
        line(text, "#define SKINNING");
        line(text, "#define NUM_BONES 60");
    } else {
        line(text, "#define NUM_BONES 2");
    }
    // The mode field counts only while its fog bit is set; otherwise the mode is written as 0,
    // whatever the field holds.
    lineWithNumber(text, "#define FOG_MODE ",
                   firstBit(ShaderKeyFog) ? ShaderKeyFogMode.get(second) : 0);
    lineWithNumber(text, "#define VOLUME_FOG_MODE ",
                   firstBit(ShaderKeyVolumeFog) ? ShaderKeyVolumeFogMode.get(second) : 0);
    if (firstBit(ShaderKeySubsequentPass)) line(text, "#define SUBSEQUENT_PASS");
    if (secondBit(ShaderKeyDepthBlendMapRendering)) line(text, "#define DEPTH_BLEND_MAP_RENDERING");
    if (secondBit(ShaderKeyDebugShowAlpha)) line(text, "#define DEBUG_SHOW_ALPHA");
    if (secondBit(ShaderKeyDebugShowParallax)) line(text, "#define DEBUG_SHOW_PARALLAX");
    if (secondBit(ShaderKeyShowTerrainInfoLayer)) line(text, "#define SHOW_TERRAIN_INFO_LAYER");
    line(text, GpuProfileLines[ShaderKeyGpuProfile.get(second)]);
}

std::string buildShaderDefineText(const std::string& preamble, const ShaderKey& key,
                                  const ShaderDeviceTraits& device,
                                  const std::string* customDefines) {
    std::string text;
    // The 1024 is an allowance for the variant lines and custom defines; a longer text merely
    // reallocates.
    text.reserve(preamble.size() + sizeof ShaderCounterBlock + 1024);
    text += '\n';
    text += preamble;
    text += ShaderCounterBlock;
    appendVariantDefines(text, key, device);
    // Custom defines go last, after the names they may build on.
    if (customDefines != nullptr && !customDefines->empty()) {
        text += *customDefines;
        text += '\n';
    }
    return text;
}
