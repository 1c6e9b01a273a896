#pragma once

#include "base/util/Types.h"

// The small types shared by every kind of scene node.

// Class bits of the entities of the scene graph (Entity::getClassBits). Code that needs
// a node's kind tests these bits, never the run-time type.
enum EntityClassBits : u32 {
    EntityClassNode = 0x2,
    EntityClassScenegraphNode = 0x10,
    EntityClassRawTransformGroup = 0x20,
    EntityClassTransformGroup = 0x40,
    EntityClassLODTransformGroup = 0x80,
    EntityClassTerrainTransformGroup = 0x100,
    EntityClassFoliageTransformGroup = 0x200,
    EntityClassTerrainDetailTransformGroup = 0x400,
    EntityClassBkShape = 0x800,
    EntityClassTerrainPatchShape = 0x1000,
    EntityClassLightSource = 0x2000,
    EntityClassAudioSource = 0x4000,
    EntityClassCamera = 0x8000,
    EntityClassNavigationMeshScenegraphNode = 0x10000,
    EntityClassDestructionShape = 0x20000,
    EntityClassCharacterSet = 0x40000,
    EntityClassGeometry = 0x100000,
    EntityClassSplineGeometry = 0x200000,
    EntityClassParticleSystem = 0x400000,
};

// The state word of every scene node.
enum NodeFlags : u32 {
    NodeFlagVisible = 0x1,
    NodeFlagEffectivelyVisible = 0x2, // visible up to the current scene root
    NodeFlagCullOverride = 0x4,       // never culled
    NodeFlagUnderLodGroup = 0x8,
    NodeFlagOccluder = 0x10,
    NodeFlagWorldTransformDirty = 0x20,
    NodeFlagTRSStale = 0x40, // TransformGroup: translation, rotation, scale out of date
    NodeFlagBoundsDirty = 0x80,
    NodeFlagHasCullingEntry = 0x100,
    NodeFlagCullingEntryDirty = 0x200,
    NodeFlagQueued = 0x400, // in the renderer's pending list of its kind
    NodeFlagKindSpecific = 0x800,
    // Made dirty by the physics write-back alone: listeners that act on ordinary moves only
    // have not been told yet, so the next ordinary move tells them.
    NodeFlagWorldDirtyByPhysics = 0x1000,
};

// What markDirty is asked to bring up to date.
enum DirtyMask : u32 {
    DirtyTransform = 1,
    DirtyVisibility = 2,
    DirtyLodMembership = 4,
    DirtyClipDistances = 8,
    DirtyObjectMask = 16,
    DirtyLightMask = 32,
    DirtyAll = 63,
};

// Who made a change that markDirty passes on.
enum DirtyUpdateMode : u32 {
    DirtyModeOrdinary = 0,
    DirtyModePhysics = 1, // written back into the scene by the physics step
};

// The LOD level and record index that a LOD group hands to its subtree.
typedef u32 LodKey;
inline constexpr LodKey NoLodKey = 0xFFFFFFFF;

// Index value that asks Node::addChild to append.
inline constexpr u32 AppendChildIndex = 0xFFFFFFFF;
