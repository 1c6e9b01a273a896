#pragma once

#include "base/render/LightSet.h"
#include "base/util/MathTypes.h"

class ITextureObject;

// What the renderer keeps of a light while it draws a frame: the light's world matrix, its
// shadow map with the matrices of its shadow splits, and the depth scale of its shadow
// view. Material binding reads it through the light sets.
struct LightRenderRecord : LightSetEntry {
    Matrix4 worldMatrix{};
    ITextureObject* shadowMap = nullptr;
    u32 renderTextureIndex = 0;
    Matrix4 splitMatrices[4]{};
    f32 depthScale = 1.0f;
    f32 splitDistances[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    u32 frameStamp = 0;
};
