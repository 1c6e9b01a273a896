#pragma once

#include "base/util/Types.h"

#include <vector>

class CameraState;

// An object that wants a call every frame while the scene is drawn, with the frame time
// in milliseconds and the camera of the pass being drawn.
class UpdateableRendered {
public:
    virtual ~UpdateableRendered() = default;
    virtual void updateRendered(f32 frameTime, const CameraState& camera) = 0;
};

// The objects the renderer calls while drawing, in array order. Main thread only; it owns
// none of them. Members append themselves, leave through eraseFromPointerVector and keep a
// flag of their own so that they are entered at most once.
extern std::vector<UpdateableRendered*> renderedUpdateables;

// Enters or removes updateable once, keeping the caller's flag of membership.
void setRenderedUpdateRegistered(UpdateableRendered* updateable, bool& registered, bool wanted);
