/*
 * Supplies a fixed table of fragment programs, each bundled with the data needed to run it:
 * uniform values keyed by leaf name and sampler names ordered by unit. The table is built on first
 * call and then shared read-only. Names in the two lists have to match the declarations inside the
 * source string, and nothing here checks that, so a renamed uniform or sampler must be changed in
 * both places.
 */
#pragma once

// Engine-style fragment programs (texture lookups, lighting, fog, selections, alpha test)
// with the uniform values they are drawn with. Every program reads its interpolated inputs
// as "va : TEXCOORD0" and "vb : TEXCOORD1", in [0, 1], and its samplers from units 0 to 2.

#include <array>
#include <string>
#include <utility>
#include <vector>

// The name and source point to string literals and need no owner, while the two lists own their
// contents.
struct CgFragmentVariant {
    const char* name;
    const char* source;                                                 // entry point "main_fp"
    // Arrays are given per element under indexed names such as lightPositions[0]. Components the
    // program doesn't read are filled in anyway: the lit fog program uses only fogParams.x, and
    // the rest are 0.
    std::vector<std::pair<std::string, std::array<float, 4>>> uniforms; // every leaf, float4
    // The position in the list is the unit, so it has to agree with the TEXUNIT number in the
    // source. A sampler read twice, like soilMap in the terrain program, is listed once.
    std::vector<std::string> samplers;                                  // on units 0, 1, ...
};

// The returned reference stays valid until the program exits. The values are picked to fit the
// shaders: the terrain program uses lightDirection without normalising it, and 0.36, 0.48, 0.8 has
// length 1, whereas the lit fog program normalises its own direction.
inline const std::vector<CgFragmentVariant>& cgFragmentVariants() {
    // With inputs in [0, 1] the values reach both sides of the selections and ramps. Terrain fog
    // is (0.9 - va.w) * 2, so there is none up to va.w = 0.4 and full fog from 0.9. Foliage fog
    // starts at 0 for va.w = 0.75 and reaches 1 at va.w = 1, so its branch causes no jump. The
    // first point light fades out at a squared distance of 1 / 0.5 = 2. The 0.001 in the terrain
    // divisor avoids dividing by zero when all three weights are 0.
    static const std::vector<CgFragmentVariant> variants = {
        {"lit fog",
         "sampler2D baseMap : TEXUNIT0;\n"
         "sampler2D normalMap : TEXUNIT1;\n"
         "float4 lightDirection;\nfloat4 lightColor;\nfloat4 ambientColor;\n"
         "float4 fogColor;\nfloat4 fogParams;\n"
         "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n"
         "{\n"
         "    float4 base = tex2D(baseMap, va.xy);\n"
         "    float3 n = normalize(tex2D(normalMap, va.xy * 4.0).xyz * 2.0 - 1.0 + vb.xyz);\n"
         "    float3 l = normalize(lightDirection.xyz);\n"
         "    float3 h = normalize(l + normalize(vb.zyx - 0.5));\n"
         "    float diffuse = saturate(dot(n, l));\n"
         "    float specular = pow(saturate(dot(n, h)), 16.0);\n"
         "    float3 color = base.rgb * (ambientColor.rgb + lightColor.rgb * diffuse)\n"
         "                 + lightColor.rgb * specular * base.a;\n"
         "    float fog = saturate(exp2(-fogParams.x * va.z * va.z));\n"
         "    return float4(lerp(fogColor.rgb, color, fog), 1.0);\n"
         "}\n",
         {{"lightDirection", {0.3f, 0.8f, 0.5f, 0.0f}},
          {"lightColor", {0.9f, 0.8f, 0.7f, 1.0f}},
          {"ambientColor", {0.2f, 0.25f, 0.3f, 1.0f}},
          {"fogColor", {0.6f, 0.7f, 0.8f, 1.0f}},
          {"fogParams", {1.5f, 0.0f, 0.0f, 0.0f}}},
         {"baseMap", "normalMap"}},
        {"terrain layers",
         "sampler2D weightMap : TEXUNIT0;\n"
         "sampler2D grassMap : TEXUNIT1;\n"
         "sampler2D soilMap : TEXUNIT2;\n"
         "float4 layerScale;\nfloat4 lightDirection;\nfloat4 fogColor;\nfloat4 fogParams;\n"
         "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n"
         "{\n"
         "    float4 weights = tex2D(weightMap, va.xy);\n"
         "    float3 grass = tex2D(grassMap, va.xy * layerScale.x).rgb;\n"
         "    float3 soil = tex2D(soilMap, va.xy * layerScale.y).rgb;\n"
         "    float3 rock = tex2D(soilMap, va.yx * layerScale.z).bgr;\n"
         "    float3 albedo = (grass * weights.r + soil * weights.g + rock * weights.b)\n"
         "                  / (weights.r + weights.g + weights.b + 0.001);\n"
         "    float3 n = normalize(vb.xyz * 2.0 - 1.0);\n"
         "    float light = saturate(dot(n, lightDirection.xyz)) * 0.8 + 0.2;\n"
         "    float fog = saturate((fogParams.y - va.w) * fogParams.x);\n"
         "    return float4(lerp(fogColor.rgb, albedo * light, fog), 1.0);\n"
         "}\n",
         {{"layerScale", {4.0f, 8.0f, 2.0f, 0.0f}},
          {"lightDirection", {0.36f, 0.48f, 0.8f, 0.0f}},
          {"fogColor", {0.5f, 0.6f, 0.7f, 1.0f}},
          {"fogParams", {2.0f, 0.9f, 0.0f, 0.0f}}},
         {"weightMap", "grassMap", "soilMap"}},
        {"foliage alpha test",
         "sampler2D leafMap : TEXUNIT0;\n"
         "float4 alphaRef;\nfloat4 lightColor;\nfloat4 translucency;\nfloat4 fogColor;\n"
         "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n"
         "{\n"
         "    float4 leaf = tex2D(leafMap, va.xy);\n"
         "    if (leaf.a < alphaRef.x) discard;\n"
         "    float facing = dot(vb.xyz - 0.5, float3(0.0, 0.0, 1.0));\n"
         "    float3 lit = facing > 0.0 ? leaf.rgb * lightColor.rgb\n"
         "                              : leaf.rgb * translucency.rgb;\n"
         "    if (va.w > 0.75)\n"
         "        lit = lerp(lit, fogColor.rgb, (va.w - 0.75) * 4.0);\n"
         "    return float4(lit, leaf.a);\n"
         "}\n",
         {{"alphaRef", {0.3f, 0.0f, 0.0f, 0.0f}},
          {"lightColor", {1.0f, 0.95f, 0.8f, 1.0f}},
          {"translucency", {0.4f, 0.6f, 0.2f, 1.0f}},
          {"fogColor", {0.7f, 0.7f, 0.75f, 1.0f}}},
         {"leafMap"}},
        {"point lights",
         "sampler2D baseMap : TEXUNIT0;\n"
         "float4 lightPositions[2];\nfloat4 lightColors[2];\nfloat4 ambientColor;\n"
         "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n"
         "{\n"
         "    float4 base = tex2D(baseMap, va.xy);\n"
         "    float3 n = normalize(vb.xyz - 0.5);\n"
         "    float3 light = ambientColor.rgb;\n"
         "    for (int i = 0; i < 2; ++i) {\n"
         "        float3 toLight = lightPositions[i].xyz - va.xyz;\n"
         "        float distance2 = dot(toLight, toLight);\n"
         "        float attenuation = saturate(1.0 - distance2 * lightPositions[i].w);\n"
         "        light += lightColors[i].rgb * saturate(dot(n, toLight * rsqrt(distance2)))\n"
         "               * attenuation;\n"
         "    }\n"
         "    return float4(base.rgb * light, base.a);\n"
         "}\n",
         {{"lightPositions[0]", {0.2f, 0.3f, 0.9f, 0.5f}},
          {"lightPositions[1]", {0.8f, 0.6f, 0.4f, 1.2f}},
          {"lightColors[0]", {0.9f, 0.5f, 0.3f, 1.0f}},
          {"lightColors[1]", {0.2f, 0.6f, 0.9f, 1.0f}},
          {"ambientColor", {0.1f, 0.1f, 0.15f, 1.0f}}},
         {"baseMap"}},
    };
    return variants;
}
