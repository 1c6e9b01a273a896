// The "Animation" section of a Y3D file: animation sets of keyframe clips, each set bound
// to the nodes that the file built, named by their scene-file node ids.

#include "base/core/Log.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"

#include <cstring>
#include <numbers>

namespace {

// Builds animation sets out of nested elements by way of state kept in the loader: the start
// handlers open a set, a clip and a track, and each keyframe element adds one record to the open
// track. The end handlers pass the finished parts upward, track to clip and clip to set, and the
// end of the set looks up the nodes and binds them. Tracks name their node by a small index into
// the set's list of ids, so the nodes given to bind must stand in that list's order.
bool isLinear(const char** attributes, const char* name) {
    const char* const value = findAttribute(attributes, name);
    return value != nullptr && std::strcmp(value, "linear") == 0;
}

// The mask bits of one part present in the element: the part's own bit and its smooth
// arrival and departure unless they are "linear".
u16 partBits(const char** attributes, u16 part, const char* in, u16 smoothIn, const char* out,
             u16 smoothOut) {
    return part | (isLinear(attributes, in) ? 0 : smoothIn) |
           (isLinear(attributes, out) ? 0 : smoothOut);
}

// Goes through a matrix with no offset and unit scale, so the three angles combine in the order
// that buildTransformMatrix applies.
Quaternion rotationFromDegrees(const Vector3& degrees) {
    const f32 toRadians = std::numbers::pi_v<f32> / 180.0f;
    Matrix4 m;
    buildTransformMatrix(m, {0.0f, 0.0f, 0.0f}, degrees * toRadians, {1.0f, 1.0f, 1.0f});
    Quaternion q;
    quaternionFromMatrix(m, q);
    return q;
}

} // namespace

void Y3DLoader::startAnimationSet(Y3DLoader& loader, const char*, const char** attributes) {
    loader.animationSet = std::make_unique<CharacterSet>(findAttribute(attributes, "name"), nullptr);
    // The list and its index describe the same ids and must be emptied together, since a new id's
    // index is taken from the list's size.
    loader.animationNodeIds.clear();
    loader.animationNodeIndex.clear();
}

void Y3DLoader::startClip(Y3DLoader& loader, const char*, const char** attributes) {
    f32 duration = 0.0f;
    readFloatAttribute(attributes, "duration", duration);
    loader.animationClip =
        std::make_unique<AnimationClip>(findAttribute(attributes, "name"), duration);
}

void Y3DLoader::startKeyframes(Y3DLoader& loader, const char*, const char** attributes) {
    readUIntAttribute(attributes, "nodeId", loader.animationTrackNodeId);
    loader.animationTrack = std::make_unique<KeyframeTrack>();
}

void Y3DLoader::startKeyframe(Y3DLoader& loader, const char*, const char** attributes) {
    f32 time = 0.0f;
    // A keyframe outside a track, or one without a time, adds nothing; even time 0 has to be
    // written out.
    if (loader.animationTrack == nullptr || !readFloatAttribute(attributes, "time", time)) return;
    u16 mask = 0;
    Vector3 translation = {0.0f, 0.0f, 0.0f};
    Vector3 degrees = {0.0f, 0.0f, 0.0f};
    // Parts that are absent stay zero, scale included, and only the missing mask bit tells them
    // from zeros given in the file.
    Vector3 scale = {0.0f, 0.0f, 0.0f};
    // With iptin="linear" and no iptout, the mask gains KeyframeTranslation and
    // KeyframeSmoothOutTranslation but not the smooth arrival.
    if (readVectorAttribute(attributes, "translation", translation))
        mask |= partBits(attributes, KeyframeTranslation, "iptin", KeyframeSmoothInTranslation,
                         "iptout", KeyframeSmoothOutTranslation);
    if (readVectorAttribute(attributes, "rotation", degrees))
        mask |= partBits(attributes, KeyframeRotation, "iprin", KeyframeSmoothInRotation, "iprout",
                         KeyframeSmoothOutRotation);
    if (readVectorAttribute(attributes, "scale", scale))
        mask |= partBits(attributes, KeyframeScale, "ipsin", KeyframeSmoothInScale, "ipsout",
                         KeyframeSmoothOutScale);
    const char* const visibility = findAttribute(attributes, "visibility");
    if (visibility != nullptr) mask |= KeyframeVisibility;
    const bool visible = visibility == nullptr || std::strcmp(visibility, "false") != 0;
    loader.animationTrack->addKeyframe(KeyframeRecord::create(
        time, mask, translation, rotationFromDegrees(degrees), scale, visible));
}

void Y3DLoader::endKeyframes(Y3DLoader& loader, const char*) {
    // Moved out first, so that the early return destroys the unused track and keyframes found
    // outside a track are ignored again.
    std::unique_ptr<KeyframeTrack> track = std::move(loader.animationTrack);
    if (track == nullptr || track->getNumKeys() == 0 || loader.animationClip == nullptr) return;
    track->buildTimeLookup();
    const u32 id = loader.animationTrackNodeId;
    // The size before the push is the place a new id is about to take. Tracks for ids 40, 12 and
    // 40 get the indices 0, 1 and 0, and the list holds 40, 12.
    auto [entry, added] =
        loader.animationNodeIndex.try_emplace(id, static_cast<u16>(loader.animationNodeIds.size()));
    if (added) loader.animationNodeIds.push_back(id);
    track->setNodeIndex(entry->second);
    loader.animationClip->addTrack(track.release());
}

void Y3DLoader::endClip(Y3DLoader& loader, const char*) {
    if (loader.animationSet != nullptr && loader.animationClip != nullptr)
        loader.animationSet->addClip(loader.animationClip.release());
    // Destroys a clip that had no set to go to; after the release above there is nothing left to
    // destroy.
    loader.animationClip.reset();
}

void Y3DLoader::endAnimationSet(Y3DLoader& loader, const char*) {
    std::unique_ptr<CharacterSet> set = std::move(loader.animationSet);
    if (set == nullptr) return;
    std::vector<Node*> nodes;
    for (const u32 id : loader.animationNodeIds) {
        TransformGroup* const node = loader.findNode(id);
        if (node == nullptr) {
            Log::getInstance()
                .writeText("AnimationSet ")
                .writeText(set->getName())
                .writeText(" skipped. Transform group id ")
                .writeUInt(id)
                .writeText(" not found\n");
            // One missing node drops the whole set, which the local pointer destroys here, because
            // leaving a gap would shift the indices of the tracks behind it.
            return;
        }
        nodes.push_back(node);
    }
    set->bind(nodes.data(), static_cast<u32>(nodes.size()));
    // From here on the nodes hold the set; one that none of them holds goes now.
    if (set->getRefCount() != 0) set.release();
}
