/*
 * Draws a flat-coloured, alpha-blended rectangle with two small Cg programs and one static unit
 * square. create builds the device objects and looks up the two program parameters, draw places
 * the square through a matrix and sets the colour, and release drops everything so that create can
 * run again. Since the square never changes, one vertex buffer serves rectangles of every size and
 * position.
 */
#include "base/render/ScreenQuad.h"

#include "base/3d/CgProgram.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"

namespace {

constexpr const char* VertexProgramText = "float4x4 modelViewProj; \n"
                                          "void main_vp( \n"
                                          "    float4 iPosition : BK_ATTR_POSITION, \n"
                                          "    out float4 oPosition : POSITION) \n"
                                          "{ \n"
                                          "    oPosition = mul(modelViewProj, iPosition); \n"
                                          "}";
constexpr const char* FragmentProgramText = "float4 color; \n"
                                            "void main_fp( \n"
                                            "    out float4 oColor : COLOR)\n"
                                            "{ \n"
                                            "    oColor = color; \n"
                                            "}";

// The unit square as two triangles.
constexpr f32 QuadVertices[18] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};

} // namespace

ScreenQuad::ScreenQuad() = default;
// Defined here, where the device interfaces are complete types; the header only forward-declares
// them, and unique_ptr needs the full type to delete its object.
ScreenQuad::~ScreenQuad() = default;

void ScreenQuad::create(IRenderDevice& device) {
    if (created) return;
    created = true;
    vertexProgram = createCgProgram(device, VertexProgramText, "main_vp", false);
    mvpParameter = findShaderParameter(vertexProgram.get(), "modelViewProj");
    fragmentProgram = createCgProgram(device, FragmentProgramText, "main_fp", true);
    colorParameter = findShaderParameter(fragmentProgram.get(), "color");
    VertexBufferDesc bufferDesc;
    bufferDesc.data = QuadVertices;
    bufferDesc.size = sizeof(QuadVertices);
    bufferDesc.usage = UsageStatic | UsageWriteOnly;
    vertexBuffer.reset(device.createVertexBuffer(bufferDesc));
    VertexDeclarationDesc declarationDesc;
    declarationDesc.elements[VertexSlotPosition].type = VertexElementFloat3;
    vertexDeclaration.reset(device.createVertexDeclaration(declarationDesc));
}

void ScreenQuad::release() {
    vertexProgram.reset();
    fragmentProgram.reset();
    vertexDeclaration.reset();
    vertexBuffer.reset();
    // The parameter indices belong to the programs just deleted, so they go back to the value that
    // draw skips.
    mvpParameter = -1;
    colorParameter = -1;
    created = false;
}

void ScreenQuad::draw(IRenderDevice& device, f32 left, f32 bottom, f32 width, f32 height,
                      const f32 (&color)[4]) const {
    // The unit square scaled to the rectangle, then the screen's 0..1 to clip space.
    Matrix4 ortho;
    buildOrthoMatrix(ortho, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f);
    Matrix4 place;
    setIdentityMatrix4x4(place);
    // Elements 0 and 5 scale, 12 and 13 move. With left 0.25 and width 0.5 the square's x range
    // 0..1 becomes 0.25..0.75, which the orthographic matrix turns into -0.5..0.5 in clip space.
    place[0] = width;
    place[5] = height;
    place[12] = left;
    place[13] = bottom;
    Matrix4 matrix;
    multiplyAffineMatrices(ortho, place, matrix);

    device.setVertexProgram(vertexProgram.get());
    device.setFragmentProgram(fragmentProgram.get());
    // The sign is tested before the cast, since -1 would become a huge unsigned register number.
    if (mvpParameter >= 0)
        device.setShaderMatrixParameter(false, static_cast<u32>(mvpParameter), matrix);
    if (colorParameter >= 0)
        device.setShaderParameter(true, static_cast<u32>(colorParameter), color);
    device.disableDepthTest();
    device.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device.setVertexBuffer(vertexBuffer.get());
    device.setIndexBuffer(nullptr);
    device.setVertexDeclaration(vertexDeclaration.get());
    // Six vertices, the 18 floats of the square at three per position, are drawn as a triangle
    // list with no index buffer bound.
    device.drawIndexedPrimitive(6, 0, PrimitiveTriangleList, 0, 0);
    device.unsetVertexDeclaration();
    // Depth test on and blending (one, zero) are set as fixed values; the state from before the
    // call is not read back, so a caller that needs another must set it again.
    device.enableDepthTest();
    device.setBlendFunc(BlendOne, BlendZero);
}
