#pragma once

#include "base/image/PixelFormat.h"
#include "base/scene/LightSource.h"
#include "base/util/Types.h"

class IRenderDevice;
class IRenderTexture;
class ITextureObject;
class RenderState;
struct LightRenderRecord;

// The shadow maps of lights: one texture per light, made on first use and kept by the
// light's render record, drawn through the render state's shared render textures.

// Gives the record its shadow texture (the engine's shadow map size of the light, within
// 128..4096, in the shadow-map format of its kind) and its render-texture index, creating
// the shared render texture of that index when there is none. A record that has its texture
// is left as it is. The texture stays null when the device cannot make it.
void ensureShadowTexture(LightRenderRecord& record, RenderState& state);
// A render-target texture of size × size: a cube map for point lights (clamped to the
// edge), else a 2D map clamped to a white border; point filtered for float formats.
ITextureObject* createShadowTexture(IRenderDevice& device, LightType type, u32 size,
                                    PixelFormat format);
// The render-texture index of a shadow map: size is clamped to 128..4096 (and written
// back); see SceneRenderer::getRenderTextureIndex.
u32 shadowTargetIndex(u32& size, PixelFormat format);
// A render texture drawing into texture (as its depth attachment for depth formats, else as
// its colour with a depth buffer of its own).
IRenderTexture* createShadowRenderTexture(IRenderDevice& device, ITextureObject* texture);
