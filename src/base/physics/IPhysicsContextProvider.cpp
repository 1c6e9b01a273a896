#include "base/physics/IPhysicsContextProvider.h"

#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"

#include <memory>

namespace {

class OwnContextProvider : public IPhysicsContextProvider {
public:
    // The physics system is made first so that it outlives the context: a context still
    // alive at exit releases its actors into an SDK that still holds their meshes.
    OwnContextProvider() { getPhysicsSystem(); }

    ScenegraphPhysicsContext* getPhysicsContext() override {
        if (!context) context = std::make_unique<ScenegraphPhysicsContext>();
        return context.get();
    }

private:
    std::unique_ptr<ScenegraphPhysicsContext> context;
};

// Constant-initialised: the engine may register during another file's static start-up.
constinit IPhysicsContextProvider* registered = nullptr;

} // namespace

IPhysicsContextProvider& IPhysicsContextProvider::current() {
    if (registered != nullptr) return *registered;
    static OwnContextProvider own;
    return own;
}

void IPhysicsContextProvider::setCurrent(IPhysicsContextProvider* provider) {
    registered = provider;
}
