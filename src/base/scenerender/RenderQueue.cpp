/*
 * Draws a pass's shapes for one material stage with few state changes. drawStage runs the whole
 * path: buildDraws refreshes the pass entries of the shapes' subsets and records a draw and a sort
 * record for those with shaders, sortDrawsInto orders them, applyStageStates sets the stage's
 * device states and drawRenderQueue issues the draws. buildRenderQueue and sortRenderQueue offer
 * the first two steps for a caller's queue. The steps hand data on through member vectors that are
 * refilled for the next stage, with draws and sortRecords matched by index, so one stage must be
 * finished before another is built.
 */
#include "base/scenerender/RenderQueue.h"

#include "base/3d/IRenderDevice.h"
#include "base/render/BkMaterial.h"
#include "base/render/CustomShader.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/RenderSettings.h"
#include "base/scenerender/RenderPass.h"
#include "base/scenerender/RenderQueueItem.h"
#include "base/render/RenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/util/FrameTimer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <tuple>
#include <utility>

namespace {

constexpr u64 ShapeFlagsInKey = 0x1F;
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

// The custom shader's inputs of a LOD level: its own level's when it has a custom shader.
ShaderBuilder::ShaderPair fetchShaders(const BkMaterial& material, u32 level,
                                       const ShaderKey& key) {
    ShaderBuilder& builder = ShaderBuilder::getInstance();
    const CustomShader* const custom = material.getCustomShader();
    if (custom == nullptr || level >= custom->getLevels().size())
        return builder.getShaders(key, material.getParameterNames(level),
                                  material.getTextureNames(level));
    const CustomShaderLodLevel& lod = custom->getLevels()[level];
    return builder.getShaders(key, &lod.parameterIndex, &lod.textureNames);
}

// Brings the entry's buffer, LOD level and key up to date for this frame and fetches its
// shaders again when the key changed; variantBits are the light set's and the view's.
void updateEntry(u32 stageIndex, PassRenderEntry& entry, const ShapeRenderObject& object,
                 const SubsetDrawArgs& args, u64 variantBits) {
    SubsetRenderRecord& subset = *entry.subset;
    const BkMaterial& material = *subset.getMaterial();
    entry.vertexBuffer = object.getGeometry()->getVertexBuffer(args);
    bool changed = entry.changed;
    // Without both shaders there is nothing to reuse, so the fetch is forced. In this function the
    // shape's flags are read only here; once both shaders are present, the bits stored in
    // variantKey are carried on.
    if (entry.vertexShader == nullptr || entry.fragmentShader == nullptr) {
        entry.variantKey = object.getShape().getShapeFlags() & ShapeFlagsInKey;
        changed = true;
    }
    entry.lodIndex = static_cast<u8>(subset.lodLevel);
    const MaterialSortKey first = material.getKey(stageIndex, subset.lodLevel);
    if (first != entry.materialKey) changed = true;
    entry.materialKey = first;
    if (first == 0) { // the material does not draw this stage at this level
        entry.resetShaders();
        return;
    }
    // The bits above the shape flags are rebuilt from scratch, so an entry whose light set or fog
    // mode differs from last time gets another key and has its shaders fetched again. An equal key
    // keeps the shaders it has.
    const u64 second = (entry.variantKey & ShapeFlagsInKey) | variantBits
                                                                  << ShaderKeyLightBitsShift;
    if (second != entry.variantKey) changed = true;
    entry.variantKey = second;
    entry.changed = false;
    if (!changed) return;
    const ShaderBuilder::ShaderPair shaders =
        fetchShaders(material, subset.lodLevel, {first, second});
    entry.vertexShader = shaders.first;
    entry.fragmentShader = shaders.second;
}

bool isBlended(const PassRenderEntry* item) {
    return (item->materialKey & ShaderKeyAlphaBlended) != 0;
}

// The sorted queue visits the draws out of their memory order. The draws hold the pointers
// to what each draw reads, so the data of a draw a few ahead is asked for at once.
constexpr ptrdiff_t PrefetchStride = 4;

// Always inlined: as a call of its own, the compiler takes it for a function without effects
// and drops it.
[[gnu::always_inline]] inline void prefetchAhead(const RenderQueue::QueuedDraw* const* it,
                                                 const RenderQueue::QueuedDraw* const* last) {
    // left counts the current draw too, so it[8] exists once more than 8 are left. The draw itself
    // is asked for eight ahead, because reading its geometry pointer four draws later needs it in
    // the cache; the loop goes in steps of 64 bytes to cover the whole struct.
    const ptrdiff_t left = last - it;
    if (left > 2 * PrefetchStride) {
        const char* const next = reinterpret_cast<const char*>(it[2 * PrefetchStride]);
        for (size_t line = 0; line < sizeof(RenderQueue::QueuedDraw); line += 64)
            __builtin_prefetch(next + line);
    }
    if (left > PrefetchStride) __builtin_prefetch(it[PrefetchStride]->geometry);
}

// The same along the queued render objects, whose data lies in three steps (object, its
// first subset record and geometry, that record's entries); each step is asked for once the
// previous one has had time to arrive.
[[gnu::always_inline]] inline void prefetchAhead(ShapeRenderObject* const* it,
                                                 ShapeRenderObject* const* last, u32 depth,
                                                 u32 stageIndex) {
    const ptrdiff_t left = last - it;
    if (left > 3 * PrefetchStride) it[3 * PrefetchStride]->prefetch();
    if (left > 2 * PrefetchStride) {
        const ShapeRenderObject& object = *it[2 * PrefetchStride];
        object.prefetchFirstSubset(depth);
        const char* const geometry = reinterpret_cast<const char*>(object.getGeometry());
        __builtin_prefetch(geometry);
        __builtin_prefetch(geometry + 64);
    }
    if (left > PrefetchStride) it[PrefetchStride]->prefetchFirstEntries(depth, stageIndex);
}

// A mirrored view reverses the winding of the triangles, so the culled side is swapped; CullNone
// has no side to swap.
CullMode stageCullMode(u32 mode, bool mirrored) {
    if (!mirrored || mode == CullNone) return static_cast<CullMode>(mode);
    return mode == CullBack ? CullFront : CullBack;
}

} // namespace

// Lighting mode 0 ignores lights. Otherwise a stage for the further sets needs at least two, mode
// 1 needs at least one, and the other modes also accept a shape without sets, which appendShape
// then queues with a null light set.
bool RenderQueue::drawsShape(const RenderStateBlock& stage, u32 lightSetCount) {
    if (stage.lightingMode == 0) return true;
    if (stage.passKind == FurtherLightSets && lightSetCount < 2) return false;
    return lightSetCount > 0 || stage.lightingMode != 1;
}

// Ten bits of view state, moved up by 38 to share one word with the light set's bits, which
// appendShape ors in. Fog mode 1 alone gives v = 1 and sets bit 38; the masks keep a two-bit value
// from spilling into its neighbour.
u64 RenderQueue::globalVariantKey(const RenderPass& pass) {
    const RenderState& state = *pass.camera.renderState;
    const u64 v = (state.fogMode & 3) | (state.volumeFogMode & 3) << 2 |
                  u64{state.depthBlendMapRendering} << 4 | u64{state.debugShowAlpha} << 5 |
                  u64{state.debugShowParallax} << 6 | u64{state.showTerrainInfoLayer} << 7 |
                  u64{RenderSettings::current().gpuPerformanceClass & 3} << 8;
    return (v << 6) << 32;
}

// A subset can give several draws, one for each light set the stage selects. Entry j of a subset
// belongs to light set j, so the shaders fetched for a set are kept in that entry and reused while
// its key stays the same.
void RenderQueue::appendShape(RenderPass& pass, u32 stageIndex, const RenderStateBlock& stage,
                              ShapeRenderObject& object, u64 viewBits) {
    if ((object.getPassMask() & 1u << stageIndex) == 0) return;
    BkShape& shape = object.getShape();
    const u32 n = static_cast<u32>(object.lightSets.size());
    if (!drawsShape(stage, n)) return;
    const bool lit = stage.lightingMode != 0 && n > 0;
    // With three light sets, pass kind 0 draws set 0, kind 1 sets 1 to 2 and any other kind 0 to
    // 2. An unlit draw uses entry 0 alone. n - 1 cannot wrap, as lit requires n > 0, and the
    // loop's test against count keeps j within the subset's entries.
    const u32 firstSet = lit && stage.passKind == FurtherLightSets ? 1 : 0;
    const u32 lastSet = lit && stage.passKind != FirstLightSet ? n - 1 : 0;
    const f32 distance = object.distance[pass.depth];
    Geometry* const geometry = object.getGeometry();
    for (u32 i = 0; i < object.getNumSubsets(); ++i) {
        SubsetRenderRecord& subset = object.getSubset(pass.depth, i);
        PassRenderEntry* const entries = subset.getPassEntries(stageIndex);
        const u32 count = subset.getPassEntryCount(stageIndex);
        const SubsetDrawArgs args = {distance, subset.getSubsetIndex(), &pass.camera};
        for (u32 j = firstSet; j <= lastSet && j < count; ++j) {
            PassRenderEntry& entry = entries[j];
            // The pointer leads into the object's own vector, so the light sets must not be
            // rebuilt until the stage is drawn.
            const LightSet* const lightSet = lit ? &object.lightSets[j] : nullptr;
            updateEntry(stageIndex, entry, object, args, (lit ? lightSet->bits : 0) | viewBits);
            entry.lightSetIndex = lit ? static_cast<u8>(j) : Unlit;
            if (entry.vertexShader == nullptr || entry.fragmentShader == nullptr) continue;
            // draws and sortRecords grow together, so one index names the same draw in both;
            // sortDrawsInto relies on it. An entry without shaders is skipped before either grows.
            draws.push_back({&entry, entry.vertexShader, entry.fragmentShader,
                             entry.vertexBuffer, subset.getMaterial(), &shape, geometry,
                             &object.worldMatrix, lightSet, distance, args.subsetIndex,
                             entry.lodIndex, object.isSkinned(), object.worldMatrix});
            sortRecords.push_back({sortOrder(entry, distance),
                                   reinterpret_cast<uintptr_t>(entry.vertexShader),
                                   reinterpret_cast<uintptr_t>(entry.fragmentShader),
                                   reinterpret_cast<uintptr_t>(entry.vertexBuffer),
                                   reinterpret_cast<uintptr_t>(&entry)});
        }
    }
}

const std::vector<ShapeRenderObject*>& RenderQueue::objectsOf(const std::vector<BkShape*>& shapes) {
    shapeObjects.clear();
    for (const BkShape* const shape : shapes)
        if (shape->getRenderObject() != nullptr) shapeObjects.push_back(shape->getRenderObject());
    return shapeObjects;
}

void RenderQueue::buildRenderQueue(RenderPass& pass, u32 stageIndex, Items& queue,
                                   const std::vector<BkShape*>& shapes) {
    buildDraws(pass, stageIndex, objectsOf(shapes));
    for (const QueuedDraw& draw : draws)
        queue.push_back(draw.entry);
}

void RenderQueue::buildDraws(RenderPass& pass, u32 stageIndex,
                             const std::vector<ShapeRenderObject*>& objects) {
    sortRecords.clear();
    draws.clear();
    const u64 viewBits = globalVariantKey(pass);
    const RenderStateBlock& stage = stageTable(pass)[stageIndex];
    ShapeRenderObject* const* const last = objects.data() + objects.size();
    for (ShapeRenderObject* const* it = objects.data(); it != last; ++it) {
        prefetchAhead(it, last, pass.depth, stageIndex);
        appendShape(pass, stageIndex, stage, **it, viewBits);
    }
}

// Opaque draws share the order 0 and are arranged by shaders, buffer and entry alone. A blended
// one has bit 32 set, so whatever its rank it comes after the opaque ones, and blended draws are
// compared by distance rank first.
u64 RenderQueue::sortOrder(const PassRenderEntry& entry, f32 distance) {
    return isBlended(&entry) ? u64{1} << 32 | farToNearRank(distance) : 0;
}

RenderQueue::SortRecord RenderQueue::sortRecord(const PassRenderEntry* item, u32 depth) {
    return {sortOrder(*item, item->subset->getOwner().distance[depth]),
            reinterpret_cast<uintptr_t>(item->vertexShader),
            reinterpret_cast<uintptr_t>(item->fragmentShader),
            reinterpret_cast<uintptr_t>(item->vertexBuffer), reinterpret_cast<uintptr_t>(item)};
}

bool RenderQueue::compareRenderItems(const PassRenderEntry* a, const PassRenderEntry* b,
                                     u32 depth) {
    return sortRecord(a, depth) < sortRecord(b, depth);
}

// Refills sortRecords from queue, so the records no longer match draws; after this, buildDraws has
// to run again before sortDrawsInto. The queue can be overwritten in place because the records
// hold the entry pointers.
void RenderQueue::sortRenderQueue(Items& queue, u32 depth) {
    sortRecords.clear();
    for (const PassRenderEntry* item : queue)
        sortRecords.push_back(sortRecord(item, depth));
    sortInDrawOrder(sortRecords, drawOrder);
    for (size_t i = 0; i < queue.size(); ++i)
        queue[i] = reinterpret_cast<PassRenderEntry*>(sortRecords[drawOrder[i]].entry);
}

// Needs the records and draws of one buildDraws call. Sorting yields only indices, so the large
// draws stay where they are and sortedDraws points to them in drawing order, until the next build
// clears them.
void RenderQueue::sortDrawsInto(Items& queue) {
    sortInDrawOrder(sortRecords, drawOrder);
    sortedDraws.resize(draws.size());
    queue.resize(draws.size());
    // The entries are read from the sort records, which are smaller than the draws.
    for (size_t i = 0; i < draws.size(); ++i) {
        sortedDraws[i] = &draws[drawOrder[i]];
        queue[i] = reinterpret_cast<PassRenderEntry*>(sortRecords[drawOrder[i]].entry);
    }
}

namespace {

bool sameGroup(const RenderQueue::SortRecord& record, uintptr_t vertexShader,
               uintptr_t fragmentShader, uintptr_t vertexBuffer) {
    return record.vertexShader == vertexShader && record.fragmentShader == fragmentShader &&
           record.vertexBuffer == vertexBuffer;
}

u64 groupHash(const RenderQueue::SortRecord& record) {
    const u64 mixed = record.vertexShader ^ record.fragmentShader * 0xC2B2AE3D27D4EB4Full ^
                      record.vertexBuffer * 0x165667B19E3779F9ull;
    return mixed * 0x9E3779B97F4A7C15ull;
}

// key with bits more bits below it, holding value.
u64 appendBits(u64 key, u32 bits, u64 value) {
    // A shift by 64 or more is undefined. packKeys allows at most 64 bits in total, so a 64-bit
    // field leaves nothing above it and value is the whole key. Otherwise key 1 with 3 more bits
    // holding 5 gives 13.
    return bits >= 64 ? value : key << bits | value;
}

} // namespace

u32 RenderQueue::numberGroups(const std::vector<SortRecord>& records) {
    groups.clear();
    groupOf.resize(records.size());
    // The table is a power of two at least twice the number of records, so free slots remain and
    // the probing ends. 100 records give bit_width(199) = 8 and 256 slots; 8 or fewer get the
    // minimum of 16.
    const u32 slotBits = std::bit_width(std::max<size_t>(16, 2 * records.size()) - 1);
    groupSlots.assign(size_t{1} << slotBits, 0);
    const size_t mask = groupSlots.size() - 1;
    u32 current = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const SortRecord& record = records[i];
        // Neighbours often share their programs and buffer: no look-up then.
        if (i == 0 || !sameGroup(records[i - 1], record.vertexShader, record.fragmentShader,
                                 record.vertexBuffer)) {
            size_t slot = groupHash(record) >> (64 - slotBits);
            for (;; slot = (slot + 1) & mask) {
                // A slot holds the group number plus one, as 0 marks it free.
                const u32 taken = groupSlots[slot];
                if (taken == 0) {
                    groups.push_back(
                        {record.vertexShader, record.fragmentShader, record.vertexBuffer});
                    groupSlots[slot] = static_cast<u32>(groups.size());
                    current = static_cast<u32>(groups.size() - 1);
                    break;
                }
                const Group& group = groups[taken - 1];
                if (sameGroup(record, group.vertexShader, group.fragmentShader,
                              group.vertexBuffer)) {
                    current = taken - 1;
                    break;
                }
            }
        }
        groupOf[i] = current;
    }
    // Each group's place in the order of its programs' and buffer's addresses.
    groupRank.resize(groups.size());
    // groupRank lists the group numbers in sorted order, and groupOrder is its inverse. If three
    // groups sort as 2, 0, 1, groupOrder becomes 1, 2, 0: group 0 comes second.
    std::iota(groupRank.begin(), groupRank.end(), 0u);
    std::sort(groupRank.begin(), groupRank.end(), [this](u32 a, u32 b) {
        const Group& x = groups[a];
        const Group& y = groups[b];
        return std::tie(x.vertexShader, x.fragmentShader, x.vertexBuffer) <
               std::tie(y.vertexShader, y.fragmentShader, y.vertexBuffer);
    });
    groupOrder.resize(groups.size());
    for (u32 rank = 0; rank < groupRank.size(); ++rank)
        groupOrder[groupRank[rank]] = rank;
    return static_cast<u32>(groups.size());
}

// Packs a record into one integer: order on top, then the group's rank, then the entry's offset.
// Comparing two keys thus compares these fields in turn. numberGroups must have run on the same
// records, and there must be at least one, or groupCount - 1 wraps.
u32 RenderQueue::packKeys(const std::vector<SortRecord>& records, u32 groupCount) {
    bool blended = false;
    uintptr_t lowest = UINTPTR_MAX;
    uintptr_t highest = 0;
    for (const SortRecord& record : records) {
        blended |= record.order != 0;
        lowest = std::min(lowest, record.entry);
        highest = std::max(highest, record.entry);
    }
    // The entries' offsets from the lowest, without the low bits that are zero in all.
    uintptr_t spread = 0;
    for (const SortRecord& record : records)
        spread |= record.entry - lowest;
    // Entries at offsets 0, 96 and 160 give a spread of 224 with five low zero bits; the offsets
    // shrink to 0, 3 and 5 and need 3 bits instead of 8. With one distinct entry the spread is 0,
    // whose 64 trailing zeros would make the shift undefined.
    const u32 shift = spread == 0 ? 0 : std::countr_zero(spread);
    const u32 entryBits = std::bit_width((highest - lowest) >> shift);
    const u32 groupBits = std::bit_width(groupCount - 1);
    const u32 orderBits = blended ? 33 : 0; // the blended flag above the 32-bit rank
    const u32 bits = orderBits + groupBits + entryBits;
    if (bits > 64) return NoPacking;
    radixKeys.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const SortRecord& record = records[i];
        const u64 group = appendBits(record.order, groupBits, groupOrder[groupOf[i]]);
        radixKeys[i] = {appendBits(group, entryBits, (record.entry - lowest) >> shift),
                        static_cast<u32>(i)};
    }
    return bits;
}

// Sorts by the lowest 11 bits first and goes up; a pass keeps the order of equal digits, so the
// work of the earlier passes survives. 40 bits take up to four passes, at shifts 0, 11, 22 and 33.
// A pass reads the first key, so the vector must not be empty.
void RenderQueue::radixSortKeys(u32 bits) {
    constexpr u32 DigitBits = 11;
    constexpr u32 DigitMask = (1u << DigitBits) - 1;
    radixScratch.resize(radixKeys.size());
    for (u32 shift = 0; shift < bits; shift += DigitBits) {
        u32 offsets[DigitMask + 1] = {};
        for (const RadixKey& key : radixKeys)
            ++offsets[key.key >> shift & DigitMask];
        // When the keys agree in this digit, the pass would only copy them in the same order.
        if (offsets[radixKeys[0].key >> shift & DigitMask] == radixKeys.size()) continue;
        u32 total = 0;
        // Counts become starting positions: 2, 0, 3 turn into 0, 2, 2. exchange hands back the
        // count while storing the total of those before it.
        for (u32& offset : offsets)
            total += std::exchange(offset, total);
        for (const RadixKey& key : radixKeys)
            radixScratch[offsets[key.key >> shift & DigitMask]++] = key;
        radixKeys.swap(radixScratch);
    }
}

void RenderQueue::sortInDrawOrder(const std::vector<SortRecord>& records, std::vector<u32>& order) {
    order.resize(records.size());
    if (records.empty()) return;
    // numberGroups runs first, as the argument, and fills groupOf and groupOrder, which packKeys
    // reads.
    const u32 bits = packKeys(records, numberGroups(records));
    if (bits == NoPacking) {
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [&records](u32 a, u32 b) { return records[a] < records[b]; });
        return;
    }
    radixSortKeys(bits);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = radixKeys[i].index;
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
        device.enableDepthTest();
        device.setDepthFunc(static_cast<CompareFunction>(stage.depthFunction));
    }
    if (stage.blending)
        device.setBlendFunc(static_cast<BlendFactor>(stage.sourceBlend),
                            static_cast<BlendFactor>(stage.destinationBlend));
    else
        device.setBlendFunc(BlendOne, BlendZero);
    device.setCullMode(stageCullMode(stage.cullMode, pass.camera.mirrored));
    // Solid is taken as already set: drawStage goes back to it after a stage with another fill
    // mode.
    if (stage.fillMode != FillSolid) device.setFillMode(static_cast<FillMode>(stage.fillMode));
}

void RenderQueue::prepareEnvironment(const RenderPass& pass) {
    const RenderState& state = *pass.camera.renderState;
    environment.device = state.device;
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
    // The last argument is the camera position's fourth component only while shadows are
    // generated, and 1 otherwise.
    materialState.setView(camera.viewMatrix, camera.projectionMatrix,
                          {camera.position[0], camera.position[1], camera.position[2]},
                          camera.shadowGeneration ? camera.position[3] : 1.0f);
}

// The range should be sorted for the tests below to save much: shaders, vertex buffer and material
// are set only when they differ from the previous draw's. The locals start as null, so the first
// draw sets them.
void RenderQueue::drawRenderQueue(RenderPass& pass, const QueuedDraw* const* first,
                                  const QueuedDraw* const* last) {
    IRenderDevice& device = deviceOf(pass);
    prepareEnvironment(pass);
    IVertexBuffer* buffer = nullptr;
    Shader* vertexShader = nullptr;
    Shader* fragmentShader = nullptr;
    BkMaterial* material = nullptr;
    MaterialBindContext context;
    context.renderState = &materialState;
    context.heldConstants = &heldConstants;
    // Constants held from an earlier queue say nothing about the device now. false stands for the
    // vertex program and true for the fragment program, as in the calls after a program change
    // below.
    heldConstants.forget(false);
    heldConstants.forget(true);
    for (const QueuedDraw* const* it = first; it != last; ++it) {
        prefetchAhead(it, last);
        const QueuedDraw& draw = **it;
        if (draw.lightSet != nullptr) context.lightSet = draw.lightSet;
        if (draw.vertexBuffer != buffer) {
            if (buffer != nullptr) device.unsetVertexDeclaration();
            device.setVertexBuffer(draw.vertexBuffer);
            buffer = draw.vertexBuffer;
        }
        // Worked out before vertexShader and fragmentShader are updated; afterwards the comparison
        // would find no change.
        const bool programChanged =
            draw.vertexShader != vertexShader || draw.fragmentShader != fragmentShader;
        if (draw.vertexShader != vertexShader) {
            device.setVertexProgram(draw.vertexShader->deviceShader);
            heldConstants.forget(false);
        }
        if (draw.fragmentShader != fragmentShader) {
            device.setFragmentProgram(draw.fragmentShader->deviceShader);
            heldConstants.forget(true);
        }
        vertexShader = draw.vertexShader;
        fragmentShader = draw.fragmentShader;
        // The old material is unbound while the context still holds the LOD level and shaders of
        // its last draw. A changed program alone also rebinds the same material, since bind
        // receives the shaders through the context, but only a new material counts in the
        // statistics.
        if (programChanged || draw.material != material) {
            if (material != nullptr) material->unbind(context);
            context.lodLevel = draw.lodIndex;
            context.vertexShader = vertexShader;
            context.fragmentShader = fragmentShader;
            draw.material->bind(context);
            if (draw.material != material) ++pass.camera.renderState->statistics[StatMaterials];
            material = draw.material;
        }
        // Set again outside the branch, because two draws may share material and shaders yet
        // differ in LOD level.
        context.lodLevel = draw.lodIndex;
        pass.camera.setModelMatrix(draw.worldMatrix);
        materialState.setObject(draw.world);
        BkShape& shape = *draw.shape;
        if (draw.skinned) BkShape::setSkinningShaderConstants(pass.camera, shape, *vertexShader);
        material->applyParameters(&shape, &shape.getShaderParameters(), context);
        draw.geometry->drawSubset({draw.distance, draw.subsetIndex, &pass.camera});
    }
    // Leaves no vertex buffer set for whatever draws next; material is null only when the range
    // was empty.
    device.unsetVertexDeclaration();
    device.setVertexBuffer(nullptr);
    if (material != nullptr) material->unbind(context);
}

void RenderQueue::drawStage(RenderPass& pass, u32 stageIndex, const std::vector<BkShape*>& shapes,
                            const RenderQueueLabels& labels) {
    drawStage(pass, stageIndex, objectsOf(shapes), labels);
}

void RenderQueue::drawStage(RenderPass& pass, u32 stageIndex,
                            const std::vector<ShapeRenderObject*>& objects,
                            const RenderQueueLabels& labels) {
    Profiler& profiler = Profiler::getInstance();
    Items& queue = pass.renderQueue;
    // The sort records and the draws are made while each entry is at hand, so neither sorting
    // nor drawing the queue visits the entries again.
    profiler.beginLabel(labels.build);
    buildDraws(pass, stageIndex, objects);
    profiler.endLabel(labels.build);
    if (!draws.empty()) {
        profiler.beginLabel(labels.sort);
        sortDrawsInto(queue);
        profiler.endLabel(labels.sort);
        profiler.beginLabel(labels.render);
        const RenderStateBlock& stage = stageTable(pass)[stageIndex];
        applyStageStates(stage, pass);
        drawRenderQueue(pass, sortedDraws.data(), sortedDraws.data() + sortedDraws.size());
        IRenderDevice& device = deviceOf(pass);
        // Undoes the colour mask and fill mode; the depth, blend and cull states stay as the stage
        // set them.
        device.setColorWriteMask(true, true, true, true);
        if (stage.fillMode != FillSolid) device.setFillMode(FillSolid);
        profiler.endLabel(labels.render);
    }
    queue.clear();
}
