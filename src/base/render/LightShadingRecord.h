#pragma once

#include "base/render/LightSet.h"
#include "base/util/MathTypes.h"

class ITextureObject;

// What material binding reads of a light of a set besides the light itself: its world
// matrix, its shadow map and the depth scale, matrices and distances of its shadow splits.
// The renderer's light records derive from it; a light set that is bound holds only such
// records.
struct LightShadingRecord : LightSetEntry {
    Matrix4 worldMatrix{};
    ITextureObject* shadowMap = nullptr; // owned by the record
    Matrix4 splitMatrices[4]{};
    f32 splitDistances[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    f32 depthScale = 1.0f;
};
