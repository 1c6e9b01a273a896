/*
 * Sorts the parameters that a compiled program reports, by name, into the tables of a Shader, and
 * packs the custom tables together with the program into a byte blob and back. mapParameters needs
 * the device program to be in place, since the names and handles come from it. deserialize
 * therefore makes that program first, reads the custom tables from the blob and then calls
 * mapParameters without custom inputs, which leaves those two tables as they were read. The name
 * tables behind the lookups are built on first use and shared by all shaders.
 */
#include "base/render/Shader.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/ShaderProgramDesc.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The position of a name is its ShaderParameterId: "viewMatrix" is 0 and "ambientColor" is 24.
// Names from ShaderParameterFirstObject on are the per-object ones, so a new global name has to go
// before "modelMatrix", with the enum changed to match.
constexpr const char* GlobalParameterNames[] = {
    "viewMatrix",
    "invViewMatrix",
    "projMatrix",
    "viewProjMatrix",
    "cameraPosition",
    "time",
    "time_0_1",
    "time_cos_0_1",
    "time_sin_0_1",
    "time_tan_0_1",
    "viewportWidth",
    "viewportHeight",
    "volumeFogStartOrDensityAndEndAndYPlane",
    "volumeFogColor",
    "fogStartOrDensityAndEnd",
    "fogColor",
    "depthBlendMapRenderingInfo",
    "cosPower_EmissiveCoeff_ScaleBias",
    "depthBias_Opacity",
    "reflectionRefractionCoeffScale",
    "modelMatrix",
    "modelViewMatrix",
    "modelViewProjMatrix",
    "modelCameraPosition",
    "ambientColor",
};
// Catches a name added without an id or the reverse, but not two names in the wrong order.
static_assert(std::size(GlobalParameterNames) == ShaderParameterCount);

// In the order of ShaderTextureSlot, as the position found here indexes textureUnits.
constexpr const char* TextureSlotNames[] = {
    "baseMap",       "normalMap",     "glossMap",      "emissiveMap",
    "reflectionMap", "refractionMap", "depthBlendMap", "depthShadowMap",
};
static_assert(std::size(TextureSlotNames) == ShaderTextureSlotCount);

// The light parameter names by type and kind (null: the type has no such kind).
constexpr const char* LightParameterNames[5][LightParameterKindCount] = {
    {"dirLightDirections", "dirLightMvps", "dirLightMvps1", "dirLightMvps2", "dirLightMvps3",
     "dirLightShadowMapSplitDistances"},
    {"pointLightPositions", "pointLightMvps", nullptr, nullptr, nullptr, nullptr},
    {"spotLightPositions", "spotLightDirections", "spotLightConeParams", "spotLightMvps", nullptr,
     nullptr},
    {"projectivePointLightPositions", "projectivePointLightMvps", nullptr, nullptr, nullptr,
     nullptr},
    {"projectiveSpotLightPositions", "projectiveSpotLightMvps", nullptr, nullptr, nullptr, nullptr},
};

// Says where the handle of a light parameter name goes:
// lights[lightType][lightIndex].handles[kind] in mapParameters. "pointLightMvps[3]" gives index 3,
// kind 1, type 1.
struct LightParameterRef {
    u8 lightIndex;
    u8 kind;
    u8 lightType;
};

using NameTable = std::map<std::string, u32, std::less<>>;

// The names from index first to last - 1, each with its index.
NameTable makeNameTable(const char* const* names, u32 first, u32 last) {
    NameTable table;
    for (u32 id = first; id < last; ++id) table.emplace(names[id], id);
    return table;
}

// Ids 0 to 19. The static table is filled at the first call, and the language makes that first
// call safe for several threads.
const NameTable& globalParameterIds() {
    static const NameTable table =
        makeNameTable(GlobalParameterNames, 0, ShaderParameterFirstObject);
    return table;
}

// Ids 20 to 24. They are kept apart from the global ones so that mapParameters can tell the two
// groups by the table that holds the name.
const NameTable& objectParameterIds() {
    static const NameTable table =
        makeNameTable(GlobalParameterNames, ShaderParameterFirstObject, ShaderParameterCount);
    return table;
}

const NameTable& textureSlotIds() {
    static const NameTable table = makeNameTable(TextureSlotNames, 0, ShaderTextureSlotCount);
    return table;
}

// 64 names: each light parameter name alone (index 0) and with [1], [2] and [3].
const std::map<std::string, LightParameterRef, std::less<>>& lightParameterRefs() {
    static const std::map<std::string, LightParameterRef, std::less<>> table = [] {
        std::map<std::string, LightParameterRef, std::less<>> t;
        for (u8 type = 0; type < 5; ++type) {
            for (u8 kind = 0; kind < LightParameterKindCount; ++kind) {
                const char* const name = LightParameterNames[type][kind];
                if (name == nullptr) continue;
                t.emplace(name, LightParameterRef{0, kind, type});
                // Starts at 1 because index 0 is stored under the bare name; mapParameters cuts a
                // trailing "[0]" before it looks here.
                for (u8 index = 1; index < ShaderLightIndexCount; ++index)
                    t.emplace(std::string(name) + "[" + char('0' + index) + "]",
                              LightParameterRef{index, kind, type});
            }
        }
        return t;
    }();
    return table;
}

// "diffuseColors" or "specularColors" alone (entry 0) or with "[d]": true when the name is
// of that form (the entry is then stored when d is below 4).
bool mapColorArray(std::string_view name, std::string_view prefix, std::array<u16, 4>& entries,
                   u32 handle) {
    // A longer name such as "diffuseColorsExtra" passes this test but has neither an empty rest
    // nor an index, so it ends at the last return and stays open for the custom tables.
    if (name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.empty()) {
        entries[0] = static_cast<u16>(handle);
        return true;
    }
    // Exactly one digit is accepted: "[2]" is an index, while "[10]" is not of this form.
    if (rest.size() == 3 && rest[0] == '[' && rest[1] >= '0' && rest[1] <= '9' && rest[2] == ']') {
        const u32 d = static_cast<u32>(rest[1] - '0');
        // An index from 4 to 9 stores nothing, yet the name counts as handled, so the caller does
        // not go on to look for it among the custom names.
        if (d < entries.size()) entries[d] = static_cast<u16>(handle);
        return true;
    }
    return false;
}

// Low byte first whatever the byte order of the machine: 0x1234 is written as 34 12.
void putU16(u8* out, u16 value) {
    out[0] = static_cast<u8>(value);
    out[1] = static_cast<u8>(value >> 8);
}

// Byte i holds bits 8 * i to 8 * i + 7, so ShaderBlobMagic is written as 00 E5 AD 54.
void putU32(u8* out, u32 value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<u8>(value >> (8 * i));
}

u16 getU16(const u8* in) {
    return static_cast<u16>(in[0] | (in[1] << 8));
}

// Each byte is widened to u32 before its shift; as a signed int, a top byte of 0x80 or more would
// not fit after the shift by 24.
u32 getU32(const u8* in) {
    return u32{in[0]} | (u32{in[1]} << 8) | (u32{in[2]} << 16) | (u32{in[3]} << 24);
}

} // namespace

Shader::Shader() = default;

// deviceShader is a plain pointer that the shader owns. It may be null, after a failed creation or
// once the builder has released the device objects, and deleting null does nothing.
Shader::~Shader() {
    delete deviceShader;
}

// The two tables have no name in common, so the order of the searches does not affect the result.
// Sampler and light names give -1 here.
i32 findShaderParameterId(const std::string& name) {
    if (const auto it = globalParameterIds().find(name); it != globalParameterIds().end())
        return static_cast<i32>(it->second);
    if (const auto it = objectParameterIds().find(name); it != objectParameterIds().end())
        return static_cast<i32>(it->second);
    return -1;
}

i32 findShaderTextureSlot(const std::string& name) {
    const auto it = textureSlotIds().find(name);
    return it != textureSlotIds().end() ? static_cast<i32>(it->second) : -1;
}

// Each reported name goes through the tests in a fixed order and stops at the first match. A
// built-in name therefore wins over a custom one of the same spelling, and a custom parameter wins
// over a custom texture.
void Shader::mapParameters(Shader& shader, const CustomShaderTextures* customTextures,
                           const CustomShaderParameters* customParameters) {
    constexpr size_t MaxCustomEntries = std::numeric_limits<u16>::max();
    // Everything but custom tables that are not given is built anew.
    shader.globalParameters.clear();
    shader.objectParameters.clear();
    shader.diffuseColors.fill(ShaderHandleAbsent);
    shader.specularColors.fill(ShaderHandleAbsent);
    shader.textureUnits.fill(ShaderUnitAbsent);
    shader.shadowDepthBias = ShaderHandleAbsent;
    shader.blendMatrices = ShaderHandleAbsent;
    // A null pointer means "keep the table", which deserialize relies on; an empty list instead
    // empties it.
    if (customTextures != nullptr)
        shader.customTextureUnits.assign(std::min(customTextures->size(), MaxCustomEntries),
                                         ShaderUnitAbsent);
    if (customParameters != nullptr)
        shader.customParameterHandles.assign(std::min(customParameters->size(), MaxCustomEntries),
                                             ShaderHandleAbsent);
    // Gathers the handles by type and index, since the device may report the parameters of one
    // light in any order. A pair that no name mentions keeps the type ShaderLightEmpty.
    LightParameterSlots lights[5][ShaderLightIndexCount];
    u32 usedTextures = 0;
    u32 usedParameters = 0;

    const IShaderObject* const device = shader.deviceShader;
    // Without a device program the loop does not run and the built-in tables end up empty or
    // absent.
    const u32 count = device != nullptr ? device->getParameterCount() : 0;
    std::string name;
    for (u32 i = 0; i < count; ++i) {
        const char* const reported = device->getParameterName(i);
        // A std::string cannot be assigned from a null pointer, so a missing name is treated as an
        // empty one.
        name.assign(reported != nullptr ? reported : "");
        // Makes "pointLightPositions[0]" and "pointLightPositions" the same name, so both ways of
        // reporting the first element of an array reach the same entry.
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
            name.resize(name.size() - 3);
        const u32 handle = device->getParameterIndex(i);

        if (const auto it = globalParameterIds().find(name); it != globalParameterIds().end()) {
            shader.globalParameters.push_back({it->second, handle});
            continue;
        }
        if (const auto it = objectParameterIds().find(name); it != objectParameterIds().end()) {
            shader.objectParameters.push_back({it->second, handle});
            continue;
        }
        if (const auto it = lightParameterRefs().find(name); it != lightParameterRefs().end()) {
            const LightParameterRef ref = it->second;
            LightParameterSlots& slots = lights[ref.lightType][ref.lightIndex];
            slots.handles[ref.kind] = static_cast<u16>(handle);
            // Setting the type is what marks the pair as used for the last loop; one declared
            // parameter is enough.
            slots.lightType = ref.lightType;
            slots.lightIndex = ref.lightIndex;
            continue;
        }
        if (mapColorArray(name, "diffuseColors", shader.diffuseColors, handle)) continue;
        if (mapColorArray(name, "specularColors", shader.specularColors, handle)) continue;
        if (const auto it = textureSlotIds().find(name); it != textureSlotIds().end()) {
            shader.textureUnits[it->second] = static_cast<u8>(handle);
            continue;
        }
        if (name == "shadowDepthBias") {
            shader.shadowDepthBias = static_cast<u16>(handle);
            continue;
        }
        if (name == "blendMatrices") {
            shader.blendMatrices = static_cast<u16>(handle);
            continue;
        }
        if (customParameters != nullptr) {
            if (const auto it = customParameters->find(name); it != customParameters->end()) {
                // An index beyond the table (a map whose indices are not 0 to n - 1) has no
                // entry to fill.
                const u32 index = it->second;
                if (index < shader.customParameterHandles.size()) {
                    shader.customParameterHandles[index] = static_cast<u16>(handle);
                    // One past the highest index filled so far, which becomes the size of the
                    // table after the loop.
                    usedParameters = std::max(usedParameters, index + 1);
                }
                // Also reached for an index without an entry, so that a name known as a parameter
                // is not tried as a texture.
                continue;
            }
        }
        if (customTextures != nullptr) {
            // Takes the first position of the name; a repeat of it later in the list keeps
            // ShaderUnitAbsent.
            const auto found = std::find(customTextures->begin(), customTextures->end(), name);
            const size_t position = static_cast<size_t>(found - customTextures->begin());
            if (found != customTextures->end() && position < shader.customTextureUnits.size()) {
                shader.customTextureUnits[position] = static_cast<u8>(handle);
                usedTextures = std::max(usedTextures, static_cast<u32>(position) + 1);
            }
        }
    }

    // Cuts the unused tail but keeps gaps, as entries are found by position. Of five textures with
    // only 0 and 2 declared, three entries stay and entry 1 is ShaderUnitAbsent.
    if (customTextures != nullptr && usedTextures < shader.customTextureUnits.size())
        shader.customTextureUnits.resize(usedTextures);
    if (customParameters != nullptr && usedParameters < shader.customParameterHandles.size())
        shader.customParameterHandles.resize(usedParameters);
    if (shader.customTextureUnits.empty()) shader.customTextureUnits.shrink_to_fit();
    if (shader.customParameterHandles.empty()) shader.customParameterHandles.shrink_to_fit();

    // Light records in the order of type, then index; more than four pairs: the first four.
    for (auto& slot : shader.lightSlots)
        slot.reset();
    u32 next = 0;
    for (u32 type = 0; type < 5; ++type) {
        for (u32 index = 0; index < ShaderLightIndexCount; ++index) {
            if (lights[type][index].lightType >= ShaderLightEmpty) continue;
            // Ends the whole function, so nothing may be added after these loops. With two
            // directional and three point lights, the records go to directional 0 and 1 and point
            // 0 and 1, and point 2 gets none.
            if (next == ShaderLightRecordCount) return;
            shader.lightSlots[next++] = std::make_unique<LightParameterSlots>(lights[type][index]);
        }
    }
}

// Only the custom tables and the code are stored. The built-in tables are left out because
// deserialize gets them again from the names of the recreated program.
std::unique_ptr<u8[]> Shader::serialize(const Shader& shader, const CompiledProgram& program,
                                        u32& length) {
    // Set first, so that a null result comes with a length of 0.
    length = 0;
    const u64 a = shader.customTextureUnits.size();
    const u64 b = shader.customParameterHandles.size();
    const u64 c = program.data != nullptr ? program.size : 0;
    // Summed in 64 bits, so the test below sees the true size. 100 bytes of code, 2 texture units
    // and 3 parameter handles give 16 + 100 + 2 + 6 = 124.
    const u64 total = ShaderBlobHeaderSize + c + a + 2 * b;
    if (a > 0xFFFF || b > 0xFFFF || total > std::numeric_limits<u32>::max()) return nullptr;
    auto blob = std::make_unique<u8[]>(static_cast<size_t>(total));
    u8* out = blob.get();
    putU32(out, ShaderBlobMagic);
    putU16(out + 4, static_cast<u16>(a));
    putU16(out + 6, static_cast<u16>(b));
    putU32(out + 8, static_cast<u32>(c));
    // The reserved size R is 0, so the tables follow the code directly.
    putU32(out + 12, 0);
    out += ShaderBlobHeaderSize;
    // Copies of zero bytes are skipped, as the source pointer may then be null, which memcpy does
    // not allow.
    if (c != 0) std::memcpy(out, program.data.get(), static_cast<size_t>(c));
    out += c;
    if (a != 0) std::memcpy(out, shader.customTextureUnits.data(), static_cast<size_t>(a));
    out += a;
    for (const u16 handle : shader.customParameterHandles) {
        putU16(out, handle);
        out += 2;
    }
    length = static_cast<u32>(total);
    return blob;
}

// On failure the shader may already be changed: isVertex is set, and a failed creation leaves it
// without a device program.
bool Shader::deserialize(Shader& shader, IRenderDevice& device, const u8* blob, u32 size,
                         bool isVertex, u32* consumed) {
    shader.isVertex = isVertex;
    // The size is tested before the magic is read, so a short blob is not read past its end.
    if (blob == nullptr || size < ShaderBlobHeaderSize || getU32(blob) != ShaderBlobMagic)
        return false;
    const u32 a = getU16(blob + 4);
    const u32 b = getU16(blob + 6);
    const u64 c = getU32(blob + 8);
    const u64 r = getU32(blob + 12);
    // Every range inside the blob; computed in 64 bits, so no sum wraps.
    const u64 tables = ShaderBlobHeaderSize + c + r;
    const u64 end = tables + a + 2 * u64{b};
    // Bytes after the end are accepted, and consumed tells the caller where they begin.
    if (end > size) return false;

    CompiledProgram program;
    program.size = static_cast<u32>(c);
    // At least one byte is allocated, so data is not null even when the blob holds no code.
    program.data = std::make_unique<u8[]>(c != 0 ? static_cast<size_t>(c) : 1);
    if (c != 0)
        std::memcpy(program.data.get(), blob + ShaderBlobHeaderSize, static_cast<size_t>(c));
    // A shader that already has a program gives it up here, before the pointer is overwritten.
    delete shader.deviceShader;
    shader.deviceShader = device.createShaderObject(program);
    if (shader.deviceShader == nullptr) return false;

    const u8* in = blob + tables;
    shader.customTextureUnits.assign(in, in + a);
    in += a;
    shader.customParameterHandles.resize(b);
    for (u32 i = 0; i < b; ++i)
        shader.customParameterHandles[i] = getU16(in + 2 * i);

    // Has to come after the new device program is made, as the names come from it. The null
    // arguments keep the two custom tables just read.
    mapParameters(shader, nullptr, nullptr);
    // The cast loses nothing, because end is at most size, a u32.
    if (consumed != nullptr) *consumed = static_cast<u32>(end);
    return true;
}
