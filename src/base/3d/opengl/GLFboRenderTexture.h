#pragma once

#include "base/3d/opengl/GLFunctions.h"
#include "base/3d/opengl/GLRenderTexture.h"

class GLFboRenderTargetManager;
class GLRenderDevice;
class GLTexture;
class ITextureObject;
struct RenderTextureDesc;

// A render texture in a framebuffer object: up to four colour attachments (or one depth
// texture), and a depth renderbuffer shared with render textures of the same size and depth
// format.
class GLFboRenderTexture : public GLRenderTexture {
public:
    static constexpr u32 MaxAttachments = 4;

    GLFboRenderTexture(const RenderTextureDesc& desc, GLRenderDevice* device,
                       GLFboRenderTargetManager* manager);
    GLFboRenderTexture(const GLFboRenderTexture&) = delete;
    GLFboRenderTexture& operator=(const GLFboRenderTexture&) = delete;
    // Gives the depth renderbuffer back; the colour texture stays the caller's.
    ~GLFboRenderTexture() override;

    bool attach(u32 index, ITextureObject* texture, u32 face, u32 slice) override;
    void detach(u32 index) override;
    void bind() override;
    u32 getError() const override { return error; }

    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    // The colour texture's level 0 as tightly packed RGB rows, bottom row first.
    bool readPixels(void* destination, IRenderDevice* device) override;
    u32 getReadbackSize() const override;
    bool invertsFaceCulling() const override { return false; }

    GLTexture* getColorTexture() const { return colorTexture; }

private:
    struct Attachment {
        GLenum point = 0; // GL_COLOR_ATTACHMENT0_EXT + index, GL_DEPTH_ATTACHMENT_EXT, 0 empty
        GLenum target = 0;
        u32 slice = 0;
        GLuint texture = 0;
    };

    void applyAttachments();
    void attachEntry(const Attachment& entry) const;
    void attachDepthBuffer(const RenderTextureDesc& desc);

    GLRenderDevice* const device;
    const GLFunctions& gl;
    u32 error = 0;
    GLTexture* colorTexture = nullptr;
    u32 width = 0;
    u32 height = 0;
    GLuint framebuffer = 0;
    GLenum depthFormat = 0;
    GLFboRenderTargetManager* const manager;
    Attachment attachments[MaxAttachments];
    GLenum drawBuffers[MaxAttachments] = {};
    u32 maxAttachments;
    bool dirty = false;
};
