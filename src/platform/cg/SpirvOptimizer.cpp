#include "platform/cg/SpirvOptimizer.h"

#include "platform/cg/SpirvLegalizer.h"

#include <spirv-tools/optimizer.hpp>

#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

#include <unordered_set>

namespace {

// Calls fn(opcode, words of the instruction, word count) for each instruction after the
// header; stops at a malformed length.
template <typename Fn>
void forEachInstruction(const std::vector<u32>& words, Fn fn) {
    for (size_t at = 5; at < words.size();) {
        const u32 count = words[at] >> 16;
        if (count == 0 || at + count > words.size()) return;
        fn(static_cast<spv::Op>(words[at] & 0xFFFF), &words[at], count);
        at += count;
    }
}

// Asks for full unrolling of every loop; loops whose trip count is not constant stay and
// are refused by the emitter.
void markLoopsForUnrolling(std::vector<u32>& words) {
    for (size_t at = 5; at < words.size();) {
        const u32 count = words[at] >> 16;
        if (count == 0 || at + count > words.size()) return;
        if ((words[at] & 0xFFFF) == spv::OpLoopMerge && count >= 4)
            words[at + 3] = spv::LoopControlUnrollMask;
        at += count;
    }
}

// Whether a function-local variable is left in the module.
bool keepsFunctionVariables(const std::vector<u32>& words) {
    bool found = false;
    forEachInstruction(words, [&](spv::Op op, const u32* in, u32 count) {
        if (op == spv::OpVariable && count >= 4 && in[3] == spv::StorageClassFunction) found = true;
    });
    return found;
}

void reportErrors(spvtools::Optimizer& optimizer, std::vector<CgDiagnostic>& diagnostics) {
    optimizer.SetMessageConsumer(
        [&](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
            if (level <= SPV_MSG_ERROR) diagnostics.push_back({0, message});
        });
}

// Runs the registered passes over the words, in place.
bool run(spvtools::Optimizer& optimizer, std::vector<u32>& words,
         std::vector<CgDiagnostic>& diagnostics) {
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    std::vector<u32> optimized;
    if (!optimizer.Run(words.data(), words.size(), &optimized, options)) {
        if (diagnostics.empty()) diagnostics.push_back({0, "internal error in the optimizer"});
        return false;
    }
    words.swap(optimized);
    return true;
}

} // namespace

SpirvModuleShape scanSpirvModuleShape(const std::vector<u32>& words) {
    SpirvModuleShape shape;
    std::unordered_set<u32> functionPointerTypes;
    u32 returns = 0;
    forEachInstruction(words, [&](spv::Op op, const u32* in, u32 count) {
        switch (op) {
        case spv::OpTypePointer:
            if (count >= 3 && in[2] == spv::StorageClassFunction)
                functionPointerTypes.insert(in[1]);
            break;
        case spv::OpFunction:
            returns = 0;
            break;
        case spv::OpReturn:
        case spv::OpReturnValue:
            if (++returns > 1) shape.earlyReturns = true;
            break;
        case spv::OpFunctionCall:
            shape.calls = true;
            break;
        case spv::OpAccessChain:
        case spv::OpInBoundsAccessChain:
            if (count >= 2 && functionPointerTypes.count(in[1])) shape.functionAccessChains = true;
            break;
        case spv::OpBranchConditional:
        case spv::OpSwitch:
            shape.branches = true;
            break;
        case spv::OpLoopMerge:
            shape.loops = true;
            break;
        default:
            break;
        }
    });
    return shape;
}

bool optimizeSpirv(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics) {
    return SpirvLegalizer().legalize(words) || optimizeSpirvWithTools(words, diagnostics);
}

bool optimizeSpirvWithTools(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics) {
    const SpirvModuleShape shape = scanSpirvModuleShape(words);
    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
    reportErrors(optimizer, diagnostics);
    // A pass object runs once only (SPIRV-Tools refuses a second run), so every compile
    // registers its own; what each compile can skip is decided by the module's shape.
    if (shape.earlyReturns) optimizer.RegisterPass(spvtools::CreateMergeReturnPass());
    if (shape.calls) optimizer.RegisterPass(spvtools::CreateInlineExhaustivePass());
    if (shape.functionAccessChains)
        optimizer.RegisterPass(spvtools::CreateScalarReplacementPass(0))
            .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
            .RegisterPass(spvtools::CreateLocalSingleStoreElimPass());
    optimizer.RegisterPass(spvtools::CreateSSARewritePass());
    if (shape.loops) optimizer.RegisterPass(spvtools::CreateLoopUnrollPass(true));
    if (shape.branches) optimizer.RegisterPass(spvtools::CreateDeadBranchElimPass());
    optimizer.RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass());
    if (shape.loops) markLoopsForUnrolling(words);
    if (!run(optimizer, words, diagnostics)) return false;
    return splitRemainingLocals(words, diagnostics);
}

bool splitRemainingLocals(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics) {
    if (!keepsFunctionVariables(words)) return true;
    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
    reportErrors(optimizer, diagnostics);
    // Unrolled loops leave a chain of blocks; merged, the loads and stores of a vector
    // written by component meet in one block.
    optimizer.RegisterPass(spvtools::CreateScalarReplacementPass(0))
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateSSARewritePass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass());
    return run(optimizer, words, diagnostics);
}
