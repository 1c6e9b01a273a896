// The script class IKChain: a chain of transform groups solved toward a target point.

#include "base/core/Log.h"
#include "base/scene/IKChain.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <cmath>

namespace {

IKChain* asChain(void* object) {
    return static_cast<IKChain*>(static_cast<ScriptTableObject*>(object));
}

// An integer, or a float truncated toward zero; anything else (and what does not fit a
// chain) gives no joints.
u32 jointCountArgument(const ScriptValue& value) {
    const bool isNumber = value.type == ScriptTypeInteger || value.type == ScriptTypeFloat;
    if (!isNumber) return 0;
    const f64 count = std::trunc(value.number);
    if (count >= 0.0 && count <= IKChain::MaxJoints) return static_cast<u32>(count);
    Log::getInstance().writeText("Error: invalid joint count ").writeFloat(static_cast<f32>(value.number)).writeText("\n");
    return 0;
}

void* createIKChain(ScriptCallFrame* frame) {
    return static_cast<ScriptTableObject*>(new IKChain(jointCountArgument(frame->args[0])));
}

// Joint 0 is the chain's first: a value that is not a number names no joint and no node.
bool refusedId(const ScriptValue& value, const char* message) {
    if (value.getId()) return false;
    Log::getInstance().writeText(message).writeText(idText(value).c_str()).writeText("\n");
    return true;
}

void setJointTransformGroup(void* object, ScriptCallFrame* frame) {
    if (refusedId(frame->args[0], "Error: invalid joint index ") ||
        refusedId(frame->args[1], "Error: invalid joint transform group id "))
        return;
    f32 limits[6];
    for (u32 i = 0; i < 6; ++i)
        limits[i] = floatArgument(frame->args[2 + i]);
    asChain(object)->setJoint(*frame->args[0].getId(), *frame->args[1].getId(), limits,
                              floatArgument(frame->args[8]));
}

// A negative iteration count runs no pass.
void solve(void* object, ScriptCallFrame* frame) {
    const Vector3 target = {floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                            floatArgument(frame->args[2])};
    const i32 iterations = intArgument(frame->args[3]);
    asChain(object)->solve(target, iterations > 0 ? static_cast<u32>(iterations) : 0,
                           floatArgument(frame->args[4]));
}

constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;

const ScriptApiMethod methods[] = {
    {"IKChain", Method("setJointTransformGroup", setJointTransformGroup, {I, I, F, F, F, F, F, F, F})},
    {"IKChain", Method("solve", solve, {F, F, F, I, F})},
};

const ScriptApiConstructor constructors[] = {{"IKChain", createIKChain}};

} // namespace

ScriptApiArea getIKChainScriptApi() {
    return {{}, methods, nullptr, constructors};
}
