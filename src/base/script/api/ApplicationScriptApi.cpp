// The application's script functions for the view and the program: terrain folder,
// stereo rendering, caption, ending and restarting, console commands, system queries, and
// the advertising regions, which do nothing here.

#include "base/script/api/ApplicationScriptApi.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/app/Application.h"
#include "base/app/EngineManager.h"
#include "base/app/ScriptingConsoleCommand.h"
#include "base/app/ViewportRenderer.h"
#include "base/io/Platform.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// Holds small script bodies that read their arguments from the call frame, act on the engine
// singleton or the system, and put their answers into the frame's results. The table at the end
// ties each body to its script name and types, and getApplicationScriptApi hands that table out.
// This pointer is the one piece of state the file shares: the two console functions work through
// it, so it has to be set before scripts can add commands. It is not owned here.
Console* applicationConsole = nullptr;

EngineManager& engine() {
    return EngineManager::getInstance();
}

void setTerrainLoadDirectory(void*, ScriptCallFrame* frame) {
    const char* const directory = stringArgument(frame->args[0]);
    // A missing text clears the folder, so scripts can reset it by passing nil.
    engine().terrainLoadDirectory = directory != nullptr ? directory : "";
}

void setStereoRendering(void*, ScriptCallFrame* frame) {
    const bool enabled = boolArgument(frame->args[0]);
    // Turning stereo off also puts the device back on the mono eye, so that it does not keep the
    // last eye set. Turning it on leaves the device alone and only tells the renderer.
    if (!enabled && engine().renderDevice != nullptr)
        engine().renderDevice->setStereoEye(StereoMono);
    // Without a viewport renderer the request is dropped; it is not remembered for a later one.
    if (ViewportRenderer* const renderer = engine().getViewportRenderer())
        renderer->setStereo(enabled);
}

void setInvertStereoRendering(void*, ScriptCallFrame* frame) {
    if (ViewportRenderer* const renderer = engine().getViewportRenderer())
        renderer->setInvertStereo(boolArgument(frame->args[0]));
}

// The optional integer is the program's exit code (0 when there is none).
void requestExit(void*, ScriptCallFrame* frame) {
    // The false marks a plain end, where restartApplication passes true; a plain end carries no
    // arguments.
    engine().requestExit(false, std::string(), intArgument(frame->args[0]));
}

// The text reaches the restarted program as one argument after "-restart" (see
// buildRestartArguments); anything but a string adds nothing.
void restartApplication(void*, ScriptCallFrame* frame) {
    const char* const arguments = stringArgument(frame->args[0]);
    engine().requestExit(true, arguments != nullptr ? arguments : "");
}

void setCaption(void*, ScriptCallFrame* frame) {
    const char* const caption = stringArgument(frame->args[0]);
    // A missing caption keeps the present one, unlike the terrain folder, which is cleared.
    if (engine().renderWindow != nullptr && caption != nullptr)
        engine().renderWindow->setCaption(caption);
}

void getProcessorFrequency(void*, ScriptCallFrame* frame) {
    // Divides in two steps: whole thousands first, then a float division by a million. A clock of
    // 3,600,000,000 becomes 3,600,000 and then 3.6; the remainder below 1000 is dropped.
    const u64 kilohertz = queryProcessorClock() / 1000;
    frame->results[0].setFloat(static_cast<f32>(kilohertz) / 1000000.0f);
}

void getNumOfProcessors(void*, ScriptCallFrame* frame) {
    // sysconf gives -1 when it cannot tell; the script then gets 1, so the answer is at least 1.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    frame->results[0].setInt(count > 0 ? static_cast<i32>(count) : 1);
}

// A name that cannot be read leaves the last one read.
void getUserName(void*, ScriptCallFrame* frame) {
    // Static, so that the pointer given to setString still points at live text after the return.
    // The name is read into a local first, which keeps a failed read from spoiling it.
    static std::string name;
    std::string read;
    if (queryUserName(read)) name = read;
    frame->results[0].setString(name.c_str());
}

// A text that would need more than 63 characters gives the empty text.
void getDate(void*, ScriptCallFrame* frame) {
    static char text[64];
    const char* const format = stringArgument(frame->args[0]);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // strftime returns 0 when the text and its terminator do not fit, and the buffer's content is
    // then undefined, so the first character is reset. The format "%d.%m.%Y" takes ten characters
    // and fits.
    if (format == nullptr || localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof(text), format, &local) == 0)
        text[0] = '\0';
    frame->results[0].setString(text);
}

void getTime(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(static_cast<i32>(std::time(nullptr)));
}

void addConsoleCommand(void*, ScriptCallFrame* frame) {
    const char* const name = stringArgument(frame->args[0]);
    const char* const description = stringArgument(frame->args[1]);
    const char* const functionName = stringArgument(frame->args[2]);
    // A name already taken is refused rather than replaced, so a script has to call
    // removeConsoleCommand before it can add the same name again. The description may be missing;
    // the name and the function name may not.
    const bool added = applicationConsole != nullptr && name != nullptr &&
                       functionName != nullptr && !applicationConsole->hasCommand(name);
    // The reference to the fourth argument is taken only inside this branch, so a refused command
    // takes none.
    if (added)
        applicationConsole->addCommand(
            new ScriptingConsoleCommand(name, description != nullptr ? description : "",
                                        functionName, frame->args[3].takeReference()));
    frame->results[0].setBool(added);
}

void removeConsoleCommand(void*, ScriptCallFrame* frame) {
    const char* const name = stringArgument(frame->args[0]);
    if (applicationConsole != nullptr && name != nullptr) applicationConsole->removeCommand(name);
}

// Keeps the script names callable, so scripts that use the regions run on without an error.
void doNothing(void*, ScriptCallFrame*) {}

// Serves both the minimum and the maximum; the arguments are ignored and both coordinates are -1.
void getAdsOcclusionRegionCorner(void*, ScriptCallFrame* frame) {
    frame->results[0].setFloat(-1.0f);
    frame->results[1].setFloat(-1.0f);
}

// Used for the last argument of addConsoleCommand, which the body passes on as a reference without
// reading it as a particular type.
constexpr u32 Any = ScriptTypeNone;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 Str = ScriptTypeString;

// Each row gives the script name, the body, the argument types and then the result types. The
// order of the types has to match the indices the body uses in frame->args and frame->results.
const Method functions[] = {
    Method("setTerrainLoadDirectory", setTerrainLoadDirectory, {Str}),
    Method("setStereoRendering", setStereoRendering, {Bool}),
    Method("setInvertStereoRendering", setInvertStereoRendering, {Bool}),
    Method("restartApplication", restartApplication, {Str}),
    Method("requestExit", requestExit, {Int}),
    Method("setCaption", setCaption, {Str}),
    Method("addAdsOcclusionRegion", doNothing, {Int, Float, Float, Float, Float}),
    Method("getAdsOcclusionRegionMin", getAdsOcclusionRegionCorner, {Int, Int}, {Float, Float}),
    Method("getAdsOcclusionRegionMax", getAdsOcclusionRegionCorner, {Int, Int}, {Float, Float}),
    Method("clearAdsOcclusionRegionGroup", doNothing, {Int}),
    Method("setActiveStateAdsOcclusionRegionGroup", doNothing, {Int, Bool}),
    Method("getProcessorFrequency", getProcessorFrequency, {}, {Float}),
    Method("getNumOfProcessors", getNumOfProcessors, {}, {Int}),
    Method("getUserName", getUserName, {}, {Str}),
    Method("getDate", getDate, {Str}, {Str}),
    Method("getTime", getTime, {}, {Int}),
    Method("addConsoleCommand", addConsoleCommand, {Str, Str, Str, Any}, {Bool}),
    Method("removeConsoleCommand", removeConsoleCommand, {Str}),
};

} // namespace

void setApplicationScriptConsole(Console* console) {
    // Only the pointer is kept, so the console has to outlive its use here or be replaced by null
    // first.
    applicationConsole = console;
}

void registerApplicationScriptFunctions(Application* application) {
    // A null application clears the console, after which additions are refused and removals do
    // nothing.
    setApplicationScriptConsole(application != nullptr ? &application->getConsole() : nullptr);
}

ScriptApiArea getApplicationScriptApi() {
    return {functions, {}, nullptr};
}
