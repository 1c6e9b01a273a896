#pragma once

#include "base/util/Types.h"

class Entity;

// The entities that scripts created and may therefore delete. The engine owns every other
// entity (scene nodes of a loaded file, network streams of peers, ...), and a script's
// delete of one of those would leave the engine holding a freed object. Main thread only.

// Enters an object that a script function created for the script; returns its id.
u32 adoptScriptEntity(Entity* entity);
// Deletes the entity when a script created it and it was not deleted yet; otherwise
// logs an error and leaves it alone. Returns whether it was deleted.
bool deleteScriptEntity(Entity* entity);
