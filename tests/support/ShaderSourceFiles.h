#pragma once

// The five shader source files of the shader builder ("shared/shader/...") as small texts
// held in memory, for tests that create a builder without the sample game's sources. The
// loader serves only that folder, so it can sit beside the process's other loaders.

#include "base/io/FileSystem.h"
#include "support/MemoryFileLoader.h"

#include <map>
#include <memory>
#include <string>

namespace shadersources {

inline const struct {
    std::string shared = "#ifdef ALBEDO_MAP\nsampler2D baseMap : TEXUNITN;\n"
                         "sampler2D detailMap : TEXUNITN;\n#endif\n";
    std::string functionsVs = "float4 transform(float4 p) { return p; }\n";
    std::string functionsFs = "float4 shade(float4 c) { return c; }\n//customPos_FS_BODY\n";
    std::string shaderVs = "float4 main_vp(float4 p : POSITION) : POSITION { "
                           "/*customPos_VS_BODY*/ return transform(p); }\n";
    std::string shaderFs = "float4 main_fp() : COLOR { return shade(float4(1, 1, 1, 1)); }\n";
} Texts;

inline MemoryFileLoader& loader() {
    static MemoryFileLoader* const instance = [] {
        auto owned = std::make_unique<MemoryFileLoader>("shared/shader/");
        MemoryFileLoader* const raw = owned.get();
        FileSystem::getInstance().addFileLoader(std::move(owned));
        return raw;
    }();
    return *instance;
}

inline std::map<std::string, std::string>& files() {
    return loader().files;
}

// Puts the five texts in place (again), replacing whatever a test changed.
inline void provide() {
    files() = {{"shared/shader/shared.cg", Texts.shared},
               {"shared/shader/functions_vs.cg", Texts.functionsVs},
               {"shared/shader/functions_fs.cg", Texts.functionsFs},
               {"shared/shader/shader_vs.cg", Texts.shaderVs},
               {"shared/shader/shader_fs.cg", Texts.shaderFs}};
}

} // namespace shadersources
