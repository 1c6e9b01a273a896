// The OpenGL calls of a sample frame on Mesa, as the counting function table records them
// (every call of the device recorded and forwarded to the driver) and, on builds without
// sanitizers, as apitrace, a tracer nobody here wrote, records harrowgame's: from the
// frame's colour clear to the screenshot's read-back, no program, buffer or texture is
// bound where it is bound already, and the scene is drawn.

#include "base/3d/opengl/FakeGL.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/InProcessGame.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// The farm's own frame: the sample reads its screenshot back after the frame's texts are
// drawn, and without its overlays the frame queues no text; the terrain, whose layers draw
// each patch again from the buffer bound for the layer before, is left out.
constexpr const char* FrameOptions =
    "-view 1 -hideOverlays -noTerrain -screenshot frame.png -screenshotFrame 12";

struct GLCall {
    std::string name; // without an ARB or EXT suffix
    std::vector<std::string> arguments;
    std::string text;
};

std::string withoutVendorSuffix(std::string name) {
    for (const char* const suffix : {"ARB", "EXT"})
        if (name.size() > 3 && name.compare(name.size() - 3, 3, suffix) == 0)
            name.erase(name.size() - 3);
    return name;
}

// The counting table's texts: "glBindProgramARB 34336 5".
GLCall countedCall(const std::string& text) {
    std::istringstream in(text);
    GLCall call{"", {}, text};
    in >> call.name;
    call.name = withoutVendorSuffix(call.name);
    for (std::string argument; in >> argument;)
        call.arguments.push_back(argument);
    return call;
}

// apitrace's dump lines: "12 glBindProgramARB(target = GL_VERTEX_PROGRAM_ARB, program = 5)";
// false for other lines.
bool tracedCall(const std::string& line, GLCall& call) {
    const size_t space = line.find(' ');
    const size_t open = line.find('(');
    if (space == std::string::npos || open == std::string::npos || open < space ||
        line.compare(space + 1, 2, "gl") != 0)
        return false;
    call = {withoutVendorSuffix(line.substr(space + 1, open - space - 1)), {}, line};
    std::istringstream in(line.substr(open + 1, line.rfind(')') - open - 1));
    for (std::string argument; std::getline(in, argument, ',');) {
        const size_t equals = argument.find("= ");
        call.arguments.push_back(equals == std::string::npos ? argument
                                                             : argument.substr(equals + 2));
    }
    return true;
}

bool isColorClear(const GLCall& call) {
    if (call.name != "glClear" || call.arguments.empty()) return false;
    const std::string& mask = call.arguments[0];
    return mask.find("COLOR") != std::string::npos ||
           (std::isdigit(static_cast<unsigned char>(mask[0])) &&
            (std::stoul(mask) & GL_COLOR_BUFFER_BIT) != 0);
}

// The calls of the last frame: from the last colour clear before the last read-back to it.
std::vector<GLCall> lastFrame(const std::vector<GLCall>& calls) {
    size_t end = calls.size();
    while (end > 0 && calls[end - 1].name != "glReadPixels")
        --end;
    size_t begin = end;
    while (begin > 0 && !isColorClear(calls[begin - 1]))
        --begin;
    return begin > 0 ? std::vector<GLCall>(calls.begin() + begin - 1, calls.begin() + end)
                     : std::vector<GLCall>();
}

// Binds of a program, buffer or texture to the target (and texture unit) that holds it.
// Binding none, or switching a unit's texturing off, takes the object off its target.
std::vector<std::string> repeatedBinds(const std::vector<GLCall>& frame) {
    std::map<std::string, std::string> bound;
    std::string unit = "0";
    std::vector<std::string> repeated;
    for (const GLCall& call : frame) {
        if (call.arguments.empty()) continue;
        if (call.name == "glActiveTexture") unit = call.arguments[0];
        if (call.name == "glDisable") bound.erase("glBindTexture " + call.arguments[0] + " " + unit);
        const bool binding = call.name == "glBindProgram" || call.name == "glBindBuffer" ||
                             call.name == "glBindTexture";
        if (!binding || call.arguments.size() != 2) continue;
        const std::string key =
            call.name + " " + call.arguments[0] + (call.name == "glBindTexture" ? " " + unit : "");
        const std::string& object = call.arguments[1];
        const auto found = bound.find(key);
        if (found != bound.end() && found->second == object) repeated.push_back(call.text);
        if (object == "0")
            bound.erase(key);
        else
            bound[key] = object;
    }
    return repeated;
}

size_t countNamed(const std::vector<GLCall>& frame, const std::string& name) {
    return static_cast<size_t>(std::count_if(frame.begin(), frame.end(),
                                             [&](const GLCall& call) { return call.name == name; }));
}

void expectDisciplinedFrame(const std::vector<GLCall>& calls) {
    const std::vector<GLCall> frame = lastFrame(calls);
    ASSERT_FALSE(frame.empty()) << calls.size() << " calls without a read-back frame";
    EXPECT_GT(countNamed(frame, "glDrawElements") + countNamed(frame, "glDrawRangeElements"), 10u);
    for (const std::string& call : repeatedBinds(frame))
        ADD_FAILURE() << "bound again: " << call;
}

void* countingLoader(const char* name) {
    // Resolved on first use, once the window's context is there.
    static const GLProcLoader counting = countingGLLoader(
        [](const char* function) { return SDL_GL_GetProcAddress(function); });
    return counting(name);
}

TEST(FrameCallsRun, CountsTheCallsOfAFrame) {
    if (gameRunName() == nullptr) GTEST_SKIP() << "run by FrameCallsTest";
    GLRenderDevice::setFunctionLoaderOverride(countingLoader);
    runGameInProcess([](u32) -> IRenderDevice* { return new SdlGLRenderDevice(); }, FrameOptions);
    std::vector<GLCall> calls;
    for (const std::string& text : FakeGLDriver::get().calls)
        calls.push_back(countedCall(text));
    expectDisciplinedFrame(calls);
}

TEST(FrameCallsTest, CountingTableSeesEachBindingOnce) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    GameFolderCopy game;
    ASSERT_TRUE(game.scratch.valid());
    EXPECT_EQ(game.run("counted", "FrameCallsRun.*"), 0);
}

TEST(FrameCallsTest, ApitraceSeesEachBindingOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the tracer's wrapper and the sanitizer's runtime do not mix";
#endif
    if (runCommand("command -v apitrace").exitCode != 0) GTEST_SKIP() << "apitrace is missing";
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    GameFolderCopy game;
    ASSERT_TRUE(game.scratch.valid());
    std::filesystem::copy_file(HARROWGAME_PATH, game.scratch.file("game/x86/harrowgame"),
                               std::filesystem::copy_options::overwrite_existing);
    std::string profile = game.profile("traced");
    profile.pop_back(); // the profile option names the folder without a separator
    const std::string trace = game.scratch.file("frame.trace");
    const CommandResult traced = runCommand(
        "apitrace trace --api gl --output " + trace + " " + game.scratch.file("game/x86/harrowgame") +
        " -profile " + profile + " " + FrameOptions + " 2>&1");
    ASSERT_EQ(traced.exitCode, 0) << traced.text();
    const CommandResult dump = runCommand("apitrace dump --color=never " + trace + " 2>&1");
    ASSERT_EQ(dump.exitCode, 0) << dump.text();
    std::vector<GLCall> calls;
    std::istringstream lines(dump.text());
    GLCall call;
    for (std::string line; std::getline(lines, line);)
        if (tracedCall(line, call)) calls.push_back(call);
    expectDisciplinedFrame(calls);
}

} // namespace
