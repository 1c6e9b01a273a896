/*
 * Builds one shared, read-only list of Cg programs on first use, each stored with its entry point,
 * its stage and the parameter leaves a compile must report. Two sources are read from disk and the
 * others are written inline, several of them behind the device preamble. A source file that holds
 * both stages appears twice, once per entry point. Tests walk the whole list but also pick
 * programs by index 1, by index 2 and from the end, so the order is part of the contract.
 */
#pragma once

// The programs every compiler test runs: the engine's own programs as the engine writes
// them, the sample's font program, an overlay fixture and engine-style variants, with the
// parameter tables they must have.

#include "platform/cg/IShaderCompiler.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The expected table holds only parameters that the program uses: the copy vertex program declares
// modelViewProj but never reads it, so its table is empty. Samplers and other uniforms are
// numbered separately, which is why tint and overlayMap can both have index 0. For a sampler the
// number is its texture unit, such as 3 for depthShadowMap.
struct CgCorpusProgram {
    const char* name;
    std::string source;
    const char* entry;
    bool fragment;
    std::vector<std::pair<std::string, u32>> parameters;
};

// Binary mode keeps line endings as they are in the file. A file that can't be opened gives an
// empty string and no error here, so a wrong folder first shows up in the tests that use the
// program.
inline std::string readCorpusFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The attribute defines the OpenGL device puts in front of the engine's sources.
inline const char* const DevicePreamble =
    "#define RENDER_DEVICE_OPENGL_1_5\n#define BK_ATTR_POSITION ATTR0\n#define BK_ATTR_BLENDWEIGHT "
    "ATTR1\n"
    "#define BK_ATTR_NORMAL ATTR2\n#define BK_ATTR_COLOR0 ATTR3\n#define BK_ATTR_BLENDINDICES "
    "ATTR7\n"
    "#define BK_ATTR_TEXCOORD0 ATTR8\n#define BK_ATTR_TANGENT ATTR14\n";

inline const std::vector<CgCorpusProgram>& cgCorpus() {
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. As
    // the function is inline, the test sources including this header share one list, and
    // references into it stay valid until the program exits.
    static const std::vector<CgCorpusProgram> corpus = [] {
        // SAMPLE_DIR and TEST_DATA_DIR aren't defined in this header, so the build has to supply
        // both as strings.
        const std::string font = readCorpusFile(std::string(SAMPLE_DIR) + "/shared/shader/font.cg");
        const std::string overlay = readCorpusFile(std::string(TEST_DATA_DIR) + "/cg/overlay.cg");
        // Copied into a std::string because two character pointers can't be joined with +, and the
        // sources below are built as preamble plus literal.
        const std::string preamble = DevicePreamble;
        // Skinning-style: a bone palette read by relative addressing, lights, a struct.
        const std::string skinned =
            preamble + "float4x4 viewProj;\n"
                       "float3x4 blendMatrices[40];\n"
                       "struct Material { float4 diffuse; float4 unused; float4 specular; };\n"
                       "Material material;\n"
                       "float4 lightDirections[2];\n"
                       "void main_vp(float4 iPosition : BK_ATTR_POSITION, float4 iIndices : "
                       "BK_ATTR_BLENDINDICES,\n"
                       "             float3 iNormal : BK_ATTR_NORMAL,\n"
                       "             out float4 oPosition : POSITION, out float4 oColor : COLOR0)\n"
                       "{\n"
                       "    float3 world = mul(blendMatrices[(int)iIndices.x], iPosition);\n"
                       "    oPosition = mul(viewProj, float4(world, 1.0));\n"
                       "    float light = saturate(dot(iNormal, lightDirections[0].xyz)) + "
                       "saturate(dot(iNormal, lightDirections[1].xyz));\n"
                       "    oColor = material.diffuse * light + material.specular * sin(world.x) * "
                       "cos(world.y);\n"
                       "}\n";
        // Fragment variant: selections, discard, shadow lookup, lerp and friends.
        const std::string variant =
            preamble +
            "sampler2D baseMap : TEXUNIT0;\n"
            "sampler2D depthShadowMap : TEXUNIT3;\n"
            "float4 ambientColor;\n"
            "float alphaRef;\n"
            "float4 main_fp(float2 uv : TEXCOORD0, float4 shadowCoord : TEXCOORD1) : COLOR\n"
            "{\n"
            "    float4 base = tex2D(baseMap, uv);\n"
            "    if (base.a < alphaRef) discard;\n"
            "    float shadow = tex2Dproj(depthShadowMap, shadowCoord).x;\n"
            "    float3 lit = base.rgb * (uv.x > 0.5 ? ambientColor.rgb : float3(1.0, 0.5, "
            "0.25));\n"
            "    return float4(lerp(lit, base.rgb, shadow), saturate(base.a * 2.0));\n"
            "}\n";
        // Add new programs after the third entry and before the last, since tests rely on the copy
        // fragment program at index 1, the debug vertex program at index 2 and the variant at the
        // end.
        return std::vector<CgCorpusProgram>{
            {"copy vertex",
             "float4x4 modelViewProj; \nvoid main_vp( \n    float4 iPosition: ATTR0, \n    float2 "
             "iTexCoord: ATTR8, \n"
             "    out float4 oPosition: POSITION, \n    out float2 oTexCoord: TEXCOORD0) \n{ \n"
             "    oPosition = iPosition; \n    oTexCoord = iTexCoord; \n}",
             "main_vp",
             false,
             {}},
            {"copy fragment",
             "sampler2D diffuseTex: TEXUNIT0; \nvoid main_fp( \n    float2 texCoord : TEXCOORD0, \n"
             "    out float4 oColor : COLOR)\n{ \n    oColor = tex2D(diffuseTex, texCoord); \n}",
             "main_fp",
             true,
             {{"diffuseTex", 0}}},
            {"debug vertex",
             preamble +
                 "float4x4 modelViewProj; \nvoid main_vp( \n    float4 iPosition : "
                 "BK_ATTR_POSITION, \n"
                 "    float4 iColor : BK_ATTR_COLOR0, \n    out float4 oPosition : POSITION, \n"
                 "    out float4 oVertexColor : COLOR0) \n{ \n    oPosition = mul(modelViewProj, "
                 "iPosition); \n"
                 "    oVertexColor = iColor; \n}",
             "main_vp",
             false,
             {{"modelViewProj", 0}}},
            {"debug fragment",
             preamble + "void main_fp( \n    float4 vertexColor: COLOR0,\n    out float4 oColor : "
                        "COLOR)\n{ \n"
                        "    oColor = vertexColor; \n}",
             "main_fp",
             true,
             {}},
            {"console vertex",
             preamble + "float4x4 modelViewProj; \nvoid main_vp( \n    float4 iPosition : "
                        "BK_ATTR_POSITION, \n"
                        "    out float4 oPosition : POSITION) \n{ \n    oPosition = "
                        "mul(modelViewProj, iPosition); \n}",
             "main_vp",
             false,
             {{"modelViewProj", 0}}},
            {"console fragment",
             preamble + "float4 color; \nvoid main_fp( \n    out float4 oColor : COLOR)\n{ \n    "
                        "oColor = color; \n}",
             "main_fp",
             true,
             {{"color", 0}}},
            {"font vertex", font, "main_vp", false, {}},
            {"font fragment", font, "main_fp", true, {}},
            {"overlay vertex", overlay, "main_vp", false, {{"ModelViewProjMatrix", 0}}},
            {"overlay fragment", overlay, "main_fp", true, {{"tint", 0}, {"overlayMap", 0}}},
            {"skinned vertex", skinned, "main_vp", false,
             [] {
                 // viewProj is a single leaf but fills registers 0 to 3, one for each row, so the
                 // bone palette starts at 4.
                 std::vector<std::pair<std::string, u32>> p{{"viewProj", 0}};
                 // Each float3x4 takes three registers: element 0 starts at 4, element 1 at 7 and
                 // element 39 at 4 + 3 * 39 = 121, so the palette ends at 123. All 40 elements are
                 // listed because the index is only known at run time.
                 for (u32 i = 0; i < 40; ++i)
                     p.push_back({"blendMatrices[" + std::to_string(i) + "]", 4 + 3 * i});
                 // The palette is followed directly by the material. Its member unused is never
                 // read, so it gets neither a leaf nor a register, and specular comes right after
                 // diffuse at 125.
                 p.push_back({"material.diffuse", 124});
                 p.push_back({"material.specular", 125});
                 // The lights are indexed with constants but still listed per element. They take
                 // 126 and 127, which brings the program to 128 registers in all.
                 p.push_back({"lightDirections[0]", 126});
                 p.push_back({"lightDirections[1]", 127});
                 return p;
             }()},
            {"variant fragment",
             variant,
             "main_fp",
             true,
             {{"baseMap", 0}, {"depthShadowMap", 3}, {"ambientColor", 0}, {"alphaRef", 1}}},
        };
    }();
    return corpus;
}
