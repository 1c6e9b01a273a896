#pragma once

#include "base/core/Entity.h"

// A document of named values read and written through property paths: element names
// joined by '.', the first one naming the root, each later one with an optional 0-based
// index "name(n)" among its namesakes, and an optional "#attribute" at the end
// ("game.audio#enable", "notifications.notification(3)"). Element names compare without
// regard to ASCII letter case; attribute names compare exactly.
class Properties : public Entity {
public:
    using Entity::Entity;
    ~Properties() override = default;

    // The attribute's value or the element's leading text; null when there is none.
    virtual const char* getValue(const char* path) = 0;
    // Creates missing elements on the way.
    virtual void setValue(const char* path, const char* value) = 0;
    // True when the element part of the path exists.
    virtual bool hasProperty(const char* path) = 0;
    // Child elements of any name of the element the path reaches.
    virtual u32 getNumChildren(const char* path) = 0;
    virtual bool save() = 0;
};
