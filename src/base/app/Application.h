#pragma once

#include "base/app/ApplicationSettings.h"
#include "base/app/Console.h"
#include "base/app/IInputEventListener.h"

#include <string>

class DomXMLFile;
class IRenderDevice;
class IRenderWindow;
class SDLInputDevice;

// The base of the game application. Its constructor brings the engine up in a fixed
// order (engine manager, data-file check, devices, engine) and ends the process with exit
// code 1 after a message when a step fails; its destructor takes everything down again.
class Application : public IInputEventListener {
public:
    explicit Application(const ApplicationSettings& settings);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual void processEvents(f32 dt) = 0;
    virtual void update(f32 dt) = 0;
    virtual void draw() = 0;

    // The device steps of the start-up, from the settings document.
    void initInput(bool enable);
    void initAudio(bool enable);
    void initDisplay(u32 renderDeviceType);

    bool isInitialized() const { return initialized; }
    Console& getConsole() { return console; }

protected:
    Console console;
    IRenderDevice* renderDevice = nullptr;
    IRenderWindow* renderWindow = nullptr;
    SDLInputDevice* inputDevice = nullptr;
    DomXMLFile* config;
    std::string applicationName;
    f32 framesPerSecond = 60.0f;
    f32 smoothedFrameTime = 16.0f; // milliseconds
    bool showFps = false;
    bool initialized = false;
    bool quit = false;

private:
    void initEngineManager(const ApplicationSettings& settings);
    // Shows the message with the application name as caption and ends the process.
    [[noreturn]] void fail(const char* text) const;
    // The settings file's name for messages; empty without settings.
    std::string configFileName() const;
};

// The application's console commands: "exit", "quit" and "q" (invert quit), "showFps",
// "listResources", "listEntities", "enableFramerateLimit" and "framerateLimitFPS" (the
// engine manager's frame limiter; a limit is at least 1).
void addApplicationConsoleCommands(Console& console, bool& quit, bool& showFps);

// The news page on the deployment's news server, set in "game.notification#server" (a host
// name with an optional ":port"), with the current language in its query; empty when no
// server is set.
std::string getNewsRequestAddress(DomXMLFile* config);
// Sets the news feed's enable flag and starts the download when it is on and a server is
// set; the download runs on its own thread.
void startNewsRequest(DomXMLFile* config, bool enable);
