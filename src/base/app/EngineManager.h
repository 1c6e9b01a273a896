#pragma once

#include "base/3d/IRenderWindowEventListener.h"
#include "base/app/EngineStartupDesc.h"
#include "base/app/GpuPerformanceClass.h"
#include "base/loader/LoaderSettings.h"
#include "base/network/NetworkSettings.h"
#include "base/physics/IContactReport.h"
#include "base/physics/IJointBreakReport.h"
#include "base/physics/IPhysicsContextProvider.h"
#include "base/physics/ITriggerReport.h"
#include "base/render/RenderSettings.h"
#include "base/scene/Node.h"
#include "base/script/DebuggerManager.h"
#include "base/terrain/TerrainSettings.h"
#include "base/util/Types.h"
#include "base/video/VideoSettings.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AchievementStore;
class FileLogSink;
class IRenderDevice;
class IRenderWindow;
class LuaScriptSystem;
class Node;
class PhysicsStats;
class RenderState;
class ScenegraphPhysicsContext;
class SDLInputDevice;
class TextureFont;
class TransformGroup;
struct ScriptCallFrame;
class ViewportRenderer;
class Y3DStreamingManager;

// The engine core: one process-wide object that brings the engine up (init before any
// device exists, initEngine once the render device and window exist) and down (shutdown),
// holds the engine-wide objects and settings, the frame limiter and the quit and restart
// requests, and turns physics reports and window events into script calls and requests.
// Main thread only, except the exit requests: the debugger's connection thread asks to
// stop through onStopDebugging, so the requests are guarded. It registers itself as the
// current render, video and terrain settings, which the subsystems below it read.
class EngineManager : public RenderSettings,
                      public VideoSettings,
                      public TerrainSettings,
                      public ITriggerReport,
                      public IContactReport,
                      public IJointBreakReport,
                      public IRenderWindowEventListener,
                      public IPhysicsContextProvider,
                      public LoaderSettings,
                      public NetworkSettings,
                      public DebuggerManager::StopDebuggingListener {
public:
    // A script function and the script table it is called on (owned registry reference).
    struct ScriptCallback {
        std::string functionName;
        i32* tableReference = nullptr;
    };

    static EngineManager& getInstance();

    EngineManager();
    ~EngineManager() override;
    EngineManager(const EngineManager&) = delete;
    EngineManager& operator=(const EngineManager&) = delete;

    // False when the script host cannot be started, else the physics start-up result.
    bool init(const EngineStartupDesc& desc);
    // Ends the process (exit code 1) when the default font cannot be loaded; else true.
    bool initEngine(IRenderDevice* renderDevice, IRenderWindow* renderWindow);
    void shutdown();

    // Ends the main loop at the end of the frame; with restart the program starts itself
    // again with arguments added. The program then ends with exitCode; a code the system
    // cannot carry (outside 0 to 255) becomes 1, so that a failure never ends as success.
    // May be called from any thread.
    void requestExit(bool restart, const std::string& arguments, int exitCode = 0);
    bool isQuitRequested() const;
    int getRequestedExitCode() const;
    bool isRestartRequested() const;
    std::string getRestartArguments() const;

    // Frame limiter. A rate that is not above 0 (or not a number) means no limit.
    void setFramerateLimiter(bool enabled, f32 framesPerSecond);
    // The frame period of the rate in milliseconds whether or not the limiter is on (the
    // frame time cap of the frame timer uses it); 0 when the rate means no limit.
    f64 getFramePeriodMilliseconds() const;
    // The period the limiter waits for: 0 when the limiter is off or the rate means no
    // limit, else getFramePeriodMilliseconds().
    f64 getFrameLimitMilliseconds() const;

    // Script callbacks of physics triggers and contact reports; the callback takes over
    // tableReference (may be null) and releases it when the entry goes. A node that is not
    // a trigger (or has no body) is logged and nothing is registered (the reference is
    // released). A second registration for a node keeps the first.
    void addTriggerCallback(Node* node, const char* functionName, i32* tableReference);
    void removeTriggerCallback(Node* node);
    void addContactReportCallback(Node* node, f32 threshold, const char* functionName,
                                  i32* tableReference);
    void removeContactReportCallback(Node* node);
    u32 getNumTriggerCallbacks() const { return static_cast<u32>(triggerCallbacks.size()); }
    u32 getNumContactReportCallbacks() const { return static_cast<u32>(contactCallbacks.size()); }

    bool onTrigger(Node* triggerNode, Node* otherNode, Node* otherShapeNode, u32 status,
                   i32 index) override;
    void onContact(Node* nodeA, Node* nodeB, u32 flags, const Vector3& unused,
                   const Vector3& normalForce, const Vector3& frictionForce) override;
    bool onJointBreak(u32 jointIndex, f32 force) override;
    void onActiveStateChanged(bool active) override;
    void onCloseRequested() override;
    // The remote debugger asks the program to end.
    void onStopDebugging() override;

    // The scene physics context, created on first use; deleted by shutdown.
    ScenegraphPhysicsContext* getPhysicsContext() override;
    // The scene physics context when it exists, else null; never creates it.
    ScenegraphPhysicsContext* findPhysicsContext() const { return physicsContext.get(); }
    // The background scene loader, created on first use; deleted by shutdown.
    Y3DStreamingManager* getStreamingManager();

    // Sets the quality values of a class (0 to 3); any other class changes nothing but
    // the anisotropy, read again from the settings.
    void applyPerformanceClass(u32 performanceClass);
    // Settles the class from the adapter name (unless forced), applies it and writes the
    // hardware profile to the log.
    void detectPerformanceClass(const char* rendererName);
    void logHardwareProfile() const;
    // With the device type of the device factory and the profile folder.
    ShaderBuilderSetup getShaderBuilderSetup() const override;

    LuaScriptSystem* getScriptSystem() const { return scriptSystem; }
    // The host that physics callbacks call, for a host made outside init (its owner then
    // takes it back before shutdown, which deletes the engine's own).
    void setScriptSystem(LuaScriptSystem* host) { scriptSystem = host; }
    ViewportRenderer* getViewportRenderer() const { return viewportRenderer.get(); }
    // The engine's render settings; null until initEngine has made the viewports.
    RenderState* getRenderState() const;
    TextureFont* getDefaultFont() const { return defaultFont.get(); }
    AchievementStore* getAchievements() const { return achievements.get(); }
    TransformGroup* getSceneRoot() const { return sceneRoot; }

    // The devices (not owned); the render and audio devices, the settings document config
    // and startupValue are the settings' own.
    IRenderWindow* renderWindow = nullptr;
    SDLInputDevice* inputDevice = nullptr;

    std::string fontPath;
    std::string exePath;
    std::string arguments;
    std::string applicationName;
    std::string profilePath;

    // Hardware profile (the class in use is the render settings' own).
    u32 detectedPerformanceClass = DefaultGpuPerformanceClass;
    bool gpuPerformanceClassAuto = true;

    // Quality values of the performance class, besides those of the render and terrain
    // settings.
    std::string performanceLevelName = "Fixed";
    f32 viewDistanceCoeff = 1.0f;
    f32 lodDistanceCoeff = 1.0f;
    f32 terrainLodDistanceCoeff = 1.0f;

    u32 threadAffinityMask = 0xFFFFFFFF;
    bool frameLimiterEnabled = true;
    f32 framerateLimitFPS = 60.0f;

private:
    using CallbackMap = std::map<Node*, ScriptCallback>;
    // Drops a node's contact-report callback when the node is deleted, so that a later
    // node at the same address does not inherit it.
    struct ContactNodeWatch : Node::DeleteListener {
        void onNodeDeleted(Node* node) override;
    };

    // Makes this the engine whose settings and services the subsystems below read.
    void registerAsCurrent();
    void writeBanner() const;
    void readAnisotropySetting();
    void openFileLog(const EngineStartupDesc& desc);
    void warnOfSharedProfile() const;
    void closeFileLog();
    void createShaderBuilder();
    void createSceneRoot();
    void setUpPhysicsContext();
    void connectPhysicsToRenderer();
    PhysicsStats* physicsStatsOverlay();
    // Through the script host; a reference outliving the host is only freed.
    void releaseReference(i32* tableReference);
    void clearCallbacks();
    // Calls the callback's function with the first numArgs arguments of frame.
    bool callScript(const ScriptCallback& callback, ScriptCallFrame& frame, u32 numArgs,
                    u32 numResults);

    CallbackMap triggerCallbacks;
    CallbackMap contactCallbacks;
    ContactNodeWatch contactNodeWatch;
    std::map<u32, ScriptCallback> jointBreakCallbacks; // nothing adds to it yet
    std::unique_ptr<ViewportRenderer> viewportRenderer;
    std::unique_ptr<FileLogSink> fileLogSink;
    // The log file could not be created and the log goes to standard output instead.
    bool fileLogOnStdOut = false;
    bool registeredAsCurrent = false;
    LuaScriptSystem* scriptSystem = nullptr;
    std::unique_ptr<ScenegraphPhysicsContext> physicsContext;
    std::unique_ptr<Y3DStreamingManager> streamingManager;
    TransformGroup* sceneRoot = nullptr;
    std::unique_ptr<TextureFont> defaultFont;
    std::unique_ptr<AchievementStore> achievements;
    mutable std::mutex requestLock; // guards the four requests
    bool quit = false;
    bool restart = false;
    std::string restartArguments;
    int requestedExitCode = 0;
};

// The arguments of the restarted program: its own arguments (argv[1] on), "-restart" and
// the restart text as one argument of its own, each as it stands. A restart text that names
// one of the program's options would change how the program starts: it is left out with an
// "Error: " line.
std::vector<std::string> buildRestartArguments(int argc, const char* const* argv,
                                               const std::string& restartText);
