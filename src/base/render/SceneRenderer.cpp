/*
 * Keeps the culling grids in step with changed scene nodes, tracks which audio sources are audible
 * and starts the drawing of a view. Changed nodes gather in one pending list per kind through
 * queue; updateDirtyNodes later has each node refresh its own entry and then empties the lists.
 * updateAudioSources queries the audio grid, so it sees moved sources at their new places only
 * after updateDirtyNodes has run. renderView sets currentPassDepth before the lit pass starts.
 */
#include "base/render/SceneRenderer.h"

#include "base/3d/IRenderDevice.h"
#include "base/core/EntityManager.h"
#include "base/render/AudioUpdateState.h"
#include "base/render/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/LightSource.h"

#include <algorithm>
#include <bit>

SceneRenderer& SceneRenderer::getInstance() {
    static SceneRenderer instance;
    return instance;
}

SceneRenderer::SceneRenderer() {
    const Vector3 min = {-1025.0f, -100.0f, -1025.0f};
    const Vector3 max = {1025.0f, 400.0f, 1025.0f};
    shapeGrid.build(min, max, 64.0f);
    audioGrid.build(min, max, 16.0f);
    lightGrid.build(min, max, 16.0f);
}

bool SceneRenderer::queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag) {
    if (node->hasFlags(queuedFlag)) return false;
    // A hidden node that still has a culling entry must get through, or that entry would keep its
    // old state; a hidden node without one has nothing to refresh.
    if (!node->isEffectivelyVisible() && !node->hasFlags(NodeFlagHasCullingEntry)) return false;
    node->setFlags(queuedFlag, true);
    pending[kind].push_back(node);
    return true;
}

void SceneRenderer::remove(PendingListKind kind, const ScenegraphNode* node) {
    std::vector<ScenegraphNode*>& list = pending[kind];
    const auto found = std::find(list.begin(), list.end(), node);
    if (found == list.end()) return;
    *found = list.back();
    list.pop_back();
}

// The casts are unchecked, so each list may hold only nodes of its own kind. An update must not
// append to the list being walked, because push_back can invalidate the loop's iterators.
void SceneRenderer::updateDirtyNodes() {
    for (ScenegraphNode* node : pending[PendingLodGroups])
        static_cast<LODTransformGroup*>(node)->updateLodEntry();
    for (ScenegraphNode* node : pending[PendingShapes])
        static_cast<BkShape*>(node)->updateCullingEntry();
    for (ScenegraphNode* node : pending[PendingLightSources])
        static_cast<LightSource*>(node)->updateCullingEntry();
    for (ScenegraphNode* node : pending[PendingAudioSources])
        static_cast<AudioSource*>(node)->updateCullingEntry();
    for (std::vector<ScenegraphNode*>& list : pending) list.clear();
}

namespace {

// The source of a former audible id when it still exists and was not found this time.
AudioSource* staleAudioSource(u32 id) {
    Entity* const entity = EntityManager::getInstance().getEntity(id);
    if (entity == nullptr || (entity->getClassBits() & EntityClassAudioSource) == 0)
        return nullptr;
    AudioSource* const source = static_cast<AudioSource*>(entity);
    return source->hasFlags(AudioSource::NodeFlagAudible) ? source : nullptr;
}

} // namespace

void SceneRenderer::updateAudioSources(AudioUpdateState& state) {
    const LodSelectionContext lod = lodTable.getSelectionContext();
    const u32 found = std::min(
        audioGrid.queryPoint(state.renderState->cameraPosition, lod, state.buffer.data(),
                             state.capacity),
        state.capacity);
    const auto sourceAt = [&state](u32 i) { return static_cast<AudioSource*>(state.buffer[i]); };
    // Clearing the flag on the sources found now leaves it set only on former ones that dropped
    // out, which is how staleAudioSource tells them apart; the last loop sets it again.
    for (u32 i = 0; i < found; ++i) sourceAt(i)->setFlags(AudioSource::NodeFlagAudible, false);
    for (const u32 id : state.audibleIds) {
        AudioSource* const source = staleAudioSource(id);
        if (source == nullptr || !source->isStarted()) continue;
        source->stopPlayback();
    }
    state.audibleIds.clear();
    for (u32 i = 0; i < found; ++i) state.audibleIds.push_back(sourceAt(i)->getId());
    for (u32 i = 0; i < found; ++i) {
        sourceAt(i)->updateSoundPosition();
        sourceAt(i)->setFlags(AudioSource::NodeFlagAudible, true);
    }
}

u32 SceneRenderer::getRenderTextureIndex(u32 width, bool depthFormat) {
    const u32 size = std::clamp(width, 128u, 4096u);
    // Width 1000 has bit width 10 and gives index 2, or 8 as a depth format. The clamp keeps
    // colour indices in 0 to 5 and depth indices in 6 to 11.
    return static_cast<u32>(std::bit_width(size)) - 8 + (depthFormat ? 6 : 0);
}

void SceneRenderer::renderView(RenderPass& pass) {
    currentPassDepth = pass.depth;
    if ((pass.flags & RenderPassShadowGeneration) == 0) renderLitPass(pass);
    // A nested pass hands back the depth one level up, so depth 2 leaves 1; the test keeps the
    // unsigned value from wrapping at 0.
    if (pass.depth > 0) currentPassDepth = pass.depth - 1;
}

// The lit pass begins with the clear of the view's rectangle to the clear colour.
void SceneRenderer::renderLitPass(RenderPass& pass) {
    const CameraState& camera = pass.camera;
    RenderState& state = *camera.renderState;
    state.device->beginRenderWindow(static_cast<i32>(camera.viewportX),
                                    static_cast<i32>(camera.viewportY),
                                    static_cast<i32>(camera.viewportWidth),
                                    static_cast<i32>(camera.viewportHeight),
                                    ClearColor | ClearDepth, state.clearColor, 1.0f, true);
}
