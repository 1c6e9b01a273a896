/*
 * This is the state that scene nodes share whatever their kind: flags, dirty listeners, user
 * attributes and LOD membership. Changes to visibility are written to the flag word first and then
 * announced through markDirty, which derived classes implement. LOD membership travels down the
 * tree as a flag, while the key itself is looked up by climbing back through the parents.
 */
#include "base/scene/ScenegraphNode.h"

#include <algorithm>

ScenegraphNode::ScenegraphNode(const char* name, u32 scriptClassId) : Node(name, scriptClassId) {
    addClassBits(EntityClassScenegraphNode);
}

ScenegraphNode::~ScenegraphNode() = default;

// The key is not stored here, only passed on; this node keeps just the flag. A child that is not a
// scenegraph node is skipped together with its subtree.
void ScenegraphNode::setLodKey(LodKey key) {
    flags |= NodeFlagUnderLodGroup;
    for (u32 i = 0; i < getNumChildren(); ++i) {
        ScenegraphNode* const child = asScenegraphNode(getChildAt(i));
        if (child != nullptr) child->setLodKey(key);
    }
}

LodKey ScenegraphNode::getLodKey(Node* /*child*/) {
    ScenegraphNode* const parent = asScenegraphNode(getParent());
    // Passing this tells the parent which child is asking, so an override can answer per child. If
    // none does, the climb ends in NoLodKey.
    if (hasFlags(NodeFlagUnderLodGroup) && parent != nullptr) return parent->getLodKey(this);
    return NoLodKey;
}

void ScenegraphNode::setVisibility(bool visible) {
    if (isVisible() == visible) return;
    // The switch must change before markDirty, so that whatever is recomputed there reads the new
    // value.
    setFlags(NodeFlagVisible, visible);
    markDirty(DirtyVisibility, DirtyModeOrdinary);
}

void ScenegraphNode::addWorldTransformationDirtyListener(
    WorldTransformationDirtyListener* listener) {
    worldDirtyListeners.push_back(listener);
}

void ScenegraphNode::removeWorldTransformationDirtyListener(
    WorldTransformationDirtyListener* listener) {
    // Only the first match is erased, so a listener added twice must be removed twice.
    const auto it = std::find(worldDirtyListeners.begin(), worldDirtyListeners.end(), listener);
    if (it != worldDirtyListeners.end()) worldDirtyListeners.erase(it);
}

void ScenegraphNode::notifyWorldTransformationDirty(u32 mode) {
    // By index: a listener may take itself off the list during its call.
    for (size_t i = 0; i < worldDirtyListeners.size(); ++i)
        worldDirtyListeners[i]->onWorldTransformationDirty(this, mode);
}

UserAttributeValue* ScenegraphNode::getOrCreateUserAttribute(const char* name,
                                                             UserAttributeType type) {
    // An existing value keeps its type, even if another is asked for. Map elements do not move, so
    // the pointer stays valid while other attributes are added.
    return &userAttributes.try_emplace(name != nullptr ? name : "", type).first->second;
}

const UserAttributeValue* ScenegraphNode::getUserAttribute(const char* name) const {
    const auto it = userAttributes.find(name != nullptr ? name : "");
    return it != userAttributes.end() ? &it->second : nullptr;
}

void ScenegraphNode::copyFlagsAndUserAttributes(const ScenegraphNode& from, ScenegraphNode& to) {
    if (from.isVisible() != to.isVisible()) {
        to.setFlags(NodeFlagVisible, from.isVisible());
        to.markDirty(DirtyVisibility, DirtyModeOrdinary);
    }
    to.setFlags(NodeFlagCullOverride, from.hasFlags(NodeFlagCullOverride));
    if (&from != &to) to.userAttributes = from.userAttributes;
}

ScenegraphNode* ScenegraphNode::asScenegraphNode(Node* node) {
    if (node == nullptr || !node->hasClassBits(EntityClassScenegraphNode)) return nullptr;
    return static_cast<ScenegraphNode*>(node);
}
