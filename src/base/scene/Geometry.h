#pragma once

#include "base/core/Entity.h"
#include "base/core/RefCounted.h"
#include "base/scene/GeometryTypes.h"

class BkShape;
class BoundingVolume;
class IRenderDevice;
class IVertexBuffer;
class IVertexDeclaration;
class RenderContext;
class TriangleSet;
struct SubsetDrawArgs;

// The drawable data behind a shape: device buffers, a model-space bounding volume and,
// for some kinds, the source mesh. Shared by reference count between the shapes that
// draw it; the shape that drops the last reference deletes it.
class Geometry : public RefCounted, public Entity {
public:
    ~Geometry() override;

    virtual void drawSubset(const SubsetDrawArgs& args) = 0;
    // The buffer the renderer binds to stream 0 before drawSubset; null when the geometry
    // binds its vertices itself.
    virtual IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args);
    // How many subsets the renderer draws for a shape with materialCount materials.
    virtual u32 getNumSubsets(u32 materialCount) const;
    virtual u32 getSubsetMaterialIndex(u32 subsetIndex) const;

    // What the shape drawing the geometry tells kinds that simulate per shape (particle
    // systems, precipitation); the others ignore it. The shape that takes the geometry, or
    // null when it lets it go:
    virtual void setOwnerShape(BkShape*) {}
    // whether that shape is visible, so that the per-frame upkeep runs only while it is;
    virtual void setUpdateRegistered(bool) {}
    // the view being drawn, once per rendered frame in which the shape is drawn.
    virtual void updateForFrame(const RenderContext&) {}
    // The geometry a clone of the drawing shape gets: a copy for kinds that keep state of
    // their own (particle systems, splines), the geometry itself, shared, for the others.
    virtual Geometry* cloneForShape(bool) { return this; }

    u32 getFlags() const { return flags; }
    u32 getAttributeFlags() const { return attributeFlags; }
    const BoundingVolume* getBoundingVolume() const { return boundingVolume; }
    TriangleSet* getSourceMesh() const { return sourceMesh; }

protected:
    // scriptClassId: the script class of geometries that scripts address (particle systems,
    // precipitation), 0 for the others.
    Geometry(const char* name, bool registerEntity, u32 scriptClassId = 0);
    // Takes ownership, deleting the previous volume.
    void setBoundingVolume(BoundingVolume* volume);
    // The device of the view being drawn.
    static IRenderDevice* getDevice(const SubsetDrawArgs& args);
    // Adds one draw call, its primitives and its vertices (or indices) to the frame's counters.
    static void countDraw(const SubsetDrawArgs& args, u32 primitives, u32 elements);
    // Draws quads camera-facing sprites wrote as six vertices each, without indices, and
    // counts them; nothing without a buffer or quads.
    static void drawQuadList(const SubsetDrawArgs& args, IVertexBuffer* buffer,
                             IVertexDeclaration* declaration, u32 quads);

    u32 flags = 0;
    u32 attributeFlags = 0;
    BoundingVolume* boundingVolume = nullptr;
    TriangleSet* sourceMesh = nullptr; // the mesh on the CPU, owned; null for most kinds
};
