/*
 * Compares whole usage words, so an extra bit matters: UsageStatic with UsageDiscardable gives
 * dynamic drawing, though UsageStatic alone gives static.
 */
#include "base/3d/opengl/GLBufferUsage.h"

#include "base/3d/RenderTypes.h"

GLenum glBufferUsage(u32 usage) {
    if (usage == UsageStatic || usage == (UsageStatic | UsageWriteOnly)) return GL_STATIC_DRAW_ARB;
    if (usage == (UsageDynamic | UsageWriteOnly | UsageDiscardable)) return GL_STREAM_DRAW_ARB;
    return GL_DYNAMIC_DRAW_ARB;
}

bool isWriteOnlyUsage(u32 usage) {
    return (usage & (UsageWriteOnly | UsageDiscardable)) != 0;
}
