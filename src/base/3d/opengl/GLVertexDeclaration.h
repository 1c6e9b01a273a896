#pragma once

#include "base/3d/IVertexDeclaration.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "base/3d/opengl/GLFunctions.h"

class GLRenderDevice;
class IVertexBuffer;

// Maps the element slots of a description to numbered generic vertex attributes: position
// 0, blend weights 1, normal 2, colour 3, blend indices 7, texture coordinates 8 to 11,
// tangent 14, binormal 15.
class GLVertexDeclaration : public IVertexDeclaration {
public:
    struct Element {
        GLint componentCount;
        GLenum componentType;
        u32 byteSize;
        GLuint attribute;
        u32 stream;
        GLboolean normalized;
    };

    GLVertexDeclaration(const VertexDeclarationDesc& desc, GLRenderDevice* device);
    GLVertexDeclaration(const GLVertexDeclaration&) = delete;
    GLVertexDeclaration& operator=(const GLVertexDeclaration&) = delete;
    ~GLVertexDeclaration() override;

    u32 getVertexSizeInBytes(u32 stream) const override;
    u32 getStreamCount() const override { return streamCount; }

    // Binds each stream's buffer and points the stream's attributes into it.
    void apply(IVertexBuffer* const* streams) const;
    void unapply() const;

    u32 getElementCount() const { return elementCount; }
    const Element& getElement(u32 index) const { return elements[index]; }

private:
    GLRenderDevice* const device;
    // Room for every slot a description can fill.
    Element elements[VertexSlotCount] = {};
    u32 elementCount = 0;
    u32 strides[VertexSlotCount] = {};
    u32 streamCount;
};
