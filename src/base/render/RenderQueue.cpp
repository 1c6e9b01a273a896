/*
 * Draws the given shapes for one stage of a pass. It collects an entry for each subset and light
 * set the stage draws, refreshing keys and shaders on the way, then sorts compact records of the
 * entries so that blended ones follow the rest, ordered by distance. After setting the stage's
 * device states it draws the queue, changing buffer, shaders and material only where they differ
 * from the previous item. The sort records, the environment and the material state are members
 * overwritten by each run, so one object can work on only one stage at a time.
 */
#include "base/render/RenderQueue.h"

#include "base/3d/IRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/render/BkMaterial.h"
#include "base/render/CustomShader.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/RenderPass.h"
#include "base/render/RenderQueueItem.h"
#include "base/render/RenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/ShapeRenderObject.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/util/FrameTimer.h"

#include <algorithm>
#include <cstring>

namespace {

// The five low bits of a variant key, taken from the shape's flags.
constexpr u64 ShapeFlagsInKey = 0x1F;
// Stands in lightSetIndex for an entry drawn without a light set, so a real set cannot have index
// 255.
constexpr u8 Unlit = 0xFF;

// Which light sets of a shape a lit stage draws: its pass kind 0 the first, 1 all but the
// first, any other all of them.
enum LightSelection : u32 { FirstLightSet = 0, FurtherLightSets = 1, AllLightSets = 2 };

RenderStateBlock* stageTable(const RenderPass& pass) {
    return getMaterialPassTable(pass.camera.renderState->device);
}

IRenderDevice& deviceOf(const RenderPass& pass) {
    return *pass.camera.renderState->device;
}

// Whether the stage draws the shape at all with n light sets.
bool drawsShape(const RenderStateBlock& stage, u32 n) {
    // Stages without lighting draw any shape. A stage for the further light sets needs at least
    // two, and a shape with none is dropped only by lighting mode 1; other modes draw it once,
    // marked Unlit.
    if (stage.lightingMode == 0) return true;
    if (stage.passKind == FurtherLightSets && n < 2) return false;
    return n > 0 || stage.lightingMode != 1;
}

// The custom shader's inputs of a LOD level: its own level's when it has a custom shader.
ShaderBuilder::ShaderPair fetchShaders(const BkMaterial& material, u32 level,
                                       const ShaderKey& key) {
    ShaderBuilder& builder = ShaderBuilder::getInstance();
    const CustomShader* const custom = material.getCustomShader();
    // A level beyond the custom shader's own list also falls back to the material's names, which
    // keeps the index below in range.
    if (custom == nullptr || level >= custom->getLevels().size())
        return builder.getShaders(key, material.getParameterNames(level),
                                  material.getTextureNames(level));
    const CustomShaderLodLevel& lod = custom->getLevels()[level];
    return builder.getShaders(key, &lod.parameterIndex, &lod.textureNames);
}

SubsetDrawArgs drawArgs(RenderPass& pass, const SubsetRenderRecord& subset) {
    // distance is indexed by the pass's depth, the same index sortRecord uses for blended entries.
    return {subset.getOwner().distance[pass.depth], subset.getSubsetIndex(), &pass.camera};
}

// Brings the entry's buffer, LOD level and key up to date for this frame and fetches its
// shaders again when the key changed; variantBits are the light set's and the view's.
void updateEntry(RenderPass& pass, u32 stageIndex, PassRenderEntry& entry, u64 variantBits) {
    SubsetRenderRecord& subset = *entry.subset;
    BkShape& shape = subset.getOwner().getShape();
    const BkMaterial& material = *subset.getMaterial();
    const SubsetDrawArgs args = drawArgs(pass, subset);
    // The buffer is refreshed before the early returns below, because sorting and drawing read it
    // from the entry even when no key changed.
    entry.vertexBuffer = shape.getGeometry()->getVertexBuffer(args);
    bool changed = entry.changed;
    if (entry.vertexShader == nullptr || entry.fragmentShader == nullptr) {
        // The shape's flags enter the key only here, when a shader is missing. While the entry has
        // both shaders, its stored low five bits are carried over below.
        entry.variantKey = shape.getShapeFlags() & ShapeFlagsInKey;
        changed = true;
    }
    entry.lodIndex = static_cast<u8>(subset.lodLevel);
    const MaterialSortKey first = material.getKey(stageIndex, subset.lodLevel);
    // A key of 0 is stored too, so when the material draws this stage again the nonzero key
    // differs and the shaders are fetched.
    if (first != entry.materialKey) changed = true;
    entry.materialKey = first;
    if (first == 0) { // the material does not draw this stage at this level
        // This return leaves entry.changed as it was, so a pending change is kept for the next
        // update that has a material key.
        entry.resetShaders();
        return;
    }
    const u64 second =
        (entry.variantKey & ShapeFlagsInKey) | variantBits << ShaderKeyLightBitsShift;
    if (second != entry.variantKey) changed = true;
    entry.variantKey = second;
    entry.changed = false;
    // With both keys unchanged and both shaders present, the shader lookup is skipped; this is the
    // usual saving from keeping entries between frames.
    if (!changed) return;
    const ShaderBuilder::ShaderPair shaders =
        fetchShaders(material, subset.lodLevel, {first, second});
    entry.vertexShader = shaders.first;
    entry.fragmentShader = shaders.second;
}

bool isBlended(const PassRenderEntry* item) {
    return (item->materialKey & ShaderKeyAlphaBlended) != 0;
}

// The sorted queue visits the shapes' records out of their memory order, so each draw would
// wait on cache misses along entry -> subset -> render object -> shape. Each stage asks for
// the next link of an item a few draws ahead, whose previous link was asked for earlier.
constexpr ptrdiff_t PrefetchStride = 4;

// Always inlined: as a call of its own, the compiler takes it for a function without effects
// and drops it.
[[gnu::always_inline]] inline void prefetchAhead(PassRenderEntry* const* it,
                                                 PassRenderEntry* const* last) {
    // Items 16, 12, 8 and 4 places ahead each get their next link requested. The tests on left
    // keep each index inside the range: with 10 items left only it[8] and it[4] are read, and near
    // the end nothing is.
    const ptrdiff_t left = last - it;
    if (left > 4 * PrefetchStride) __builtin_prefetch(it[4 * PrefetchStride]);
    if (left > 3 * PrefetchStride) __builtin_prefetch(it[3 * PrefetchStride]->subset);
    if (left > 2 * PrefetchStride) it[2 * PrefetchStride]->subset->getOwner().prefetch();
    if (left > PrefetchStride)
        it[PrefetchStride]->subset->getOwner().getShape().prefetchDrawData();
}

// The same along the queued shapes: shape, then its render object and geometry.
[[gnu::always_inline]] inline void prefetchAhead(BkShape* const* it, BkShape* const* last) {
    const ptrdiff_t left = last - it;
    if (left > 2 * PrefetchStride) it[2 * PrefetchStride]->prefetchDrawData();
    if (left > PrefetchStride) {
        const BkShape& shape = *it[PrefetchStride];
        // Shapes without a render object may be in the list, as appendShape skips them later, so
        // the object is tested before the call. The geometry needs no test because prefetching an
        // invalid address does not fault.
        if (shape.getRenderObject() != nullptr) shape.getRenderObject()->prefetch();
        __builtin_prefetch(shape.getGeometry());
    }
}

CullMode stageCullMode(u32 mode, bool mirrored) {
    // A mirrored view reverses the winding of triangles, so the culled side has to be swapped;
    // with no culling there is no side to swap.
    if (!mirrored || mode == CullNone) return static_cast<CullMode>(mode);
    return mode == CullBack ? CullFront : CullBack;
}

} // namespace

u64 RenderQueue::globalVariantKey(const RenderPass& pass) {
    const RenderState& state = *pass.camera.renderState;
    // Bits 0-1 hold the fog mode, 2-3 the volume fog mode, 4-7 one switch each and 8-9 the
    // performance class. The masks stop a larger value from spilling into its neighbour. Fog mode
    // 2, volume fog mode 1 and the parallax view alone give 2 | 4 | 64 = 70.
    const u64 v = (state.fogMode & 3) | (state.volumeFogMode & 3) << 2 |
                  u64{state.depthBlendMapRendering} << 4 | u64{state.debugShowAlpha} << 5 |
                  u64{state.debugShowParallax} << 6 | u64{state.showTerrainInfoLayer} << 7 |
                  u64{EngineManager::getInstance().gpuPerformanceClass & 3} << 8;
    // The ten bits land at 38 to 47. appendShape joins them to a light set's bits with |, so those
    // must leave this range free; updateEntry then shifts both together into the key.
    return (v << 6) << 32;
}

template <typename Add>
void RenderQueue::appendShape(RenderPass& pass, u32 stageIndex, const RenderStateBlock& stage,
                              BkShape& shape, u64 viewBits, Add& add) {
    ShapeRenderObject* const object = shape.getRenderObject();
    // The mask has one bit per stage, so stageIndex must stay below 32 for the shift to be
    // defined.
    if (object == nullptr || (object->getPassMask() & 1u << stageIndex) == 0) return;
    const u32 n = static_cast<u32>(object->lightSets.size());
    if (!drawsShape(stage, n)) return;
    const bool lit = stage.lightingMode != 0 && n > 0;
    // The range of light sets is inclusive. With 3 sets, pass kind 0 gives 0 to 0, kind 1 gives 1
    // to 2 and any other kind 0 to 2. Without lighting it is 0 to 0, a single draw. n - 1 cannot
    // wrap, because lit requires n > 0.
    const u32 firstSet = lit && stage.passKind == FurtherLightSets ? 1 : 0;
    const u32 lastSet = lit && stage.passKind != FirstLightSet ? n - 1 : 0;
    for (u32 i = 0; i < object->getNumSubsets(); ++i) {
        SubsetRenderRecord& subset = object->getSubset(pass.depth, i);
        PassRenderEntry* const entries = subset.getPassEntries(stageIndex);
        const u32 count = subset.getPassEntryCount(stageIndex);
        // A subset may have fewer entries for the stage than the shape has light sets; count ends
        // the loop in that case.
        for (u32 j = firstSet; j <= lastSet && j < count; ++j) {
            PassRenderEntry& entry = entries[j];
            const u64 lightBits = lit ? object->lightSets[j].bits : 0;
            updateEntry(pass, stageIndex, entry, lightBits | viewBits);
            entry.lightSetIndex = lit ? static_cast<u8>(j) : Unlit;
            // Tested only after updateEntry, which may fetch new shaders or reset them. An entry
            // lacking either shader stays out of the queue.
            if (entry.vertexShader != nullptr && entry.fragmentShader != nullptr) add(entry);
        }
    }
}

template <typename Add>
void RenderQueue::appendShapes(RenderPass& pass, u32 stageIndex,
                               const std::vector<BkShape*>& shapes, Add&& add) {
    // These bits do not depend on the shape, so they are computed once ahead of the loop.
    const u64 viewBits = globalVariantKey(pass);
    const RenderStateBlock& stage = stageTable(pass)[stageIndex];
    BkShape* const* const last = shapes.data() + shapes.size();
    for (BkShape* const* it = shapes.data(); it != last; ++it) {
        prefetchAhead(it, last);
        appendShape(pass, stageIndex, stage, **it, viewBits, add);
    }
}

void RenderQueue::buildRenderQueue(RenderPass& pass, u32 stageIndex, Items& queue,
                                   const std::vector<BkShape*>& shapes) {
    // Entries go behind whatever the queue already holds, in the order of the shapes; sorting is a
    // separate step.
    appendShapes(pass, stageIndex, shapes,
                 [&queue](PassRenderEntry& entry) { queue.push_back(&entry); });
}

void RenderQueue::buildSortRecords(RenderPass& pass, u32 stageIndex,
                                   const std::vector<BkShape*>& shapes) {
    const u32 depth = pass.depth;
    // Clearing keeps the vector's capacity, so later stages can reuse the memory.
    sortRecords.clear();
    appendShapes(pass, stageIndex, shapes, [this, depth](PassRenderEntry& entry) {
        sortRecords.push_back(sortRecord(&entry, depth));
    });
}

RenderQueue::SortRecord RenderQueue::sortRecord(const PassRenderEntry* item, u32 depth) {
    // Entries that are not blended get order 0. Bit 32 lifts every blended entry above them
    // whatever its distance rank, so blending happens over what is already drawn.
    const u64 order = isBlended(item)
                          ? u64{1} << 32 | farToNearRank(item->subset->getOwner().distance[depth])
                          : 0;
    // Shaders and buffer are part of the record so that entries sharing them can end up side by
    // side and drawRenderQueue changes less state. The last field is the entry's address, from
    // which sortRecordsInto recovers the pointer.
    return {order, reinterpret_cast<uintptr_t>(item->vertexShader),
            reinterpret_cast<uintptr_t>(item->fragmentShader),
            reinterpret_cast<uintptr_t>(item->vertexBuffer), reinterpret_cast<uintptr_t>(item)};
}

bool RenderQueue::compareRenderItems(const PassRenderEntry* a, const PassRenderEntry* b,
                                     u32 depth) {
    // Compares the same records as the sorts below, so both agree on the order.
    return sortRecord(a, depth) < sortRecord(b, depth);
}

void RenderQueue::sortRenderQueue(Items& queue, u32 depth) {
    // Shares sortRecords with buildSortRecords, so records made there and not yet put into a queue
    // are lost by this call.
    sortRecords.clear();
    for (const PassRenderEntry* item : queue)
        sortRecords.push_back(sortRecord(item, depth));
    sortRecordsInto(queue);
}

void RenderQueue::sortRecordsInto(Items& queue) {
    std::sort(sortRecords.begin(), sortRecords.end());
    // The queue's old content is replaced: it ends up with exactly one pointer per record.
    queue.resize(sortRecords.size());
    for (size_t i = 0; i < queue.size(); ++i)
        queue[i] = reinterpret_cast<PassRenderEntry*>(sortRecords[i].entry);
}

void RenderQueue::applyStageStates(const RenderStateBlock& stage, const RenderPass& pass) {
    IRenderDevice& device = deviceOf(pass);
    const bool* const mask = stage.colorWriteMask;
    device.setColorWriteMask(mask[0], mask[1], mask[2], mask[3]);
    if (stage.depthWrite)
        device.enableDepthWrite();
    else
        device.disableDepthWrite();
    if (stage.depthFunction == CompareAlways) {
        device.disableDepthTest();
    } else {
        // The test is switched on again explicitly because an earlier stage with CompareAlways may
        // have left it off.
        device.enableDepthTest();
        device.setDepthFunc(static_cast<CompareFunction>(stage.depthFunction));
    }
    // Without blending, factors one and zero make the source replace the destination.
    if (stage.blending)
        device.setBlendFunc(static_cast<BlendFactor>(stage.sourceBlend),
                            static_cast<BlendFactor>(stage.destinationBlend));
    else
        device.setBlendFunc(BlendOne, BlendZero);
    device.setCullMode(stageCullMode(stage.cullMode, pass.camera.mirrored));
    // Solid stages set nothing here and rely on drawStage putting FillSolid back after a stage
    // that used another mode.
    if (stage.fillMode != FillSolid) device.setFillMode(static_cast<FillMode>(stage.fillMode));
}

void RenderQueue::prepareEnvironment(const RenderPass& pass) {
    const RenderState& state = *pass.camera.renderState;
    environment.device = state.device;
    // The sizes are those of the destinations, so each source array must be at least as large as
    // its member in environment.
    std::memcpy(environment.ambientColor, state.ambientColor, sizeof environment.ambientColor);
    std::memcpy(environment.volumeFog, state.volumeFogParameters, sizeof environment.volumeFog);
    std::memcpy(environment.volumeFogColor, state.volumeFogColor,
                sizeof environment.volumeFogColor);
    std::memcpy(environment.fog, state.fogParameters, sizeof environment.fog);
    std::memcpy(environment.fogColor, state.fogColor, sizeof environment.fogColor);
    std::memcpy(environment.depthBlendRendering, state.depthBlendMapRenderingInfo,
                sizeof environment.depthBlendRendering);
    environment.timeMilliseconds = static_cast<f32>(FrameTimer::getInstance().getTotalTime());
    const CameraState& camera = pass.camera;
    // The last value is the camera's position[3] only while shadows are generated; other views
    // pass 1.
    materialState.setView(camera.viewMatrix, camera.projectionMatrix,
                          {camera.position[0], camera.position[1], camera.position[2]},
                          camera.shadowGeneration ? camera.position[3] : 1.0f);
}

void RenderQueue::drawRenderQueue(RenderPass& pass, PassRenderEntry* const* first,
                                  PassRenderEntry* const* last) {
    IRenderDevice& device = deviceOf(pass);
    prepareEnvironment(pass);
    // These remember what is set on the device. They start as null so that the first item drawn
    // sets its buffer, shaders and material.
    IVertexBuffer* buffer = nullptr;
    Shader* vertexShader = nullptr;
    Shader* fragmentShader = nullptr;
    BkMaterial* material = nullptr;
    MaterialBindContext context;
    context.renderState = &materialState;
    for (PassRenderEntry* const* it = first; it != last; ++it) {
        prefetchAhead(it, last);
        const PassRenderEntry& item = **it;
        // Skipped before any state is changed, so the remembered state still matches the device
        // for the next item.
        if (item.vertexShader == nullptr || item.fragmentShader == nullptr) continue;
        ShapeRenderObject& object = item.subset->getOwner();
        BkShape& shape = object.getShape();
        if (item.lightSetIndex != Unlit) context.lightSet = &object.lightSets[item.lightSetIndex];
        if (item.vertexBuffer != buffer) {
            // The declaration belonging to the previous buffer is released before the switch; for
            // the first buffer there is none.
            if (buffer != nullptr) device.unsetVertexDeclaration();
            device.setVertexBuffer(item.vertexBuffer);
            buffer = item.vertexBuffer;
        }
        // Must be worked out before vertexShader and fragmentShader are updated below, or it would
        // be false for each item.
        const bool programChanged =
            item.vertexShader != vertexShader || item.fragmentShader != fragmentShader;
        if (item.vertexShader != vertexShader)
            device.setVertexProgram(item.vertexShader->deviceShader);
        if (item.fragmentShader != fragmentShader)
            device.setFragmentProgram(item.fragmentShader->deviceShader);
        vertexShader = item.vertexShader;
        fragmentShader = item.fragmentShader;
        BkMaterial* const itemMaterial = item.subset->getMaterial();
        // A new program needs a new bind even for the same material, because bind is given the
        // shaders through the context.
        if (programChanged || itemMaterial != material) {
            // Unbinding comes before the context changes, so the old material still finds the
            // shaders it was bound with.
            if (material != nullptr) material->unbind(context);
            context.lodLevel = item.lodIndex;
            context.vertexShader = vertexShader;
            context.fragmentShader = fragmentShader;
            itemMaterial->bind(context);
            // Counts changes of material only, not binds repeated because of a new program.
            if (itemMaterial != material) ++pass.camera.renderState->statistics[StatMaterials];
            material = itemMaterial;
        }
        // Items sharing material and shaders skip the block above but may differ in LOD level, so
        // it is set for each item.
        context.lodLevel = item.lodIndex;
        // From here on the work belongs to the single item and cannot be skipped. It follows the
        // shader and material changes because the skinning constants and parameters go to the ones
        // now in use.
        pass.camera.setModelMatrix(&object.worldMatrix);
        materialState.setObject(object.worldMatrix);
        BkShape::setSkinningShaderConstants(pass.camera, shape, *vertexShader);
        material->applyParameters(&shape, &shape.getShaderParameters(), context);
        shape.getGeometry()->drawSubset(drawArgs(pass, *item.subset));
    }
    // Runs for an empty range too, where no material was bound and so none is unbound.
    device.unsetVertexDeclaration();
    device.setVertexBuffer(nullptr);
    if (material != nullptr) material->unbind(context);
}

void RenderQueue::drawStage(RenderPass& pass, u32 stageIndex, const std::vector<BkShape*>& shapes,
                            const RenderQueueLabels& labels) {
    Profiler& profiler = Profiler::getInstance();
    Items& queue = pass.renderQueue;
    // The sort records are made while each entry is at hand, so sorting the queue does not
    // visit the entries again.
    profiler.beginLabel(labels.build);
    buildSortRecords(pass, stageIndex, shapes);
    profiler.endLabel(labels.build);
    // When no entry qualified, sorting and drawing are left out and the device states stay
    // untouched.
    if (!sortRecords.empty()) {
        profiler.beginLabel(labels.sort);
        sortRecordsInto(queue);
        profiler.endLabel(labels.sort);
        profiler.beginLabel(labels.render);
        const RenderStateBlock& stage = stageTable(pass)[stageIndex];
        applyStageStates(stage, pass);
        drawRenderQueue(pass, queue.data(), queue.data() + queue.size());
        IRenderDevice& device = deviceOf(pass);
        // Only the color mask and the fill mode are put back. Depth, blending and culling stay as
        // this stage left them, since applyStageStates sets those for each stage.
        device.setColorWriteMask(true, true, true, true);
        if (stage.fillMode != FillSolid) device.setFillMode(FillSolid);
        profiler.endLabel(labels.render);
    }
    // Drops only pointers; the entries remain with their subsets, keeping keys and shaders for the
    // next build.
    queue.clear();
}
