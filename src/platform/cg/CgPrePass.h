#pragma once

#include <string>
#include <vector>

// Rewrites the Cg spellings that an HLSL front end lacks, keeping every line where it
// was so that error lines name the source as given:
// - `fixed` types become `float` types; `h4tex2D`, `f1texRECT` and the other typed
//   lookups become the plain lookups; `samplerRECT` becomes `sampler2D` (the sampler's
//   name is kept so that its lookups use the RECT target);
// - a `tex2D` of the shadow slot "depthShadowMap" and a `tex2Dproj` of it go through
//   helper overloads, so that a three- or four-component coordinate survives the front
//   end as a marked gradient lookup (see ShadowLookupMarker) that the emitter compares;
// - the names of `uniform` parameters of the entry function are collected: they are not
//   part of the program's global parameter table;
// - faults that the front end cannot take (it crashes on them) are reported: a parameter
//   of the entry function without a name, a '[' without its ']', a global variable
//   declared again with another type and a source that ends inside a statement (the last
//   two are read before preprocessing: the compiler confirms them on the preprocessed
//   text, see conflictingGlobalDeclarationLine and unfinishedEndLine).
struct CgPrePassResult {
    std::string text;
    std::vector<std::string> entryUniforms;
    std::vector<std::string> rectSamplers;
    std::vector<std::string> globalOrder;   // identifiers in order of first appearance
    unsigned unnamedEntryParameterLine = 0; // line of an entry parameter without a name
    unsigned unclosedBracketLine = 0;       // line of a '[' without its ']'
    unsigned conflictingGlobalLine = 0;     // line of a global declared again, otherwise
    unsigned unfinishedEndLine = 0;         // line of the end inside a statement
};

// The line of a global variable (at file scope or in a cbuffer) declared again with
// another type or array size; 0 when there is none.
unsigned conflictingGlobalDeclarationLine(const std::string& text);

// The line of the last token when the text ends inside a statement (not after a ';' or a
// '}'); 0 otherwise.
unsigned unfinishedEndLine(const std::string& text);

CgPrePassResult runCgPrePass(const std::string& source, const std::string& entryPoint);

// The y component of the first gradient that marks a shadow compare; the second gradient
// carries the projective divisor in x (a projective lookup) or the marker (a plain one).
constexpr float ShadowLookupMarker = 3.0e38f;
