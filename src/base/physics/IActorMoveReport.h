#pragma once

#include "base/util/MathTypes.h"

class IPhysicsEntityReport;
class IRaycastReport;
class ITriggerReport;
class RawTransformGroup;

// Told about physics actors that belong to no scene node (the pieces of breakable shapes):
// their moves, and the queries and triggers that meet them, which the implementation
// reports in its own terms. The hooks for queries and triggers report nothing unless
// overridden.
class IActorMoveReport {
public:
    virtual ~IActorMoveReport() = default;
    // Every moved actor after a fetch; velocity is given only when wantsVelocity is set.
    virtual void onActorMoved(u32 actorId, const Matrix4& pose, u32 userValue,
                              const Vector3* velocity) = 0;
    // A ray hit one of the actors; returns the report's answer (go on).
    virtual bool onPieceRaycastHit(IRaycastReport*, u32 /*actorId*/, u32 /*userValue*/,
                                   const Vector3& /*point*/, f32 /*distance*/,
                                   const Vector3& /*normal*/) {
        return true;
    }
    // An overlap query found one of the actors.
    virtual void onPieceEntity(IPhysicsEntityReport*, u32 /*actorId*/, u32 /*userValue*/) {}
    // One of the actors touched a trigger; returns the listener's answer.
    virtual bool onPieceTrigger(ITriggerReport*, RawTransformGroup* /*triggerNode*/,
                                u32 /*actorId*/, u32 /*userValue*/, u32 /*flags*/) {
        return false;
    }

    bool wantsVelocity = false;
};
