// The script class JointConstructor: a builder of physics joints between two rigid-body
// nodes, finalised into a joint index that the joint script functions take.

#include "base/app/EngineManager.h"
#include "base/physics/JointConstructor.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

// Gives scripts a builder object for physics joints. createJointConstructor makes the native
// object; after that each method call arrives as an untyped object pointer and a call frame, and
// the wrapper recovers the JointConstructor, converts the arguments by position and forwards them.
// Settings gather in that object between calls, until finalize passes it the physics context and
// writes the resulting index back to the script. The methods table ties script names to wrappers
// and argument types, so a wrapper's argument positions and its table row have to change together.
JointConstructor* asConstructor(void* object) {
    // The void pointer was made from a ScriptTableObject*, so it must return to that type first;
    // casting straight to JointConstructor* would skip a pointer adjustment the base conversion
    // may have made.
    return static_cast<JointConstructor*>(static_cast<ScriptTableObject*>(object));
}

void* createJointConstructor(ScriptCallFrame*) {
    // The upcast before the conversion to void* fixes which address is handed out, and
    // asConstructor relies on it. Nothing here keeps the pointer, so the receiver takes over the
    // object.
    return static_cast<ScriptTableObject*>(new JointConstructor);
}

// The count floats from the first argument on.
template <u32 Count>
void floatArguments(const ScriptCallFrame* frame, u32 first, f32 (&out)[Count]) {
    // Count is deduced from the array passed in, so the caller's declaration decides how much is
    // read: f32 values[5] with first = 3 reads args[3] to args[7].
    for (u32 i = 0; i < Count; ++i)
        out[i] = floatArgument(frame->args[first + i]);
}

void setActors(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setActors(entityIdArgument(frame->args[0]),
                                     entityIdArgument(frame->args[1]));
}

void setJointTransforms(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setJointTransforms(entityIdArgument(frame->args[0]),
                                              entityIdArgument(frame->args[1]));
}

void setBreakable(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setBreakable(floatArgument(frame->args[0]), floatArgument(frame->args[1]));
}

void setRotationLimit(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setRotationLimit(intArgument(frame->args[0]), floatArgument(frame->args[1]),
                                            floatArgument(frame->args[2]));
}

void setTranslationLimit(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setTranslationLimit(intArgument(frame->args[0]), boolArgument(frame->args[1]),
                                               floatArgument(frame->args[2]),
                                               floatArgument(frame->args[3]));
}

void setTranslationLimitSpring(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setTranslationLimitSpring(floatArgument(frame->args[0]));
}

void setTranslationLimitDamping(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setTranslationLimitDamping(floatArgument(frame->args[0]));
}

void setEnableCollision(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setEnableCollision(boolArgument(frame->args[0]));
}

void setLinearDrive(void* object, ScriptCallFrame* frame) {
    f32 values[5];
    // One integer and two booleans come before the floats, so these start at index 3; the table
    // row has eight types to match.
    floatArguments(frame, 3, values);
    asConstructor(object)->setLinearDrive(intArgument(frame->args[0]), boolArgument(frame->args[1]),
                                          boolArgument(frame->args[2]), values);
}

// Shared body of the twist, swing and slerp functions, which differ in the drive constant alone.
// There is no leading integer as in setLinearDrive, so the flags are arguments 0 and 1 and the
// floats 2 to 4.
void setAngularDrive(void* object, ScriptCallFrame* frame, JointConstructor::AngularDrive drive) {
    f32 values[3];
    floatArguments(frame, 2, values);
    asConstructor(object)->setAngularDrive(drive, boolArgument(frame->args[0]),
                                           boolArgument(frame->args[1]), values);
}

void setAngularDriveTwist(void* object, ScriptCallFrame* frame) {
    setAngularDrive(object, frame, JointConstructor::TwistDrive);
}

void setAngularDriveSwing(void* object, ScriptCallFrame* frame) {
    setAngularDrive(object, frame, JointConstructor::SwingDrive);
}

void setAngularDriveSlerp(void* object, ScriptCallFrame* frame) {
    setAngularDrive(object, frame, JointConstructor::SlerpDrive);
}

void setAngularDriveVelocity(void* object, ScriptCallFrame* frame) {
    asConstructor(object)->setAngularDriveVelocity(vectorArguments(frame));
}

void setAngularDriveOrientation(void* object, ScriptCallFrame* frame) {
    // The four components go on in the order the script gave them, neither reordered nor
    // normalised here.
    f32 quaternion[4];
    floatArguments(frame, 0, quaternion);
    asConstructor(object)->setAngularDriveOrientation(quaternion);
}

void finalize(void* object, ScriptCallFrame* frame) {
    // The physics context is looked up at the time of the call and dereferenced, so it has to
    // exist before a script finalises a joint.
    const u32 index = asConstructor(object)->finalize(*EngineManager::getInstance().getPhysicsContext());
    // Script integers are signed, so an index of 0xFFFFFFFF would reach the script as -1.
    frame->results[0].setInt(static_cast<i32>(index));
}

constexpr u32 B = ScriptTypeBoolean;
constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;
constexpr const char* Class = "JointConstructor";

// The first brace list of a row holds the argument types, the second the result types. finalize is
// the one row with a result; the others just change the builder.
const ScriptApiMethod methods[] = {
    {Class, Method("setActors", setActors, {I, I})},
    {Class, Method("setJointTransforms", setJointTransforms, {I, I})},
    {Class, Method("setBreakable", setBreakable, {F, F})},
    {Class, Method("setRotationLimit", setRotationLimit, {I, F, F})},
    {Class, Method("setTranslationLimit", setTranslationLimit, {I, B, F, F})},
    {Class, Method("setTranslationLimitSpring", setTranslationLimitSpring, {F})},
    {Class, Method("setTranslationLimitDamping", setTranslationLimitDamping, {F})},
    {Class, Method("setEnableCollision", setEnableCollision, {B})},
    {Class, Method("setLinearDrive", setLinearDrive, {I, B, B, F, F, F, F, F})},
    {Class, Method("setAngularDriveTwist", setAngularDriveTwist, {B, B, F, F, F})},
    {Class, Method("setAngularDriveSwing", setAngularDriveSwing, {B, B, F, F, F})},
    {Class, Method("setAngularDriveSlerp", setAngularDriveSlerp, {B, B, F, F, F})},
    {Class, Method("setAngularDriveVelocity", setAngularDriveVelocity, {F, F, F})},
    {Class, Method("setAngularDriveOrientation", setAngularDriveOrientation, {F, F, F, F})},
    {Class, Method("finalize", finalize, {}, {I})},
};

const ScriptApiConstructor constructors[] = {{Class, createJointConstructor}};

} // namespace

ScriptApiArea getJointConstructorScriptApi() {
    // The empty first list means no free functions, and the null means no callback for the script
    // host, which no wrapper here needs.
    return {{}, methods, nullptr, constructors};
}
