/*
 * Drives the Lua binding layer from script code and checks what crosses it: how arguments reach a
 * C++ body, how results come back, and how a call finds its entity, class or table object. Small
 * bodies record the frame they were given or return a value planted beforehand, so a test can run
 * a script line and then look at these namespace-level variables, the Lua registry or the log. The
 * classes are registered once per process, while the fixture registers functions and tables with
 * its host for each test. The namespace-level variables outlive a test, so whatever relies on them
 * has to set or clear them first.
 */
#include "ScriptTestFixture.h"

#include "base/core/Entity.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"

#include <memory>
#include <vector>

namespace {

constexpr u32 BaseClassId = 9001;
constexpr u32 DerivedClassId = 9002;
constexpr u32 NoCreateClassId = 9003;
// Given to an entity but to no class, so finding the entity succeeds and finding its class then
// fails.
constexpr u32 UnregisteredClassId = 9999;

// The class id passed in decides which registered class a method call on this entity looks in.
struct TestEntity : Entity {
    explicit TestEntity(u32 classId) : Entity("test", true, classId) {}
    i32 value = 0;
};

// Owns what createDerived makes. Popping an element destroys the entity while its id may still sit
// in a Lua variable.
std::vector<std::unique_ptr<TestEntity>> createdEntities;

// An object that the Lua side owns once it has been handed over: boxGc deletes it, and the
// destructor counts, so a test can tell how many boxes were freed.
struct Box {
    explicit Box(i32 size) : size(size) {}
    virtual ~Box() { ++deleted; }
    i32 size;
    // Shared by the whole process, so a test that compares it sets it to zero first.
    static inline int deleted = 0;
};
// Handed out for a string argument to TestBox:new, so that two Lua calls can receive the same C++
// address.
Box* sharedBox = nullptr;

// What the last probe body saw; table references it was given are taken into keptHolder.
ScriptCallFrame seen;
// Holds its own copy of the characters, so the text can be compared after the call has ended.
std::string seenText;
i32* keptHolder = nullptr;
// Copied into the first result by resultBody; set it before running the script.
ScriptValue nextResult;
// Only its address matters, as a pointer that can be recognised when it comes back.
int marker;

// Keeps a copy of the frame for the test to inspect. Taking the reference keeps the table's
// registry slot alive after the call, and the fixture's destructor then has to release it. Only
// one holder is remembered, so a test that passed tables twice would lose the first.
void probeBody(void*, ScriptCallFrame* frame) {
    seen = *frame;
    if (frame->args[0].type == ScriptTypeString) seenText = frame->args[0].string;
    if (frame->args[0].type == ScriptTypeReference) keptHolder = frame->args[0].takeReference();
}
void ignoreBody(void*, ScriptCallFrame*) {}
void resultBody(void*, ScriptCallFrame* frame) {
    frame->results[0] = nextResult;
}
void pointerBody(void*, ScriptCallFrame* frame) {
    frame->results[0].setPointer(&marker);
}
// No type check is made on the way down to TestEntity, so this body may only be registered for
// classes whose entities are TestEntity objects.
void getValueBody(void* object, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<TestEntity*>(static_cast<Entity*>(object))->value);
}
// Reads intValue without testing the type, relying on the declared code 1 to turn a Lua number
// into an integer: 41.6 is stored as 42.
void setValueBody(void* object, ScriptCallFrame* frame) {
    static_cast<TestEntity*>(static_cast<Entity*>(object))->value = frame->args[0].intValue;
}
// The vector keeps ownership; the script ends up with the entity's id and not with the pointer.
void* createDerived(ScriptCallFrame*) {
    createdEntities.push_back(std::make_unique<TestEntity>(DerivedClassId));
    return createdEntities.back().get();
}
// Chooses by argument type: a string gives the shared box, a number arrives as a float and sizes a
// new one, and anything else gives null, which the script sees as no result at all.
void* createBox(ScriptCallFrame* frame) {
    if (frame->args[0].type == ScriptTypeString) return sharedBox; // "shared"
    if (frame->args[0].type != ScriptTypeFloat) return nullptr;
    return new Box(static_cast<i32>(frame->args[0].floatValue));
}
void boxSizeBody(void* object, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<Box*>(object)->size);
}
// Finalizer for TestBox userdata. A value without an object block is left alone, and clearing the
// pointer after the delete means a second run would only delete null.
int boxGc(lua_State* L) {
    LuaScriptSystem::ObjectBlock* const block = LuaScriptSystem::toObjectBlock(L, 1);
    if (block == nullptr) return 0;
    delete static_cast<Box*>(block->object);
    block->object = nullptr;
    return 0;
}

// Once per process: the registry lives until exit.
void registerTestClasses() {
    // The fixture's constructor comes here for each test, and a second round would only build
    // classes whose names are already taken.
    static bool done = false;
    if (done) return;
    done = true;
    ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    ScriptClass* const base = new ScriptClass("TestBase", BaseClassId, nullptr, nullptr);
    base->addMethod(Method("getTestValue", getValueBody, {}, {1}));
    base->addMethod(Method("setTestValue", setValueBody, {1}));
    registry.registerClass(base);
    // The constructor copies the methods that base has at this moment, so both value methods must
    // be added before this line.
    ScriptClass* const derived =
        new ScriptClass("TestDerived", DerivedClassId, createDerived, base);
    derived->addMethod(Method("derivedOnly", resultBody, {}, {0}));
    registry.registerClass(derived);
    // Comes after the copy on purpose: TestBase has lateBase and TestDerived does not, which the
    // inheritance test relies on.
    base->addMethod(Method("lateBase", resultBody, {}, {0}));
    registry.registerClass(new ScriptClass("TestNoCreate", NoCreateClassId, nullptr, nullptr));
    // The name must equal that of the Lua table the fixture registers, because table methods find
    // their class by name.
    ScriptClass* const box = new ScriptClass("TestBox", 0, createBox, nullptr);
    box->addMethod(Method("getSize", boxSizeBody, {}, {1}));
    registry.registerClass(box);
}

class BindingTest : public ScriptTest {
protected:
    BindingTest() {
        registerTestClasses();
        // The ten probes share one body and differ only in the declared argument code, so a test
        // picks a conversion by picking a name.
        for (u32 code = 0; code <= 9; ++code)
            host->registerFunction(&LuaScriptSystem::globalEntry,
                                   Method(probeNames[code], probeBody, {code}));
        host->registerFunction(&LuaScriptSystem::globalEntry,
                               Method("probeTwo", probeBody, {3, 3}));
        host->registerFunction(&LuaScriptSystem::globalEntry, Method("ignore", ignoreBody, {0}));
        host->registerFunction(&LuaScriptSystem::globalEntry,
                               Method("resultOf", resultBody, {}, {0}));
        host->registerFunction(&LuaScriptSystem::globalEntry,
                               Method("threeResults", ignoreBody, {}, {1, 1, 1}));
        host->registerFunction(&LuaScriptSystem::globalEntry,
                               Method("makePointer", pointerBody, {}, {6}));
        // These carry a name and no body. The body is found at the call, from the class of the
        // entity named by the first argument, so one global can serve several classes.
        for (const char* name : {"getTestValue", "setTestValue", "derivedOnly", "lateBase"})
            host->registerCFunction(&LuaScriptSystem::methodEntry, name);
        // The last argument names the class to create. It is looked up at the call, so registering
        // NoSuchClass logs nothing yet.
        host->registerCFunction(&LuaScriptSystem::createEntry, "createTestDerived", "TestDerived");
        host->registerCFunction(&LuaScriptSystem::createEntry, "createNoCreate", "TestNoCreate");
        host->registerCFunction(&LuaScriptSystem::createEntry, "createUnknown", "NoSuchClass");
        host->registerTable("TestBox", &LuaScriptSystem::tableCreateEntry, boxGc);
        addTableMethod("TestBox", "getSize");
        // Turns a result into text that eval can compare: {7, 8} becomes table:7,8, while a
        // userdata gives only its type because its address is not predictable.
        run("function describe(v)\n"
            "  local t = type(v)\n"
            "  if t == 'table' then return 'table:' .. table.concat(v, ',') end\n"
            "  if t == 'userdata' then return t end\n"
            "  return tostring(v)\n"
            "end");
        seen.clear();
        keptHolder = nullptr;
    }
    // Runs before the base fixture is torn down, so the reference taken by probeBody is released
    // while the host can still be used.
    ~BindingTest() override {
        if (keptHolder != nullptr) host->releaseReference(keptHolder);
    }

    // The table must already exist as a global. The entry is stored under the same name that it
    // later looks up in the class, and the stack is left as it was.
    void addTableMethod(const char* table, const char* name) {
        host->pushGlobal(table);
        host->pushEntry(&LuaScriptSystem::tableMethodEntry, name);
        lua_setfield(state(), -2, name);
        lua_pop(state(), 1);
    }

    // Tables held by registry references (freed references leave numbers behind).
    int registrySize() {
        int count = 0;
        lua_pushnil(state());
        // lua_next replaces the key on top with the next key and its value, so only the value is
        // popped below and the key stays for the next round.
        while (lua_next(state(), LUA_REGISTRYINDEX) != 0) {
            if (lua_type(state(), -2) == LUA_TNUMBER && lua_istable(state(), -1)) ++count;
            lua_pop(state(), 1);
        }
        return count;
    }

    static constexpr const char* probeNames[] = {"probe0", "probe1", "probe2", "probe3", "probe4",
                                                 "probe5", "probe6", "probe7", "probe8", "probe9"};
};

TEST_F(BindingTest, ArgumentsConvertByLuaKindAndDeclaredCode) {
    run("someTable = {}");
    // The Lua kind of the value comes first and the declared code refines it: '5' stays a string
    // under code 1, while a number becomes an integer under code 1 and a float under 0, 3, 4, 5
    // and 8. Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    const struct {
        u32 code;
        const char* argument;
        i16 type;
        f64 number; // integers and floats: the exact value; booleans: 0 or 1
        const char* text = nullptr;
    } cases[] = {
        {1, "2.5", ScriptTypeInteger, 2},
        {1, "3.5", ScriptTypeInteger, 4},
        {1, "-2.5", ScriptTypeInteger, -2},
        {1, "2.7", ScriptTypeInteger, 3},
        {1, "-2.7", ScriptTypeInteger, -3},
        {1, "4294967295", ScriptTypeInteger, 4294967295.0},
        {1, "'5'", ScriptTypeString, 0, "5"},
        {1, "nil", ScriptTypeNone, 0},
        {3, "2.5", ScriptTypeFloat, 2.5},
        {3, "16777217", ScriptTypeFloat, 16777217.0},
        {0, "4294967295", ScriptTypeFloat, 4294967295.0},
        {4, "5", ScriptTypeFloat, 5},
        {2, "true", ScriptTypeBoolean, 1},
        {2, "false", ScriptTypeBoolean, 0},
        {0, "'text'", ScriptTypeString, 0, "text"},
        {6, "makePointer()", ScriptTypePointer, 0},
        {5, "1.5", ScriptTypeFloat, 1.5},
        {8, "1.5", ScriptTypeFloat, 1.5},
        {9, "true", ScriptTypeBoolean, 1},
        {7, "someTable", ScriptTypeReference, 0},
        {0, "nil", ScriptTypeNone, 0},
        {0, "print", ScriptTypeNone, 0},
        {0, "newproxy()", ScriptTypeNone, 0},
        {0, "coroutine.create(function() end)", ScriptTypeNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(probeNames[c.code]) + "(" + c.argument + ")");
        // Without this, a probe whose body did not run would be judged by the values of the case
        // before.
        seen.clear();
        ASSERT_TRUE(run(std::string(probeNames[c.code]) + "(" + c.argument + ")"));
        const ScriptValue& slot = seen.args[0];
        ASSERT_EQ(slot.type, c.type);
        switch (c.type) {
        case ScriptTypeInteger:
            // 4294967295 read as signed 32 bits is -1, while number still holds the full value.
            EXPECT_EQ(slot.intValue, static_cast<i32>(static_cast<u32>(c.number)));
            EXPECT_EQ(slot.number, c.number);
            break;
        case ScriptTypeFloat:
            // 16777217 does not fit a 32-bit float and becomes 16777216 here, which is why the
            // exact value is checked separately.
            EXPECT_EQ(slot.floatValue, static_cast<f32>(c.number));
            EXPECT_EQ(slot.number, c.number);
            // This has to come from the exact number: as a float, 4294967295 would round up to
            // 4294967296, outside the range of u32.
            EXPECT_EQ(slot.getUInt(), static_cast<u32>(c.number));
            break;
        case ScriptTypeBoolean:
            EXPECT_EQ(slot.boolValue, c.number != 0);
            break;
        case ScriptTypeString:
            EXPECT_EQ(seenText, c.text);
            break;
        case ScriptTypePointer:
            EXPECT_EQ(slot.pointer, &marker);
            break;
        case ScriptTypeReference: {
            ASSERT_NE(keptHolder, nullptr);
            // The holder contains a registry index. Fetching the table through it and comparing
            // raw proves that it is the same table and not one with equal content.
            lua_rawgeti(state(), LUA_REGISTRYINDEX, *keptHolder);
            lua_getglobal(state(), "someTable");
            EXPECT_TRUE(lua_rawequal(state(), -1, -2));
            lua_pop(state(), 2);
            break;
        }
        default:
            break;
        }
    }
}

TEST_F(BindingTest, TheSameTableTwiceGivesTwoReferences) {
    // Static because the body below is a lambda turned into a function pointer, which cannot
    // capture locals.
    static i32 references[2];
    host->registerFunction(&LuaScriptSystem::globalEntry,
                           Method("pair",
                                  [](void*, ScriptCallFrame* frame) {
                                      for (int i = 0; i < 2; ++i)
                                          references[i] = frame->args[i].type == ScriptTypeReference
                                                              ? *frame->args[i].reference
                                                              : LUA_NOREF;
                                  },
                                  {7, 7}));
    ASSERT_TRUE(run("local t = {} pair(t, t)"));
    EXPECT_NE(references[0], LUA_NOREF);
    EXPECT_NE(references[1], LUA_NOREF);
    // Separate slots let either reference be released without ending the other.
    EXPECT_NE(references[0], references[1]);
}

TEST_F(BindingTest, ExtraArgumentsAreIgnoredAndMissingOnesAreNone) {
    const int before = registrySize();
    // Plants a value, so that the None expected below can only come from the frame of the new
    // call.
    seen.args[2].setInt(5);
    // Two codes are declared, so the tables in positions three and four must not be given registry
    // slots.
    ASSERT_TRUE(run("probeTwo(1, 2, {}, {}, 5)"));
    EXPECT_EQ(seen.args[0].type, ScriptTypeFloat);
    EXPECT_EQ(seen.args[1].type, ScriptTypeFloat);
    EXPECT_EQ(seen.args[2].type, ScriptTypeNone); // cleared, and no reference made
    EXPECT_EQ(registrySize(), before);
    ASSERT_TRUE(run("probeTwo(1)"));
    EXPECT_EQ(seen.args[0].type, ScriptTypeFloat);
    EXPECT_EQ(seen.args[1].type, ScriptTypeNone);
}

// Covers three ways a table stays untaken: a body that ignores it, a class without a create
// function, and a create function that returns null. One slot leaked per call would raise the
// count by 100 or more.
TEST_F(BindingTest, TableArgumentsThatTheBodyDoesNotTakeAreReleased) {
    const int before = registrySize();
    ASSERT_TRUE(run("for i = 1, 100 do ignore({}) end"));
    ASSERT_TRUE(run("for i = 1, 100 do createNoCreate({}, {}) end"));
    ASSERT_TRUE(run("for i = 1, 100 do TestBox:new({}) end"));
    EXPECT_EQ(registrySize(), before);
}

TEST_F(BindingTest, ResultsConvertByTheTypeTheBodyWrote) {
    run("refTable = {7, 8}");
    lua_getglobal(state(), "refTable");
    // luaL_ref pops the table and stores it under a new index. The test owns this reference and
    // releases it itself at the end.
    i32 holder = luaL_ref(state(), LUA_REGISTRYINDEX);
    // The setters in the table are function pointers and cannot capture, so these elements are
    // static and the holder and both builders are passed in as parameters.
    static ScriptValue elements[2];
    elements[0].setInt(1);
    elements[1].setFloat(2.5f);
    ScriptValue value;
    const auto ownedText = [] {
        char* const text = new char[4];
        std::memcpy(text, "own", 4);
        return text;
    };
    // The second element owns a string of its own, so ownership is nested one level below the
    // array.
    const auto ownedArray = [](i16 count) {
        ScriptValue* const array = new ScriptValue[2];
        array[0].setInt(3);
        array[1].setOwnedString(new char[2]{'x', '\0'});
        (void)count;
        return array;
    };
    // A count of 0 still gives an empty table, whereas a null string, a null reference and the
    // unknown type 42 all give nil.
    const struct {
        void (*set)(ScriptValue&, i32*, const decltype(ownedText)&, const decltype(ownedArray)&);
        const char* expected;
    } cases[] = {
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setInt(-5); }, "-5"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setBool(true); }, "true"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setFloat(1.5f); }, "1.5"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setNumber(4294967295.0); }, "4294967295"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setString("abc"); }, "abc"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setString(nullptr); }, "nil"},
        {[](ScriptValue& v, i32*, auto& text, auto&) { v.setOwnedString(text()); }, "own"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setPointer(&marker); }, "userdata"},
        {[](ScriptValue& v, i32* h, auto&, auto&) { v.setReference(h); }, "table:7,8"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setReference(nullptr); }, "nil"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setArray(elements, 2, false); }, "table:1,2.5"},
        {[](ScriptValue& v, i32*, auto&, auto& array) { v.setArray(array(2), 2, true); },
         "table:3,x"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setArray(new ScriptValue[1], 0, true); },
         "table:"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.type = 42; }, "nil"},
        {[](ScriptValue& v, i32*, auto&, auto&) { v.setNone(); }, "nil"},
    };
    for (const auto& c : cases) {
        c.set(value, &holder, ownedText, ownedArray);
        nextResult = value;
        // resultOf is declared with code 0 throughout, so the differing outcomes come from the
        // type the body wrote.
        EXPECT_EQ(eval("describe(resultOf())"), c.expected);
    }
    luaL_unref(state(), LUA_REGISTRYINDEX, holder);
}

TEST_F(BindingTest, ResultCountIsAlwaysTheDeclaredOne) {
    // The body of threeResults writes nothing, so the declared slots come back as nil; ignore
    // declares no results and returns none.
    EXPECT_EQ(eval("select('#', threeResults())"), "3");
    EXPECT_EQ(eval("select(3, threeResults())"), "nil");
    EXPECT_EQ(eval("select('#', ignore())"), "0");
}

TEST_F(BindingTest, EntityMethodsReachTheirObjectsThroughInheritedMethods) {
    ASSERT_TRUE(run("id = createTestDerived()"));
    TestEntity* const entity = createdEntities.back().get();
    EXPECT_EQ(eval("id"), std::to_string(entity->getId()));
    ASSERT_TRUE(run("setTestValue(id, 41.6)"));
    EXPECT_EQ(entity->value, 42);
    EXPECT_EQ(eval("getTestValue(id)"), "42");
    EXPECT_EQ(eval("getTestValue(tostring(id))"), "42"); // a numeric string names the entity
    // Added to the parent after the subclass was made: the subclass does not have it.
    EXPECT_EQ(eval("select('#', lateBase(id))"), "0");
    // An entity of the parent class itself has the late method but not the subclass's. Both
    // methods declare one result, so a count of 1 or 0 tells whether the Method was found.
    TestEntity base(BaseClassId);
    lua_pushnumber(state(), base.getId());
    lua_setglobal(state(), "baseId");
    EXPECT_EQ(eval("select('#', lateBase(baseId))"), "1");
    EXPECT_EQ(eval("select('#', derivedOnly(baseId))"), "0");
    // No object: no Method, no message.
    EXPECT_EQ(eval("select('#', getTestValue({}))"), "0");
    EXPECT_EQ(eval("select('#', getTestValue())"), "0");
    EXPECT_EQ(takeLog(), "");
}

TEST_F(BindingTest, UnknownEntitiesAndClassesAreReportedWithTheCallStack) {
    TestEntity orphan(UnregisteredClassId);
    ASSERT_TRUE(run("id = createTestDerived()"));
    createdEntities.pop_back(); // deleted while scripts still hold its id
    lua_pushnumber(state(), orphan.getId());
    lua_setglobal(state(), "orphanId");
    const std::string calls = "function caller(a)\n"
                              "  return getTestValue(a)\n"
                              "end\n"
                              "caller(%s)\n";
    const struct {
        // 'abc' has no numeric value and is reported as id 0. 4294967295 is printed in full, which
        // would fail if the id passed through a 32-bit float.
        const char* argument;
        std::string firstLine;
    } cases[] = {
        {"id", "Lua: Unknown entity id: " + eval("id") + " method name: getTestValue\n"},
        {"'abc'", "Lua: Unknown entity id: 0 method name: getTestValue\n"},
        {"4294967295", "Lua: Unknown entity id: 4294967295 method name: getTestValue\n"},
        {"orphanId", "Lua: Unknown class id: 9999 method name: getTestValue\n"},
    };
    // Drops anything logged during set-up, so that the first comparison sees only its own call.
    takeLog();
    for (const auto& c : cases) {
        std::string code = calls;
        code.replace(code.find("%s"), 2, c.argument);
        ASSERT_TRUE(run(code, "calls.lua"));
        EXPECT_EQ(takeLog(), c.firstLine + "Call Stack:\n"
                                           "  calls.lua(2) : getTestValue\n"
                                           "  calls.lua(4) : caller\n");
    }
}

// A known class without a create function yields 0 and logs nothing; an unknown name yields no
// value and logs the message.
TEST_F(BindingTest, CreationByClassName) {
    EXPECT_EQ(eval("createNoCreate(1, 2)"), "0");
    EXPECT_EQ(eval("select('#', createUnknown())"), "0");
    EXPECT_EQ(takeLog(), "Lua: Can't create new class, unknown class name: NoSuchClass\n");
}

TEST_F(BindingTest, TableObjectsLiveInOneUserdataPerObject) {
    // Once the script has received it, Lua owns this box, and the collection at the end deletes
    // it.
    sharedBox = new Box(9);
    Box::deleted = 0;
    ASSERT_TRUE(run("a = TestBox:new(3) b = TestBox:new(3) s1 = TestBox:new('shared') "
                    "s2 = TestBox:new('shared')"));
    EXPECT_EQ(eval("a:getSize()"), "3");
    EXPECT_EQ(eval("a ~= b"), "true");
    // The same address must give the same userdata, since two userdata for one box would each run
    // boxGc on it.
    EXPECT_EQ(eval("s1 == s2"), "true");
    EXPECT_EQ(eval("s2:getSize()"), "9");
    EXPECT_EQ(eval("getmetatable(a) == TestBox"), "true");
    EXPECT_EQ(eval("select('#', TestBox:new())"), "0"); // the create function refused
    EXPECT_EQ(takeLog(), "");

    EXPECT_EQ(eval("select('#', TestBox.getSize(5))"), "0");
    EXPECT_EQ(takeLog(), "Lua: No meta table\n");
    // A foreign userdata dressed in the class metatable holds no object.
    EXPECT_EQ(eval("select('#', TestBox.getSize(debug.setmetatable(newproxy(), "
                   "debug.getmetatable(a))))"),
              "0");

    // Four variables held three objects: a, b and the shared box. Once they are cleared, a full
    // collection runs the finalizers right away instead of at some later point.
    run("a = nil b = nil s1 = nil s2 = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(Box::deleted, 3);
}

TEST_F(BindingTest, TableMethodOfAnUnregisteredClassIsReported) {
    // Makes only the Lua table, with no ScriptClass of that name. The two are matched when a
    // method is called, so nothing is logged until then.
    host->registerTable("TestOrphanTable", nullptr, nullptr);
    addTableMethod("TestOrphanTable", "m");
    host->pushObjectUserdata(state(), &marker, "TestOrphanTable");
    lua_setglobal(state(), "orphan");
    EXPECT_EQ(eval("select('#', orphan:m())"), "0");
    EXPECT_EQ(takeLog(), "Lua: Unknown class name: TestOrphanTable method name: m\n");
    EXPECT_EQ(host->getHiddenGlobals().count("TestOrphanTable"), 1u);
}

TEST_F(BindingTest, RegisteringANameTwiceKeepsTheFirstMethod) {
    // The later registration is dropped, although its body and result codes differ from the first.
    host->registerFunction(&LuaScriptSystem::globalEntry, Method("resultOf", ignoreBody, {}, {}));
    EXPECT_EQ(host->findFunction("resultOf")->body, resultBody);
    EXPECT_EQ(host->findFunction("absent"), nullptr);
}

} // namespace
