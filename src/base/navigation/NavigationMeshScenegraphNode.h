#pragma once

#include "base/scene/TransformGroup.h"

#include <memory>

class DetourNavigationMeshQuery;
class NavigationMesh;

// The scene node of a navigation mesh: holds a reference to the mesh and the query object
// built from it. Scripts address it as class "NavigationMesh". Copied as a plain
// transform group when its subtree is cloned.
class NavigationMeshScenegraphNode : public TransformGroup {
public:
    static constexpr u32 ScriptClassId = 22;

    // No mesh and no query object yet.
    explicit NavigationMeshScenegraphNode(const char* name);
    ~NavigationMeshScenegraphNode() override;

    // Drops the old mesh (deleted with its last reference), takes a reference to mesh and
    // builds its query object. A null mesh leaves the node without either.
    void setNavigationMesh(NavigationMesh* mesh);

    NavigationMesh* getNavigationMesh() const { return mesh; }
    // Null without a mesh.
    DetourNavigationMeshQuery* getQuery() const { return query.get(); }

private:
    void releaseMesh();

    NavigationMesh* mesh = nullptr;
    std::unique_ptr<DetourNavigationMeshQuery> query;
};
