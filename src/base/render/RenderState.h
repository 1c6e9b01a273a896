#pragma once

#include "base/3d/IRenderTexture.h"
#include "base/render/DebugDraw.h"
#include "base/util/MathTypes.h"
#include "base/util/Types.h"

class IRenderDevice;
class IRenderTexture;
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
// device and font everything on screen goes through, colours, fog, the development views,
// the camera of the view being drawn, the shared render textures and the counters of the
// last rendered frame. The engine advances frameStamp and zeroes the counters at the start
// of every frame; the scene renderer counts into them.
class RenderState {
public:
    static constexpr u32 RenderTextureCount = 12;

    RenderState(IRenderDevice* device, TextureFont* font) : device(device), font(font) {}
    // The shared render textures go with the state, before the device does.
    ~RenderState() {
        for (IRenderTexture* texture : renderTextures) delete texture;
    }
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    IRenderDevice* device;
    TextureFont* font;
    f32 clearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // what a view is cleared to
    f32 ambientColor[3] = {0.2f, 0.2f, 0.2f};
    u32 fogMode = 0;
    f32 fogParameters[4] = {0.0f, 1.0f, 0.0f, 0.0f}; // start or density, end, two more
    f32 fogColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    u32 volumeFogMode = 0;
    f32 volumeFogParameters[4] = {}; // start or density, end, y plane, one more
    f32 volumeFogColor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool depthBlendMapRendering = false;
    f32 depthBlendMapRenderingInfo[4] = {5.0f, 2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f};
    bool wireframe = false;
    bool shadowsEnabled = true;
    bool depthBlendPass = false;
    bool debugShowAlpha = false;
    bool debugShowParallax = false;
    bool showTerrainInfoLayer = false;
    bool fullDetail = false; // the terrain draws its finest level everywhere
    u32 viewportWidth = 800;
    u32 viewportHeight = 600;
    Matrix4 cameraMatrix = {}; // the current camera's world matrix, stereo offset applied
    Vector3 cameraPosition = {0.0f, 0.0f, 0.0f};
    f32 viewDistanceCoeff = 1.0f; // copied from the engine every frame
    f32 lodDistanceCoeff = 1.0f;
    bool stereoRendering = false;
    u32 firstEye = 1; // StereoEye of the first and second drawing of a stereo view
    u32 secondEye = 2;
    bool showBounds = false;
    u32 frameStamp = 0;
    IRenderTexture* renderTextures[RenderTextureCount] = {}; // one per size class
    u32 statistics[StatCount] = {};
    DebugDraw debugDraw{device}; // points and lines drawn on top of each view
};
