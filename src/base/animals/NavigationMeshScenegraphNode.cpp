/*
 * Keeps the node's one reference to its navigation mesh counted, from setter to destructor.
 */
#include "base/animals/NavigationMeshScenegraphNode.h"

#include "base/animals/NavigationMesh.h"
#include "base/scene/SceneTypes.h"

NavigationMeshScenegraphNode::NavigationMeshScenegraphNode(const char* name)
    : TransformGroup(name, ScriptClassId) {
    addClassBits(EntityClassNavigationMeshScenegraphNode);
}

NavigationMeshScenegraphNode::~NavigationMeshScenegraphNode() {
    setNavigationMesh(nullptr);
}

void NavigationMeshScenegraphNode::setNavigationMesh(NavigationMesh* newMesh) {
    // Counted before the old reference goes, so setting the same mesh again cannot delete it.
    if (newMesh != nullptr) newMesh->addRef();
    if (mesh != nullptr && mesh->removeRef() == 0) delete mesh;
    mesh = newMesh;
}
