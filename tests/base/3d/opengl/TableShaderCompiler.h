/*
 * Answers compile requests by table lookup and keeps a record of them. A request is recorded
 * first, then the table is searched in order, and the first entry whose entry point and source
 * ending both match supplies the result. Table and record are static and shared by all instances,
 * so a test can edit or read them without holding the compiler the device made. Their contents
 * carry over from test to test until reset is called.
 */
#pragma once

// A shader compiler for tests: known Cg sources (matched by their end, so that a preamble
// may stand in front) compile to ARB programs written by hand; anything else fails as a
// compile error. Install it with
//   GLRenderDevice::setShaderCompilerFactoryOverride(TableShaderCompiler::make)
// before the device starts.

#include "platform/cg/IShaderCompiler.h"

#include <string>
#include <vector>

// The ending is compared character by character, trailing blanks and line breaks included.
struct TableShaderEntry {
    std::string sourceEnd;
    std::string entryPoint;
    ShaderCompileResult result;
};

// The source text is not kept, only what was asked for it.
struct TableShaderCall {
    ShaderProfile profile;
    std::string entryPoint;
    std::vector<std::string> options;
};

namespace tableshaders {

// The render-target manager's copy programs.
inline const char* const copyVertexSource =
    "float4x4 modelViewProj; \nvoid main_vp( \n    float4 iPosition: ATTR0, \n"
    "    float2 iTexCoord: ATTR8, \n    out float4 oPosition: POSITION, \n"
    "    out float2 oTexCoord: TEXCOORD0) \n{ \n    oPosition = iPosition; \n"
    "    oTexCoord = iTexCoord; \n}";
inline const char* const copyFragmentSource =
    "sampler2D diffuseTex: TEXUNIT0; \nvoid main_fp( \n    float2 texCoord : TEXCOORD0, \n"
    "    out float4 oColor : COLOR)\n{ \n    oColor = tex2D(diffuseTex, texCoord); \n}";
// The console's programs (after the device's preamble).
inline const char* const consoleVertexSource =
    "float4x4 modelViewProj; \nvoid main_vp( \n    float4 iPosition : BK_ATTR_POSITION, \n"
    "    out float4 oPosition : POSITION) \n{ \n"
    "    oPosition = mul(modelViewProj, iPosition); \n}";
inline const char* const consoleFragmentSource =
    "float4 color; \nvoid main_fp( \n    out float4 oColor : COLOR)\n{ \n    oColor = color; \n}";

// Each leaf pairs a parameter name with the index the program text uses for it: modelViewProj at 0
// goes with program.local[0..3], diffuseTex at 0 with texture[0]. Changing one means changing the
// other.
inline ShaderCompileResult compiled(std::string text, std::vector<ShaderParameterLeaf> leaves) {
    ShaderCompileResult result;
    result.status = ShaderCompileSucceeded;
    result.programText = std::move(text);
    result.parameters = std::move(leaves);
    return result;
}

// Builds a new table on each call, so edits made through entries() cannot leak into what reset
// restores.
inline std::vector<TableShaderEntry> standardEntries() {
    return {
        {copyVertexSource, "main_vp",
         compiled("!!ARBvp1.0\n"
                  "MOV result.position, vertex.attrib[0];\n"
                  "MOV result.texcoord[0], vertex.attrib[8];\n"
                  "END\n",
                  {})},
        {copyFragmentSource, "main_fp",
         compiled("!!ARBfp1.0\n"
                  "TEX result.color, fragment.texcoord[0], texture[0], 2D;\n"
                  "END\n",
                  {{"diffuseTex", 0}})},
        {consoleVertexSource, "main_vp",
         compiled("!!ARBvp1.0\n"
                  "PARAM mvp[4] = { program.local[0..3] };\n"
                  "DP4 result.position.x, mvp[0], vertex.attrib[0];\n"
                  "DP4 result.position.y, mvp[1], vertex.attrib[0];\n"
                  "DP4 result.position.z, mvp[2], vertex.attrib[0];\n"
                  "DP4 result.position.w, mvp[3], vertex.attrib[0];\n"
                  "END\n",
                  {{"modelViewProj", 0}})},
        {consoleFragmentSource, "main_fp",
         compiled("!!ARBfp1.0\n"
                  "MOV result.color, program.local[0];\n"
                  "END\n",
                  {{"color", 0}})},
    };
}

} // namespace tableshaders

class TableShaderCompiler : public IShaderCompiler {
public:
    // The table every compiler made afterwards answers from, and the calls it received.
    static std::vector<TableShaderEntry>& entries() {
        static std::vector<TableShaderEntry> table = tableshaders::standardEntries();
        return table;
    }
    static std::vector<TableShaderCall>& calls() {
        static std::vector<TableShaderCall> received;
        return received;
    }
    // Call this between tests that edit the table or count calls.
    static void reset() {
        entries() = tableshaders::standardEntries();
        calls().clear();
    }
    // Never fails, so the string argument is left untouched.
    static std::unique_ptr<IShaderCompiler> make(std::string&) {
        return std::make_unique<TableShaderCompiler>();
    }

    ShaderCompileResult compile(const std::string& source, ShaderProfile profile,
                                const std::string& entryPoint,
                                const std::vector<std::string>& options) override {
        // Recorded before the lookup, so failed requests show up too.
        calls().push_back({profile, entryPoint, options});
        // The length check guards the subtraction, which would wrap for a source shorter than the
        // ending. With 120 characters and an ending of 100, the comparison starts at 20. An entry
        // added behind one that also matches is not reached.
        for (const TableShaderEntry& entry : entries())
            if (entryPoint == entry.entryPoint && source.size() >= entry.sourceEnd.size() &&
                source.compare(source.size() - entry.sourceEnd.size(), std::string::npos,
                               entry.sourceEnd) == 0)
                return entry.result;
        ShaderCompileResult failed;
        failed.status = ShaderCompileCompilerError;
        failed.errorString = "The compile step failed.";
        failed.listing = "(1) : error C0000: unknown source";
        return failed;
    }
};
