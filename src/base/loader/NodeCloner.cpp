/*
 * Copies a transform-group subtree in passes over shared lists of source and copy pairs. The first
 * walk creates and links the copies; the next pass points skinned shapes at copied bones, which
 * may add a duplicated skeleton to the same lists; the last rebuilds character sets from the
 * copied nodes. The order matters, as each pass looks up what the earlier ones recorded. Script
 * callbacks run after these passes, when the copies are bound to each other.
 */
#include "base/loader/NodeCloner.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/loader/Y3DLoader.h"
#include "base/physics/IPhysicsContextProvider.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/scene/Camera.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/LightSource.h"

#include <utility>

TransformGroup* NodeCloner::cloneNode(Node* node, bool callOnCreate, bool addToPhysics) {
    if (node == nullptr || !node->hasClassBits(EntityClassTransformGroup)) return nullptr;
    TransformGroup* const root = cloneNodeTree(static_cast<TransformGroup*>(node), callOnCreate);
    // Physics comes last, so a copy deleted by an onCreate callback is not handed over.
    if (root != nullptr && addToPhysics)
        IPhysicsContextProvider::current().getPhysicsContext()->addToPhysics(root);
    return root;
}

TransformGroup* NodeCloner::cloneNodeTree(TransformGroup* root, bool callOnCreate) {
    NodeCloner cloner;
    TransformGroup* const newRoot = cloner.cloneNodeByKind(root);
    // Only the shapes of the subtree: duplicating a skeleton may copy further shapes, which
    // are not re-bound.
    const size_t subtreeShapes = cloner.shapes.size();
    for (size_t i = 0; i < subtreeShapes; ++i)
        cloner.rebindSkin(*cloner.shapes[i].first, *cloner.shapes[i].second);
    for (size_t i = 0; i < cloner.copies.size(); ++i)
        cloner.copyCharacterSet(cloner.copies[i].first);
    if (!callOnCreate || newRoot == nullptr) return newRoot;
    // Last, by id: a callback may delete copies, the root among them.
    const u32 rootId = newRoot->getId();
    Y3DLoader::callOnCreateCallbacks(cloner.onCreateNodeIds());
    // newRoot may dangle by now, so it is only compared with what its id finds, not dereferenced.
    return EntityManager::getInstance().getEntity(rootId) == newRoot ? newRoot : nullptr;
}

// The plain group test stands last because the kinds above it are transform groups too and would
// be copied as plain groups if it came first.
TransformGroup* NodeCloner::copyOfKind(Node* node) {
    if (node->hasClassBits(EntityClassCamera)) return static_cast<Camera*>(node)->clone();
    if (node->hasClassBits(EntityClassBkShape))
        return static_cast<BkShape*>(node)->clone(node->getName(), nullptr, 0, true);
    if (node->hasClassBits(EntityClassLightSource)) return static_cast<LightSource*>(node)->clone();
    if (node->hasClassBits(EntityClassAudioSource)) return static_cast<AudioSource*>(node)->clone();
    if (node->hasClassBits(EntityClassLODTransformGroup))
        return static_cast<LODTransformGroup*>(node)->clone();
    // Kinds that only add data to a transform group (terrain, foliage, navigation meshes)
    // are copied as plain groups.
    if (node->hasClassBits(EntityClassTransformGroup)) return static_cast<TransformGroup*>(node)->clone();
    return nullptr;
}

TransformGroup* NodeCloner::cloneNodeByKind(Node* node) {
    // The first walk copies a tree, which holds no node twice; a later one (a skeleton
    // beside the source's) skips the nodes copied already.
    const bool skipCopied = !copies.empty();
    if (skipCopied) indexCopies();
    // Iterative, so that chains of any depth can be copied: each entry is a source node
    // and the copy its copy is appended to.
    std::vector<std::pair<Node*, TransformGroup*>> pending = {{node, nullptr}};
    TransformGroup* top = nullptr;
    while (!pending.empty()) {
        const auto [source, parentCopy] = pending.back();
        pending.pop_back();
        if (skipCopied && index.contains(source)) continue;
        TransformGroup* const copy = copyOfKind(source);
        if (copy == nullptr) continue;
        copies.emplace_back(source, copy);
        // Keeps the index complete during later walks; after the first walk it is built at the
        // first lookup.
        if (skipCopied) index.emplace(source, copy);
        if (source->hasClassBits(EntityClassBkShape))
            shapes.emplace_back(static_cast<BkShape*>(source), static_cast<BkShape*>(copy));
        if (parentCopy != nullptr)
            parentCopy->addChild(copy, AppendChildIndex);
        else
            top = copy;
        // Pushed in reverse so the stack yields the first child first: children A, B, C go in as
        // C, B, A, and A's whole subtree is copied before B, so appending keeps the source's
        // order.
        for (u32 i = source->getNumChildren(); i-- > 0;) {
            Node* const child = source->getChildAt(i);
            if (child->hasClassBits(EntityClassTransformGroup)) pending.emplace_back(child, copy);
        }
    }
    return top;
}

void NodeCloner::indexCopies() {
    if (indexed) return;
    index.reserve(copies.size());
    for (const auto& [source, copy] : copies)
        index.emplace(source, copy);
    indexed = true;
}

TransformGroup* NodeCloner::findCopy(Node* source) {
    indexCopies();
    const auto it = index.find(source);
    return it != index.end() ? it->second : nullptr;
}

// Missing bones are left out rather than marked, so only a result as long as the source's list
// matches it position by position.
std::vector<TransformGroup*> NodeCloner::copiedBones(const BkShape& source) {
    std::vector<TransformGroup*> bones;
    for (RawTransformGroup* const bone : source.getSkin()->bones)
        if (TransformGroup* const copy = findCopy(bone)) bones.push_back(copy);
    return bones;
}

// A shape whose bones were all copied is bound to them; with none copied, the skeleton is
// duplicated first; with only some, say 18 of 20, the copy stays but loses its skinned flag. A
// second shape on the same outside skeleton finds the bones already copied and makes no further
// one.
void NodeCloner::rebindSkin(BkShape& source, BkShape& copy) {
    const ShapeSkin* const skin = source.getSkin();
    if (!source.isSkinned() || skin == nullptr || skin->bones.empty()) return;
    std::vector<TransformGroup*> bones = copiedBones(source);
    Node* const firstBone = skin->bones[0];
    if (bones.empty() && firstBone->getParent() != nullptr) {
        // The skeleton lies outside the copied subtree: a second one beside it.
        if (TransformGroup* const skeleton = cloneNodeByKind(firstBone))
            firstBone->getParent()->addChild(skeleton, AppendChildIndex);
        // The walk above started at the first bone, so bones outside its subtree are still missing
        // and lead to the unskinned fallback.
        bones = copiedBones(source);
    }
    if (bones.size() == skin->bones.size()) {
        std::vector<RawTransformGroup*> groups(bones.begin(), bones.end());
        copy.setSkinBones(groups.data(), static_cast<u32>(groups.size()));
        return;
    }
    copy.setShapeFlags(copy.getShapeFlags() & ~ShapeFlagSkinned);
    Log::getInstance()
        .writeText("Skinned shape cloning failed. Not all transforms have been cloned: ")
        .writeText(source.getName())
        .writeText("\n");
}

// Called for each copied node, but acts only on the first node of a set, so a set is copied once.
// If that first node was not copied, there is no new set and no message; if a later one is
// missing, the set is given up with a log line.
void NodeCloner::copyCharacterSet(Node* source) {
    auto* const group = static_cast<TransformGroup*>(source);
    auto* const set = static_cast<CharacterSet*>(group->getCharacterSet());
    if (set == nullptr || set->getNodes().empty() || set->getNodes()[0] != source) return;
    std::vector<Node*> nodeCopies;
    for (TransformGroup* const node : set->getNodes()) {
        TransformGroup* const copy = findCopy(node);
        if (copy == nullptr) {
            Log::getInstance()
                .writeText("CharacterSet cloning failed. Not all transforms have been cloned: ")
                .writeText(set->getName())
                .writeText("\n");
            return;
        }
        nodeCopies.push_back(copy);
    }
    auto* const copy = new CharacterSet(set->getName(), set->getSource());
    copy->bind(nodeCopies.data(), static_cast<u32>(nodeCopies.size()));
    // A set that bind left without references has no holder, so it is freed here.
    if (copy->getRefCount() == 0) delete copy;
}

// Returns ids rather than pointers, as one callback may delete a node whose own callback is still
// to run.
std::vector<u32> NodeCloner::onCreateNodeIds() const {
    std::vector<u32> ids;
    for (const auto& [source, copy] : copies) {
        const UserAttributeValue* const callback = copy->getUserAttribute("onCreate");
        if (callback != nullptr && callback->getType() == UserAttributeScriptCallback &&
            !callback->getString().empty())
            ids.push_back(copy->getId());
    }
    return ids;
}
