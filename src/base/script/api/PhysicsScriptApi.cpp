// The physics script functions: switching, scaling and feeding the simulation; the rigid
// bodies of transform groups (body type, mass, centre of mass, forces, velocities, masks,
// adding to and removing from physics); triggers, contact reports and pair collision.

#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/physics/ScriptJointTable.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptingPhysicsEntityReport.h"
#include "base/script/api/ScriptingRaycastReport.h"
#include "base/script/api/TriggerWarningDeleteListener.h"
#include "base/util/VectorMath.h"
#include "platform/physics/PhysicsActor.h"

#include <cmath>
#include <cstring>

namespace {

// Marks arguments whose type the signature leaves open, such as the last three of the raycasts;
// the handlers look at the value's type themselves.
constexpr u32 Any = ScriptTypeNone;
constexpr u32 B = ScriptTypeBoolean;
constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;
constexpr u32 S = ScriptTypeString;
// Two flags in one mask. A test must compare the masked value with the whole mask, since a mere
// non-zero result would also accept a body that has just one of them.
constexpr u32 DynamicBody = PhysicsObjectRigidBody | PhysicsObjectDynamic;

// Set by registerGlobals and null until then. The raycasts and overlap queries need it to call the
// script's report function and answer 0 while it is null.
LuaScriptSystem* scriptSystem = nullptr;

// Dereferences the engine manager's context without a test, so the physics context must exist
// before a script calls a function that uses it.
ScenegraphPhysicsContext& physics() {
    return *EngineManager::getInstance().getPhysicsContext();
}

void simulatePhysics(void*, ScriptCallFrame* frame) {
    physics().setSimulationEnabled(boolArgument(frame->args[0]));
}

// Adds the given time to the physics context, on top of what it already has to simulate; it does
// not replace the step.
void extraUpdatePhysics(void*, ScriptCallFrame* frame) {
    physics().addExtraTime(floatArgument(frame->args[0]));
}

void simulatePhysicsTimeScale(void*, ScriptCallFrame* frame) {
    physics().setTimeScale(floatArgument(frame->args[0]));
}

void getPhysicsDt(void*, ScriptCallFrame* frame) {
    frame->results[0].setFloat(physics().getPhysicsDt());
}

// The class-method dispatch goes by script class id alone: the class bits decide.
TransformGroup* asTransformGroup(void* object) {
    // Goes through Entity because the dispatch passes an entity address. Null comes back for
    // another class, so each caller has to test the result before using it.
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassTransformGroup ? static_cast<TransformGroup*>(entity)
                                                              : nullptr;
}

// Finds the rigid body behind a script object, or null. The object passes three filters: it must
// be a transform group, its physics object must be a PhysicsRBObject, and that object must carry
// the rigid body flag.
PhysicsRBObject* bodyOf(void* object) {
    TransformGroup* const group = asTransformGroup(object);
    // A dynamic_cast of a null pointer gives null, so a group without a physics object drops out
    // here together with one whose object is of another type.
    auto* const body =
        group != nullptr ? dynamic_cast<PhysicsRBObject*>(group->getPhysicsObject()) : nullptr;
    // The type alone is not enough: a PhysicsRBObject whose rigid body flag is clear is treated as
    // no body.
    return body != nullptr && (body->flags & PhysicsObjectRigidBody) != 0 ? body : nullptr;
}

// Narrows bodyOf to bodies that also have the dynamic flag. The centre of mass, the solver
// iterations and the velocity getters work on these; the collision mask and mass getters accept
// static and kinematic bodies too.
PhysicsRBObject* dynamicBodyOf(void* object) {
    PhysicsRBObject* const body = bodyOf(object);
    return body != nullptr && (body->flags & DynamicBody) == DynamicBody ? body : nullptr;
}

// Counterpart of asTransformGroup for global functions, which receive the node as an id in an
// argument and not as the called object. Null for an unknown id or an entity of another class.
TransformGroup* findTransformGroup(const ScriptValue& id) {
    Entity* const entity = entityArgument(id);
    return entity != nullptr && (entity->getClassBits() & EntityClassTransformGroup) != 0
               ? static_cast<TransformGroup*>(entity)
               : nullptr;
}

// Values that are not finite would poison the simulation: refused with a message, as the
// force and velocity queues refuse theirs.
bool refusedNonFinite(std::initializer_list<f32> values, const char* what) {
    // Stops at the first bad value, so a vector such as (1, NaN, infinity) writes one message, not
    // two.
    for (const f32 value : values) {
        if (std::isfinite(value)) continue;
        Log::getInstance().writeText("Physics: refused a non-finite ").writeText(what).writeText("\n");
        return true;
    }
    return false;
}

// Without a dynamic body the results are left as they were on entry; no zero vector is written.
void getCenterOfMass(void* object, ScriptCallFrame* frame) {
    if (const PhysicsRBObject* const body = dynamicBodyOf(object))
        setVectorResults(frame, body->centerOfMass);
}

void setCenterOfMass(void* object, ScriptCallFrame* frame) {
    PhysicsRBObject* const body = dynamicBodyOf(object);
    const Vector3 center = vectorArguments(frame);
    // The body is tested first, so a call on something without a dynamic body returns silently and
    // the message appears just for real bodies given bad values.
    if (body == nullptr || refusedNonFinite({center.x, center.y, center.z}, "centre of mass"))
        return;
    body->centerOfMass = center;
    // The flag records that a centre has been set explicitly, and the change mark names the
    // setting that differs. Storing the vector alone would leave neither trace.
    body->flags |= PhysicsObjectCenterOfMassSet;
    body->markChanged(PhysicsRBChangeCenterOfMass);
}

// The count is stored on the body and marked as changed; nothing is sent to an actor directly from
// here.
void setSolverIterationCount(void* object, ScriptCallFrame* frame) {
    PhysicsRBObject* const body = dynamicBodyOf(object);
    if (body == nullptr) return;
    body->solverIterationCount = static_cast<u32>(intArgument(frame->args[0]));
    body->markChanged(PhysicsRBChangeSolverIterationCount);
}

// Shared by addForce and addImpulse, which therefore have the same argument layout: the first
// vector in 0 to 2, the second in 3 to 5 and the boolean in 6. Non-finite values are not tested
// here because the queue refuses them itself.
void enqueueForce(TransformGroup* group, const ScriptCallFrame* frame) {
    physics().enqueueAddForce(group, vectorArguments(frame), vectorArguments(frame, 3),
                              boolArgument(frame->args[6]));
}

// Tests the dynamic flag alone, not the rigid body flag as dynamicBodyOf does. For a group without
// it the call is dropped without a message.
void addForce(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group != nullptr && (group->getPhysicsObject()->flags & PhysicsObjectDynamic) != 0)
        enqueueForce(group, frame);
}

// Makes no flag test of its own, so the call of any transform group reaches the queue.
void addImpulse(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object)) enqueueForce(group, frame);
}

// Asks the body for its velocity at the moment of the call. Nothing is written to the results when
// there is no dynamic body.
void getLinearVelocity(void* object, ScriptCallFrame* frame) {
    if (const PhysicsRBObject* const body = dynamicBodyOf(object))
        setVectorResults(frame, body->getLinearVelocity());
}

void getAngularVelocity(void* object, ScriptCallFrame* frame) {
    if (const PhysicsRBObject* const body = dynamicBodyOf(object))
        setVectorResults(frame, body->getAngularVelocity());
}

// The final true selects the linear velocity; setAngularVelocity uses the same queue with false.
// Both accept any transform group here and leave further checks to the queue.
void setLinearVelocity(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        physics().enqueueVelocity(group, vectorArguments(frame), true);
}

void setAngularVelocity(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        physics().enqueueVelocity(group, vectorArguments(frame), false);
}

// Indexed by the RigidBodyType value in both directions, so the order must follow the enumeration.
// Adding or moving a type means changing this list with it.
constexpr const char* RigidBodyTypeNames[] = {"NoRigidBody", "Static", "Dynamic", "Kinematic"};

void setRigidBodyType(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group == nullptr) return;
    const char* const name = stringArgument(frame->args[0]);
    // The starting value is also the answer for a null, unknown or differently spelled name:
    // "Dynamic" matches, while "dynamic" ends as no rigid body.
    RigidBodyType type = RigidBodyNone;
    // Starts after the none type, whose name needs no comparison because it gives the same result
    // as no match.
    for (u32 t = RigidBodyStatic; t <= RigidBodyKinematic; ++t)
        if (name != nullptr && std::strcmp(name, RigidBodyTypeNames[t]) == 0)
            type = static_cast<RigidBodyType>(t);
    PhysicsRBObject::setNodeRigidBodyType(group, type);
}

// Returns one of the constant names above, so the string a script reads can be passed back to
// setRigidBodyType unchanged.
void getRigidBodyType(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        frame->results[0].setString(
            RigidBodyTypeNames[PhysicsRBObject::getRigidBodyType(*group->getPhysicsObject())]);
}

void addToPhysics(void* object, ScriptCallFrame*) {
    if (TransformGroup* const group = asTransformGroup(object)) physics().addToPhysics(group);
}

void removeFromPhysics(void* object, ScriptCallFrame*) {
    if (TransformGroup* const group = asTransformGroup(object))
        physics().removeFromPhysics(group);
}

// Works for any rigid body, not just dynamic ones. The mask is read unsigned so that the highest
// of its 32 bits can be used.
void setCollisionMask(void* object, ScriptCallFrame* frame) {
    PhysicsRBObject* const body = bodyOf(object);
    if (body == nullptr) return;
    body->collisionMask = frame->args[0].getUInt();
    body->markChanged(PhysicsRBChangeCollisionMask);
}

void getCollisionMask(void* object, ScriptCallFrame* frame) {
    const PhysicsRBObject* const body = bodyOf(object);
    // Written with setNumber and not setInt because a mask is unsigned: 4294967295 would not fit a
    // signed 32-bit integer. A missing body reads as 0, which cannot be told from a mask of 0.
    frame->results[0].setNumber(body != nullptr ? body->collisionMask : 0);
}

// Passes the group on and not the body, so a group for which bodyOf would give null is still
// handed to setMass. A non-finite mass is refused with a message first.
void setMass(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    const f32 mass = floatArgument(frame->args[0]);
    if (group != nullptr && !refusedNonFinite({mass}, "mass"))
        PhysicsRBObject::setMass(group, mass);
}

// Reads the mass from the physics actor, not from a stored setting. As long as the body has no
// actor the result is 0, even if setMass was called before.
void getMass(void* object, ScriptCallFrame* frame) {
    const PhysicsRBObject* const body = bodyOf(object);
    const PhysicsActor* const actor = body != nullptr ? body->getActor() : nullptr;
    frame->results[0].setFloat(actor != nullptr ? actor->getMass() : 0.0f);
}

// Registers a script function for a trigger node, then brings the node's trigger mode flag in line
// with the optional fourth argument. The callback is registered even if the physics object is no
// trigger; just the mode change is skipped then.
void addTrigger(void*, ScriptCallFrame* frame) {
    TransformGroup* const node = findTransformGroup(frame->args[0]);
    if (node == nullptr) return;
    // The listener is one shared instance attached to the node for as long as the trigger is
    // registered; removeTrigger detaches it again.
    node->addDeleteListener(&TriggerWarningDeleteListener::getInstance());
    // takeReference moves the script reference out of the argument, so from here on the callback
    // entry is responsible for it. This happens after the node test, so a call with a bad id takes
    // nothing.
    EngineManager::getInstance().addTriggerCallback(node, stringArgument(frame->args[1]),
                                                    frame->args[2].takeReference());
    PhysicsObject* const object = node->getPhysicsObject();
    if ((object->flags & PhysicsObjectTrigger) == 0) return;
    // Turns the boolean into the flag's own bit or 0, so that it can be compared with the masked
    // flags directly.
    const u32 mode = boolArgument(frame->args[3]) ? u32{PhysicsObjectTriggerMode} : 0u;
    if ((object->flags & PhysicsObjectTriggerMode) == mode) return;
    // The wanted and present bits are known to differ at this point, so flipping is the same as
    // assigning. If the bit is set and the script passes false, mode is 0, the comparison fails
    // and the flip clears the bit.
    object->flags ^= PhysicsObjectTriggerMode;
    // A rigid body object has to be told through markChanged; for other physics objects the bit is
    // recorded in changedSettings directly.
    if (auto* const body = dynamic_cast<PhysicsRBObject*>(object))
        body->markChanged(PhysicsObjectTriggerMode);
    else
        object->changedSettings |= PhysicsObjectTriggerMode;
}

// Undoes both registrations of addTrigger, listener and callback. The trigger mode flag keeps its
// last value.
void removeTrigger(void*, ScriptCallFrame* frame) {
    TransformGroup* const node = findTransformGroup(frame->args[0]);
    if (node == nullptr) return;
    node->removeDeleteListener(&TriggerWarningDeleteListener::getInstance());
    EngineManager::getInstance().removeTriggerCallback(node);
}

void getNumOfTriggers(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<i32>(EngineManager::getInstance().getNumTriggerCallbacks()));
}

// Arguments are the node id, a float handed to the callback entry, the function name and an
// optional target. The target reference passes to the engine manager, as with addTrigger, but no
// delete listener is attached here.
void addContactReport(void*, ScriptCallFrame* frame) {
    TransformGroup* const node = findTransformGroup(frame->args[0]);
    if (node == nullptr) return;
    EngineManager::getInstance().addContactReportCallback(node, floatArgument(frame->args[1]),
                                                          stringArgument(frame->args[2]),
                                                          frame->args[3].takeReference());
}

void removeContactReport(void*, ScriptCallFrame* frame) {
    if (TransformGroup* const node = findTransformGroup(frame->args[0]))
        EngineManager::getInstance().removeContactReportCallback(node);
}

void getNumOfContactReports(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(
        static_cast<i32>(EngineManager::getInstance().getNumContactReportCallbacks()));
}

// Queues the two ids without looking the entities up. If either value is not an id, nothing is
// queued and no message is written.
void setPairCollision(void*, ScriptCallFrame* frame) {
    const std::optional<u32> first = frame->args[0].getId();
    const std::optional<u32> second = frame->args[1].getId();
    if (first && second)
        physics().enqueuePairCollision(*first, *second, boolArgument(frame->args[2]));
}

// A collision mask argument: an integer as it is, a float truncated toward zero through 64
// bits (4294967295.0 is all bits), anything else all bits.
u32 maskArgument(const ScriptValue& value) {
    if (value.type != ScriptTypeInteger && value.type != ScriptTypeFloat) return 0xFFFFFFFFu;
    const f64 truncated = std::trunc(value.number);
    // Written as a negated "less than" so that NaN, for which every comparison is false, takes
    // this exit too. The limit lies just under 2^63, about 9.22e18, because converting a larger
    // value to a 64-bit signed integer would be undefined.
    if (!(std::fabs(truncated) < 9.2e18)) return 0xFFFFFFFFu;
    // The detour through signed 64 bits keeps negative masks defined: -1.0 becomes the integer -1,
    // then 64 set bits, of which the low 32 remain, giving 4294967295. A direct conversion of a
    // negative float to u32 would be undefined.
    return static_cast<u32>(static_cast<u64>(static_cast<i64>(truncated)));
}

// The table of an optional target argument (borrowed for the call), or none.
const i32* targetArgument(const ScriptValue& value) {
    // The pointer still belongs to the argument. Unlike takeReference in addTrigger, nothing is
    // moved out, so it must not be kept after the call.
    return value.type == ScriptTypeReference ? value.reference : nullptr;
}

// Common part of raycastAll and raycastClosest. Arguments 0 to 2 are the origin, 3 to 5 the
// direction, 6 the report function, 7 the distance, 8 the target table, 9 the mask and 10 a flag.
// Without a function name or script system no ray is cast and the result is 0.
u32 castRay(ScriptCallFrame* frame, bool closestOnly) {
    const char* const function = stringArgument(frame->args[6]);
    if (function == nullptr || scriptSystem == nullptr) return 0;
    Vector3 direction = vectorArguments(frame, 3);
    // Scripts may pass a direction of any length; the raycast gets it normalised, so (0, 0, 5) is
    // cast as (0, 0, 1).
    normalizeVector3(direction);
    // The report lives on the stack and borrows the target, so the raycast has to be finished with
    // it when it returns.
    ScriptingRaycastReport report(*scriptSystem, function, targetArgument(frame->args[8]));
    return physics().raycast(vectorArguments(frame), direction, &report,
                             floatArgument(frame->args[7]), closestOnly,
                             maskArgument(frame->args[9]),
                             frame->args[10].type == ScriptTypeBoolean && frame->args[10].boolValue);
}

// Hands the script the number the raycast returns, whereas raycastClosest reduces it to 1 or 0.
void raycastAll(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<i32>(castRay(frame, false)));
}

void raycastClosest(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(castRay(frame, true) != 0 ? 1 : 0);
}

void overlapSphere(void*, ScriptCallFrame* frame) {
    const char* const function = stringArgument(frame->args[4]);
    // The result is set before the checks so that a script gets a number even when the query is
    // not run.
    frame->results[0].setInt(0);
    if (function == nullptr || scriptSystem == nullptr) return;
    ScriptingPhysicsEntityReport report(*scriptSystem, function, targetArgument(frame->args[5]));
    frame->results[0].setInt(static_cast<i32>(
        physics().overlapSphere(vectorArguments(frame), floatArgument(frame->args[3]), &report)));
}

// Same pattern as overlapSphere, with nine floats ahead of the function name and target.
void overlapBox(void*, ScriptCallFrame* frame) {
    const char* const function = stringArgument(frame->args[9]);
    frame->results[0].setInt(0);
    if (function == nullptr || scriptSystem == nullptr) return;
    ScriptingPhysicsEntityReport report(*scriptSystem, function, targetArgument(frame->args[10]));
    // The argument order changes here: the vector from arguments 6 to 8 is passed before the one
    // from 3 to 5, because overlapBox takes them the other way round than the script does.
    frame->results[0].setInt(static_cast<i32>(physics().overlapBox(
        vectorArguments(frame), vectorArguments(frame, 6), vectorArguments(frame, 3), &report)));
}

// The joint commands take the joint index first; a value that is not a number names no
// joint, so nothing is queued for it.
std::optional<u32> jointArgument(const ScriptCallFrame* frame) {
    return frame->args[0].getId();
}

// Goes straight to the physics context, while the limit, frame and drive commands below are queued
// in its script joint table.
void removeJoint(void*, ScriptCallFrame* frame) {
    if (const std::optional<u32> joint = jointArgument(frame)) physics().removeJoint(*joint);
}

// Serves both limit functions: kind 0 is rotation and 1 is translation. The script gives the
// boolean before the two limit values, the queued entry holds it after them, hence the jump from
// argument 1 to 3, 4 and back to 2.
void enqueueJointLimit(const ScriptCallFrame* frame, u32 kind) {
    const std::optional<u32> joint = jointArgument(frame);
    if (!joint) return;
    physics().getScriptJoints().enqueueLimit({*joint, frame->args[1].getUInt(),
                                              floatArgument(frame->args[3]),
                                              floatArgument(frame->args[4]),
                                              boolArgument(frame->args[2]), kind});
}

void setJointRotationLimit(void*, ScriptCallFrame* frame) {
    enqueueJointLimit(frame, 0);
}

void setJointTranslationLimit(void*, ScriptCallFrame* frame) {
    enqueueJointLimit(frame, 1);
}

void setJointFrame(void*, ScriptCallFrame* frame) {
    const u32 actor = frame->args[1].getUInt();
    // A joint has two actors, numbered 0 and 1. Another number is reported in the log; a joint or
    // node argument that is no id is dropped silently further down.
    if (actor > 1) {
        Log::getInstance().writeText("Error: setJointFrame, actor must be 0 or 1\n");
        return;
    }
    const std::optional<u32> joint = jointArgument(frame);
    const std::optional<u32> frameNode = frame->args[2].getId();
    if (joint && frameNode) physics().getScriptJoints().enqueueFrame({*joint, actor, *frameNode});
}

// Arguments 1 and 2 are booleans, 3 to 5 a vector and 6 a single float, queued under the joint
// index in this order.
void setJointDrive(void*, ScriptCallFrame* frame) {
    const std::optional<u32> joint = jointArgument(frame);
    if (!joint) return;
    physics().getScriptJoints().enqueueDrive({*joint, boolArgument(frame->args[1]),
                                              boolArgument(frame->args[2]), vectorArguments(frame, 3),
                                              floatArgument(frame->args[6])});
}

// The type lists must agree with the argument indices used in the handlers. For overlapBox, nine
// floats put the function name at index 9 and the target at 10; inserting an argument shifts the
// later indices.
const Method functions[] = {
    Method("simulatePhysics", simulatePhysics, {ScriptTypeBoolean}),
    Method("extraUpdatePhysics", extraUpdatePhysics, {ScriptTypeFloat}),
    Method("simulatePhysicsTimeScale", simulatePhysicsTimeScale, {ScriptTypeFloat}),
    Method("getPhysicsDt", getPhysicsDt, {}, {ScriptTypeFloat}),
    Method("raycastAll", raycastAll, {F, F, F, F, F, F, S, F, Any, Any, Any}, {I}),
    Method("raycastClosest", raycastClosest, {F, F, F, F, F, F, S, F, Any, Any, Any}, {I}),
    Method("overlapSphere", overlapSphere, {F, F, F, F, S, Any}, {I}),
    Method("overlapBox", overlapBox, {F, F, F, F, F, F, F, F, F, S, Any}, {I}),
    Method("addTrigger", addTrigger, {I, S, Any, Any}),
    Method("removeTrigger", removeTrigger, {I}),
    Method("getNumOfTriggers", getNumOfTriggers, {}, {I}),
    Method("addContactReport", addContactReport, {I, F, S, Any}),
    Method("removeContactReport", removeContactReport, {I}),
    Method("getNumOfContactReports", getNumOfContactReports, {}, {I}),
    Method("setPairCollision", setPairCollision, {I, I, B}),
    Method("removeJoint", removeJoint, {I}),
    Method("setJointRotationLimit", setJointRotationLimit, {I, I, B, F, F}),
    Method("setJointTranslationLimit", setJointTranslationLimit, {I, I, B, F, F}),
    Method("setJointFrame", setJointFrame, {I, I, I}),
    Method("setJointDrive", setJointDrive, {I, B, B, F, F, F, F}),
};

// The called object is not part of these lists, so args[0] is the first value after it. The vector
// getters declare three floats because setVectorResults fills three results.
const ScriptApiMethod methods[] = {
    {"TransformGroup", Method("getCenterOfMass", getCenterOfMass, {}, {F, F, F})},
    {"TransformGroup", Method("setCenterOfMass", setCenterOfMass, {F, F, F})},
    {"TransformGroup", Method("setSolverIterationCount", setSolverIterationCount, {I})},
    {"TransformGroup", Method("addForce", addForce, {F, F, F, F, F, F, B})},
    {"TransformGroup", Method("addImpulse", addImpulse, {F, F, F, F, F, F, B})},
    {"TransformGroup", Method("getLinearVelocity", getLinearVelocity, {}, {F, F, F})},
    {"TransformGroup", Method("setLinearVelocity", setLinearVelocity, {F, F, F})},
    {"TransformGroup", Method("getAngularVelocity", getAngularVelocity, {}, {F, F, F})},
    {"TransformGroup", Method("setAngularVelocity", setAngularVelocity, {F, F, F})},
    {"TransformGroup", Method("setRigidBodyType", setRigidBodyType, {S})},
    {"TransformGroup", Method("getRigidBodyType", getRigidBodyType, {}, {S})},
    {"TransformGroup", Method("addToPhysics", addToPhysics, {})},
    {"TransformGroup", Method("removeFromPhysics", removeFromPhysics, {})},
    {"TransformGroup", Method("setCollisionMask", setCollisionMask, {I})},
    {"TransformGroup", Method("getCollisionMask", getCollisionMask, {}, {I})},
    {"TransformGroup", Method("setMass", setMass, {F})},
    {"TransformGroup", Method("getMass", getMass, {}, {F})},
};

// Keeps the address of the host, not a copy, so the script system must outlive the use of these
// functions.
void registerGlobals(LuaScriptSystem& host) {
    scriptSystem = &host;
}

} // namespace

// Passes registerGlobals along with the tables; until it has run, raycasts and overlap queries
// answer 0.
ScriptApiArea getPhysicsScriptApi() {
    return {functions, methods, registerGlobals};
}
