/*
 * Draws a textured rectangle over the scene as two triangles. The vertex buffer holds a unit quad
 * with colours and texture coordinates, while position, size and rotation go into a matrix built
 * at each draw. Setters for colour and texture coordinates therefore mark the vertices dirty, and
 * render uploads them before drawing; the other setters only store values. Programs and vertex
 * layout are shared through one static record, and each overlay owns its vertex buffer.
 */
#include "base/render/Overlay.h"

#include "base/3d/CgProgram.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/io/FileText.h"
#include "base/render/ColorBytes.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderSettings.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"

#include <cmath>

namespace {

constexpr char ShaderFileName[] = "shared/shader/overlay.cg";

// The programs and vertex layout every overlay draws with. The programs are tried once,
// at the first overlay made while a render device exists.
struct SharedOverlayResources {
    bool programsTried = false;
    std::unique_ptr<IShaderObject> vertexProgram;
    std::unique_ptr<IShaderObject> fragmentProgram;
    i32 mvpParameter = -1;
    std::unique_ptr<IVertexDeclaration> declaration;
};

SharedOverlayResources& shared() {
    static SharedOverlayResources resources;
    return resources;
}

// Without a device nothing is marked as tried, so a later overlay gets another chance. With one,
// the flag is set before the programs are made, so a failure is not repeated for each new overlay.
void createSharedPrograms() {
    SharedOverlayResources& resources = shared();
    IRenderDevice* const device = RenderSettings::current().renderDevice;
    if (resources.programsTried || device == nullptr) return;
    resources.programsTried = true;
    const std::string source = readFileText(ShaderFileName);
    resources.fragmentProgram = createCgProgram(*device, source, "main_fp", true);
    resources.vertexProgram = createCgProgram(*device, source, "main_vp", false);
    // The matrix parameter is looked up in the vertex program only, so render sets it on the
    // vertex side.
    resources.mvpParameter = findShaderParameter(resources.vertexProgram.get(), "ModelViewProjMatrix");
}

IVertexDeclaration* sharedDeclaration(IRenderDevice& device) {
    SharedOverlayResources& resources = shared();
    if (!resources.declaration) {
        VertexDeclarationDesc desc;
        desc.elements[VertexSlotPosition].type = VertexElementFloat3;
        desc.elements[VertexSlotColor].type = VertexElementColor;
        desc.elements[VertexSlotTexCoord0].type = VertexElementFloat2;
        resources.declaration.reset(device.createVertexDeclaration(desc));
    }
    return resources.declaration.get();
}

// Stores value and reports whether it differed (NaN always does).
bool storeChanged(f32& stored, f32 value) {
    // Written as a negated equality because NaN compares unequal even to itself.
    const bool changed = !(stored == value);
    stored = value;
    return changed;
}

} // namespace

Overlay::Overlay(const char* name, f32 x, f32 y, f32 width, f32 height, f32 uMin, f32 vMin,
                 f32 uMax, f32 vMax, u32 scriptClassId)
    : Entity(name, true, scriptClassId),
      width(width),
      height(height),
      x(x),
      y(y),
      cornerUVs{uMin, vMin, uMin, vMax, uMax, vMin, uMax, vMax} {
    createSharedPrograms();
}

Overlay::~Overlay() = default;

void Overlay::releaseSharedResources() {
    // Assigning a fresh record destroys the shared objects and resets programsTried, without which
    // no later constructor would make the programs again. An existing overlay's render recreates
    // only the declaration.
    shared() = SharedOverlayResources();
}

void Overlay::setColor(f32 red, f32 green, f32 blue, f32 alpha) {
    const f32 values[4] = {red, green, blue, alpha};
    // The |= operator does not short-circuit, so each value is stored even when dirty is already
    // set.
    for (u32 i = 0; i < 4; ++i)
        dirty |= storeChanged(color[i], values[i]);
}

void Overlay::setUVs(const f32 (&uvs)[8]) {
    for (u32 i = 0; i < 8; ++i)
        dirty |= storeChanged(cornerUVs[i], uvs[i]);
}

// The angle is in radians. The pivot is an offset from the rectangle's lower left corner, in
// screen fractions, so it moves along with setRectangle.
void Overlay::setRotation(f32 angle, f32 x, f32 y) {
    rotation = angle;
    pivotX = x;
    pivotY = y;
}

void Overlay::setRectangle(f32 left, f32 bottom, f32 sizeX, f32 sizeY) {
    x = left;
    y = bottom;
    width = sizeX;
    height = sizeY;
}

Matrix4 Overlay::buildTransform(u32 targetWidth, u32 targetHeight) const {
    Matrix4 model;
    setIdentityMatrix4x4(model);
    if (rotation == 0.0f) {
        model[0] = width;
        model[5] = height;
        model[12] = x;
        model[13] = y;
    } else {
        // A rotation about the pivot in square screen units: x is stretched by the aspect
        // before rotating and shrunk after, so the overlay keeps its shape.
        const f32 aspect = targetHeight != 0 ? static_cast<f32>(targetWidth) /
                                                   static_cast<f32>(targetHeight)
                                             : 1.0f;
        // On a 1600 by 800 target the aspect is 2. A quarter turn of an overlay 0.1 wide (160
        // pixels) gives model[1] = 2 * 0.1 = 0.2 of the height, again 160 pixels.
        const f32 c = std::cos(rotation);
        const f32 s = std::sin(rotation);
        model[0] = width * c;
        model[1] = aspect * width * s;
        model[4] = -height * s / aspect;
        model[5] = height * c;
        // These translations keep the pivot fixed: the quad point at offset (pivotX, pivotY) lands
        // on (x + pivotX, y + pivotY) for any angle.
        model[12] = x + pivotX - pivotX * c + pivotY * s / aspect;
        model[13] = y + pivotY - aspect * pivotX * s - pivotY * c;
    }
    Matrix4 projection;
    buildOrthoMatrix(projection, 0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f);
    Matrix4 combined;
    multiplyMatrix4x4(model, projection, combined);
    return combined;
}

// Rewrites all six vertices from the colour and texture coordinates. The lock discards the old
// contents, so a partial update is not possible here.
bool Overlay::writeVertices(u32 frameNumber) {
    if (lastChangeFrame == frameNumber) {
        Log::getInstance()
            .writeText("Warning: ignoring multiple overlay changes within one frame for '")
            .writeText(getName())
            .writeText("'\n");
        return false;
    }
    // The comparison above relies on this number; NoFrame, its initial value, lets the first write
    // through.
    lastChangeFrame = frameNumber;
    auto* const vertices = static_cast<OverlayVertex*>(
        vertexBuffer->lock(0, vertexBuffer->getSize(), LockDiscard));
    if (vertices == nullptr) return false;
    const u8 bytes[4] = {toColorByte(color[0]), toColorByte(color[1]), toColorByte(color[2]),
                         toColorByte(color[3])};
    // Quad corner (s, t) and its index in cornerUVs, in drawing order.
    static constexpr struct {
        // The corners are numbered as in cornerUVs: 0 bottom left, 1 top left, 2 bottom right, 3
        // top right. The third vertex, (1, 1), uses corner 3 and so takes cornerUVs[6] and [7],
        // which the constructor sets to uMax and vMax.
        f32 s, t;
        u32 corner;
    } order[NumVertices] = {{0, 0, 0}, {1, 0, 2}, {1, 1, 3}, {1, 1, 3}, {0, 1, 1}, {0, 0, 0}};
    for (u32 i = 0; i < NumVertices; ++i) {
        OverlayVertex& v = vertices[i];
        v = {order[i].s, order[i].t, 0.0f, {bytes[0], bytes[1], bytes[2], bytes[3]},
             cornerUVs[2 * order[i].corner], cornerUVs[2 * order[i].corner + 1]};
    }
    vertexBuffer->unlock();
    return true;
}

void Overlay::render(const RenderContext& context) {
    ITextureObject* const texture = getTexture();
    // Returning here leaves dirty set, so changes made while there is no texture are uploaded at a
    // later draw.
    if (texture == nullptr || context.getDevice() == nullptr) return;
    IRenderDevice& device = *context.getDevice();
    IVertexDeclaration* const declaration = sharedDeclaration(device);
    // The buffer is made on the first draw, since its size comes from the declaration's stride.
    // That stride has to equal sizeof(OverlayVertex), because writeVertices fills the buffer with
    // that type.
    if (!vertexBuffer && declaration != nullptr) {
        VertexBufferDesc desc;
        desc.size = NumVertices * declaration->getVertexSizeInBytes(0);
        desc.usage = UsageDynamic | UsageWriteOnly;
        vertexBuffer.reset(device.createVertexBuffer(desc));
    }
    if (!vertexBuffer) return;
    if (dirty) writeVertices(context.getFrameNumber());
    dirty = false;

    const SharedOverlayResources& resources = shared();
    device.setVertexProgram(resources.vertexProgram.get());
    device.setFragmentProgram(resources.fragmentProgram.get());
    // The index stays -1 until the programs have been tried, and a negative value must not reach
    // the cast to u32.
    if (resources.mvpParameter >= 0)
        device.setShaderMatrixParameter(false, static_cast<u32>(resources.mvpParameter),
                                        buildTransform(context.getTargetWidth(), context.getTargetHeight()));
    device.setTexture(0, texture);
    device.disableDepthTest();
    device.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device.setVertexBuffer(vertexBuffer.get());
    device.setIndexBuffer(nullptr);
    device.setVertexDeclaration(declaration);
    // In stereo the left eye is drawn here and the right eye by the draw below, which is also the
    // only draw of a mono view.
    if (context.isStereo()) {
        device.setStereoEye(StereoLeft);
        device.drawIndexedPrimitive(NumVertices, 0, PrimitiveTriangleList, 0, 0);
        device.setStereoEye(StereoRight);
    }
    device.drawIndexedPrimitive(NumVertices, 0, PrimitiveTriangleList, 0, 0);
    // Sets fixed defaults, depth test on and blending off, rather than the state found on entry.
    // Callers that need other settings have to set them again.
    device.unsetVertexDeclaration();
    device.setTexture(0, nullptr);
    device.enableDepthTest();
    device.setBlendFunc(BlendOne, BlendZero);
}
