#pragma once

#include "base/util/Types.h"

#include <memory>

class IRenderDevice;
class IShaderObject;
class IVertexBuffer;
class IVertexDeclaration;

// A flat-coloured rectangle blended over the screen (source alpha), without depth test:
// the backgrounds of the developer overlays. Its two programs, the unit square and their
// vertex declaration are made through the render device by create and kept until release.
// Main thread only.
class ScreenQuad {
public:
    ScreenQuad();
    ~ScreenQuad();
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;

    // Makes the device objects unless they were already tried: a device that cannot make
    // them is not asked again every frame.
    void create(IRenderDevice& device);
    bool isCreated() const { return created; }
    // Deletes the device objects before their device goes; create makes them again.
    void release();

    // The rectangle from (left, bottom), its sides in screen fractions (y 0 at the bottom),
    // in colour (red, green, blue, alpha). Needs create first.
    void draw(IRenderDevice& device, f32 left, f32 bottom, f32 width, f32 height,
              const f32 (&color)[4]) const;

private:
    bool created = false;
    std::unique_ptr<IShaderObject> vertexProgram;
    std::unique_ptr<IShaderObject> fragmentProgram;
    std::unique_ptr<IVertexBuffer> vertexBuffer;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration;
    i32 mvpParameter = -1; // constant register; -1 when the program has no such parameter
    i32 colorParameter = -1;
};
