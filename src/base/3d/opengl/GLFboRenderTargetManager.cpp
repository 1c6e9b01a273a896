/*
 * Finds out by trial which colour and depth formats the driver accepts in framebuffer objects,
 * creates render textures and copies areas of the window into them. probe also compiles the two
 * copy programs, so it has to run before a scaled copy can draw. Render textures call back here
 * for their depth renderbuffers, which one map counts by format and size. A window copy goes
 * straight into the colour texture when the sizes match, and otherwise through a scratch texture
 * and a drawn quad.
 */
#include "base/3d/opengl/GLFboRenderTargetManager.h"

#include "base/3d/IShaderObject.h"
#include "base/3d/ShaderProgramDesc.h"
#include "base/3d/opengl/GLFboRenderTexture.h"
#include "base/3d/opengl/GLRenderDevice.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/core/Log.h"

#include <cstring>

namespace {

// Edge length of the temporary images. Colour and depth share it because EXT_framebuffer_object
// treats attachments of unequal size as incomplete.
constexpr u32 ProbeSize = 16;

// Passes positions through untransformed, so drawCopyQuad supplies clip coordinates. ATTR0 and
// ATTR8 must match the attribute indices enabled there.
const char* const copyVertexSource = "float4x4 modelViewProj; \n"
                                     "void main_vp( \n"
                                     "    float4 iPosition: ATTR0, \n"
                                     "    float2 iTexCoord: ATTR8, \n"
                                     "    out float4 oPosition: POSITION, \n"
                                     "    out float2 oTexCoord: TEXCOORD0) \n"
                                     "{ \n"
                                     "    oPosition = iPosition; \n"
                                     "    oTexCoord = iTexCoord; \n"
                                     "}";

// Reads texture unit 0, where copyScaled puts the scratch texture before it draws.
const char* const copyFragmentSource = "sampler2D diffuseTex: TEXUNIT0; \n"
                                       "void main_fp( \n"
                                       "    float2 texCoord : TEXCOORD0, \n"
                                       "    out float4 oColor : COLOR)\n"
                                       "{ \n"
                                       "    oColor = tex2D(diffuseTex, texCoord); \n"
                                       "}";

// Any count other than 16 or 24 gives the 32-bit format, 0 included, so probeDepthOption deals
// with 0 before it calls this.
GLenum glDepthComponentFormat(u32 bits) {
    return bits == 16   ? GL_DEPTH_COMPONENT16
           : bits == 24 ? GL_DEPTH_COMPONENT24
                        : GL_DEPTH_COMPONENT32;
}

// The smallest power of two at least size (1 for sizes up to 1).
u32 powerOfTwoAtLeast(i32 size) {
    u32 power = 1;
    // Comparing as i64 keeps the sign of size, so a negative size ends the loop at once instead of
    // becoming a huge unsigned number. A size of 640 doubles power up to 1024.
    while (static_cast<i64>(power) < size && power < (1u << 31))
        power *= 2;
    return power;
}

// Render targets get point filtering and clamped edges; other textures keep the description's own
// filters and wrapping, with anisotropy set to 0. The caller owns the result.
std::unique_ptr<GLTexture> makeTexture(GLRenderDevice* device, u32 width, u32 height,
                                       PixelFormat format, bool renderTarget) {
    TextureObjectDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.mipmapCount = 0;
    desc.usage = renderTarget ? UsageRenderTarget : UsageStatic | UsageWriteOnly;
    desc.mipFilter = TextureFilterNone;
    if (renderTarget) {
        desc.minFilter = desc.magFilter = TextureFilterPoint;
        desc.wrapU = desc.wrapV = TextureWrapClampToEdge;
    } else {
        desc.maxAnisotropy = 0;
    }
    return std::make_unique<GLTexture>(desc, device);
}

} // namespace

// The device and its function table must outlive this object, whose destructor still calls through
// the table.
GLFboRenderTargetManager::GLFboRenderTargetManager(GLRenderDevice* owner)
    : device(owner), gl(owner->functions()) {}

// Deletes renderbuffers that were not given back. Render textures holding one must be destroyed
// earlier, since their destructors call giveBackDepthRenderbuffer on this object.
GLFboRenderTargetManager::~GLFboRenderTargetManager() {
    for (const auto& [key, shared] : depthRenderbuffers)
        gl.glDeleteRenderbuffersEXT(1, &shared.name);
}

// The verbose flag changes only the logging; the trials and the program compilation run either
// way.
void GLFboRenderTargetManager::probe(bool verbose, GLRenderDevice* owner) {
    if (verbose) Log::getInstance().writeText("Supported fbo format depth combinations:\n");
    for (const PixelFormat format :
         {PF_BYTE_RGB24, PF_BYTE_BGR24, PF_BYTE_RGBA32, PF_BYTE_BGRA32, PF_SHORT_RGBA64})
        probeColorFormat(format, verbose, owner);
    probeDepthTextures(verbose, owner);
    createCopyPrograms(owner);
}

// Attaches one small texture to a temporary framebuffer and tests it alone and with each depth
// size, reporting every complete pair to the device. The framebuffer stays bound throughout,
// because probeDepthOption works on whichever one is bound.
void GLFboRenderTargetManager::probeColorFormat(PixelFormat format, bool verbose,
                                                GLRenderDevice* owner) {
    Log& log = Log::getInstance();
    GLuint framebuffer = 0;
    gl.glGenFramebuffersEXT(1, &framebuffer);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    const std::unique_ptr<GLTexture> texture =
        makeTexture(owner, ProbeSize, ProbeSize, format, true);
    gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                 texture->getName(), 0);
    if (verbose) log.writeText(PixelFormatUtil::getDescription(format).name).writeText(":");
    bool any = false;
    for (const u32 bits : {0u, 16u, 24u, 32u}) {
        if (!probeDepthOption(bits)) continue;
        any = true;
        owner->addSupportedTargetFormat(format, bits);
        if (verbose) log.writeText(" D").writeUInt(bits);
    }
    if (verbose) log.writeText(any ? "\n" : " not supported\n");
    // The texture outlives the framebuffer it is attached to, since its unique_ptr releases it
    // only at the end of the scope.
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl.glDeleteFramebuffersEXT(1, &framebuffer);
}

// Expects the framebuffer under test to be bound with its colour texture attached. With 0 bits it
// judges the colour texture alone; otherwise it adds a temporary renderbuffer for the check.
bool GLFboRenderTargetManager::probeDepthOption(u32 bits) const {
    if (bits == 0)
        return gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    GLuint renderbuffer = 0;
    gl.glGenRenderbuffersEXT(1, &renderbuffer);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, renderbuffer);
    gl.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, glDepthComponentFormat(bits), ProbeSize,
                                ProbeSize);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                    GL_RENDERBUFFER_EXT, renderbuffer);
    const bool complete =
        gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    // Detaching leaves the framebuffer with colour only, so the next depth size is not judged with
    // this one still attached.
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                    GL_RENDERBUFFER_EXT, 0);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    gl.glDeleteRenderbuffersEXT(1, &renderbuffer);
    return complete;
}

// One working depth size is enough to set depthTexturesWork. The working formats are reported with
// 0 depth bits, because the texture itself is the depth buffer.
void GLFboRenderTargetManager::probeDepthTextures(bool verbose, GLRenderDevice* owner) {
    depthTexturesWork = false;
    const struct {
        PixelFormat format;
        u32 bits;
    } options[] = {{PF_DEPTH16, 16}, {PF_DEPTH24, 24}, {PF_DEPTH32, 32}};
    for (const auto& option : options) {
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glDepthComponentFormat(option.bits)),
                        ProbeSize, ProbeSize, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
        // The default minification filter needs mipmaps, and only level 0 exists here, so without
        // this the texture would count as mipmap incomplete.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        GLuint framebuffer = 0;
        gl.glGenFramebuffersEXT(1, &framebuffer);
        gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                     texture, 0);
        // No colour image is attached, and EXT_framebuffer_object reports a framebuffer as
        // incomplete when its draw or read buffer names an empty attachment.
        gl.glDrawBuffer(GL_NONE);
        gl.glReadBuffer(GL_NONE);
        const bool complete =
            gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
        if (complete) {
            depthTexturesWork = true;
            owner->addSupportedTargetFormat(option.format, 0);
        }
        if (verbose)
            Log::getInstance()
                .writeText("Depth-")
                .writeUInt(option.bits)
                .writeText(complete ? "bits: supported\n" : "bits: not supported\n");
        gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glDeleteFramebuffersEXT(1, &framebuffer);
        gl.glDeleteTextures(1, &texture);
    }
}

// A program that fails to compile leaves its pointer null. Scaled copies then do nothing, while
// copies of equal size still work, as they use no program.
void GLFboRenderTargetManager::createCopyPrograms(GLRenderDevice* owner) {
    const auto create = [owner](const char* source, const char* entry, u32 isFragment) {
        ShaderProgramDesc desc;
        desc.source = source;
        desc.sourceKind = ShaderSourceCg;
        std::strncpy(desc.entryPoint, entry, sizeof desc.entryPoint - 1);
        desc.isFragment = isFragment;
        CompiledProgram compiled;
        if (!owner->compileShaderProgram(desc, compiled)) return std::unique_ptr<IShaderObject>();
        return std::unique_ptr<IShaderObject>(owner->createShaderObject(compiled));
    };
    copyVertexProgram = create(copyVertexSource, "main_vp", 0);
    copyFragmentProgram = create(copyFragmentSource, "main_fp", 1);
}

// The constructor reports failure through getError, not by a null result, so the caller has to
// check the returned object.
GLRenderTexture* GLFboRenderTargetManager::createRenderTexture(const RenderTextureDesc& desc,
                                                               GLRenderDevice* owner) {
    return new GLFboRenderTexture(desc, owner, this);
}

// Two takes of the same format and size return the same name, with the count going from 1 to 2.
// Textures that share a renderbuffer overwrite each other's depth, so depth does not survive
// drawing to another of them.
GLuint GLFboRenderTargetManager::takeDepthRenderbuffer(GLenum format, u32 width, u32 height) {
    const RenderbufferKey key{format, width, height};
    const auto found = depthRenderbuffers.find(key);
    if (found != depthRenderbuffers.end()) {
        ++found->second.references;
        return found->second.name;
    }
    GLuint name = 0;
    gl.glGenRenderbuffersEXT(1, &name);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
    gl.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, format, static_cast<GLsizei>(width),
                                static_cast<GLsizei>(height));
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    depthRenderbuffers.emplace(key, SharedRenderbuffer{name, 1});
    return name;
}

void GLFboRenderTargetManager::giveBackDepthRenderbuffer(GLenum format, u32 width, u32 height) {
    const auto found = depthRenderbuffers.find(RenderbufferKey{format, width, height});
    // The count drops only once the key is found; an unknown key is ignored. From a count of 2 the
    // first call leaves 1 and returns, and the second reaches 0 and goes on to delete.
    if (found == depthRenderbuffers.end() || --found->second.references > 0) return;
    gl.glDeleteRenderbuffersEXT(1, &found->second.name);
    depthRenderbuffers.erase(found);
}

// The target must not be null. Whatever is not a render texture is treated as the window, which is
// framebuffer 0.
void GLFboRenderTargetManager::bindRenderTarget(IRenderTarget* target) {
    if (target->isRenderTexture()) {
        static_cast<GLRenderTexture*>(target)->bind();
        return;
    }
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    device->bindWindow();
}

void GLFboRenderTargetManager::bindTargetTexture(GLTexture* texture) {
    // Mipmap generation works on the bound texture, so the bind comes first. It runs at every call
    // for a texture with mipmaps, as no record is kept of whether anything was drawn.
    gl.glBindTexture(texture->getTarget(), texture->getName());
    // Whatever was drawn into the texture since it was last sampled gets its mipmaps.
    if (texture->getMipmapCount() > 0) gl.glGenerateMipmapEXT(texture->getTarget());
}

// Only copies from the window to a render texture are carried out; other pairs return silently. An
// area of 640 by 480 going to 640 by 480 is copied directly, and one going to 320 by 240 is
// scaled.
void GLFboRenderTargetManager::copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width,
                                                i32 height, IRenderTarget* destination, i32 destX,
                                                i32 destY, i32 destWidth, i32 destHeight,
                                                GLRenderDevice* owner) {
    if (source == nullptr || destination == nullptr || source->isRenderTexture() ||
        !destination->isRenderTexture())
        return;
    // The cast relies on the destination being a GLFboRenderTexture, the kind createRenderTexture
    // makes.
    GLTexture* const colorTexture =
        static_cast<GLFboRenderTexture*>(destination)->getColorTexture();
    // Stops for an empty source area and for a render texture whose slot 0 was detached.
    if (colorTexture == nullptr || width <= 0 || height <= 0) return;
    if (width == destWidth && height == destHeight)
        copySameSize(x, y, width, height, colorTexture, owner);
    else
        copyScaled(x, y, width, height, destination, destX, destY, destWidth, destHeight, owner);
}

void GLFboRenderTargetManager::copySameSize(i32 x, i32 y, i32 width, i32 height,
                                            GLTexture* colorTexture, GLRenderDevice* owner) const {
    // glCopyTexSubImage2D reads the bound framebuffer and writes the bound texture, so the read
    // buffer and the texture are set first. The window must be the bound target.
    gl.glReadBuffer(owner->getDrawBuffer());
    owner->setTexture(0, colorTexture);
    gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    owner->setTexture(0, nullptr);
}

// Scales in two steps: the window area is copied at its own size into the scratch texture, which
// is then drawn into the destination through a viewport of the wanted size.
void GLFboRenderTargetManager::copyScaled(i32 x, i32 y, i32 width, i32 height,
                                          IRenderTarget* destination, i32 destX, i32 destY,
                                          i32 destWidth, i32 destHeight, GLRenderDevice* owner) {
    // Without its programs the copy has nothing to draw with.
    if (copyVertexProgram == nullptr || copyFragmentProgram == nullptr) return;
    const u32 scratchWidth = powerOfTwoAtLeast(width);
    const u32 scratchHeight = powerOfTwoAtLeast(height);
    // The scratch texture is kept between calls and replaced only when a rounded size changes.
    // Areas of 640 by 480 and 1000 by 500 both use 1024 by 512.
    if (copyTexture == nullptr || copyTexture->getWidth() != scratchWidth ||
        copyTexture->getHeight() != scratchHeight) {
        copyTexture.reset();
        copyTexture = makeTexture(owner, scratchWidth, scratchHeight, PF_BYTE_BGR24, false);
    }
    owner->setTexture(0, copyTexture.get());
    // The window must still be bound here; after bindTarget below, the copy would read the
    // destination instead.
    gl.glReadBuffer(owner->getDrawBuffer());
    gl.glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    // The area fills only the lower left part of the scratch texture, so sampling stops at its
    // edge: 640 by 480 in 1024 by 512 gives u = 0.625 and v = 0.9375.
    const f32 u = static_cast<f32>(width) / static_cast<f32>(scratchWidth);
    const f32 v = static_cast<f32>(height) / static_cast<f32>(scratchHeight);

    // Saves the state changed below. The matching pop comes after restoreTarget, so the saved
    // viewport wins over one set while the target is restored.
    gl.glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT | GL_SCISSOR_BIT |
                    GL_VIEWPORT_BIT);
    // Any of these left enabled could discard or blend pixels that the copy has to write
    // unchanged.
    for (const GLenum capability :
         {GL_ALPHA_TEST, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_BLEND, GL_CULL_FACE})
        gl.glDisable(capability);
    IRenderTarget* const previous = owner->getCurrentTarget();
    owner->bindTarget(destination);
    // The quad spans the whole clip range, so the viewport alone decides where the copy lands and
    // how large it is.
    gl.glViewport(destX, destY, destWidth, destHeight);
    owner->setVertexProgram(copyVertexProgram.get());
    owner->setFragmentProgram(copyFragmentProgram.get());
    drawCopyQuad(u, v);
    owner->restoreTarget(previous);
    owner->setTexture(0, nullptr);
    gl.glPopAttrib();
}

// Draws two triangles over clip space from -1 to 1. Each vertex has three position floats and then
// two texture coordinates, so the stride is 20 bytes and the coordinates start at byte 12.
void GLFboRenderTargetManager::drawCopyQuad(f32 u, f32 v) const {
    const f32 vertices[6][5] = {{-1, -1, 0, 0, 0}, {1, -1, 0, u, 0}, {1, 1, 0, u, v},
                                {-1, -1, 0, 0, 0}, {1, 1, 0, u, v},  {-1, 1, 0, 0, v}};
    constexpr GLsizei stride = 5 * sizeof(f32);
    // With a buffer bound, the pointers below would be read as offsets into it. Buffer 0 makes
    // them addresses in the local array.
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl.glEnableVertexAttribArrayARB(0);
    gl.glVertexAttribPointerARB(0, 3, GL_FLOAT, GL_FALSE, stride, vertices[0]);
    gl.glEnableVertexAttribArrayARB(8);
    gl.glVertexAttribPointerARB(8, 2, GL_FLOAT, GL_FALSE, stride, vertices[0] + 3);
    gl.glDrawArrays(GL_TRIANGLES, 0, 6);
    // Arrays left enabled would have later draws read from this function's stack after it has
    // returned.
    gl.glDisableVertexAttribArrayARB(0);
    gl.glDisableVertexAttribArrayARB(8);
}
