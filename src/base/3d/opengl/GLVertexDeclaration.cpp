/*
 * Turns a vertex description into a packed list of attributes and hands it to OpenGL. The
 * constructor filters the elements once and sums a stride per stream; apply then walks streams and
 * elements, rebuilding byte offsets from the element sizes, and unapply disables the same
 * attributes. Elements are kept in slot order, so the vertices of each stream must be laid out in
 * that order without gaps.
 */
#include "base/3d/opengl/GLVertexDeclaration.h"

#include "base/3d/opengl/GLRenderDevice.h"
#include "base/3d/opengl/GLVertexBuffer.h"

#include <algorithm>

namespace {

struct ElementFormat {
    GLint components;
    GLenum type;
    GLboolean normalized;
};

// By VertexElementType; colours keep their bytes in memory order.
constexpr ElementFormat elementFormats[VertexElementTypeCount] = {
    {0, 0, GL_FALSE},        {1, GL_FLOAT, GL_FALSE},         {2, GL_FLOAT, GL_FALSE},
    {3, GL_FLOAT, GL_FALSE}, {4, GL_FLOAT, GL_FALSE},         {2, GL_SHORT, GL_FALSE},
    {4, GL_SHORT, GL_FALSE}, {4, GL_UNSIGNED_BYTE, GL_FALSE}, {2, GL_SHORT, GL_TRUE},
    {4, GL_SHORT, GL_TRUE},  {4, GL_UNSIGNED_BYTE, GL_TRUE},  {4, GL_UNSIGNED_BYTE, GL_TRUE},
};

// By VertexElementSlot.
constexpr GLuint slotAttributes[VertexSlotCount] = {0, 1, 2, 3, 7, 8, 9, 10, 11, 14, 15};

} // namespace

// Capping the count at VertexSlotCount keeps each accepted stream number inside the strides array.
GLVertexDeclaration::GLVertexDeclaration(const VertexDeclarationDesc& desc, GLRenderDevice* owner)
    : device(owner), streamCount(std::min<u32>(desc.streamCount, VertexSlotCount)) {
    bool previousTexCoords = true;
    for (u32 slot = 0; slot < VertexSlotCount; ++slot) {
        const VertexElement& element = desc.elements[slot];
        const bool texCoords = slot >= VertexSlotTexCoord0 && slot < VertexSlotTangent;
        // A texture-coordinate set counts only when the set before it was taken.
        if (texCoords && slot > VertexSlotTexCoord0 && !previousTexCoords) continue;
        // The type test guards the index into elementFormats. For texture coordinates a refusal
        // also drops the later sets: with set 1 unused, sets 2 and 3 are skipped even when filled.
        const bool usable = element.type != VertexElementNone &&
                            element.type < VertexElementTypeCount && element.stream < streamCount;
        if (texCoords) previousTexCoords = usable;
        if (!usable) continue;
        const ElementFormat& format = elementFormats[element.type];
        const u32 bytes = getVertexElementSize(element.type);
        elements[elementCount++] = {format.components,    format.type,    bytes,
                                    slotAttributes[slot], element.stream, format.normalized};
        strides[element.stream] += bytes;
    }
}

// The device is still called here, so it must outlive the declaration.
GLVertexDeclaration::~GLVertexDeclaration() {
    device->forgetObject(this);
}

u32 GLVertexDeclaration::getVertexSizeInBytes(u32 stream) const {
    return stream < streamCount ? strides[stream] : 0;
}

// Reads streams up to the smaller of streamCount and MaxStreams; each non-null entry must be a
// GLVertexBuffer.
void GLVertexDeclaration::apply(IVertexBuffer* const* streams) const {
    const GLFunctions& gl = device->functions();
    for (u32 stream = 0; stream < streamCount && stream < GLRenderDevice::MaxStreams; ++stream) {
        const auto* const buffer = static_cast<const GLVertexBuffer*>(streams[stream]);
        // glVertexAttribPointerARB records the buffer bound at the time of its call, so the bind
        // has to come before the pointers.
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer != nullptr ? buffer->getName() : 0);
        uintptr_t offset = 0;
        for (u32 i = 0; i < elementCount; ++i) {
            const Element& element = elements[i];
            if (element.stream != stream) continue;
            gl.glEnableVertexAttribArrayARB(element.attribute);
            gl.glVertexAttribPointerARB(element.attribute, element.componentCount,
                                        element.componentType, element.normalized,
                                        static_cast<GLsizei>(strides[stream]),
                                        reinterpret_cast<const void*>(offset));
            // A 12-byte position followed by a 12-byte normal in one stream gives offsets 0 and 12
            // with a stride of 24.
            offset += element.byteSize;
        }
    }
}

void GLVertexDeclaration::unapply() const {
    for (u32 i = 0; i < elementCount; ++i)
        device->functions().glDisableVertexAttribArrayARB(elements[i].attribute);
}
