/*
 * Rewrites the entry function of a SPIR-V module so that helper calls are inlined and
 * function-local variables become plain values. legalize runs fixed steps: scanModule indexes
 * types, constants and functions, runFunction walks the entry function's blocks and fills the out
 * list, removeDeadCode prunes that list and write assembles the new module. During the walk a
 * State holds the value of each variable slot, a Frame maps a function's ids to their
 * replacements, and current names the output block that receives instructions. A construct the
 * pass does not follow makes a step return false, and the caller's words then stay as they were.
 */
#include "platform/cg/SpirvLegalizer.h"

#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <map>

namespace {

// Inlining depth beyond which a module is left to SPIRV-Tools (HLSL has no recursion).
constexpr int MaxCallDepth = 32;
// Local composites with more parts than this are left to SPIRV-Tools (they are kept
// whole, and refused when indexed).
constexpr u32 MaxParts = 256;

// The first word of an instruction packs its length in words into the high 16 bits and its opcode
// into the low 16: 0x0003003E is a three-word OpStore.
spv::Op opcodeOf(const u32* in) {
    return static_cast<spv::Op>(in[0] & 0xFFFF);
}

u32 wordCount(const u32* in) {
    return in[0] >> 16;
}

// Index of the first word after the optional type and result ids: 3 for OpLoad, which has both, 2
// for OpLabel, which has only a result, and 1 for OpStore, which has neither.
u32 firstOperand(spv::Op op) {
    bool result = false;
    bool type = false;
    spv::HasResultAndType(op, &result, &type);
    return 1 + (type ? 1 : 0) + (result ? 1 : 0);
}

// The result id of an instruction, 0 when it has none.
u32 resultOf(const u32* in) {
    bool result = false;
    bool type = false;
    spv::HasResultAndType(opcodeOf(in), &result, &type);
    return result && wordCount(in) > (type ? 2u : 1u) ? in[type ? 2 : 1] : 0;
}

bool isImageSample(spv::Op op) {
    return op >= spv::OpImageSampleImplicitLod && op <= spv::OpImageSampleProjDrefExplicitLod;
}

bool isTerminator(spv::Op op) {
    return op == spv::OpBranch || op == spv::OpBranchConditional || op == spv::OpReturn ||
           op == spv::OpReturnValue || op == spv::OpKill || op == spv::OpUnreachable;
}

// Tables by id: modules number their ids densely below their bound.
constexpr u32 MaxBound = 1u << 22;

const u32* entryOf(const std::vector<const u32*>& table, u32 id) {
    return id < table.size() ? table[id] : nullptr;
}

// Grows the table on demand. An id at or past MaxBound is dropped, so one stray id cannot force a
// huge allocation.
void setEntry(std::vector<const u32*>& table, u32 id, const u32* entry) {
    if (id >= MaxBound) return;
    if (id >= table.size()) table.resize(id + 1, nullptr);
    table[id] = entry;
}

// The instructions this pass knows how to carry, with their operand layouts below.
bool knownOpcode(spv::Op op) {
    // An opcode added here also needs its operand layout in operandIsId, and in wellFormed if the
    // pass reads its words directly. An unlisted one, such as a loop merge or OpSwitch, makes
    // scanFunction fail.
    switch (op) {
    case spv::OpLine:
    case spv::OpNoLine:
    case spv::OpUndef:
    case spv::OpExtInst:
    case spv::OpVariable:
    case spv::OpLoad:
    case spv::OpStore:
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain:
    case spv::OpFunctionCall:
    case spv::OpVectorShuffle:
    case spv::OpCompositeConstruct:
    case spv::OpCompositeExtract:
    case spv::OpCompositeInsert:
    case spv::OpCopyObject:
    case spv::OpTranspose:
    case spv::OpConvertFToU:
    case spv::OpConvertFToS:
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
    case spv::OpSNegate:
    case spv::OpFNegate:
    case spv::OpIAdd:
    case spv::OpFAdd:
    case spv::OpISub:
    case spv::OpFSub:
    case spv::OpIMul:
    case spv::OpFMul:
    case spv::OpFDiv:
    case spv::OpVectorTimesScalar:
    case spv::OpMatrixTimesScalar:
    case spv::OpVectorTimesMatrix:
    case spv::OpMatrixTimesVector:
    case spv::OpMatrixTimesMatrix:
    case spv::OpDot:
    case spv::OpAny:
    case spv::OpAll:
    case spv::OpPhi:
    case spv::OpSelectionMerge:
    case spv::OpLabel:
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable:
        return true;
    default:
        // The ranges rely on the numbering of the SPIR-V enumeration: the first takes in logical
        // operations, OpSelect and comparisons, the second the derivatives.
        return isImageSample(op) ||
               (op >= spv::OpLogicalEqual && op <= spv::OpFUnordGreaterThanEqual) ||
               (op >= spv::OpDPdx && op <= spv::OpFwidthCoarse);
    }
}

// Whether a known instruction has the words this pass reads.
bool wellFormed(const u32* in) {
    const spv::Op op = opcodeOf(in);
    u32 operands = 0;
    switch (op) {
    case spv::OpBranchConditional:
        operands = 3;
        break;
    case spv::OpStore:
    case spv::OpSelectionMerge:
        operands = 2;
        break;
    case spv::OpLoad:
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain:
    case spv::OpFunctionCall:
    case spv::OpCompositeExtract:
    case spv::OpCopyObject:
    case spv::OpReturnValue:
    case spv::OpBranch:
    case spv::OpVariable:
        operands = 1;
        break;
    default:
        break;
    }
    return wordCount(in) >= firstOperand(op) + operands;
}

// Whether word `index` of a known instruction holds an id (the rest are literals).
bool operandIsId(const u32* in, u32 index) {
    // A literal taken for an id could be rewritten by copyInstruction, and an id taken for a
    // literal would keep a stale number and be missed by removeDeadCode, so each layout must be
    // exact.
    const spv::Op op = opcodeOf(in);
    const u32 first = firstOperand(op);
    if (index < first) return false;
    switch (op) {
    case spv::OpCompositeExtract:
    case spv::OpSelectionMerge:
    case spv::OpLoad:
    case spv::OpLine:
        return index == first;
    case spv::OpCompositeInsert:
    case spv::OpVectorShuffle:
    case spv::OpStore:
        return index < first + 2;
    case spv::OpBranchConditional:
        return index < first + 3;
    case spv::OpExtInst:
        return index != first + 1;
    case spv::OpVariable:
        return index > first;
    default:
        if (isImageSample(op)) {
            const bool dref = op == spv::OpImageSampleDrefImplicitLod ||
                              op == spv::OpImageSampleDrefExplicitLod ||
                              op == spv::OpImageSampleProjDrefImplicitLod ||
                              op == spv::OpImageSampleProjDrefExplicitLod;
            // The sampled image and coordinate come first, then a depth reference in the Dref
            // forms, then a literal mask of image operands whose own values are ids again. The
            // mask is therefore operand 2, or 3 with a reference.
            return index != first + (dref ? 3 : 2);
        }
        return true;
    }
}

} // namespace

// ---- reading the module ----

bool SpirvLegalizer::scanModule() {
    const std::vector<u32>& words = *in;
    if (words.size() < 5 || words[0] != spv::MagicNumber || words[3] > MaxBound) return false;
    bound = words[3];
    types.reserve(bound);
    constants.reserve(bound);
    size_t at = 5;
    while (at < words.size()) {
        const u32* i = &words[at];
        const u32 count = wordCount(i);
        // A zero length would keep the loop in place for ever, and one past the end would read
        // outside the module.
        if (count == 0 || at + count > words.size()) return false;
        const spv::Op op = opcodeOf(i);
        if (op == spv::OpFunction) break;
        // With several entry points, the last one read is the one rewritten.
        if (op == spv::OpEntryPoint && count > 2) entry = i[2];
        if (op >= spv::OpTypeVoid && op <= spv::OpTypeFunction && count > 1)
            setEntry(types, i[1], i);
        // Null and specialization constants stay out of the table, so constantIndex and construct
        // treat them like values known only at run time.
        if ((op == spv::OpConstant || op == spv::OpConstantComposite) && count > 2)
            setEntry(constants, i[2], i);
        // Private globals would need their stores followed across functions.
        if (op == spv::OpVariable && count > 3 && i[3] != spv::StorageClassInput &&
            i[3] != spv::StorageClassOutput && i[3] != spv::StorageClassUniform &&
            i[3] != spv::StorageClassUniformConstant)
            return false;
        at += count;
    }
    globalsEnd = at;
    while (at < words.size())
        if (!scanFunction(at)) return false;
    return functions.count(entry) != 0;
}

// Reads one function up to and including its OpFunctionEnd, leaves at on the word after it, and
// stores the blocks in the order runFunction will walk them.
bool SpirvLegalizer::scanFunction(size_t& at) {
    const std::vector<u32>& words = *in;
    // Source lines may stand between functions; they go with the function that follows.
    const size_t begin = at;
    while (at < words.size() && wordCount(&words[at]) != 0 &&
           (opcodeOf(&words[at]) == spv::OpLine || opcodeOf(&words[at]) == spv::OpNoLine))
        at += wordCount(&words[at]);
    if (at >= words.size() || opcodeOf(&words[at]) != spv::OpFunction ||
        wordCount(&words[at]) < 5 || at + 5 > words.size())
        return false;
    const u32 id = words[at + 2];
    if (functions.count(id)) return false;
    Function& f = functions[id];
    functionOrder.push_back(id);
    f.begin = begin;
    f.header = at;
    std::vector<Block> blocks;
    std::vector<u32> merges; // by block: its selection's merge block, 0 for none
    int returns = 0;
    while (true) {
        if (at >= words.size()) return false;
        const u32* i = &words[at];
        const u32 count = wordCount(i);
        if (count == 0 || at + count > words.size()) return false;
        const spv::Op op = opcodeOf(i);
        at += count;
        if (op == spv::OpFunctionEnd) break;
        if (op == spv::OpFunction) continue;
        if (op == spv::OpFunctionParameter && count >= 3) {
            f.parameters.push_back(i[2]);
            continue;
        }
        // Applies to each function scanned, called or not, so one unsupported instruction in an
        // unused helper also ends the pass.
        if (!knownOpcode(op) || !wellFormed(i)) return false;
        if (blocks.empty() && (op == spv::OpLine || op == spv::OpNoLine)) continue;
        if (op == spv::OpLabel) {
            blocks.push_back({i[1], at, at, {}, {}});
            merges.push_back(0);
            continue;
        }
        if (blocks.empty()) return false;
        Block& block = blocks.back();
        block.end = at;
        if (op == spv::OpSelectionMerge) merges.back() = i[1];
        if (op == spv::OpBranch) block.successors = {i[1]};
        // Two arms to one label count as one edge; otherwise that block would list the same
        // predecessor twice and its phis would repeat a label.
        if (op == spv::OpBranchConditional)
            block.successors = i[2] == i[3] ? std::vector<u32>{i[2]} : std::vector<u32>{i[2], i[3]};
        if (op == spv::OpReturn || op == spv::OpReturnValue) ++returns;
    }
    f.end = at;
    // runFunction keeps one return block and one return state per call, so a second return would
    // have nowhere to go.
    if (blocks.empty() || returns > 1) return false;
    // Reverse post-order over branches and merge edges: a block comes after every block
    // that branches to it. A cycle is a loop, left to SPIRV-Tools.
    std::unordered_map<u32, size_t> index;
    for (size_t b = 0; b < blocks.size(); ++b)
        index[blocks[b].label] = b;
    std::vector<u8> mark(blocks.size(), 0);
    std::vector<size_t> post;
    // Depth-first walk with an explicit stack of block and next edge; mark is 0 for unseen, 1 for
    // on the stack, 2 for finished. If A branches to B and C, which both go on to the merge block
    // M, blocks finish as M, B, C, A and the reversed order is A, C, B, M.
    std::vector<std::pair<size_t, size_t>> stack{{0, 0}};
    mark[0] = 1;
    while (!stack.empty()) {
        auto& [b, next] = stack.back();
        std::vector<u32> edges = blocks[b].successors;
        // A merge block that no branch reaches is still named by its OpSelectionMerge, so it must
        // be walked and written too.
        if (merges[b] != 0) edges.push_back(merges[b]);
        if (next == edges.size()) {
            mark[b] = 2;
            post.push_back(b);
            stack.pop_back();
            continue;
        }
        // The edge counter is advanced before the push below, which may move the stack's elements
        // and leave b and next dangling.
        const auto target = index.find(edges[next++]);
        if (target == index.end()) return false;
        if (mark[target->second] == 1) return false;
        if (mark[target->second] == 0) {
            mark[target->second] = 1;
            stack.push_back({target->second, 0});
        }
    }
    for (auto b = post.rbegin(); b != post.rend(); ++b) {
        index[blocks[*b].label] = f.blocks.size();
        f.blocks.push_back(std::move(blocks[*b]));
    }
    // Predecessors come from branches only, not from merge edges, so a merge block that no path
    // reaches can be recognised in runFunction.
    for (const Block& block : f.blocks)
        for (const u32 successor : block.successors)
            f.blocks[index.at(successor)].predecessors.push_back(block.label);
    return true;
}

// ---- types and constants ----

const u32* SpirvLegalizer::typeWords(u32 type) const {
    // An unknown id reads as a one-word OpNop, which matches no type opcode, so callers need no
    // null test.
    static const u32 none[] = {(1u << 16) | spv::OpNop};
    const u32* t = entryOf(types, type);
    return t == nullptr ? none : t;
}

// Only called with index < partCount(type).
u32 SpirvLegalizer::memberType(u32 type, u32 index) const {
    // A struct lists one type per member from word 2 on; arrays, vectors and matrices name a
    // single element type there, for a matrix its column vector.
    const u32* t = typeWords(type);
    return opcodeOf(t) == spv::OpTypeStruct ? t[2 + index] : t[2];
}

// The parts of a composite type; 0 for other types and for composites too large to follow.
u32 SpirvLegalizer::partCount(u32 type) const {
    const u32* t = typeWords(type);
    const u32 words = wordCount(t);
    u32 count = 0;
    switch (opcodeOf(t)) {
    case spv::OpTypeStruct:
        count = words - 2;
        break;
    case spv::OpTypeArray:
        // The length is the id of a constant, not a number. A runtime array has no length word and
        // gives 0.
        if (words < 4 || !constantIndex(t[3], count)) count = 0;
        break;
    case spv::OpTypeVector:
    case spv::OpTypeMatrix:
        count = words < 4 ? 0 : t[3];
        break;
    default:
        break;
    }
    // A count of 0 makes load and store reject any index into the type, while whole loads and
    // stores still work.
    return count <= MaxParts ? count : 0;
}

bool SpirvLegalizer::splittable(u32 type) const {
    const spv::Op op = opcodeOf(typeWords(type));
    return op == spv::OpTypeStruct || op == spv::OpTypeArray || op == spv::OpTypeMatrix;
}

bool SpirvLegalizer::constantIndex(u32 id, u32& value) const {
    const u32* c = entryOf(constants, id);
    if (c == nullptr || opcodeOf(c) != spv::OpConstant || wordCount(c) < 4) return false;
    value = c[3];
    return true;
}

// Whether id is a constant vector with one component 1.0 and the others 0.0.
bool SpirvLegalizer::unitAxis(u32 id, u32& axis) const {
    const u32* c = entryOf(constants, id);
    if (c == nullptr || opcodeOf(c) != spv::OpConstantComposite) return false;
    int ones = 0;
    // Components start at word 3, after type and result. For (0, 1, 0) the 1.0 is met at k = 4,
    // which gives axis 1.
    for (u32 k = 3; k < wordCount(c); ++k) {
        const u32* part = entryOf(constants, c[k]);
        if (part == nullptr || opcodeOf(part) != spv::OpConstant || wordCount(part) != 4)
            return false;
        // Compared as raw bits; the mask below drops the sign, so -0.0 counts as zero.
        const u32 bits = part[3];
        if (bits == 0x3F800000u) {
            axis = k - 3;
            ++ones;
        } else if ((bits & 0x7FFFFFFFu) != 0) {
            return false;
        }
    }
    return ones == 1;
}

// ---- making instructions ----

void SpirvLegalizer::emitInto(size_t block, u32 opcode, u32 type, u32 result,
                              const std::vector<u32>& operands) {
    // Type and result are left out when 0, and the length counts them only if present: an
    // OpCompositeExtract with one index takes 1 + 1 + 1 + 2 = 5 words.
    std::vector<u32> words;
    words.reserve(3 + operands.size());
    words.push_back(
        static_cast<u32>((operands.size() + 1 + (type ? 1 : 0) + (result ? 1 : 0)) << 16) | opcode);
    if (type) words.push_back(type);
    if (result) words.push_back(result);
    words.insert(words.end(), operands.begin(), operands.end());
    OutBlock& b = out[block];
    // A tail of 0 means the block is still open. It cannot be a real offset, because the label
    // fills words 0 and 1.
    if (b.tail == 0) {
        b.words.insert(b.words.end(), words.begin(), words.end());
        return;
    }
    // A finished block: before its terminator.
    b.words.insert(b.words.begin() + static_cast<std::ptrdiff_t>(b.tail), words.begin(),
                   words.end());
    b.tail += words.size();
}

u32 SpirvLegalizer::emit(u32 opcode, u32 type, const std::vector<u32>& operands) {
    const u32 result = bound++;
    emitInto(current, opcode, type, result, operands);
    return result;
}

// Keeps one OpUndef per type apart from the blocks. write puts them at the start of the entry
// block, which dominates the others, so the id can be used in whichever block asks.
u32 SpirvLegalizer::undef(u32 type) {
    const auto found = undefs.find(type);
    if (found != undefs.end()) return found->second;
    const u32 id = bound++;
    undefWords.insert(undefWords.end(), {(3u << 16) | spv::OpUndef, type, id});
    undefs[type] = id;
    return id;
}

// Extracts through known constructions and constant composites without an instruction.
u32 SpirvLegalizer::extract(u32 composite, u32 type, const u32* indices, size_t count) {
    // Each round peels off one index: index 1 of a value constructed from (a, b, c) yields b. At
    // the first level that is neither a known construction nor a constant composite, the remaining
    // indices go into one OpCompositeExtract.
    while (count > 0) {
        const auto made = constructs.find(composite);
        if (made != constructs.end() && indices[0] < made->second.size()) {
            composite = made->second[indices[0]];
        } else {
            const u32* c = entryOf(constants, composite);
            if (c == nullptr || opcodeOf(c) != spv::OpConstantComposite ||
                indices[0] + 3 >= wordCount(c))
                break;
            composite = c[3 + indices[0]];
        }
        ++indices;
        --count;
    }
    if (count == 0) return composite;
    std::vector<u32> operands{composite};
    operands.insert(operands.end(), indices, indices + count);
    return emit(spv::OpCompositeExtract, type, operands);
}

// A constant made here (once per opcode, type and operands), written after the module's own.
u32 SpirvLegalizer::makeConstant(u32 op, u32 type, const std::vector<u32>& operands) {
    std::vector<u32> key{op, type};
    key.insert(key.end(), operands.begin(), operands.end());
    u32& made = madeConstantIds[key];
    if (made != 0) return made;
    made = bound++;
    std::vector<u32> words{static_cast<u32>((3 + operands.size()) << 16) | op, type, made};
    words.insert(words.end(), operands.begin(), operands.end());
    // The table entry set below makes the constant visible to constantIndex, unitAxis and extract,
    // so one folded value can feed the next.
    madeConstants.push_back(std::move(words));
    setEntry(constants, made, madeConstants.back().data()); // moving the list keeps it
    return made;
}

// A construction of constants becomes a constant composite.
u32 SpirvLegalizer::construct(u32 type, const std::vector<u32>& parts) {
    const bool constant = std::all_of(
        parts.begin(), parts.end(), [&](u32 part) { return entryOf(constants, part) != nullptr; });
    const u32 id = constant ? makeConstant(spv::OpConstantComposite, type, parts)
                            : emit(spv::OpCompositeConstruct, type, parts);
    // Only constructions with one operand per part can be looked through.
    if (parts.size() == partCount(type)) constructs[id] = parts;
    return id;
}

// Integer arithmetic on 32-bit scalar constants (index expressions such as base + i once a
// helper's parameter is known) becomes a constant, wrapping as the GPU would; false when it
// does not apply.
bool SpirvLegalizer::foldInteger(u32 op, u32 type, const u32* operands, u32 count,
                                 u32& result) {
    const u32* t = typeWords(type);
    // t[2] is the width in bits. Signedness is not checked, as the low 32 bits of these operations
    // are the same either way.
    if (opcodeOf(t) != spv::OpTypeInt || wordCount(t) < 4 || t[2] != 32) return false;
    u32 a = 0;
    u32 b = 0;
    if (count < 1 || !constantIndex(operands[0], a)) return false;
    if (op != spv::OpSNegate && (count < 2 || !constantIndex(operands[1], b))) return false;
    u32 value = 0;
    switch (op) {
    case spv::OpIAdd:
        value = a + b;
        break;
    case spv::OpISub:
        value = a - b;
        break;
    case spv::OpIMul:
        value = a * b;
        break;
    case spv::OpSNegate:
        value = 0u - a;
        break;
    default:
        return false;
    }
    result = makeConstant(spv::OpConstant, type, {value});
    return true;
}

// ---- function-local variables as values ----

u32 SpirvLegalizer::materialize(Node& node, u32 type) {
    // A node holds a whole value in id, separate values in parts, or neither, which means
    // undefined. Building the whole from its parts caches it in id and leaves the parts, so both
    // describe the same value until the next store.
    if (node.id != 0) return node.id;
    if (node.parts.empty()) return undef(type);
    std::vector<u32> parts;
    for (u32 i = 0; i < node.parts.size(); ++i)
        parts.push_back(materialize(node.parts[i], memberType(type, i)));
    node.id = construct(type, parts);
    return node.id;
}

// Prepares a node for a store into one part: a whole value is taken apart by extracts, and an
// undefined node gets undefined parts.
void SpirvLegalizer::split(Node& node, u32 type) {
    if (!node.parts.empty()) return;
    node.parts.resize(partCount(type));
    if (node.id == 0) return;
    for (u32 i = 0; i < node.parts.size(); ++i)
        node.parts[i].id = extract(node.id, memberType(type, i), &i, 1);
}

// Follows path from step k down the node tree and gives the id found there; an index outside the
// type fails. Path {2, 1} in an array of structs visits element 2, then its member 1.
bool SpirvLegalizer::load(Node& node, u32 type, const std::vector<u32>& path, size_t k,
                          u32 resultType, u32& value) {
    if (k == path.size()) {
        value = materialize(node, type);
        return true;
    }
    if (path[k] >= partCount(type)) return false;
    // A vector, or a composite held whole, is not descended into: one extract takes the rest of
    // the path and the node stays unsplit.
    if (!splittable(type) || node.parts.empty()) {
        value = node.id == 0 && node.parts.empty()
                    ? undef(resultType)
                    : extract(materialize(node, type), resultType, &path[k], path.size() - k);
        return true;
    }
    return load(node.parts[path[k]], memberType(type, path[k]), path, k + 1, resultType, value);
}

// Replaces the value at the end of path. Composites on the way down are split first, so that
// sibling parts keep their values.
bool SpirvLegalizer::store(Node& node, u32 type, const std::vector<u32>& path, size_t k,
                           u32 value) {
    if (k == path.size()) {
        node.id = value;
        node.parts.clear();
        return true;
    }
    if (path[k] >= partCount(type)) return false;
    if (!splittable(type)) {
        if (k + 1 != path.size()) return false;
        // Storing s into the second component of v inserts s into v at index 1, and the resulting
        // vector becomes the node's value.
        node.id = emit(spv::OpCompositeInsert, type, {value, materialize(node, type), path[k]});
        return true;
    }
    split(node, type);
    // A cached whole is out of date once a part changes; materialize builds it again when asked.
    node.id = 0;
    return store(node.parts[path[k]], memberType(type, path[k]), path, k + 1, value);
}

// The value a variable part holds where blocks meet: the same value, or an OpPhi over
// the values each block leaves in it. Composites meet part by part.
SpirvLegalizer::Node SpirvLegalizer::mergeNode(u32 type, const std::vector<Node*>& nodes,
                                               const std::vector<size_t>& blocks) {
    const bool same = std::all_of(nodes.begin(), nodes.end(),
                                  [&](const Node* n) { return n->id == nodes[0]->id; });
    if (same && nodes[0]->id != 0) return *nodes[0];
    const bool undefined = std::all_of(
        nodes.begin(), nodes.end(), [](const Node* n) { return n->id == 0 && n->parts.empty(); });
    if (undefined) return Node();
    Node merged;
    if (splittable(type) && partCount(type) != 0) {
        merged.parts.resize(partCount(type));
        for (u32 i = 0; i < merged.parts.size(); ++i) {
            // Sized up front so that the pointers taken into it stay valid.
            std::vector<Node> whole(nodes.size());
            std::vector<Node*> parts;
            for (size_t k = 0; k < nodes.size(); ++k) {
                if (!nodes[k]->parts.empty()) {
                    parts.push_back(&nodes[k]->parts[i]);
                    continue;
                }
                if (nodes[k]->id != 0) {
                    const size_t keep = current;
                    // The extract must go into the predecessor: a phi operand has to be available
                    // at the end of the block it comes from, and phis must lead their own block.
                    // emitInto places it before that block's terminator.
                    current = blocks[k];
                    whole[k].id = extract(nodes[k]->id, memberType(type, i), &i, 1);
                    current = keep;
                }
                parts.push_back(&whole[k]);
            }
            merged.parts[i] = mergeNode(memberType(type, i), parts, blocks);
        }
        return merged;
    }
    std::vector<u32> operands;
    // Each pair is a value and the label it arrives from. The label is read from the output block,
    // since an inlined call may have made the source block end in a different one.
    for (size_t k = 0; k < nodes.size(); ++k)
        operands.insert(operands.end(),
                        {nodes[k]->id != 0 ? nodes[k]->id : undef(type), out[blocks[k]].words[1]});
    merged.id = emit(spv::OpPhi, type, operands);
    return merged;
}

// ---- running the functions ----

u32 SpirvLegalizer::map(const Frame& frame, u32 id) const {
    // Ids without an entry, such as globals and results copied in the entry function, stay as they
    // are.
    const auto found = frame.rename.find(id);
    return found == frame.rename.end() ? id : found->second;
}

bool SpirvLegalizer::copyInstruction(Frame& frame, const u32* i) {
    const u32 count = wordCount(i);
    const spv::Op op = opcodeOf(i);
    std::vector<u32>& words = out[current].words;
    const size_t at = words.size();
    words.insert(words.end(), i, i + count);
    u32* copy = &words[at];
    for (u32 w = firstOperand(op); w < count; ++w) {
        if (!operandIsId(i, w)) continue;
        if (frame.pointers.count(i[w])) return false; // a local pointer used otherwise
        copy[w] = map(frame, i[w]);
    }
    bool result = false;
    bool type = false;
    spv::HasResultAndType(op, &result, &type);
    // A helper may be inlined more than once, but an id may be defined only once, so each copy
    // gets a fresh result. The entry function runs once and keeps its ids, which its names and
    // decorations refer to.
    if (result && frame.inlined) {
        const u32 id = bound++;
        frame.rename[i[type ? 2 : 1]] = id;
        copy[type ? 2 : 1] = id;
    }
    return true;
}

void SpirvLegalizer::startBlock(Frame& frame, const Block& block, State& state) {
    out.push_back({});
    current = out.size() - 1;
    out[current].words = {(2u << 16) | spv::OpLabel, map(frame, block.label)};
    std::vector<u32> preds;
    for (const u32 p : block.predecessors)
        if (frame.endState.count(p)) preds.push_back(p);
    // With one way in, the variables hold just what that block left, so no phi is needed.
    if (preds.size() == 1) {
        state = frame.endState.at(preds[0]);
        return;
    }
    // Slots beyond the shortest state were made on some paths only, by helpers inlined there. If
    // one arm adds slot 5 and the other slot 6, the states have 6 and 7 entries and 6 are merged;
    // a phi made for slot 5 is removed later when nothing reads it.
    size_t slots = SIZE_MAX;
    std::vector<size_t> blocks;
    for (const u32 p : preds) {
        slots = std::min(slots, frame.endState.at(p).size());
        blocks.push_back(frame.endBlock.at(p));
    }
    State merged(slots);
    for (size_t s = 0; s < slots; ++s) {
        std::vector<Node*> nodes;
        for (const u32 p : preds)
            nodes.push_back(&frame.endState.at(p)[s]);
        merged[s] = mergeNode(slotTypes[s], nodes, blocks);
    }
    state = std::move(merged);
}

// Runs the callee's body in place of the call. A pointer to a local variable is bound to the
// caller's slot and path, so the helper's stores land in the caller's variable; other arguments
// are bound by id.
bool SpirvLegalizer::runCall(Frame& frame, const u32* i, State& state, int depth) {
    const auto callee = functions.find(i[3]);
    // The entry function runs at depth 0. The limit also ends recursion, which inlining could
    // never finish.
    if (depth >= MaxCallDepth || callee == functions.end()) return false;
    const Function& f = callee->second;
    if (wordCount(i) - 4 != f.parameters.size()) return false;
    Frame inner;
    inner.function = &f;
    inner.inlined = true;
    for (size_t p = 0; p < f.parameters.size(); ++p) {
        const u32 argument = i[4 + p];
        const auto pointer = frame.pointers.find(argument);
        if (pointer != frame.pointers.end())
            inner.pointers[f.parameters[p]] = pointer->second;
        else
            inner.rename[f.parameters[p]] = map(frame, argument);
    }
    if (!runFunction(inner, state, depth + 1)) return false;
    frame.rename[i[2]] = inner.returnValue;
    return true;
}

bool SpirvLegalizer::runInstruction(Frame& frame, const u32* i, State& state, int depth) {
    const u32 count = wordCount(i);
    switch (opcodeOf(i)) {
    case spv::OpVariable: {
        // A variable writes no instruction, it only takes the next slot; a helper inlined twice
        // takes new slots each time. The state may be shorter than slotTypes after startBlock, and
        // the resize fills the gap with undefined nodes.
        if (count < 4 || i[3] != spv::StorageClassFunction) return false;
        const u32 slot = static_cast<u32>(slotTypes.size());
        const u32* pointerType = typeWords(i[1]);
        if (opcodeOf(pointerType) != spv::OpTypePointer || wordCount(pointerType) < 4) return false;
        slotTypes.push_back(pointerType[3]);
        state.resize(slotTypes.size());
        frame.pointers[i[2]] = {slot, {}};
        return count < 5 || store(state[slot], slotTypes[slot], {}, 0, map(frame, i[4]));
    }
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain: {
        const auto base = frame.pointers.find(i[3]);
        // A base that is not local, such as a uniform or an input, keeps its access chain.
        if (base == frame.pointers.end()) return copyInstruction(frame, i);
        Pointer pointer = base->second;
        for (u32 w = 4; w < count; ++w) {
            u32 index = 0;
            // The parts of a local variable are separate values that a run-time index could not
            // choose between, so each index must be constant once parameters and folded sums are
            // mapped.
            if (!constantIndex(map(frame, i[w]), index)) return false;
            pointer.path.push_back(index);
        }
        frame.pointers[i[2]] = std::move(pointer);
        return true;
    }
    case spv::OpLoad: {
        const auto pointer = frame.pointers.find(i[3]);
        if (pointer == frame.pointers.end()) return copyInstruction(frame, i);
        const Pointer& p = pointer->second;
        u32 value = 0;
        if (p.slot >= state.size() ||
            !load(state[p.slot], slotTypes[p.slot], p.path, 0, i[1], value))
            return false;
        // No load is written. Uses of the result become uses of the value held now, which later
        // stores to the variable do not alter.
        frame.rename[i[2]] = value;
        return true;
    }
    case spv::OpStore: {
        const auto pointer = frame.pointers.find(i[1]);
        if (pointer == frame.pointers.end()) return copyInstruction(frame, i);
        const Pointer& p = pointer->second;
        return p.slot < state.size() &&
               store(state[p.slot], slotTypes[p.slot], p.path, 0, map(frame, i[2]));
    }
    case spv::OpFunctionCall:
        return runCall(frame, i, state, depth);
    case spv::OpCopyObject: {
        const auto pointer = frame.pointers.find(i[3]);
        if (pointer != frame.pointers.end())
            frame.pointers[i[2]] = pointer->second;
        else
            frame.rename[i[2]] = map(frame, i[3]);
        return true;
    }
    case spv::OpCompositeExtract:
        frame.rename[i[2]] = extract(map(frame, i[3]), i[1], i + 4, count - 4);
        return true;
    case spv::OpDot: {
        // A dot product with a unit axis is that component.
        for (u32 side = 0; side < 2 && count == 5; ++side) {
            u32 axis = 0;
            // Side 0 tests the second operand and reads the first, side 1 the reverse: dot(v, (0,
            // 0, 1)) becomes component 2 of v.
            if (!unitAxis(map(frame, i[4 - side]), axis)) continue;
            frame.rename[i[2]] = extract(map(frame, i[3 + side]), i[1], &axis, 1);
            return true;
        }
        return copyInstruction(frame, i);
    }
    case spv::OpIAdd:
    case spv::OpISub:
    case spv::OpIMul:
    case spv::OpSNegate: {
        std::vector<u32> operands;
        for (u32 w = 3; w < count; ++w)
            operands.push_back(map(frame, i[w]));
        u32 folded = 0;
        if (!foldInteger(opcodeOf(i), i[1], operands.data(), count - 3, folded))
            return copyInstruction(frame, i);
        frame.rename[i[2]] = folded;
        return true;
    }
    case spv::OpCompositeConstruct: {
        std::vector<u32> parts;
        for (u32 w = 3; w < count; ++w)
            parts.push_back(map(frame, i[w]));
        frame.rename[i[2]] = construct(i[1], parts);
        return true;
    }
    case spv::OpPhi: {
        std::vector<u32> operands;
        for (u32 w = 3; w + 1 < count; w += 2) {
            // Goes through endBlock because the branch into this block may now leave from another
            // output block than its source label says.
            const auto end = frame.endBlock.find(i[w + 1]);
            if (end == frame.endBlock.end()) continue; // from a block that never runs
            operands.insert(operands.end(), {map(frame, i[w]), out[end->second].words[1]});
        }
        if (operands.empty()) return false;
        // Two operands are a single pair: with one way in left, its value is used directly.
        frame.rename[i[2]] = operands.size() == 2 ? operands[0] : emit(spv::OpPhi, i[1], operands);
        return true;
    }
    default:
        return copyInstruction(frame, i);
    }
}

bool SpirvLegalizer::runTerminator(Frame& frame, const Block& block, const u32* i, State& state) {
    const spv::Op op = opcodeOf(i);
    // An inlined return writes no terminator: the output block stays open and the caller's next
    // instructions continue in it.
    if (frame.inlined && (op == spv::OpReturn || op == spv::OpReturnValue)) {
        if (op == spv::OpReturnValue) frame.returnValue = map(frame, i[1]);
        frame.returned = true;
        frame.returnBlock = current;
        frame.returnState = state;
        return true;
    }
    if (!copyInstruction(frame, i)) return false;
    // A block that ends in a discard records no end state and so passes no variables on.
    if (op == spv::OpBranch || op == spv::OpBranchConditional) {
        frame.endBlock[block.label] = current;
        frame.endState[block.label] = state;
    }
    return true;
}

bool SpirvLegalizer::runBlock(Frame& frame, const Block& block, State& state, int depth) {
    const std::vector<u32>& words = *in;
    // A call among the instructions can change current, so out[current] is looked up again at each
    // use.
    for (size_t at = block.first; at < block.end; at += wordCount(&words[at])) {
        const u32* i = &words[at];
        const spv::Op op = opcodeOf(i);
        // A block's tail (its merge instruction and terminator) stays last.
        if (op == spv::OpSelectionMerge) out[current].tail = out[current].words.size();
        if (!isTerminator(op)) {
            if (!runInstruction(frame, i, state, depth)) return false;
            continue;
        }
        const bool returns = op == spv::OpReturn || op == spv::OpReturnValue;
        // Sets the tail of a block that has no merge instruction. For an inlined return it stays
        // 0, so that the caller can keep appending.
        if (!(frame.inlined && returns) && out[current].tail == 0)
            out[current].tail = out[current].words.size();
        return runTerminator(frame, block, i, state);
    }
    return false; // no terminator
}

bool SpirvLegalizer::runFunction(Frame& frame, State& state, int depth) {
    const Function& f = *frame.function;
    // Labels get their new ids before any block runs, because branches and merges name later
    // blocks. The first block needs none, as it continues the caller's open block.
    if (frame.inlined)
        for (size_t b = 1; b < f.blocks.size(); ++b)
            frame.rename[f.blocks[b].label] = bound++;
    for (size_t b = 0; b < f.blocks.size(); ++b) {
        const Block& block = f.blocks[b];
        if (b == 0 && !frame.inlined) {
            out.push_back({{(2u << 16) | spv::OpLabel, block.label}, 0});
            current = out.size() - 1;
        } else if (b != 0) {
            const bool reached = std::any_of(block.predecessors.begin(), block.predecessors.end(),
                                             [&](u32 p) { return frame.endState.count(p) != 0; });
            if (!reached) {
                // A merge block no path reaches (every path discards).
                out.push_back({{(2u << 16) | spv::OpLabel, map(frame, block.label),
                                (1u << 16) | spv::OpUnreachable},
                               2});
                // The block records no end state, so blocks it would branch to can count as
                // unreached in turn.
                continue;
            }
            startBlock(frame, block, state);
        }
        if (!runBlock(frame, block, state, depth)) return false;
    }
    if (!frame.inlined) return true;
    // When no return was reached, the caller has no open block to go on in.
    if (!frame.returned) return false;
    // The return block need not be the last one run. When a header branches to a discard block and
    // then to its merge block, which returns, the order is header, merge, discard, so current and
    // state have moved on and must be restored.
    current = frame.returnBlock;
    state = std::move(frame.returnState);
    return true;
}

// ---- dead code and output ----

void SpirvLegalizer::removeDeadCode() {
    // Mark and sweep: instructions without a result, such as branches, discards and stores to
    // outputs, are the roots. One with a result stays only if operands lead to it from a root.
    std::vector<const u32*> definitions(bound, nullptr);
    std::vector<u32> work;
    auto markOperands = [&](const u32* i) {
        for (u32 w = firstOperand(opcodeOf(i)); w < wordCount(i); ++w)
            if (operandIsId(i, w)) work.push_back(i[w]);
    };
    for (const OutBlock& block : out)
        for (size_t at = 2; at < block.words.size(); at += wordCount(&block.words[at])) {
            const u32* i = &block.words[at];
            const u32 result = resultOf(i);
            if (result == 0)
                markOperands(i);
            else if (result < bound)
                definitions[result] = i;
        }
    std::vector<u8> live(bound, 0);
    while (!work.empty()) {
        const u32 id = work.back();
        work.pop_back();
        // Globals, constants and undefs are not defined in the blocks, so the chain ends at them.
        if (id >= bound || definitions[id] == nullptr || live[id]) continue;
        live[id] = 1;
        markOperands(definitions[id]);
    }
    for (OutBlock& block : out) {
        size_t kept = 2;
        for (size_t at = 2; at < block.words.size();) {
            const u32 count = wordCount(&block.words[at]);
            const u32 result = resultOf(&block.words[at]);
            if (result == 0 || (result < bound && live[result])) {
                std::copy(block.words.begin() + static_cast<std::ptrdiff_t>(at),
                          block.words.begin() + static_cast<std::ptrdiff_t>(at + count),
                          block.words.begin() + static_cast<std::ptrdiff_t>(kept));
                kept += count;
            }
            at += count;
        }
        // Offsets in tail may no longer fit after this, so emitInto must not be called again.
        block.words.resize(kept);
    }
}

void SpirvLegalizer::write(std::vector<u32>& words) const {
    const std::vector<u32>& source = *in;
    const Function& f = functions.at(entry);
    // Names and decorations of the entry function's ids that are gone go with them.
    std::vector<u8> gone(bound, 0);
    // Marks the ids the entry function defined in the source, then clears those the output still
    // defines. A local variable that turned into values ends up gone; ids of other functions are
    // not marked, since those functions are kept.
    for (size_t at = f.header + wordCount(&source[f.header]); at < f.end;
         at += wordCount(&source[at])) {
        const u32 result = resultOf(&source[at]);
        if (result != 0 && result < bound) gone[result] = 1;
    }
    for (const OutBlock& block : out)
        for (size_t at = 0; at < block.words.size(); at += wordCount(&block.words[at])) {
            const u32 result = resultOf(&block.words[at]);
            if (result < bound) gone[result] = 0;
        }
    words.assign(source.begin(), source.begin() + 5);
    // Covers the ids handed out during the walk.
    words[3] = bound;
    for (size_t at = 5; at < globalsEnd; at += wordCount(&source[at])) {
        const u32* i = &source[at];
        const spv::Op op = opcodeOf(i);
        const bool annotation = op == spv::OpName || op == spv::OpDecorate ||
                                op == spv::OpDecorateString || op == spv::OpDecorateId;
        if (annotation && i[1] < bound && gone[i[1]]) continue;
        words.insert(words.end(), i, i + wordCount(i));
    }
    // These follow the types and constants they refer to, in the order they were made, so parts
    // come before composites built from them.
    for (const std::vector<u32>& constant : madeConstants)
        words.insert(words.end(), constant.begin(), constant.end());
    const auto from = [&](size_t at) { return source.begin() + static_cast<std::ptrdiff_t>(at); };
    for (const u32 id : functionOrder) {
        const Function& g = functions.at(id);
        // Other functions are copied unchanged, even helpers whose calls were inlined.
        if (id != entry) {
            words.insert(words.end(), from(g.begin), from(g.end));
            continue;
        }
        words.insert(words.end(), from(g.begin), from(g.header + 5));
        for (size_t b = 0; b < out.size(); ++b) {
            words.insert(words.end(), out[b].words.begin(), out[b].words.begin() + 2);
            // A block must begin with its label, and the undefs must precede their uses.
            if (b == 0) words.insert(words.end(), undefWords.begin(), undefWords.end());
            words.insert(words.end(), out[b].words.begin() + 2, out[b].words.end());
        }
        words.push_back((1u << 16) | spv::OpFunctionEnd);
    }
}

// Replaces words on success and leaves them untouched on failure, as the result is swapped in only
// at the end. Until then the tables point into the caller's buffer, which must not change. Nothing
// here clears those tables, so use a new object for each module.
bool SpirvLegalizer::legalize(std::vector<u32>& words) {
    in = &words;
    if (!scanModule()) return false;
    Frame frame;
    frame.function = &functions.at(entry);
    State state;
    if (!runFunction(frame, state, 0)) return false;
    removeDeadCode();
    std::vector<u32> result;
    write(result);
    words.swap(result);
    return true;
}
