#pragma once

#include "platform/cg/ArbRegisterAllocator.h"
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"
#include "platform/cg/IShaderCompiler.h"
#include "platform/cg/SpirvModule.h"

#include <array>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct ArbEmitOptions {
    bool fragment = false;
    std::vector<std::string> entryUniforms; // uniforms of the entry signature: not recorded
    std::vector<std::string> rectSamplers;  // samplers looked up through the RECT target
    std::vector<std::string> globalOrder;   // declaration order of the global names
};

// The options for a program whose source went through the pre-pass.
ArbEmitOptions arbEmitOptions(const CgPrePassResult& prePass, bool fragment);

// What the program uses, for the compiler's limits.
struct ArbProgramCounts {
    u32 localParameters = 0;
    u32 aluInstructions = 0;
    u32 texInstructions = 0;
    u32 texIndirections = 1;
    u32 firstLine = 0;
};

// Translates an optimised SPIR-V module into an ARB vertex or fragment program with the
// table of its uniform leaves. Branches are flattened (both sides run, results chosen by
// predicate), so only loop-free code is accepted.
class ArbEmitter {
public:
    bool emit(const SpirvModule& module, const ArbEmitOptions& options, std::string& program,
              std::vector<ShaderParameterLeaf>& parameters, ArbProgramCounts& counts,
              std::vector<CgDiagnostic>& errors);

    struct Operand {
        std::string base; // "R0", "c[3]", "vertex.attrib[0]", "K1"; empty: always true
        u8 swizzle[4] = {0, 1, 2, 3};
        u8 size = 4;
        bool negate = false;
        int temp = -1;
    };
    struct Value {
        Operand operand;
        std::vector<Value> parts; // matrix columns, struct members, array elements
        bool composite = false;
    };

private:
    struct Leaf {
        std::string name;
        std::vector<u32> path; // member and element indices below the uniform block
        u32 registers = 1;
        bool referenced = false;
        bool recorded = false;
        u32 reg = 0;
    };
    struct Sampler {
        u32 unit = 0;
        std::string target;
    };
    // Where one store goes: an output variable (an array when array) and the constant
    // indices into it; last when no store to the variable follows.
    struct OutputStore {
        SpirvDecorations decorations;
        std::vector<u32> indices;
        bool array = false;
        u32 count = 0; // array elements
        bool last = false;
        const Value* part = nullptr; // the value, when it has no id of its own
    };
    struct Chain {
        u32 variable = 0;
        std::vector<u32> indices;
    };

    bool fail(const std::string& text);
    void collectLeaves(u32 typeId, std::string& name, std::vector<u32>& path);
    void markReferencedLeaves();
    void assignRegisters();
    void assignSamplers();
    u32 leafRegisters(u32 typeId) const;
    u32 leafCount(u32 typeId) const;

    bool emitBody();
    bool emitInstruction(const SpirvInstruction& in, u32 block);
    bool emitExtended(const SpirvInstruction& in, Value& result);
    Operand sine(const Operand& x, bool cosine);
    bool emitImageSample(const SpirvInstruction& in);
    bool emitLoad(const SpirvInstruction& in);
    bool loadInput(u32 type, const SpirvDecorations& decorations, const std::vector<u32>& indices,
                   Value& value);
    bool emitStore(const SpirvInstruction& in, u32 block);
    bool storeOutput(const OutputStore& store, u32 id, u32 block);
    const SpirvInstruction* arrayConstruct(u32 id) const;
    bool loadUniform(const Chain& chain, Value& value);
    Value uniformValue(u32 typeId, u32 reg);
    bool emitBranch(const SpirvInstruction& in, u32 block);
    u32 pointerVariable(u32 pointer) const;
    std::map<u32, Operand> switchEdges(const SpirvInstruction& in, const Operand& predicate);

    Operand temp(u32 size);
    Operand constant(const std::vector<float>& values);
    Operand scalarConstant(float value) { return constant({value}); }
    Operand operandOf(u32 id);
    Value valueOf(u32 id);
    void define(u32 id, const Value& value);
    void releaseDead(size_t position);
    void retainTemps(const Value& value);
    void releaseTemps(const Value& value);

    void op(const char* opcode, const Operand& dst, std::initializer_list<Operand> sources,
            const std::string& mask = "", bool saturate = false);
    Operand scalarOp(const char* opcode, const Operand& dst, const Operand& a,
                     const Operand* b = nullptr);
    std::string* foldableLastLine(const Operand& o, u32 id);
    bool fuseMultiplyAdd(const SpirvInstruction& in, Operand& result);
    bool writeInto(const std::string& binding, u32 id);
    static bool readsRegister(const std::string& sources, const std::string& name);
    Operand select(const Operand& predicate, const Operand& a, const Operand& b);
    Value selectValue(const Operand& predicate, const Value& a, const Value& b);
    Operand equals(const Operand& a, const Operand& b);
    Operand andPredicates(const Operand& a, const Operand& b);
    Operand notPredicate(const Operand& a);
    Operand dot(const Operand& a, const Operand& b);
    void dotInto(const Operand& dst, u32 index, const Operand& a, const Operand& b);
    Operand vectorFromComponents(const std::vector<Operand>& components);
    Operand binary(const char* opcode, const Operand& a, const Operand& b);
    Operand saturate(const Operand& a, u32 id = 0); // id: the SPIR-V value a holds, if any

    const SpirvModule* module = nullptr;
    const ArbEmitOptions* options = nullptr;
    std::vector<CgDiagnostic>* errors = nullptr;
    ArbProgramCounts* counts = nullptr;
    u32 line = 0;

    u32 uniformBlock = 0;
    std::vector<Leaf> leaves;
    std::unordered_map<u32, Sampler> samplers;
    std::vector<ShaderParameterLeaf>* parameters = nullptr;
    u32 localCount = 0;

    std::vector<std::string> constantDecls;
    std::vector<std::vector<float>> constantValues;
    std::string code;
    std::string lastLine;  // taken off the code while a fold looks at it
    size_t foldedFrom = 0; // where the line a fold rewrote for the current instruction starts
    size_t position = 0;   // of the instruction being emitted, in emission order
    std::unordered_map<u32, std::pair<size_t, size_t>> definitionCode; // id -> its code range
    ArbRegisterAllocator allocator;
    std::vector<u32> fresh; // temps made by the current instruction, released after it
    bool usesAddress = false;
    bool usesShadow = false;
    std::vector<int> writtenThisPhase; // temps written since the last texture indirection

    std::unordered_map<u32, Value> values;
    std::unordered_map<u32, Chain> chains;
    std::unordered_map<u32, const SpirvInstruction*> definitions;
    std::unordered_map<u32, size_t> lastUse;
    std::unordered_map<u32, Operand> blockPredicates;
    std::map<std::pair<u32, u32>, Operand> edgePredicates;
    std::unordered_map<u32, u32> mergeHeaders;     // merge block -> its selection header
    std::unordered_set<u32> escapedMerges;         // merge blocks that an early return bypasses
    std::unordered_map<u32, u32> outputStoresLeft; // output variable -> stores still to come
    std::unordered_map<std::string, std::array<Operand, 4>> outputComponents; // last written
};
