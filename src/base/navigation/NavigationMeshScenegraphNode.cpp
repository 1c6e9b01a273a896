/*
 * Holds a counted reference to a mesh and replaces its query object whenever the mesh is set.
 */
#include "base/navigation/NavigationMeshScenegraphNode.h"

#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMesh.h"
#include "base/scene/SceneTypes.h"

NavigationMeshScenegraphNode::NavigationMeshScenegraphNode(const char* name)
    : TransformGroup(name, ScriptClassId) {
    addClassBits(EntityClassNavigationMeshScenegraphNode);
}

NavigationMeshScenegraphNode::~NavigationMeshScenegraphNode() {
    releaseMesh();
}

void NavigationMeshScenegraphNode::releaseMesh() {
    // The holder that brings the count to 0 deletes the mesh.
    if (mesh != nullptr && mesh->removeRef() == 0) delete mesh;
    mesh = nullptr;
}

void NavigationMeshScenegraphNode::setNavigationMesh(NavigationMesh* newMesh) {
    if (newMesh != nullptr) newMesh->addRef(); // before the release: the same mesh again
    releaseMesh();
    mesh = newMesh;
    // The old query keeps no link to its mesh, so it can be dropped after the mesh is released.
    query.reset();
    if (mesh != nullptr) query = std::make_unique<DetourNavigationMeshQuery>(*mesh);
}
