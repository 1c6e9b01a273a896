#pragma once

#include "base/core/RefCounted.h"
#include "base/util/Types.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class IRenderDevice;
class IShaderObject;
struct CompiledProgram;

// Built-in parameters of a shader. Global ids 0-19, per-object ids 20-24.
enum ShaderParameterId : u32 {
    ShaderParameterViewMatrix = 0,
    ShaderParameterInvViewMatrix = 1,
    ShaderParameterProjMatrix = 2,
    ShaderParameterViewProjMatrix = 3,
    ShaderParameterCameraPosition = 4,
    ShaderParameterTime = 5,
    ShaderParameterTime01 = 6,
    ShaderParameterTimeCos01 = 7,
    ShaderParameterTimeSin01 = 8,
    ShaderParameterTimeTan01 = 9,
    ShaderParameterViewportWidth = 10,
    ShaderParameterViewportHeight = 11,
    ShaderParameterVolumeFogStartOrDensityAndEndAndYPlane = 12,
    ShaderParameterVolumeFogColor = 13,
    ShaderParameterFogStartOrDensityAndEnd = 14,
    ShaderParameterFogColor = 15,
    ShaderParameterDepthBlendMapRenderingInfo = 16,
    ShaderParameterCosPowerEmissiveCoeffScaleBias = 17,
    ShaderParameterDepthBiasOpacity = 18,
    ShaderParameterReflectionRefractionCoeffScale = 19,
    ShaderParameterModelMatrix = 20,
    ShaderParameterModelViewMatrix = 21,
    ShaderParameterModelViewProjMatrix = 22,
    ShaderParameterModelCameraPosition = 23,
    ShaderParameterAmbientColor = 24,
    ShaderParameterCount = 25,
    ShaderParameterFirstObject = ShaderParameterModelMatrix,
};

// The eight built-in samplers, by their parameter names "baseMap" to "depthShadowMap".
enum ShaderTextureSlot : u32 {
    ShaderTextureBaseMap = 0,
    ShaderTextureNormalMap = 1,
    ShaderTextureGlossMap = 2,
    ShaderTextureEmissiveMap = 3,
    ShaderTextureReflectionMap = 4,
    ShaderTextureRefractionMap = 5,
    ShaderTextureDepthBlendMap = 6,
    ShaderTextureDepthShadowMap = 7,
    ShaderTextureSlotCount = 8,
};

// Light types of the light parameter names; ShaderLightEmpty marks an unused record.
enum ShaderLightType : u8 {
    ShaderLightDirectional = 0,
    ShaderLightPoint = 1,
    ShaderLightSpot = 2,
    ShaderLightProjectivePoint = 3,
    ShaderLightProjectiveSpot = 4,
    ShaderLightEmpty = 5,
};

inline constexpr u16 ShaderHandleAbsent = 0xFFFF;
inline constexpr u8 ShaderUnitAbsent = 0xFF;
inline constexpr u32 ShaderLightRecordCount = 4;  // light records a shader holds
inline constexpr u32 LightParameterKindCount = 6; // handles of one light record
inline constexpr u32 ShaderLightIndexCount = 4;   // a name alone, and with [1] to [3]

// The parameters of one light (type and index within the type) that a program declares,
// by parameter kind: for a directional light its direction, its four model-view-projection
// matrices of the shadow splits and the split distances; for a point light its position and
// matrix; for a spot light position, direction, cone parameters and matrix; for the
// projective lights position and matrix.
struct LightParameterSlots {
    std::array<u16, LightParameterKindCount> handles{ShaderHandleAbsent, ShaderHandleAbsent,
                                                     ShaderHandleAbsent, ShaderHandleAbsent,
                                                     ShaderHandleAbsent, ShaderHandleAbsent};
    u8 lightType = ShaderLightEmpty;
    u8 lightIndex = 0;
};

// A built-in parameter the program declares and the device handle (register) feeding it.
struct ShaderParameterBinding {
    u32 id = 0; // ShaderParameterId
    u32 handle = 0;
};

// The custom shader's inputs of Shader::mapParameters and ShaderBuilder::getShaders: its
// texture names in order, and its parameter names with their indices.
using CustomShaderTextures = std::vector<std::string>;
using CustomShaderParameters = std::map<std::string, u32, std::less<>>;

// The serialized program (ShaderBlob), all integers little-endian:
//   magic 0x54ADE500, custom texture count A (u16), custom parameter count B (u16), code
//   size C (u32), reserved R (u32, written 0), the compiled program (C bytes), then at
//   16 + C + R the A custom texture units and the B u16 custom parameter handles.
inline constexpr u32 ShaderBlobMagic = 0x54ADE500;
inline constexpr u32 ShaderBlobHeaderSize = 16;

// One compiled vertex or fragment program as the renderer uses it: the device's program
// together with tables that say, for every parameter it declares, which engine value feeds
// it. The tables are built once, from the parameter names the device reports; binding and
// drawing then use only ids, slots and handles. Made by the shader builder, which owns it
// (the reference count of the base is not used for its lifetime).
class Shader : public RefCounted {
public:
    Shader();
    ~Shader() override; // deletes the device program and the light records
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Builds the tables from the device program's parameter list. customTextures (none for
    // a vertex program) and customParameters (none when recreating from a blob) size the
    // custom tables; a custom texture table shrinks to its last used entry. Light records
    // are kept in the order directional, point, spot, projective point, projective spot,
    // each by index; the first four (type, index) pairs found get records.
    static void mapParameters(Shader& shader, const CustomShaderTextures* customTextures,
                              const CustomShaderParameters* customParameters);

    // The blob of the shader's custom tables and the compiled program; length receives its
    // size (16 + C + A + 2B). Null when the program is too large for the blob's fields.
    static std::unique_ptr<u8[]> serialize(const Shader& shader, const CompiledProgram& program,
                                           u32& length);

    // Recreates a shader from a blob of size bytes: checks the magic and that every range
    // lies inside the blob, makes the device program from the code and rebuilds the tables.
    // False on any failure (the caller deletes the shader). consumed, when given, receives
    // 16 + R + C + A + 2B.
    static bool deserialize(Shader& shader, IRenderDevice& device, const u8* blob, u32 size,
                            bool isVertex, u32* consumed = nullptr);

    // The light record of a slot (0 to 3), or null.
    const LightParameterSlots* getLightSlots(u32 slot) const {
        return slot < ShaderLightRecordCount ? lightSlots[slot].get() : nullptr;
    }

    std::array<std::unique_ptr<LightParameterSlots>, ShaderLightRecordCount> lightSlots;
    std::array<u16, 4> diffuseColors{ShaderHandleAbsent, ShaderHandleAbsent, ShaderHandleAbsent,
                                     ShaderHandleAbsent};
    std::array<u16, 4> specularColors{ShaderHandleAbsent, ShaderHandleAbsent, ShaderHandleAbsent,
                                      ShaderHandleAbsent};
    u16 shadowDepthBias = ShaderHandleAbsent;
    u16 blendMatrices = ShaderHandleAbsent;               // the bone matrices of skinning
    std::vector<ShaderParameterBinding> globalParameters; // ids 0-19, in device order
    std::vector<ShaderParameterBinding> objectParameters; // ids 20-24, in device order
    std::array<u8, ShaderTextureSlotCount> textureUnits{
        ShaderUnitAbsent, ShaderUnitAbsent, ShaderUnitAbsent, ShaderUnitAbsent,
        ShaderUnitAbsent, ShaderUnitAbsent, ShaderUnitAbsent, ShaderUnitAbsent};
    // Indexed like the custom shader's texture list and by its parameter index; at most
    // 0xFFFF entries each (the blob's counts are 16-bit).
    std::vector<u8> customTextureUnits;
    std::vector<u16> customParameterHandles;
    IShaderObject* deviceShader = nullptr; // owned
    bool isVertex = false;
};

// Name tables of the built-in parameters, for the renderer's and tools' use: the id of a
// global or per-object parameter name, the slot of a sampler name, or -1.
i32 findShaderParameterId(const std::string& name);
i32 findShaderTextureSlot(const std::string& name);
