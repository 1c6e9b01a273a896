/*
 * Wraps one framebuffer object whose attachments are recorded first and sent to the driver later:
 * attach and detach only edit the table and set dirty, and bind applies it. The constructor
 * attaches the first texture, checks completeness and then adds a shared depth renderbuffer if
 * asked, keeping a failure code in error. width and height stay those of the first texture,
 * because returning the renderbuffer and checking a readback both depend on them.
 */
#include "base/3d/opengl/GLFboRenderTexture.h"

#include "base/3d/RenderTextureDesc.h"
#include "base/3d/opengl/GLFboRenderTargetManager.h"
#include "base/3d/opengl/GLRenderDevice.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/core/Log.h"

#include <algorithm>

namespace {

bool isDepthFormat(PixelFormat format) {
    return (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) != 0;
}

// Values 1, 2 and 3 give 16, 24 and 32 bits; 0 and anything from 4 up give 24.
GLenum glDepthRenderbufferFormat(DepthFormat format) {
    constexpr GLenum formats[] = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24,
                                  GL_DEPTH_COMPONENT32};
    return format < 4 ? formats[format] : GL_DEPTH_COMPONENT24;
}

} // namespace

// maxAttachments is the smaller of the device's limit and MaxAttachments, which keeps indices
// inside the fixed arrays.
GLFboRenderTexture::GLFboRenderTexture(const RenderTextureDesc& desc, GLRenderDevice* owner,
                                       GLFboRenderTargetManager* targetManager)
    : device(owner), gl(owner->functions()), manager(targetManager),
      maxAttachments(std::min(owner->getMaxRenderTargets(), MaxAttachments)) {
    // On this path no framebuffer is generated, and the zero name makes the destructor skip its
    // deletion.
    if (desc.colorTexture == nullptr) {
        error = RenderErrorNoColorTexture;
        return;
    }
    width = desc.colorTexture->getWidth();
    height = desc.colorTexture->getHeight();
    gl.glGenFramebuffersEXT(1, &framebuffer);
    attach(0, desc.colorTexture, desc.face, desc.slice);
    // attach only recorded the texture; the status check means something only once bind has sent
    // it.
    bind();
    const GLenum status = gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        error = RenderErrorIncompleteTarget;
        Log::getInstance()
            .writeText("Error: Failed to create render texture. Status: ")
            .writeUInt(status)
            .writeText("\n");
    } else if (desc.hasDepth && !isDepthFormat(colorTexture->getPixelFormat())) {
        // A first texture with a depth format already fills the depth attachment, so it gets no
        // renderbuffer.
        attachDepthBuffer(desc);
    }
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

GLFboRenderTexture::~GLFboRenderTexture() {
    device->forgetObject(this);
    // depthFormat is set just before the take and stays set if the check after it fails, so a
    // failed object still gives its renderbuffer back.
    if (depthFormat != 0) manager->giveBackDepthRenderbuffer(depthFormat, width, height);
    if (framebuffer != 0) gl.glDeleteFramebuffersEXT(1, &framebuffer);
}

void GLFboRenderTexture::attachDepthBuffer(const RenderTextureDesc& desc) {
    depthFormat = glDepthRenderbufferFormat(desc.depthFormat);
    const GLuint renderbuffer = manager->takeDepthRenderbuffer(depthFormat, width, height);
    gl.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                    GL_RENDERBUFFER_EXT, renderbuffer);
    const GLenum status = gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT) return;
    error = RenderErrorDepthAttachment;
    Log::getInstance()
        .writeText("Error: Failed to create depth buffer render texture. Depth format: ")
        .writeInt(static_cast<i32>(desc.depthFormat))
        .writeText(". Status: ")
        .writeUInt(status)
        .writeText("\n");
}

// Makes no OpenGL call, so a change shows at the next bind. A null texture empties the slot and
// still returns true; only an index out of range gives false.
bool GLFboRenderTexture::attach(u32 index, ITextureObject* texture, u32 face, u32 slice) {
    if (index >= maxAttachments) return false;
    auto* const glTexture = static_cast<GLTexture*>(texture);
    if (index == 0) colorTexture = glTexture;
    Attachment& entry = attachments[index];
    entry = Attachment();
    dirty = true;
    if (glTexture == nullptr) return true;
    entry.point = isDepthFormat(glTexture->getPixelFormat()) ? GL_DEPTH_ATTACHMENT_EXT
                                                             : GL_COLOR_ATTACHMENT0_EXT + index;
    // The cube face targets are consecutive values, so face 3 gives
    // GL_TEXTURE_CUBE_MAP_NEGATIVE_Y.
    entry.target = glTexture->getTextureType() == TextureTypeCube
                       ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face
                       : glTexture->getTarget();
    entry.slice = slice;
    entry.texture = glTexture->getName();
    return true;
}

void GLFboRenderTexture::detach(u32 index) {
    if (index >= maxAttachments) return;
    attachments[index] = Attachment();
    if (index == 0) colorTexture = nullptr;
    dirty = true;
}

void GLFboRenderTexture::bind() {
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    applyAttachments();
}

void GLFboRenderTexture::attachEntry(const Attachment& entry) const {
    if (entry.target == GL_TEXTURE_1D)
        gl.glFramebufferTexture1DEXT(GL_FRAMEBUFFER_EXT, entry.point, entry.target, entry.texture,
                                     0);
    else if (entry.target == GL_TEXTURE_3D)
        gl.glFramebufferTexture3DEXT(GL_FRAMEBUFFER_EXT, entry.point, entry.target, entry.texture,
                                     0, static_cast<GLint>(entry.slice));
    else
        gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, entry.point, entry.target, entry.texture,
                                     0);
}

// Works on the bound framebuffer, which is why bind binds first. Without a change since the last
// call it does nothing.
void GLFboRenderTexture::applyAttachments() {
    if (!dirty) return;
    dirty = false;
    if (attachments[0].point == GL_DEPTH_ATTACHMENT_EXT) {
        // A depth-only target draws to no colour buffer.
        attachEntry(attachments[0]);
        gl.glDrawBuffer(GL_NONE);
        gl.glReadBuffer(GL_NONE);
        return;
    }
    u32 count = 0;
    // Stops at the first empty slot, so colour slots must be filled without gaps: with 0, 1 and 3
    // set, only 0 and 1 are applied.
    for (; count < maxAttachments && attachments[count].point != 0; ++count) {
        attachEntry(attachments[count]);
        drawBuffers[count] = attachments[count].point;
    }
    // Without glDrawBuffersARB, drawing reaches the first attachment only.
    if (gl.glDrawBuffersARB != nullptr)
        gl.glDrawBuffersARB(static_cast<GLsizei>(count), drawBuffers);
    else
        gl.glDrawBuffer(count > 0 ? drawBuffers[0] : GL_NONE);
}

// Uncompressed formats count three bytes a pixel, so 256 by 128 needs 98304 bytes. The destination
// of readPixels must hold this many.
u32 GLFboRenderTexture::getReadbackSize() const {
    if (colorTexture == nullptr) return 0;
    const PixelFormat format = colorTexture->getPixelFormat();
    if (PixelFormatUtil::isCompressed(format))
        return PixelFormatUtil::getMemorySize(format, width, height, 1);
    return width * height * 3;
}

bool GLFboRenderTexture::readPixels(void* destination, IRenderDevice*) {
    // The read takes the colour texture's whole level 0, which must be what
    // getReadbackSize counted: a replacement of another size, or a volume, would overrun.
    if (colorTexture == nullptr || colorTexture->getWidth() != width ||
        colorTexture->getHeight() != height || colorTexture->getDepth() != 1)
        return false;
    gl.glBindTexture(colorTexture->getTarget(), colorTexture->getName());
    // For a cube map this is the attached face, as the image reads below do not accept the whole
    // cube as a target.
    const GLenum target = attachments[0].target;
    if (PixelFormatUtil::isCompressed(colorTexture->getPixelFormat())) {
        gl.glGetCompressedTexImageARB(target, 0, destination);
        return true;
    }
    // Alignment 1 keeps rows unpadded, as getReadbackSize counts them: a row of 3 pixels takes 9
    // bytes, not 12. The 4 set afterwards is OpenGL's default.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glGetTexImage(target, 0, GL_RGB, GL_UNSIGNED_BYTE, destination);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}
