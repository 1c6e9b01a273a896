/*
 * Guards the single live SDK and sends Bullet's allocations to the caller's allocator while that
 * SDK lives. The create function checks the process-wide state before the constructor changes it,
 * and the destructor restores it after freeing the kept items. Meshes and height fields enter
 * through keep, which takes ownership and hands out a plain pointer, and leave through drop, which
 * refuses while references remain.
 */
#include "platform/physics/PhysicsSdk.h"

#include "platform/physics/PhysicsConvexMesh.h"
#include "platform/physics/PhysicsHeightField.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsTriangleMesh.h"

#include <algorithm>
#include <string>

#include <LinearMath/btAlignedAllocator.h>
#include <LinearMath/btScalar.h>

// PhysicsTriangleMesh hands Bullet a pointer to its own f32 vertices as btScalar data, so both
// types must have the same size.
static_assert(sizeof(btScalar) == sizeof(f32), "the physics layer is built on single precision");

namespace {
// Bullet's allocation hook is a pair of plain functions, hence the one global.
IPhysicsAllocator* hookedAllocator = nullptr;
bool sdkAlive = false;

void* allocateThroughHook(size_t size) {
    return hookedAllocator->malloc(size);
}

void freeThroughHook(void* memory) {
    hookedAllocator->free(memory);
}
} // namespace

PhysicsSdk* PhysicsSdk::create(IPhysicsOutputStream* stream, IPhysicsAllocator* allocator) {
    // A second SDK could replace the hooked allocator, and blocks of the first would then be freed
    // to the wrong one.
    if (sdkAlive) return nullptr;
    if (allocator != nullptr) {
        // A probe tells at once whether the allocator can serve the simulation.
        void* const probe = allocator->malloc(64);
        if (probe == nullptr) return nullptr;
        allocator->free(probe);
    }
    return new PhysicsSdk(stream, allocator);
}

PhysicsSdk::PhysicsSdk(IPhysicsOutputStream* stream, IPhysicsAllocator* allocator)
    : stream(stream), allocator(allocator) {
    sdkAlive = true;
    parameters[PhysicsParameterSkinWidth] = 0.01f;
    // The pointer is set before the hook is installed, because the hook functions use it without a
    // null check. Without an allocator Bullet's functions are left as they are.
    if (allocator != nullptr) {
        hookedAllocator = allocator;
        btAlignedAllocSetCustom(allocateThroughHook, freeThroughHook);
    }
}

// The lists are cleared by hand because members are destroyed only after this body, when the hook
// is already gone and their Bullet blocks would go to the wrong heap.
PhysicsSdk::~PhysicsSdk() {
    // Freed while the allocator that served them is still hooked.
    triangleMeshes.clear();
    convexMeshes.clear();
    heightFields.clear();
    if (allocator != nullptr) {
        btAlignedAllocSetCustom(nullptr, nullptr); // back to the C heap
        hookedAllocator = nullptr;
    }
    sdkAlive = false;
}

void PhysicsSdk::release() {
    delete this;
}

void PhysicsSdk::setParameter(u32 parameter, f32 value) {
    // Every index below the count is stored, named in the enum or not, and the value is not
    // checked.
    if (parameter < PhysicsParameterCount)
        parameters[parameter] = value;
    else if (stream != nullptr)
        stream->reportError(PhysicsErrorInvalidParameter, "unknown parameter", __FILE__, __LINE__);
}

f32 PhysicsSdk::getParameter(u32 parameter) const {
    // An unknown index gives 0 without a message, which looks the same as a parameter set to 0.
    return parameter < PhysicsParameterCount ? parameters[parameter] : 0.0f;
}

PhysicsScene* PhysicsSdk::createScene(const PhysicsSceneDesc& desc) {
    return new PhysicsScene(*this, desc);
}

void PhysicsSdk::releaseScene(PhysicsScene* scene) {
    // The SDK keeps no list of scenes, so its destructor does not free them; each one ends here.
    delete scene;
}

void PhysicsSdk::getVersion(u32& major, u32& minor, u32& patch) {
    const int version = btGetVersion(); // e.g. 324 for 3.24
    // The quotient is the major part and the remainder the minor: 324 gives 3 and 24. The number
    // has no patch part.
    major = static_cast<u32>(version / 100);
    minor = static_cast<u32>(version % 100);
    patch = 0;
}

template <typename Item>
Item* PhysicsSdk::keep(std::vector<std::unique_ptr<Item>>& list, std::unique_ptr<Item> item,
                       const char* what) {
    if (!item) {
        if (stream != nullptr)
            stream->reportError(PhysicsErrorInvalidParameter,
                                (std::string("cannot create the ") + what).c_str(), __FILE__,
                                __LINE__);
        return nullptr;
    }
    // A growing vector moves the unique_ptrs, not the items, so pointers handed out earlier stay
    // valid.
    list.push_back(std::move(item));
    return list.back().get();
}

template <typename Item>
bool PhysicsSdk::drop(std::vector<std::unique_ptr<Item>>& list, Item* item, const char* what) {
    // Kept entries are never null, so a null or unknown pointer matches nothing and returns false,
    // without a message, before it is dereferenced.
    const auto found = std::find_if(list.begin(), list.end(),
                                    [item](const std::unique_ptr<Item>& kept) { return kept.get() == item; });
    if (found == list.end()) return false;
    if (item->getReferenceCount() > 0) {
        if (stream != nullptr)
            stream->reportError(PhysicsErrorInvalidOperation,
                                (std::string("the ") + what + " is still in use").c_str(),
                                __FILE__, __LINE__);
        return false;
    }
    list.erase(found);
    return true;
}

PhysicsTriangleMesh* PhysicsSdk::createTriangleMesh(const IPhysicsStream& data) {
    return keep(triangleMeshes, PhysicsTriangleMesh::create(data), "triangle mesh");
}

bool PhysicsSdk::releaseTriangleMesh(PhysicsTriangleMesh* mesh) {
    return drop(triangleMeshes, mesh, "triangle mesh");
}

PhysicsConvexMesh* PhysicsSdk::createConvexMesh(const IPhysicsStream& data) {
    return keep(convexMeshes, PhysicsConvexMesh::create(data), "convex mesh");
}

bool PhysicsSdk::releaseConvexMesh(PhysicsConvexMesh* mesh) {
    return drop(convexMeshes, mesh, "convex mesh");
}

PhysicsHeightField* PhysicsSdk::createHeightField(const HeightFieldDesc& desc) {
    return keep(heightFields, PhysicsHeightField::create(desc), "height field");
}

bool PhysicsSdk::releaseHeightField(PhysicsHeightField* field) {
    return drop(heightFields, field, "height field");
}
