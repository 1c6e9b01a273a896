#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

// One line of a compile listing: the source line (0 when unknown) and the message.
struct CgDiagnostic {
    u32 line = 0;
    std::string text;
};

// Whether the module carries OpLine instructions. Only error messages read them, and
// they make every optimizer pass slower, so a compile first goes without.
enum CgSourceLines { CgSourceLinesKept, CgSourceLinesDropped };

// Cg text (after the pre-pass) to optimised SPIR-V through glslang's HLSL front end in its
// DX9-compatible mode, with the user semantics kept as decorations, then the SPIRV-Tools
// optimizer (see optimizeSpirv).
class CgFrontEnd {
public:
    // Sets glslang's process state up once for the process; false when that failed.
    static bool initializeProcess();

    // Builds glslang's built-in symbol tables of both stages once in this process (the
    // first compile of a stage otherwise does, at a hundred times a compile's cost), so
    // that the processes forked from it start with them.
    static void buildBuiltInTables();

    // spirv is empty when the source does not compile; diagnostics then say why.
    bool compile(const std::string& text, bool fragment, const std::string& entryPoint,
                 std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics,
                 CgSourceLines lines = CgSourceLinesKept) const;

    // The text after glslang's preprocessor alone; false when that fails.
    bool preprocess(const std::string& text, bool fragment, std::string& output) const;

    // The front end alone (parse and SPIR-V generation, no optimizer): the benchmarks' yardstick.
    bool translate(const std::string& text, bool fragment, const std::string& entryPoint,
                   std::vector<u32>& spirv, std::vector<CgDiagnostic>& diagnostics,
                   CgSourceLines lines = CgSourceLinesKept) const;
};
