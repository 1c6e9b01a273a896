/*
 * Builds and takes down the body and mind of one animal slot. createAnimal clones the type's
 * asset, moves the parts it keeps out of the clone, deletes the rest, then sets up sounds, a
 * starting spot, locomotion and the behaviour tree. The tree is made near the end, and its
 * presence is what isLive goes by. destroyAnimal empties the slot first and deletes the nodes
 * last. The slot holds its nodes by plain pointers: ending an animal needs destroyAnimal, since
 * the destructor of the slot deletes no nodes.
 */
#include "base/animals/AnimalEntity.h"

#include "base/animals/Animal.h"
#include "base/animals/AnimalActions.h"
#include "base/animals/AnimalWorld.h"
#include "base/animals/BTRootSelector.h"
#include "base/animals/BTSequence.h"
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/animals/IProximityQuery.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/loader/NodeCloner.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"

#include <algorithm>
#include <vector>

namespace {

constexpr u32 StartSpotAttempts = 5;

// A negative index stands for "no such child". A child that is not a TransformGroup gives null as
// well, so the downcast is made only after its class bits were checked.
TransformGroup* childOf(const TransformGroup& root, i32 index) {
    Node* const child = index >= 0 ? root.getChildAt(static_cast<u32>(index)) : nullptr;
    return child != nullptr && child->hasClassBits(EntityClassTransformGroup)
               ? static_cast<TransformGroup*>(child)
               : nullptr;
}

// The optional child at index, unless it is one of the nodes taken already.
TransformGroup* optionalChildOf(const TransformGroup& root, i32 index,
                                std::initializer_list<i32> taken) {
    // One node must not fill two roles: a mover index equal to the mesh index, for example, gives
    // no mover instead of a second pointer to the mesh.
    for (const i32 other : taken)
        if (other == index) return nullptr;
    return childOf(root, index);
}

// Checked on the asset itself, before anything is cloned. Skeleton and mesh must be two different
// children, as each is kept and placed as a node of its own.
bool assetHasBody(const Animal& type, u32 typeIndex) {
    const TransformGroup& root = *type.assetRoot;
    if (childOf(root, type.skeletonIndex) != nullptr && childOf(root, type.meshIndex) != nullptr &&
        type.skeletonIndex != type.meshIndex)
        return true;
    Log::getInstance()
        .writeText("Warning: Animal type ")
        .writeUInt(typeIndex)
        .writeText(" names no usable skeleton and mesh in its asset; no animal is made.\n");
    return false;
}

// Hidden, under parent, unless the description names no file.
AudioSource* addSound(const AnimalSoundDesc& desc, const char* name, u32 loops, Node* parent) {
    if (desc.fileName.empty()) return nullptr;
    auto* const sound = new AudioSource(name, desc.fileName.c_str(), desc.range, desc.innerRange,
                                        desc.volume, loops, nullptr);
    sound->setVisibility(false);
    parent->addChild(sound, Node::NotFound);
    return sound;
}

// Draws a random point up to StartSpotAttempts times and stops at the first free one. The point is
// written straight into the state, so when all draws are occupied the animal starts at the last
// point drawn. Without a navigation query the position stays as it was.
void placeOnMesh(AnimalState& state, const Animal& type, u32 typeIndex, u32 indexInType,
                 AnimalWorld& world) {
    DetourNavigationMeshQuery* const query = world.navigationQuery;
    for (u32 attempt = 0; attempt < StartSpotAttempts && query != nullptr; ++attempt) {
        if (query->getRandomPoint(state.position) &&
            !world.proximityQuery->isPositionOccupied(state.position, type.radius, typeIndex,
                                                      indexInType))
            return;
    }
}

void varyTexture(TransformGroup* mesh, const Animal& type, u32 typeIndex, u32 indexInType) {
    if (!type.textureMulti || mesh == nullptr || !mesh->hasClassBits(EntityClassBkShape)) return;
    AtlasCell cell;
    if (!atlasCellOf(type, indexInType, cell)) {
        Log::getInstance()
            .writeText("Warning: Animal type ")
            .writeUInt(typeIndex)
            .writeText(" has a texture atlas of no cells; its texture is not varied.\n");
        return;
    }
    const f32 u = static_cast<f32>(type.tileU);
    const f32 v = static_cast<f32>(type.tileV);
    const f32 mirror[4] = {1.0f, cell.mirror, 0.0f, 0.0f};
    // The first pair scales the UVs down to one cell and the second moves them to it. With 4 by 2
    // tiles, column 1 and row 1 this gives 0.25, 0.5, 0.25, 0.5.
    const f32 atlas[4] = {1.0f / u, 1.0f / v, static_cast<f32>(cell.column) / u,
                          static_cast<f32>(cell.row) / v};
    auto* const shape = static_cast<BkShape*>(mesh);
    shape->setShaderParameter("mirrorScaleAndOffsetUV", mirror);
    shape->setShaderParameter("atlasInvSizeAndOffsetUV", atlas);
}

template <class Action>
Action* makeAction(AnimalEntity& entity) {
    return new Action(entity.scheduler, *entity.world, entity);
}

// Builds the tree from the leaves up and returns its root, which the caller must own. Each branch
// gets action objects of its own, even where both use the same kind, and a picking action stands
// before the move that follows it. Sleeping and feeding are added only for types that allow them.
BTRootSelector* buildTree(AnimalEntity& entity, const Animal& type) {
    auto* const wander = new BTSequence(entity.scheduler);
    wander->addChild(makeAction<AnimalPickRandomTargetAction>(entity));
    wander->addChild(makeAction<AnimalMoveToTargetAction>(entity));
    wander->addChild(makeAction<AnimalGrazingAction>(entity));
    wander->addChild(makeAction<AnimalChewAction>(entity));
    if (type.canSleep) wander->addChild(makeAction<AnimalSleepingAction>(entity));
    auto* const main = new BTSequence(entity.scheduler);
    main->addChild(wander);
    if (type.canFeed) {
        auto* const feeding = new BTSequence(entity.scheduler);
        feeding->addChild(makeAction<AnimalPickFeedingTargetAction>(entity));
        feeding->addChild(makeAction<AnimalMoveToTargetAction>(entity));
        feeding->addChild(makeAction<AnimalGrazingAction>(entity));
        main->addChild(feeding);
    }
    auto* const root = new BTRootSelector(entity.scheduler);
    root->addChild(main);
    return root;
}

// The node itself counts as below itself. A null ancestor gives false, because the walk ends
// before comparing null, so callers may pass a dying node that is null.
bool isAtOrBelow(const Node* node, const Node* ancestor) {
    for (const Node* n = node; n != nullptr; n = n->getParent())
        if (n == ancestor) return true;
    return false;
}

// A node being deleted leaves its parent quietly, as its own deletion would have it.
void leaveParent(Node* dying) {
    Node* const parent = dying->getParent();
    if (parent != nullptr) parent->removeChildAt(parent->findChild(dying), true);
}

// Deletes each kept node that no other of them, nor dying, holds in its subtree: the
// others go with those. A dying node inside one of them leaves it first, so that its own
// deletion goes on with a whole node. The delete listeners of one may delete another: each
// is looked up by its id before it goes.
void deleteTopmost(const std::array<Node*, 6>& kept, Node* dying) {
    std::vector<std::pair<Node*, u32>> topmost;
    for (Node* const node : kept) {
        // What lies at or below the dying node goes with that deletion; deleting it here too would
        // free it twice.
        if (node == nullptr || isAtOrBelow(node, dying)) continue;
        // The proxy and the sounds start out below the skeleton, so normally the skeleton takes
        // them along. One that has been moved elsewhere since is found topmost and deleted by
        // itself.
        const bool held = std::any_of(kept.begin(), kept.end(), [node](const Node* other) {
            return other != nullptr && other != node && isAtOrBelow(node, other);
        });
        if (!held) topmost.emplace_back(node, node->getId());
    }
    for (const auto& [node, id] : topmost) {
        // The pointer is only compared here, not followed: the node may have been freed by the
        // listeners of an earlier one in this loop.
        if (EntityManager::getInstance().getEntity(id) != node) continue;
        if (dying != nullptr && isAtOrBelow(dying, node)) leaveParent(dying);
        delete node;
    }
}

} // namespace

// Defined here and not in the header, because the unique_ptr to BTRootSelector needs the complete
// type, which the header only declares.
AnimalEntity::AnimalEntity() = default;

AnimalEntity::~AnimalEntity() {
    // Members are destroyed in reverse order, so treeRoot goes before the scheduler. Clearing
    // first keeps the scheduler from outliving the tree it was started with.
    scheduler.clear();
    locomotion.deletePathSpline();
}

bool atlasCellOf(const Animal& type, u32 indexInType, AtlasCell& cell) {
    // Twice the cells of a large atlas do not fit 32 bits.
    const u64 cells = u64{type.tileU} * type.tileV;
    if (cells == 0) return false;
    // The numbering runs through all cells plain, then through all again mirrored, then starts
    // over. With 4 by 2 tiles, number 13 gives 13 % 16 = 13; that is in the second half, so r
    // becomes 5: column 1, row 1, mirrored if the type allows it.
    u64 r = indexInType % (2 * cells);
    cell.mirror = 1.0f;
    if (r >= cells) {
        if (type.mirrorV) cell.mirror = -1.0f;
        r -= cells;
    }
    cell.column = static_cast<u32>(r % type.tileU);
    cell.row = static_cast<u32>(r / type.tileU);
    return true;
}

bool createAnimal(AnimalEntity& entity, const Animal& type, u32 typeIndex, u32 indexInType,
                  TransformGroup* parent, bool keepProxies, u32 runningNumber, AnimalWorld& world) {
    // Refusals come before the tree is made, so a failed call leaves isLive false.
    if (type.assetRoot == nullptr || !assetHasBody(type, typeIndex)) return false;
    entity.typeIndex = typeIndex;
    entity.world = &world;
    TransformGroup* const clone = NodeCloner::cloneNode(type.assetRoot, false, true);
    if (clone == nullptr) return false;
    entity.skeletonNode = childOf(*clone, type.skeletonIndex);
    entity.meshNode = childOf(*clone, type.meshIndex);
    entity.moverNode = optionalChildOf(*clone, type.moverIndex, {type.skeletonIndex, type.meshIndex});
    entity.proxyNode = keepProxies ? optionalChildOf(*clone, type.proxyIndex,
                                                     {type.skeletonIndex, type.meshIndex, type.moverIndex})
                                   : nullptr;
    // The kept parts must hang under their new parent before the clone is deleted below, or they
    // would be deleted with it.
    for (TransformGroup* const kept : {entity.skeletonNode, entity.meshNode, entity.moverNode})
        if (kept != nullptr) parent->addChild(kept, Node::NotFound);
    // The proxy hangs below the skeleton, so it follows the animal's movement without being placed
    // separately.
    if (entity.proxyNode != nullptr) entity.skeletonNode->addChild(entity.proxyNode, Node::NotFound);
    delete clone;
    AnimalState& state = entity.state;
    state.walkSound = addSound(type.walkSound, "AnimalWalkAudio", 0, entity.skeletonNode);
    state.eatSound = addSound(type.eatSound, "AnimalEatAudio", 0, entity.skeletonNode);
    placeOnMesh(state, type, typeIndex, indexInType, world);
    // A negative index means that no place is reserved; releaseFeedingPlace then does nothing.
    state.feedingPlaceIndex = -1;
    state.slowingDistance = type.slowingDistance;
    state.radius = type.radius;
    state.typeIndex = typeIndex;
    state.indexInType = indexInType;
    state.neighbourCount = 0;
    entity.locomotion.init(&state, &world, &type.locomotion, entity.skeletonNode, runningNumber);
    varyTexture(entity.meshNode, type, typeIndex, indexInType);
    // From here on the animal counts as live. The scheduler gets a plain pointer, so the entity
    // must keep the tree until the scheduler is cleared.
    entity.treeRoot.reset(buildTree(entity, type));
    entity.scheduler.start(entity.treeRoot.get(), {});
    return true;
}

std::array<Node*, 6> AnimalEntity::keptNodes() const {
    return {skeletonNode, meshNode, proxyNode, moverNode, state.walkSound, state.eatSound};
}

// The nodes go last: their delete listeners may run scripts, which find the entity ended
// already (a nested destroy does nothing) and its slot free for a new animal.
void destroyAnimal(AnimalEntity& entity, Node* dying) {
    if (!entity.isLive()) return;
    // Copied before the members are cleared, as this is the last hold on the nodes that are to be
    // deleted.
    const std::array<Node*, 6> kept = entity.keptNodes();
    entity.skeletonNode = entity.meshNode = entity.proxyNode = entity.moverNode = nullptr;
    entity.state.walkSound = entity.state.eatSound = nullptr;
    entity.locomotion.release();
    // The scheduler lets go of the tree before the tree is freed on the next line.
    entity.scheduler.clear();
    entity.treeRoot.reset();
    releaseFeedingPlace(entity.state, *entity.world);
    deleteTopmost(kept, dying);
}

void releaseFeedingPlace(AnimalState& state, AnimalWorld& world) {
    const i32 index = state.feedingPlaceIndex;
    if (index < 0) return;
    // The bounds check keeps an index outside the world's list from touching it; the animal
    // forgets the index either way.
    if (static_cast<u32>(index) < world.feedingPlaceCount) world.feedingPlaces[index].reserved = false;
    state.feedingPlaceIndex = -1;
}
