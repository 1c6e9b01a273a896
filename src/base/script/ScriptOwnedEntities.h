#pragma once

#include "base/util/Types.h"

class Entity;

// The entities that a script function created for the scripts, which scripts may therefore
// delete. The engine owns every other entity but scene nodes (network streams of peers, its
// overlays and devices, the scene root it made), and a script's delete of one of those
// would leave the engine holding a freed object. Main thread only.

// Enters an object that a script function created for the script; returns its id.
u32 adoptScriptEntity(Entity* entity);
// Takes the entity out of the script's objects; returns whether it was one of them.
bool releaseScriptEntity(Entity* entity);
