/*
 * Implements a render target made of colour attachments and a depth surface. The depth surface is
 * either created here or taken from a depth texture, and ownsDepth records which, so a reset knows
 * how to get it back. Attaching just records textures; bindSurfaces later hands them to Direct3D
 * and stores any failure in error. When no colour texture sits in slot 0, a placeholder surface
 * fills it.
 */
#include "base/3d/d3d9/D3D9RenderTexture.h"

#include "base/3d/d3d9/D3D9BaseTexture.h"
#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/3d/d3d9/D3D9RenderWindow.h"
#include "base/core/Log.h"

#include <algorithm>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9RenderTexture";

bool isDepthTexture(const ITextureObject* texture) {
    return (PixelFormatUtil::getDescription(texture->getPixelFormat()).flags & PFF_DEPTH) != 0;
}

} // namespace

// In the body, device means the parameter, the engine's device, and hides the member of the same
// name, which holds the Direct3D interface.
D3D9RenderTexture::D3D9RenderTexture(const RenderTextureDesc& desc, D3D9RenderDevice* device)
    : owner(device), device(device->getD3DDevice()), width(desc.width), height(desc.height),
      depthStartIndex(desc.depthFormat) {
    usableAttachments = std::min(MaxAttachments, device->getMaxRenderTargets());
    auto* const color = static_cast<D3D9BaseTexture*>(desc.colorTexture);
    if (color != nullptr && isDepthTexture(color)) {
        // A depth texture passed as the colour texture leaves slot 0 empty, and Direct3D 9 does
        // not accept a null render target 0, hence the placeholder.
        ownsDepth = false;
        takeDepthTexture(color);
        if (!createPlaceholderColorSurface()) error = RenderErrorColorSurface;
    } else {
        ownsDepth = desc.hasDepth;
        // Must come before createDepthSurface, which looks for a depth format that matches
        // colorFormat.
        if (color != nullptr)
            colorFormat = D3D9RenderDeviceUtil::toD3DFormat(color->getStoredFormat());
        if (ownsDepth && !createDepthSurface()) {
            logErrorAt("D3D9RenderTexture::D3D9RenderTexture: Creation of checked surface format "
                       "failed",
                       errorSource, __LINE__);
            error = RenderErrorDepthAttachment;
            return;
        }
        if (color != nullptr) attach(0, color, desc.face, desc.slice);
    }
    // Surfaces created by this class live in the default pool, and Direct3D refuses a Reset while
    // such surfaces exist, so the target has to hear about the loss.
    if (owner->getWindow() != nullptr) owner->getWindow()->addDeviceLostListener(this);
}

D3D9RenderTexture::~D3D9RenderTexture() {
    // The cast matters because forgetObject takes a void pointer: with several bases, the address
    // of the IRenderTarget part can differ from that of the whole object.
    owner->forgetObject(static_cast<IRenderTarget*>(this));
    releaseSurfaces();
}

// Nulling the pointers makes repeated calls harmless: loss, reset and destruction all come through
// here. depthTexture is kept so that a reset can fetch its surface again.
void D3D9RenderTexture::releaseSurfaces() {
    if (depthSurface != nullptr) depthSurface->Release();
    if (placeholderSurface != nullptr) placeholderSurface->Release();
    depthSurface = nullptr;
    placeholderSurface = nullptr;
}

// Overwrites depthSurface without releasing it, so the old one must be gone first. The true
// argument lets Direct3D discard the depth contents when another depth surface is set.
bool D3D9RenderTexture::createDepthSurface() {
    depthFormat = D3D9RenderDeviceUtil::chooseDepthStencilFormat(
        owner->getDirect3D(), depthStartIndex, D3DFMT_X8R8G8B8, colorFormat,
        D3DUSAGE_RENDERTARGET);
    if (depthFormat == D3DFMT_UNKNOWN) return false;
    return !FAILED(device->CreateDepthStencilSurface(width, height, depthFormat,
                                                     D3DMULTISAMPLE_NONE, 0, true,
                                                     &depthSurface)) &&
           depthSurface != nullptr;
}

bool D3D9RenderTexture::createPlaceholderColorSurface() {
    // D3DFMT_NULL is a driver extension for a colour target without storage. Where it is missing,
    // the 16-bit R5G6B5 keeps the cost of the unused colour low.
    const bool nullFormat = !FAILED(owner->getDirect3D()->CheckDeviceFormat(
        D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
        D3DRTYPE_SURFACE, D3DFMT_NULL));
    return !FAILED(device->CreateRenderTarget(width, height,
                                              nullFormat ? D3DFMT_NULL : D3DFMT_R5G6B5,
                                              D3DMULTISAMPLE_NONE, 0, false,
                                              &placeholderSurface)) &&
           placeholderSurface != nullptr;
}

// Takes over the reference from getSurface, which releaseSurfaces later gives back.
void D3D9RenderTexture::takeDepthTexture(D3D9BaseTexture* texture) {
    if (depthSurface != nullptr) depthSurface->Release();
    depthTexture = texture;
    depthSurface = texture->getSurface(0);
    depthFormat = D3D9RenderDeviceUtil::toD3DFormat(texture->getStoredFormat());
}

D3D9BaseTexture* D3D9RenderTexture::getAttachment(u32 index) const {
    return index < MaxAttachments ? attachments[index].texture : nullptr;
}

bool D3D9RenderTexture::attach(u32 index, ITextureObject* texture, u32 face, u32 slice) {
    if (index >= MaxAttachments) return false;
    if (attachments[index].texture != nullptr) {
        attachments[index] = Attachment();
        // Slot 0 is left out because Direct3D 9 rejects null there; it is replaced at the next
        // bind.
        if (index > 0) device->SetRenderTarget(index, nullptr);
    }
    if (texture == nullptr) return true;
    auto* const d3dTexture = static_cast<D3D9BaseTexture*>(texture);
    // A depth texture goes to the depth surface and takes no colour slot: attaching one at index 1
    // leaves slot 1 empty.
    if (isDepthTexture(texture)) {
        ownsDepth = false;
        takeDepthTexture(d3dTexture);
        return true;
    }
    attachments[index] = {d3dTexture, face, slice};
    return true;
}

void D3D9RenderTexture::detach(u32 index) {
    if (index >= MaxAttachments || attachments[index].texture == nullptr) return;
    // Unbinds first, while the slot still holds the texture pointer.
    attachments[index].texture->unbindRenderTarget(index);
    attachments[index] = Attachment();
}

void D3D9RenderTexture::bindSurfaces() {
    if (FAILED(device->SetDepthStencilSurface(depthSurface))) error = RenderErrorDepthAttachment;
    // Unused slots are set to null so that surfaces of an earlier target do not receive output. A
    // failure does not end the loop, so the remaining slots are still set and error keeps the last
    // failure.
    for (u32 index = 0; index < usableAttachments; ++index) {
        const Attachment& attachment = attachments[index];
        if (attachment.texture != nullptr) {
            if (!attachment.texture->bindRenderTarget(index, attachment.face, attachment.slice))
                error = RenderErrorIncompleteTarget;
        } else if (index == 0) {
            if (placeholderSurface == nullptr ||
                FAILED(device->SetRenderTarget(0, placeholderSurface)))
                error = RenderErrorColorSurface;
        } else if (FAILED(device->SetRenderTarget(index, nullptr))) {
            error = RenderErrorIncompleteTarget;
        }
    }
}

bool D3D9RenderTexture::readPixels(void* destination, IRenderDevice*) {
    const Attachment& first = attachments[0];
    // Reads the first attachment alone and returns false without one. The buffer must hold
    // getReadbackSize bytes; both pass PF_UNKNOWN, so size and data refer to the same format.
    return first.texture != nullptr && first.texture->readImageData(destination, first.face, PF_UNKNOWN);
}

u32 D3D9RenderTexture::getReadbackSize() const {
    return attachments[0].texture != nullptr ? attachments[0].texture->getImageDataSize(PF_UNKNOWN)
                                             : 0;
}

void D3D9RenderTexture::onDeviceLost() {
    releaseSurfaces();
}

bool D3D9RenderTexture::onDeviceReset() {
    releaseSurfaces();
    // A depth surface made here is created anew. A borrowed one is fetched from its texture, which
    // must already have its new surface by then.
    if (ownsDepth) return createDepthSurface();
    if (depthTexture == nullptr) return true;
    takeDepthTexture(depthTexture);
    // A missing placeholder shows as the colour-surface error when the target begins.
    createPlaceholderColorSurface();
    return true;
}
