/*
 * Makes the placeholder objects of a device that draws nothing. Textures, vertex buffers and index
 * buffers each get a reference to one of the device's memory counters, which they raise when
 * constructed and lower when destroyed, so the device has to outlive them. Objects are allocated
 * with non-throwing new, so a caller gets null when the object itself cannot be allocated.
 * Textures and vertex declarations are also checked before they are made.
 */
#include "base/3d/null/NullRenderDevice.h"

#include "base/3d/null/NullIndexBuffer.h"
#include "base/3d/null/NullRenderTexture.h"
#include "base/3d/null/NullRenderWindow.h"
#include "base/3d/null/NullShaderObject.h"
#include "base/3d/null/NullTexture.h"
#include "base/3d/null/NullVertexBuffer.h"
#include "base/3d/null/NullVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/util/ProjectionMath.h"

#include <limits>
#include <new>

bool NullRenderDevice::init(bool report) {
    verbose = report;
    if (verbose) {
        Log& log = Log::getInstance();
        log.writeText("Render System").writeText("\n");
        log.writeText("  Driver: NULL ").writeText("\n");
        log.writeText("  Vendor: Brennick Software").writeText("\n");
    }
    return true;
}

Matrix4& NullRenderDevice::getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                                    Matrix4& out) const {
    buildProjectionDepthMatrix(out, nearDistance, farDistance);
    return out;
}

// The matrix is static and shared by all devices; the pointer stays valid after this device is
// gone.
const Matrix4* NullRenderDevice::getTextureBiasMatrix() const {
    static const Matrix4 identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    return &identity;
}

// NullConsoleDevice overrides this to supply its own window, which createRenderWindow then stores
// like any other.
IRenderWindow* NullRenderDevice::makeRenderWindow() {
    return new (std::nothrow) NullRenderWindow;
}

IRenderWindow* NullRenderDevice::createRenderWindow(RenderWindowDesc&) {
    // A failed allocation stores null here too, so getRenderWindow then answers null.
    window = makeRenderWindow();
    return window;
}

IRenderTexture* NullRenderDevice::createRenderTexture(const RenderTextureDesc& desc) {
    return new (std::nothrow) NullRenderTexture(desc.width, desc.height);
}

bool NullRenderDevice::compileShaderProgram(const ShaderProgramDesc&, CompiledProgram& out) {
    out = CompiledProgram{};
    return true;
}

IShaderObject* NullRenderDevice::createShaderObject(const CompiledProgram&) {
    return new (std::nothrow) NullShaderObject;
}

ITextureObject* NullRenderDevice::createTexture(const TextureObjectDesc& desc) {
    TextureObjectDesc normalized = normalizeTextureDesc(desc);
    normalized.data = nullptr; // the caller's pixels are not kept
    const u64 memorySize = computeTextureMemorySize(normalized);
    // The size is held in 64 bits so that this test sees it before the cast to u32 below. At 4
    // bytes a texel, 65536 x 65536 takes 17179869184 bytes, while the counter ends at 4294967295.
    if (memorySize > std::numeric_limits<u32>::max()) {
        Log::getInstance()
            .writeText("Error: NullRenderDevice::createTexture: texture of ")
            .writeUInt(normalized.width)
            .writeText(" x ")
            .writeUInt(normalized.height)
            .writeText(" x ")
            .writeUInt(normalized.depth)
            .writeText(" is too large\n");
        return nullptr;
    }
    return new (std::nothrow) NullTexture(normalized, static_cast<u32>(memorySize), textureMemory);
}

IVertexBuffer* NullRenderDevice::createVertexBuffer(const VertexBufferDesc& desc) {
    return new (std::nothrow) NullVertexBuffer(desc.size, desc.usage, vertexBufferMemory);
}

IIndexBuffer* NullRenderDevice::createIndexBuffer(const IndexBufferDesc& desc) {
    return new (std::nothrow) NullIndexBuffer(desc.size, desc.usage, indexBufferMemory);
}

IVertexDeclaration* NullRenderDevice::createVertexDeclaration(const VertexDeclarationDesc& desc) {
    // Must come first: the NullVertexDeclaration constructor relies on a descriptor that passed
    // this check.
    if (!validateVertexDeclaration(desc, getMaxVertexStreams())) return nullptr;
    return new (std::nothrow) NullVertexDeclaration(desc);
}
