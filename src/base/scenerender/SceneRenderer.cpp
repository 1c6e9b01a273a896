/*
 * Takes a view from culling to drawing. Grid queries gather the lights and shapes of a pass,
 * processShape brings each shape's render object up to date (transform, distance, LOD, light sets)
 * and files it, and the stages of the material pass table are then walked in table order, the
 * drawing ones through the render queue. A shadow pass skips the lights and the walk and draws a
 * single stage. Lights have to be collected before shapes, because shapes are lit while they are
 * collected, and both queries write to the same buffer of the pass, so one result must be used up
 * before the next query.
 */
#include "base/scenerender/SceneRenderer.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/RenderTextureDesc.h"
#include "base/core/EntityManager.h"
#include "base/render/AudioUpdateState.h"
#include "base/render/BkMaterial.h"
#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialPassTable.h"
#include "base/scenerender/RenderLightLists.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/LightSource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

SceneRenderer& SceneRenderer::getInstance() {
    static SceneRenderer instance;
    return instance;
}

// Members are initialised in the order the class declares them, whatever the order written here,
// so culling must be declared ahead of the grids and the LOD table that are taken from it.
SceneRenderer::SceneRenderer()
    : culling(SceneCulling::getInstance()), shapeGrid(culling.shapeGrid),
      audioGrid(culling.audioGrid), lightGrid(culling.lightGrid), lodTable(culling.lodTable) {}

namespace {

// The source of a former audible id when it still exists and was not found this time.
AudioSource* staleAudioSource(u32 id) {
    // Former sources are remembered by id, not by pointer, because one may have been destroyed
    // since the last update. The class bits are tested before the cast, as the cast itself checks
    // nothing.
    Entity* const entity = EntityManager::getInstance().getEntity(id);
    if (entity == nullptr || (entity->getClassBits() & EntityClassAudioSource) == 0) return nullptr;
    AudioSource* const source = static_cast<AudioSource*>(entity);
    // The caller has already cleared the flag on the sources found this time, so a flag that is
    // still set marks one that dropped out.
    return source->hasFlags(AudioSource::NodeFlagAudible) ? source : nullptr;
}

} // namespace

// Uses the audible flag as a mark to compare the previous set with the new one without searching:
// clear it on what was found, stop the former sources that still carry it, then set it on the new
// set.
void SceneRenderer::updateAudioSources(AudioUpdateState& state) {
    const LodSelectionContext lod = lodTable.getSelectionContext();
    // The query can report more than the buffer holds. The count is cut to the capacity, so that
    // the loops below read filled entries; the buffer is not enlarged here.
    const u32 found = std::min(audioGrid.queryPoint(state.renderState->cameraPosition, lod,
                                                    state.buffer.data(), state.capacity),
                               state.capacity);
    // The cast is unchecked, so the audio grid may hold nothing but AudioSource objects.
    const auto sourceAt = [&state](u32 i) { return static_cast<AudioSource*>(state.buffer[i]); };
    // Must come before the loop over the former ids, or sources that are still audible would be
    // stopped there.
    for (u32 i = 0; i < found; ++i)
        sourceAt(i)->setFlags(AudioSource::NodeFlagAudible, false);
    for (const u32 id : state.audibleIds) {
        AudioSource* const source = staleAudioSource(id);
        if (source == nullptr || !source->isStarted()) continue;
        source->stopPlayback();
    }
    // The old ids were needed by the loop above and can be replaced only now.
    state.audibleIds.clear();
    for (u32 i = 0; i < found; ++i)
        state.audibleIds.push_back(sourceAt(i)->getId());
    for (u32 i = 0; i < found; ++i) {
        sourceAt(i)->updateSoundPosition();
        sourceAt(i)->setFlags(AudioSource::NodeFlagAudible, true);
    }
}

// Maps a width to one of six sizes, with a second set of six slots for depth formats. A width
// between two powers of two takes the lower one: 1000 has a bit width of 10 and gives slot 2
// (512), or 8 for a depth format. The clamp keeps the result within 0 to 11.
u32 SceneRenderer::getRenderTextureIndex(u32 width, bool depthFormat) {
    const u32 size = std::clamp(width, 128u, 4096u);
    return static_cast<u32>(std::bit_width(size)) - 8 + (depthFormat ? 6 : 0);
}

void SceneRenderer::renderView(RenderPass& pass) {
    // Nested passes overwrite this, so on the way out it is set back to the depth one level up,
    // that of the enclosing pass. At depth 0 there is none and the value stays 0.
    currentPassDepth = pass.depth;
    if ((pass.flags & RenderPassShadowGeneration) != 0)
        renderShadowPass(pass);
    else
        renderLitPass(pass);
    if (pass.depth > 0) currentPassDepth = pass.depth - 1;
}

namespace {

constexpr RenderQueueLabels LitLabels = {ProfilerLabelId::BuildRenderQueues,
                                         ProfilerLabelId::SortRenderQueues,
                                         ProfilerLabelId::RenderQueue};
constexpr RenderQueueLabels ShadowLabels = {ProfilerLabelId::BuildRenderQueuesShadowGen,
                                            ProfilerLabelId::SortRenderQueuesShadowGen,
                                            ProfilerLabelId::RenderQueueShadowGen};
constexpr RenderQueueLabels RefractiveLabels = {ProfilerLabelId::BuildRenderQueuesRefractiveShapes,
                                                ProfilerLabelId::SortRenderQueuesRefractiveShapes,
                                                ProfilerLabelId::RenderQueueRefractiveShapes};

// Stage kinds (RenderStateBlock::targetKind).
enum StageKind : u32 { StageDraw = 0, StageShadowMaps = 1, StageRefraction = 3 };

constexpr f32 DegreesToRadians = 0.017453292f;
// The circles of a shape's bounding sphere, one colour per plane.
constexpr f32 BoundsColorXY[4] = {1.0f, 0.0f, 0.0f, 0.95f};
constexpr f32 BoundsColorYZ[4] = {0.0f, 1.0f, 0.0f, 0.95f};
constexpr f32 BoundsColorXZ[4] = {0.0f, 0.0f, 1.0f, 0.95f};

Vector3 positionOf(const CameraState& camera) {
    return {camera.position[0], camera.position[1], camera.position[2]};
}

// Where culling and LOD distances of the pass are measured from.
Vector3 referencePosition(const RenderPass& pass) {
    // A pass that asks for its parent's distances but has no parent measures from its own camera.
    const bool fromParent = (pass.flags & RenderPassParentDistances) != 0 && pass.parent != nullptr;
    return positionOf(fromParent ? pass.parent->camera : pass.camera);
}

f32 distanceBetween(const Vector3& a, const Vector3& b) {
    const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool isDepthFormat(PixelFormat format) {
    return (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) != 0;
}

// The frame's clear colour and the fill mode of the wireframe view in the stages that
// draw the scene's surfaces.
void prepareStageTable(RenderStateBlock* table, const RenderState& state) {
    // Copies as many components as the state's colour has, so the stage's array must be at least
    // that long. Only the opaque stage receives the colour.
    std::copy(std::begin(state.clearColor), std::end(state.clearColor),
              table[MaterialPassOpaque].clearColor);
    for (const u32 stage : {MaterialPassOpaque, MaterialPassSubsequentOpaque, MaterialPassBlended,
                            MaterialPassSubsequentBlended})
        table[stage].fillMode = state.wireframe ? FillWireframe : FillSolid;
}

// Files the shape under each stage that will draw it: only the drawing stages read these
// lists, and a stage that needs more light sets than the shape has would skip it anyway.
void fileByStage(RenderPass& pass, const RenderStateBlock* table, ShapeRenderObject& object) {
    // Read from the render object as it stands, so the light sets must have been assigned before
    // the shape is filed.
    const u32 lightSetCount = static_cast<u32>(object.lightSets.size());
    // Visits the set bits from the lowest up, clearing one each round: a mask of binary 1010 gives
    // stage 1, then stage 3. The bit number indexes both the table and the stage lists, so a mask
    // must not name a stage beyond them.
    for (u32 mask = object.getPassMask(); mask != 0; mask &= mask - 1) {
        const u32 stage = static_cast<u32>(std::countr_zero(mask));
        if (table[stage].targetKind == StageDraw &&
            RenderQueue::drawsShape(table[stage], lightSetCount))
            pass.stageShapes[stage].push_back(&object);
    }
}

// The stage lists hold the shapes visible so far (those a caller put there before the pass).
void refileByStage(RenderPass& pass) {
    // Emptied first, since a shape left from before would be filed, and so drawn, twice.
    for (std::vector<ShapeRenderObject*>& objects : pass.stageShapes)
        objects.clear();
    const RenderStateBlock* const table = getMaterialPassTable(pass.camera.renderState->device);
    for (BkShape* const shape : pass.visibleShapes)
        if (shape->getRenderObject() != nullptr)
            fileByStage(pass, table, *shape->getRenderObject());
}

// The shapes found lie scattered in memory and their nodes span several cache lines, so the
// shapes a few ahead are asked for at once, and their render objects, material lists and
// geometries (the first two lines) once the shapes' pointers to them have had time to
// arrive.
constexpr ptrdiff_t PrefetchStride = 4;

[[gnu::always_inline]] inline void prefetchAhead(CullingGrid2D::CullingEntity* const* it,
                                                 CullingGrid2D::CullingEntity* const* last) {
    // Both tests keep the look-ahead inside the results. With ten found, the step at index 1 still
    // asks for the node of the last one (index 9) and the step at index 5 for its data; later
    // steps ask for nothing.
    const ptrdiff_t left = last - it;
    if (left > 2 * PrefetchStride)
        static_cast<const BkShape*>(it[2 * PrefetchStride])->prefetchCullData();
    if (left > PrefetchStride) {
        const BkShape& shape = *static_cast<const BkShape*>(it[PrefetchStride]);
        // Render objects are made when a shape is first processed, so a newly visible shape may
        // have none yet.
        if (const ShapeRenderObject* const object = shape.getRenderObject()) object->prefetch();
        // A prefetch of an invalid address does not fault, so an empty material list needs no test
        // here.
        __builtin_prefetch(shape.getMaterials().data());
        const char* const geometry = reinterpret_cast<const char*>(shape.getGeometry());
        __builtin_prefetch(geometry);
        __builtin_prefetch(geometry + 64);
    }
}

void addShapeBounds(DebugDraw& debug, BkShape& shape) {
    const BoundingVolume* const volume = shape.getGeometry()->getBoundingVolume();
    if (volume == nullptr) return;
    if (volume->kind == BoundingVolumeKindSphere) {
        // This is the sphere that addShape refreshed just before the call.
        const BoundingSphere& sphere = shape.getWorldBoundingSphere();
        debug.addSphere(sphere.centre, sphere.radius, BoundsColorXY, BoundsColorYZ, BoundsColorXZ,
                        DebugDrawBounds);
        return;
    }
    BoundingAxisAlignedBox box;
    box.merge(*volume, &shape.getWorldTransform());
    debug.addBox(box.min, box.max);
}

} // namespace

void SceneRenderer::renderLitPass(RenderPass& pass) {
    Profiler& profiler = Profiler::getInstance();
    profiler.beginLabel(ProfilerLabelId::CollectShapesAndLights);
    RenderState& state = *pass.camera.renderState;
    // Has to come before collectShapes: it files the shapes a caller has already listed, while
    // those collected below are filed by processShape as they are added. Run afterwards, it would
    // only repeat that work.
    refileByStage(pass);
    const Vector3 position = positionOf(pass.camera);
    if ((pass.flags & RenderPassLit) != 0) {
        collectLights(pass, position);
        // Sorted once the list is complete and before collectShapes, which assigns these lights to
        // the shapes.
        if (!pass.renderLists->getVisibleLights().empty()) pass.renderLists->sortByReach();
    }
    collectShapes(pass, false, position);
    if (pass.rootNode != nullptr) processRootNode(pass);
    // Lets the first shadow map stage of this pass render the maps; drawStages sets it again, so
    // that further ones do not repeat the work.
    pass.shadowsDone = false;
    RenderStateBlock* const table = getMaterialPassTable(state.device);
    prepareStageTable(table, state);
    profiler.endLabel(ProfilerLabelId::CollectShapesAndLights);
    // Waits for the shapes to be collected, as processShape is what gathers those for reflections,
    // and comes before the stages are drawn.
    if ((pass.flags & RenderPassReflections) != 0 && pass.reflectionPass != nullptr)
        renderReflectionMaps(*pass.reflectionPass, pass.reflectionShapes);
    drawStages(pass, table);
    if ((pass.flags & RenderPassLit) != 0) pass.renderLists->clear();
    // Shapes carried over into the next pass would be filed by refileByStage and then collected a
    // second time. A caller that wants to add shapes of its own must do so after this point and
    // before the next pass.
    pass.visibleShapes.clear();
    pass.refractiveShapes.clear();
    pass.reflectionShapes.clear();
}

void SceneRenderer::drawStages(RenderPass& pass, RenderStateBlock* table) {
    const RenderState& state = *pass.camera.renderState;
    const CameraState& camera = pass.camera;
    bool windowBegun = false;
    for (u32 index = 0; index < MaterialPassCount; ++index) {
        const RenderStateBlock& stage = table[index];
        if (stage.targetKind == StageDraw) {
            // The window is begun at the first drawing stage, not ahead of the loop, so that a
            // shadow map stage listed earlier is finished with its own targets by then. It is
            // cleared with that first stage's values. Nested passes begin no window here.
            if (pass.depth == 0 && !windowBegun) {
                state.device->beginRenderWindow(
                    static_cast<i32>(camera.viewportX), static_cast<i32>(camera.viewportY),
                    static_cast<i32>(camera.viewportWidth), static_cast<i32>(camera.viewportHeight),
                    stage.clearFlags, stage.clearColor, stage.clearDepth, true);
                windowBegun = true;
            }
            renderQueue.drawStage(pass, index, pass.stageShapes[index], LitLabels);
        } else if (stage.targetKind == StageShadowMaps) {
            const u32 shadowed = RenderPassShadows | RenderPassLit;
            // Comparing with the whole of shadowed demands both flags; a plain test for non-zero
            // would accept either one.
            if (!state.shadowsEnabled || (pass.flags & shadowed) != shadowed || pass.shadowsDone)
                continue;
            if (pass.shadowPass != nullptr && pass.renderLists != nullptr)
                renderShadowMaps(*pass.shadowPass, pass.renderLists->getShadowLights(),
                                 stage.clearFlags);
            // Set even when there was no shadow pass to render, so later shadow map stages of this
            // pass are passed over as well.
            pass.shadowsDone = true;
        } else if (stage.targetKind == StageRefraction &&
                   (pass.flags & RenderPassRefraction) != 0) {
            // The copy must precede the draw: it captures what the earlier stages left in the
            // window, and the refractive shapes, which processShape kept out of the stage lists,
            // must not be part of it.
            updateRefractionMap(pass);
            drawRefractiveShapes(pass);
        }
    }
    for (std::vector<ShapeRenderObject*>& objects : pass.stageShapes)
        objects.clear();
}

void SceneRenderer::renderShadowPass(RenderPass& pass) {
    Profiler& profiler = Profiler::getInstance();
    profiler.beginLabel(ProfilerLabelId::CollectShapesAndLightsShadow);
    // With skipCollect set, the shapes the caller has put into visibleShapes are drawn as they
    // are.
    if (!pass.skipCollect) {
        // LOD is selected from the parent's camera, not from the shadow camera, so that a caster's
        // detail follows the view its shadow is seen in.
        const CameraState& parent = pass.parent != nullptr ? pass.parent->camera : pass.camera;
        collectShapes(pass, true, positionOf(parent));
    }
    profiler.endLabel(ProfilerLabelId::CollectShapesAndLightsShadow);
    const u32 stage = (pass.flags & RenderPassDirectionalShadowMap) != 0 ? MaterialPassShadowMap
                                                                         : MaterialPassDepth;
    // Goes through visibleShapes because processShape files nothing under stages in a shadow
    // generation pass.
    renderQueue.drawStage(pass, stage, pass.visibleShapes, ShadowLabels);
    pass.visibleShapes.clear();
    pass.refractiveShapes.clear();
    pass.reflectionShapes.clear();
}

// Has to run before queryGrid, which takes its selection context from the same table. The
// coefficient is handed over squared, so 1.5 arrives as 2.25.
void SceneRenderer::updateLodView(const RenderPass& pass, const Vector3& lodViewPosition) {
    const f32 coefficient = pass.camera.renderState->lodDistanceCoeff;
    lodTable.setView(lodViewPosition, coefficient * coefficient);
}

// The result may be larger than pass.queryCapacity, so callers must compare or clamp it before
// reading the buffer. The culling body is dereferenced here; collectShapes and collectLights
// return early when there is none.
u32 SceneRenderer::queryGrid(const CullingGrid2D& grid, RenderPass& pass) {
    return grid.queryBody(*pass.camera.cullingBody, referencePosition(pass),
                          pass.camera.renderState->viewDistanceCoeff,
                          lodTable.getSelectionContext(), pass.queryBuffer.data(),
                          pass.queryCapacity);
}

bool SceneRenderer::skipsShape(const RenderPass& pass, const BkShape& shape,
                               bool castersOnly) const {
    if ((shape.getEffectiveObjectMask() & pass.objectMask) == 0) return true;
    if (castersOnly && (shape.getShapeFlags() & ShapeFlagCastsShadows) == 0) return true;
    if (&shape == pass.excludedNode) return true;
    const u32 drawsRefractive = RenderPassRefraction | RenderPassRefractiveInline;
    // A refractive shape is kept only if the pass draws such shapes in a refraction stage or
    // inline with the others.
    return shape.hasFlags(BkShape::NodeFlagRefractive) && (pass.flags & drawsRefractive) == 0;
}

void SceneRenderer::collectShapes(RenderPass& pass, bool castersOnly,
                                  const Vector3& lodViewPosition) {
    if (pass.camera.cullingBody == nullptr) return;
    updateLodView(pass, lodViewPosition);
    u32 count = queryGrid(shapeGrid, pass);
    if (count > pass.queryCapacity) {
        // Rounds up to a multiple of 1024, so that a slowly growing scene does not enlarge the
        // buffer each frame: 1500 becomes 2048, while 1024 stays 1024. Capacity and buffer size
        // must change together, and the query is repeated because the first one could not store
        // everything.
        pass.queryCapacity = (count + 1023) / 1024 * 1024;
        pass.queryBuffer.assign(pass.queryCapacity, nullptr);
        count = queryGrid(shapeGrid, pass);
    }
    count = std::min(count, pass.queryCapacity);
    // Taken only after the buffer may have been reassigned, which can move its storage.
    CullingGrid2D::CullingEntity* const* const found = pass.queryBuffer.data();
    for (u32 i = 0; i < count; ++i) {
        prefetchAhead(found + i, found + count);
        BkShape& shape = *static_cast<BkShape*>(found[i]);
        if (!skipsShape(pass, shape, castersOnly)) addShape(pass, shape);
    }
}

void SceneRenderer::addShape(RenderPass& pass, BkShape& shape) {
    RenderState& state = *pass.camera.renderState;
    // Refreshed first, because both the debug bounds and the distance below read the world sphere.
    shape.updateWorldBoundingSphere();
    if (state.showBounds) addShapeBounds(state.debugDraw, shape);
    ++state.statistics[StatObjects];
    const Matrix4& world = shape.getWorldTransform();
    const f32 distance =
        distanceBetween(shape.getWorldBoundingSphere().centre, referencePosition(pass));
    processShape(pass, shape, world, distance);
    // updateSimulatedGeometry is handed the camera with this shape's matrix set, so the two calls
    // must stay in this order.
    pass.camera.setModelMatrix(&world);
    shape.updateSimulatedGeometry(pass.camera);
}

// The root node takes part whatever the grid query finds: it passes neither culling nor
// skipsShape, and it is not counted in the statistics.
void SceneRenderer::processRootNode(RenderPass& pass) {
    BkShape& shape = *pass.rootNode;
    shape.updateWorldBoundingSphere();
    const f32 distance =
        distanceBetween(shape.getWorldBoundingSphere().centre, referencePosition(pass));
    processShape(pass, shape, shape.getWorldTransform(), distance);
}

void SceneRenderer::collectLights(RenderPass& pass, const Vector3& lodViewPosition) {
    if (pass.camera.cullingBody == nullptr || pass.renderLists == nullptr) return;
    updateLodView(pass, lodViewPosition);
    // Unlike collectShapes, this does not enlarge the buffer; the count is cut to what it holds.
    const u32 count = std::min(queryGrid(lightGrid, pass), pass.queryCapacity);
    const Vector3 reference = referencePosition(pass);
    RenderState& state = *pass.camera.renderState;
    state.statistics[StatLights] += count;
    for (u32 i = 0; i < count; ++i) {
        LightSource& light = *static_cast<LightSource*>(pass.queryBuffer[i]);
        const Matrix4& world = light.getWorldTransform();
        // Must precede the distance, which is measured to the centre of these bounds.
        light.updateBoundingSphere();
        const f32 distance = distanceBetween(light.getBounds().centre, reference);
        pass.renderLists->addVisibleLight(light, pass.depth, distance);
        // Relies on addVisibleLight putting its record last. The list is sorted only after this
        // function has returned.
        pass.renderLists->getVisibleLights().back()->worldMatrix = world;
        if (state.showBounds)
            state.debugDraw.addLight(world, light.getRange(),
                                     light.getSettings().coneAngle * DegreesToRadians,
                                     light.getType());
    }
}

void SceneRenderer::processShape(RenderPass& pass, BkShape& shape, const Matrix4& worldMatrix,
                                 f32 distance) {
    // Made the first time a shape is processed and owned by the shape, so later passes and frames
    // find it again.
    if (shape.getRenderObject() == nullptr)
        shape.setRenderObject(std::make_unique<ShapeRenderObject>(shape));
    ShapeRenderObject& object = *shape.getRenderObject();
    object.worldMatrix = worldMatrix;
    const u32 depth = pass.depth;
    // Distances are kept per pass depth, so a nested pass does not disturb those of its parent. An
    // unchanged distance skips the LOD selection; a NaN never equals itself and so selects anew
    // each time.
    if (!(distance == object.distance[depth])) {
        object.distance[depth] = distance;
        const std::vector<BkMaterial*>& materials = shape.getMaterials();
        for (u32 i = 0; i < object.getNumSubsets(); ++i) {
            SubsetRenderRecord& subset = object.getSubset(depth, i);
            const u32 index = subset.getMaterialIndex();
            // A subset whose index lies beyond the material list keeps the LOD level it had.
            if (index < materials.size())
                subset.lodLevel = materials[index]->getLodIndex(distance, &shape);
        }
        if (pass.reflectionPass != nullptr) updateDepthBlendMaps(pass, shape);
    }
    const RenderState& state = *pass.camera.renderState;
    // Lights are assigned at most once per frame stamp; a later pass with the same stamp uses the
    // sets already there. This has to stay ahead of fileByStage, which picks stages by the number
    // of light sets.
    if ((pass.flags & RenderPassLit) != 0 && object.lightStamp != state.frameStamp)
        assignLightsToShape(shape, *pass.renderLists, depth);
    object.lightStamp = state.frameStamp;
    const bool refractive = shape.hasFlags(BkShape::NodeFlagRefractive) &&
                            (pass.flags & RenderPassRefractiveInline) == 0;
    (refractive ? pass.refractiveShapes : pass.visibleShapes).push_back(&shape);
    // A lit pass files the shape under each stage it draws in now, while its render object
    // is at hand, instead of walking the shapes again per stage.
    if (!refractive && (pass.flags & RenderPassShadowGeneration) == 0)
        fileByStage(pass, getMaterialPassTable(state.device), object);
    if ((pass.flags & RenderPassReflections) != 0) collectReflectionShape(pass, shape);
}

IRenderTexture* SceneRenderer::getRenderTexture(ITextureObject* texture, RenderPass& pass) {
    RenderState& state = *pass.camera.renderState;
    const bool depth = isDepthFormat(texture->getPixelFormat());
    const u32 index = getRenderTextureIndex(texture->getWidth(), depth);
    // A reference into the state's array, so that a target created below is kept and found by the
    // next request of the same size and kind.
    IRenderTexture*& slot = state.renderTextures[index];
    if (slot == nullptr) {
        RenderTextureDesc desc;
        // The remainder drops the offset of the depth slots: a depth texture 512 wide has index 8,
        // which leaves 2, and 128 shifted by 2 is 512 again.
        desc.width = desc.height = 128u << (index % 6);
        desc.hasDepth = !depth;
        // The target keeps the texture of the request that created it. As a slot is shared by
        // textures of similar width, a caller has to attach its own before use, as
        // updateRefractionMap does.
        desc.colorTexture = texture;
        slot = state.device->createRenderTexture(desc);
    }
    return slot;
}

void SceneRenderer::updateRefractionMap(RenderPass& pass) {
    if (pass.refractiveShapes.empty()) return;
    Profiler& profiler = Profiler::getInstance();
    profiler.beginLabel(ProfilerLabelId::UpdateRefractionMap);
    IRenderDevice& device = *pass.camera.renderState->device;
    ITextureObject* const texture = MaterialManager::getInstance().getRefractionTexture();
    IRenderTexture* const target = texture != nullptr ? getRenderTexture(texture, pass) : nullptr;
    IRenderWindow* const window = device.getRenderWindow();
    // Without a refraction texture or a window the copy is skipped, but the profiler label below
    // is still closed.
    if (target != nullptr && window != nullptr) {
        target->attach(0, texture, 0, 0);
        // The source is the whole window and the destination the whole texture, and their sizes
        // need not match.
        device.copyRenderTarget(window, 0, 0, static_cast<i32>(window->getWidth()),
                                static_cast<i32>(window->getHeight()), target, 0, 0,
                                static_cast<i32>(texture->getWidth()),
                                static_cast<i32>(texture->getHeight()));
    }
    profiler.endLabel(ProfilerLabelId::UpdateRefractionMap);
}

void SceneRenderer::drawRefractiveShapes(RenderPass& pass) {
    if (pass.refractiveShapes.empty()) return;
    const RenderStateBlock* const table = getMaterialPassTable(pass.camera.renderState->device);
    // These shapes are in no stage list, so the whole set is offered to each drawing stage, from
    // the start of the table again, and the queue picks the entries that belong to the stage.
    for (u32 index = 0; index < MaterialPassCount; ++index)
        if (table[index].targetKind == StageDraw)
            renderQueue.drawStage(pass, index, pass.refractiveShapes, RefractiveLabels);
}
