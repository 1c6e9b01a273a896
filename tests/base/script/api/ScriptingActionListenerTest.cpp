/*
 * Checks how script callbacks bound to node deletion and to timers are found, called and ended.
 * The tests create listeners with the name of a Lua function and sometimes a registry reference to
 * a table, then set them off by deleting a node, advancing the timer manager or calling the script
 * API. Effects are read back from Lua globals, the log and the static listener registry. The id
 * counter outlives a single test, so ids are compared with each other and not with fixed numbers.
 */
#include "base/scene/TransformGroup.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptingTimerActionListener.h"

namespace {

// A host with the whole script API; listeners call back into it.
class ListenerTest : public ScriptTest {
protected:
    ListenerTest() {
        // The initialiser of a local static runs once per process, whereas the functions are
        // registered on the host by each fixture that is constructed.
        static const bool classesRegistered = (registerScriptClasses(), true);
        (void)classesRegistered;
        registerScriptFunctions(*host);
    }
    // A derived destructor runs before the base one, so the static script system pointer is
    // cleared while the base fixture still exists.
    ~ListenerTest() override { ScriptingActionListener::setScriptSystem(nullptr); }

    // A new registry reference to a new table stored as global name.
    i32* newTableReference(const char* name) {
        run(std::string(name) + " = { calls = 0 }");
        lua_getglobal(state(), name);
        // luaL_ref pops the table it stores, which leaves the Lua stack balanced. The listener
        // given this heap integer takes it over, so the tests do not delete it.
        return new i32(luaL_ref(state(), LUA_REGISTRYINDEX));
    }

    bool referenceIsTable(i32 reference) {
        // luaL_unref leaves no table in a freed slot, but a later luaL_ref may hand out the same
        // number again. Ask before making new references.
        lua_rawgeti(state(), LUA_REGISTRYINDEX, reference);
        const bool table = lua_istable(state(), -1);
        lua_pop(state(), 1);
        return table;
    }
};

TEST_F(ListenerTest, IdsComeFromOneCounterWhateverTheKind) {
    ScriptingActionListener deleteListener("f", nullptr,
                                           ScriptingActionListener::DeleteListenerKind);
    ScriptingTimerActionListener timer("f", nullptr, 10.0f);
    // If the first listener gets id 7, the timer gets 8 and nextId stands at 9. A lookup must
    // match the kind as well as the id.
    EXPECT_EQ(deleteListener.getId() + 1, timer.getId());
    EXPECT_EQ(ScriptingActionListener::nextId, timer.getId() + 1);
    EXPECT_EQ(&deleteListener,
              ScriptingActionListener::find(deleteListener.getId(),
                                            ScriptingActionListener::DeleteListenerKind));
    EXPECT_EQ(nullptr, ScriptingActionListener::find(deleteListener.getId(),
                                                     ScriptingActionListener::TimerListenerKind));
    EXPECT_EQ(&timer, ScriptingActionListener::find(timer.getId(),
                                                    ScriptingActionListener::TimerListenerKind));
}

TEST_F(ListenerTest, DeleteListenerCallsItsTableFunctionAndStaysRegistered) {
    i32* const reference = newTableReference("target");
    // The number is copied now because the listener owns the integer and the slot is still
    // examined after the listener is deleted.
    const i32 number = *reference;
    // The colon makes the table arrive as self, so select('#', ...) counts just the arguments
    // after it: none are passed.
    run("function target:deleted(...) self.calls = self.calls + 1; self.args = select('#', ...) "
        "end");
    auto* const listener = new ScriptingActionListener("deleted", reference,
                                                       ScriptingActionListener::DeleteListenerKind);
    const u32 id = listener->getId();
    listener->onNodeDeleted(nullptr);
    listener->onNodeDeleted(nullptr);
    EXPECT_EQ("2", eval("target.calls"));
    EXPECT_EQ("0", eval("target.args"));
    EXPECT_EQ(listener,
              ScriptingActionListener::find(id, ScriptingActionListener::DeleteListenerKind));

    EXPECT_TRUE(referenceIsTable(number));
    delete listener;
    EXPECT_FALSE(referenceIsTable(number)) << "the registry reference is released";
    EXPECT_EQ(nullptr,
              ScriptingActionListener::find(id, ScriptingActionListener::DeleteListenerKind));
    EXPECT_EQ("", takeLog());
}

// Neither side may keep a pointer to the other once it is gone (ASan sees a stale one).
TEST_F(ListenerTest, WatchedNodeAndListenerLetGoOfEachOther) {
    run("calls = 0; function deleted() calls = calls + 1 end");
    const auto newListener = [] {
        return new ScriptingActionListener("deleted", nullptr,
                                           ScriptingActionListener::DeleteListenerKind);
    };

    auto* const node = new TransformGroup("node");
    ScriptingActionListener* const endsFirst = newListener();
    endsFirst->watchNode(node);
    EXPECT_EQ(node, endsFirst->getWatchedNode());
    delete endsFirst; // leaves the node's list
    // Only the id is kept, since this listener is deleted along with the node and a pointer to it
    // would dangle. The count of 1 below comes from it alone; endsFirst had already left.
    const u32 id = newListener()->getId();
    ScriptingActionListener::find(id, ScriptingActionListener::DeleteListenerKind)->watchNode(node);
    delete node;
    EXPECT_EQ("1", eval("calls"));
    EXPECT_EQ(nullptr,
              ScriptingActionListener::find(id, ScriptingActionListener::DeleteListenerKind))
        << "a listener ends with its node";

    // Moved to another node: only the new one's deletion reaches it.
    auto* const first = new TransformGroup("first");
    auto* const second = new TransformGroup("second");
    ScriptingActionListener* const moved = newListener();
    moved->watchNode(first);
    // Watching a second node must also detach the listener from the first. The count therefore
    // stays at 1 when first goes and reaches 2 with second, which ends the listener too.
    moved->watchNode(second);
    delete first;
    EXPECT_EQ("1", eval("calls"));
    EXPECT_EQ(second, moved->getWatchedNode());
    delete second;
    EXPECT_EQ("2", eval("calls"));
    EXPECT_EQ("", takeLog());
}

TEST_F(ListenerTest, RemoveTimerRefusesADeleteListenerAndLeavesItInPlace) {
    // This listener lives on the stack, so removeTimer must not delete it. The refusal is a log
    // entry, not a Lua error, hence run still succeeds; setTimerTime ignores the id silently.
    ScriptingActionListener listener("f", nullptr, ScriptingActionListener::DeleteListenerKind);
    const std::string id = std::to_string(listener.getId());
    EXPECT_TRUE(run("removeTimer(" + id + ")"));
    EXPECT_EQ("Error: invalid timer id " + id + "\n", takeLog());
    EXPECT_EQ(&listener, ScriptingActionListener::find(
                             listener.getId(), ScriptingActionListener::DeleteListenerKind));
    EXPECT_TRUE(run("setTimerTime(" + id + ", 5)"));
    EXPECT_EQ("", takeLog());
}

TEST_F(ListenerTest, EndedTimerReleasesItsTableReference) {
    i32* const reference = newTableReference("ticker");
    const i32 number = *reference;
    // The function returns true for calls 1 and 2 and false for call 3, which ends the timer. The
    // fourth update must find nothing to call.
    run("function ticker:tick() self.calls = self.calls + 1; return self.calls < 3 end");
    const u32 id = ScriptingTimerActionListener::start("tick", reference, 5.0f)->getId();
    for (int i = 0; i < 4; ++i)
        TimerManager::getInstance().update(5.0f);
    EXPECT_EQ("3", eval("ticker.calls"));
    EXPECT_EQ(nullptr,
              ScriptingActionListener::find(id, ScriptingActionListener::TimerListenerKind));
    EXPECT_FALSE(referenceIsTable(number));
}

// At shutdown the timers still waiting and the delete listeners still watching end,
// releasing their table references: none fires afterwards, none is left to leak.
TEST_F(ListenerTest, RemoveAllEndsEveryLivingListener) {
    run("calls = 0; function tick() calls = calls + 1 end");
    i32* const reference = newTableReference("owner");
    const i32 number = *reference;
    // This timer is far from due and shows the release of its reference. The 5.0f timer and the
    // watched node would each raise calls below if removeAll had left them active.
    ScriptingTimerActionListener::start("tick", reference, 1e9f);
    ScriptingTimerActionListener::start("tick", nullptr, 5.0f);
    auto* const node = new TransformGroup("watched");
    (new ScriptingActionListener("tick", nullptr, ScriptingActionListener::DeleteListenerKind))
        ->watchNode(node);
    ScriptingActionListener::removeAll();
    EXPECT_TRUE(ScriptingActionListener::listeners.empty());
    EXPECT_FALSE(referenceIsTable(number));
    TimerManager::getInstance().update(10.0f);
    delete node;
    EXPECT_EQ("0", eval("calls"));
}

TEST_F(ListenerTest, ErrorInCallbackIsLoggedAndEndsTheTimer) {
    run("function broken() error('no') end");
    ScriptingTimerActionListener* const timer =
        ScriptingTimerActionListener::start("broken", nullptr, 1.0f);
    // The id is read before the update, because the failing callback ends the timer and the
    // pointer is not valid afterwards.
    const u32 id = timer->getId();
    TimerManager::getInstance().update(1.0f);
    EXPECT_EQ(nullptr,
              ScriptingActionListener::find(id, ScriptingActionListener::TimerListenerKind));
    EXPECT_EQ("Error: LUA running function 'broken'\ntest(1) : no\n", takeLog());
}

TEST_F(ListenerTest, StringAnswerIsFreedAndEndsTheTimer) {
    // Lua treats any string as true in a condition, yet the string 'true' does not keep the timer
    // running as the boolean does.
    run("function text() return 'true' end");
    const u32 id = ScriptingTimerActionListener::start("text", nullptr, 1.0f)->getId();
    TimerManager::getInstance().update(1.0f);
    EXPECT_EQ(nullptr,
              ScriptingActionListener::find(id, ScriptingActionListener::TimerListenerKind));
}

} // namespace
