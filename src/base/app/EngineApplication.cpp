/*
 * Runs the game from start-up script to exit. The constructor prepares window text, overlays,
 * console commands and a camera, then runs the script; run repeats runFrame until a quit is
 * requested. A frame passes through events, packets, update, drawing, streaming, swap and limiter
 * in that order, and the script takes part through its functions update, draw, keyEvent and
 * mouseEvent. Quit signals and Alt+F4 end up as a request in the engine manager, which
 * quitRequested reads between the stages. scriptInitialized links the two halves: run returns at
 * once while it is false.
 */
#include "base/app/EngineApplication.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/SdlVideo.h"
#include "base/app/AudioStats.h"
#include "base/app/ConsoleCommand.h"
#include "base/app/EngineManager.h"
#include "base/app/ProcessSignals.h"
#include "base/app/ProfilerStats.h"
#include "base/app/SDLInputDevice.h"
#include "base/app/ScriptApiHooks.h"
#include "base/app/StatsOverlayList.h"
#include "base/app/ViewportRenderer.h"
#include "base/audio/IAudioDevice.h"
#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/core/MessageBoxes.h"
#include "base/core/PropertyValues.h"
#include "base/core/Resource.h"
#include "base/core/ResourceManager.h"
#include "base/core/StreamManager.h"
#include "base/core/UpdateableManager.h"
#include "base/network/NetworkManager.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/TextureFont.h"
#include "base/scene/Camera.h"
#include "base/scene/SceneTypes.h"
#include "base/script/DebuggerManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/MasterServerManager.h"
#include "base/script/Script.h"
#include "base/script/ScriptCallFrame.h"
#include "base/util/FrameTimer.h"
#include "base/util/ProfilerScope.h"
#include "base/util/TimerManager.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>
#include <thread>

namespace {

// Called with the application once it is ready for scripts, and with null in the destructor, so
// that the script API does not keep a pointer to a destroyed object. The hook is optional.
void attachToScriptApi(Application* application) {
    if (ScriptApiHooks::current().attachApplication != nullptr)
        ScriptApiHooks::current().attachApplication(application);
}

// The game's start-up script, in the program folder.
constexpr const char* StartupScriptPath = "scripts/startup.lua";

// SDL 1.2 key codes and modifier bits.
enum Keys : i32 {
    KeyBackQuote = 96,
    KeyPageUp = 280,
    KeyPageDown = 281,
    KeyF2 = 283,
    KeyF3 = 284,
    KeyF4 = 285,
    KeyF5 = 286,
    KeyF7 = 288,
    KeyF8 = 289,
    KeyF9 = 290,
    KeyF10 = 291,
};
constexpr i32 LeftAltModifier = 0x100;
constexpr i32 RightAltModifier = 0x200;

// The shader cache keeps what this run compiled for the next one; a run that found
// everything in it built none.
void saveShaderCache() {
    // There is no builder when start-up ended before the engine manager made one; the destructor
    // still comes through here then.
    ShaderBuilder* const builder = ShaderBuilder::findInstance();
    if (builder == nullptr) return;
    Log::getInstance()
        .writeText("Shaders built: ")
        .writeUInt(builder->getBuiltVariantCount())
        .writeText("\n");
    if (builder->needsSave()) builder->saveShaderCache(builder->getCachePath());
}

// The script host's latest error as one line (empty when there was none).
std::string lastScriptError() {
    LuaScriptSystem* const host = EngineManager::getInstance().getScriptSystem();
    std::string error = host != nullptr ? host->takeLastError() : std::string();
    // An empty error stays empty, because callers take that to mean there was none. Other text
    // gets its line end here, so it can be appended to a log line as it is.
    if (!error.empty() && error.back() != '\n') error += '\n';
    return error;
}

// Calls a function of the start-up script with the first numArgs slots of frame.
void callScript(const char* name, ScriptCallFrame& frame, u32 numArgs) {
    // The outcome of the call is ignored and no results are asked for, so a script without such a
    // function does not stop the frame.
    LuaScriptSystem* host = EngineManager::getInstance().getScriptSystem();
    if (host) host->callFunction(name, nullptr, &frame, numArgs, 0);
}

} // namespace

EngineApplication::EngineApplication(const ApplicationSettings& settings, IFrameClock& clock)
    : Application(settings), limiter(clock) {
    // After a failed base start-up scriptInitialized stays false and run does nothing.
    if (!initialized) return;
    // A dedicated server shows no frames: the limiter need not end them to the tick, and
    // the scene is kept up to date without being drawn.
    limiter.setBusyWait(!settings.isServer);
    if (ViewportRenderer* renderer = EngineManager::getInstance().getViewportRenderer())
        renderer->setSceneDrawing(!settings.isServer);
    // Saves the shader cache when the display is lost too, not just in the destructor. The
    // callback is a plain function that needs no application object.
    setDisplayLossCallback(saveShaderCache);
    // Has to precede the shader build set-up: it fetches renderWindow, which the next condition
    // tests.
    showStartupNotice();
    // The dedicated server's console device shows no loading screen.
    if (renderWindow && !settings.isServer)
        shaderBuild.emplace([this](const char* text) { showLoadingText(text); });
    developmentControls = isPropertyTrue(config, "game.development.controls");
    // The overlay list takes ownership; the destructor empties it with deleteStatsOverlays.
    registerStatsOverlay(new ProfilerStats());
    registerStatsOverlay(new AudioStats());
    addConsoleCommands();
    const char* perPixel =
        getPropertyValue(config, "game.graphic.scalability.terrain.perPixelLighting");
    // Only a property that is present and differs from "true" in any letter case disables the
    // lighting: absent or "TRUE" leaves it on, "false" or "1" turns it off.
    EngineManager::getInstance().terrainPerPixelLightingDisabled =
        perPixel && strcasecmp(perPixel, "true") != 0;
    // The camera and the script API come before the start-up script, whose init may already use
    // both.
    createDefaultCamera();
    attachToScriptApi(this);
    runStartupScript(settings);
}

EngineApplication::~EngineApplication() {
    setDisplayLossCallback(nullptr);
    saveShaderCache();
    attachToScriptApi(nullptr);
    DebuggerManager::getInstance().shutdown();
    deleteStatsOverlays();
    textBacking.release();
}

void EngineApplication::addConsoleCommands() {
    EngineManager& engine = EngineManager::getInstance();
    // Without a viewport renderer there is no ambient colour to bind, so that command is left out.
    if (ViewportRenderer* renderer = engine.getViewportRenderer()) {
        console.addCommand(new ConsoleCommand(renderer->getRenderState().ambientColor));
    }
    // The command is given the address of the context's own flag, so it must not be used once that
    // context is gone. getPhysicsContext creates the context if there is none yet.
    console.addCommand(new ConsoleCommand("parallelRenderingAndPhysics",
                                          "Enable parallel rendering and physics",
                                          &engine.getPhysicsContext()->overlappedStepping, false));
}

void EngineApplication::showStartupNotice() {
    renderWindow = renderDevice->getRenderWindow();
    if (!renderWindow) return;
    showLoadingText("Loading...");
}

// Draws and swaps a complete frame on its own, so the text shows while the main loop is not
// running or is held up. Needs a renderWindow: showStartupNotice tests for it first, and the
// shader build progress that calls this exists only with a window.
void EngineApplication::showLoadingText(const char* text) {
    const f32 black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    renderDevice->beginRenderWindow(0, 0, static_cast<i32>(renderWindow->getWidth()),
                                    static_cast<i32>(renderWindow->getHeight()),
                                    ClearColor | ClearDepth, black, 1.0f, false);
    if (TextureFont* font = EngineManager::getInstance().getDefaultFont()) {
        font->setTextColor(1.0f, 1.0f, 1.0f, 1.0f);
        font->bold = true;
        font->alignment = TextAlignCenter;
        font->renderText(text, 0.5f, 0.01f, 0.024f, false);
        // The default font is shared, so alignment and weight are put back for its next user.
        font->alignment = TextAlignLeft;
        font->bold = false;
        // renderText only queues; the queue has to be drawn before the render window is ended.
        font->render();
    }
    renderDevice->endRenderWindow();
    renderWindow->swapBuffers();
}

void EngineApplication::createDefaultCamera() {
    ViewportRenderer* renderer = EngineManager::getInstance().getViewportRenderer();
    RawTransformGroup* root = renderer ? renderer->getRootNode(0) : nullptr;
    if (!root) return;
    Camera* camera = new Camera("default camera", 55.0f, 0.25f, 10000.0f);
    // Visibility is marked dirty only when the flag really changes.
    if (camera->hasFlags(NodeFlagVisible)) {
        camera->setFlags(NodeFlagVisible, false);
        camera->markDirty(DirtyVisibility, DirtyModeOrdinary);
    }
    root->addChild(camera, static_cast<u32>(-1));
    renderer->setCamera(0, camera);
}

// Without its start-up script the game has no logic: a script that cannot be loaded or
// fails is reported where the player looks (the terminal and the log, and in the window the
// console, opened on the report), and the dedicated server ends with exit code 1 instead
// of idling for ever.
void EngineApplication::runStartupScript(const ApplicationSettings& settings) {
    std::string failure = loadStartupScript();
    if (failure.empty()) failure = callStartupInit(settings);
    // Reached on success and failure alike, before the first frame feeds the listener.
    listenerFeed.reset();
    if (!failure.empty()) {
        logOnTerminal(failure.c_str());
        if (settings.isServer) {
            // Returning here leaves scriptInitialized false, so run ends at once and getExitCode
            // reports the 1.
            exitCode = 1;
            return;
        }
        // toggle would close a console that is already open.
        if (!console.open) console.toggle();
    }
    // Set even when the script failed in a windowed run: the loop must go on for the player to
    // read the report in the console.
    scriptInitialized = true;
}

std::string EngineApplication::loadStartupScript() {
    ResourceManager& manager = ResourceManager::getInstance();
    // Held to the end of the function, so that loading, reading the reference count and holding
    // the script are one step for other users of this lock.
    const std::lock_guard guard(manager.getLock());
    Resource* const script =
        manager.loadResource(nullptr, StartupScriptPath, Resource::ScriptType, nullptr, true);
    if (script == nullptr)
        return std::string("Error: Can't load the start-up script '") + StartupScriptPath + "'\n";
    // A script that already has further references is not held again.
    if (script->getRefCount() == 1) manager.holdResource(script);
    const auto* const run = dynamic_cast<const Script*>(script);
    // Loading can succeed although running the script failed, so both are checked. A resource that
    // is not a Script counts as no failure.
    if (run == nullptr || !run->hasFailed()) return {};
    return "Error: The start-up script failed: " + lastScriptError();
}

std::string EngineApplication::callStartupInit(const ApplicationSettings& settings) {
    LuaScriptSystem* const host = EngineManager::getInstance().getScriptSystem();
    if (host == nullptr) return {};
    // Discards an error left from before, so that the one read after a failed init belongs to
    // init.
    host->takeLastError();
    // The path and the arguments joined by a space: "bin/game" and "-server" give "bin/game
    // -server". The string is a named local so that its characters live through the call.
    const std::string commandLine = std::string(settings.exePath) + " " + settings.arguments;
    ScriptCallFrame frame;
    frame.args[0].setString(commandLine.c_str());
    // A missing init is no failure: the script may need none.
    const bool ran = host->callFunction("init", nullptr, &frame, 1, 1);
    // A text result is a copy that the caller frees.
    if (frame.results[0].type == ScriptTypeString) delete[] frame.results[0].string;
    if (ran) return {};
    // The error text tells a failing init from a missing one: both make the call return false, but
    // a missing init leaves no text and the empty result means no failure.
    const std::string error = lastScriptError();
    return error.empty() ? error : "Error: The start-up script's function 'init' failed: " + error;
}

int EngineApplication::getExitCode() const {
    return exitCode != 0 ? exitCode : EngineManager::getInstance().getRequestedExitCode();
}

bool EngineApplication::quitRequested() const {
    EngineManager& engine = EngineManager::getInstance();
    // Turns a pending signal into an ordinary exit request. The signal can then be cleared, since
    // the engine manager remembers the request. requestExit overwrites the earlier one, so a
    // signal after a restart request makes it a plain exit.
    if (isQuitSignalPending()) {
        clearQuitSignal();
        engine.requestExit(false, "");
    }
    return engine.isQuitRequested();
}

void EngineApplication::run() {
    if (!scriptInitialized) return;
    // Frame timing begins here, after the start-up script has run.
    limiter.begin();
    // Tested before the first frame too: a quit requested by init draws nothing.
    while (!quitRequested() && !quit)
        runFrame();
}

void EngineApplication::runFrame() {
    Profiler& profiler = Profiler::getInstance();
    EngineManager& engine = EngineManager::getInstance();
    profiler.beginFrame();
    // Opened and closed by hand, because buildReport has to come after the end of this label.
    // Every early return below must therefore end it as well.
    profiler.beginLabel(ProfilerLabelId::GameRoot);
    // Read once, so that all stages of the frame advance by the same step.
    const f32 dt = FrameTimer::getInstance().getFrameTime();
    {
        ProfilerScope scope(ProfilerLabelId::ProcessEvents);
        processEvents(dt);
    }
    // A quit that came with the events skips the rest of the frame, the limiter's wait included.
    if (quitRequested()) {
        profiler.endLabel(ProfilerLabelId::GameRoot);
        profiler.buildReport();
        return;
    }
    {
        ProfilerScope scope(ProfilerLabelId::ProcessNetwork);
        // Packets are handed out before the update, so the script's update sees their effect in
        // the same frame.
        NetworkManager::getInstance().dispatchReceivedPackets();
    }
    {
        ProfilerScope scope(ProfilerLabelId::Update);
        // No script runs here: the debugger's commands are carried out at this point.
        DebuggerManager::getInstance().update();
        TimerManager::getInstance().update(dt);
        update(dt);
    }
    // The script may have requested the quit in its update; nothing is drawn after that.
    if (quitRequested()) {
        profiler.endLabel(ProfilerLabelId::GameRoot);
        return;
    }
    {
        ProfilerScope scope(ProfilerLabelId::Render);
        // beginFrame and endFrame enclose the drawing, so that endFrame can tell whether shaders
        // were built during this frame.
        if (shaderBuild) shaderBuild->beginFrame();
        draw();
        renderDeviceErrors.update(*renderDevice);
    }
    // A frame drawn without the shaders built after it is not shown.
    const bool showFrame = !(shaderBuild && shaderBuild->endFrame());
    {
        ProfilerScope scope(ProfilerLabelId::Streaming);
        // Streaming gets its time budget from the limiter, and uses it before the limiter waits
        // out the frame.
        StreamManager::getInstance().update(
            limiter.streamingBudget(engine.frameLimiterEnabled, engine.framerateLimitFPS));
    }
    {
        ProfilerScope scope(ProfilerLabelId::SwapBuffers);
        if (renderWindow && showFrame) renderWindow->swapBuffers();
    }
    {
        ProfilerScope scope(ProfilerLabelId::FrameLimiter);
        limiter.waitForFrameEnd(engine.frameLimiterEnabled, engine.framerateLimitFPS);
        // Comes after the wait, so the measured frame includes it. The call updates
        // smoothedFrameTime and framesPerSecond, and the latter is what queueFrameRate shows in
        // the next frame.
        limiter.endFrame(engine.framerateLimitFPS, smoothedFrameTime, framesPerSecond);
    }
    profiler.endLabel(ProfilerLabelId::GameRoot);
    profiler.buildReport();
}

void EngineApplication::processEvents(f32 dt) {
    if (inputDevice) inputDevice->processEvents(dt);
    if (renderWindow) renderWindow->processEvents();
}

void EngineApplication::update(f32 dt) {
    EngineManager& engine = EngineManager::getInstance();
    MasterServerManager& masterServer = MasterServerManager::getInstance();
    // The master server connection is only serviced once it is ready.
    if (masterServer.getState() == MasterServerManager::Ready) masterServer.update();
    {
        ProfilerScope scope(ProfilerLabelId::Physics);
        // Uses find rather than getPhysicsContext, which would create a context where there is
        // none.
        if (ScenegraphPhysicsContext* physics = engine.findPhysicsContext()) physics->update(dt);
    }
    {
        ProfilerScope scope(ProfilerLabelId::ScriptingUpdate);
        ScriptCallFrame frame;
        frame.args[0].setFloat(dt);
        callScript("update", frame, 1);
    }
    {
        ProfilerScope scope(ProfilerLabelId::AnimationUpdate);
        UpdateableManager::getInstance().update(dt);
    }
    {
        ProfilerScope scope(ProfilerLabelId::AudioUpdate);
        // Last, because physics, script and animation may all have moved the camera that the
        // listener follows.
        updateAudioListener(dt);
    }
}

void EngineApplication::updateAudioListener(f32 dt) {
    EngineManager& engine = EngineManager::getInstance();
    IAudioDevice* audio = engine.audioDevice;
    if (!audio) return;
    ViewportRenderer* renderer = engine.getViewportRenderer();
    const Viewport* viewport = renderer ? renderer->getViewport(0) : nullptr;
    const bool hasCamera = viewport && viewport->camera;
    // The listener follows the camera of viewport 0. Without one it gets a null transform, and the
    // audio device is still updated.
    listenerFeed.update(*audio, hasCamera ? &viewport->camera->getWorldTransform() : nullptr, dt);
    audio->update();
}

void EngineApplication::draw() {
    EngineManager& engine = EngineManager::getInstance();
    LuaScriptSystem* host = engine.getScriptSystem();
    {
        ProfilerScope scope(ProfilerLabelId::ScenegraphRender);
        // The collector window spans the scene rendering alone and is closed below before the
        // script's draw runs; a return in between would leave it open.
        if (host) host->beginCollectorWindow();
        const u32 width = renderWindow ? renderWindow->getWidth() : 0;
        const u32 height = renderWindow ? renderWindow->getHeight() : 0;
        // A missing window or a zero size gives 1.0 instead of a division by zero.
        f32 aspect = width != 0 && height != 0 ? static_cast<f32>(width) / height : 1.0f;
        // In fullscreen the desktop's shape counts, not the chosen mode's: 1024x768 on a 1920x1080
        // desktop uses 1.78 rather than 1.33. If the desktop size is unknown, the window's ratio
        // stays.
        if (renderWindow && renderWindow->isFullscreen()) {
            u32 desktopWidth = 0;
            u32 desktopHeight = 0;
            renderDevice->getDesktopDisplayMode(desktopWidth, desktopHeight);
            if (desktopWidth > 0 && desktopHeight > 0) {
                aspect = static_cast<f32>(desktopWidth) / desktopHeight;
            }
        }
        if (ViewportRenderer* renderer = engine.getViewportRenderer()) {
            // Also runs without a window, with size 0 by 0: a dedicated server needs the scene
            // kept up to date although its drawing is switched off.
            renderer->renderFrame(width, height, aspect);
        }
        if (host) host->endCollectorWindow();
    }
    {
        ProfilerScope scope(ProfilerLabelId::ScriptingRender);
        ScriptCallFrame frame;
        callScript("draw", frame, 0);
    }
    {
        ProfilerScope scope(ProfilerLabelId::RenderStats);
        drawStats();
    }
    {
        ProfilerScope scope(ProfilerLabelId::RenderFont);
        // Draws what is still in the queue, such as the frame rate text that drawStats leaves
        // lying over its backing.
        if (TextureFont* font = engine.getDefaultFont()) font->render();
    }
    renderDevice->endRenderWindow();
}

void EngineApplication::drawStats() {
    EngineManager& engine = EngineManager::getInstance();
    TextureFont* const font = engine.getDefaultFont();
    StatsOverlay* const overlay = getCurrentStatsOverlay();
    ViewportRenderer* const renderer = engine.getViewportRenderer();
    if (overlay && renderer && !console.open) {
        // Each layer follows the same three steps: flush the older text, queue its own, then draw
        // a backing for what is queued. The layer's own text appears with the next flush and so
        // lies over its backing. Without the first flush the backing would cover the older text's
        // area too, and that text would be drawn over it.
        flushText(font);
        overlay->updateText(&renderer->getRenderState());
        backQueuedText(font, 1.0f);
    }
    flushText(font);
    console.draw(font);
    // The backing fades together with the console.
    backQueuedText(font, console.getFade());
    if (showFps && font) {
        flushText(font);
        queueFrameRate(*font);
        backQueuedText(font, 1.0f);
    }
}

void EngineApplication::flushText(TextureFont* font) {
    if (font) font->render();
}

void EngineApplication::backQueuedText(const TextureFont* font, f32 opacity) {
    if (font && renderDevice) textBacking.draw(*renderDevice, *font, opacity);
}

void EngineApplication::queueFrameRate(TextureFont& font) const {
    // Red below 15 frames per second, green from there on.
    if (framesPerSecond < 15.0f) {
        font.setTextColor(1.0f, 0.1f, 0.1f, 1.0f);
    } else {
        font.setTextColor(0.1f, 1.0f, 0.1f, 1.0f);
    }
    char text[32];
    // The cast drops the fraction, so 59.9 shows as 59, padded to four places to keep the text
    // from shifting.
    std::snprintf(text, sizeof(text), "%4d FPS", static_cast<int>(framesPerSecond));
    font.renderText(text, 0.85f, 0.935f, 0.035f, false);
    // White again for the next user of the shared font.
    font.setTextColor(1.0f, 1.0f, 1.0f, 1.0f);
}

bool EngineApplication::keyEvent(u16 unicode, i32 key, i32 modifiers, bool isDown) {
    // Handled before the console is looked at, so the test below sees the state after the key: a
    // press that closes the console still goes to the script.
    if (developmentControls && isDown) handleDevelopmentKey(unicode, key);
    const bool consoleTakesKeys = console.open && console.inputMode;
    if (!consoleTakesKeys) {
        ScriptCallFrame frame;
        frame.args[0].setInt(unicode);
        frame.args[1].setInt(key);
        frame.args[2].setInt(modifiers);
        frame.args[3].setBool(isDown);
        callScript("keyEvent", frame, 4);
    }
    // The modifiers are compared as a whole, so Alt has to be the only one: 0x100 matches, 0x100
    // with another bit set does not. Works without the development controls and with the console
    // open.
    if (isDown && key == KeyF4 && (modifiers == LeftAltModifier || modifiers == RightAltModifier)) {
        EngineManager::getInstance().requestExit(false, "");
    }
    return false;
}

void EngineApplication::handleDevelopmentKey(u16 unicode, i32 key) {
    EngineManager& engine = EngineManager::getInstance();
    switch (key) {
    case KeyBackQuote:
        console.toggle();
        // Keys repeat only while the console is open, where held keys help typing; the game gets
        // single presses.
        if (inputDevice && (inputDevice->getFlags() & InputKeyboard) != 0) {
            inputDevice->enableKeyRepeat(console.open);
        }
        return;
    case KeyPageUp:
    case KeyPageDown:
        // Scrolling works in an open console even when it is not in input mode, unlike the keys in
        // the default case.
        if (console.open) console.keyEvent(key, unicode, true);
        return;
    case KeyF2:
        showFps = !showFps;
        return;
    case KeyF3:
        // Flips the switch and keeps the rate, so a second press restores the same limit.
        engine.setFramerateLimiter(!engine.frameLimiterEnabled, engine.framerateLimitFPS);
        return;
    case KeyF4:
        if (RenderState* const state = engine.getRenderState())
            state->wireframe = !state->wireframe;
        return;
    case KeyF5:
        cycleDebugView();
        return;
    case KeyF7:
        cycleCameras();
        return;
    case KeyF8:
        cycleStatsOverlays();
        return;
    case KeyF10:
        DebuggerManager::getInstance().connect();
        return;
    case KeyF9:
        // Connected after the next physics step.
        if (ScenegraphPhysicsContext* const physics = engine.getPhysicsContext())
            physics->remoteDebuggerConnectRequested = true;
        return;
    default:
        // Keys with a case of their own above do not get here, so they cannot be typed into the
        // console.
        if (console.open && console.inputMode) console.keyEvent(key, unicode, true);
        return;
    }
}

// F5: debug views off; bounds with the destruction category; bounds with the light symbols.
void EngineApplication::cycleDebugView() {
    static constexpr u32 categoryMasks[3] = {0, DebugDrawDestruction, DebugDrawLights};
    // Runs 0, 1, 2 and back to 0, and advances even when there is no render state to show it.
    debugViewMode = (debugViewMode + 1) % 3;
    RenderState* const state = EngineManager::getInstance().getRenderState();
    if (state == nullptr) return;
    state->showBounds = debugViewMode != 0;
    // The physics context reads this same word through the pointer that connectPhysicsToRenderer
    // gave it, so a change here also switches the physics debug output.
    state->debugDraw.categoryMask = categoryMasks[debugViewMode];
}

bool EngineApplication::mouseEvent(f32 x, f32 y, bool isDown, bool isUp, i32 button) {
    ScriptCallFrame frame;
    frame.args[0].setFloat(x);
    frame.args[1].setFloat(y);
    frame.args[2].setBool(isDown);
    frame.args[3].setBool(isUp);
    frame.args[4].setInt(button);
    // Unlike key presses, mouse events reach the script even while the console takes input.
    callScript("mouseEvent", frame, 5);
    return false;
}

void collectNodesByClassMask(Node* node, u32 mask, std::vector<Node*>& list) {
    // One shared bit is enough. The children are visited whether or not the node itself matches,
    // so a camera below another camera is found too.
    if ((node->getClassBits() & mask) != 0) list.push_back(node);
    for (u32 i = 0; i < node->getNumChildren(); ++i) {
        collectNodesByClassMask(node->getChildAt(i), mask, list);
    }
}

void cycleCameras() {
    ViewportRenderer* renderer = EngineManager::getInstance().getViewportRenderer();
    if (!renderer) return;
    for (u32 v = 0; v < ViewportRenderer::NumViewports; ++v) {
        Viewport* viewport = renderer->getViewport(v);
        RawTransformGroup* root = renderer->getRootNode(v);
        // Each viewport is handled by itself; one without a camera or root is passed over and the
        // others still switch.
        if (!viewport || !viewport->camera || !root) continue;
        std::vector<Node*> cameras;
        collectNodesByClassMask(root, EntityClassCamera, cameras);
        if (cameras.empty()) continue;
        auto current = std::find(cameras.begin(), cameras.end(), viewport->camera);
        // A camera that is not in the scene's list also leads to the first one. That test has to
        // come first, because current + 1 is invalid at the end. With cameras A, B and C, B leads
        // to C and C to A; a single camera is set again.
        const bool wrap = current == cameras.end() || current + 1 == cameras.end();
        // The cast relies on the list holding only nodes with the camera class bit.
        renderer->setCamera(v, static_cast<Camera*>(wrap ? cameras.front() : *(current + 1)));
    }
}
