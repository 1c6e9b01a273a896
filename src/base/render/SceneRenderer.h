#pragma once

#include "base/render/CullingGrid2D.h"
#include "base/scene/LodTable.h"
#include "base/util/Types.h"

#include <vector>

class AudioUpdateState;
class RenderPass;
class ScenegraphNode;

enum PendingListKind : u32 {
    PendingShapes = 0,
    PendingLightSources = 1,
    PendingAudioSources = 2,
    PendingLodGroups = 3,
    PendingListCount = 4,
};

// The process-wide state of the scene renderer: the shape, audio and light culling grids,
// the LOD table and the lists of nodes whose culling data changed. A node appends itself
// once to the list of its kind (marked by a flag of its own); the renderer works the lists
// off at the start of the next drawn frame and then draws the views. Main thread only.
class SceneRenderer {
public:
    static SceneRenderer& getInstance();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Appends node to the list of its kind when it is not queued yet (queuedFlag clear)
    // and is effectively visible or has a culling entry; sets queuedFlag then. Returns
    // whether it was appended.
    bool queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag);
    // Takes a node that is being destroyed out of the list of its kind; the last node of
    // the list takes its place.
    void remove(PendingListKind kind, const ScenegraphNode* node);
    std::vector<ScenegraphNode*>& getList(PendingListKind kind) { return pending[kind]; }

    // Refreshes the grid entries of every queued node (LOD groups first, so that shapes
    // queued in the same frame are filed under up-to-date LOD keys) and empties the lists.
    void updateDirtyNodes();
    // Moves the audio sources in hearing range of the camera and starts those not started;
    // the sources heard at the last update and no longer are stopped.
    void updateAudioSources(AudioUpdateState& state);
    // Draws pass: the shadow-generation path for a shadow pass, the lit path otherwise.
    void renderView(RenderPass& pass);

    // The entry of RenderState::renderTextures shared by the textures of a width: widths are
    // clamped to 128..4096 and share the class of the power of two at or below them; depth
    // formats have six classes of their own after the colour ones.
    static u32 getRenderTextureIndex(u32 width, bool depthFormat);

    // The depth of the pass being drawn; per-shape render data keeps a set per depth.
    u32 getCurrentPassDepth() const { return currentPassDepth; }

    CullingGrid2D shapeGrid;
    CullingGrid2D audioGrid;
    CullingGrid2D lightGrid;
    LodTable lodTable;

private:
    SceneRenderer();
    void renderLitPass(RenderPass& pass);

    std::vector<ScenegraphNode*> pending[PendingListCount];
    u32 currentPassDepth = 0;
};
