#pragma once

#include "base/3d/opengl/GLFunctions.h"
#include "base/3d/opengl/GLRenderTargetManager.h"
#include "base/image/PixelFormat.h"

#include <map>
#include <memory>
#include <tuple>

class IShaderObject;

// Render targets through framebuffer objects. Render textures of one size and depth format
// share a depth renderbuffer; window copies that scale go through a power-of-two scratch
// texture drawn with two small programs.
class GLFboRenderTargetManager : public GLRenderTargetManager {
public:
    explicit GLFboRenderTargetManager(GLRenderDevice* device);
    GLFboRenderTargetManager(const GLFboRenderTargetManager&) = delete;
    GLFboRenderTargetManager& operator=(const GLFboRenderTargetManager&) = delete;
    ~GLFboRenderTargetManager() override;

    void probe(bool verbose, GLRenderDevice* device) override;
    GLRenderTexture* createRenderTexture(const RenderTextureDesc& desc,
                                         GLRenderDevice* device) override;
    void bindRenderTarget(IRenderTarget* target) override;
    void bindTargetTexture(GLTexture* texture) override;
    bool supportsDepthTextures() const override { return depthTexturesWork; }
    void copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                          IRenderTarget* destination, i32 destX, i32 destY, i32 destWidth,
                          i32 destHeight, GLRenderDevice* device) override;

    // The shared depth renderbuffer of a size and OpenGL depth format, made on first use;
    // every take is paired with a giveBack, and the last giveBack deletes it.
    GLuint takeDepthRenderbuffer(GLenum format, u32 width, u32 height);
    void giveBackDepthRenderbuffer(GLenum format, u32 width, u32 height);

    // The scratch texture of the last scaled copy (none before the first).
    const GLTexture* getCopyTexture() const { return copyTexture.get(); }

private:
    struct SharedRenderbuffer {
        GLuint name;
        u32 references;
    };
    using RenderbufferKey = std::tuple<GLenum, u32, u32>;

    void probeColorFormat(PixelFormat format, bool verbose, GLRenderDevice* device);
    bool probeDepthOption(u32 bits) const;
    void probeDepthTextures(bool verbose, GLRenderDevice* device);
    void createCopyPrograms(GLRenderDevice* device);
    void copySameSize(i32 x, i32 y, i32 width, i32 height, GLTexture* colorTexture,
                      GLRenderDevice* device) const;
    void copyScaled(i32 x, i32 y, i32 width, i32 height, IRenderTarget* destination, i32 destX,
                    i32 destY, i32 destWidth, i32 destHeight, GLRenderDevice* device);
    void drawCopyQuad(f32 u, f32 v) const;

    GLRenderDevice* const device;
    const GLFunctions& gl;
    std::map<RenderbufferKey, SharedRenderbuffer> depthRenderbuffers;
    bool depthTexturesWork = false;
    std::unique_ptr<GLTexture> copyTexture;
    std::unique_ptr<IShaderObject> copyVertexProgram;
    std::unique_ptr<IShaderObject> copyFragmentProgram;
};
