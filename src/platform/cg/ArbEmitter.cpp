/*
 * Translates the entry function of a SPIR-V module into the text of an ARB vertex or fragment
 * program, with a table of its uniforms and samplers. emit() first lays out the uniform block and
 * the texture units; then emitBody() orders the blocks, finds each value's last use and writes the
 * instructions. Values are kept as operands that name a register, a swizzle and a sign, so
 * negations and extractions cost no instruction. Temps are reference counted and given back once
 * the values reading them are dead. There are no jumps: branches become predicates of 0 or 1 that
 * select between results.
 */
#include "platform/cg/ArbEmitter.h"

#include "platform/cg/CgPrePass.h"

#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/GLSL.std.450.h>
#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace {

const char ComponentLetters[] = "xyzw";

// Lets semantics match in any case. The cast is needed because std::toupper is undefined for a
// negative char.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "TEXCOORD3" -> ("TEXCOORD", 3); "COLOR" -> ("COLOR", 0); a number beyond 32 bits gives
// no name (no binding has it).
std::pair<std::string, u32> splitSemantic(const std::string& semantic) {
    std::string name = upper(semantic);
    // Walks back over the trailing digits: "TEXCOORD3" has 9 characters and digits stops at 8, so
    // the name is the first 8 and from_chars reads "3".
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    // Without digits from_chars reports invalid_argument and leaves index at 0, which is the
    // wanted number, so only the out-of-range error is tested.
    u32 index = 0;
    if (std::from_chars(name.data() + digits, name.data() + name.size(), index).ec ==
        std::errc::result_out_of_range)
        return {std::string(), 0};
    return {name.substr(0, digits), index};
}

// The semantic of element k of an array that carries `semantic`: its number plus k
// (TEXCOORD0 of float4[2] covers TEXCOORD0 and TEXCOORD1).
std::string elementSemantic(const std::string& semantic, u32 k) {
    if (k == 0) return semantic;
    const auto [name, index] = splitSemantic(semantic);
    // A semantic without a number counts as number 0: element 1 of COLOR is COLOR1.
    return name.empty() ? std::string() : name + std::to_string(index + k);
}

// Gives the ARB name of an input, or an empty string that loadInput() turns into an error. builtIn
// is consulted in fragment programs only, where FragCoord stands in for a position semantic.
// COLOR1 is the secondary colour; every other COLOR number reads the primary one.
std::string inputBinding(bool fragment, const std::string& semantic, int builtIn) {
    const auto [name, index] = splitSemantic(semantic);
    const std::string n = std::to_string(index);
    if (fragment) {
        if (name == "TEXCOORD" || name == "TEX") return "fragment.texcoord[" + n + "]";
        if (name == "COLOR" || name == "COL")
            return index == 1 ? "fragment.color.secondary" : "fragment.color";
        if (name == "POSITION" || name == "WPOS" || builtIn == spv::BuiltInFragCoord)
            return "fragment.position";
        if (name == "FOG" || name == "FOGC") return "fragment.fogcoord";
        return "";
    }
    if (name == "ATTR") return "vertex.attrib[" + n + "]";
    if (name == "POSITION") return "vertex.position";
    if (name == "NORMAL") return "vertex.normal";
    if (name == "COLOR" || name == "DIFFUSE")
        return index == 1 ? "vertex.color.secondary" : "vertex.color";
    if (name == "SPECULAR") return "vertex.color.secondary";
    if (name == "TEXCOORD") return "vertex.texcoord[" + n + "]";
    if (name == "BLENDWEIGHT") return "vertex.weight";
    return "";
}

// The counterpart of inputBinding() for stores; an empty answer makes storeOutput() fail. A
// fragment program has one colour output here, so COLOR1 has no binding, whereas in a vertex
// program it is the secondary colour.
std::string outputBinding(bool fragment, const std::string& semantic, int builtIn) {
    const auto [name, index] = splitSemantic(semantic);
    if (fragment) {
        if (name == "COLOR" || name == "COL") return index == 0 ? "result.color" : "";
        if (name == "DEPTH" || name == "DEPR") return "result.depth";
        return "";
    }
    if (name == "POSITION" || name == "HPOS" || builtIn == spv::BuiltInPosition)
        return "result.position";
    if (name == "COLOR" || name == "COL0" || name == "COL")
        return index == 1 ? "result.color.secondary" : "result.color";
    if (name == "TEXCOORD" || name == "TEX")
        return "result.texcoord[" + std::to_string(index) + "]";
    if (name == "PSIZE" || name == "PSIZ") return "result.pointsize";
    if (name == "FOG" || name == "FOGC") return "result.fogcoord";
    return "";
}

// Nine significant digits (as printf's "%.9g"), always with a point or an exponent.
std::string formatFloat(float value) {
    // Room for results such as -1.17549435e-38 with its 15 characters. Unlike printf, to_chars
    // ignores the locale, so the decimal point is a point everywhere.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                   std::chars_format::general, 9)
                         .ptr;
    std::string s(text, end);
    // 1.0f comes out as "1" and becomes "1.0"; "1e+10" has an exponent and stays.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Writes an operand as source text: sign, register, swizzle. The swizzle is left out when four
// components are read in order. A narrower operand repeats its last component, so a float2 in R1
// is written R1.xyyy.
void appendOperand(std::string& text, const ArbEmitter::Operand& o) {
    if (o.negate) text += '-';
    text += o.base;
    bool identity = o.size == 4;
    for (u8 i = 0; i < 4; ++i)
        identity = identity && o.swizzle[i] == i;
    if (identity) return;
    char letters[4];
    for (u8 i = 0; i < 4; ++i)
        letters[i] = ComponentLetters[o.swizzle[std::min<u8>(i, o.size - 1)]];
    // ".xxxx" is written ".x": a scalar swizzle reads the same everywhere.
    const bool scalar =
        letters[1] == letters[3] && letters[2] == letters[3] && letters[0] == letters[3];
    text += '.';
    text.append(letters, scalar ? 1 : 4);
}

std::string render(const ArbEmitter::Operand& o) {
    std::string text;
    appendOperand(text, o);
    return text;
}

// Picks component i as a scalar. All four slots get the same source component, so the scalar can
// feed any write mask, and an index past the end takes the last component: component 2 of the
// scalar K0.x is again K0.x. Register, sign and temp number are kept.
ArbEmitter::Operand component(const ArbEmitter::Operand& o, u32 i) {
    ArbEmitter::Operand c = o;
    const u8 s = o.swizzle[std::min<u32>(i, o.size - 1u)];
    for (u8& slot : c.swizzle)
        slot = s;
    c.size = 1;
    return c;
}

// Costs no instruction: the sign travels with the operand until appendOperand() prints it.
// Negating twice restores the operand.
ArbEmitter::Operand negated(ArbEmitter::Operand o) {
    o.negate = !o.negate;
    return o;
}

// The write mask for the first size components: 3 gives ".xyz", while 4 needs no mask.
std::string maskOf(u32 size) {
    if (size >= 4) return "";
    std::string mask(".");
    return mask.append(ComponentLetters, size);
}

} // namespace

// Returns false in every case, so that a caller can report and leave in one statement. The message
// carries line, the source line that emitBody() last saw.
bool ArbEmitter::fail(const std::string& text) {
    errors->push_back({line, text});
    return false;
}

// ---- uniform leaves and registers ----

u32 ArbEmitter::leafRegisters(u32 typeId) const {
    // Registers a type fills as a uniform: a matrix takes one per column, a scalar or vector a
    // whole one, so an array of three float4x4 takes 12. loadUniform() uses this as the stride of
    // a dynamic index, so it must agree with the leaf.registers that collectLeaves() sets.
    const SpirvType& t = module->type(typeId);
    if (t.kind == SpirvMatrix) return t.count;
    if (t.kind == SpirvArray) return t.count * leafRegisters(t.element);
    if (t.kind == SpirvStruct) {
        u32 total = 0;
        for (const u32 member : t.members)
            total += leafRegisters(member);
        return total;
    }
    return 1;
}

// The uniform leaves below a type: one per matrix, vector or scalar.
u32 ArbEmitter::leafCount(u32 typeId) const {
    // Splits a type by the same rule as collectLeaves(). loadUniform() skips whole members with
    // this count and would land on a wrong leaf if the two differed.
    const SpirvType& t = module->type(typeId);
    if (t.kind == SpirvArray) return t.count * leafCount(t.element);
    if (t.kind != SpirvStruct) return 1;
    u32 total = 0;
    for (const u32 member : t.members)
        total += leafCount(member);
    return total;
}

// name and path are the leaf's so far; both are extended in place and restored.
void ArbEmitter::collectLeaves(u32 typeId, std::string& name, std::vector<u32>& path) {
    // Walks arrays and structures depth first and appends a leaf at each matrix, vector or scalar,
    // with a name such as lights[1].color. path holds the member and element numbers that lead to
    // it.
    const SpirvType& t = module->type(typeId);
    if (t.kind == SpirvArray || t.kind == SpirvStruct) {
        const u32 count = t.kind == SpirvArray ? t.count : static_cast<u32>(t.members.size());
        const size_t length = name.size();
        for (u32 i = 0; i < count; ++i) {
            path.push_back(i);
            if (t.kind == SpirvArray) {
                name += '[';
                name += std::to_string(i);
                name += ']';
                collectLeaves(t.element, name, path);
            } else {
                const auto member = module->memberNames.find({typeId, i});
                name += '.';
                if (member != module->memberNames.end()) name += member->second;
                collectLeaves(t.members[i], name, path);
            }
            name.resize(length);
            path.pop_back();
        }
        return;
    }
    Leaf leaf;
    leaf.name = name;
    leaf.path = path;
    leaf.registers = t.kind == SpirvMatrix ? t.count : 1;
    leaves.push_back(std::move(leaf));
}

// A leaf is referenced when an access chain reaches it; arrays are referenced whole so
// that they stay consecutive for relative addressing.
void ArbEmitter::markReferencedLeaves() {
    // Each prefix is the constant start of an access path and stands for all leaves below it. A
    // chain built on another chain is passed over, because the chain it starts from gives a prefix
    // that already covers it.
    std::vector<std::vector<u32>> prefixes;
    for (const SpirvInstruction& in : module->body) {
        const bool chain =
            in.opcode == spv::OpAccessChain || in.opcode == spv::OpInBoundsAccessChain;
        if (chain && !in.operands.empty() && in.operands[0] == uniformBlock) {
            std::vector<u32> prefix;
            u32 typeId = module->type(module->variableTypes.at(uniformBlock)).element;
            for (size_t i = 1; i < in.operands.size(); ++i) {
                const SpirvType& t = module->type(typeId);
                if ((t.kind != SpirvStruct && t.kind != SpirvArray) ||
                    !module->isConstant(in.operands[i]))
                    break;
                // Even a constant index stops here, which marks the whole array: reading a[2] of a
                // four-element array keeps all four elements in registers.
                if (t.kind == SpirvArray) break;
                const u32 index = module->constants.at(in.operands[i])[0];
                prefix.push_back(index);
                typeId = index < t.members.size() ? t.members[index] : 0;
            }
            prefixes.push_back(prefix);
        }
        if (in.opcode == spv::OpLoad && !in.operands.empty() && in.operands[0] == uniformBlock)
            prefixes.push_back({});
    }
    for (Leaf& leaf : leaves) {
        // The prefix is compared with the start of the path: {1} matches path {1, 2, 0}. If the
        // path is the shorter one, the lengths differ and std::equal answers false.
        for (const std::vector<u32>& prefix : prefixes)
            leaf.referenced = leaf.referenced ||
                              std::equal(prefix.begin(), prefix.end(), leaf.path.begin(),
                                         leaf.path.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 prefix.size(), leaf.path.size())));
    }
}

// Numbers the registers of referenced leaves without gaps: a float4x4 followed by a float4 takes 0
// to 3 and 4. Unreferenced leaves get none. Uniforms of the entry signature get registers as well,
// but recorded is false for them, so emit() does not list them in the table.
void ArbEmitter::assignRegisters() {
    const SpirvType& block =
        module->type(module->type(module->variableTypes.at(uniformBlock)).element);
    auto topName = [&](u32 member) {
        const auto it = module->memberNames.find(
            {module->type(module->variableTypes.at(uniformBlock)).element, member});
        return it == module->memberNames.end() ? std::string() : it->second;
    };
    auto isEntryUniform = [&](u32 member) {
        const std::string name = topName(member);
        return std::find(options->entryUniforms.begin(), options->entryUniforms.end(), name) !=
               options->entryUniforms.end();
    };
    // Recorded leaves first in declaration order, then the entry signature's uniforms.
    for (const bool entry : {false, true}) {
        for (u32 member = 0; member < block.members.size(); ++member) {
            if (isEntryUniform(member) != entry) continue;
            for (Leaf& leaf : leaves) {
                // path[0] is the block member the leaf belongs to; emit() starts each path with
                // it, so it exists even for a plain scalar uniform.
                if (leaf.path[0] != member || !leaf.referenced) continue;
                leaf.reg = localCount;
                leaf.recorded = !entry;
                localCount += leaf.registers;
            }
        }
    }
}

// Gives texture units in two rounds. Samplers with a TEXUNIT semantic take their number at once;
// the others wait until all of those are known, then take the lowest free unit. If an unmarked
// sampler is declared before one marked TEXUNIT0, the unmarked one gets unit 1.
void ArbEmitter::assignSamplers() {
    std::vector<u32> pending;
    std::vector<bool> taken(32, false);
    for (const u32 variable : module->variables) {
        const SpirvType& pointer = module->type(module->variableTypes.at(variable));
        if (pointer.storage != spv::StorageClassUniformConstant) continue;
        const SpirvType& t = module->type(pointer.element);
        if (t.kind != SpirvSampledImage) continue;
        const u32 dim = module->type(t.element).dim;
        const std::string name = module->name(variable);
        Sampler sampler;
        sampler.target = dim == spv::Dim1D     ? "1D"
                         : dim == spv::Dim3D   ? "3D"
                         : dim == spv::DimCube ? "CUBE"
                                               : "2D";
        if (std::find(options->rectSamplers.begin(), options->rectSamplers.end(), name) !=
            options->rectSamplers.end())
            sampler.target = "RECT";
        const auto [semantic, index] = splitSemantic(
            module->decorations.count(variable) ? module->decorations.at(variable).semantic : "");
        // A number of 32 or more is treated like a missing semantic, which also keeps the index
        // inside taken.
        if (semantic == "TEXUNIT" && index < taken.size()) {
            sampler.unit = index;
            taken[index] = true;
        } else {
            pending.push_back(variable);
        }
        samplers[variable] = sampler;
    }
    for (const u32 variable : pending) {
        const auto free = std::find(taken.begin(), taken.end(), false);
        samplers[variable].unit = static_cast<u32>(free - taken.begin());
        if (free != taken.end()) *free = true;
    }
}

// ---- operands and values ----

ArbEmitter::Operand ArbEmitter::temp(u32 size) {
    // Takes a register for a result of size components. This reference belongs to the current
    // instruction: emitBody() drops everything in fresh when the instruction is done, so a temp
    // lives on only where a value, an edge or block predicate, or outputComponents holds a
    // reference too.
    Operand o;
    o.temp = static_cast<int>(allocator.acquire());
    o.base = 'R';
    o.base += std::to_string(o.temp);
    fresh.push_back(static_cast<u32>(o.temp));
    o.size = static_cast<u8>(size);
    return o;
}

// Finds or adds a constant register. A single number is read through a one-component swizzle from
// wherever it already stands: 0.5 and then 2.0 share K0 as K0.x and K0.y. A vector is reused only
// when an earlier vector equals it as a whole.
ArbEmitter::Operand ArbEmitter::constant(const std::vector<float>& values) {
    Operand o;
    o.size = static_cast<u8>(values.size());
    // A scalar goes into any constant vector that holds it or has room for it.
    for (size_t k = 0; k < constantValues.size(); ++k) {
        std::vector<float>& slots = constantValues[k];
        if (values.size() == 1) {
            auto found = std::find(slots.begin(), slots.end(), values[0]);
            // An empty constantDecls entry marks a pool that still takes scalars. A closed vector
            // may lend a component it holds but gets no new one, as that would change the vector
            // later comparisons look for.
            if (found == slots.end() && slots.size() < 4 && constantDecls[k].empty()) {
                slots.push_back(values[0]);
                // push_back may move the storage, so the iterator is taken anew.
                found = slots.end() - 1;
            }
            if (found == slots.end()) continue;
            o.base = "K" + std::to_string(k);
            for (u8& s : o.swizzle)
                s = static_cast<u8>(found - slots.begin());
            return o;
        }
        if (slots == values && !constantDecls[k].empty()) {
            o.base = "K" + std::to_string(k);
            return o;
        }
    }
    o.base = "K" + std::to_string(constantValues.size());
    constantValues.push_back(values);
    // Vectors are closed at once; scalar pools are written out at the end.
    constantDecls.push_back(values.size() == 1 ? "" : "vector");
    for (u8& s : o.swizzle)
        s = values.size() == 1 ? 0 : s;
    return o;
}

// Looks up what a SPIR-V id stands for. Results are found in values; constants are turned into K
// registers on demand and are not stored there, so they need no release. An id that is neither
// gives an empty Value, whose operand has no register name.
ArbEmitter::Value ArbEmitter::valueOf(u32 id) {
    const auto it = values.find(id);
    if (it != values.end()) return it->second;
    Value value;
    if (!module->isConstant(id)) return value;
    const u32 typeId = module->constantTypes.at(id);
    const SpirvType& t = module->type(typeId);
    if (t.kind == SpirvMatrix || t.kind == SpirvStruct || t.kind == SpirvArray) {
        value.composite = true;
        const std::vector<u32>& parts = module->constants.at(id);
        for (size_t i = 0; i < parts.size() && module->compositeConstants.count(id); ++i)
            value.parts.push_back(valueOf(parts[i]));
        return value;
    }
    std::vector<float> components;
    for (u32 i = 0; i < module->componentCount(typeId); ++i)
        components.push_back(module->constantFloat(id, i));
    value.operand = constant(components);
    return value;
}

ArbEmitter::Operand ArbEmitter::operandOf(u32 id) {
    return valueOf(id).operand;
}

// Counts one reference for every place that reads a temp, so a matrix with two columns in one
// register counts it twice. releaseTemps() walks the same tree and must stay its mirror, or
// registers are lost or handed out while still read.
void ArbEmitter::retainTemps(const Value& value) {
    if (value.operand.temp >= 0) allocator.retain(static_cast<u32>(value.operand.temp));
    for (const Value& part : value.parts)
        retainTemps(part);
}

void ArbEmitter::releaseTemps(const Value& value) {
    if (value.operand.temp >= 0) allocator.release(static_cast<u32>(value.operand.temp));
    for (const Value& part : value.parts)
        releaseTemps(part);
}

// The value holds its own reference on every temp it reads; the caller's reference of a
// fresh temp is dropped here.
void ArbEmitter::define(u32 id, const Value& value) {
    retainTemps(value);
    values[id] = value;
}

// Frees the values that no later instruction reads, position being the one just finished. A result
// that is not used anywhere has no entry in lastUse and goes at once. Because this runs after the
// instruction, its sources still hold their registers while its destination is chosen, so the two
// do not share one.
void ArbEmitter::releaseDead(size_t position) {
    for (auto it = values.begin(); it != values.end();) {
        const auto use = lastUse.find(it->first);
        if (use == lastUse.end() || use->second <= position) {
            releaseTemps(it->second);
            it = values.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- instruction writing ----

void ArbEmitter::op(const char* opcode, const Operand& dst, std::initializer_list<Operand> sources,
                    const std::string& mask, bool saturate) {
    // Appends one line and keeps the statistics. A destination without a register name, as for
    // KIL, drops the comma before the first source: "KIL -K0.x;" against "MOV R0, R1;".
    code += opcode;
    code += saturate ? "_SAT " : " ";
    code += dst.base;
    code += mask;
    for (const Operand& source : sources) {
        if (!(dst.base.empty() && &source == sources.begin())) code += ", ";
        appendOperand(code, source);
    }
    code += ";\n";
    const std::string_view name = opcode;
    const bool texture = name == "TEX" || name == "TXP" || name == "TXB" || name == "KIL";
    if (!texture) {
        ++counts->aluInstructions;
        if (dst.temp >= 0) writtenThisPhase.push_back(dst.temp);
        return;
    }
    ++counts->texInstructions;
    // A lookup whose coordinate was computed in the current phase starts a new one.
    for (const Operand& source : sources) {
        // Example: a MUL writes R1 and a TEX reads R1 as its coordinate, so one more indirection
        // is counted and the list is emptied; a second TEX reading R1 adds none. The lookup's own
        // result belongs to the new phase, hence the push after the loop.
        if (source.temp >= 0 && std::find(writtenThisPhase.begin(), writtenThisPhase.end(),
                                          source.temp) != writtenThisPhase.end()) {
            ++counts->texIndirections;
            writtenThisPhase.clear();
            break;
        }
    }
    if (dst.temp >= 0) writtenThisPhase.push_back(dst.temp);
}

// Scalar instructions (RCP, RSQ, EX2, LG2, POW, SIN, COS) run once per component, or once
// when every component reads the same source components; the answer reads the results.
ArbEmitter::Operand ArbEmitter::scalarOp(const char* opcode, const Operand& dst, const Operand& a,
                                         const Operand* b) {
    // For a float3 whose components all read K0.x, RCP is written once into x and the answer reads
    // x three times; three different components give three instructions masked .x, .y and .z.
    bool splat = true;
    for (u32 i = 1; i < dst.size; ++i)
        splat = splat && component(a, i).swizzle[0] == component(a, 0).swizzle[0] &&
                (b == nullptr || component(*b, i).swizzle[0] == component(*b, 0).swizzle[0]);
    const u32 count = splat ? 1 : dst.size;
    // dst must not be a register that a or b reads: with several instructions, the first would
    // overwrite what the next one needs. The callers pass a fresh temp.
    for (u32 i = 0; i < count; ++i) {
        const std::string mask = std::string(".") + ComponentLetters[i];
        if (b != nullptr)
            op(opcode, dst, {component(a, i), component(*b, i)}, mask);
        else
            op(opcode, dst, {component(a, i)}, mask);
    }
    if (!splat) return dst;
    Operand result = component(dst, 0);
    result.size = dst.size;
    return result;
}

// The last instruction written, when it wrote exactly the value o of size components into
// a temp that no other value shares and that the SPIR-V value id does not outlive: such an
// instruction can take a saturation or become a MAD instead of feeding another one.
std::string* ArbEmitter::foldableLastLine(const Operand& o, u32 id) {
    // On success the line is taken out of code and handed over in lastLine, so the caller has to
    // append it again, changed or not. On null, code is as it was.
    bool identity = o.temp >= 0 && !o.negate;
    for (u8 i = 0; i < o.size; ++i)
        identity = identity && o.swizzle[i] == i;
    const auto use = lastUse.find(id);
    // One reference means that no other value reads the temp, and a last use at or before position
    // means that the value ends with the current instruction; otherwise the changed result would
    // be seen elsewhere.
    if (!identity || allocator.referenceCount(static_cast<u32>(o.temp)) != 1 ||
        use == lastUse.end() || use->second > position || code.empty())
        return nullptr;
    // size() - 2 steps over the final newline to find the one before it. With a single line rfind
    // gives npos, and npos + 1 is 0, the start of code.
    const size_t start = code.rfind('\n', code.size() - 2) + 1;
    lastLine = code.substr(start);
    code.resize(start);
    const size_t space = lastLine.find(' ');
    const size_t comma = lastLine.find(',');
    // The destination must read exactly like the whole value, R3.xyz for three components. A line
    // that wrote just one component of several does not match and is put back.
    if (space == std::string::npos || comma == std::string::npos ||
        lastLine.substr(space + 1, comma - space - 1) != o.base + maskOf(o.size)) {
        code += lastLine;
        return nullptr;
    }
    return &lastLine;
}

// When the instructions that made value id are the last ones written, wrote its temp only
// within its components and never read it, they write the output register instead and the
// copy is saved (output registers cannot be read).
bool ArbEmitter::writeInto(const std::string& binding, u32 id) {
    // Example: "TEX R0, fragment.texcoord[0], texture[0], 2D;" before a store to result.color
    // becomes a TEX into result.color, and no MOV is written. When the answer is false code is
    // unchanged, since the new text is built apart in rewritten.
    const Operand o = operandOf(id);
    bool identity = o.temp >= 0 && !o.negate;
    for (u8 i = 0; i < o.size; ++i)
        identity = identity && o.swizzle[i] == i;
    const auto range = definitionCode.find(id);
    const auto use = lastUse.find(id);
    // The value's code must reach to the end of code, so that no line written since can read the
    // temp, and it must not be empty, as it is for a value that is only a swizzle of another one.
    if (!identity || allocator.referenceCount(static_cast<u32>(o.temp)) != 1 ||
        use == lastUse.end() || use->second > position || range == definitionCode.end() ||
        range->second.second != code.size() || range->second.first == code.size())
        return false;
    std::string rewritten;
    for (size_t at = range->second.first; at < code.size();) {
        const size_t end = code.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string text = code.substr(at, end + 1 - at);
        at = end + 1;
        const size_t space = text.find(' ');
        const size_t comma = text.find(',');
        // One line that reads the temp, such as the MAD after the MUL in a matrix product, rules
        // the rewrite out for the whole range.
        if (space == std::string::npos || comma == std::string::npos ||
            readsRegister(text.substr(comma), o.base))
            return false;
        const size_t dst = space + 1;
        const size_t maskStart = dst + o.base.size();
        // The name has to end at the comma or at the mask, so that R1 does not match R12.xyz.
        const bool ours = comma >= maskStart && text.compare(dst, o.base.size(), o.base) == 0 &&
                          (comma == maskStart || text[maskStart] == '.');
        if (!ours) {
            rewritten += text; // an intermediate in another register
            continue;
        }
        const std::string letters(ComponentLetters, o.size);
        // A line without a mask writes four components, so the value must have four. With a mask,
        // the first character outside the value's letters has to be the comma: .xy passes for a
        // float3, .w does not.
        const bool within = comma == maskStart
                                ? o.size == 4
                                : text.find_first_not_of(letters, maskStart + 1) == comma;
        if (!within) return false;
        rewritten += text.substr(0, dst) + binding + text.substr(dst + o.base.size());
    }
    code.replace(range->second.first, std::string::npos, rewritten);
    return true;
}

// Whether instruction sources name register (as "R3", not "R31").
bool ArbEmitter::readsRegister(const std::string& sources, const std::string& name) {
    // The search goes on after a near miss: in ", R31, R3" the first hit is followed by a digit,
    // the second is the register itself.
    for (size_t at = sources.find(name); at != std::string::npos; at = sources.find(name, at + 1)) {
        const char before = at > 0 ? sources[at - 1] : ' ';
        const char after = at + name.size() < sources.size() ? sources[at + name.size()] : ' ';
        if (!std::isalnum(static_cast<unsigned char>(before)) &&
            !std::isdigit(static_cast<unsigned char>(after)))
            return true;
    }
    return false;
}

// x * y + c (or - c, or c - x * y) in one MAD when x * y was the instruction just written.
bool ArbEmitter::fuseMultiplyAdd(const SpirvInstruction& in, Operand& result) {
    // Tries the left operand, then the right one, as the product. When neither fits, code is
    // unchanged and the caller writes a plain ADD or SUB.
    const bool subtract = in.opcode == spv::OpFSub;
    for (u32 side = 0; side < 2; ++side) {
        const Operand product = operandOf(in.operands[side]);
        const Operand other = operandOf(in.operands[1 - side]);
        // Equal registers are left alone: for p + p the MAD would read the very register whose MUL
        // it has replaced.
        if (product.size != module->componentCount(in.resultType) || other.base == product.base)
            continue;
        std::string* line = foldableLastLine(product, in.operands[side]);
        if (line == nullptr) continue;
        // Comparing the blank too keeps MUL_SAT from matching, since its clamp has to happen
        // before the addition. The line was taken out by foldableLastLine() and has to go back.
        if (line->compare(0, 4, "MUL ") != 0) {
            code += *line;
            continue;
        }
        // "MUL d, x, y;\n" -> "MAD d, x, y, c;\n", negating c or x for a subtraction.
        std::string text = "MAD " + line->substr(4, line->size() - 6);
        // c - x * y becomes (-x) * y + c. The sign goes on the first source, or comes off if there
        // is one: "-R2.x, K0.x" turns into "R2.x, K0.x".
        if (subtract && side == 1) {
            const size_t x = text.find(", ") + 2;
            if (text[x] == '-')
                text.erase(x, 1);
            else
                text.insert(x, "-");
        }
        text += ", " + render(subtract && side == 0 ? negated(other) : other) + ";\n";
        // The rewritten line now makes this value, so its code begins there; emitBody() reads
        // foldedFrom when it records the range for writeInto(). The MAD keeps the MUL's temp,
        // which define() then counts for the new value.
        foldedFrom = code.size();
        code += text;
        result = product;
        return true;
    }
    return false;
}

// The result is as wide as the wider operand; a scalar operand is repeated by its one-component
// swizzle.
ArbEmitter::Operand ArbEmitter::binary(const char* opcode, const Operand& a, const Operand& b) {
    Operand dst = temp(std::max(a.size, b.size));
    op(opcode, dst, {a, b}, maskOf(dst.size));
    return dst;
}

// Clamps to 0..1. id is the SPIR-V value that a holds; with 0 no earlier line is changed, because
// its lifetime cannot be looked up.
ArbEmitter::Operand ArbEmitter::saturate(const Operand& a, u32 id) {
    if (options->fragment && id != 0) {
        std::string* line = foldableLastLine(a, id);
        if (line != nullptr) {
            const size_t space = line->find(' ');
            // A line that already clamps is put back as it is; otherwise "MUL R1" turns into
            // "MUL_SAT R1".
            const bool saturated = space >= 4 && line->compare(space - 4, 4, "_SAT") == 0;
            foldedFrom = code.size();
            code += saturated ? *line : line->insert(space, "_SAT");
            return a;
        }
    }
    Operand dst = temp(a.size);
    if (options->fragment) {
        op("MOV", dst, {a}, maskOf(dst.size), true);
    } else {
        // Vertex programs have no _SAT, so -0.5 is raised to 0 by MAX and 1.5 lowered to 1 by MIN.
        op("MAX", dst, {a, scalarConstant(0.0f)}, maskOf(dst.size));
        op("MIN", dst, {dst, scalarConstant(1.0f)}, maskOf(dst.size));
        dst.size = a.size;
    }
    return dst;
}

// predicate (0 or 1 per component) ? a : b
ArbEmitter::Operand ArbEmitter::select(const Operand& predicate, const Operand& a,
                                       const Operand& b) {
    // An empty predicate means true on all paths, here and in the other predicate methods, and
    // costs no instruction.
    if (predicate.base.empty()) return a;
    Operand dst = temp(std::max(a.size, b.size));
    if (options->fragment) {
        // CMP takes its second source where the first is below zero: predicate 1 gives -1 and
        // picks a, predicate 0 picks b.
        op("CMP", dst, {negated(predicate), a, b}, maskOf(dst.size));
    } else {
        // Vertex programs lack CMP, so predicate * (a - b) + b is computed: for a = 5 and b = 2 it
        // gives 5 at 1 and 2 at 0.
        Operand difference = temp(dst.size);
        op("SUB", difference, {a, b}, maskOf(dst.size));
        op("MAD", dst, {predicate, difference, b}, maskOf(dst.size));
    }
    return dst;
}

ArbEmitter::Value ArbEmitter::selectValue(const Operand& predicate, const Value& a,
                                          const Value& b) {
    Value result;
    result.composite = a.composite;
    if (!a.composite) {
        result.operand = select(predicate, a.operand, b.operand);
        return result;
    }
    for (size_t i = 0; i < a.parts.size() && i < b.parts.size(); ++i)
        result.parts.push_back(selectValue(predicate, a.parts[i], b.parts[i]));
    return result;
}

// SGE holds in both directions only for equal numbers: 2 and 2 give 1 * 1, 2 and 3 give 0 * 1.
ArbEmitter::Operand ArbEmitter::equals(const Operand& a, const Operand& b) {
    const Operand upper = binary("SGE", a, b);
    return binary("MUL", upper, binary("SGE", b, a));
}

ArbEmitter::Operand ArbEmitter::andPredicates(const Operand& a, const Operand& b) {
    if (a.base.empty()) return b;
    if (b.base.empty()) return a;
    return binary("MUL", a, b);
}

// Computes 1 - a. The opposite of the empty predicate has to be a real operand, the constant 0.
ArbEmitter::Operand ArbEmitter::notPredicate(const Operand& a) {
    if (a.base.empty()) return scalarConstant(0.0f);
    return binary("ADD", negated(a), scalarConstant(1.0f));
}

ArbEmitter::Operand ArbEmitter::dot(const Operand& a, const Operand& b) {
    Operand dst = temp(1);
    dotInto(dst, 0, a, b);
    return component(dst, 0);
}

// Writes one component of dst and leaves the others alone, so that a vector times a matrix can
// fill a register dot by dot.
void ArbEmitter::dotInto(const Operand& dst, u32 index, const Operand& a, const Operand& b) {
    const std::string mask = std::string(".") + ComponentLetters[index];
    if (a.size == 4)
        op("DP4", dst, {a, b}, mask);
    else if (a.size == 3)
        op("DP3", dst, {a, b}, mask);
    else if (a.size == 1)
        op("MUL", dst, {a, b}, mask);
    else {
        // ARB programs have no two-component dot product, so the y product goes first and the x
        // product is added to it: (1, 2) and (3, 4) give 8, then 1 * 3 + 8 = 11. dst must
        // therefore not be one of the sources.
        op("MUL", dst, {component(a, 1), component(b, 1)}, mask);
        op("MAD", dst, {component(a, 0), component(b, 0), component(dst, index)}, mask);
    }
}

// Gathers components; when they all read one register unnegated they become one swizzle.
ArbEmitter::Operand ArbEmitter::vectorFromComponents(const std::vector<Operand>& components) {
    // Each entry is a scalar whose swizzle[0] names the source component, and the four slots allow
    // at most four. y and x of R1 become R1.yxxx without any instruction; the new operand keeps
    // the temp number, so define() counts a further reference on R1.
    bool same = true;
    for (const Operand& c : components)
        same = same && c.base == components[0].base && c.negate == components[0].negate;
    if (same && !components.empty()) {
        Operand o = components[0];
        o.size = static_cast<u8>(components.size());
        for (size_t i = 0; i < 4; ++i)
            o.swizzle[i] = components[std::min(i, components.size() - 1)].swizzle[0];
        return o;
    }
    // One MOV per source register, writing the positions it fills.
    Operand dst = temp(static_cast<u32>(components.size()));
    // done marks positions already written. R1.x, R1.y, K0.x, K0.x give two lines: a MOV from R1
    // into .xy and a MOV from K0 into .zw.
    std::vector<bool> done(components.size(), false);
    for (size_t i = 0; i < components.size(); ++i) {
        if (done[i]) continue;
        Operand source = components[i];
        source.size = 4;
        std::string mask = ".";
        for (size_t j = i; j < components.size(); ++j) {
            if (done[j] || components[j].base != components[i].base ||
                components[j].negate != components[i].negate)
                continue;
            done[j] = true;
            mask += ComponentLetters[j];
            source.swizzle[j] = components[j].swizzle[0];
        }
        // Positions outside the mask are not written; giving them a component that is read anyway
        // lets a one-component source print as ".x".
        for (size_t j = 0; j < 4; ++j)
            if (mask.find(ComponentLetters[j]) == std::string::npos)
                source.swizzle[j] = source.swizzle[i];
        op("MOV", dst, {source}, mask);
    }
    return dst;
}

// ---- loads, stores and lookups ----

ArbEmitter::Value ArbEmitter::uniformValue(u32 typeId, u32 reg) {
    const SpirvType& t = module->type(typeId);
    Value value;
    if (t.kind == SpirvMatrix) {
        value.composite = true;
        for (u32 i = 0; i < t.count; ++i) {
            Value column;
            column.operand.base = "c[" + std::to_string(reg + i) + "]";
            column.operand.size = static_cast<u8>(module->componentCount(t.element));
            value.parts.push_back(column);
        }
        return value;
    }
    value.operand.base = "c[" + std::to_string(reg) + "]";
    value.operand.size = static_cast<u8>(module->componentCount(typeId));
    return value;
}

// Resolves an access path in three steps: structures and arrays lead to a leaf, a matrix index
// adds a column and a last index picks a component. In a block of float4 a, float4x4 m[2], float4
// b, the path to m[1] skips one leaf for a and one for m[0], which gives leaf 2.
bool ArbEmitter::loadUniform(const Chain& chain, Value& value) {
    u32 typeId = module->type(module->variableTypes.at(uniformBlock)).element;
    u32 leaf = 0; // leaves come in the order of a walk over the block's type
    u32 dynamicIndex = 0;
    u32 stride = 0;
    size_t i = 0;
    for (; i < chain.indices.size(); ++i) {
        const SpirvType& t = module->type(typeId);
        if (t.kind != SpirvStruct && t.kind != SpirvArray) break;
        const u32 index = chain.indices[i];
        u32 at = 0;
        if (!module->isConstant(index)) {
            // One dynamic index per path can be handled, and only into an array, because there is
            // one address and one stride. SPIR-V ids are not 0, so 0 means none so far.
            if (t.kind != SpirvArray || dynamicIndex != 0)
                return fail("unsupported dynamic indexing of a uniform");
            if (options->fragment)
                return fail("dynamic indexing of an array is not supported in fragment programs");
            // at stays 0, so the walk goes on through element 0 and its base register; the address
            // adds the rest at run time. This relies on markReferencedLeaves() keeping arrays
            // whole.
            dynamicIndex = index;
            stride = leafRegisters(t.element);
        } else {
            at = module->constants.at(index)[0];
        }
        const u32 count = t.kind == SpirvArray ? t.count : static_cast<u32>(t.members.size());
        if (at >= count) return fail("uniform index out of range");
        if (t.kind == SpirvArray) {
            leaf += at * leafCount(t.element);
            typeId = t.element;
        } else {
            for (u32 m = 0; m < at; ++m)
                leaf += leafCount(t.members[m]);
            typeId = t.members[at];
        }
    }
    const SpirvTypeKind kind = module->type(typeId).kind;
    if (kind == SpirvStruct || kind == SpirvArray || leaf >= leaves.size())
        return fail("loading a whole uniform structure or array is not supported");
    u32 reg = leaves[leaf].reg;
    const SpirvType& leafType = module->type(typeId);
    u32 componentIndex = 4;
    // Column k of a matrix is k registers after its first. The index is consumed here, so that a
    // following one is taken as the component.
    if (i < chain.indices.size() && leafType.kind == SpirvMatrix) {
        if (!module->isConstant(chain.indices[i]))
            return fail("dynamic indexing of a matrix is not supported");
        reg += module->constants.at(chain.indices[i++])[0];
        typeId = leafType.element;
    }
    if (i < chain.indices.size()) {
        if (!module->isConstant(chain.indices[i]))
            return fail("dynamic indexing of a vector is not supported");
        componentIndex = module->constants.at(chain.indices[i])[0];
    }
    value = uniformValue(typeId, reg);
    if (componentIndex < 4) value.operand = component(value.operand, componentIndex);
    if (dynamicIndex == 0) return true;
    // Relative addressing: A0.x = index * stride + base, then copy out before the next ARL.
    usesAddress = true;
    Operand address = temp(1);
    op("MAD", address,
       {component(operandOf(dynamicIndex), 0), scalarConstant(static_cast<float>(stride)),
        scalarConstant(static_cast<float>(reg))},
       ".x");
    // This line bypasses op(), so it is counted by hand.
    code += "ARL A0.x, " + render(component(address, 0)) + ";\n";
    ++counts->aluInstructions;
    auto relocate = [&](Value& part, u32 offset) {
        Operand copy = temp(part.operand.size);
        Operand source = part.operand;
        source.base =
            "c[A0.x" + (offset == 0 ? std::string() : " + " + std::to_string(offset)) + "]";
        op("MOV", copy, {source}, maskOf(copy.size));
        copy.swizzle[0] = 0;
        copy.size = part.operand.size;
        if (part.operand.size == 1) {
            copy = component(copy, 0);
        }
        part.operand = copy;
    };
    if (value.composite) {
        for (u32 k = 0; k < value.parts.size(); ++k)
            relocate(value.parts[k], k);
    } else {
        // A single component keeps its swizzle on the source and lands in x.
        if (value.operand.size == 1) {
            Operand copy = temp(1);
            Operand source = value.operand;
            source.base = "c[A0.x]";
            op("MOV", copy, {source}, ".x");
            value.operand = component(copy, 0);
        } else {
            relocate(value, 0);
        }
    }
    return true;
}

// An input variable of the given type, or the part of it that the constant indices name:
// an array takes one binding per element, numbered on from its semantic.
bool ArbEmitter::loadInput(u32 type, const SpirvDecorations& decorations,
                           const std::vector<u32>& indices, Value& value) {
    const SpirvType& t = module->type(type);
    const bool array = t.kind == SpirvArray;
    if (array && indices.empty()) {
        value.composite = true;
        value.parts.resize(t.count);
        for (u32 k = 0; k < t.count; ++k)
            if (!loadInput(type, decorations, {k}, value.parts[k])) return false;
        return true;
    }
    if (array && indices[0] >= t.count) return fail("an input array is indexed past its end");
    // Both numbers are added to the semantic's own: TEXCOORD2 with arrayElement 1 and index 1
    // gives TEXCOORD4.
    const u32 element = decorations.arrayElement + (array ? indices[0] : 0);
    const std::string semantic = elementSemantic(decorations.semantic, element);
    const std::string binding = inputBinding(options->fragment, semantic, decorations.builtIn);
    if (binding.empty()) return fail("unsupported input semantic \"" + semantic + "\"");
    // Nothing is copied: the binding's name is the operand's register, and instructions read the
    // input directly.
    value.operand.base = binding;
    value.operand.size = static_cast<u8>(module->componentCount(array ? t.element : type));
    const size_t first = array ? 1 : 0;
    if (indices.size() > first) value.operand = component(value.operand, indices[first]);
    return true;
}

// Only dynamically indexed uniforms write code here; otherwise the new value just names where the
// data is.
bool ArbEmitter::emitLoad(const SpirvInstruction& in) {
    const u32 pointer = in.operands[0];
    Chain chain;
    if (chains.count(pointer))
        chain = chains.at(pointer);
    else
        chain.variable = pointer;
    if (!module->variableTypes.count(chain.variable))
        return fail("unsupported use of a local variable");
    const SpirvType& pointerType = module->type(module->variableTypes.at(chain.variable));
    Value value;
    if (chain.variable == uniformBlock) {
        if (!loadUniform(chain, value)) return false;
    } else if (pointerType.storage == spv::StorageClassUniformConstant) {
        chains[in.result] = chain; // the sampler, looked up by the sample instruction
        return true;
    } else if (pointerType.storage == spv::StorageClassInput) {
        const SpirvDecorations decorations = module->decorations.count(chain.variable)
                                                 ? module->decorations.at(chain.variable)
                                                 : SpirvDecorations();
        std::vector<u32> indices;
        for (const u32 index : chain.indices) {
            if (!module->isConstant(index))
                return fail("dynamic indexing of an input is not supported");
            indices.push_back(module->constants.at(index)[0]);
        }
        if (!loadInput(pointerType.element, decorations, indices, value)) return false;
    } else {
        return fail("unsupported use of a variable");
    }
    define(in.result, value);
    return true;
}

// Checks a store and passes it to storeOutput(), which writes it. The indices must be constants
// because an output register's number is part of its name.
bool ArbEmitter::emitStore(const SpirvInstruction& in, u32 block) {
    Chain chain;
    if (chains.count(in.operands[0]))
        chain = chains.at(in.operands[0]);
    else
        chain.variable = in.operands[0];
    const auto pointerType = module->variableTypes.find(chain.variable);
    if (pointerType == module->variableTypes.end() ||
        module->type(pointerType->second).storage != spv::StorageClassOutput)
        return fail("unsupported use of a local variable");
    OutputStore store;
    store.decorations = module->decorations.count(chain.variable)
                            ? module->decorations.at(chain.variable)
                            : SpirvDecorations();
    for (const u32 index : chain.indices) {
        if (!module->isConstant(index))
            return fail("dynamic indexing of an output is not supported");
        store.indices.push_back(module->constants.at(index)[0]);
    }
    const SpirvType& outputType = module->type(module->type(pointerType->second).element);
    store.array = outputType.kind == SpirvArray;
    store.count = outputType.count;
    // emitBody() counted the stores to this variable beforehand. After the last one, no further
    // store to it can need the old contents, so storeOutput() may skip its record of them and
    // write straight into the output.
    store.last = --outputStoresLeft[chain.variable] == 0;
    if (!store.array || !store.indices.empty()) return storeOutput(store, in.operands[1], block);
    // A whole array (an output parameter of the entry function) is stored element by
    // element, as if each element were a parameter of its own.
    const u32 id = in.operands[1];
    const Value whole = valueOf(id);
    if (!whole.composite || whole.parts.size() != outputType.count)
        return fail("unsupported output type");
    // The elements of an array built here live on to this store (see emitBody) and are
    // stored through their own ids; the array itself dies here and lets go of them first.
    const SpirvInstruction* constructed = arrayConstruct(id);
    const auto held = values.find(id);
    const auto use = lastUse.find(id);
    // Without this release each element's temp would have two readers, the array and the element's
    // own id, and writeInto() would refuse it. whole is a copy, so its parts stay usable after the
    // erase.
    if (constructed && held != values.end() && use != lastUse.end() && use->second <= position) {
        releaseTemps(held->second);
        values.erase(held);
    }
    for (u32 k = 0; k < outputType.count; ++k) {
        store.indices = {k};
        store.part = &whole.parts[k];
        if (!storeOutput(store, constructed ? constructed->operands[k] : 0, block)) return false;
    }
    return true;
}

// The instruction that built array id from its elements, if one did.
const SpirvInstruction* ArbEmitter::arrayConstruct(u32 id) const {
    // The first pass of emitBody() fills definitions. A later pass asks here to prolong the
    // elements' lives, and emitStore() asks again and depends on the same answer.
    const auto made = definitions.find(id);
    if (made == definitions.end() || made->second->opcode != spv::OpCompositeConstruct)
        return nullptr;
    return module->type(made->second->resultType).kind == SpirvArray ? made->second : nullptr;
}

// One store into an output binding: id is the value stored, or (0) store.part holds it.
bool ArbEmitter::storeOutput(const OutputStore& store, u32 id, u32 block) {
    const std::vector<u32>& indices = store.indices;
    const size_t arrayIndices = store.array ? 1 : 0;
    if (indices.size() < arrayIndices) return fail("unsupported output type");
    if (arrayIndices != 0 && indices[0] >= store.count)
        return fail("an output array is indexed past its end");
    const std::string semantic =
        elementSemantic(store.decorations.semantic,
                        store.decorations.arrayElement + (arrayIndices != 0 ? indices[0] : 0));
    const std::string binding =
        outputBinding(options->fragment, semantic, store.decorations.builtIn);
    if (binding.empty()) return fail("unsupported output semantic \"" + semantic + "\"");
    const Value value = id != 0 ? valueOf(id) : *store.part;
    if (value.composite) return fail("unsupported output type");
    std::vector<u32> slots; // the output components written, in the value's order
    // ARB fragment programs take the depth from z, so a scalar stored there is written with the
    // mask ".z".
    for (u32 k = 0; k < value.operand.size; ++k)
        slots.push_back(binding == "result.depth" ? 2 : k);
    if (indices.size() > arrayIndices) slots = {indices[arrayIndices] & 3};
    // The operands last recorded for the four components of this binding; an empty base means
    // none.
    std::array<Operand, 4>& known = outputComponents[binding];
    Operand written = value.operand;
    const Operand& predicate = blockPredicates[block];
    if (!predicate.base.empty()) {
        // Where the predicate fails the output keeps what was written before; a component
        // not written before is undefined there, so the new value serves as well.
        std::vector<Operand> before;
        for (u32 k = 0; k < slots.size(); ++k)
            before.push_back(known[slots[k]].base.empty() ? component(written, k)
                                                          : known[slots[k]]);
        // For a colour set to a and then, under p, to b, the second store writes select(p, b, a),
        // which is a where p is 0.
        written = select(predicate, written, vectorFromComponents(before));
    }
    Operand dst;
    dst.base = binding;
    std::string mask = ".";
    for (const u32 slot : slots)
        mask += ComponentLetters[slot];
    const bool whole = indices.size() == arrayIndices && binding != "result.depth";
    // Writing straight into the output needs all of this: no later store that must know the value,
    // the value's own component letters as the mask, an id whose code was recorded, and no
    // predicate.
    if (!(store.last && whole && id != 0 && predicate.base.empty() && writeInto(binding, id)))
        op("MOV", dst, {written}, mask == ".xyzw" ? "" : mask);
    // Output registers cannot be read: a later write under a predicate needs these values.
    if (store.last) return true;
    // The record holds its own reference on each temp, so the contents can be read after the
    // SPIR-V value has ended; what it replaces is given back.
    for (u32 k = 0; k < slots.size(); ++k) {
        Operand& slot = known[slots[k]];
        if (slot.temp >= 0) allocator.release(static_cast<u32>(slot.temp));
        slot = component(written, k);
        if (slot.temp >= 0) allocator.retain(static_cast<u32>(slot.temp));
    }
    return true;
}

bool ArbEmitter::emitImageSample(const SpirvInstruction& in) {
    if (!options->fragment) return fail("texture lookups are not supported in vertex programs");
    // A sampler has no value of its own: emitLoad() noted its chain under the loaded id, which
    // leads to the variable and so to unit and target.
    const auto image = chains.find(in.operands[0]);
    if (image == chains.end() || !samplers.count(image->second.variable))
        return fail("unsupported sampler use");
    const Sampler& sampler = samplers.at(image->second.variable);
    Operand coordinate = operandOf(in.operands[1]);
    const u32 mask = in.operands.size() > 2 ? in.operands[2] : 0;
    std::string opcode = "TEX";
    std::string target = sampler.target;
    if (in.opcode == spv::OpImageSampleProjImplicitLod) {
        // TXP divides by w. A 2D lookup with (s, t, q) thus reads .xyzz, with q in the last place;
        // for 1D, q is the second component.
        opcode = "TXP";
        const u8 q = static_cast<u8>(coordinate.size >= 3 && target != "1D"
                                         ? (target == "3D" || target == "CUBE" ? 3 : 2)
                                         : 1);
        coordinate = vectorFromComponents({component(coordinate, 0), component(coordinate, 1),
                                           component(coordinate, q), component(coordinate, q)});
    } else if (in.opcode == spv::OpImageSampleImplicitLod && (mask & spv::ImageOperandsBiasMask)) {
        // TXB expects the bias in w, after three coordinates; a shorter coordinate repeats its
        // last component there.
        opcode = "TXB";
        std::vector<Operand> parts;
        for (u32 i = 0; i < 3; ++i)
            parts.push_back(component(coordinate, i));
        parts.push_back(component(operandOf(in.operands[3]), 0));
        coordinate = vectorFromComponents(parts);
    } else if (in.opcode == spv::OpImageSampleExplicitLod && (mask & spv::ImageOperandsGradMask)) {
        // The pre-pass's marked shadow compare: the reference in dx.x, the divisor in dy.x.
        const u32 dx = in.operands[3];
        const u32 dy = in.operands[4];
        const auto dxDefinition = definitions.find(dx);
        const bool marked =
            (module->isConstant(dx) && module->constantFloat(dx, 1) == ShadowLookupMarker) ||
            (dxDefinition != definitions.end() &&
             dxDefinition->second->opcode == spv::OpCompositeConstruct &&
             dxDefinition->second->operands.size() == 2 &&
             module->isConstant(dxDefinition->second->operands[1]) &&
             module->constantFloat(dxDefinition->second->operands[1], 0) == ShadowLookupMarker);
        if (!marked || target != "2D") return fail("gradient texture lookups are not supported");
        // The marker in dy means that there is no divisor: TEX does not use w, and the reference
        // merely fills it.
        const bool plain =
            module->isConstant(dy) && module->constantFloat(dy, 1) == ShadowLookupMarker;
        const Operand reference = component(operandOf(dx), 0);
        const Operand divisor = plain ? reference : component(operandOf(dy), 0);
        coordinate = vectorFromComponents(
            {component(coordinate, 0), component(coordinate, 1), reference, divisor});
        opcode = plain ? "TEX" : "TXP";
        target = "SHADOW2D";
        usesShadow = true;
    } else if (in.opcode != spv::OpImageSampleImplicitLod) {
        return fail("unsupported texture lookup");
    }
    Operand dst = temp(4);
    // Unit and target are printed as if they were one more source: "TEX R0, R1, texture[0], 2D;".
    Operand unit;
    unit.base = "texture[" + std::to_string(sampler.unit) + "], " + target;
    op(opcode.c_str(), dst, {coordinate, unit});
    Value value;
    value.operand = dst;
    define(in.result, value);
    return true;
}

// sin or cos of every component: the argument is reduced to [-pi, pi) and a Taylor
// polynomial in t^2 follows (vertex programs have no SIN or COS).
ArbEmitter::Operand ArbEmitter::sine(const Operand& x, bool cosine) {
    const float pi = 3.14159265358979f;
    Operand dst = temp(x.size);
    if (options->fragment) {
        // scalarOp() may answer a one-component swizzle of dst, so its answer is returned, not dst
        // itself.
        return scalarOp(cosine ? "COS" : "SIN", dst, x);
    }
    const std::string m = maskOf(x.size);
    Operand t = temp(x.size);
    // x is turned into whole turns, x / (2 pi) + 0.5, whose fraction less 0.5 lies in [-0.5, 0.5).
    // cos x is sin(x + pi / 2), a quarter turn more, hence 0.75. For cos 0: 0.75, then 0.25, then
    // pi / 2, whose sine is 1.
    op("MAD", t, {x, scalarConstant(0.5f / pi), scalarConstant(cosine ? 0.75f : 0.5f)}, m);
    op("FRC", t, {t}, m);
    op("ADD", t, {t, scalarConstant(-0.5f)}, m);
    op("MUL", t, {t, scalarConstant(2.0f * pi)}, m);
    Operand s = temp(x.size);
    op("MUL", s, {t, t}, m);
    // sin t = t * (1 - s/3! + s^2/5! - ...), Horner from the highest term.
    float coefficient = 1.0f;
    std::vector<float> coefficients;
    // Dividing by -(2 * 3), -(4 * 5) and so on gives 1, -1/6, 1/120, up to the ninth coefficient,
    // that of t^17.
    for (int k = 0; k <= 8; ++k) {
        coefficients.push_back(coefficient);
        coefficient /= -static_cast<float>((2 * k + 2) * (2 * k + 3));
    }
    op("MOV", dst, {scalarConstant(coefficients.back())}, m);
    for (int k = static_cast<int>(coefficients.size()) - 2; k >= 0; --k)
        op("MAD", dst, {dst, s, scalarConstant(coefficients[static_cast<size_t>(k)])}, m);
    op("MUL", dst, {dst, t}, m);
    return dst;
}

// operands[0] is the imported instruction set, operands[1] the function's number, and the
// arguments follow, collected in a. Integer forms share the float code, as integers are held as
// floats. The caller defines the result.
bool ArbEmitter::emitExtended(const SpirvInstruction& in, Value& result) {
    if (in.operands[0] != module->glslStd450) return fail("unsupported extended instruction");
    const u32 size = module->componentCount(in.resultType);
    std::vector<Operand> a;
    for (size_t i = 2; i < in.operands.size(); ++i)
        a.push_back(operandOf(in.operands[i]));
    auto unary = [&](const char* opcode) {
        Operand dst = temp(size);
        op(opcode, dst, {a[0]}, maskOf(size));
        return dst;
    };
    auto perComponent = [&](const char* opcode, const Operand& x, const Operand* y = nullptr) {
        return scalarOp(opcode, temp(size), x, y);
    };
    Operand& r = result.operand;
    switch (in.operands[1]) {
    case GLSLstd450FAbs:
    case GLSLstd450SAbs:
        r = unary("ABS");
        break;
    case GLSLstd450Floor:
        r = unary("FLR");
        break;
    case GLSLstd450Fract:
        r = unary("FRC");
        break;
    case GLSLstd450Ceil: {
        Operand f = temp(size);
        // ceil(x) is -floor(-x): 1.2 gives -floor(-1.2) = 2. The outer sign costs nothing.
        op("FLR", f, {negated(a[0])}, maskOf(size));
        r = negated(f);
        break;
    }
    case GLSLstd450Round:
        r = binary("ADD", a[0], scalarConstant(0.5f));
        op("FLR", r, {r}, maskOf(size));
        break;
    case GLSLstd450Trunc: {
        // Rounds the magnitude down and puts the sign back: -1.7 gives 1.7, 1, then -1.
        Operand f = temp(size);
        op("ABS", f, {a[0]}, maskOf(size));
        op("FLR", f, {f}, maskOf(size));
        Operand negative = binary("SLT", a[0], scalarConstant(0.0f));
        r = select(negative, negated(f), f);
        break;
    }
    case GLSLstd450FSign:
    case GLSLstd450SSign: {
        // (0 < x) - (x < 0) is 1, 0 or -1.
        Operand positive = binary("SLT", scalarConstant(0.0f), a[0]);
        Operand negative = binary("SLT", a[0], scalarConstant(0.0f));
        r = binary("SUB", positive, negative);
        break;
    }
    case GLSLstd450Radians:
        r = binary("MUL", a[0], scalarConstant(0.0174532925f));
        break;
    case GLSLstd450Degrees:
        r = binary("MUL", a[0], scalarConstant(57.2957795f));
        break;
    case GLSLstd450Sin:
        r = sine(a[0], false);
        break;
    case GLSLstd450Cos:
        r = sine(a[0], true);
        break;
    case GLSLstd450Pow:
        r = perComponent("POW", a[0], &a[1]);
        break;
    case GLSLstd450Exp2:
        r = perComponent("EX2", a[0]);
        break;
    case GLSLstd450Log2:
        r = perComponent("LG2", a[0]);
        break;
    case GLSLstd450Exp:
        // e^x is computed as 2^(x * log2 e), and the logarithm below as log2 x * ln 2.
        r = perComponent("EX2", binary("MUL", a[0], scalarConstant(1.44269504f)));
        break;
    case GLSLstd450Log:
        r = binary("MUL", perComponent("LG2", a[0]), scalarConstant(0.693147181f));
        break;
    case GLSLstd450InverseSqrt:
        r = perComponent("RSQ", a[0]);
        break;
    case GLSLstd450Sqrt: {
        // There is no square root instruction: 4 gives 0.5 by RSQ, then 2 by RCP.
        Operand inverse = perComponent("RSQ", a[0]);
        r = perComponent("RCP", inverse);
        break;
    }
    case GLSLstd450FMin:
    case GLSLstd450SMin:
    case GLSLstd450UMin:
        r = binary("MIN", a[0], a[1]);
        break;
    case GLSLstd450FMax:
    case GLSLstd450SMax:
    case GLSLstd450UMax:
        r = binary("MAX", a[0], a[1]);
        break;
    case GLSLstd450FClamp:
    case GLSLstd450SClamp:
    case GLSLstd450UClamp: {
        const bool unit = in.operands.size() == 5 && module->isConstant(in.operands[3]) &&
                          module->isConstant(in.operands[4]) &&
                          module->constantFloat(in.operands[3], 0) == 0.0f &&
                          module->constantFloat(in.operands[4], 0) == 1.0f;
        if (unit) {
            r = saturate(a[0], in.operands[2]);
        } else {
            r = binary("MAX", a[0], a[1]);
            op("MIN", r, {r, a[2]}, maskOf(size));
        }
        break;
    }
    case GLSLstd450FMix:
        if (options->fragment) {
            r = temp(size);
            // LRP computes f * p + (1 - f) * q, so the end values come in reverse order: mix(2, 6,
            // 0.25) is 0.25 * 6 + 0.75 * 2 = 3. The MAD below gives the same as 0.25 * (6 - 2) +
            // 2.
            op("LRP", r, {a[2], a[1], a[0]}, maskOf(size));
        } else {
            Operand difference = binary("SUB", a[1], a[0]);
            r = temp(size);
            op("MAD", r, {a[2], difference, a[0]}, maskOf(size));
        }
        break;
    case GLSLstd450Fma:
        r = temp(size);
        op("MAD", r, {a[0], a[1], a[2]}, maskOf(size));
        break;
    case GLSLstd450Step:
        // step(edge, x) is 1 from edge on, so x is the first source.
        r = binary("SGE", a[1], a[0]);
        break;
    case GLSLstd450SmoothStep: {
        Operand range = binary("SUB", a[1], a[0]);
        Operand inverse = perComponent("RCP", range);
        Operand t = binary("SUB", a[2], a[0]);
        // The product has no SPIR-V id, so saturate() gets none and writes its own clamp. t * t *
        // (3 - 2 * t) follows: 0.5 gives 0.5.
        t = saturate(binary("MUL", t, inverse));
        Operand cubic = temp(size);
        op("MAD", cubic, {t, scalarConstant(-2.0f), scalarConstant(3.0f)}, maskOf(size));
        op("MUL", cubic, {cubic, t}, maskOf(size));
        r = binary("MUL", cubic, t);
        break;
    }
    case GLSLstd450Length:
    case GLSLstd450Distance: {
        // The length of (3, 4) comes from 25 by RSQ as 0.2 and by RCP as 5.
        const Operand v = in.operands[1] == GLSLstd450Distance ? binary("SUB", a[0], a[1]) : a[0];
        Operand squared = dot(v, v);
        Operand inverse = perComponent("RSQ", squared);
        r = perComponent("RCP", inverse);
        break;
    }
    case GLSLstd450Normalize: {
        Operand squared = dot(a[0], a[0]);
        const Operand inverse = scalarOp("RSQ", temp(1), squared);
        r = binary("MUL", a[0], inverse);
        break;
    }
    case GLSLstd450Cross:
        r = temp(3);
        op("XPD", r, {a[0], a[1]}, ".xyz");
        break;
    case GLSLstd450Reflect: {
        Operand twice = binary("MUL", dot(a[1], a[0]), scalarConstant(2.0f));
        r = temp(size);
        op("MAD", r, {negated(component(twice, 0)), a[1], a[0]}, maskOf(size));
        break;
    }
    default:
        return fail("unsupported intrinsic function (" + std::to_string(in.operands[1]) + ")");
    }
    r.size = static_cast<u8>(size);
    return true;
}

// Writes the code of one instruction that is not a branch. Cases that break leave their value in
// result, which is defined at the end; the others return by themselves. Booleans are floats of 0
// and 1 and integers are floats too, so comparisons and integer arithmetic use the ordinary
// instructions.
bool ArbEmitter::emitInstruction(const SpirvInstruction& in, u32 block) {
    const auto operand = [&](size_t i) { return operandOf(in.operands[i]); };
    const u32 size = module->componentCount(in.resultType);
    Value result;
    Operand& r = result.operand;
    switch (static_cast<spv::Op>(in.opcode)) {
    case spv::OpVariable:
    case spv::OpSelectionMerge:
    case spv::OpUnreachable:
        return true;
    case spv::OpAccessChain:
    case spv::OpInBoundsAccessChain: {
        Chain chain;
        chain.variable = in.operands[0];
        if (chains.count(chain.variable)) chain = chains.at(chain.variable);
        // A chain that starts from another one appends its indices, so loads and stores see one
        // path from the variable.
        chain.indices.insert(chain.indices.end(), in.operands.begin() + 1, in.operands.end());
        chains[in.result] = chain;
        return true;
    }
    case spv::OpLoad:
        return emitLoad(in);
    case spv::OpStore:
        return emitStore(in, block);
    case spv::OpKill: {
        if (!options->fragment) return fail("discard is not supported in vertex programs");
        // KIL discards when a source component is below zero. The negated predicate is -1 where
        // the block is reached and 0 elsewhere; without a predicate the constant -1 discards every
        // time.
        const Operand& predicate = blockPredicates[block];
        op("KIL", Operand(),
           {negated(predicate.base.empty() ? scalarConstant(1.0f) : component(predicate, 0))});
        return true;
    }
    case spv::OpReturn:
        // A return can be passed over only in a block without a predicate, since nothing in the
        // program text stops the instructions that follow.
        return blockPredicates[block].base.empty() ? true
                                                   : fail("an early return is not supported");
    case spv::OpLoopMerge:
        return fail("a loop without a constant trip count is not supported");
    case spv::OpDPdx:
    case spv::OpDPdy:
    case spv::OpFwidth:
    case spv::OpDPdxFine:
    case spv::OpDPdyFine:
    case spv::OpDPdxCoarse:
    case spv::OpDPdyCoarse:
    case spv::OpFwidthFine:
    case spv::OpFwidthCoarse:
        return fail("derivatives are not supported by the profile");
    case spv::OpImageSampleImplicitLod:
    case spv::OpImageSampleProjImplicitLod:
    case spv::OpImageSampleExplicitLod:
    case spv::OpImageSampleDrefImplicitLod:
    case spv::OpImageSampleDrefExplicitLod:
    case spv::OpImageSampleProjExplicitLod:
        return emitImageSample(in);
    case spv::OpCopyObject:
        result = valueOf(in.operands[0]);
        break;
    case spv::OpUndef:
        r = constant(std::vector<float>(size, 0.0f));
        break;
    case spv::OpPhi: {
        // Operands come in pairs of value and preceding block. The first value is the default and
        // each later one replaces it where its edge was taken: for (a, P1, b, P2) the answer is b
        // when the edge from P2 is 1, else a.
        result = valueOf(in.operands[0]);
        for (size_t i = 2; i + 1 < in.operands.size(); i += 2)
            result = selectValue(edgePredicates[{in.operands[i + 1], block}],
                                 valueOf(in.operands[i]), result);
        break;
    }
    case spv::OpCompositeExtract: {
        result = valueOf(in.operands[0]);
        for (size_t i = 1; i < in.operands.size(); ++i) {
            const u32 index = in.operands[i];
            if (result.composite) {
                if (index >= result.parts.size()) return fail("unsupported composite access");
                // Copied out first: assigning a part of result to result itself could destroy the
                // source during the copy.
                const Value part = result.parts[index];
                result = part;
            } else {
                r = component(r, index);
            }
        }
        break;
    }
    case spv::OpCompositeInsert: {
        // operands[0] is the new component, operands[1] the vector and operands[2] the position.
        // The vector is copied since its register may still be read as the old value.
        Value composite = valueOf(in.operands[1]);
        const Operand object = operand(0);
        if (composite.composite || in.operands.size() != 3)
            return fail("unsupported composite insertion");
        r = temp(size);
        op("MOV", r, {composite.operand}, maskOf(size));
        op("MOV", r, {object}, std::string(".") + ComponentLetters[in.operands[2] & 3]);
        break;
    }
    case spv::OpCompositeConstruct: {
        const SpirvType& t = module->type(in.resultType);
        if (t.kind != SpirvVector) {
            result.composite = true;
            for (const u32 part : in.operands)
                result.parts.push_back(valueOf(part));
            break;
        }
        std::vector<Operand> components;
        for (const u32 part : in.operands) {
            // A part may itself be a vector: float4(v.xyz, 1) is made of three components and one.
            const Operand o = operandOf(part);
            for (u32 c = 0; c < o.size; ++c)
                components.push_back(component(o, c));
        }
        r = vectorFromComponents(components);
        break;
    }
    case spv::OpVectorShuffle: {
        const Operand first = operand(0);
        const Operand second = operand(1);
        std::vector<Operand> components;
        for (size_t i = 2; i < in.operands.size(); ++i) {
            // The numbers count through both vectors: with a float3 first, 4 is y of the second.
            // component() clamps larger ones, such as the 0xFFFFFFFF of an undefined component, to
            // the last.
            const u32 c = in.operands[i];
            components.push_back(c < first.size ? component(first, c)
                                                : component(second, c - first.size));
        }
        r = vectorFromComponents(components);
        break;
    }
    case spv::OpFNegate:
    case spv::OpSNegate:
        r = negated(operand(0));
        break;
    case spv::OpFAdd:
    case spv::OpIAdd:
        // The attempt at a MAD comes first, as binary() would append a line and the product would
        // no longer be the last one.
        if (!fuseMultiplyAdd(in, r)) r = binary("ADD", operand(0), operand(1));
        break;
    case spv::OpFSub:
    case spv::OpISub:
        if (!fuseMultiplyAdd(in, r)) r = binary("SUB", operand(0), operand(1));
        break;
    case spv::OpFMul:
    case spv::OpIMul:
        r = binary("MUL", operand(0), operand(1));
        break;
    case spv::OpVectorTimesScalar:
        r = binary("MUL", operand(0), component(operand(1), 0));
        break;
    case spv::OpFDiv: {
        const Operand inverse = scalarOp("RCP", temp(size), operand(1));
        r = binary("MUL", operand(0), inverse);
        break;
    }
    case spv::OpDot:
        r = dot(operand(0), operand(1));
        break;
    case spv::OpVectorTimesMatrix: {
        const Value matrix = valueOf(in.operands[1]);
        r = temp(size);
        // Component c is the dot product of the vector with column c.
        for (u32 c = 0; c < matrix.parts.size(); ++c)
            dotInto(r, c, operand(0), matrix.parts[c].operand);
        break;
    }
    case spv::OpMatrixTimesVector: {
        const Value matrix = valueOf(in.operands[0]);
        const Operand v = operand(1);
        r = temp(size);
        // Adds up column i times v[i]: a MUL starts the sum and the MADs extend it in r, which is
        // a fresh temp and so none of the sources.
        for (size_t i = 0; i < matrix.parts.size(); ++i) {
            if (i == 0)
                op("MUL", r, {matrix.parts[0].operand, component(v, 0)}, maskOf(size));
            else
                op("MAD", r, {matrix.parts[i].operand, component(v, static_cast<u32>(i)), r},
                   maskOf(size));
        }
        break;
    }
    case spv::OpMatrixTimesScalar: {
        const Value matrix = valueOf(in.operands[0]);
        result.composite = true;
        for (const Value& column : matrix.parts) {
            Value part;
            part.operand = binary("MUL", column.operand, component(operand(1), 0));
            result.parts.push_back(part);
        }
        break;
    }
    case spv::OpMatrixTimesMatrix: {
        const Value a = valueOf(in.operands[0]);
        const Value b = valueOf(in.operands[1]);
        result.composite = true;
        // Each column of the product is a times the matching column of b; rows is the height of a
        // result column.
        const u32 rows = module->componentCount(module->type(in.resultType).element);
        for (const Value& column : b.parts) {
            Value part;
            part.operand = temp(rows);
            for (size_t i = 0; i < a.parts.size(); ++i) {
                const Operand factor = component(column.operand, static_cast<u32>(i));
                if (i == 0)
                    op("MUL", part.operand, {a.parts[0].operand, factor}, maskOf(rows));
                else
                    op("MAD", part.operand, {a.parts[i].operand, factor, part.operand},
                       maskOf(rows));
            }
            result.parts.push_back(part);
        }
        break;
    }
    case spv::OpTranspose: {
        const Value matrix = valueOf(in.operands[0]);
        result.composite = true;
        const u32 columns = module->type(in.resultType).count;
        // Column c of the result gathers component c of each source column.
        for (u32 c = 0; c < columns; ++c) {
            std::vector<Operand> components;
            for (const Value& column : matrix.parts)
                components.push_back(component(column.operand, c));
            Value part;
            part.operand = vectorFromComponents(components);
            result.parts.push_back(part);
        }
        break;
    }
    case spv::OpFOrdLessThan:
    case spv::OpFUnordLessThan:
    case spv::OpSLessThan:
    case spv::OpULessThan:
        r = binary("SLT", operand(0), operand(1));
        break;
    case spv::OpFOrdGreaterThan:
    case spv::OpFUnordGreaterThan:
    case spv::OpSGreaterThan:
    case spv::OpUGreaterThan:
        // a > b is written as b < a, and a <= b below as b >= a. Ordered and unordered comparisons
        // share one form.
        r = binary("SLT", operand(1), operand(0));
        break;
    case spv::OpFOrdLessThanEqual:
    case spv::OpFUnordLessThanEqual:
    case spv::OpSLessThanEqual:
    case spv::OpULessThanEqual:
        r = binary("SGE", operand(1), operand(0));
        break;
    case spv::OpFOrdGreaterThanEqual:
    case spv::OpFUnordGreaterThanEqual:
    case spv::OpSGreaterThanEqual:
    case spv::OpUGreaterThanEqual:
        r = binary("SGE", operand(0), operand(1));
        break;
    case spv::OpFOrdEqual:
    case spv::OpFUnordEqual:
    case spv::OpIEqual:
    case spv::OpLogicalEqual:
        r = equals(operand(0), operand(1));
        break;
    case spv::OpFOrdNotEqual:
    case spv::OpFUnordNotEqual:
    case spv::OpINotEqual:
    case spv::OpLogicalNotEqual: {
        // At most one of a < b and b < a holds, so the sum stays 0 or 1.
        Operand below = binary("SLT", operand(0), operand(1));
        r = binary("ADD", below, binary("SLT", operand(1), operand(0)));
        break;
    }
    case spv::OpLogicalAnd:
        r = binary("MUL", operand(0), operand(1));
        break;
    case spv::OpLogicalOr:
        // MAX keeps the result at 0 or 1, where a sum could reach 2.
        r = binary("MAX", operand(0), operand(1));
        break;
    case spv::OpLogicalNot:
        r = binary("ADD", negated(operand(0)), scalarConstant(1.0f));
        break;
    case spv::OpSelect:
        result = selectValue(operand(0), valueOf(in.operands[1]), valueOf(in.operands[2]));
        break;
    case spv::OpAny:
    case spv::OpAll: {
        const Operand v = operand(0);
        // The dot product with ones counts the true components. For a bool3, OpAll needs at least
        // 2.5, so 3 passes and 2 does not; the half leaves room for rounding.
        Operand sum = dot(v, constant(std::vector<float>(v.size, 1.0f)));
        r = in.opcode == spv::OpAny
                ? binary("SLT", scalarConstant(0.0f), sum)
                : binary("SGE", sum, scalarConstant(static_cast<float>(v.size) - 0.5f));
        break;
    }
    case spv::OpConvertSToF:
    case spv::OpConvertUToF:
        r = operand(0);
        break;
    case spv::OpConvertFToS:
    case spv::OpConvertFToU:
        r = temp(size);
        op("FLR", r, {operand(0)}, maskOf(size));
        break;
    case spv::OpExtInst:
        if (!emitExtended(in, result)) return false;
        break;
    default:
        return fail("unsupported operation (SPIR-V opcode " + std::to_string(in.opcode) + ")");
    }
    // Cuts an operand to the width of the result type; a narrower one stays as it is, since
    // component() repeats its last component.
    if (!result.composite) r.size = static_cast<u8>(std::min<u32>(std::max<u32>(size, 1), r.size));
    define(in.result, result);
    return true;
}

// The variable under a pointer: itself, or the base of the access chain that made it.
u32 ArbEmitter::pointerVariable(u32 pointer) const {
    // Follows chains built on chains down to their start; an id without a definition in the body,
    // such as a global variable, ends the walk.
    for (auto it = definitions.find(pointer); it != definitions.end();
         it = definitions.find(pointer)) {
        const u16 opcode = it->second->opcode;
        if (opcode != spv::OpAccessChain && opcode != spv::OpInBoundsAccessChain) break;
        pointer = it->second->operands[0];
    }
    return pointer;
}

// ---- control flow: every block runs, under the predicate of the paths that reach it ----

// A switch: each target is reached when the selector equals one of its literals (the
// literals differ, so at most one matches); the default when none does.
std::map<u32, ArbEmitter::Operand> ArbEmitter::switchEdges(const SpirvInstruction& in,
                                                           const Operand& predicate) {
    // Operands are the selector, the default target and then pairs of literal and target. Without
    // a pair the default is the only edge.
    if (in.operands.size() < 4) return {{in.operands[1], predicate}};
    const Operand selector = component(operandOf(in.operands[0]), 0);
    std::map<u32, Operand> matches; // target -> how often it matched (0 or 1)
    auto addMatch = [&](u32 target, const Operand& match) {
        // Several literals may lead to one block, and the default may share it. As at most one
        // match is 1, the sum is again 0 or 1.
        const auto [entry, added] = matches.emplace(target, match);
        if (!added) entry->second = binary("ADD", entry->second, match);
    };
    Operand anyCase;
    for (size_t i = 2; i + 1 < in.operands.size(); i += 2) {
        const float literal = static_cast<float>(static_cast<i32>(in.operands[i]));
        const Operand match = equals(selector, scalarConstant(literal));
        anyCase = anyCase.base.empty() ? match : binary("ADD", anyCase, match);
        addMatch(in.operands[i + 1], match);
    }
    // Selector 2 with cases 1 and 2 gives matches 0 and 1, a sum of 1 in anyCase and therefore 0
    // for the default.
    addMatch(in.operands[1], notPredicate(anyCase));
    for (auto& entry : matches)
        entry.second = andPredicates(predicate, entry.second);
    return matches;
}

// Writes no jump: it records under which condition each successor is entered. emitBody() joins
// these edges into block predicates, and OpPhi picks its values by them.
bool ArbEmitter::emitBranch(const SpirvInstruction& in, u32 block) {
    const Operand predicate = blockPredicates[block];
    auto setEdge = [&](u32 target, const Operand& edge) {
        if (edge.temp >= 0) allocator.retain(static_cast<u32>(edge.temp)); // kept for the phis
        edgePredicates[{block, target}] = edge;
    };
    if (in.opcode == spv::OpBranch) {
        setEdge(in.operands[0], predicate);
        return true;
    }
    if (in.opcode == spv::OpSwitch) {
        for (const auto& [target, edge] : switchEdges(in, predicate))
            setEdge(target, edge);
        return true;
    }
    const Operand condition = component(operandOf(in.operands[0]), 0);
    setEdge(in.operands[1], andPredicates(predicate, condition));
    setEdge(in.operands[2], andPredicates(predicate, notPredicate(condition)));
    return true;
}

// Works in passes: split the body into blocks, order them, find each id's last use, find
// selections that are left early, and then write the code. All lifetimes are thus known before the
// first register is taken.
bool ArbEmitter::emitBody() {
    // Blocks and their successors.
    struct Block {
        u32 label = 0;
        size_t first = 0;
        size_t last = 0;
        std::vector<u32> successors;
    };
    std::vector<Block> blocks;
    std::unordered_map<u32, size_t> blockIndex;
    const std::vector<SpirvInstruction>& body = module->body;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i].opcode == spv::OpLabel) {
            blockIndex[body[i].result] = blocks.size();
            blocks.push_back({body[i].result, i + 1, i + 1, {}});
            continue;
        }
        if (blocks.empty()) continue;
        blocks.back().last = i + 1;
        // The pointers lead into module->body, which must not change while the emitter works.
        definitions[body[i].result] = &body[i];
        if (body[i].opcode == spv::OpStore)
            ++outputStoresLeft[pointerVariable(body[i].operands[0])];
        if (body[i].opcode == spv::OpBranch) blocks.back().successors = {body[i].operands[0]};
        if (body[i].opcode == spv::OpSwitch) {
            blocks.back().successors = {body[i].operands[1]};
            for (size_t k = 3; k < body[i].operands.size(); k += 2)
                blocks.back().successors.push_back(body[i].operands[k]);
        }
        if (body[i].opcode == spv::OpBranchConditional)
            blocks.back().successors = {body[i].operands[1], body[i].operands[2]};
        if (body[i].opcode == spv::OpLoopMerge) {
            line = body[i].line;
            return fail("a loop without a constant trip count is not supported");
        }
    }
    if (blocks.empty()) return fail("the entry function has no body");
    // Reverse post-order: every block after all blocks that branch to it.
    std::vector<size_t> order;
    std::vector<int> state(blocks.size(), 0);
    bool cyclic = false;
    std::function<void(size_t)> visit = [&](size_t b) {
        // State 0 is not visited, 1 is on the current path and 2 is finished. An edge to a block
        // in state 1 closes a cycle, which cannot be run without jumps. Blocks that the entry does
        // not reach stay out of order and get no code.
        state[b] = 1;
        for (const u32 successor : blocks[b].successors) {
            const size_t s = blockIndex.at(successor);
            if (state[s] == 1) cyclic = true;
            if (state[s] == 0) visit(s);
        }
        state[b] = 2;
        order.push_back(b);
    };
    visit(0);
    if (cyclic) return fail("a loop without a constant trip count is not supported");
    std::reverse(order.begin(), order.end());

    // An access chain's indices live until the loads and stores through the chain.
    std::unordered_map<u32, std::vector<u32>> chainWords;
    // position numbers the instructions in emission order. The loop that writes the code must
    // count in exactly the same way, or releaseDead() would free registers too early or too late.
    position = 0;
    for (const size_t b : order) {
        for (size_t i = blocks[b].first; i < blocks[b].last; ++i, ++position) {
            // Literal words are treated as ids as well. If a literal happens to equal an id, that
            // value merely lives longer than needed.
            std::vector<u32> words = body[i].operands;
            for (const u32 word : body[i].operands) {
                const auto chain = chainWords.find(word);
                if (chain != chainWords.end())
                    words.insert(words.end(), chain->second.begin(), chain->second.end());
            }
            if (body[i].opcode == spv::OpAccessChain ||
                body[i].opcode == spv::OpInBoundsAccessChain)
                chainWords[body[i].result] = words;
            // An array stored whole is stored element by element.
            const SpirvInstruction* stored =
                body[i].opcode == spv::OpStore ? arrayConstruct(body[i].operands[1]) : nullptr;
            if (stored)
                words.insert(words.end(), stored->operands.begin(), stored->operands.end());
            for (const u32 word : words)
                lastUse[word] = position;
        }
    }
    std::unordered_map<u32, std::vector<u32>> predecessors;
    for (const Block& block : blocks)
        for (const u32 successor : block.successors)
            predecessors[successor].push_back(block.label);

    // A selection's merge block runs under its header's predicate (paths that end in a
    // discard do not matter) unless a path leaves the selection for an outer merge (an
    // early return); then it runs under the predicates of the edges that reach it.
    std::unordered_map<u32, u32> mergeOf; // header -> merge block
    for (const Block& block : blocks)
        for (size_t i = block.first; i < block.last; ++i)
            if (body[i].opcode == spv::OpSelectionMerge) mergeOf[block.label] = body[i].operands[0];
    std::unordered_set<u32> merges;
    for (const auto& entry : mergeOf)
        merges.insert(entry.second);
    std::unordered_map<u32, u32> enclosingMerge; // block -> merge of its innermost selection
    for (const size_t b : order) {
        const u32 label = blocks[b].label;
        u32 inner = enclosingMerge.count(label) ? enclosingMerge[label] : 0;
        if (mergeOf.count(label)) {
            // The merge block lies outside the selection it ends, so it belongs to the enclosing
            // one, while the blocks after the header belong to the new one.
            enclosingMerge.emplace(mergeOf[label], inner);
            inner = mergeOf[label];
        }
        for (const u32 successor : blocks[b].successors) {
            if (successor == inner) continue;
            if (merges.count(successor)) {
                // Example: a block inside a selection with merge M2 branches to the outer merge
                // M1. M2 is noted as escaped and the walk stops at M1. M2 may then not take its
                // header's predicate, since not every path from the header arrives there.
                for (u32 m = inner; m != 0 && m != successor;
                     m = enclosingMerge.count(m) ? enclosingMerge[m] : 0)
                    escapedMerges.insert(m);
                continue;
            }
            enclosingMerge.emplace(successor, inner);
        }
    }

    position = 0;
    for (const size_t b : order) {
        const u32 label = blocks[b].label;
        Operand predicate;
        if (mergeHeaders.count(label) && !escapedMerges.count(label)) {
            predicate = blockPredicates[mergeHeaders[label]];
        } else {
            const std::vector<u32>& incoming = predecessors[label];
            // The block runs when any edge was taken: with predicates of 0 and 1, MAX is a logical
            // or. One edge without a predicate settles it, and the entry block, which has no
            // incoming edge, keeps the empty predicate.
            for (size_t k = 0; k < incoming.size(); ++k) {
                const Operand edge = edgePredicates[{incoming[k], label}];
                if (edge.base.empty()) {
                    predicate = Operand();
                    break;
                }
                predicate = k == 0 ? edge : binary("MAX", predicate, edge);
            }
        }
        // All instructions of the block, and a merge block that inherits the predicate, may read
        // it, hence a reference that outlasts the current instruction.
        if (predicate.temp >= 0) allocator.retain(static_cast<u32>(predicate.temp));
        blockPredicates[label] = predicate;
        for (size_t i = blocks[b].first; i < blocks[b].last; ++i, ++position) {
            const SpirvInstruction& in = body[i];
            // Instructions without a line of their own keep the one before, so errors name the
            // closest known line.
            if (in.line != 0) line = in.line;
            if (counts->firstLine == 0) counts->firstLine = line;
            bool ok = true;
            const size_t start = code.size();
            foldedFrom = start;
            if (in.opcode == spv::OpSelectionMerge) mergeHeaders[in.operands[0]] = label;
            if (in.opcode == spv::OpBranch || in.opcode == spv::OpBranchConditional ||
                in.opcode == spv::OpSwitch)
                ok = emitBranch(in, label);
            else
                ok = emitInstruction(in, label);
            if (!ok) return false;
            // A fold rewrote the line before: the value's code starts there.
            if (in.result != 0)
                definitionCode[in.result] = {std::min(start, foldedFrom), code.size()};
            // By now define() has taken its own references, so this frees just the intermediates.
            // Done earlier, it could give the result's register away.
            for (const u32 t : fresh)
                allocator.release(t);
            fresh.clear();
            releaseDead(position);
        }
    }
    return true;
}

// Joins the program type with what the pre-pass found out: the uniforms of the entry signature,
// the rectangle samplers and the order of the globals.
ArbEmitOptions arbEmitOptions(const CgPrePassResult& prePass, bool fragment) {
    ArbEmitOptions options;
    options.fragment = fragment;
    options.entryUniforms = prePass.entryUniforms;
    options.rectSamplers = prePass.rectSamplers;
    options.globalOrder = prePass.globalOrder;
    return options;
}

// Runs one translation from layout to text. On failure it answers false with the reason in
// diagnostics, and program and table are left as they were. Members such as code, leaves and
// localCount are not cleared here, so each call needs a new emitter.
bool ArbEmitter::emit(const SpirvModule& spirv, const ArbEmitOptions& emitOptions,
                      std::string& program, std::vector<ShaderParameterLeaf>& table,
                      ArbProgramCounts& programCounts, std::vector<CgDiagnostic>& diagnostics) {
    module = &spirv;
    options = &emitOptions;
    errors = &diagnostics;
    counts = &programCounts;
    parameters = &table;

    for (const u32 variable : module->variables) {
        const SpirvType& pointer = module->type(module->variableTypes.at(variable));
        const auto decorations = module->decorations.find(pointer.element);
        if (pointer.storage == spv::StorageClassUniform &&
            decorations != module->decorations.end() && decorations->second.block)
            uniformBlock = variable;
    }
    if (uniformBlock != 0) {
        const u32 blockType = module->type(module->variableTypes.at(uniformBlock)).element;
        const SpirvType& block = module->type(blockType);
        for (u32 member = 0; member < block.members.size(); ++member) {
            const auto name = module->memberNames.find({blockType, member});
            std::vector<u32> path{member};
            std::string leafName = name == module->memberNames.end() ? "" : name->second;
            collectLeaves(block.members[member], leafName, path);
        }
        // The order counts: registers go to marked leaves only, and emitBody() needs both the
        // registers and the texture units.
        markReferencedLeaves();
        assignRegisters();
    }
    assignSamplers();
    if (!emitBody()) return false;

    // The table: constants and samplers by the declaration order of their globals.
    auto orderOf = [&](const std::string& name) {
        // lights[1].color belongs to the global lights. A name that is not listed gets the
        // position past the end and sorts last.
        const std::string global = name.substr(0, name.find_first_of(".["));
        const auto it = std::find(options->globalOrder.begin(), options->globalOrder.end(), global);
        return it - options->globalOrder.begin();
    };
    std::vector<std::pair<std::ptrdiff_t, ShaderParameterLeaf>> entries;
    for (const Leaf& leaf : leaves)
        if (leaf.recorded) entries.push_back({orderOf(leaf.name), {leaf.name, leaf.reg}});
    for (const u32 variable : module->variables) {
        const auto sampler = samplers.find(variable);
        const std::string name = module->name(variable);
        const bool entryUniform =
            std::find(options->entryUniforms.begin(), options->entryUniforms.end(), name) !=
            options->entryUniforms.end();
        if (sampler == samplers.end() || entryUniform || lastUse.count(variable) == 0) continue;
        entries.push_back({orderOf(name), {name, sampler->second.unit}});
    }
    // Stable, so that the leaves of one global keep their order of declaration.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : entries)
        table.push_back(entry.second);
    counts->localParameters = localCount;

    // The text is put together last because the constants, the number of temps and the option are
    // known only after the body is written. OPTION has to come before the declarations.
    program = options->fragment ? "!!ARBfp1.0\n" : "!!ARBvp1.0\n";
    if (usesShadow) program += "OPTION ARB_fragment_program_shadow;\n";
    // c stands for the program's local parameters, so c[n] in the code is local parameter n, the
    // number the table gives.
    if (localCount > 0)
        program += "PARAM c[" + std::to_string(localCount) + "] = { program.local[0.." +
                   std::to_string(localCount - 1) + "] };\n";
    for (size_t k = 0; k < constantValues.size(); ++k) {
        std::string list;
        // Pools and vectors with fewer than four numbers are filled up with 0.0.
        for (size_t i = 0; i < 4; ++i)
            list += (i ? ", " : "") +
                    formatFloat(i < constantValues[k].size() ? constantValues[k][i] : 0.0f);
        program += "PARAM K" + std::to_string(k) + " = {" + list + "};\n";
    }
    if (allocator.highWater() > 0) {
        program += "TEMP ";
        for (u32 t = 0; t < allocator.highWater(); ++t)
            program += (t ? ", R" : "R") + std::to_string(t);
        program += ";\n";
    }
    if (usesAddress) program += "ADDRESS A0;\n";
    program += code + "END\n";
    return true;
}
