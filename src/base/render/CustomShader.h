#pragma once

#include "base/core/RefCounted.h"
#include "base/render/Shader.h"
#include "base/util/Types.h"

#include <string>
#include <vector>

// Force modes of a custom shader level.
enum CustomShaderForceMode : u32 {
    CustomShaderForceDefault = 0,
    CustomShaderForceUse = 1,
    CustomShaderForceIgnore = 2,
};

// A float4 parameter of a level: the name materials, shapes and scripts use, the uniform it
// feeds and its default value.
struct CustomShaderParameter {
    std::string name;
    std::string target;
    f32 defaultValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// One distance-based level of a custom shader.
struct CustomShaderLodLevel {
    f32 startDistance = 0.0f;
    CustomShaderTextures textureNames;             // sampler names, in file order
    std::vector<CustomShaderParameter> parameters; // in file order
    CustomShaderParameters parameterIndex;         // target name -> index in parameters
    // ids[0]: the shader builder's id of the level's own code (0 without code); ids[v]: the
    // id of variation v (0 when the level has no registered code).
    std::vector<u32> ids{0};
    u32 subsequentPassForceMode = CustomShaderForceDefault;
    u32 alphaForceMode = CustomShaderForceDefault;
};

// Code of its own spliced into the generated material shaders, read from a custom shader
// XML file: per LOD level extra textures, float4 parameters and code injections, each
// level's code registered with the shader builder under an id that becomes the high half of
// a material's keys. Variations add #define lines to the same code. Shared by the material
// manager by reference count.
class CustomShader : public RefCounted {
public:
    static constexpr u32 CurrentVersion = 2;

    // Loads the file through the file system; problems are logged and leave fewer levels.
    explicit CustomShader(const std::string& fileName);
    ~CustomShader() override; // releases every registered id
    CustomShader(const CustomShader&) = delete;
    CustomShader& operator=(const CustomShader&) = delete;

    // 0 for a null or empty text, else the 1-based index of the variation with this text,
    // registered on first use.
    u32 getVariation(const char* defines);

    const std::string& getFileName() const { return fileName; }
    const std::vector<CustomShaderLodLevel>& getLevels() const { return levels; }
    u32 getVariationCount() const { return static_cast<u32>(variationDefines.size()); }

private:
    void load();
    void readLevel(class DomXMLFile& file, u32 n, f32 startDistance);

    std::string fileName;
    std::vector<CustomShaderLodLevel> levels;
    std::vector<std::string> variationDefines; // index v - 1 for variation v
};
