// The render-to-texture work of the lit pass: shadow maps, reflection maps and depth-blend
// maps. None is drawn yet: the lit pass renders as with shadows off and with materials that
// have neither a dynamic reflection nor depth blending.

#include "base/render/SceneRenderer.h"

void SceneRenderer::renderShadowMaps(RenderPass&, const RenderStateBlock&) {}

void SceneRenderer::renderReflectionMaps(RenderPass&) {}

void SceneRenderer::updateDepthBlendMaps(RenderPass&, BkShape&) {}

void SceneRenderer::collectReflectionShape(RenderPass&, BkShape&) {}
