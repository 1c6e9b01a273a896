/*
 * Supplies the defaults and helpers that concrete geometries build on. Unless overridden, a
 * geometry has one subset using material 0 and offers no vertex buffer for the renderer to bind.
 * The drawing helpers reach both the device and the frame's counters through the camera in the
 * draw arguments, so that camera and its render state must be set.
 */
#include "base/scene/Geometry.h"

#include "base/3d/IRenderDevice.h"
#include "base/geometry/BoundingVolume.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/TriangleSet.h"
#include "base/scene/SceneTypes.h"

Geometry::Geometry(const char* name, bool registerEntity, u32 scriptClassId)
    : Entity(name, registerEntity, scriptClassId) {
    addClassBits(EntityClassGeometry);
}

Geometry::~Geometry() {
    delete boundingVolume;
    boundingVolume = nullptr;
    delete sourceMesh;
    sourceMesh = nullptr;
}

IVertexBuffer* Geometry::getVertexBuffer(const SubsetDrawArgs&) {
    return nullptr;
}

u32 Geometry::getNumSubsets(u32) const {
    return 1;
}

u32 Geometry::getSubsetMaterialIndex(u32) const {
    return 0;
}

// The old volume is deleted first, so the one passed must not be the one already held.
void Geometry::setBoundingVolume(BoundingVolume* volume) {
    delete boundingVolume;
    boundingVolume = volume;
}

IRenderDevice* Geometry::getDevice(const SubsetDrawArgs& args) {
    return args.camera->renderState->device;
}

void Geometry::countDraw(const SubsetDrawArgs& args, u32 primitives, u32 elements) {
    u32* const statistics = args.camera->renderState->statistics;
    statistics[StatRenderedVertexBuffers] += 1;
    statistics[StatRenderedTriangles] += primitives;
    statistics[StatRenderedVertices] += elements;
}

void Geometry::drawQuadList(const SubsetDrawArgs& args, IVertexBuffer* buffer,
                            IVertexDeclaration* declaration, u32 quads) {
    if (quads == 0 || buffer == nullptr) return;
    IRenderDevice* const device = getDevice(args);
    device->setVertexBuffer(buffer);
    device->setIndexBuffer(nullptr);
    device->setVertexDeclaration(declaration);
    // Two triangles of three vertices per quad: 10 quads draw 60 elements and count as 20
    // triangles and 60 vertices.
    device->drawIndexedPrimitive(6 * quads, 0, PrimitiveTriangleList, 0, 0);
    device->unsetVertexDeclaration();
    countDraw(args, 2 * quads, 6 * quads);
}
