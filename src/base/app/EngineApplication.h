#pragma once

#include "base/app/Application.h"
#include "base/app/AudioListenerFeed.h"
#include "base/app/FrameLimiter.h"
#include "base/app/RenderDeviceErrorLog.h"
#include "base/app/ShaderBuildProgress.h"
#include "base/render/TextBacking.h"
#include "base/util/MathTypes.h"

#include <optional>
#include <string>
#include <vector>

class Node;
class TextureFont;

// The game application: starts the start-up script and runs the main loop, frame after
// frame, until the script, the window, the console or a quit signal ends it.
class EngineApplication : public Application {
public:
    explicit EngineApplication(const ApplicationSettings& settings,
                               IFrameClock& clock = SystemFrameClock::getInstance());
    ~EngineApplication() override;

    // The main loop; returns when a quit was requested.
    void run();
    // One frame of the loop: events, network, update, render, streaming, swap, limiter.
    // run calls it after starting the frame timer.
    void runFrame();

    bool keyEvent(u16 unicode, i32 key, i32 modifiers, bool isDown) override;
    bool mouseEvent(f32 x, f32 y, bool isDown, bool isUp, i32 button) override;
    void processEvents(f32 dt) override;
    void update(f32 dt) override;
    void draw() override;

    bool isScriptInitialized() const { return scriptInitialized; }
    // What the program returns: 1 when the dedicated server's start-up script failed, else
    // the code that the exit request gave.
    int getExitCode() const;
    // The F5 debug view: 0 off, 1 bounds and destruction shapes, 2 bounds and light symbols.
    u32 getDebugViewMode() const { return debugViewMode; }

private:
    void showStartupNotice();
    // Clears the window and shows text as its loading screen.
    void showLoadingText(const char* text);
    // "ambient" and "parallelRenderingAndPhysics".
    void addConsoleCommands();
    void createDefaultCamera();
    void runStartupScript(const ApplicationSettings& settings);
    // The "Error: " line of a failure, empty when the script ran or init returned.
    std::string loadStartupScript();
    std::string callStartupInit(const ApplicationSettings& settings);
    bool quitRequested() const;
    void updateAudioListener(f32 dt);
    // The developer overlays, after the script's drawing and over it: the current statistics
    // page (while the console is closed), the console, then the frame rate of F2, each over
    // a backing that keeps it readable on the game's own panels.
    void drawStats();
    // Draws the font's queue, so that what is queued next lies over it and its backing.
    static void flushText(TextureFont* font);
    void backQueuedText(const TextureFont* font, f32 opacity);
    void queueFrameRate(TextureFont& font) const;
    void handleDevelopmentKey(u16 unicode, i32 key);
    void cycleDebugView();

    u32 debugViewMode = 0;
    bool developmentControls = false;
    bool scriptInitialized = false;
    int exitCode = 0;
    AudioListenerFeed listenerFeed;
    FrameLimiter limiter;
    RenderDeviceErrorLog renderDeviceErrors;
    std::optional<ShaderBuildProgress> shaderBuild; // windowed runs
    TextBacking textBacking;
};

// The F7 key: each viewport with a camera and a root switches to the next camera of its
// scene (the first after the last).
void cycleCameras();
// Appends node and every node below it (pre-order) whose class bits meet mask.
void collectNodesByClassMask(Node* node, u32 mask, std::vector<Node*>& list);
