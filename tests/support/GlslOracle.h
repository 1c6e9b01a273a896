#pragma once

// The translation nobody here wrote that the compiler is judged against: the same Cg
// source through the pre-pass and glslang's front end to SPIR-V (as glslang makes it, none
// of our passes), then SPIRV-Cross to GLSL 1.30 (uniforms as plain uniforms of a struct
// "_Global"). Links spirv-cross-c-shared.

#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"

#include <spirv_cross/spirv_cross_c.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

// GLSL 1.30 from a SPIR-V module; "" on failure. prepare, when given, may rename the
// module's variables before the GLSL is written.
inline std::string crossCompileToGlsl(const std::vector<u32>& spirv,
                                      const std::function<void(spvc_compiler)>& prepare = {}) {
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) return "";
    std::string glsl;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_compiler_options options = nullptr;
    const char* source = nullptr;
    if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS &&
        spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir,
                                     SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) == SPVC_SUCCESS &&
        spvc_compiler_create_compiler_options(compiler, &options) == SPVC_SUCCESS) {
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 130);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        spvc_compiler_options_set_bool(
            options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
        spvc_compiler_install_compiler_options(compiler, options);
        if (prepare) prepare(compiler);
        if (spvc_compiler_compile(compiler, &source) == SPVC_SUCCESS) glsl = source;
    }
    spvc_context_destroy(context);
    return glsl;
}

// The oracle's GLSL of one entry point of a Cg source; "" when a step fails. Needs
// CgFrontEnd::initializeProcess.
inline std::string glslOracle(const std::string& source, const std::string& entry, bool fragment) {
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> diagnostics;
    const CgFrontEnd frontEnd;
    if (!frontEnd.translate(runCgPrePass(source, entry).text, fragment, entry, spirv, diagnostics))
        return "";
    return crossCompileToGlsl(spirv);
}

// The prefix of global uniforms in the oracle's GLSL ("_Globals." or "").
inline std::string glslUniformPrefix(const std::string& glsl) {
    std::smatch block;
    return std::regex_search(glsl, block, std::regex("uniform _Global (\\w+);"))
               ? block[1].str() + "."
               : "";
}
