#pragma once

#include "base/core/Entity.h"
#include "base/util/MathTypes.h"

#include <memory>

class ITextureObject;
class IVertexBuffer;
struct RenderContext;

// One vertex of an overlay's quad (24 bytes): position (z always 0), colour bytes in the
// order red, green, blue, alpha, texture coordinates.
struct OverlayVertex {
    f32 x, y, z;
    u8 color[4];
    f32 u, v;
};
static_assert(sizeof(OverlayVertex) == 24, "the overlay declaration describes 24 bytes");

// A textured, coloured rectangle drawn straight onto the screen over the scene, at once,
// inside render. Positions and sizes are screen fractions (x 0 left to 1 right, y 0 bottom
// to 1 top). All overlays share the programs of "shared/shader/overlay.cg", made at the
// first construction with the engine's render device, and one vertex declaration made at
// the first draw. Main thread only.
class Overlay : public Entity {
public:
    static constexpr u32 NoFrame = 0xFFFFFFFF;
    static constexpr u32 NumVertices = 6;

    Overlay(const char* name, f32 x, f32 y, f32 width, f32 height, f32 uMin, f32 vMin, f32 uMax,
            f32 vMax, u32 scriptClassId);
    ~Overlay() override;

    // The device texture shown, or null (the overlay then draws nothing).
    virtual ITextureObject* getTexture() const = 0;

    // Mark the vertices dirty when any value differs from the stored one (NaN always does).
    void setColor(f32 red, f32 green, f32 blue, f32 alpha);
    // Corners bottom-left, top-left, bottom-right, top-right, each u then v.
    void setUVs(const f32 (&uvs)[8]);
    // Needs no vertex rewrite.
    void setRotation(f32 angle, f32 x, f32 y);
    void setRectangle(f32 left, f32 bottom, f32 sizeX, f32 sizeY);

    // Draws the quad; the vertices are rewritten at most once per frame of the context.
    void render(const RenderContext& context);

    bool isDirty() const { return dirty; }
    const f32* getColor() const { return color; }
    const f32* getUVs() const { return cornerUVs; }
    f32 getRotation() const { return rotation; }
    IVertexBuffer* getVertexBuffer() const { return vertexBuffer.get(); }
    // The matrix handed to the shader: quad points (s, t) in 0..1 to clip space.
    Matrix4 buildTransform(u32 targetWidth, u32 targetHeight) const;

    // Deletes the shared programs and declaration before their device goes; the next
    // overlay made creates them again.
    static void releaseSharedResources();

private:
    bool writeVertices(u32 frameNumber);

    f32 width;
    f32 height;
    f32 x;
    f32 y;
    f32 cornerUVs[8];
    f32 rotation = 0.0f;
    f32 pivotX = 0.0f;
    f32 pivotY = 0.0f;
    f32 color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool dirty = true;
    u32 lastChangeFrame = NoFrame;
    std::unique_ptr<IVertexBuffer> vertexBuffer;
};
