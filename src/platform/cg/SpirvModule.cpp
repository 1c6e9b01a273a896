/*
 * Reads a SPIR-V word stream in one forward pass and sorts it into tables keyed by id, plus the
 * instruction list of the entry function. Types, constants, names and decorations land in maps as
 * they go by, so an array's length can be looked up among the constants already read. Once the
 * stream ends, global variables whose names end in an index get that index put into their
 * decorations. The lookup methods read the filled tables and answer an unknown id with a default
 * instead of failing.
 */
#include "platform/cg/SpirvModule.h"

#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

#include <charconv>
#include <cstring>

namespace {

// Text is packed four bytes to a word, lowest byte first, and ends at a zero byte: "ATTR0" is
// 0x52545441 then 0x00000030. Operands after the terminator are ignored; without one, the text
// runs to the last operand.
std::string literalString(const std::vector<u32>& operands, size_t first) {
    std::string text;
    for (size_t i = first; i < operands.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>((operands[i] >> (8 * b)) & 0xFF);
            if (c == 0) return text;
            text += c;
        }
    }
    return text;
}

bool hasResultType(spv::Op op) {
    bool hasResult = false;
    bool hasType = false;
    spv::HasResultAndType(op, &hasResult, &hasType);
    return hasType;
}

bool hasResult(spv::Op op) {
    bool result = false;
    bool type = false;
    spv::HasResultAndType(op, &result, &type);
    return result;
}

} // namespace

// An unknown id gives a shared default with kind SpirvOther and count 1, so callers can test the
// kind without checking for presence.
const SpirvType& SpirvModule::type(u32 id) const {
    static const SpirvType none;
    const auto it = types.find(id);
    return it == types.end() ? none : it->second;
}

u32 SpirvModule::componentCount(u32 typeId) const {
    const SpirvType& t = type(typeId);
    return t.kind == SpirvVector ? t.count : 1;
}

// For a composite, component picks an operand id, which is then read as a scalar; past the end it
// gives 0. For a scalar, component is ignored. A null constant is stored as a single 0 and not
// marked composite, so each of its components reads as 0.
float SpirvModule::constantFloat(u32 id, u32 component) const {
    const auto it = constants.find(id);
    if (it == constants.end()) return 0.0f;
    if (compositeConstants.count(id) != 0)
        return component < it->second.size() ? constantFloat(it->second[component], 0) : 0.0f;
    const u32 bits = it->second.empty() ? 0 : it->second[0];
    const SpirvType& t = type(constantTypes.at(id));
    if (t.kind == SpirvFloat) {
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // For integers dim holds the signedness, not an image dimension: the bits 0xFFFFFFFF give -1
    // when it is 1. Booleans take the last line and become 1 or 0.
    if (t.kind == SpirvInt && t.dim != 0) return static_cast<float>(static_cast<i32>(bits));
    return static_cast<float>(bits);
}

std::string SpirvModule::name(u32 id) const {
    const auto it = names.find(id);
    return it == names.end() ? std::string() : it->second;
}

// Tables are not cleared first, so each parse needs a fresh module. False can come after some
// tables are filled, and also when no entry point was found.
bool SpirvModule::parse(const std::vector<u32>& words) {
    if (words.size() < 5 || words[0] != spv::MagicNumber) return false;
    u32 currentFunction = 0;
    u32 line = 0;
    for (size_t at = 5; at < words.size();) {
        // The high half of the first word is the instruction's length including that word, the low
        // half its opcode: 0x00040020 is a four-word OpTypePointer. A length of 0 would keep the
        // loop in place forever.
        const u32 count = words[at] >> 16;
        const auto op = static_cast<spv::Op>(words[at] & 0xFFFF);
        if (count == 0 || at + count > words.size()) return false;
        SpirvInstruction in;
        in.opcode = static_cast<u16>(op);
        size_t w = at + 1;
        // The type id comes before the result id in the stream, so these two reads must stay in
        // this order.
        if (hasResultType(op)) in.resultType = words[w++];
        if (hasResult(op)) in.result = words[w++];
        in.operands.assign(words.begin() + static_cast<std::ptrdiff_t>(w),
                           words.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        const std::vector<u32>& o = in.operands;
        SpirvType t;
        switch (op) {
        case spv::OpLine:
            line = o.size() > 1 ? o[1] : 0;
            continue;
        case spv::OpNoLine:
            line = 0;
            continue;
        case spv::OpExtInstImport:
            if (literalString(o, 0) == "GLSL.std.450") glslStd450 = in.result;
            continue;
        case spv::OpEntryPoint:
            // Operand 0 is the execution model, operand 1 the function id. Entry points precede
            // function bodies in a module, so the id is known when the body test below needs it.
            if (o.size() > 1) entryFunction = o[1];
            continue;
        case spv::OpName:
            names[o[0]] = literalString(o, 1);
            continue;
        case spv::OpMemberName:
            memberNames[{o[0], o[1]}] = literalString(o, 2);
            continue;
        case spv::OpDecorate:
        case spv::OpDecorateString:
            if (o.size() < 2) continue;
            if (o[1] == spv::DecorationBuiltIn && o.size() > 2)
                decorations[o[0]].builtIn = static_cast<int>(o[2]);
            if (o[1] == spv::DecorationBlock) decorations[o[0]].block = true;
            if (o[1] == spv::DecorationUserSemantic)
                decorations[o[0]].semantic = literalString(o, 2);
            continue;
        case spv::OpTypeVoid:
            t.kind = SpirvVoid;
            break;
        case spv::OpTypeBool:
            t.kind = SpirvBool;
            break;
        case spv::OpTypeInt:
            t.kind = SpirvInt;
            t.dim = o.size() > 1 ? o[1] : 0;
            break;
        case spv::OpTypeFloat:
            t.kind = SpirvFloat;
            break;
        case spv::OpTypeVector:
            t.kind = SpirvVector;
            t.element = o[0];
            t.count = o[1];
            break;
        case spv::OpTypeMatrix:
            t.kind = SpirvMatrix;
            t.element = o[0];
            t.count = o[1];
            break;
        case spv::OpTypeArray:
            t.kind = SpirvArray;
            t.element = o[0];
            // The length operand is a constant's id, not a number; an id absent from the constants
            // gives 0.
            t.count = static_cast<u32>(constants.count(o[1]) ? constants[o[1]][0] : 0);
            break;
        case spv::OpTypeStruct:
            t.kind = SpirvStruct;
            t.members = o;
            break;
        case spv::OpTypePointer:
            t.kind = SpirvPointer;
            t.storage = o[0];
            t.element = o[1];
            break;
        case spv::OpTypeImage:
            t.kind = SpirvImage;
            t.dim = o[1];
            break;
        case spv::OpTypeSampledImage:
            t.kind = SpirvSampledImage;
            t.element = o[0];
            break;
        case spv::OpConstant:
        case spv::OpConstantTrue:
        case spv::OpConstantFalse:
        case spv::OpConstantNull:
        case spv::OpConstantComposite:
            constants[in.result] = op == spv::OpConstantTrue ? std::vector<u32>{1}
                                   : op == spv::OpConstantFalse || op == spv::OpConstantNull
                                       ? std::vector<u32>{0}
                                       : o;
            constantTypes[in.result] = in.resultType;
            if (op == spv::OpConstantComposite) compositeConstants[in.result] = true;
            continue;
        case spv::OpVariable:
            // Variables inside a function are not recorded here; they go on to the body test like
            // other instructions.
            if (currentFunction == 0) {
                variables.push_back(in.result);
                variableTypes[in.result] = in.resultType;
                continue;
            }
            break;
        case spv::OpFunction:
            currentFunction = in.result;
            continue;
        case spv::OpFunctionEnd:
            currentFunction = 0;
            continue;
        default:
            break;
        }
        // Function and sampler types keep kind SpirvOther, so they are named here explicitly to
        // get an entry in types.
        if (t.kind != SpirvOther || op == spv::OpTypeFunction || op == spv::OpTypeSampler) {
            types[in.result] = t;
            continue;
        }
        // Instructions outside the entry function are dropped, so calls left in the body refer to
        // code that is not kept.
        if (currentFunction != 0 && currentFunction == entryFunction) {
            in.line = line;
            body.push_back(std::move(in));
        }
    }
    for (const u32 variable : variables)
        markArrayElement(variable);
    return entryFunction != 0;
}

// Only variables that already have both a name and decorations are touched. The last '[' counts,
// so "a[2][1]" gives element 1.
void SpirvModule::markArrayElement(u32 variable) {
    const auto named = names.find(variable);
    const auto decorated = decorations.find(variable);
    if (named == names.end() || decorated == decorations.end()) return;
    const std::string& name = named->second;
    const size_t open = name.rfind('[');
    if (name.empty() || name.back() != ']' || open == std::string::npos) return;
    u32 element = 0;
    const char* const first = name.data() + open + 1;
    const char* const last = name.data() + name.size() - 1;
    const auto [end, error] = std::from_chars(first, last, element);
    // The digits must fill the brackets exactly: "[]", "[1x]" or a number too large for u32 leaves
    // arrayElement at 0.
    if (error == std::errc() && end == last) decorated->second.arrayElement = element;
}
