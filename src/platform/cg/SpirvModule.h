#pragma once

#include "base/util/Types.h"

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// The parts of a SPIR-V module that the ARB emitter reads: types, constants, global
// variables with their decorations and names, and the entry function's instructions.
enum SpirvTypeKind {
    SpirvVoid,
    SpirvBool,
    SpirvInt,
    SpirvFloat,
    SpirvVector,
    SpirvMatrix,
    SpirvArray,
    SpirvStruct,
    SpirvPointer,
    SpirvImage,
    SpirvSampledImage,
    SpirvOther
};

struct SpirvType {
    SpirvTypeKind kind = SpirvOther;
    u32 element = 0; // vector component, matrix column, array element, pointee, image
    u32 count = 1;   // vector components, matrix columns, array length
    u32 storage = 0; // pointer storage class
    u32 dim = 0;     // image dimension (spv::Dim)
    std::vector<u32> members;
};

struct SpirvInstruction {
    u16 opcode = 0;
    u32 resultType = 0;
    u32 result = 0;
    std::vector<u32> operands; // the words after the result (or after the opcode)
    u32 line = 0;              // the source line in force (0 when unknown)
};

struct SpirvDecorations {
    std::string semantic; // the user semantic ("ATTR0", "TEXUNIT0"), as written
    int builtIn = -1;
    bool block = false;
    // Element k of an array of an entry structure, which the front end makes a variable
    // of its own ("@entryPointOutput.tc[1]") carrying the array's semantic: it takes the
    // semantic's number plus k.
    u32 arrayElement = 0;
};

struct SpirvModule {
    std::unordered_map<u32, SpirvType> types;
    std::unordered_map<u32, std::vector<u32>>
        constants; // id -> words (scalars) or ids (composites)
    std::unordered_map<u32, bool> compositeConstants;
    std::unordered_map<u32, u32> constantTypes;
    std::vector<u32> variables;                 // global variables in order
    std::unordered_map<u32, u32> variableTypes; // variable -> pointer type
    std::unordered_map<u32, std::string> names;
    std::map<std::pair<u32, u32>, std::string> memberNames;
    std::unordered_map<u32, SpirvDecorations> decorations;
    u32 glslStd450 = 0;
    u32 entryFunction = 0;
    std::vector<SpirvInstruction> body; // the entry function, labels included

    // False when the words are not a module this reader understands.
    bool parse(const std::vector<u32>& words);

    const SpirvType& type(u32 id) const;
    u32 componentCount(u32 typeId) const; // 1 for scalars, n for vectors
    bool isConstant(u32 id) const { return constants.count(id) != 0; }
    float constantFloat(u32 id, u32 component) const;
    std::string name(u32 id) const;

private:
    void markArrayElement(u32 variable);
};
