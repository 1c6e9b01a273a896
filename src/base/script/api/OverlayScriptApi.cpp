// Overlays: the image overlay's create function and the methods every overlay has.

#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/core/Log.h"
#include "base/render/ImageOverlay.h"
#include "base/render/RenderContext.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

// The dispatch checks the script class id only; an entity of that id that is no overlay
// gives null.
Overlay* asOverlay(void* object) {
    return dynamic_cast<Overlay*>(static_cast<Entity*>(object));
}

// A file name that is not a string is refused rather than read as one.
void* createImageOverlay(ScriptCallFrame* frame) {
    const char* const fileName = stringArgument(frame->args[0]);
    if (fileName == nullptr) {
        Log::getInstance().writeText("Error: createImageOverlay expects an image file name\n");
        return nullptr;
    }
    Texture* const texture = ImageOverlay::loadTexture(fileName);
    if (texture == nullptr) return nullptr;
    return static_cast<Entity*>(new ImageOverlay(fileName, texture));
}

void setOverlayColor(void* object, ScriptCallFrame* frame) {
    const ScriptValue* const args = frame->args;
    if (Overlay* const overlay = asOverlay(object))
        overlay->setColor(floatArgument(args[0]), floatArgument(args[1]), floatArgument(args[2]),
                          floatArgument(args[3]));
}

void setOverlayUVs(void* object, ScriptCallFrame* frame) {
    Overlay* const overlay = asOverlay(object);
    if (overlay == nullptr) return;
    f32 uvs[8];
    for (u32 i = 0; i < 8; ++i)
        uvs[i] = floatArgument(frame->args[i]);
    overlay->setUVs(uvs);
}

void setOverlayRotation(void* object, ScriptCallFrame* frame) {
    const ScriptValue* const args = frame->args;
    if (Overlay* const overlay = asOverlay(object))
        overlay->setRotation(floatArgument(args[0]), floatArgument(args[1]),
                             floatArgument(args[2]));
}

// Without a renderer (before the engine started, or in a host without one) only the
// rectangle is stored.
void renderOverlay(void* object, ScriptCallFrame* frame) {
    const ScriptValue* const args = frame->args;
    Overlay* const overlay = asOverlay(object);
    if (overlay == nullptr) return;
    overlay->setRectangle(floatArgument(args[0]), floatArgument(args[1]), floatArgument(args[2]),
                          floatArgument(args[3]));
    if (ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer())
        overlay->render(renderer->getRenderContext());
}

constexpr u32 F = ScriptTypeFloat;

const ScriptApiMethod methods[] = {
    {"Overlay", Method("setOverlayColor", setOverlayColor, {F, F, F, F})},
    {"Overlay", Method("setOverlayUVs", setOverlayUVs, {F, F, F, F, F, F, F, F})},
    {"Overlay", Method("setOverlayRotation", setOverlayRotation, {F, F, F})},
    {"Overlay", Method("renderOverlay", renderOverlay, {F, F, F, F})},
};

const ScriptApiConstructor constructors[] = {{"ImageOverlay", createImageOverlay}};

} // namespace

ScriptApiArea getOverlayScriptApi() {
    return {{}, methods, nullptr, constructors};
}
