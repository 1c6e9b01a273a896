#pragma once

// Objects that a script-call sequence never names on purpose, made with every sequence's
// scene, and a record of how they stand: a group under the root with two bodies below it
// joined by a script joint, a delete listener and a character controller on the group, a
// timer that never fires and a stream with data in it. A call must leave every one of them
// as it was unless an id it was given names the object, one of its nodes' ancestors, or the
// node it hangs on: a number names the id it converts to.

#include "base/util/Types.h"

#include <map>
#include <set>
#include <string>

class ScriptCallHost;

class ScriptCallBystanders {
public:
    // Makes them in the host's scene; false with the reason when one could not be made.
    bool make(ScriptCallHost& callHost, std::string& error);

    // How every bystander that ids do not name stands, by name.
    std::map<std::string, std::string> record(const std::set<u32>& named) const;

private:
    // Whether named holds the entity's id or that of a node above it.
    static bool isNamed(u32 entityId, const std::set<u32>& named);
    void recordListeners(const std::set<u32>& named,
                         std::map<std::string, std::string>& state) const;
    void recordPhysics(const std::set<u32>& named, std::map<std::string, std::string>& state) const;

    ScriptCallHost* host = nullptr;
    u32 group = 0;
    u32 bodies[2] = {};
    u32 joint = 0;
    u32 deleteListener = 0;
    u32 timer = 0;
    u32 controller = 0;
    u32 stream = 0;
};
