#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <map>
#include <unordered_map>
#include <vector>

// A fast path for the modules glslang's HLSL front end makes of ordinary shaders: one pass
// over the entry function that inlines every call, keeps function-local variables as
// values (with OpPhi where selections merge), folds composite round trips and constant
// constructions, and drops dead code. What it gives is what the ARB emitter reads, as the
// SPIRV-Tools passes would give it, in a small fraction of their time.
//
// Modules with shapes it leaves to SPIRV-Tools (loops, switches, early returns, dynamic
// indexing of local arrays, private globals, opcodes it does not know) are refused:
// legalize() then returns false and leaves the words as they were.
class SpirvLegalizer {
public:
    bool legalize(std::vector<u32>& words);

private:
    struct Block {
        u32 label = 0;
        std::size_t first = 0; // word offset of the first instruction after the label
        std::size_t end = 0;   // word offset past the terminator
        std::vector<u32> successors;
        std::vector<u32> predecessors;
    };
    struct Function {
        std::size_t begin = 0;  // word offset of the source lines before OpFunction, or of it
        std::size_t header = 0; // word offset of OpFunction
        std::size_t end = 0;    // word offset past OpFunctionEnd
        std::vector<u32> parameters;
        std::vector<Block> blocks; // reverse post-order; blocks[0] is the entry
    };
    // What a function-local variable (or a part of one) holds: a whole value, its parts,
    // or nothing yet. A node can hold both a whole value and parts that make it up.
    struct Node {
        u32 id = 0;
        std::vector<Node> parts;
    };
    using State = std::vector<Node>; // by variable slot
    struct Pointer {
        u32 slot = 0;
        std::vector<u32> path;
    };
    struct OutBlock {
        std::vector<u32> words; // from the label on
        std::size_t tail = 0;   // where its terminator (with its merge instruction) begins
    };
    struct Frame {
        const Function* function = nullptr;
        bool inlined = false;
        std::unordered_map<u32, u32> rename;
        std::unordered_map<u32, Pointer> pointers;
        std::unordered_map<u32, std::size_t> endBlock; // original label -> its terminator's block
        std::unordered_map<u32, State> endState;       // original label -> state at its terminator
        u32 returnValue = 0;
        std::size_t returnBlock = 0;
        State returnState;
        bool returned = false;
    };

    bool scanModule();
    bool scanFunction(std::size_t& at);
    bool runFunction(Frame& frame, State& state, int depth);
    bool runBlock(Frame& frame, const Block& block, State& state, int depth);
    bool runInstruction(Frame& frame, const u32* in, State& state, int depth);
    bool runCall(Frame& frame, const u32* in, State& state, int depth);
    bool runTerminator(Frame& frame, const Block& block, const u32* in, State& state);
    void startBlock(Frame& frame, const Block& block, State& state);
    void mergePhis(Frame& frame, const Block& block);

    u32 map(const Frame& frame, u32 id) const;
    bool copyInstruction(Frame& frame, const u32* in);
    u32 emit(u32 opcode, u32 type, const std::vector<u32>& operands);
    u32 extract(u32 composite, u32 type, const u32* indices, std::size_t count);
    u32 makeConstant(u32 op, u32 type, const std::vector<u32>& operands);
    u32 construct(u32 type, const std::vector<u32>& parts);
    bool foldInteger(u32 op, u32 type, const u32* operands, u32 count, u32& result);
    u32 undef(u32 type);
    const u32* typeWords(u32 type) const;
    u32 memberType(u32 type, u32 index) const;
    u32 partCount(u32 type) const;
    bool splittable(u32 type) const;
    bool constantIndex(u32 id, u32& value) const;
    bool unitAxis(u32 id, u32& axis) const;

    u32 materialize(Node& node, u32 type);
    void split(Node& node, u32 type);
    bool load(Node& node, u32 type, const std::vector<u32>& path, std::size_t k, u32 resultType,
              u32& value);
    bool store(Node& node, u32 type, const std::vector<u32>& path, std::size_t k, u32 value);
    Node mergeNode(u32 type, const std::vector<Node*>& nodes,
                   const std::vector<std::size_t>& blocks);
    void emitInto(std::size_t block, u32 opcode, u32 type, u32 result,
                  const std::vector<u32>& operands);

    void removeDeadCode();
    void write(std::vector<u32>& words) const;

    const std::vector<u32>* in = nullptr;
    u32 bound = 0;
    std::size_t globalsEnd = 0;
    u32 entry = 0;
    std::unordered_map<u32, Function> functions;
    std::vector<u32> functionOrder;
    std::vector<const u32*> types;     // by id: the type instruction
    std::vector<const u32*> constants; // by id: the constant instruction
    std::vector<u32> slotTypes;

    std::vector<OutBlock> out;
    std::size_t current = 0;
    std::vector<std::vector<u32>> madeConstants;     // constant composites made from constructions
    std::map<std::vector<u32>, u32> madeConstantIds; // type and parts -> id
    std::unordered_map<u32, std::vector<u32>> constructs; // id -> the parts it was made of
    std::unordered_map<u32, u32> undefs;                  // type -> OpUndef id
    std::vector<u32> undefWords;
};
