#pragma once

#include "base/animals/AnimalLocomotionSystem.h"
#include "base/animals/AnimalState.h"
#include "base/animals/BTScheduler.h"

#include <array>
#include <memory>

class BTRootSelector;
class Node;
class TransformGroup;
struct Animal;
struct AnimalWorld;

// One animal slot of a husbandry: empty until createAnimal gives it a body cloned from its
// type's asset, a starting spot, its locomotion and its behaviour tree.
struct AnimalEntity {
    AnimalState state;
    AnimalLocomotionSystem locomotion;
    u32 typeIndex = 0;
    AnimalWorld* world = nullptr;
    TransformGroup* skeletonNode = nullptr;
    TransformGroup* meshNode = nullptr;
    TransformGroup* proxyNode = nullptr;
    TransformGroup* moverNode = nullptr;
    BTScheduler scheduler;
    std::unique_ptr<BTRootSelector> treeRoot;

    AnimalEntity();
    ~AnimalEntity();
    AnimalEntity(const AnimalEntity&) = delete;
    AnimalEntity& operator=(const AnimalEntity&) = delete;

    bool isLive() const { return treeRoot != nullptr; }
    // The nodes the animal keeps: skeleton, mesh, proxy, mover and its two sounds (null
    // where it has none).
    std::array<Node*, 6> keptNodes() const;
};

// Makes entity a living animal of type (index typeIndex of the husbandry) numbered
// indexInType, its nodes under parent. False, after a "Warning: " line, when the type's
// asset lacks the skeleton or mesh child it names; the slot then stays empty.
bool createAnimal(AnimalEntity& entity, const Animal& type, u32 typeIndex, u32 indexInType,
                  TransformGroup* parent, bool keepProxies, u32 runningNumber, AnimalWorld& world);
// Takes the animal down: its nodes, its tree, its locomotion's hold on its body, and the
// feeding place it had reserved. Nodes at or below dying, a node being deleted already,
// are left to that deletion.
void destroyAnimal(AnimalEntity& entity, Node* dying = nullptr);

// Frees the feeding place the animal has reserved, if any.
void releaseFeedingPlace(AnimalState& state, AnimalWorld& world);

// The texture-atlas cell of the animal numbered indexInType: its column and row, and -1
// when it is drawn mirrored in V. False when the type has no cells (tileU or tileV 0).
struct AtlasCell {
    u32 column = 0;
    u32 row = 0;
    f32 mirror = 1.0f;
};
bool atlasCellOf(const Animal& type, u32 indexInType, AtlasCell& cell);
