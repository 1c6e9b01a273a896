#pragma once

#include "base/render/MaterialRenderState.h"
#include "base/util/Profiler.h"
#include "base/util/Types.h"

#include <vector>

class BkShape;
class RenderPass;
struct PassRenderEntry;
struct RenderStateBlock;

// The profiler labels of one way of drawing a stage: building, sorting and drawing its queue.
struct RenderQueueLabels {
    ProfilerLabelId build;
    ProfilerLabelId sort;
    ProfilerLabelId render;
};

// Turns the shapes a pass collected into the draws of one render stage (the entries their
// render objects keep for the pass depth), sorts them and draws them with as few state
// changes as possible: vertex buffers, programs and materials change only where they differ
// from the previous draw. Shaders are fetched from the builder only when an entry's key
// changes. Main thread only.
class RenderQueue {
public:
    using Items = std::vector<PassRenderEntry*>;

    RenderQueue() = default;
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Builds, sorts and draws the stage's queue of shapes in the pass's renderQueue, restores
    // the colour mask and fill mode and empties the queue.
    void drawStage(RenderPass& pass, u32 stageIndex, const std::vector<BkShape*>& shapes,
                   const RenderQueueLabels& labels);

    // Appends the stage's entries of shapes to queue, with this frame's vertex buffers, LOD
    // levels and keys; entries without both shaders are left out.
    void buildRenderQueue(RenderPass& pass, u32 stageIndex, Items& queue,
                          const std::vector<BkShape*>& shapes);
    // Draws the entries first to last (exclusive).
    void drawRenderQueue(RenderPass& pass, PassRenderEntry* const* first,
                         PassRenderEntry* const* last);

    // The view's bits of the second half of every key: fog, volume fog, depth-blend
    // rendering, the debug views and the hardware profile.
    static u64 globalVariantKey(const RenderPass& pass);
    // The draw order at a pass depth, a strict weak order: opaque entries before blended
    // ones; blended ones far to near (a NaN distance counts as the nearest); then by vertex
    // program, fragment program and vertex buffer.
    static bool compareRenderItems(const PassRenderEntry* a, const PassRenderEntry* b,
                                   u32 depth);
    static void applyStageStates(const RenderStateBlock& stage, const RenderPass& pass);

private:
    void appendShape(RenderPass& pass, u32 stageIndex, Items& queue, BkShape& shape);
    void prepareEnvironment(const RenderPass& pass);

    MaterialRenderEnvironment environment;
    MaterialRenderState materialState{&environment};
};
