#include "platform/cg/CgFrontEnd.h"

// Debian builds glslang with its HLSL front end; its header hides the HLSL switches without this.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>

#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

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
        diagnostic.line = static_cast<u32>(std::strtoul(line.c_str() + prefix.size(), nullptr, 10));
        diagnostic.text = line.substr(colon + 1);
        while (!diagnostic.text.empty() && diagnostic.text[0] == ' ')
            diagnostic.text.erase(0, 1);
        diagnostics.push_back(diagnostic);
    }
    if (diagnostics.empty()) diagnostics.push_back({0, "the source does not compile"});
}

// Asks for full unrolling of every loop; loops whose trip count is not constant stay and
// are refused by the emitter.
void markLoopsForUnrolling(std::vector<u32>& words) {
    for (size_t at = 5; at < words.size();) {
        const u32 count = words[at] >> 16;
        if (count == 0) return;
        if ((words[at] & 0xFFFF) == spv::OpLoopMerge && count >= 4)
            words[at + 3] = spv::LoopControlUnrollMask;
        at += count;
    }
}

// Inlines, scalarises and rewrites function-local values into SSA form, folds, unrolls
// the marked loops, folds what unrolling exposed, turns branches into selects where it
// can and drops dead code: what the emitter needs, and no more (passes cost time).
bool optimize(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics) {
    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
    optimizer.SetMessageConsumer(
        [&](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
            if (level <= SPV_MSG_ERROR) diagnostics.push_back({0, message});
        });
    optimizer.RegisterPass(spvtools::CreateWrapOpKillPass())
        .RegisterPass(spvtools::CreateMergeReturnPass())
        .RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreatePrivateToLocalPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateScalarReplacementPass(0))
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateSSARewritePass())
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateLoopUnrollPass(true))
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateIfConversionPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass());
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    std::vector<u32> optimized;
    markLoopsForUnrolling(words);
    if (!optimizer.Run(words.data(), words.size(), &optimized, options)) {
        if (diagnostics.empty()) diagnostics.push_back({0, "internal error in the optimizer"});
        return false;
    }
    words.swap(optimized);
    return true;
}

} // namespace

bool CgFrontEnd::initializeProcess() {
    static std::once_flag once;
    static bool initialized = false;
    std::call_once(once, [] { initialized = glslang::InitializeProcess(); });
    return initialized;
}

bool CgFrontEnd::translate(const std::string& text, bool fragment, const std::string& entryPoint,
                           std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics) const {
    spirv.clear();
    const EShLanguage stage = fragment ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    const char* names[] = {SourceName};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEntryPoint(entryPoint.c_str());
    shader.setSourceEntryPoint(entryPoint.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules |
                                                   EShMsgReadHlsl | EShMsgHlslDX9Compatible);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        parseInfoLog(shader.getInfoLog(), diagnostics);
        return false;
    }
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
    options.generateDebugInfo = true; // OpLine: emitter errors name source lines
    options.disableOptimizer = true;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &options);
    return !spirv.empty();
}

bool CgFrontEnd::compile(const std::string& text, bool fragment, const std::string& entryPoint,
                         std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics) const {
    if (!translate(text, fragment, entryPoint, spirv, diagnostics)) return false;
    if (optimize(spirv, diagnostics)) return true;
    spirv.clear();
    return false;
}
