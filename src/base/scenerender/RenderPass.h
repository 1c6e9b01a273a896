#pragma once

#include "base/render/CameraState.h"
#include "base/geometry/CullingGrid2D.h"
#include "base/render/MaterialPassTable.h"
#include "base/util/Types.h"

#include <memory>
#include <vector>

class BkShape;
struct PassRenderEntry;
class RenderLightLists;
class ScenegraphNode;
class ShapeRenderObject;

enum RenderPassFlags : u32 {
    RenderPassShadows = 0x01,          // has a shadow sub-pass and renders shadow maps
    RenderPassLit = 0x02,              // keeps render lists and collects lights
    RenderPassReflections = 0x04,      // has a reflection sub-pass
    RenderPassRefraction = 0x08,       // updates the refraction texture
    RenderPassRefractiveInline = 0x10, // refractive shapes drawn with the others
    RenderPassShadowGeneration = 0x20,
    RenderPassDirectionalShadowMap = 0x40, // 2D map of a directional or spot light
    RenderPassParentDistances = 0x80,      // culling and LOD distances from the parent's camera
};

// One view to draw and what is collected for it; built once and reused every frame. A pass
// owns its shadow and reflection sub-passes, one level deeper; passes at depth 2 have none.
class RenderPass {
public:
    static constexpr u32 MainPassFlags = 0x0F;
    static constexpr u32 ShadowPassFlags = 0xB0;
    static constexpr u32 ReflectionPassFlags = 0x12;
    static constexpr u32 DefaultQueryCapacity = 4096;

    RenderPass(RenderState& state, u32 flags, u32 depth, RenderPass* parent);
    ~RenderPass();
    RenderPass(const RenderPass&) = delete;
    RenderPass& operator=(const RenderPass&) = delete;

    // The top-level pass above this one (this pass when it has no parent).
    RenderPass& getRootPass();

    u32 flags;
    u32 depth;
    bool shadowsDone = false;
    ScenegraphNode* excludedNode = nullptr; // not drawn while its own map is rendered
    BkShape* rootNode = nullptr;            // drawn besides what culling collects
    u32 objectMask = 0xFFFFFFFF;
    std::vector<BkShape*> visibleShapes;
    // The render objects of the visible shapes that each material pass draws, in the order
    // collected (filed by a lit pass as it collects them).
    std::vector<ShapeRenderObject*> stageShapes[MaterialPassCount];
    std::vector<BkShape*> refractiveShapes;
    std::vector<BkShape*> reflectionShapes;
    u32 queryCapacity = DefaultQueryCapacity;
    std::vector<CullingGrid2D::CullingEntity*> queryBuffer;
    u32 splitCount = 0;
    f32 splitDistances[5] = {};
    bool skipCollect = false;
    bool clearTarget = true;
    bool clearWholeTarget = false;
    CameraState camera;
    std::vector<PassRenderEntry*> renderQueue; // the items of the stage being drawn
    std::unique_ptr<RenderPass> shadowPass;
    std::unique_ptr<RenderPass> reflectionPass;
    RenderPass* parent;
    std::unique_ptr<RenderLightLists> renderLists;
};
