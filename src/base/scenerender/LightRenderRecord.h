#pragma once

#include "base/3d/ITextureObject.h"
#include "base/scenerender/LightSet.h"
#include "base/scene/LightSource.h"
#include "base/util/MathTypes.h"

// Bits of LightRenderRecord::flags.
enum LightRenderRecordFlags : u32 {
    LightRecordExcludeFromShapes = 0x1, // the light lights no shape
};

// What the renderer keeps of a light between frames, created on first use and owned by the
// light: its distance and key in the current pass, the light's world matrix, its shadow
// map with the matrices of its shadow splits, and the depth scale of its shadow view.
// Material binding reads it through the light sets.
struct LightRenderRecord : LightSetEntry, LightSource::RenderRecord {
    LightRenderRecord() = default;
    ~LightRenderRecord() override { delete shadowMap; }
    LightRenderRecord(const LightRenderRecord&) = delete;
    LightRenderRecord& operator=(const LightRenderRecord&) = delete;

    f32 distance = 0.0f; // viewer distance to the centre of the light's bounding sphere
    u32 flags = 0;
    u32 key = 0; // given by the renderer
    Matrix4 worldMatrix{};
    ITextureObject* shadowMap = nullptr; // owned, made on first use
    u32 renderTextureIndex = 0;
    Matrix4 splitMatrices[4]{};
    f32 splitDistances[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    f32 depthScale = 1.0f;
    u32 frameStamp = 0;
};
