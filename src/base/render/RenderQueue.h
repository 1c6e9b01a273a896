#pragma once

#include "base/render/MaterialRenderState.h"
#include "base/util/Profiler.h"
#include "base/util/Types.h"

#include <compare>
#include <cstdint>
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
    // program, fragment program, vertex buffer and the entries' own addresses.
    static bool compareRenderItems(const PassRenderEntry* a, const PassRenderEntry* b, u32 depth);
    // Sorts the queue in that order.
    void sortRenderQueue(Items& queue, u32 depth);
    static void applyStageStates(const RenderStateBlock& stage, const RenderPass& pass);

private:
    // An entry's place in the draw order as plain numbers, compared member by member: the
    // blended flag above the far-to-near rank of its distance, the programs, the buffer and
    // the entry. The queue sorts these rather than chasing each entry's pointers per
    // comparison.
    struct SortRecord {
        u64 order;
        uintptr_t vertexShader;
        uintptr_t fragmentShader;
        uintptr_t vertexBuffer;
        uintptr_t entry; // the queue's own pointer, given back after the sort
        auto operator<=>(const SortRecord&) const = default;
    };
    static SortRecord sortRecord(const PassRenderEntry* item, u32 depth);

    // Hands add each of the shape's entries that the stage draws, brought up to date.
    template <typename Add>
    void appendShape(RenderPass& pass, u32 stageIndex, const RenderStateBlock& stage,
                     BkShape& shape, u64 viewBits, Add& add);
    // appendShape over the shapes, in their order.
    template <typename Add>
    void appendShapes(RenderPass& pass, u32 stageIndex, const std::vector<BkShape*>& shapes,
                      Add&& add);
    // What buildRenderQueue gathers, as sortRecords of the pass's depth.
    void buildSortRecords(RenderPass& pass, u32 stageIndex, const std::vector<BkShape*>& shapes);
    // Sorts sortRecords and puts their entries in queue, in that order.
    void sortRecordsInto(Items& queue);
    void prepareEnvironment(const RenderPass& pass);

    MaterialRenderEnvironment environment;
    MaterialRenderState materialState{&environment};
    std::vector<SortRecord> sortRecords; // kept between frames
};
