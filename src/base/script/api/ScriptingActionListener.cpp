/*
 * Holds script callbacks for engine events and runs them in the one shared script host.
 * Construction enters a listener in the static registry under a fresh id, and find returns it to
 * callers that know both id and kind. Destruction undoes all of this: the node's list, the table
 * reference and the registry entry. Node deletions and plain timer firings run through
 * callWithoutResults, while callForBoolean serves derived classes that need an answer. Callbacks
 * do nothing while no host is set.
 */
#include "base/script/api/ScriptingActionListener.h"

#include "base/script/LuaScriptSystem.h"

std::map<u32, ScriptingActionListener*> ScriptingActionListener::listeners;
u32 ScriptingActionListener::nextId = 0;
LuaScriptSystem* ScriptingActionListener::scriptSystem = nullptr;

// A null name is kept as an empty string, so hasFunction records that there is nothing to call.
ScriptingActionListener::ScriptingActionListener(const char* functionName, i32* tableReference,
                                                 u32 kind)
    : functionName(functionName != nullptr ? functionName : ""),
      hasFunction(functionName != nullptr), tableReference(tableReference), id(nextId++),
      kind(kind) {
    listeners.emplace(id, this);
}

ScriptingActionListener::~ScriptingActionListener() {
    if (watchedNode != nullptr) watchedNode->removeDeleteListener(this);
    if (scriptSystem != nullptr)
        scriptSystem->releaseReference(tableReference);
    else
        delete tableReference; // the host and its registry are gone already
    unregister();
}

void ScriptingActionListener::onTimer() {
    callWithoutResults();
}

void ScriptingActionListener::onNodeDeleted(Node* node) {
    // The node has already taken the listener out of its list. With the node gone no
    // script can reach the listener any more, so it ends here rather than linger.
    const bool ownNodeGone = node != nullptr && node == watchedNode;
    // Cleared before the callback and the delete, so the destructor does not call into the node
    // that is going away.
    if (ownNodeGone) watchedNode = nullptr;
    callWithoutResults();
    if (ownNodeGone) delete this;
}

void ScriptingActionListener::watchNode(Node* node) {
    if (watchedNode != nullptr) watchedNode->removeDeleteListener(this);
    watchedNode = node;
    if (node != nullptr) node->addDeleteListener(this);
}

void ScriptingActionListener::removeAll() {
    // Starts again from begin() each round, because the delete erases the entry and would
    // invalidate a kept iterator.
    while (!listeners.empty()) {
        ScriptingActionListener* const listener = listeners.begin()->second;
        if (listener->kind == TimerListenerKind) TimerManager::getInstance().removeTimer(listener);
        delete listener; // leaves the registry and its node's list
    }
}

ScriptingActionListener* ScriptingActionListener::find(u32 id, u32 kind) {
    const auto it = listeners.find(id);
    return it != listeners.end() && it->second->kind == kind ? it->second : nullptr;
}

void ScriptingActionListener::callWithoutResults() {
    if (hasFunction && scriptSystem != nullptr)
        scriptSystem->callFunction(functionName.c_str(), tableReference, nullptr, 0, 0);
}

bool ScriptingActionListener::callForBoolean() {
    if (!hasFunction || scriptSystem == nullptr) return false;
    ScriptCallFrame frame;
    scriptSystem->callFunction(functionName.c_str(), tableReference, &frame, 0, 1);
    ScriptValue& result = frame.results[0];
    if (result.type == ScriptTypeString) delete[] result.string;
    return result.type == ScriptTypeBoolean && result.boolValue;
}

void ScriptingActionListener::unregister() {
    const auto it = listeners.find(id);
    // A second call finds no entry and does nothing, as when a timer removed in its own callback
    // is destroyed later.
    if (it != listeners.end() && it->second == this) listeners.erase(it);
}
