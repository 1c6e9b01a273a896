#pragma once

// Calls every entry of the script interface in the running sample game with hostile
// arguments: each hostile value in each argument place with plain values elsewhere, each
// in all places at once, and no arguments at all. Methods get the id of an object of every
// class, and of deleted objects, in the object's place; each is also called on an object of
// every class that holds it. A call may fail, but only as the script interface fails: it
// never raises a script error, the physics world never takes a value that is not finite,
// and a call whose hostile value names no id leaves the bystanders (Bystanders.h) alone.

#include "Bystanders.h"
#include "ScriptSweep.h"
#include "SweptGame.h"
#include "support/BytesInUse.h"
#include "support/SceneStateChecks.h"
#include "support/ScriptObjectMakers.h"

#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/TransformGroup.h"
#include "platform/physics/PhysicsScene.h"

#include <set>

class HostileCallSweep {
public:
    explicit HostileCallSweep(SweptGame& game) : game(game), L(game.state()) {
        if (!game.run(MakeObjects)) return;
        hostile = hostileValues(L);
        deletedIds();
        refreshObjects();
        std::map<u32, std::string> classes;
        for (const ScriptClassDesc& desc : getScriptClassTable())
            if (!desc.tableObject) classes[desc.classId] = desc.name;
        bystanders.make(game, classes, [this](const std::string& name) { return make(name); });
    }

    // Sweeps the entries chosen, a game frame after each, `delete` last (it takes the
    // objects of every class with it). Scene loads that a call started in the background
    // are finished before the count: a load still running holds its callback's references.
    void sweep(const std::function<bool(const ScriptEntry&)>& chosen) {
        std::vector<ScriptEntry> entries;
        for (ScriptEntry& entry : listScriptEntries(game.host()))
            if (chosen(entry)) entries.push_back(std::move(entry));
        std::stable_partition(entries.begin(), entries.end(),
                              [](const ScriptEntry& entry) { return entry.name != "delete"; });
        for (const ScriptEntry& entry : entries) {
            refreshObjects();
            const u32 watermark = newestEntityId();
            const size_t bytesBefore = bytesInUse();
            sweepEntry(entry);
            game.log.pieces.clear();
            game.frames(1);
            if (!game.finishLoads())
                failed.push_back("scene loads still running after " + entry.name);
            checkPhysicsWorld(entry.name);
            deleteEntitiesAfter(watermark);
            growth[entry.table + "." + entry.name] = static_cast<i64>(bytesInUse() - bytesBefore);
        }
        swept += entries.size();
    }

    // Bytes that each entry's calls left in use, last round.
    const std::map<std::string, i64>& growthByEntry() const { return growth; }

    size_t entriesSwept() const { return swept; }
    size_t callsMade() const { return calls; }
    const std::vector<std::string>& failures() const { return failed; }

private:
    // One argument place: the value a function means to get there, or a hostile one.
    struct Place {
        std::function<void(lua_State*)> plain;
        bool object; // takes an object: ids of every class are hostile here
    };

    void sweepEntry(const ScriptEntry& entry) {
        callWith(entry, {}, {}, {});
        if (entry.kind == EntryKind::Method) {
            bool first = true;
            for (const ScriptClass* scriptClass : entry.classes) {
                const auto found = objects.find(scriptClass->getClassId());
                if (found == objects.end()) continue;
                sweepPlaces(entry, methodPlaces(entry, found->second), first ? everyValue() : fewValues());
                first = false;
            }
            if (first) sweepPlaces(entry, methodPlaces(entry, transformGroup()), everyValue());
            return;
        }
        sweepPlaces(entry, entryPlaces(entry), everyValue());
    }

    // Each value in each place with plain values elsewhere, then each value in every place.
    void sweepPlaces(const ScriptEntry& entry, const std::vector<Place>& places,
                     const std::vector<ArgumentValue>& values) {
        for (size_t at = 0; at < places.size(); ++at)
            for (const ArgumentValue& value : values)
                callWith(entry, places, value, {at});
        std::vector<size_t> all(places.size());
        for (size_t at = 0; at < all.size(); ++at)
            all[at] = at;
        for (const ArgumentValue& value : values)
            callWith(entry, places, value, all);
    }

    void callWith(const ScriptEntry& entry, const std::vector<Place>& places,
                  const ArgumentValue& value, const std::vector<size_t>& hostileAt) {
        const int top = lua_gettop(L);
        pushFunction(entry);
        for (size_t at = 0; at < places.size(); ++at) {
            if (std::find(hostileAt.begin(), hostileAt.end(), at) != hostileAt.end())
                value.push(L);
            else
                places[at].plain(L);
        }
        ++calls;
        const bool watched = !namesObjects(entry, value, hostileAt);
        const auto before = watched ? bystanders.record() : std::map<std::string, std::string>{};
        if (lua_pcall(L, static_cast<int>(places.size()), LUA_MULTRET, 0) != 0)
            failed.push_back(describeCall(entry, value, hostileAt) + " raised: " +
                             (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?"));
        lua_settop(L, top);
        const std::string changed = watched ? stateDifferences(before, bystanders.record()) : "";
        if (!changed.empty())
            failed.push_back(describeCall(entry, value, hostileAt) + " changed bystanders:" + changed);
    }

    // Whether the hostile value may name objects: a number that names an id, or the text
    // "7" in a method's object place, which names entity 7 there.
    static bool namesObjects(const ScriptEntry& entry, const ArgumentValue& value,
                             const std::vector<size_t>& hostileAt) {
        const bool inObjectPlace = entry.kind == EntryKind::Method && !hostileAt.empty() &&
                                   hostileAt.front() == 0;
        return value.namesId || (inObjectPlace && value.label == "\"7\"");
    }

    std::string describeCall(const ScriptEntry& entry, const ArgumentValue& value,
                             const std::vector<size_t>& hostileAt) const {
        std::string text = (entry.table.empty() ? "" : entry.table + ".") + entry.name + " with " +
                           value.label + " at";
        for (size_t at : hostileAt)
            text += " " + std::to_string(at);
        return text;
    }

    void pushFunction(const ScriptEntry& entry) {
        if (entry.table.empty()) {
            lua_getglobal(L, entry.name.c_str());
            return;
        }
        lua_getglobal(L, entry.table.c_str());
        lua_getfield(L, -1, entry.name.c_str());
        lua_remove(L, -2);
    }

    std::vector<Place> declaredPlaces(const std::vector<u32>& codes) const {
        std::vector<Place> places;
        for (u32 code : codes) {
            const bool number = code == ScriptTypeInteger || code == ScriptTypeFloat ||
                                code == ScriptTypeNone;
            places.push_back({[code](lua_State* S) { pushPlainValue(S, code); }, number});
        }
        return places;
    }

    std::vector<Place> methodPlaces(const ScriptEntry& entry, u32 objectId) const {
        std::vector<Place> places = declaredPlaces(entry.argTypes);
        places.insert(places.begin(),
                      {[objectId](lua_State* S) { lua_pushnumber(S, objectId); }, true});
        return places;
    }

    // Constructors and plain functions, whose codes are unknown, and table entries, whose
    // first place is the class table or the object.
    std::vector<Place> entryPlaces(const ScriptEntry& entry) {
        std::vector<Place> places = declaredPlaces(entry.argTypes);
        if (places.empty()) places = declaredPlaces({ScriptTypeNone});
        const std::string table = entry.table;
        if (entry.kind == EntryKind::TableCreate)
            places.insert(places.begin(),
                          {[table](lua_State* S) { lua_getglobal(S, table.c_str()); }, false});
        if (entry.kind == EntryKind::TableMethod)
            places.insert(places.begin(), {tableObject(entry.className), false});
        return places;
    }

    std::function<void(lua_State*)> tableObject(const std::string& className) {
        auto found = tableObjects.find(className);
        if (found == tableObjects.end()) {
            lua_getglobal(L, "sweepMakers");
            lua_getfield(L, -1, className.c_str());
            lua_remove(L, -2);
            if (!lua_isfunction(L, -1) || lua_pcall(L, 0, 1, 0) != 0) lua_pushnil(L);
            found = tableObjects.emplace(className, luaL_ref(L, LUA_REGISTRYINDEX)).first;
        }
        const int reference = found->second;
        return [reference](lua_State* S) { lua_rawgeti(S, LUA_REGISTRYINDEX, reference); };
    }

    std::vector<ArgumentValue> everyValue() const {
        std::vector<ArgumentValue> values = hostile;
        values.insert(values.end(), objectIds.begin(), objectIds.end());
        return values;
    }

    std::vector<ArgumentValue> fewValues() const {
        static const std::set<std::string> few = {"nil", "nan", "inf", "-1", "2^32", "\"\"", "{}"};
        std::vector<ArgumentValue> values;
        for (const ArgumentValue& value : hostile)
            if (few.count(value.label) != 0) values.push_back(value);
        return values;
    }

    u32 transformGroup() const {
        const auto found = objects.find(27);
        return found != objects.end() ? found->second : 0;
    }

    void deletedIds() {
        for (const char* maker : {"TransformGroup", "Stream"}) {
            const u32 id = make(maker);
            const std::string code = "delete(" + std::to_string(id) + ")";
            game.run(code);
            deleted.push_back(numberValue(std::string("deleted ") + maker, id));
        }
    }

    // The id that the class's maker gives, or 0.
    u32 make(const std::string& className) {
        lua_getglobal(L, "sweepMakers");
        lua_getfield(L, -1, className.c_str());
        u32 id = 0;
        if (lua_isfunction(L, -1) && lua_pcall(L, 0, 1, 0) == 0)
            id = static_cast<u32>(lua_tonumber(L, -1));
        lua_settop(L, lua_gettop(L) - 2);
        return id;
    }

    bool isAlive(u32 classId, u32 id) const {
        const Entity* const entity = EntityManager::getInstance().getEntity(id);
        return entity != nullptr && entity->getScriptClassId() == classId;
    }

    // An object of every entity class that there is one of: made by its constructor, else
    // the first of the game's entities; the ids of objects gone are replaced.
    void refreshObjects() {
        std::vector<Entity*> entities;
        EntityManager::getInstance().getEntityList(entities);
        const Entity* const root = EngineManager::getInstance().getSceneRoot();
        for (const ScriptClassDesc& desc : getScriptClassTable()) {
            if (desc.tableObject) continue;
            const auto found = objects.find(desc.classId);
            if (found != objects.end() && isAlive(desc.classId, found->second)) continue;
            objects.erase(desc.classId);
            u32 id = make(desc.name);
            for (const Entity* entity : entities)
                if (id == 0 && entity != root && entity->getScriptClassId() == desc.classId)
                    id = entity->getId();
            if (id != 0) objects[desc.classId] = id;
        }
        objectIds = deleted;
        for (const auto& [classId, id] : objects)
            objectIds.push_back(numberValue("id of class " + std::to_string(classId), id));
    }

    // Deletes, newest first, what the calls made and left: a script that makes objects
    // deletes them, and the owners of those deleted must let go of them.
    void deleteEntitiesAfter(u32 watermark) {
        for (u32 id : entitiesNewerThan(watermark)) {
            if (EntityManager::getInstance().getEntity(id) == nullptr) continue;
            lua_getglobal(L, "delete");
            lua_pushnumber(L, id);
            if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
        }
        game.log.pieces.clear();
        game.frames(1);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    void checkPhysicsWorld(const std::string& after) {
        const PhysicsScene* const scene = EngineManager::getInstance().getPhysicsContext()->getScene();
        if (scene == nullptr) return;
        for (const PhysicsActor* actor : scene->getActors())
            if (!isFinitePose(*actor)) {
                failed.push_back("a physics actor is not finite after " + after);
                return;
            }
    }

    SweptGame& game;
    lua_State* L;
    Bystanders bystanders;
    std::vector<ArgumentValue> hostile;
    std::vector<ArgumentValue> deleted;
    std::vector<ArgumentValue> objectIds;
    std::map<u32, u32> objects;                // class id to object id
    std::map<std::string, int> tableObjects;   // class name to registry reference
    std::vector<std::string> failed;
    std::map<std::string, i64> growth;
    size_t calls = 0;
    size_t swept = 0;
};
