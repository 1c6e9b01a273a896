/*
 * Checks the script API as a whole: the class table, the registry built from it, the globals bound
 * in a host, the constant tables and the life of table objects. The expected interface comes from
 * a text list of records; RegistryDump walks a live host and writes what it finds in the same
 * form, so the two can be compared as sets. Classes live in a process-wide registry and are
 * registered once, while functions and tables are bound to each test's host. Most behaviour is
 * then checked by evaluating Lua expressions and reading the log.
 */
#include "base/script/ScriptTestFixture.h"

#include "base/core/Entity.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/ScriptTableObject.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptConstantTables.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The script interface as games see it, one record per line (ScriptNames.txt beside this
// file): classes with their ids, parents and constructors; every global function, method,
// table method and constructor with its owner and its argument and result type words; and
// the constant tables with their values.
std::vector<std::string> readNameList() {
    // A list that cannot be opened gives no lines rather than an error here; the fixed count of
    // methods and the lower limit on records in the tests below catch that.
    std::ifstream file(std::filesystem::path(TEST_DATA_DIR).parent_path() /
                       "base/script/api/ScriptNames.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// Cuts a record at each " | ". For "a | b" the bar is found at 1, "a" is stored and the search
// goes on at 4; with no further bar the rest, "b", is the last field. A line without a bar gives
// one field.
std::vector<std::string> splitRecord(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t bar = line.find(" | ", start);
        // Without a further bar the length is far larger than the rest, and substr cuts it to the
        // end of the line.
        fields.push_back(line.substr(start, bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 3;
    }
}

// The methods each class holds of its own, from the list.
std::map<std::string, std::vector<std::string>> readOwnMethods() {
    std::map<std::string, std::vector<std::string>> own;
    for (const std::string& line : readNameList()) {
        const std::vector<std::string> fields = splitRecord(line);
        // Field 1 is the owning class and field 2 the method name, so such a record needs at least
        // three fields.
        if (fields[0] == "method" || fields[0] == "table method")
            own[fields[1]].push_back(fields[2]);
    }
    return own;
}

const std::map<std::string, std::vector<std::string>> ownMethods = readOwnMethods();

// Keeps the entities alive until the process ends, so an id given to a script stays valid through
// the test.
std::vector<std::unique_ptr<Entity>> createdEntities;

// Builds a plain Entity that merely carries the class id, which is enough for method lookup: id 20
// is treated as a Camera. The returned pointer stays good when the vector grows, because the
// vector holds pointers and not the entities.
Entity* makeEntity(const char* name, u32 classId) {
    createdEntities.push_back(std::make_unique<Entity>(name, true, classId));
    return createdEntities.back().get();
}

// The classes are process-wide: built once, with the script API's own areas.
class ScriptApiTest : public ScriptTest {
protected:
    ScriptApiTest() {
        // Asking the registry itself, and not a local flag, also covers classes that other code in
        // the process has already registered.
        if (ScriptClassRegistry::getInstance().findClass("Entity") == nullptr)
            registerScriptClasses();
        registerScriptFunctions(*host);
    }

    // Scripts refer to an entity by its id, so the global holds a number and not an object.
    void setGlobalId(const char* name, const Entity* entity) {
        lua_pushnumber(state(), entity->getId());
        lua_setglobal(state(), name);
    }
};

// Gives null for an unknown name. Several tests use the result without a check, so the names in
// their cases must be in the table.
const ScriptClassDesc* findDesc(const std::string& name) {
    for (const ScriptClassDesc& desc : getScriptClassTable())
        if (desc.name == name) return &desc;
    return nullptr;
}

TEST(ScriptClassTable, IdsAreUniqueAndParentsComeFirst) {
    const auto table = getScriptClassTable();
    // 31 entity classes with ids of their own, counted below, and two table classes that share id
    // 0.
    ASSERT_EQ(table.size(), 33u);
    std::set<std::string> seenNames;
    std::set<u32> ids;
    std::set<std::string> constructors;
    for (const ScriptClassDesc& desc : table) {
        SCOPED_TRACE(desc.name);
        if (desc.parentName != nullptr) {
            // The class's own name is inserted only after this check, so a parent must stand
            // earlier in the table and a class cannot be its own parent.
            EXPECT_EQ(seenNames.count(desc.parentName), 1u);
        }
        // insert reports false when the name is already there, which is how duplicates show. The
        // ids and constructor names below are checked the same way.
        EXPECT_TRUE(seenNames.insert(desc.name).second);
        if (desc.tableObject) {
            EXPECT_EQ(desc.classId, 0u);
            EXPECT_EQ(desc.parentName, nullptr);
            EXPECT_EQ(desc.constructorName, nullptr);
        } else {
            EXPECT_TRUE(ids.insert(desc.classId).second);
        }
        if (desc.constructorName != nullptr) {
            EXPECT_TRUE(constructors.insert(desc.constructorName).second);
        }
    }
    // Ids 1 to 32 name one entity class each, except 15.
    EXPECT_EQ(ids.size(), 31u);
    EXPECT_EQ(ids.count(15), 0u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 32u);
    EXPECT_EQ(constructors.size(), 14u);
    EXPECT_EQ(std::string(findDesc("NavigationPath")->constructorName), "createNavPath");
}

TEST(ScriptClassTable, AncestorsOfDeepClasses) {
    const struct {
        const char* name;
        std::vector<std::string> ancestors; // nearest first
    } cases[] = {
        {"XMLConfigFile", {"Properties", "Entity"}},
        {"Camera", {"TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"DestructionShape", {"Shape", "TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"FoliageTransformGroup",
         {"TerrainDetailTransformGroup", "TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"NavigationMesh", {"TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"FoliageStateOverlay", {"Overlay", "Entity"}},
        {"Stream", {"Entity"}},
        {"Entity", {}},
        {"IKChain", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ancestors;
        // Climbs from parent to parent until a class has none. Camera gives TransformGroup,
        // ScenegraphNode, Node and Entity; Entity and IKChain stop at once and give an empty list.
        for (const ScriptClassDesc* desc = findDesc(c.name); desc->parentName != nullptr;
             desc = findDesc(desc->parentName))
            ancestors.push_back(desc->parentName);
        EXPECT_EQ(ancestors, c.ancestors);
    }
}

// Every method an area adds belongs to the class that lists it, and no name is in two
// classes, so a subclass never redefines what it inherits.
TEST(ScriptClassTable, AreaMethodsBelongToTheClassesThatListThem) {
    std::map<std::string, std::string> classOfMethod;
    size_t count = 0;
    for (const auto& [className, names] : ownMethods) {
        ASSERT_NE(findDesc(className), nullptr) << className;
        for (const std::string& name : names) {
            // emplace refuses a name that is already mapped, so a method listed under two classes
            // fails here.
            EXPECT_TRUE(classOfMethod.emplace(name, className).second) << name;
            ++count;
        }
    }
    EXPECT_EQ(count, 293u);
    // These names are bound without a Method behind them, so the list must not show them as the
    // method of any class.
    for (const char* name : getMethodNamesWithoutMethod())
        EXPECT_EQ(classOfMethod.count(name), 0u) << name;
    for (const ScriptApiArea& area : getScriptApiAreas()) {
        for (const ScriptApiMethod& entry : area.methods) {
            // Checks one direction, from the areas to the list. A listed method that no area adds
            // shows up in RegistryMatchesTheListOfNames.
            const auto it = classOfMethod.find(entry.method.name);
            ASSERT_NE(it, classOfMethod.end()) << entry.method.name;
            EXPECT_EQ(it->second, entry.className) << entry.method.name;
        }
        for (const ScriptApiConstructor& constructor : area.constructors)
            EXPECT_NE(findDesc(constructor.className), nullptr) << constructor.className;
    }
}

TEST_F(ScriptApiTest, RegistryHoldsEveryClassByNameAndId) {
    const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        SCOPED_TRACE(desc.name);
        const ScriptClass* const scriptClass = registry.findClass(desc.name);
        ASSERT_NE(scriptClass, nullptr);
        EXPECT_EQ(scriptClass->getClassId(), desc.classId);
        if (desc.parentName != nullptr) {
            ASSERT_NE(scriptClass->getParent(), nullptr);
            EXPECT_STREQ(scriptClass->getParent()->getName(), desc.parentName);
            EXPECT_TRUE(scriptClass->getParent()->getHasSubclasses());
        } else {
            EXPECT_EQ(scriptClass->getParent(), nullptr);
        }
        // Table classes are left out because they share id 0, and a lookup by that id can give
        // only one of them.
        if (!desc.tableObject) {
            EXPECT_EQ(registry.findClassById(desc.classId), scriptClass);
        }
    }
    EXPECT_STREQ(registry.findClassById(0)->getName(), "IKChain"); // the first of id 0
    EXPECT_EQ(registry.findClassById(15), nullptr);
    // Being an entity class does not imply that scripts can create it: Properties has no create
    // function, Stream has one.
    EXPECT_EQ(registry.findClass("Properties")->getCreateFunction(), nullptr);
    EXPECT_NE(registry.findClass("Stream")->getCreateFunction(), nullptr);
}

TEST_F(ScriptApiTest, ClassesHoldTheMethodsOfAllTheirAncestors) {
    const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    const struct {
        const char* className;
        std::vector<const char*> held;
        std::vector<const char*> notHeld;
    } cases[] = {
        {"Entity", {"getClassName", "delete"}, {"getXMLInt", "saveXMLFile", "streamWriteBool"}},
        {"Properties", {"getClassName", "getXMLInt"}, {"saveXMLFile"}},
        {"XMLConfigFile", {"getClassName", "getXMLInt", "hasXMLProperty", "saveXMLFile"}, {}},
        {"Stream", {"getHasClassId", "streamWriteBool"}, {"getXMLInt"}},
        {"Camera", {"getClassId", "delete"}, {"getXMLInt", "streamWriteBool"}},
        {"FoliageTransformGroup", {"getClassName"}, {"saveXMLFile"}},
        {"IKChain", {}, {"getClassName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const ScriptClass* const scriptClass = registry.findClass(c.className);
        for (const char* name : c.held)
            EXPECT_NE(scriptClass->findMethod(name), nullptr) << name;
        for (const char* name : c.notHeld)
            EXPECT_EQ(scriptClass->findMethod(name), nullptr) << name;
    }
}

// A subclass runs its parent's very Method for every name the parent holds.
TEST_F(ScriptApiTest, EveryClassHoldsItsParentsMethodsUnchanged) {
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        if (desc.parentName == nullptr) continue;
        const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
        const ScriptClass* const scriptClass = registry.findClass(desc.name);
        // Looking one level up is enough. Each parent that has a parent itself is compared with it
        // in its own turn, so the whole chain is covered.
        for (const auto& [name, method] : registry.findClass(desc.parentName)->getMethods()) {
            const Method* const held = scriptClass->findMethod(name);
            ASSERT_NE(held, nullptr) << desc.name << " lacks " << name;
            // Compares what the two Methods do and take, not their addresses.
            EXPECT_EQ(held->body, method.body) << desc.name << " " << name;
            EXPECT_EQ(held->numArgs, method.numArgs) << desc.name << " " << name;
            EXPECT_EQ(held->numResults, method.numResults) << desc.name << " " << name;
        }
    }
}

TEST_F(ScriptApiTest, MethodsReachObjectsOfEveryClassThatHoldsThem) {
    setGlobalId("camera", makeEntity("camera", 20));
    setGlobalId("overlay", makeEntity("overlay", 5));
    EXPECT_EQ(eval("getClassName(camera)"), "Camera");
    // An id passed as text is accepted like the number.
    EXPECT_EQ(eval("getClassName(tostring(overlay))"), "Overlay");
    // Classes without the method: nothing, and nothing logged.
    EXPECT_EQ(eval("select('#', getXMLInt(camera, 'a'))"), "0");
    EXPECT_EQ(eval("select('#', streamWriteBool(overlay, true))"), "0");
    EXPECT_EQ(eval("select('#', removeChildAt(camera, 0))"), "0");
    EXPECT_EQ(eval("select('#', setInheritTransform(camera, true))"), "0");
    EXPECT_EQ(takeLog(), "");
}

// The constant tables are hidden from the debugger's view of the globals.
TEST_F(ScriptApiTest, ConstantTablesAreHiddenGlobals) {
    for (const char* name : {"Network", "Upnp", "ClassIds", "FileAccess"}) {
        EXPECT_EQ(eval(std::string("type(") + name + ")"), "table") << name;
        EXPECT_EQ(host->getHiddenGlobals().count(name), 1u) << name;
    }
}

// The registry as scripts meet it, written in the records of ScriptNames.txt.
class RegistryDump {
public:
    RegistryDump(LuaScriptSystem& host, LuaScriptSystem& bareHost)
        : host(host), L(host.getState()), bare(bareHost.getState()) {
        // The globals have to be read first: they fill methodGlobals, constructorOf and
        // tableFields, from which readClasses completes its records. The bare state is used only
        // while the globals are read, so its host may be deleted once the dump is built.
        readGlobals();
        readClasses();
    }

    std::set<std::string> records;
    std::vector<std::string> faults; // names bound to nothing that works

private:
    // Turns type codes into the words of the list: codes 1 and 4 give "integer, string", no codes
    // give "none". A code past the end of the words is written as its number, so it shows up as a
    // difference instead of reading outside the array.
    static std::string typeWords(const u32* codes, u32 count) {
        static const char* const words[] = {"any value",
                                            "integer",
                                            "boolean",
                                            "float",
                                            "string",
                                            "string (freed after the push)",
                                            "pointer",
                                            "reference",
                                            "array",
                                            "array (freed after the push)"};
        if (count == 0) return "none";
        std::string text;
        for (u32 i = 0; i < count; ++i) {
            if (i != 0) text += ", ";
            text += codes[i] < std::size(words) ? words[codes[i]] : "code " + std::to_string(codes[i]);
        }
        return text;
    }
    // Writes the five fields in the order of the list. A Method getJointCount of a table class
    // TestRope without arguments and with result code 1 becomes "table method | TestRope |
    // getJointCount | none | integer".
    static std::string methodRecord(const char* kind, const std::string& owner, const Method& m) {
        return std::string(kind) + " | " + owner + " | " + m.name + " | " +
               typeWords(m.argTypes, m.numArgs) + " | " + typeWords(m.resultTypes, m.numResults);
    }

    // A global of the bare host, one that the registration did not replace.
    bool isBareGlobal(const char* name, int index) const {
        lua_getfield(bare, LUA_GLOBALSINDEX, name);
        // Values count as the same when their types agree and, for C functions, when the function
        // pointer agrees too. Pushing on the bare state does not move the other stack, so a
        // relative index stays right. Names that begin with "BK_" are never taken as bare and so
        // always reach the records.
        const bool same = lua_type(bare, -1) == lua_type(L, index) &&
                          (!lua_iscfunction(L, index) ||
                           lua_tocfunction(bare, -1) == lua_tocfunction(L, index)) &&
                          std::string_view(name).substr(0, 3) != "BK_";
        // Has to be read before the pop, while the value is still on the stack.
        const bool present = !lua_isnil(bare, -1);
        lua_pop(bare, 1);
        return present && same;
    }

    std::string valueText(int index) const {
        // Booleans come first because lua_tostring gives null for them. For a number it rewrites
        // the stack slot as a string, which is harmless for a value but must not happen to a key
        // during lua_next.
        if (lua_isboolean(L, index)) return lua_toboolean(L, index) ? "true" : "false";
        const char* const text = lua_tostring(L, index);
        return text != nullptr ? text : luaL_typename(L, index);
    }

    void readGlobals() {
        lua_pushnil(L);
        while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
            // The type is tested before lua_tostring touches the key: converting a numeric key in
            // place would confuse the next lua_next.
            if (lua_type(L, -2) == LUA_TSTRING) {
                const std::string name = lua_tostring(L, -2);
                if (!isBareGlobal(name.c_str(), -1)) readGlobal(name);
            }
            // Removes the value and leaves the key, from which lua_next finds the following entry.
            lua_pop(L, 1);
        }
    }

    // Expects the value on top of the stack and leaves it there for readGlobals to pop. Whatever
    // is neither function nor table is recorded as a constant without an owner.
    void readGlobal(const std::string& name) {
        switch (lua_type(L, -1)) {
        case LUA_TFUNCTION: readFunction(name); break;
        case LUA_TTABLE: readTable(name); break;
        default: records.insert("constant | - | " + name + " | " + valueText(-1)); break;
        }
    }

    void readFunction(const std::string& name) {
        // Many globals share a few entry functions. The function pointer tells the kind of global,
        // and the binding in its first upvalue tells what this particular one leads to.
        const lua_CFunction entry = lua_tocfunction(L, -1);
        lua_getupvalue(L, -1, 1);
        const auto* const binding =
            static_cast<const LuaScriptSystem::EntryBinding*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        if (entry == &LuaScriptSystem::globalEntry && binding != nullptr) {
            const Method* const method = host.findFunction(name);
            // The host's own lookup and the binding must agree on the same Method, and that needs
            // a body to run.
            if (method == nullptr || method != binding->method || method->body == nullptr)
                faults.push_back(name);
            else
                records.insert(methodRecord("global", "-", *method));
        } else if (entry == &LuaScriptSystem::methodEntry && binding != nullptr) {
            // Only the name is noted here. The full record is written in readClasses, once the
            // class that holds the method is known.
            methodGlobals.insert(name);
            if (binding->name != name) faults.push_back(name);
        } else if (entry == &LuaScriptSystem::createEntry && binding != nullptr) {
            // For a constructor the binding holds the class name while the global has a name of
            // its own, as with NavigationPath and createNavPath.
            const ScriptClass* const scriptClass =
                ScriptClassRegistry::getInstance().findClass(binding->name);
            if (scriptClass == nullptr || scriptClass->getCreateFunction() == nullptr)
                faults.push_back(name);
            constructorOf[binding->name] = name;
            records.insert("constructor | " + binding->name + " | " + name + " | - | -");
        } else {
            faults.push_back(name); // bound to no entry stub
        }
    }

    void readTable(const std::string& name) {
        lua_getfield(L, -1, "new");
        // A table whose "new" is the create entry is a table class; any other table is taken as a
        // set of constants. A missing "new" reads as nil, which gives no C function and so does
        // not match.
        const bool tableClass = lua_tocfunction(L, -1) == &LuaScriptSystem::tableCreateEntry;
        lua_pop(L, 1);
        if (tableClass) constructorOf[name] = "new";
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            const std::string key = lua_tostring(L, -2);
            // Fields of a table class are only collected, to be matched with its methods later.
            // Those of a constant table become records at once.
            if (tableClass)
                tableFields[name].insert(key);
            else
                records.insert("constant | " + name + " | " + key + " | " + valueText(-1));
            lua_pop(L, 1);
        }
    }

    // The classes by id, and the table classes (which share id 0) by their tables' names.
    std::set<const ScriptClass*> registeredClasses() const {
        const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
        std::set<const ScriptClass*> classes;
        // Tries the whole id range rather than the class table, so a class that is registered but
        // not listed is found too. Ids without a class give null and are skipped.
        for (u32 id = 1; id <= 0xFFFF; ++id)
            if (const ScriptClass* const scriptClass = registry.findClassById(id))
                classes.insert(scriptClass);
        // Table classes are reached through this host's globals. Those that other tests leave in
        // the process-wide registry, such as TestRope, have no table here and stay out of the
        // dump.
        for (const auto& [name, constructor] : constructorOf)
            if (constructor == "new") classes.insert(registry.findClass(name));
        return classes;
    }

    void readClasses() {
        for (const ScriptClass* const scriptClass : registeredClasses()) {
            const std::string name = scriptClass->getName();
            const ScriptClass* const parent = scriptClass->getParent();
            const auto constructor = constructorOf.find(name);
            records.insert("class | " + name + " | " + std::to_string(scriptClass->getClassId()) +
                           " | " + (parent != nullptr ? parent->getName() : "-") + " | " +
                           (constructor != constructorOf.end() ? constructor->second : "-"));
            const bool tableClass = scriptClass->getClassId() == 0;
            for (const auto& [methodName, method] : scriptClass->getMethods()) {
                // A class also holds what it inherits, so a method that the parent has is skipped
                // and recorded once, at the class that introduces it.
                if (parent != nullptr && parent->findMethod(methodName) != nullptr) continue;
                records.insert(methodRecord(tableClass ? "table method" : "method", name, method));
                // A table method must be a field of its class's table, an entity method must have
                // a global. Erasing that global marks it as claimed, so whatever is left after the
                // loop has no class behind it; a name held by two unrelated classes would be
                // reported as a fault at the second.
                const bool bound = tableClass ? tableFields[name].count(method.name) == 1
                                              : methodGlobals.erase(method.name) == 1;
                if (!bound || method.body == nullptr) faults.push_back(method.name);
            }
        }
        // Method globals that no class holds a Method for.
        for (const std::string& name : methodGlobals)
            records.insert("method name | - | " + name + " | - | -");
    }

    LuaScriptSystem& host;
    lua_State* L;
    lua_State* bare;
    std::set<std::string> methodGlobals;
    std::map<std::string, std::string> constructorOf;
    std::map<std::string, std::set<std::string>> tableFields;
};

// The list marks each global function as the engine's or the application shell's; the
// registry does not tell them apart.
std::set<std::string> goldenRecords() {
    std::set<std::string> records;
    for (const std::string& line : readNameList()) {
        std::vector<std::string> fields = splitRecord(line);
        // The owner field is blanked to "-" because RegistryDump writes "-" for every global
        // function; otherwise none of them would match.
        if (fields[0] == "global") fields[1] = "-";
        std::string record = fields[0];
        for (size_t i = 1; i < fields.size(); ++i)
            record += " | " + fields[i];
        records.insert(record);
    }
    return records;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST_F(ScriptApiTest, RegistryMatchesTheListOfNames) {
    LuaScriptSystem* bare = nullptr;
    // This host gets no script functions, so its globals show what is there before registration
    // and can be subtracted from the dump.
    startScriptSystem(&bare);
    const RegistryDump dump(*host, *bare);
    delete bare;
    const std::set<std::string> golden = goldenRecords();
    // Stops early when the list could not be read; otherwise the whole registry would be printed
    // as not listed.
    ASSERT_GT(golden.size(), 500u);
    std::vector<std::string> missing, extra;
    // set_difference needs both ranges sorted the same way, which the two sets guarantee. It runs
    // once in each direction to tell missing records from extra ones.
    std::ranges::set_difference(golden, dump.records, std::back_inserter(missing));
    std::ranges::set_difference(dump.records, golden, std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "Listed, not registered:\n" << joinLines(missing);
    EXPECT_TRUE(extra.empty()) << "Registered, not listed:\n" << joinLines(extra);
    // Every name reaches a Method with a body, or a class that creates objects.
    EXPECT_TRUE(dump.faults.empty()) << "Bound to nothing that works:\n" << joinLines(dump.faults);
}

TEST_F(ScriptApiTest, ConstructorsCreateObjectsOfTheirClass) {
    EXPECT_EQ(eval("getClassName(createStream())"), "Stream");
    // Surplus arguments do no harm, and the result is still an id above 0.
    EXPECT_EQ(eval("createStream('ignored', 5, {}) > 0"), "true");
    EXPECT_EQ(takeLog(), "");
}

// Methods whose results the function tables promise for objects of any class: an object
// that is no shape has no geometry and no triangles, one that is no audio source no sample.
TEST_F(ScriptApiTest, ShapeAndAudioSourceGettersAnswerEveryObject) {
    // The helper puts the number of results in front, so a trailing nil is not lost: 0 and nil
    // become "2 0 nil", a single 0 becomes "1 0". The extra parentheses around select cut its
    // answer to one value.
    ASSERT_TRUE(run("function results(...) local t = {select('#', ...)} "
                    "for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end "
                    "return table.concat(t, ' ') end"));
    setGlobalId("sample", makeEntity("sample", 10));
    setGlobalId("light", makeEntity("light", 21));
    // These are Lua expressions, evaluated anew for every call below. The first three create an
    // object each time, the last two name globals that hold ids.
    const char* const objects[] = {"createTransformGroup('group')", "createCamera('c', 60, 1, 9)",
                                   "createStream()", "sample", "light"};
    const struct {
        const char* call;
        const char* results;
    } cases[] = {
        {"getGeometry", "1 0"},
        {"getTriangles", "2 0 nil"},
        {"getAudioSourceSample", "1 0"},
    };
    for (const char* object : objects)
        for (const auto& c : cases)
            EXPECT_EQ(eval(std::string("results(") + c.call + "(" + object + "))"), c.results)
                << c.call << " of " << object;
    EXPECT_EQ(takeLog(), "");
}

// Counts its destructor calls in a static, which lets a test see that the collector deletes each
// object exactly once. The count lasts for the process, so a test that reads it sets it to 0
// first.
struct TestChain : ScriptTableObject {
    explicit TestChain(i32 joints) : joints(joints) {}
    ~TestChain() override { ++deleted; }
    i32 joints;
    static inline int deleted = 0;
};
void* createChain(ScriptCallFrame* frame) {
    // Answering null makes "new" return nothing to the script, which the tests use with
    // TestChain:new('x').
    if (frame->args[0].type != ScriptTypeFloat) return nullptr;
    // The object travels as a void pointer, so it is converted to ScriptTableObject first and the
    // bodies convert back by the same step. Skipping the base on one side could give a wrong
    // address.
    return static_cast<ScriptTableObject*>(new TestChain(static_cast<i32>(frame->args[0].number)));
}
void chainJointsBody(void* object, ScriptCallFrame* frame) {
    frame->results[0].setInt(
        static_cast<TestChain*>(static_cast<ScriptTableObject*>(object))->joints);
}

TEST_F(ScriptApiTest, TableObjectsAreDeletedOnceWhenCollected) {
    // The class stays in the process-wide registry and is registered once, but the table belongs
    // to the host and has to be built for every test.
    if (ScriptClassRegistry::getInstance().findClass("TestChain") == nullptr) {
        ScriptClass* const chain = new ScriptClass("TestChain", 0, createChain, nullptr);
        chain->addMethod(Method("getJointCount", chainJointsBody, {}, {1}));
        ScriptClassRegistry::getInstance().registerClass(chain);
    }
    host->registerTable("TestChain", &LuaScriptSystem::tableCreateEntry,
                        &LuaScriptSystem::tableObjectGc);
    host->pushGlobal("TestChain");
    // The entry is pushed above the class table, setfield takes it off as it stores it, and the
    // pop then removes the table, so the stack ends as it began.
    host->pushEntry(&LuaScriptSystem::tableMethodEntry, "getJointCount");
    lua_setfield(state(), -2, "getJointCount");
    lua_pop(state(), 1);

    TestChain::deleted = 0;
    ASSERT_TRUE(run("a = TestChain:new(3) b = TestChain:new(4)"));
    EXPECT_EQ(eval("a ~= b"), "true");
    EXPECT_EQ(eval("a:getJointCount() .. ',' .. b:getJointCount()"), "3,4");
    EXPECT_EQ(eval("select('#', TestChain:new('x'))"), "0");
    // A foreign userdata in the class metatable holds nothing to delete.
    ASSERT_TRUE(run("debug.setmetatable(newproxy(), debug.getmetatable(a))"));
    run("a = nil");
    // A full collection also runs the finalizers, so the count can be read straight afterwards. It
    // is 1 for a, while b is still referenced and keeps working.
    lua_gc(state(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(TestChain::deleted, 1);
    EXPECT_EQ(eval("b:getJointCount()"), "4");
    run("b = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    // Two in all: b has now been deleted, and a was not deleted a second time.
    EXPECT_EQ(TestChain::deleted, 2);
    EXPECT_EQ(takeLog(), "");
}

// Gives the negative count, so the sign of a result shows which class's body ran.
void knotJointsBody(void* object, ScriptCallFrame* frame) {
    frame->results[0].setInt(
        -static_cast<TestChain*>(static_cast<ScriptTableObject*>(object))->joints);
}

// Table methods bound with their class (pushTableMethod) dispatch on the object's class
// like any other: the class's own objects, those of another class, and values that are no
// object of any class.
TEST_F(ScriptApiTest, TableMethodsDispatchOnTheObjectsClass) {
    const struct {
        const char* name;
        ScriptNativeFunction body;
    } classes[] = {{"TestRope", chainJointsBody}, {"TestKnot", knotJointsBody}};
    for (const auto& c : classes) {
        // As with TestChain, the class is registered once per process and its table once per host.
        if (ScriptClassRegistry::getInstance().findClass(c.name) == nullptr) {
            ScriptClass* const scriptClass = new ScriptClass(c.name, 0, createChain, nullptr);
            scriptClass->addMethod(Method("getJointCount", c.body, {}, {1}));
            ScriptClassRegistry::getInstance().registerClass(scriptClass);
        }
        host->registerTable(c.name, &LuaScriptSystem::tableCreateEntry,
                            &LuaScriptSystem::tableObjectGc);
        host->pushGlobal(c.name);
        // Binds the method together with the class name, where the test before this one pushes an
        // entry with the method name alone.
        host->pushTableMethod(c.name, "getJointCount");
        lua_setfield(state(), -2, "getJointCount");
        lua_pop(state(), 1);
    }
    // f is taken out of TestRope's table and later called on a knot, and dressed is a userdata
    // that has TestRope's metatable but no object in it.
    ASSERT_TRUE(run("rope = TestRope:new(3) knot = TestKnot:new(5) f = TestRope.getJointCount "
                    "dressed = newproxy() debug.setmetatable(dressed, debug.getmetatable(rope))"));
    // f(knot) gives -5 and not 5: the class of the object chooses the body, not the table the
    // function came from. Surplus arguments are ignored, and values without an object behind them
    // give no result at all.
    const std::pair<const char*, const char*> calls[] = {
        {"rope:getJointCount()", "3"},
        {"f(rope, 1, 'extra')", "3"},
        {"knot:getJointCount()", "-5"},
        {"f(knot)", "-5"},
        {"select('#', f())", "0"},
        {"select('#', f(7))", "0"},
        {"select('#', f({}))", "0"},
        {"select('#', f(dressed))", "0"},
    };
    for (const auto& [code, expected] : calls)
        EXPECT_EQ(eval(code), expected) << code;
    run("rope = nil knot = nil dressed = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    // The log must hold exactly three such lines although four of the calls return nothing, so a
    // change in which refusals are logged shows up here.
    EXPECT_EQ(takeLog(), "Lua: No meta table\nLua: No meta table\nLua: No meta table\n");
}

TEST_F(ScriptApiTest, ConstantTablesHoldExactlyTheirKeys) {
    const struct {
        const ScriptConstantTable& table;
        size_t size;
    } tables[] = {{networkConstants, 12},
                  {upnpConstants, 3},
                  {classIdConstants, 14},
                  {fileAccessConstants, 2}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table.name);
        const std::string name = t.table.name;
        EXPECT_EQ(t.table.constants.size(), t.size);
        for (const ScriptConstant& constant : t.table.constants)
            EXPECT_EQ(eval(name + "." + constant.key), std::to_string(constant.value));
        // Counting with pairs is needed because the # operator does not count named keys. Together
        // with the value check above, an equal count means that the Lua table holds no key beyond
        // the listed ones.
        EXPECT_EQ(eval("(function() local n = 0 for _ in pairs(" + name +
                       ") do n = n + 1 end return n end)()"),
                  std::to_string(t.size));
        EXPECT_EQ(eval(name + ".NO_SUCH_KEY"), "nil");
    }
    EXPECT_EQ(eval("Network.TYPE_APPLICATION_UNCONNECTED"), "26");
    EXPECT_EQ(eval("Upnp.ADD_PORT_CONFLICT"), "2");
    EXPECT_EQ(eval("FileAccess.READ"), "1");
}

// Each ClassIds value is the id of the class that its key names.
TEST(ScriptConstantTables, ClassIdsAreTheClassTablesIds) {
    // Written out by hand because a key does not always follow from the class name: LIGHT_SOURCE
    // stands for Light.
    const std::map<std::string, std::string> classOfKey = {
        {"OVERLAY", "Overlay"},
        {"IMAGE_OVERLAY", "ImageOverlay"},
        {"VIDEO_OVERLAY", "VideoOverlay"},
        {"PARTICLE_SYSTEM", "ParticleSystem"},
        {"PRECIPITATION", "Precipitation"},
        {"TERRAIN_TRANSFORM_GROUP", "TerrainTransformGroup"},
        {"FOLIAGE_TRANSFORM_GROUP", "FoliageTransformGroup"},
        {"TERRAIN_DETAIL_TRANSFORM_GROUP", "TerrainDetailTransformGroup"},
        {"AUDIO_SOURCE", "AudioSource"},
        {"CAMERA", "Camera"},
        {"LIGHT_SOURCE", "Light"},
        {"SHAPE", "Shape"},
        {"DESTRUCTION_SHAPE", "DestructionShape"},
        {"TRANSFORM_GROUP", "TransformGroup"},
    };
    // With equal sizes and every key found below, a constant that is added or dropped without a
    // matching change to this map fails the test.
    ASSERT_EQ(classIdConstants.constants.size(), classOfKey.size());
    for (const ScriptConstant& constant : classIdConstants.constants) {
        const auto it = classOfKey.find(constant.key);
        ASSERT_NE(it, classOfKey.end()) << constant.key;
        EXPECT_EQ(constant.value, findDesc(it->second)->classId) << constant.key;
    }
}

} // namespace
