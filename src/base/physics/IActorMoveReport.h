#pragma once

#include "base/util/MathTypes.h"

// Told about physics actors that belong to no scene node (the pieces of breakable shapes).
// The query and trigger hooks of such actors join this interface with the queries.
class IActorMoveReport {
public:
    virtual ~IActorMoveReport() = default;
    // Every moved actor after a fetch; velocity is given only when wantsVelocity is set.
    virtual void onActorMoved(u32 actorId, const Matrix4& pose, u32 userValue,
                              const Vector3* velocity) = 0;

    bool wantsVelocity = false;
};
