/*
 * Turns HLSL-style shader text into SPIR-V words with glslang, or runs just its preprocessor over
 * the text. A full compile goes through translate, which parses, links and generates the module,
 * and then through optimizeSpirv. Errors come back as diagnostics appended to the caller's vector,
 * taken from glslang's log where there is one. The process-wide setup must have run before any of
 * the translating methods; they do not start it themselves.
 */
#include "platform/cg/CgFrontEnd.h"

#include "platform/cg/SpirvOptimizer.h"

// Debian builds glslang with its HLSL front end; its header hides the HLSL switches without this.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace {

// glslang's info log lines read "ERROR: <name>:<line>: <text>"; the name is ours.
const char* const SourceName = "cg";

void parseInfoLog(const std::string& log, std::vector<CgDiagnostic>& diagnostics) {
    std::istringstream lines(log);
    std::string line;
    const std::string prefix = std::string("ERROR: ") + SourceName + ":";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t colon = line.find(':', prefix.size());
        if (colon == std::string::npos) continue;
        CgDiagnostic diagnostic;
        // strtoul stops at the colon after the number; without digits it gives 0, the value for an
        // unknown line.
        diagnostic.line = static_cast<u32>(std::strtoul(line.c_str() + prefix.size(), nullptr, 10));
        diagnostic.text = line.substr(colon + 1);
        while (!diagnostic.text.empty() && diagnostic.text[0] == ' ')
            diagnostic.text.erase(0, 1);
        diagnostics.push_back(diagnostic);
    }
    // A log with no usable line still has to explain the failure.
    if (diagnostics.empty()) diagnostics.push_back({0, "the source does not compile"});
}

} // namespace

// Later calls return the stored result, so a failed first attempt is not repeated.
bool CgFrontEnd::initializeProcess() {
    static std::once_flag once;
    static bool initialized = false;
    std::call_once(once, [] { initialized = glslang::InitializeProcess(); });
    return initialized;
}

// The modules and diagnostics are thrown away; what counts is the tables glslang keeps afterwards.
// One tiny program per stage is needed, since each translation sets up a single stage.
void CgFrontEnd::buildBuiltInTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CgFrontEnd frontEnd;
        std::vector<u32> spirv;
        std::vector<CgDiagnostic> diagnostics;
        frontEnd.translate("float4 main(float4 p : POSITION) : POSITION { return p; }", false,
                           "main", spirv, diagnostics, CgSourceLinesDropped);
        frontEnd.translate("float4 main(float4 c : COLOR0) : COLOR { return c; }", true, "main",
                           spirv, diagnostics, CgSourceLinesDropped);
    });
}

bool CgFrontEnd::translate(const std::string& text, bool fragment, const std::string& entryPoint,
                           std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics,
                           CgSourceLines lines) const {
    // Cleared first, so every early return below leaves it empty.
    spirv.clear();
    const EShLanguage stage = fragment ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    // The shader holds pointers to these arrays rather than copies, so they must outlive the
    // parse.
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    const char* names[] = {SourceName};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEntryPoint(entryPoint.c_str());
    shader.setSourceEntryPoint(entryPoint.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Lets the module carry the HLSL semantics as decorations.
    shader.setEnvTargetHlslFunctionality1();
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules |
                                                   EShMsgReadHlsl | EShMsgHlslDX9Compatible);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        parseInfoLog(shader.getInfoLog(), diagnostics);
        return false;
    }
    // Declared after the shader, so it is destroyed before the shader it refers to.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        parseInfoLog(program.getInfoLog(), diagnostics);
        return false;
    }
    // glslang only warns about a missing entry function.
    if (std::string(program.getInfoLog()).find("Entry point not found") != std::string::npos) {
        diagnostics.push_back({0, "entry function \"" + entryPoint + "\" not found"});
        return false;
    }
    glslang::SpvOptions options;
    options.generateDebugInfo = lines == CgSourceLinesKept; // OpLine: for errors naming lines
    // Optimizing is left to compile, which runs optimizeSpirv on the result.
    options.disableOptimizer = true;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &options);
    return !spirv.empty();
}

// Uses the same source and target settings as translate, but needs no entry point because nothing
// is parsed.
bool CgFrontEnd::preprocess(const std::string& text, bool fragment, std::string& output) const {
    const EShLanguage stage = fragment ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    const char* names[] = {SourceName};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Any #include directive makes the preprocessing fail.
    glslang::TShader::ForbidIncluder includer;
    const auto messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible);
    return shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages,
                             &output, includer);
}

bool CgFrontEnd::compile(const std::string& text, bool fragment, const std::string& entryPoint,
                         std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics,
                         CgSourceLines lines) const {
    if (!translate(text, fragment, entryPoint, spirv, diagnostics, lines)) return false;
    if (optimizeSpirv(spirv, diagnostics)) return true;
    // A failed optimizer run may leave words behind; callers rely on an empty module after a
    // failure.
    spirv.clear();
    return false;
}
