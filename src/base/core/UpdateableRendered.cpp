/*
 * Keeps the list of per-draw callbacks in step with the caller's flag, so a repeated request
 * changes nothing and needs no search.
 */
#include "base/core/UpdateableRendered.h"

#include "base/util/PointerVector.h"

std::vector<UpdateableRendered*> renderedUpdateables;

void setRenderedUpdateRegistered(UpdateableRendered* updateable, bool& registered, bool wanted) {
    if (registered == wanted) return;
    if (wanted)
        renderedUpdateables.push_back(updateable);
    else
        eraseFromPointerVector(renderedUpdateables, updateable);
    registered = wanted;
}
