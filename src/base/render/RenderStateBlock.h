#pragma once

#include "base/util/Types.h"

// The render states and shader feature limits of one material pass (a row of the material
// pass table). Codes of blend factors, depth functions, cull and fill modes are the render
// device's.
struct RenderStateBlock {
    u32 clearFlags = 0; // 0 nothing, 2 depth, 3 colour and depth
    f32 clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    f32 clearDepth = 1.0f;
    bool depthWrite = true;
    bool blending = false; // off: the device gets (one, zero)
    u32 sourceBlend = 7;
    u32 destinationBlend = 9;
    u32 depthFunction = 3; // 1 (always) switches the depth test off
    bool colorWriteMask[4] = {true, true, true, true};
    // 0 no lights; 1 drawn only for shapes with lights; 2 lit, also without lights.
    u32 lightingMode = 2;
    u32 passKind = 2; // 0 first colour pass, 1 subsequent (additional-light) pass, 2 other
    u32 cullMode = 1;
    u32 fillMode = 2;
    bool allowsAlphaTest = false;
    bool blended = false; // only alpha-blended variants (only the others when false)
    bool ambient = true;
    bool diffuse = true;
    bool specular = true;
    bool normalMapping = true;
    bool volumeFog = true;
    bool fog = true;
    bool depthOutput = false;          // depth written as colour
    bool projectedDepthOutput = false; // with depthOutput: projected depth
    bool refractionMask = false;       // only refracting materials take part
    u32 targetKind = 0;                // 0 the view, 1 shadow-map and depth targets, 3 refraction
};
