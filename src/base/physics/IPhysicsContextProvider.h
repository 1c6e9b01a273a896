#pragma once

class ScenegraphPhysicsContext;

// Where scene code finds the engine's physics context: loaded and cloned scenes and nodes
// that get a body go into it, animals cast their rays in it. The engine registers itself
// when it is made; without an engine (physics used alone) a context of this provider's
// own, made on first use, takes its place.
class IPhysicsContextProvider {
public:
    virtual ~IPhysicsContextProvider() = default;
    // Created on first use.
    virtual ScenegraphPhysicsContext* getPhysicsContext() = 0;

    static IPhysicsContextProvider& current();
    // Null puts the provider's own context back.
    static void setCurrent(IPhysicsContextProvider* provider);
};
