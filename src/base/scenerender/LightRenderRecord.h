#pragma once

#include "base/3d/ITextureObject.h"
#include "base/render/LightShadingRecord.h"
#include "base/scene/LightSource.h"
#include "base/util/MathTypes.h"

// Bits of LightRenderRecord::flags.
enum LightRenderRecordFlags : u32 {
    LightRecordExcludeFromShapes = 0x1, // the light lights no shape
};

// What the renderer keeps of a light between frames, created on first use and owned by the
// light: its distance and key in the current pass, and what material binding reads
// through the light sets (the light's world matrix, its shadow map with the matrices of its
// shadow splits, and the depth scale of its shadow view).
struct LightRenderRecord : LightShadingRecord, LightSource::RenderRecord {
    LightRenderRecord() = default;
    ~LightRenderRecord() override { delete shadowMap; }
    LightRenderRecord(const LightRenderRecord&) = delete;
    LightRenderRecord& operator=(const LightRenderRecord&) = delete;

    // The light as the scene node it is.
    LightSource& getLight() const { return static_cast<LightSource&>(*light); }

    f32 distance = 0.0f; // viewer distance to the centre of the light's bounding sphere
    u32 flags = 0;
    u32 key = 0; // given by the renderer
    u32 renderTextureIndex = 0;
    u32 frameStamp = 0;
};
