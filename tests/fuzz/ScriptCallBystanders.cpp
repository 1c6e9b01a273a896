/*
 * Makes a fixed set of objects beside the yard with one Lua chunk, keeps their ids, and later
 * describes them as a map from a label to a line of text. make must come first, in a scene whose
 * seqYard is already loaded, because record reads the host and the ids that make stored. A caller
 * records before and after a call with the same set of named ids and compares the two maps. An
 * object that the set reaches is left out of the map, so a change to it does not count.
 */
#include "ScriptCallBystanders.h"

#include "ScriptCallHost.h"

#include "base/app/EngineManager.h"
#include "base/core/EntityManager.h"
#include "base/physics/PhysicsCharacterController.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/physics/ScriptJointTable.h"
#include "base/scene/TransformGroup.h"
#include "base/script/api/ScriptingActionListener.h"
#include "base/script/api/ScriptingTimerActionListener.h"

#include <lua.hpp>

#include <iterator>
#include <sstream>

namespace {

// Two kinematic copies of the yard's crate, away from the yard, under the group.
constexpr char MakeBystanders[] = R"lua(
local group = createTransformGroup('bystander')
link(getRootNode(), group)
setTranslation(group, 50, 1, 50)
local crate = getChild(seqYard, 'crate')
local bodies = {}
for i = 1, 2 do
    bodies[i] = clone(crate, false, true, false)
    link(group, bodies[i])
    setTranslation(bodies[i], 2 * i, 0, 0)
    setRigidBodyType(bodies[i], 'Kinematic')
end
local joint = JointConstructor:new()
joint:setActors(bodies[1], bodies[2])
joint:setJointTransforms(bodies[1], bodies[1])
local stream = createStream()
streamWriteInt32(stream, 7)
seqBystanders = {group, bodies[1], bodies[2], joint:finalize(),
                 addDeleteListener(group, 'seqDeleted'), addTimer(1e9, 'seqTick'),
                 createCCT(group, 0.3, 1, 0.3, 45, 0.01, 255, 1000), stream}
)lua";

// The class id is compared before the cast to TransformGroup, so another kind of entity gives its
// class and name only. A deleted entity reads as "gone", which differs from any description it had
// before.
std::string describeEntity(u32 id) {
    Entity* const entity = EntityManager::getInstance().getEntity(id);
    if (entity == nullptr) return "gone";
    std::ostringstream text;
    text << "class " << entity->getScriptClassId() << " named " << entity->getName();
    if (entity->getScriptClassId() != TransformGroup::ScriptClassId) return text.str();
    auto* const group = static_cast<TransformGroup*>(entity);
    const Vector3& t = group->getTranslation();
    const Node* const parent = group->getParent();
    // A node without a parent reads as "under 0", so being unlinked shows up as a change just as
    // being linked elsewhere does.
    text << " at " << t.x << " " << t.y << " " << t.z << " under "
         << (parent != nullptr ? parent->getId() : 0) << " with " << group->getNumChildren()
         << " children";
    return text.str();
}

} // namespace

bool ScriptCallBystanders::make(ScriptCallHost& callHost, std::string& error) {
    host = &callHost;
    if (!host->run(MakeBystanders, error)) return false;
    lua_State* const L = host->state();
    lua_getglobal(L, "seqBystanders");
    // The order must stay that of the seqBystanders table in the Lua code: entry 1 is the group,
    // entry 4 the joint, entry 8 the stream.
    u32* const ids[] = {&group,          &bodies[0], &bodies[1],  &joint,
                        &deleteListener, &timer,     &controller, &stream};
    for (size_t i = 0; i < std::size(ids); ++i) {
        // Lua counts from 1, so ids[0] takes entry 1. Each value is popped before the next is
        // read, which keeps the table at the top of the stack. An entry that is nil or no number
        // converts to 0.
        lua_rawgeti(L, -1, static_cast<int>(i + 1));
        *ids[i] = static_cast<u32>(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (group == 0 || bodies[0] == 0 || bodies[1] == 0 || stream == 0) {
        error = "the bystanders were not made";
        return false;
    }
    return true;
}

// Climbs from the entity to the root, so naming the root names each node below it. An entity that
// is gone or is no node has no parents to climb, and then its own id alone decides.
bool ScriptCallBystanders::isNamed(u32 entityId, const std::set<u32>& named) {
    if (named.count(entityId) != 0) return true;
    const Entity* const entity = EntityManager::getInstance().getEntity(entityId);
    const auto* const node = dynamic_cast<const Node*>(entity);
    for (const Node* above = node != nullptr ? node->getParent() : nullptr; above != nullptr;
         above = above->getParent())
        if (named.count(above->getId()) != 0) return true;
    return false;
}

std::map<std::string, std::string> ScriptCallBystanders::record(const std::set<u32>& named) const {
    std::map<std::string, std::string> state;
    for (const u32 id : {group, bodies[0], bodies[1], stream})
        if (!isNamed(id, named)) state["entity " + std::to_string(id)] = describeEntity(id);
    // The offset is asked for through a script call; when that call raises an error, offset keeps
    // its 0 and the error text is dropped.
    if (!isNamed(stream, named)) {
        std::string error;
        f64 offset = 0;
        host->run("return streamGetWriteOffset(" + std::to_string(stream) + ")", error, &offset);
        state["stream written"] = std::to_string(offset);
    }
    recordListeners(named, state);
    recordPhysics(named, state);
    return state;
}

void ScriptCallBystanders::recordListeners(const std::set<u32>& named,
                                           std::map<std::string, std::string>& state) const {
    const auto& listeners = ScriptingActionListener::listeners;
    if (named.count(timer) == 0) {
        const auto found = listeners.find(timer);
        // The kind is checked before the cast, since only a timer listener has an interval to
        // read.
        state["timer"] =
            found == listeners.end() ? "gone"
            : found->second->getKind() != ScriptingActionListener::TimerListenerKind
                ? "another kind"
                : "every " +
                      std::to_string(static_cast<const ScriptingTimerActionListener*>(found->second)
                                         ->getInterval());
    }
    // The listener hangs on the group, so a call that names the group or a node above it may
    // remove the listener too.
    if (named.count(deleteListener) == 0 && !isNamed(group, named)) {
        const auto found = listeners.find(deleteListener);
        const Node* const watched =
            found != listeners.end() ? found->second->getWatchedNode() : nullptr;
        state["delete listener"] =
            watched != nullptr ? "on " + std::to_string(watched->getId()) : "gone";
    }
}

void ScriptCallBystanders::recordPhysics(const std::set<u32>& named,
                                         std::map<std::string, std::string>& state) const {
    ScenegraphPhysicsContext* const physics = EngineManager::getInstance().getPhysicsContext();
    if (named.count(controller) == 0 && !isNamed(group, named)) {
        const PhysicsCharacterController* const found = physics->findController(controller);
        state["controller"] = found == nullptr ? "gone" : found->isValid() ? "valid" : "invalid";
    }
    // A joint depends on both of its bodies: naming either one, or the group above them, leaves it
    // out of the record.
    if (named.count(joint) == 0 && !isNamed(bodies[0], named) && !isNamed(bodies[1], named))
        state["joint"] = physics->getScriptJoints().find(joint) != nullptr ? "alive" : "gone";
}
