#pragma once

#include "base/util/Types.h"

#include <string>

// Base of every engine object that scripts and other subsystems address by number.
// Each entity takes a process-wide id at construction; entities that ask for it are
// entered in the EntityManager, which turns an id back into the object.
class Entity {
public:
    // name may be empty (or null): the entity then has no name.
    Entity(const char* name, bool registerEntity, u32 scriptClassId);
    virtual ~Entity();

    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    // Never null: "" when the entity has no name.
    const char* getName() const { return name.c_str(); }
    // Replaces the name; a pointer from getName is no longer valid afterwards.
    void setName(const char* newName) { name = newName != nullptr ? newName : ""; }
    u32 getId() const { return id; }
    u32 getClassBits() const { return classBits; }
    u32 getScriptClassId() const { return scriptClassId; }
    bool isRegistered() const { return registered; }

    // Leaves the registry for good; the object lives on and keeps its id.
    void unregister();

protected:
    // Each derived class's constructor adds its own class bit, so an object carries the
    // bits of every class it derives from.
    void addClassBits(u32 bits) { classBits |= bits; }

private:
    bool registered;
    std::string name;
    u32 id;
    u32 classBits = 0;
    u32 scriptClassId;
};
