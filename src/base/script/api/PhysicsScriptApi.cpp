// The physics script functions: switching, scaling and feeding the simulation.

#include "base/app/EngineManager.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/script/api/ScriptApi.h"

namespace {

ScenegraphPhysicsContext& physics() {
    return *EngineManager::getInstance().getPhysicsContext();
}

void simulatePhysics(void*, ScriptCallFrame* frame) {
    physics().setSimulationEnabled(frame->args[0].boolValue);
}

void extraUpdatePhysics(void*, ScriptCallFrame* frame) {
    physics().addExtraTime(frame->args[0].floatValue);
}

void simulatePhysicsTimeScale(void*, ScriptCallFrame* frame) {
    physics().setTimeScale(frame->args[0].floatValue);
}

void getPhysicsDt(void*, ScriptCallFrame* frame) {
    frame->results[0].setFloat(physics().getPhysicsDt());
}

const Method functions[] = {
    Method("simulatePhysics", simulatePhysics, {ScriptTypeBoolean}),
    Method("extraUpdatePhysics", extraUpdatePhysics, {ScriptTypeFloat}),
    Method("simulatePhysicsTimeScale", simulatePhysicsTimeScale, {ScriptTypeFloat}),
    Method("getPhysicsDt", getPhysicsDt, {}, {ScriptTypeFloat}),
};

} // namespace

ScriptApiArea getPhysicsScriptApi() {
    return {functions, {}, nullptr};
}
