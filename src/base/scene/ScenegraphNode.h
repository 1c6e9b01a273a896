#pragma once

#include "base/scene/Node.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/UserAttributeValue.h"

#include <map>
#include <string>
#include <vector>

// A node of the scene graph proper: the flag word, the world-transformation listeners,
// the LOD-key hand-down and the user attributes. Transform groups give markDirty its body.
class ScenegraphNode : public Node {
public:
    // Told when the node's world transform becomes dirty; mode is the DirtyUpdateMode of
    // the change.
    class WorldTransformationDirtyListener {
    public:
        virtual ~WorldTransformationDirtyListener() = default;
        virtual void onWorldTransformationDirty(ScenegraphNode* node, u32 mode) = 0;
    };

    ScenegraphNode(const char* name, u32 scriptClassId);
    ~ScenegraphNode() override;

    // mask is a combination of DirtyMask bits, mode a DirtyUpdateMode.
    virtual void markDirty(u32 mask, u32 mode) = 0;
    // Marks the node as under a LOD group and hands key to the whole subtree.
    virtual void setLodKey(LodKey key);
    // The key of this node (child null) or of one of its children; NoLodKey outside any
    // LOD group.
    virtual LodKey getLodKey(Node* child);

    u32 getFlags() const { return flags; }
    // Where the flag word lies, for prefetching it.
    const void* getFlagsLocation() const { return &flags; }
    bool hasFlags(u32 bits) const { return (flags & bits) == bits; }
    // Sets (on) or clears the bits; nothing is marked dirty.
    void setFlags(u32 bits, bool on) { flags = on ? flags | bits : flags & ~bits; }

    bool isVisible() const { return hasFlags(NodeFlagVisible); }
    bool isEffectivelyVisible() const { return hasFlags(NodeFlagEffectivelyVisible); }
    // Changes the node's own switch and, only when it changes, the effective visibility.
    void setVisibility(bool visible);
    // Takes effect at the node's next culling update; marks nothing.
    void setCullOverride(bool on) { setFlags(NodeFlagCullOverride, on); }

    void addWorldTransformationDirtyListener(WorldTransformationDirtyListener* listener);
    void removeWorldTransformationDirtyListener(WorldTransformationDirtyListener* listener);

    // The value of that name whatever its type, or a new one of type with payload 0.
    UserAttributeValue* getOrCreateUserAttribute(const char* name, UserAttributeType type);
    // Null when the node has no attribute of that name.
    const UserAttributeValue* getUserAttribute(const char* name) const;
    const std::map<std::string, UserAttributeValue>& getUserAttributes() const {
        return userAttributes;
    }

    // The common part of every node copy: the visible switch (marking the effective
    // visibility when it changes), the cull override and a copy of the user attributes
    // in place of the target's own.
    static void copyFlagsAndUserAttributes(const ScenegraphNode& from, ScenegraphNode& to);

    static ScenegraphNode* asScenegraphNode(Node* node);

protected:
    void notifyWorldTransformationDirty(u32 mode);

private:
    std::vector<WorldTransformationDirtyListener*> worldDirtyListeners;
    std::map<std::string, UserAttributeValue> userAttributes;
    // Last, so that it shares a cache line with what a derived class puts first (a
    // transform group's local matrix: moving a node touches both).
    u32 flags = NodeFlagVisible;
};
