#pragma once

#include "base/scene/ScenegraphNode.h"
#include "base/util/MathTypes.h"

class PhysicsObject;
class RefCounted;

// A scene node with a place in space: a local matrix relative to its parent, a world
// matrix computed on demand, a physics object, and clip distances and masks that its
// subtree inherits. markDirty carries changes down the subtree.
class RawTransformGroup : public ScenegraphNode {
public:
    RawTransformGroup(const char* name, u32 scriptClassId);
    ~RawTransformGroup() override;

    void removeChildAt(u32 index, bool noUpdate) override;
    u32 addChild(Node* child, u32 index) override;
    void markDirty(u32 mask, u32 mode) override;
    virtual void setLocalTransform(const Matrix4& m, u32 mode);

    const Matrix4& getLocalTransform() const { return localTransform; }
    // Computed from the ancestors' matrices when dirty, then cached.
    const Matrix4& getWorldTransform();

    // Never null. Ownership passes to the node; the previous object is deleted. A null
    // object is refused.
    PhysicsObject* getPhysicsObject() const { return physicsObject; }
    void setPhysicsObject(PhysicsObject* object);

    // Counted reference to the character set animating this node (null for none): the
    // node adds a reference to the new set and releases the old one, deleting it at zero.
    RefCounted* getCharacterSet() const { return characterSet; }
    void setCharacterSet(RefCounted* set);

    f32 getClipDistance() const { return clipDistance; }
    f32 getMinClipDistance() const { return minClipDistance; }
    u32 getObjectMask() const { return objectMask; }
    u32 getLightMask() const { return lightMask; }
    // Each setter marks the subtree only when the value changes.
    void setClipDistance(f32 distance);
    void setMinClipDistance(f32 distance);
    void setObjectMask(u32 mask);
    void setLightMask(u32 mask);

    // The node's values combined with its ancestors': what culling and rendering use.
    f32 getEffectiveClipDistance() const { return effectiveClipDistance; }
    f32 getEffectiveMinClipDistance() const { return effectiveMinClipDistance; }
    u32 getEffectiveObjectMask() const { return effectiveObjectMask; }
    u32 getEffectiveLightMask() const { return effectiveLightMask; }

    // Asks the processor to start loading what culling reads of the node: its flag word,
    // world matrix and effective masks.
    [[gnu::always_inline]] void prefetchCullingState() const {
        __builtin_prefetch(getFlagsLocation());
        __builtin_prefetch(&worldTransform);
        __builtin_prefetch(&worldTransform.m[15]);
        __builtin_prefetch(&effectiveObjectMask);
    }

    // The root of the scene being shown: effective visibility is measured up to it.
    // Changing it marks the visibility of the old root, then of the new one. A root that
    // is deleted stops being the root.
    static RawTransformGroup* getSceneRoot();
    static void setSceneRoot(RawTransformGroup* root);

    static RawTransformGroup* asTransformGroup(Node* node);

protected:
    // Copies the clip distances and masks of from into to, marking what changed.
    static void copyClipAndMasks(const RawTransformGroup& from, RawTransformGroup& to);

private:
    RawTransformGroup* getParentGroup() const { return asTransformGroup(getParent()); }
    // From the parent's valid world matrix (or none).
    void computeWorldTransform(const RawTransformGroup* parent);
    bool computeEffectiveVisibility() const;
    // Each returns false when the effective values did not change.
    bool updateEffectiveClipDistances();
    bool updateEffectiveMasks();
    // Steps of markDirty on this node alone; returns the bits that go on to the children.
    u32 markOwnState(u32 mask, u32 mode);
    // Stacks the children to be marked (or, for a joint moved by physics, re-places them).
    void markChildrenDirty(u32 mask, u32 mode);
    // Marks the stacked children, and theirs, until only outerFrames frames are left.
    static void walkDirtyChildren(size_t outerFrames);

    Matrix4 localTransform;
    Matrix4 worldTransform;
    PhysicsObject* physicsObject;
    RefCounted* characterSet = nullptr;
    f32 clipDistance = 1000000.0f;
    f32 minClipDistance = 0.0f;
    u32 objectMask = 0xFFFF;
    u32 lightMask = 0xFFFFFFFF;
    f32 effectiveClipDistance = 1000000.0f;
    f32 effectiveMinClipDistance = 0.0f;
    u32 effectiveObjectMask = 0xFFFF;
    u32 effectiveLightMask = 0xFFFFFFFF;
};
