/*
 * Turns a string of bytes into script calls and main-loop steps, runs them in the host's engine
 * and returns an empty string, or the first failure followed by a trace of the ops. setUp builds
 * the scene and fills the pools with its nodes. Each op then takes one byte for itself and one for
 * each argument place, which pick turns into Lua code and the ids that code names. runCall
 * compares the bystanders before and after the call, and calls and frames end with a check of the
 * body poses. tearDown runs after a failure too, because the next sequence uses the same engine.
 */
#include "ScriptCallSequence.h"

#include "ScriptCallHost.h"

#include "base/app/EngineManager.h"
#include "base/core/EntityManager.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/script/api/ScriptingActionListener.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"
#include "support/SceneStateChecks.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A value written as Lua code, with the number it converts to when it names an id.
struct PlainValue {
    const char* code;
    f64 number; // NaN: names no id
};

// NaN fails the finite test in addNamedId, so such a value adds no id to the named set.
constexpr f64 NoId = NAN;

// Values that no place expects: no number at all, numbers beyond what a float or an id
// holds, and an id that no object ever had.
constexpr u32 NeverMadeId = 3999999999u;
// The number must match what the code converts to as an id, or a call could be blamed for changing
// an object that it did name. The string '7' names 7, 1e-300 is cut to 0, and 4294967296 wraps to
// 0.
constexpr PlainValue Hostile[] = {
    {"nil", NoId},
    {"'x'", NoId},
    {"'7'", 7},
    {"{}", NoId},
    {"true", NoId},
    {"(0/0)", NoId},
    {"math.huge", NoId},
    {"-math.huge", NoId},
    {"1e300", NoId},
    {"-1", -1},
    {"4294967296", 4294967296.0},
    {"2147483648", 2147483648.0},
    {"-2147483649", -2147483649.0},
    {"3999999999", NeverMadeId},
    {"2^53", 9007199254740992.0},
    {"1e-300", 0},
};

constexpr const char* BodyTypes[] = {"'Dynamic'", "'Kinematic'", "'Static'", "'NoRigidBody'"};

// The id a number converts to where an id is read (wrapped to 32 bits).
void addNamedId(f64 number, std::set<u32>& names) {
    // The bound is 2^63, beyond which the cast to i64 is undefined. Within it the value is cut to
    // a whole number and wrapped: -1 becomes 4294967295 and -2147483649 becomes 2147483647.
    if (std::isfinite(number) && std::fabs(number) < 9223372036854775808.0)
        names.insert(static_cast<u32>(static_cast<i64>(std::trunc(number))));
}

std::string numberCode(f64 number) {
    char text[32];
    // 17 significant digits bring back the same double when Lua reads the text, so the script
    // works with the number that addNamedId was given.
    std::snprintf(text, sizeof(text), "%.17g", number);
    return text;
}

std::string yardNodeList() {
    std::string list = "{";
    for (const char* name : ScriptCallYardNodes)
        list += std::string("'") + name + "', ";
    // The comma left after the last name is allowed in a Lua table.
    return list + "}";
}

// The callbacks of ScriptCallCallbacks. A callback's first argument is the node it is handed,
// or the table it was registered with (seqTarget), which holds the nodes of each target.
constexpr char CallbackCode[] = R"lua(
function seqGoOn() return true end
function seqNested() overlapSphere(0, 0, 0, 30, 'seqDeleteOwn') return true end
local root = getRootNode()
local function parentOf(id)
    local parent = type(id) == 'number' and getParent(id)
    return type(parent) == 'number' and parent or 0
end
local function spared(id)
    if type(id) ~= 'number' or id == 0 or id == root then return true end
    local group = seqBystanders and seqBystanders[1]
    while id ~= 0 do
        if id == group then return true end
        id = parentOf(id)
    end
    return false
end
local targets = {
    Own = function(id) return {id} end,
    Other = function(_, other) return {other} end,
    Parent = function(id) return {parentOf(id)} end,
    Top = function(id)
        while parentOf(id) ~= 0 and parentOf(id) ~= root do id = parentOf(id) end
        return {id}
    end,
    Siblings = function(id)
        local parent, siblings = parentOf(id), {}
        if parent == 0 or parent == root then return siblings end
        for i = 0, getNumOfChildren(parent) - 1 do
            local child = getChildAt(parent, i)
            if child ~= id then siblings[#siblings + 1] = child end
        end
        return siblings
    end,
    Noted = function() return {seqNoted} end,
}
local actions = {Delete = delete, Remove = removeFromPhysics}
for targetName, target in pairs(targets) do
    for actionName, action in pairs(actions) do
        _G['seq' .. actionName .. targetName] = function(first, second)
            local nodes = type(first) == 'table' and first[targetName] or target(first, second)
            for _, node in pairs(nodes) do
                if not spared(node) then action(node) end
            end
            return true
        end
    end
end
-- The table a listener or timer calls its callback on. A node being deleted has left the
-- registry when its listeners are told: its targets are found as the listener is made, as a
-- script keeps the ids it means to delete; the noted node is read when the callback runs.
function seqTarget(name, id)
    local holder = {}
    if type(name) == 'string' then holder[name] = rawget(_G, name) end
    for targetName, target in pairs(targets) do
        if targetName ~= 'Noted' then holder[targetName] = target(id) end
    end
    return holder
end
)lua";

// The table objects of the "k" places live in seqObjects, found by their index there.
constexpr char TableObjectCode[] = R"lua(
seqObjects = {}
function seqKeep(object)
    seqObjects[#seqObjects + 1] = object or false
    return #seqObjects
end
function seqObject(index) return seqObjects[index] end
function seqDress(object, other)
    if type(object) == 'userdata' and type(other) == 'userdata' then
        debug.setmetatable(object, debug.getmetatable(other))
    end
end
-- The object cache of the object's metatable overwritten, then an object of the class the
-- metatable stands for made.
function seqOverwriteCache(object, value)
    local meta = type(object) == 'userdata' and debug.getmetatable(object)
    if type(meta) ~= 'table' then return seqKeep(nil) end
    meta.userdata = value
    local class = getmetatable(object)
    return seqKeep(type(class) == 'table' and class.new and class:new(2) or nil)
end
function seqDrop(object)
    for i, kept in ipairs(seqObjects) do
        if rawequal(kept, object) then seqObjects[i] = false end
    end
    collectgarbage('collect')
end
-- A method of either class called through the object's own metatable, as obj:method() does.
local methods = {
    {'setActors', function(node) return node, node end},
    {'setJointTransforms', function(node) return node, node end},
    {'setBreakable', function() return 1, 1 end},
    {'finalize', function() end},
    {'setJointTransformGroup', function(node) return 0, node, 0, 0, 0, 0, 0, 0, 0 end},
    {'solve', function() return 1, 1, 0, 1, 0.01 end},
}
function seqCallMethod(object, which, node)
    if type(object) ~= 'userdata' or type(which) ~= 'number' then return end
    local method = methods[math.floor(which) % #methods + 1]
    local found, call = pcall(function() return method and object[method[1]] end)
    if found and type(call) == 'function' then call(object, method[2](node)) end
end
)lua";

// The scene, the joint constructor of the joint ops and the callbacks the calls name.
std::string sceneCode() {
    // This loop is joined into the middle of the scene chunk, after seqNodes exists, so the yard's
    // nodes follow the root and the yard in the list.
    const std::string yardNodes = "for _, name in ipairs(" + yardNodeList() +
                                  ") do\n"
                                  "    seqNodes[#seqNodes + 1] = getChild(seqYard, name)\n"
                                  "end\n";
    // The pieces form one chunk: navigation is a local of the first piece that the last one still
    // uses. The order in which seqNodes is filled fixes which byte picks which node, so a change
    // there gives stored inputs another meaning.
    return R"lua(
seqYard = loadY3DFile('maps/physicsYard/physicsYard.y3d', true)
link(getRootNode(), seqYard)
local navigation = loadY3DFile('maps/farm/navigation.y3d', false, false, false)
seqJoint = JointConstructor:new()
function seqTick() end
function seqDeleted() end
function seqTrigger() end
function seqContact() end
function seqRay() return false end
)lua" + std::string(CallbackCode) + TableObjectCode + R"lua(
seqNodes = {getRootNode(), seqYard}
)lua" + yardNodes +
           "seqNodes[#seqNodes + 1] = navigation\n"
           "seqNodes[#seqNodes + 1] = getChild(navigation, 'yardNavigation')\n";
}

// The calls that remove the living delete listeners, or the timers.
std::string listenerRemovals(bool deleteListeners) {
    // Writes the removals as text instead of doing them here, since removing a listener while the
    // loop walks the table could invalidate the iterator.
    std::string code;
    for (const auto& [id, listener] : ScriptingActionListener::listeners) {
        const Node* const watched = listener->getWatchedNode();
        // A listener that watches a node counts as a delete listener, one that watches none as a
        // timer; those of the kind not asked for are skipped.
        if ((watched != nullptr) != deleteListeners) continue;
        code += watched != nullptr ? "removeDeleteListener(" + std::to_string(watched->getId()) +
                                         ", " + std::to_string(id) + ")\n"
                                   : "removeTimer(" + std::to_string(id) + ")\n";
    }
    return code;
}

} // namespace

// The first failure wins: one from tearDown is reported only when the ops themselves went through.
// After a failed setUp no op runs, but the clearing up still does.
std::string ScriptCallSequence::run(const uint8_t* data, size_t size) {
    trace.clear();
    std::string failure = setUp();
    Reader reader{data, size};
    // The op byte is taken modulo the number of ops, so any byte is a valid op. The sequence ends
    // with the data, at MaxOps or at the first failure.
    for (size_t index = 0; failure.empty() && !reader.done() && index < MaxOps; ++index)
        failure = runOp(ScriptCallOps[reader.next() % ScriptCallOpCount], reader, index);
    const std::string cleared = tearDown();
    if (failure.empty()) failure = cleared;
    if (failure.empty()) return "";
    // runStep and runCall each add exactly one line before anything can fail, so line i of the
    // trace is op i and the last line is the op that failed.
    for (size_t i = 0; i < trace.size(); ++i)
        failure += "\n  " + std::to_string(i) + ": " + trace[i];
    return failure;
}

std::string ScriptCallSequence::setUp() {
    // Taken before the scene is made, so that the yard, the bystanders and whatever the ops create
    // count as newer and are deleted at the end.
    watermark = newestEntityId();
    pools.clear();
    std::string error;
    if (!host.run(sceneCode(), error)) return "the scene was not made: " + error;
    lua_State* const L = host.state();
    lua_getglobal(L, "seqNodes");
    // An entry that is missing reads as 0 and still takes its place in the pool, which keeps the
    // later nodes at their positions.
    for (size_t i = 1; i <= ScriptCallSceneNodeCount; ++i) {
        lua_rawgeti(L, -1, static_cast<int>(i));
        addToPool('n', lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Comes after the scene because the bystanders are cloned from the yard's crate. Their ids go
    // into no pool, so an op reaches them only through an ancestor, a lookup or a number that
    // happens to match.
    if (!bystanders.make(host, error)) return "the bystanders were not made: " + error;
    return "";
}

std::string ScriptCallSequence::runOp(const ScriptCallOp& op, Reader& reader, size_t index) {
    const ScriptCallStep step = stepOf(op);
    return step != ScriptCallStep::None ? runStep(step, reader, index) : runCall(op, reader, index);
}

std::string ScriptCallSequence::runStep(ScriptCallStep step, Reader& reader, size_t index) {
    // Only the frames op reads a byte of its own, for 1 to 8 frames: a byte of 10 gives 1 + 10 % 8
    // = 3. The other steps use none, so the next byte is already the next op.
    const u32 count = step == ScriptCallStep::Frames ? 1 + reader.next() % 8 : 1;
    trace.push_back(step == ScriptCallStep::LinesOn    ? "physics lines on"
                    : step == ScriptCallStep::LinesOff ? "physics lines off"
                    : step == ScriptCallStep::Idle     ? "simulatePhysics(false), 1 frame"
                                                       : std::to_string(count) + " frames");
    if (step == ScriptCallStep::LinesOn || step == ScriptCallStep::LinesOff) {
        host.showPhysicsLines(step == ScriptCallStep::LinesOn);
        return "";
    }
    std::string error;
    if (step == ScriptCallStep::Idle && !host.run("simulatePhysics(false)", error))
        return "pausing the physics raised: " + error;
    for (u32 i = 0; i < count; ++i) {
        // The poses are checked after each frame rather than after the last, so a body that goes
        // bad stops the sequence before further frames run on it.
        host.frame();
        const std::string failure = checkPoses("frame of op " + std::to_string(index));
        if (!failure.empty()) return failure;
    }
    return "";
}

// Replaces the argument places from left to right, one byte each, and gathers the ids they name:
// "link(@n, @n)" takes two bytes. An error raised by the finished call counts as a failure of the
// sequence, hostile arguments included.
std::string ScriptCallSequence::runCall(const ScriptCallOp& op, Reader& reader, size_t index) {
    std::string code;
    std::set<u32> named;
    for (const char* at = op.code; *at != '\0'; ++at) {
        // The test for the end of the string keeps a last '@' from being read as a place, which
        // would step over the terminator.
        if (*at != '@' || at[1] == '\0') {
            code += *at;
            continue;
        }
        // The increment moves to the kind letter, and the loop's own increment then moves past it.
        const Argument argument = pick(*++at, reader.next());
        code += argument.code;
        named.insert(argument.names.begin(), argument.names.end());
    }
    const std::string call = "op " + std::to_string(index) + " (" + code + ")";
    // Added before the call runs, so the trace includes a call that raises an error.
    trace.push_back(code);
    // Both records use the same named set, so an object that the call was allowed to change is
    // judged alike on both sides.
    const auto before = bystanders.record(named);
    std::string error;
    f64 result = 0;
    if (!host.run(code, error, &result)) return call + " raised: " + error;
    const std::string changed = stateDifferences(before, bystanders.record(named));
    if (!changed.empty()) return call + " changed bystanders:" + changed;
    // A call that gives back no number adds a 0 to its pool.
    addToPool(op.result, result);
    return checkPoses(call);
}

ScriptCallSequence::Argument ScriptCallSequence::pick(char kind, u8 byte) const {
    // Checked ahead of the kind, so any place can get a hostile value, even one for a flag or a
    // callback name.
    if (byte >= HostileFrom) {
        // There are 16 entries, so a byte of 255 picks entry 15, 1e-300, which names id 0.
        const PlainValue& value = Hostile[byte % std::size(Hostile)];
        Argument argument{value.code, {}};
        addNamedId(value.number, argument.names);
        return argument;
    }
    switch (kind) {
    case 'x': {
        const f64 number = ScriptCallNumbers[byte % std::size(ScriptCallNumbers)];
        Argument argument{numberCode(number), {}};
        // A plain number counts as a name as well, because the function called may read it as an
        // id.
        addNamedId(number, argument.names);
        return argument;
    }
    case 'b':
        return {(byte & 1) != 0 ? "true" : "false", {}};
    case 't':
        return {BodyTypes[byte % std::size(BodyTypes)], {}};
    case 'm':
        return {std::string("'") + ScriptCallYardNodes[byte % ScriptCallYardNodeCount] + "'", {}};
    case 'f':
        return {std::string("'") + ScriptCallCallbacks[byte % std::size(ScriptCallCallbacks)] + "'",
                {}};
    case 'k':
        // This pool holds positions in seqObjects, not entity ids, so the number is not passed on
        // as a name.
        return {"seqObject(" + pickFromPool(kind, byte).code + ")", {}};
    default:
        return pickFromPool(kind, byte);
    }
}

ScriptCallSequence::Argument ScriptCallSequence::pickFromPool(char kind, u8 byte) const {
    std::vector<u32> ids;
    // Kind 'a' lines up the nodes, streams, overlays and herds in this order, so a byte beyond the
    // nodes can mean another object once a node is added. With 5 entries in all, byte 3 picks
    // entry 3 and byte 12 picks entry 12 % 5 = 2; with none, the never-made id is used.
    for (const char from : kind == 'a' ? std::string("nsoh") : std::string(1, kind)) {
        const auto found = pools.find(from);
        if (found != pools.end()) ids.insert(ids.end(), found->second.begin(), found->second.end());
    }
    // Small bytes keep naming the same entry as the pool grows.
    const u32 id = ids.empty() ? NeverMadeId : ids[byte < ids.size() ? byte : byte % ids.size()];
    // The id counts as named even when its object was deleted long ago.
    return {std::to_string(id), {id}};
}

void ScriptCallSequence::addToPool(char kind, f64 id) {
    if (kind == '-') return;
    // Every result joins, 0 too, so that the entries' places depend on the ops alone.
    const bool isId = std::isfinite(id) && id >= 0 && id < 4294967296.0;
    // A negative, too large or non-finite result is stored as 0, since casting it to u32 would be
    // undefined; a fraction is cut off.
    pools[kind].push_back(isId ? static_cast<u32>(id) : 0);
}

std::string ScriptCallSequence::checkPoses(const std::string& after) const {
    const PhysicsScene* const scene = EngineManager::getInstance().getPhysicsContext()->getScene();
    if (scene == nullptr) return "";
    // Stops at the first body whose pose is not finite. Without a physics scene there is nothing
    // to check, which counts as passing.
    for (const PhysicsActor* actor : scene->getActors())
        if (!isFinitePose(*actor))
            return "physics body '" + actor->getName() + "' is not finite after " + after;
    return "";
}

std::string ScriptCallSequence::tearDown() {
    // Loads come first, so that the nodes they bring in are there when the leftovers are listed.
    if (!host.finishLoads()) return "scene loads still running at the end";
    const std::string failure = clearLeftovers();
    host.showPhysicsLines(false);
    // The sequence may have made one of its own cameras the view's; the frames below need one that
    // the clearing up did not delete.
    host.restoreCamera();
    for (int i = 0; i < 2; ++i)
        host.frame();
    // The next sequence starts as an init function does: no step runs until its first frame.
    std::string error;
    // With stepping off, the frame fetches the step still running and starts no other; then
    // stepping is switched on again for the next sequence.
    host.run("simulatePhysics(false)", error);
    host.frame();
    host.run("simulatePhysics(true)", error);
    // A full collection lets go of the table objects that clearLeftovers dropped, before the next
    // sequence makes its own.
    lua_gc(host.state(), LUA_GCCOLLECT, 0);
    // Held back until here so that the camera, the frames and the collection are dealt with even
    // when the clearing up raised an error.
    if (!failure.empty()) return failure;
    const PhysicsScene* const scene = EngineManager::getInstance().getPhysicsContext()->getScene();
    // Bodies are counted only after the frames and the collection. The scene must be empty between
    // sequences, so any body added outside one would be reported here.
    if (scene != nullptr && !scene->getActors().empty())
        return std::to_string(scene->getActors().size()) + " physics bodies outlived the sequence";
    return "";
}

// Timers, controllers and joints go by their own calls; the entities made since the scene was
// set up go newest first, and their owners must let go of them. Delete listeners go last: the
// nodes deleted here tell theirs, as a game's nodes do when its map is unloaded.
std::string ScriptCallSequence::clearLeftovers() {
    // The root outlives the sequence: it starts the next one as it started this one.
    std::string code = "simulatePhysics(true) simulatePhysicsTimeScale(1)\n"
                       "local root = getRootNode()\n"
                       "setTranslation(root, 0, 0, 0) setRotation(root, 0, 0, 0)\n"
                       "setScale(root, 1, 1, 1) setVisibility(root, true)\n";
    // Timers go before the deletions, so none of them can fire on a node that is already gone.
    code += listenerRemovals(false);
    // The pool also holds controllers that an op has already removed, and a 0 for each call that
    // gave back no number.
    for (const u32 id : pools['c'])
        code += "removeCCT(" + std::to_string(id) + ")\n";
    for (const u32 id : pools['j'])
        code += "removeJoint(" + std::to_string(id) + ")\n";
    // Entries 4 and 7 are the bystanders' joint and controller, so these numbers follow the order
    // of the table in MakeBystanders. The guard covers a setUp that failed before the table was
    // made. Once the table is nil, the callbacks no longer spare the bystanders' group, so a
    // delete listener may take it along during the deletions below.
    code += "if seqBystanders then removeJoint(seqBystanders[4]) removeCCT(seqBystanders[7]) end\n"
            "seqBystanders = nil seqObjects = {} seqNoted = nil\n";
    // The list is made here, before any of this code runs. Deleting one entity can take others
    // with it, so the script asks for the class name just before each delete and passes over those
    // already gone.
    for (const u32 id : entitiesNewerThan(watermark))
        code += "if getClassName(" + std::to_string(id) + ") then delete(" + std::to_string(id) +
                ") end\n";
    std::string error;
    if (!host.run(code, error)) return "clearing up raised: " + error;
    // This second chunk is put together only after the first has run, so it names just the delete
    // listeners that are still there.
    return host.run(listenerRemovals(true), error) ? "" : "clearing up raised: " + error;
}
