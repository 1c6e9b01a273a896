#include "base/scene/RawTransformGroup.h"

#include "base/core/Log.h"
#include "base/core/RefCounted.h"
#include "base/scene/PhysicsObject.h"
#include "base/util/MatrixMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Read by markDirty on the scene streaming thread too (for subtrees it builds), hence atomic.
std::atomic<RawTransformGroup*> sceneRoot{nullptr};

// markDirty walks a subtree with an explicit stack, so that deep chains cannot exhaust the
// call stack: one frame per node whose children are being marked, in the order the
// recursion would visit them. Per thread: the scene streaming thread marks the subtrees it
// builds.
struct DirtyWalkFrame {
    RawTransformGroup* node;
    u32 mask;
    u32 mode;
    u32 count; // children present when the node was marked
    u32 next;
};
thread_local std::vector<DirtyWalkFrame> dirtyWalk;
// Set by the walk for the markDirty call it makes: that call only stacks its children.
thread_local bool calledByDirtyWalk = false;

bool isNearIdentity(const Matrix4& m) {
    static constexpr u32 compared[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    for (const u32 i : compared) {
        const f32 identity = (i % 5 == 0) ? 1.0f : 0.0f;
        if (!(std::fabs(m[i] - identity) < 0.0001f)) return false;
    }
    return true;
}

} // namespace

RawTransformGroup::RawTransformGroup(const char* name, u32 scriptClassId)
    : ScenegraphNode(name, scriptClassId), physicsObject(new PhysicsObject) {
    addClassBits(EntityClassRawTransformGroup);
    setIdentityMatrix4x4(localTransform);
    setIdentityMatrix4x4(worldTransform);
    setFlags(NodeFlagWorldTransformDirty, true);
}

RawTransformGroup::~RawTransformGroup() {
    RawTransformGroup* self = this;
    sceneRoot.compare_exchange_strong(self, nullptr);
    delete physicsObject;
    setCharacterSet(nullptr);
}

void RawTransformGroup::removeChildAt(u32 index, bool noUpdate) {
    if (!checkChildIndex(index, "removeChildAt")) return;
    Node* const child = getChildAt(index);
    Node::removeChildAt(index, noUpdate);
    // A dying child leaves with noUpdate set and must not be touched as a transform group.
    if (noUpdate) return;
    // The parentless child loses what it inherited.
    RawTransformGroup* const group = asTransformGroup(child);
    if (group != nullptr) group->markDirty(DirtyAll, DirtyModeOrdinary);
}

u32 RawTransformGroup::addChild(Node* child, u32 index) {
    const Node* const oldParent = child != nullptr ? child->getParent() : nullptr;
    const u32 result = Node::addChild(child, index);
    RawTransformGroup* const group = asTransformGroup(child);
    if (result == NotFound || group == nullptr) return result;

    // A loose child put under a loose parent at the origin keeps its world matrix.
    const bool transformChanged =
        oldParent != nullptr || getParent() != nullptr || !isNearIdentity(getWorldTransform());
    u32 mask = DirtyClipDistances | DirtyObjectMask | DirtyLightMask;
    if (group->isVisible() &&
        group->hasFlags(NodeFlagEffectivelyVisible) != hasFlags(NodeFlagEffectivelyVisible))
        mask |= DirtyVisibility;
    if (transformChanged) mask |= DirtyTransform;
    if (hasFlags(NodeFlagUnderLodGroup) || group->hasFlags(NodeFlagUnderLodGroup))
        mask |= DirtyLodMembership;
    group->markDirty(mask, DirtyModeOrdinary);
    return result;
}

void RawTransformGroup::setLocalTransform(const Matrix4& m, u32 mode) {
    localTransform = m;
    markDirty(DirtyTransform, mode);
}

const Matrix4& RawTransformGroup::getWorldTransform() {
    if (!hasFlags(NodeFlagWorldTransformDirty)) return worldTransform;
    RawTransformGroup* const parent = getParentGroup();
    if (parent == nullptr || !parent->hasFlags(NodeFlagWorldTransformDirty)) {
        computeWorldTransform(parent);
        return worldTransform;
    }
    // Iterative, so that deep chains cannot exhaust the stack: collect the dirty chain up
    // to the first clean ancestor, then compute it top-down. Nothing called below comes
    // back here, so one list per thread serves.
    thread_local std::vector<RawTransformGroup*> chain;
    chain.clear();
    RawTransformGroup* node = this;
    while (node != nullptr && node->hasFlags(NodeFlagWorldTransformDirty)) {
        chain.push_back(node);
        node = node->getParentGroup();
    }
    for (size_t i = chain.size(); i-- > 0;) {
        chain[i]->computeWorldTransform(node);
        node = chain[i];
    }
    return worldTransform;
}

void RawTransformGroup::computeWorldTransform(const RawTransformGroup* parent) {
    if (parent != nullptr)
        multiplyAffineMatrices(parent->worldTransform, localTransform, worldTransform);
    else
        copyMatrix4(worldTransform, localTransform);
    setFlags(NodeFlagWorldTransformDirty | NodeFlagWorldDirtyByPhysics, false);
}

void RawTransformGroup::markDirty(u32 mask, u32 mode) {
    const bool stackOnly = std::exchange(calledByDirtyWalk, false);
    mask = markOwnState(mask, mode);
    if (mask == 0) return;
    // Frames below this one belong to calls further out, which finish them.
    const size_t outerFrames = dirtyWalk.size();
    markChildrenDirty(mask, mode);
    if (!stackOnly) walkDirtyChildren(outerFrames);
}

void RawTransformGroup::walkDirtyChildren(size_t outerFrames) {
    while (dirtyWalk.size() > outerFrames) {
        DirtyWalkFrame& frame = dirtyWalk.back();
        if (frame.next == frame.count) {
            dirtyWalk.pop_back();
            continue;
        }
        // Read anew: a listener may have unlinked children meanwhile.
        RawTransformGroup* const child = asTransformGroup(frame.node->getChildAt(frame.next++));
        if (child == nullptr) continue;
        const u32 mask = frame.mask;
        const u32 mode = frame.mode;
        calledByDirtyWalk = true;
        child->markDirty(mask, mode); // may grow the stack: frame is not used after this
    }
}

u32 RawTransformGroup::markOwnState(u32 mask, u32 mode) {
    // A dirty subtree has told its listeners already, unless only physics made it dirty and
    // this is an ordinary move (rigid bodies and joints ignore physics write-backs).
    const bool told = mode != DirtyModeOrdinary || !hasFlags(NodeFlagWorldDirtyByPhysics);
    if (hasFlags(NodeFlagWorldTransformDirty) && told) mask &= ~DirtyTransform;
    if (mask & DirtyVisibility) {
        const bool effective = computeEffectiveVisibility();
        if (effective == isEffectivelyVisible())
            mask &= ~DirtyVisibility;
        else
            setFlags(NodeFlagEffectivelyVisible, effective);
    }
    if ((mask & DirtyLodMembership) && !hasClassBits(EntityClassLODTransformGroup)) {
        const RawTransformGroup* const parent = getParentGroup();
        setFlags(NodeFlagUnderLodGroup,
                 parent != nullptr && parent->hasFlags(NodeFlagUnderLodGroup));
    }
    if ((mask & DirtyClipDistances) && !updateEffectiveClipDistances()) mask &= ~DirtyClipDistances;
    if ((mask & (DirtyObjectMask | DirtyLightMask)) && !updateEffectiveMasks())
        mask &= ~(DirtyObjectMask | DirtyLightMask);
    if (mask & DirtyTransform) {
        // Listeners asking for world matrices now still get the old, clean ones.
        notifyWorldTransformationDirty(mode);
        setFlags(NodeFlagWorldTransformDirty, true);
        setFlags(NodeFlagWorldDirtyByPhysics, mode == DirtyModePhysics);
    }
    return mask;
}

void RawTransformGroup::markChildrenDirty(u32 mask, u32 mode) {
    const u32 count = getNumChildren();
    const bool keepChildPlacement = mode == DirtyModePhysics && physicsObject->isJoint();
    if (!keepChildPlacement) {
        if (count != 0) dirtyWalk.push_back({this, mask, mode, count, 0});
        return;
    }
    // The physics step moved a joint: its children stay where they are in the world.
    Matrix4 inverseWorld;
    if (!invertAffineMatrix(getWorldTransform(), inverseWorld))
        setIdentityMatrix4x4(inverseWorld); // singular: children are carried along
    for (u32 i = 0; i < count; ++i) {
        RawTransformGroup* const child = asTransformGroup(getChildAt(i));
        if (child == nullptr) continue;
        Matrix4 local;
        multiplyAffineMatrices(inverseWorld, child->getWorldTransform(), local);
        child->setLocalTransform(local, DirtyModePhysics);
        if (mask & ~DirtyTransform) child->markDirty(mask & ~DirtyTransform, DirtyModePhysics);
    }
}

bool RawTransformGroup::computeEffectiveVisibility() const {
    if (!isVisible()) return false;
    if (this == sceneRoot.load(std::memory_order_relaxed)) return true;
    const RawTransformGroup* const parent = getParentGroup();
    return parent != nullptr && parent->isEffectivelyVisible();
}

bool RawTransformGroup::updateEffectiveClipDistances() {
    const RawTransformGroup* const parent = getParentGroup();
    const f32 clip = parent ? std::min(clipDistance, parent->effectiveClipDistance) : clipDistance;
    const f32 minClip =
        parent ? std::max(minClipDistance, parent->effectiveMinClipDistance) : minClipDistance;
    if (clip == effectiveClipDistance && minClip == effectiveMinClipDistance) return false;
    effectiveClipDistance = clip;
    effectiveMinClipDistance = minClip;
    return true;
}

bool RawTransformGroup::updateEffectiveMasks() {
    const RawTransformGroup* const parent = getParentGroup();
    const u32 objects = parent ? objectMask & parent->effectiveObjectMask : objectMask;
    const u32 lights = parent ? lightMask & parent->effectiveLightMask : lightMask;
    if (objects == effectiveObjectMask && lights == effectiveLightMask) return false;
    effectiveObjectMask = objects;
    effectiveLightMask = lights;
    return true;
}

void RawTransformGroup::setPhysicsObject(PhysicsObject* object) {
    if (object == nullptr) {
        Log::getInstance()
            .writeText("Error: Node '")
            .writeText(getName())
            .writeText("' can't be left without a physics object\n");
        return;
    }
    if (object == physicsObject) return;
    delete physicsObject;
    physicsObject = object;
}

void RawTransformGroup::setCharacterSet(RefCounted* set) {
    if (set != nullptr) set->addRef();
    if (characterSet != nullptr && characterSet->removeRef() == 0) delete characterSet;
    characterSet = set;
}

void RawTransformGroup::setClipDistance(f32 distance) {
    if (distance == clipDistance) return;
    clipDistance = distance;
    markDirty(DirtyClipDistances, DirtyModeOrdinary);
}

void RawTransformGroup::setMinClipDistance(f32 distance) {
    if (distance == minClipDistance) return;
    minClipDistance = distance;
    markDirty(DirtyClipDistances, DirtyModeOrdinary);
}

void RawTransformGroup::setObjectMask(u32 mask) {
    if (mask == objectMask) return;
    objectMask = mask;
    markDirty(DirtyObjectMask, DirtyModeOrdinary);
}

void RawTransformGroup::setLightMask(u32 mask) {
    if (mask == lightMask) return;
    lightMask = mask;
    markDirty(DirtyLightMask, DirtyModeOrdinary);
}

void RawTransformGroup::copyClipAndMasks(const RawTransformGroup& from, RawTransformGroup& to) {
    to.setClipDistance(from.clipDistance);
    to.setMinClipDistance(from.minClipDistance);
    to.setObjectMask(from.objectMask);
    to.setLightMask(from.lightMask);
}

RawTransformGroup* RawTransformGroup::getSceneRoot() {
    return sceneRoot.load(std::memory_order_relaxed);
}

void RawTransformGroup::setSceneRoot(RawTransformGroup* root) {
    RawTransformGroup* const old = sceneRoot.exchange(root, std::memory_order_relaxed);
    if (old == root) return;
    if (old != nullptr) old->markDirty(DirtyVisibility, DirtyModeOrdinary);
    if (root != nullptr) root->markDirty(DirtyVisibility, DirtyModeOrdinary);
}

RawTransformGroup* RawTransformGroup::asTransformGroup(Node* node) {
    if (node == nullptr || !node->hasClassBits(EntityClassRawTransformGroup)) return nullptr;
    return static_cast<RawTransformGroup*>(node);
}
