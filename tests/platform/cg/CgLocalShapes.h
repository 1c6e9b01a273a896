/*
 * Supplies Cg programs as source text in three lists, each built on the first call and shared by
 * reference afterwards. The first two lists hold single programs over local data, without and with
 * loops. The third pairs every array-using program with an equivalent that has no arrays, so that
 * a test can compare the two. Each entry also says whether it is a vertex or a fragment program,
 * and the entry point follows from that: main_vp or main_fp. The sources are complete programs, so
 * a test can pass them on as they are.
 */
#pragma once

// Programs built around function-local data: helpers called more than once with out and
// inout parameters, structure, array and matrix locals, component writes, values chosen
// in nested selections, discards inside helpers. Their inputs follow the differential
// oracle's conventions: "va" and "vb" in [0, 1], the uniforms u0, u1, m and pal[4].

#include <string>
#include <vector>

// One program with the label a test prints when it fails. The source is a std::string because many
// entries are joined at run time from shared pieces, while the label is a plain literal.
struct CgLocalShape {
    const char* name;
    // Selects the profile and also the entry name: true goes with main_vp, false with main_fp. An
    // entry whose flag and function name disagree would not be found by a test that derives the
    // name from the flag.
    bool vertex;
    std::string source;
};

// The list is a function-local static, so it is built once, on first use, and the reference stays
// valid afterwards. The lambda exists so that the shared text pieces can be local to the
// construction.
inline const std::vector<CgLocalShape>& cgLocalShapes() {
    static const std::vector<CgLocalShape> shapes = [] {
        // Every shape in this list starts with these uniforms, whether it reads them or not. A
        // shape that adds a structure or a helper puts it after them and before the entry
        // function, because Cg needs a declaration ahead of its use.
        const std::string globals = "float4 u0;\nfloat4 u1;\nfloat4x4 m;\nfloat4 pal[4];\n";
        // This piece ends just after the opening brace, so each shape supplies the body and must
        // close the brace itself. The body has to return a float4.
        const std::string fragment =
            "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n{\n";
        // Like the fragment piece, this leaves the body open. It already writes the position
        // output, so a vertex shape only has to assign color before its closing brace.
        const std::string vertex =
            "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
            "             out float4 o : POSITION, out float4 color : COLOR0)\n{\n    o = p;\n";
        // Some values are worth tracing. In the first shape, va.x = 1 takes z from 1 to 0.75 after
        // the first call and to 0.625 after the second, so a lost inout copy changes the colour.
        // In the index helper, pair * 2 - half + 1 gives 2 for (1, 1), 3 for (1, 0) and 1 for (0,
        // 0), all inside c[4]. In the palette shape, va.x * 3.99 truncates to 0 through 3 for va.x
        // in [0, 1], and the factor stays below 4 so that va.x = 1 still reads pal[3].
        return std::vector<CgLocalShape>{
            {"a helper called twice with out and inout parameters", false,
             globals +
                 "void shade(float4 x, out float4 y, inout float z)\n{\n    y = x * z;\n"
                 "    z = z * 0.5 + 0.25;\n}\n" +
                 fragment +
                 "    float4 y0;\n    float4 y1;\n    float z = va.x;\n    shade(vb, y0, z);\n"
                 "    shade(va * u0, y1, z);\n    return saturate(y0 * 0.5 + y1 * z);\n}\n"},
            {"structure and array locals written in branches", false,
             globals + "struct Light { float4 color; float3 dir; float power; };\n" + fragment +
                 "    Light l;\n    l.color = u0;\n    l.dir = vb.xyz;\n    l.power = 2.0;\n"
                 "    float4 arr[3];\n    arr[0] = va;\n    arr[1] = vb;\n    arr[2] = u1;\n"
                 "    if (va.x > 0.5) {\n        l.color = arr[1] * 0.5;\n        l.power = va.y;\n"
                 "        arr[2] = arr[0];\n    } else if (va.y > 0.5) {\n"
                 "        l.dir = arr[2].xyz;\n    }\n"
                 "    float d = saturate(dot(l.dir, vb.xyz));\n"
                 "    return saturate(l.color * d * l.power + arr[2] * 0.25);\n}\n"},
            {"component writes", false,
             globals + fragment +
                 "    float4 c = vb;\n    c.x = va.y;\n    c.zw = va.xx * 0.5;\n"
                 "    if (vb.z > 0.4)\n        c.y = u1.x;\n    float3 n = float3(0, 0, 1);\n"
                 "    n.xy = c.xy;\n    return saturate(float4(n, c.w) + c * 0.25);\n}\n"},
            {"a matrix local and a helper returning a structure", true,
             globals +
                 "struct Pair { float4 a; float4 b; };\n"
                 "Pair make(float4 x, float4x4 t)\n{\n    Pair r;\n    r.a = mul(t, x);\n"
                 "    r.b = x.wzyx;\n    return r;\n}\n" +
                 vertex +
                 "    float4x4 t = m;\n    t[1] = va;\n    Pair r = make(vb, t);\n"
                 "    if (va.z > 0.5)\n        r = make(va, m);\n"
                 "    color = saturate(r.a * 0.25 + r.b * 0.5);\n}\n"},
            {"a discard in a helper and nested selections", false,
             globals +
                 "void clipBelow(float v)\n{\n    if (v < 0.1)\n        discard;\n}\n"
                 "float4 pick(float4 a, float4 b, float s)\n{\n    float4 r = a;\n"
                 "    if (s > 0.3) {\n        r = b;\n        if (s > 0.6)\n"
                 "            r = r * 0.5;\n    }\n    return r;\n}\n" +
                 fragment +
                 "    clipBelow(va.w);\n    float4 r = pick(va, vb, va.x);\n"
                 "    r = pick(r, u0, vb.y);\n    return saturate(r);\n}\n"},
            {"combined conditions and a conditional value", false,
             globals + fragment +
                 "    float4 r = va;\n"
                 "    if (va.x > 0.3 && vb.y < 0.7 || va.z > 0.9)\n        r = vb * u0;\n"
                 "    float s = va.y > 0.5 ? va.z : vb.z;\n"
                 "    return saturate(r * s + 0.25);\n}\n"},
            {"a helper reading a local array at an index made of its parameters", false,
             globals + "struct Sets { float2 c[4]; };\n"
                       "float2 setOf(Sets s, int pair, int half)\n{\n"
                       "    return s.c[pair * 2 - half + 1];\n}\n" +
                 fragment +
                 "    Sets s;\n    s.c[0] = va.xy;\n    s.c[1] = va.zw;\n    s.c[2] = vb.xy;\n"
                 "    s.c[3] = vb.zw;\n"
                 "    return saturate(float4(setOf(s, 1, 1), setOf(s, 1, 0)) * u0 + "
                 "setOf(s, 0, 0).xyxy * 0.5);\n}\n"},
            {"a local table of palette entries", true,
             globals + vertex +
                 "    float4 table[2];\n    table[0] = pal[1];\n"
                 "    table[1] = pal[(int)(va.x * 3.99)];\n"
                 "    color = saturate(table[0] * 0.5 + table[1] * 0.25 + 0.5);\n}\n"},
        };
    }();
    return shapes;
}

// Programs that keep a loop (unrolled by the SPIR-V tools, not the legalizer) over local
// data: an array written at the loop index, as the terrain's per-vertex lighting writes
// its texture-coordinate sets, and a vector written by component.
inline const std::vector<CgLocalShape>& cgLoopShapes() {
    // In the first loop i is 0 and 1, so 2 + i replaces sets[2] and sets[3], and the scalar fills
    // both components. The values put there from vb must not survive, while sets[1] must. In the
    // second loop component i reads vb[3 - i], so i = 0 takes vb[3] and i = 3 takes vb[0]; a
    // swapped or constant index would give another result. These sources carry their own globals
    // and declare only what they use.
    static const std::vector<CgLocalShape> shapes = {
        {"a loop writing a local array at its index", true,
         "float4 pal[4];\n"
         "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
         "             out float4 o : POSITION, out float4 color : COLOR0)\n{\n    o = p;\n"
         "    float2 sets[4];\n    sets[0] = va.xy;\n    sets[1] = va.zw;\n"
         "    sets[2] = vb.xy;\n    sets[3] = vb.zw;\n"
         "    for (int i = 0; i < 2; i++) {\n"
         "        const float lighting = saturate(dot(pal[i].xyz, va.xyz));\n"
         "        sets[(2 + i)] = lighting;\n    }\n"
         "    color = saturate(float4(sets[1] + sets[2], sets[3] * 0.5));\n}\n"},
        {"a loop writing a vector local by component", false,
         "float4 u0;\nfloat4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n{\n"
         "    float4 s = u0;\n    for (int i = 0; i < 4; i++)\n"
         "        s[i] = s[i] * va[i] + vb[3 - i];\n    return saturate(s * 0.5);\n}\n"},
    };
    return shapes;
}

// Entry inputs and outputs declared as arrays, alone or inside structures (element k takes
// the semantic's number plus k), each with the same program written with one parameter
// per element.
struct CgEntryArrayShape {
    // Label for test output, naming where the array is declared.
    const char* name;
    bool vertex;
    // The form with arrays, which is the one under test.
    std::string source;
    // The same computation with one parameter per element. When a body in source changes, this one
    // has to change in the same way, or the pair no longer describes one program.
    std::string separate;
};

inline const std::vector<CgEntryArrayShape>& cgEntryArrayShapes() {
    // The numbering can be followed in the output arrays: t[4] on TEXCOORD0 pairs with t0 to t3 on
    // TEXCOORD0 to TEXCOORD3, and colors[1] on COLOR0 pairs with c1 on COLOR1. Several entries
    // write or read the elements out of order, or one component at a time, so that an element
    // bound to the wrong number shows in the result. The array of one element checks that a length
    // of 1 still counts as an array.
    static const std::vector<CgEntryArrayShape> shapes = {
        {"an array parameter of the fragment program", false,
         "float4 main_fp(float4 t[2] : TEXCOORD0) : COLOR\n{\n"
         "    return saturate(t[0] * 0.75 + t[1].wzyx * 0.25);\n}\n",
         "float4 main_fp(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR\n{\n"
         "    return saturate(t0 * 0.75 + t1.wzyx * 0.25);\n}\n"},
        {"an array in the fragment program's input structure", false,
         "struct In { float4 t[2] : TEXCOORD0; };\nfloat4 main_fp(In i) : COLOR\n{\n"
         "    return saturate(i.t[1] * 0.75 - i.t[0].yxwz * 0.25);\n}\n",
         "float4 main_fp(float4 t0 : TEXCOORD0, float4 t1 : TEXCOORD1) : COLOR\n{\n"
         "    return saturate(t1 * 0.75 - t0.yxwz * 0.25);\n}\n"},
        {"an array in the vertex program's output structure", true,
         "struct Out { float4 position : POSITION; float4 colors[2] : COLOR0; };\n"
         "Out main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2)\n{\n"
         "    Out o;\n    o.position = p;\n    o.colors[1] = vb;\n"
         "    o.colors[0] = saturate(va * 0.5 + vb.x);\n    return o;\n}\n",
         "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
         "             out float4 o : POSITION, out float4 c0 : COLOR0, out float4 c1 : COLOR1)\n"
         "{\n    o = p;\n    c1 = vb;\n    c0 = saturate(va * 0.5 + vb.x);\n}\n"},
        {"output array parameters of the vertex program", true,
         "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
         "             out float4 o : POSITION, out float4 t[4] : TEXCOORD0,\n"
         "             out float4 c[2] : COLOR0)\n{\n"
         "    o = p;\n    t[0] = va;\n    t[1] = float4(0.25, 0.5, 0.75, 1.0);\n"
         "    if (va.x > 0.5) { t[0] = vb; t[2] = vb * 2.0; } else { t[2] = va; }\n"
         "    t[1].y = vb.x;\n    t[3].xy = vb.zw;\n    t[3].zw = va.xy;\n"
         "    c[1] = saturate(vb);\n    c[0] = saturate(va * 0.5 + t[2].x);\n}\n",
         "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
         "             out float4 o : POSITION, out float4 t0 : TEXCOORD0,\n"
         "             out float4 t1 : TEXCOORD1, out float4 t2 : TEXCOORD2,\n"
         "             out float4 t3 : TEXCOORD3, out float4 c0 : COLOR0,\n"
         "             out float4 c1 : COLOR1)\n{\n"
         "    o = p;\n    t0 = va;\n    t1 = float4(0.25, 0.5, 0.75, 1.0);\n"
         "    if (va.x > 0.5) { t0 = vb; t2 = vb * 2.0; } else { t2 = va; }\n"
         "    t1.y = vb.x;\n    t3.xy = vb.zw;\n    t3.zw = va.xy;\n"
         "    c1 = saturate(vb);\n    c0 = saturate(va * 0.5 + t2.x);\n}\n"},
        {"an output array parameter of the fragment program", false,
         "void main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1, out float4 c[1] : COLOR0,\n"
         "             out float d : DEPTH)\n{\n"
         "    c[0] = saturate(va * vb + 0.25);\n    d = saturate(va.x);\n}\n",
         "void main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1, out float4 c : COLOR0,\n"
         "             out float d : DEPTH)\n{\n"
         "    c = saturate(va * vb + 0.25);\n    d = saturate(va.x);\n}\n"},
    };
    return shapes;
}
