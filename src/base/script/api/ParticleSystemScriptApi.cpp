// Particle systems and precipitation: switching emission, its timers and scales, the
// lifespan and simulation speed, the emitter shape, running ahead, and the density and wind
// of rain or snow; the engine-wide particle simulation switch. Neither class has a create
// function: scripts reach the objects through the shapes of loaded scenes.

#include "base/app/EngineManager.h"
#include "base/scene/BkShape.h"
#include "base/scene/SceneTypes.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/Precipitation.h"

namespace {

using Frame = ScriptCallFrame;

// The dispatch hands over entities of the two classes only.
ParticleSystem& system(void* object) {
    // The pointer arrives as the address of an Entity, so it is turned back into an Entity first;
    // the second cast then applies whatever offset the derived class needs. A direct cast from
    // void would skip that adjustment. Neither cast checks the class.
    return *static_cast<ParticleSystem*>(static_cast<Entity*>(object));
}

// Same two-step cast as for particle systems, and just as unchecked: an object of another class
// must not get here.
Precipitation& precipitation(void* object) {
    return *static_cast<Precipitation*>(static_cast<Entity*>(object));
}

// The object is the system the script called the method on; script arguments start at index 0
// after it.
void setEmittingState(void* object, Frame* frame) {
    system(object).setEmitting(boolArgument(frame->args[0]));
}

void setEmitCountScale(void* object, Frame* frame) {
    system(object).setEmitCountScale(floatArgument(frame->args[0]));
}

void resetNumOfEmittedParticles(void* object, Frame*) {
    system(object).resetEmittedCount();
}

void resetEmitStartTimer(void* object, Frame*) {
    system(object).resetStartTimer();
}

void resetEmitStopTimer(void* object, Frame*) {
    system(object).resetStopTimer();
}

void getEmitStartTime(void* object, Frame* frame) {
    frame->results[0].setFloat(system(object).getEmitStartTime());
}

void setEmitStartTime(void* object, Frame* frame) {
    system(object).setEmitStartTime(floatArgument(frame->args[0]));
}

void getEmitStopTime(void* object, Frame* frame) {
    frame->results[0].setFloat(system(object).getEmitStopTime());
}

void setEmitStopTime(void* object, Frame* frame) {
    system(object).setEmitStopTime(floatArgument(frame->args[0]));
}

void setParticleSystemTimeScale(void* object, Frame* frame) {
    system(object).setTimeScale(floatArgument(frame->args[0]));
}

void getParticleSystemLifespan(void* object, Frame* frame) {
    frame->results[0].setFloat(system(object).getLifespan());
}

void setParticleSystemLifespan(void* object, Frame* frame) {
    system(object).setLifespan(floatArgument(frame->args[0]), boolArgument(frame->args[1]));
}

// Two results come from one call: the system fills both variables by reference, and the script
// receives the normal speed first and the tangent speed second. Both start at zero, so they hold
// defined values whatever the call does.
void getParticleSystemAverageSpeed(void* object, Frame* frame) {
    f32 normal = 0.0f, tangent = 0.0f;
    system(object).getAverageSpeed(normal, tangent);
    frame->results[0].setFloat(normal);
    frame->results[1].setFloat(tangent);
}

// Gives the script an entity id instead of a pointer; 0 stands for a system without an emitter
// shape.
void getEmitterShape(void* object, Frame* frame) {
    const BkShape* const shape = system(object).getEmitterShape();
    frame->results[0].setNumber(shape != nullptr ? shape->getId() : 0);
}

// An id that names no shape leaves the system without an emitter.
void setEmitterShape(void* object, Frame* frame) {
    Entity* const entity = entityArgument(frame->args[0]);
    // The class bits are tested before the downcast, because a script can pass the id of any
    // entity and static_cast would accept a wrong one silently.
    const bool isShape = entity != nullptr && (entity->getClassBits() & EntityClassBkShape) != 0;
    // The call is made even for a bad id, with null, so a wrong id takes the present emitter away
    // instead of leaving it in place.
    system(object).createEmitterShape(isShape ? static_cast<BkShape*>(entity) : nullptr);
}

// The argument is an amount to add to the system's simulation time, not a new absolute time.
void addParticleSystemSimulationTime(void* object, Frame* frame) {
    system(object).addSimulationTime(floatArgument(frame->args[0]));
}

void setDropCountScale(void* object, Frame* frame) {
    precipitation(object).setDropCountScale(floatArgument(frame->args[0]));
}

// Reads arguments 0 to 2 as x, y and z, which is why the method table declares three floats for
// it.
void setWindVelocity(void* object, Frame* frame) {
    precipitation(object).setWindVelocity(vectorArguments(frame));
}

// A global function, so the object parameter is unused. It sets one flag on the engine manager and
// touches no single particle system.
void simulateParticleSystems(void*, Frame* frame) {
    EngineManager::getInstance().particleSimulationEnabled = boolArgument(frame->args[0]);
}

// Short names for the type codes, to keep the signatures in the two tables below readable.
constexpr u32 B = ScriptTypeBoolean;
constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;

// Functions called without an object. The first braces list the argument types, the second the
// result types.
const Method functions[] = {
    {"simulateParticleSystems", simulateParticleSystems, {B}, {}},
};

// Methods are paired with the script class they belong to. The order of the types must match the
// indices the handlers read: setParticleSystemLifespan is declared {F, B} because it takes the
// float from args[0] and the boolean from args[1]. The average speed declares two floats since its
// handler fills results[0] and results[1].
const ScriptApiMethod methods[] = {
    {"ParticleSystem", Method("setEmittingState", setEmittingState, {B})},
    {"ParticleSystem", Method("setEmitCountScale", setEmitCountScale, {F})},
    {"ParticleSystem", Method("resetNumOfEmittedParticles", resetNumOfEmittedParticles, {})},
    {"ParticleSystem", Method("resetEmitStartTimer", resetEmitStartTimer, {})},
    {"ParticleSystem", Method("resetEmitStopTimer", resetEmitStopTimer, {})},
    {"ParticleSystem", Method("getEmitStartTime", getEmitStartTime, {}, {F})},
    {"ParticleSystem", Method("setEmitStartTime", setEmitStartTime, {F})},
    {"ParticleSystem", Method("getEmitStopTime", getEmitStopTime, {}, {F})},
    {"ParticleSystem", Method("setEmitStopTime", setEmitStopTime, {F})},
    {"ParticleSystem", Method("setParticleSystemTimeScale", setParticleSystemTimeScale, {F})},
    {"ParticleSystem", Method("getParticleSystemLifespan", getParticleSystemLifespan, {}, {F})},
    {"ParticleSystem", Method("setParticleSystemLifespan", setParticleSystemLifespan, {F, B})},
    {"ParticleSystem",
     Method("getParticleSystemAverageSpeed", getParticleSystemAverageSpeed, {}, {F, F})},
    {"ParticleSystem", Method("getEmitterShape", getEmitterShape, {}, {I})},
    {"ParticleSystem", Method("setEmitterShape", setEmitterShape, {I})},
    {"ParticleSystem",
     Method("addParticleSystemSimulationTime", addParticleSystemSimulationTime, {F})},
    {"Precipitation", Method("setDropCountScale", setDropCountScale, {F})},
    {"Precipitation", Method("setWindVelocity", setWindVelocity, {F, F, F})},
};

} // namespace

// Hands out both tables. The last member is null because no handler here calls back into a script,
// so none needs the script system.
ScriptApiArea getParticleSystemScriptApi() {
    return {functions, methods, nullptr};
}
