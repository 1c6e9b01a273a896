#pragma once

#include "base/render/MaterialRenderState.h"
#include "base/render/ShaderConstantCache.h"
#include "base/util/Profiler.h"
#include "base/util/Types.h"

#include <compare>
#include <cstdint>
#include <vector>

class BkMaterial;
class BkShape;
class Geometry;
class IVertexBuffer;
class RenderPass;
class Shader;
class ShapeRenderObject;
struct LightSet;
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

    // Everything one draw of a stage needs, gathered while the entry, its subset and its
    // render object are at hand, so that drawing the sorted queue streams through one array
    // instead of chasing entry -> subset -> render object -> shape for each draw.
    struct QueuedDraw {
        PassRenderEntry* entry;
        Shader* vertexShader;
        Shader* fragmentShader;
        IVertexBuffer* vertexBuffer;
        BkMaterial* material;
        BkShape* shape;
        Geometry* geometry;
        const Matrix4* worldMatrix; // the render object's, which the camera points at
        const LightSet* lightSet;   // null for an unlit draw, which keeps the previous set
        f32 distance;               // the render object's distance at the pass depth
        u32 subsetIndex;
        u8 lodIndex;
        bool skinned;
        Matrix4 world; // a copy of *worldMatrix, read in queue order
    };

    // An entry's place in the draw order as plain numbers, compared member by member: the
    // blended flag above the far-to-near rank of its distance, the programs, the buffer and
    // the entry.
    struct SortRecord {
        u64 order;
        uintptr_t vertexShader;
        uintptr_t fragmentShader;
        uintptr_t vertexBuffer;
        uintptr_t entry;
        auto operator<=>(const SortRecord&) const = default;
    };

    RenderQueue() = default;
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Builds, sorts and draws the stage's queue of the shapes (their render objects) in the
    // pass's renderQueue, restores the colour mask and fill mode and empties the queue.
    void drawStage(RenderPass& pass, u32 stageIndex, const std::vector<ShapeRenderObject*>& objects,
                   const RenderQueueLabels& labels);
    // The same for shapes, those without render objects left out.
    void drawStage(RenderPass& pass, u32 stageIndex, const std::vector<BkShape*>& shapes,
                   const RenderQueueLabels& labels);

    // Appends the stage's entries of shapes to queue, with this frame's vertex buffers, LOD
    // levels and keys; entries without both shaders are left out.
    void buildRenderQueue(RenderPass& pass, u32 stageIndex, Items& queue,
                          const std::vector<BkShape*>& shapes);
    // Draws the draws that first to last (exclusive) point at, in that order.
    void drawRenderQueue(RenderPass& pass, const QueuedDraw* const* first,
                         const QueuedDraw* const* last);

    // Whether the stage draws a shape with that many light sets at all: a stage of further
    // light sets needs two, one lit without an unlit fallback needs one.
    static bool drawsShape(const RenderStateBlock& stage, u32 lightSetCount);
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

    // The indices of records in ascending order of the records (ties cannot occur between
    // records of distinct entries). Programs and buffers are numbered in their address
    // order and packed with the blended rank and the entry's offset into one number, which
    // is radix-sorted; records whose packed number would not fit are sorted as they are.
    void sortInDrawOrder(const std::vector<SortRecord>& records, std::vector<u32>& order);

private:
    static SortRecord sortRecord(const PassRenderEntry* item, u32 depth);
    // The blended rank of sortRecord for an entry at that distance.
    static u64 sortOrder(const PassRenderEntry& entry, f32 distance);

    // Appends a draw and its sort record for each of the shape's entries that the stage
    // draws, brought up to date. Both are made in place: a draw built on the stack and
    // copied would be read back before the processor has finished writing it.
    void appendShape(RenderPass& pass, u32 stageIndex, const RenderStateBlock& stage,
                     ShapeRenderObject& object, u64 viewBits);
    // The render objects of the shapes that have one, in their order (into shapeObjects).
    const std::vector<ShapeRenderObject*>& objectsOf(const std::vector<BkShape*>& shapes);
    // What buildRenderQueue gathers, as the draws and their sortRecords at the pass's depth,
    // in the order of the shapes' render objects.
    void buildDraws(RenderPass& pass, u32 stageIndex,
                    const std::vector<ShapeRenderObject*>& objects);
    // Points sortedDraws at the draws and puts their entries into queue, in the order of
    // sortRecords.
    void sortDrawsInto(Items& queue);
    void prepareEnvironment(const RenderPass& pass);

    // Numbers the distinct program and buffer triples of records in order of first
    // appearance (groupOf, per record) and gives each its place in address order
    // (groupOrder, per group); returns how many there are.
    u32 numberGroups(const std::vector<SortRecord>& records);
    // Packs each record into radixKeys as one number ordered like the record: the blended
    // rank (when any record is blended), the group's place and the entry's offset from the
    // lowest entry. Returns the number of bits used, or NoPacking when they exceed 64.
    u32 packKeys(const std::vector<SortRecord>& records, u32 groupCount);
    static constexpr u32 NoPacking = ~0u;
    // Sorts radixKeys by their lowest bits, stably, a digit at a time.
    void radixSortKeys(u32 bits);

    MaterialRenderEnvironment environment;
    MaterialRenderState materialState{&environment};
    // What the programs' registers hold while the queue is drawn.
    ShaderConstantCache heldConstants;
    // Kept between frames, so that a steady frame allocates nothing.
    std::vector<ShapeRenderObject*> shapeObjects;
    std::vector<SortRecord> sortRecords;
    std::vector<QueuedDraw> draws;              // in the order built, beside sortRecords
    std::vector<const QueuedDraw*> sortedDraws; // draws in draw order
    std::vector<u32> drawOrder;
    struct Group {
        uintptr_t vertexShader, fragmentShader, vertexBuffer;
    };
    std::vector<Group> groups;
    std::vector<u32> groupSlots; // open addressing over groups: index + 1, 0 when free
    std::vector<u32> groupOf;    // per record
    std::vector<u32> groupRank;  // the groups in address order
    std::vector<u32> groupOrder; // per group, its place in address order
    struct RadixKey {
        u64 key;
        u32 index;
    };
    std::vector<RadixKey> radixKeys, radixScratch;
};
