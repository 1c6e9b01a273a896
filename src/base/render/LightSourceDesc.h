/*
 * Plain values that describe a light before it is built; LightProperties keeps a copy and serves
 * it to shading and shadow code. The defaults give a white point light of range 100 without a
 * shadow map.
 */
#pragma once

#include "base/util/MathTypes.h"

enum LightType : u32 {
    LightTypeDirectional = 0,
    LightTypePoint = 1,
    LightTypeSpot = 2,
    LightTypeAmbient = 3,
};

// The construction values of a light, as the scene loader and scripts give them.
struct LightSourceDesc {
    u32 type = LightTypePoint;
    Vector3 diffuseColor = {1.0f, 1.0f, 1.0f};
    bool emitDiffuse = true;
    Vector3 specularColor = {1.0f, 1.0f, 1.0f};
    bool emitSpecular = true;
    bool castShadowMap = false;
    f32 depthMapBias = 0.0f;
    f32 depthMapSlopeScaleBias = 0.0f;
    f32 depthMapSlopeClamp = 0.0f;
    u32 depthMapResolution = 512;
    bool shadowPerspective = false;
    f32 range = 100.0f;
    u32 decayRate = 1;
    f32 coneAngle = 45.0f; // full cone, degrees
    f32 dropOff = 0.0f;
    f32 shadowFarDistance = 0.0f;
    f32 shadowExtrusionDistance = 0.0f;
    f32 shadowPerspectiveParameter = 0.0f;
    // At most 4: render records hold four split matrices, and light sets pack the count less one
    // into two bits, so 4 is stored as 3.
    u32 numShadowMapSplits = 1;
    f32 shadowMapSplitDistancesParameter = 0.0f;
};
