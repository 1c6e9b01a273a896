#pragma once

#include "base/scene/TransformGroup.h"

class NavigationMesh;

// The scene node of a navigation mesh that a scene file places. It holds one reference to
// its mesh.
class NavigationMeshScenegraphNode : public TransformGroup {
public:
    static constexpr u32 ScriptClassId = 22;

    explicit NavigationMeshScenegraphNode(const char* name);
    ~NavigationMeshScenegraphNode() override;

    // Takes a reference to mesh (may be null) and lets go of the previous one.
    void setNavigationMesh(NavigationMesh* mesh);
    NavigationMesh* getNavigationMesh() const { return mesh; }

private:
    NavigationMesh* mesh = nullptr;
};
