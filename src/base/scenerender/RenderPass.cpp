/*
 * Constructs a pass together with the sub-passes that its filtered flags ask for, and finds the
 * top of such a tree through the parent pointers.
 */
#include "base/scenerender/RenderPass.h"

#include "base/scenerender/RenderLightLists.h"

namespace {

u32 passFlags(u32 flags, u32 depth) {
    if (depth == 0) flags &= ~RenderPassParentDistances;
    if (depth >= 2) flags &= ~(RenderPassShadows | RenderPassReflections);
    return flags;
}

} // namespace

RenderPass::RenderPass(RenderState& state, u32 flags, u32 depth, RenderPass* parent)
    : flags(passFlags(flags, depth)), depth(depth), queryBuffer(DefaultQueryCapacity),
      camera(state), parent(parent) {
    // The parameter hides the member of the same name, and only this->flags is filtered. Reading
    // the parameter would give a pass at depth 2 the sub-passes that passFlags removes.
    camera.shadowGeneration = (this->flags & RenderPassShadowGeneration) != 0;
    if (this->flags & RenderPassShadows)
        shadowPass = std::make_unique<RenderPass>(state, ShadowPassFlags, depth + 1, this);
    if (this->flags & RenderPassReflections)
        reflectionPass = std::make_unique<RenderPass>(state, ReflectionPassFlags, depth + 1, this);
    if (this->flags & RenderPassLit) renderLists = std::make_unique<RenderLightLists>(depth);
}

RenderPass::~RenderPass() = default;

RenderPass& RenderPass::getRootPass() {
    RenderPass* pass = this;
    while (pass->parent != nullptr)
        pass = pass->parent;
    return *pass;
}
