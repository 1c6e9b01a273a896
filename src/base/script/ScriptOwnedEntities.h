#pragma once

#include "base/util/Types.h"

class Entity;

// The entities that scripts may delete: those a script function created for them, and
// scene nodes, whose holders (viewports, the physics context, parents) let go of a node
// when it is deleted. The engine owns every other entity (network streams of peers, its
// overlays and devices, the scene root it made), and a script's delete of one of those
// would leave the engine holding a freed object. Main thread only.

// Enters an object that a script function created for the script; returns its id.
u32 adoptScriptEntity(Entity* entity);
// Deletes the entity (a node with its subtree) when scripts may delete it; otherwise logs
// an error and leaves it alone. Returns whether it was deleted.
bool deleteScriptEntity(Entity* entity);
