#pragma once

#include "base/scene/Node.h"
#include "base/util/TimerManager.h"
#include "base/util/Types.h"

#include <map>
#include <string>

class LuaScriptSystem;
// A script callback held for an engine event: a function name and an optional script table
// (a registry reference holder, owned). Every living timer and delete listener is entered
// in `listeners` under an id that scripts get and hand back; ids are never reused.
// Main thread only, like every script call.
class ScriptingActionListener : public TimerManager::TimerListener, public Node::DeleteListener {
public:
    enum Kind : u32 { DeleteListenerKind = 0, TimerListenerKind = 1 };

    // Takes over tableReference (may be null); name may be null (nothing is called then).
    ScriptingActionListener(const char* functionName, i32* tableReference, u32 kind);
    ~ScriptingActionListener() override;
    ScriptingActionListener(const ScriptingActionListener&) = delete;
    ScriptingActionListener& operator=(const ScriptingActionListener&) = delete;

    // Both call the callback with no arguments and no results.
    void onTimer() override;
    // The node is not passed. A listener entered by watchNode ends after the call when
    // its node is the one deleted; any other stays registered and alive.
    void onNodeDeleted(Node* node) override;

    // Enters the listener in node's delete-listener list; the listener leaves that list
    // when it is deleted before the node.
    void watchNode(Node* node);
    // The living node whose list holds this listener, or null.
    Node* getWatchedNode() const { return watchedNode; }

    u32 getId() const { return id; }
    u32 getKind() const { return kind; }

    // The listener of that id and kind, or null.
    static ScriptingActionListener* find(u32 id, u32 kind);
    // Ends every living timer and delete listener (at shutdown, while the host that holds
    // their table references still exists).
    static void removeAll();
    // The host that callbacks run in and references are released to; set when the
    // script functions are registered.
    static void setScriptSystem(LuaScriptSystem* host) { scriptSystem = host; }

    static std::map<u32, ScriptingActionListener*> listeners;
    static u32 nextId;

protected:
    // Calls the callback with no arguments and one result: true only when it answered
    // boolean true. String results are freed.
    bool callForBoolean();
    void callWithoutResults();
    // Leaves the registry at once, so that the id no longer names the listener.
    void unregister();

    static LuaScriptSystem* scriptSystem;

private:
    std::string functionName;
    bool hasFunction;
    i32* tableReference;
    u32 id;
    u32 kind;
    Node* watchedNode = nullptr;
};
