#pragma once

#include "base/render/DebugDraw.h"
#include "base/util/Types.h"

class IRenderDevice;
class TextureFont;

// Indices of RenderState::statistics, the counters of the last rendered frame.
enum RenderStatistic : u32 {
    StatObjects = 0, // shapes that passed culling
    StatMaterials,
    StatLights,
    StatRenderedVertexBuffers, // draw calls
    StatRenderedTriangles,
    StatRenderedVertices,
    StatUploadedDetailCells,
    StatDetailCells,
    StatUploadedFoliageCells,
    StatFoliageCells,
    StatCount,
};

// The engine's render settings, one per engine, owned by the viewport renderer: the
// device and font everything on screen goes through, the clear and ambient colours and the
// counters of the last rendered frame. The scene renderer zeroes the counters at the start
// of every frame and counts into them.
class RenderState {
public:
    RenderState(IRenderDevice* device, TextureFont* font) : device(device), font(font) {}

    IRenderDevice* device;
    TextureFont* font;
    f32 clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // what a view is cleared to
    f32 ambientColor[3] = {0.2f, 0.2f, 0.2f};
    u32 statistics[StatCount] = {};
    DebugDraw debugDraw{device}; // points and lines drawn on top of each view
};
