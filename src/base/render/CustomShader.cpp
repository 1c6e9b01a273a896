/*
 * Loads a custom shader's levels of detail from an XML file and registers their code injections
 * with the ShaderBuilder. The constructor loads the levels in file order, each with its textures,
 * parameters and the id of its plain code in ids[0]. getVariation later registers the same code
 * again with extra defines and appends one id to each level. The destructor releases the ids that
 * are not 0, the value for a level without registered code.
 */
#include "base/render/CustomShader.h"

#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/render/ShaderBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string levelPath(u32 n, const char* rest) {
    return "CustomShader.LodLevel(" + std::to_string(n) + ")" + rest;
}

// Builds the path of one list entry: level 1, ".Textures.Texture", entry 0 and "#name" give
// "CustomShader.LodLevel(1).Textures.Texture(0)#name".
std::string itemPath(u32 n, const char* list, u32 i, const char* rest) {
    return levelPath(n, list) + "(" + std::to_string(i) + ")" + rest;
}

u32 forceModeOf(const char* text, u32 otherwise) {
    if (text != nullptr && std::strcmp(text, "use") == 0) return CustomShaderForceUse;
    if (text != nullptr && std::strcmp(text, "ignore") == 0) return CustomShaderForceIgnore;
    return otherwise;
}

void logOutdated(const std::string& fileName, i32 version) {
    Log::getInstance()
        .writeText("Error: Out-dated custom shader. '")
        .writeText(fileName.c_str())
        .writeText("' has version ")
        .writeInt(version)
        .writeText(". Please convert this file to version ")
        .writeUInt(CustomShader::CurrentVersion)
        .writeText(".\n");
}

void readTextures(DomXMLFile& file, u32 n, CustomShaderLodLevel& level) {
    for (u32 i = 0;; ++i) {
        const char* const name =
            file.getValue(itemPath(n, ".Textures.Texture", i, "#name").c_str());
        // The list has no stored length; the first missing index ends it, so a gap in the
        // numbering hides what follows.
        if (name == nullptr) return;
        level.textureNames.emplace_back(name);
    }
}

void readParameters(DomXMLFile& file, u32 n, CustomShaderLodLevel& level) {
    for (u32 i = 0;; ++i) {
        const char* const name =
            file.getValue(itemPath(n, ".Parameters.Parameter", i, "#name").c_str());
        const char* const target =
            file.getValue(itemPath(n, ".Parameters.Parameter", i, "#target").c_str());
        if (name == nullptr || target == nullptr) return;
        CustomShaderParameter parameter{name, target};
        if (const char* const value =
                file.getValue(itemPath(n, ".Parameters.Parameter", i, "#defaultValue").c_str())) {
            f32* const v = parameter.defaultValue;
            // With fewer than four numbers in the text, the remaining components keep their
            // initial values.
            std::sscanf(value, "%f %f %f %f", &v[0], &v[1], &v[2], &v[3]);
        }
        // The index is the size before the push, so this must precede push_back, which also moves
        // the target away. If a target appears twice, emplace keeps the first index.
        level.parameterIndex.emplace(parameter.target, static_cast<u32>(level.parameters.size()));
        level.parameters.push_back(std::move(parameter));
    }
}

// The level's code injections, read until a position is missing or empty; an injection
// without code is skipped.
std::vector<CodeInjection> readInjections(DomXMLFile& file, u32 n) {
    std::vector<CodeInjection> injections;
    for (u32 i = 0;; ++i) {
        const char* const position =
            file.getValue(itemPath(n, ".CodeInjections.CodeInjection", i, "#position").c_str());
        if (position == nullptr || position[0] == '\0') break;
        const char* const code =
            file.getValue(itemPath(n, ".CodeInjections.CodeInjection", i, "").c_str());
        if (code == nullptr || code[0] == '\0') continue;
        CodeInjection& injection = injections.emplace_back(CodeInjection{position, code});
        normalizeLineEnds(injection.code);
    }
    return injections;
}

u32 registerCode(const std::vector<CodeInjection>& injections, const std::string* defines) {
    ShaderBuilder& builder = ShaderBuilder::getInstance();
    // The builder is shared, so the lock is held for the whole registration. Callers must not hold
    // it already.
    const std::lock_guard guard(builder.lock);
    return builder.registerCustomShader(injections, defines);
}

} // namespace

CustomShader::CustomShader(const std::string& name) : fileName(name) {
    load();
}

// Without a builder nothing is registered any more.
CustomShader::~CustomShader() {
    ShaderBuilder* const builder = ShaderBuilder::findInstance();
    if (builder == nullptr) return;
    const std::lock_guard guard(builder->lock);
    for (const CustomShaderLodLevel& level : levels)
        for (const u32 id : level.ids)
            if (id != 0) builder->releaseCustomShader(id);
}

void CustomShader::load() {
    DomXMLFile file("TempConfig", fileName.c_str(), false, false, true);
    const char* const versionText = file.getValue("CustomShader#version");
    // A missing file or attribute and a text without a number count as version 0, which is
    // rejected below with no levels loaded.
    const i32 version = versionText != nullptr ? std::atoi(versionText) : 0;
    if (static_cast<u32>(version) <= 1) {
        logOutdated(fileName, version);
        return;
    }
    // Below zero, so that a first level starting at 0 passes the order test. A level out of order
    // is logged but still read.
    f32 previous = -1.0f;
    for (u32 n = 0;; ++n) {
        const char* const start = file.getValue(levelPath(n, "#startDistance").c_str());
        if (start == nullptr) break;
        const f32 startDistance = std::strtof(start, nullptr);
        if (startDistance <= previous)
            Log::getInstance().writeText("Error: CustomShader, lod distances have to be sorted\n");
        previous = startDistance;
        readLevel(file, n, startDistance);
    }
}

void CustomShader::readLevel(DomXMLFile& file, u32 n, f32 startDistance) {
    CustomShaderLodLevel level;
    level.startDistance = startDistance;
    level.alphaForceMode = forceModeOf(file.getValue(levelPath(n, "#alphaForceMode").c_str()),
                                       CustomShaderForceDefault);
    const char* const allow = file.getValue(levelPath(n, "#allowSubsequentPasses").c_str());
    // A missing attribute counts as "true". It only sets the fallback: an explicit "use" or
    // "ignore" in subsequentPassForceMode wins.
    const bool allowSubsequent = allow == nullptr || std::strcmp(allow, "true") == 0;
    level.subsequentPassForceMode =
        forceModeOf(file.getValue(levelPath(n, "#subsequentPassForceMode").c_str()),
                    allowSubsequent ? CustomShaderForceDefault : CustomShaderForceIgnore);
    // Distances below the first level's start are drawn without custom code.
    if (levels.empty() && startDistance != 0.0f) {
        // This extra level shifts the indices: if the file's level 0 starts at 10, it becomes
        // levels[1]. The force modes are copied, so they hold at close range too.
        CustomShaderLodLevel empty;
        empty.alphaForceMode = level.alphaForceMode;
        empty.subsequentPassForceMode = level.subsequentPassForceMode;
        levels.push_back(std::move(empty));
    }
    readTextures(file, n, level);
    readParameters(file, n, level);
    const std::vector<CodeInjection> injections = readInjections(file, n);
    if (!injections.empty()) level.ids[0] = registerCode(injections, nullptr);
    levels.push_back(std::move(level));
}

// The result is the index into each level's ids: 0 for no defines, v + 1 for variationDefines[v].
// The defines are compared as text, so the same ones in another order make a new variation.
u32 CustomShader::getVariation(const char* defines) {
    if (defines == nullptr || defines[0] == '\0') return 0;
    for (u32 v = 0; v < variationDefines.size(); ++v)
        if (variationDefines[v] == defines) return v + 1;
    const std::string& text = variationDefines.emplace_back(defines);
    for (CustomShaderLodLevel& level : levels) {
        // The level's own code again, with the variation's defines.
        const CustomShaderCode code = ShaderBuilder::getInstance().findCustomShader(level.ids[0]);
        const bool registered = level.ids[0] != 0 && !code.injections.empty();
        // A level without code still gets a 0, so that ids stays one longer than variationDefines
        // and the returned index fits every level.
        level.ids.push_back(registered ? registerCode(code.injections, &text) : 0);
    }
    return static_cast<u32>(variationDefines.size());
}
