// The script functions of vehicles and walkers: wheel shapes on a node's dynamic body, with
// their controls, tyre functions and readings; capsule character controllers by id.

#include "base/app/EngineManager.h"
#include "base/physics/PhysicsCharacterController.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/TransformGroup.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <cmath>

namespace {

// Stands in a parameter list where no single type is declared. The mask of createWheelShape uses
// it because wheelMaskArgument sorts out integers, floats and everything else itself.
constexpr u32 Any = ScriptTypeNone;
constexpr u32 B = ScriptTypeBoolean;
constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;

// The pointer is dereferenced without a test, so the physics context must exist before a script
// calls any function here.
ScenegraphPhysicsContext& physics() {
    return *EngineManager::getInstance().getPhysicsContext();
}

// The class bit is tested before the downcast, so an entity of another class gives null instead of
// a wrongly typed pointer. The object itself must not be null, since its class bits are read
// first.
TransformGroup* asTransformGroup(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassTransformGroup ? static_cast<TransformGroup*>(entity)
                                                              : nullptr;
}

// A wheel's collision mask: an integer, or a float truncated toward zero; else 255.
u32 wheelMaskArgument(const ScriptValue& value) {
    if (value.type == ScriptTypeInteger) return static_cast<u32>(value.intValue);
    if (value.type != ScriptTypeFloat) return 255;
    // 3.9 becomes 3, and -1.0 becomes a mask with all 32 bits set, because the value passes
    // through i64 before it is cut to 32 bits. The bound 9.2e18 lies just below 2^63, which keeps
    // the cast to i64 defined. NaN fails the comparison and so gives 255.
    const f64 truncated = std::trunc(value.number);
    return std::fabs(truncated) < 9.2e18 ? static_cast<u32>(static_cast<i64>(truncated)) : 255;
}

// Wheel 0 is the first wheel: a value that is not a number names none.
u32 wheelIndexArgument(const ScriptCallFrame* frame) {
    return frame->args[0].getId().value_or(ScenegraphPhysicsContext::NoWheelShape);
}

// The wheel named by the first argument, or null (the lookup logs).
const PhysicsWheelShape* wheelOf(void* object, const ScriptCallFrame* frame) {
    return physics().findWheelShape(asTransformGroup(object), wheelIndexArgument(frame));
}

// The result is -1 when nothing was queued: 0 is the first wheel's index.
void createWheelShape(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    // This exit leaves the result unwritten, unlike a refused request below, which gives -1.
    if (group == nullptr) return;
    // Script arguments 0 to 2 form the vector and 3 to 6 follow in order. The 0.0f after them is
    // fixed and not a script argument, so from there on the script's positions lag one behind the
    // parameters of this call.
    const u32 index = physics().enqueueCreateWheelShape(
        group, vectorArguments(frame), floatArgument(frame->args[3]),
        floatArgument(frame->args[4]), floatArgument(frame->args[5]),
        floatArgument(frame->args[6]), 0.0f, floatArgument(frame->args[7]),
        wheelMaskArgument(frame->args[8]));
    frame->results[0].setInt(index == ScenegraphPhysicsContext::NoWheelShape ? -1
                                                                           : static_cast<i32>(index));
}

void setWheelShapeProps(void* object, ScriptCallFrame* frame) {
    // The three floats go through in the script's order. There is no result, so the script is not
    // told whether the wheel was found.
    physics().enqueueWheelControl(asTransformGroup(object), wheelIndexArgument(frame),
                                  floatArgument(frame->args[1]), floatArgument(frame->args[2]),
                                  floatArgument(frame->args[3]));
}

void setWheelShapeTireFunction(void* object, ScriptCallFrame* frame) {
    // The braces fill the description by position, so arguments 2 to 6 must stay in the order of
    // its fields. Argument 1, the boolean, travels separately.
    const TireFunctionDesc function{floatArgument(frame->args[2]), floatArgument(frame->args[3]),
                                    floatArgument(frame->args[4]), floatArgument(frame->args[5]),
                                    floatArgument(frame->args[6])};
    physics().enqueueTireFunction(asTransformGroup(object), wheelIndexArgument(frame),
                                  boolArgument(frame->args[1]), function);
}

void getWheelShapeAxleSpeed(void* object, ScriptCallFrame* frame) {
    const PhysicsWheelShape* const wheel = wheelOf(object, frame);
    // Converts radians to degrees: a speed of 3.1415927 reads as 180. A wheel that is not found
    // reads 0, the same as one that stands still.
    frame->results[0].setFloat(wheel != nullptr ? wheel->getAxleSpeed() * 180.0f / 3.1415927f
                                                : 0.0f);
}

void getWheelShapeContactPoint(void* object, ScriptCallFrame* frame) {
    const PhysicsWheelShape* const wheel = wheelOf(object, frame);
    // Without contact the three results stay unwritten, so a wheel in the air is not reported as
    // touching at the origin.
    if (wheel != nullptr && wheel->getContact().touching)
        setVectorResults(frame, wheel->getContact().point);
}

void getWheelShapePosition(void* object, ScriptCallFrame* frame) {
    const PhysicsWheelShape* const wheel = wheelOf(object, frame);
    if (wheel != nullptr) setVectorResults(frame, wheel->getCenterPosition());
}

void getWheelShapeSlip(void* object, ScriptCallFrame* frame) {
    const PhysicsWheelShape* const wheel = wheelOf(object, frame);
    // Unlike the contact point, slip is read without testing for touch, so the values are whatever
    // the contact record holds at that moment. A missing wheel gives 0 for both.
    frame->results[0].setFloat(wheel != nullptr ? wheel->getContact().longitudinalSlip : 0.0f);
    frame->results[1].setFloat(wheel != nullptr ? wheel->getContact().lateralSlip : 0.0f);
}

// An id that names no transform group gives nil and queues nothing.
void createCCT(void*, ScriptCallFrame* frame) {
    Entity* const entity = entityArgument(frame->args[0]);
    // The group arrives here as an id argument and not as the object of the call, so both null and
    // the class bit must be tested before the cast below.
    if (entity == nullptr || (entity->getClassBits() & EntityClassTransformGroup) == 0) return;
    const u32 id = physics().enqueueCreateController(
        static_cast<TransformGroup*>(entity), floatArgument(frame->args[1]),
        floatArgument(frame->args[2]), floatArgument(frame->args[3]),
        floatArgument(frame->args[4]), floatArgument(frame->args[5]), frame->args[6].getUInt(),
        floatArgument(frame->args[7]));
    frame->results[0].setNumber(id);
}

// Controller 0 is the first controller: a value that is not a number names none.
PhysicsCharacterController* controllerOf(const ScriptCallFrame* frame) {
    const std::optional<u32> id = frame->args[0].getId();
    // Testing the optional and not the number keeps id 0 usable. Callers must check the returned
    // pointer for null.
    return id ? physics().findController(*id) : nullptr;
}

void moveCCT(void*, ScriptCallFrame* frame) {
    // The offset 1 skips the controller id: arguments 1 to 3 are the vector and argument 4 is read
    // as an unsigned integer.
    if (PhysicsCharacterController* const controller = controllerOf(frame))
        controller->enqueueMove(vectorArguments(frame, 1), frame->args[4].getUInt());
}

void removeCCT(void*, ScriptCallFrame* frame) {
    // Removal goes by id, without looking the controller up first.
    if (const std::optional<u32> id = frame->args[0].getId()) physics().removeController(*id);
}

void getCCTCollisionFlags(void*, ScriptCallFrame* frame) {
    const PhysicsCharacterController* const controller = controllerOf(frame);
    // An unknown controller counts as having no flags, so all three results are still written, as
    // false. With only the down flag set the script gets false, false, true.
    const u32 flags = controller != nullptr ? controller->getCollisionFlags() : 0;
    frame->results[0].setBool((flags & ControllerCollisionSides) != 0);
    frame->results[1].setBool((flags & ControllerCollisionUp) != 0);
    frame->results[2].setBool((flags & ControllerCollisionDown) != 0);
}

void setCCTPosition(void*, ScriptCallFrame* frame) {
    if (PhysicsCharacterController* const controller = controllerOf(frame))
        controller->setPendingPosition(vectorArguments(frame, 1));
}

// The first braces give the argument types and the second the result types. Their order is the
// index the functions use in frame->args and frame->results, so a change in one needs the same
// change in the other.
const Method functions[] = {
    Method("createCCT", createCCT, {I, F, F, F, F, F, I, F}, {I}),
    Method("moveCCT", moveCCT, {I, F, F, F, I}),
    Method("removeCCT", removeCCT, {I}),
    Method("getCCTCollisionFlags", getCCTCollisionFlags, {I}, {B, B, B}),
    Method("setCCTPosition", setCCTPosition, {I, F, F, F}),
};

// The object is handed over separately and takes no place in the argument list, which is why
// args[0] is the wheel index in the methods that address an existing wheel.
const ScriptApiMethod methods[] = {
    {"TransformGroup",
     Method("createWheelShape", createWheelShape, {F, F, F, F, F, F, F, F, Any}, {I})},
    {"TransformGroup", Method("setWheelShapeProps", setWheelShapeProps, {I, F, F, F})},
    {"TransformGroup",
     Method("setWheelShapeTireFunction", setWheelShapeTireFunction, {I, B, F, F, F, F, F})},
    {"TransformGroup", Method("getWheelShapeAxleSpeed", getWheelShapeAxleSpeed, {I}, {F})},
    {"TransformGroup",
     Method("getWheelShapeContactPoint", getWheelShapeContactPoint, {I}, {F, F, F})},
    {"TransformGroup", Method("getWheelShapePosition", getWheelShapePosition, {I}, {F, F, F})},
    {"TransformGroup", Method("getWheelShapeSlip", getWheelShapeSlip, {I}, {F, F})},
};

} // namespace

ScriptApiArea getVehicleScriptApi() {
    return {functions, methods, nullptr};
}
