/*
 * Drives a console through key events and log text and checks its output, history, name
 * completion, scrolling and drawing. The base fixture registers commands bound to its own
 * variables, so a typed line can be checked by both its printed result and its effect. The drawing
 * fixture adds a recording device and a test font, sets the frame time by hand and reads the text
 * back from the recorded vertices. The engine manager and the frame timer are shared with other
 * tests, so changes to them are undone.
 */
#include "base/app/Console.h"
#include "base/app/Application.h"
#include "base/app/ConsoleCommand.h"
#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/util/FrameTimer.h"
#include "base/util/PerformanceCounter.h"

#include "support/AsciiTestFont.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingShaderObject.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Makes the frame timer hand out milliseconds as the frame time.
void setFrameTime(f32 milliseconds) {
    FrameTimer& timer = FrameTimer::getInstance();
    const u64 now = readPerformanceCounter();
    // Milliseconds become counter ticks: at a frequency of 1,000,000 per second, 100 ms gives
    // 100,000 ticks.
    const auto ticks = static_cast<u64>(milliseconds / 1000.0 * getPerformanceFrequency());
    // The first update sets the starting point and the second lies exactly ticks later, so the
    // frame time does not depend on how long the test really takes.
    timer.update(1.0e6f, now);
    timer.update(1.0e6f, now + ticks);
}

// A console showing its input line, with the application's commands.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        addApplicationConsoleCommands(console, quit, showFps);
        // Built from the float array alone, this command is typed as "ambient" and reads and
        // writes the fixture's three values.
        console.addCommand(new ConsoleCommand(ambient));
        // From closed, the first toggle shows the output alone and the second adds the input line;
        // a third closes the console.
        console.toggle();
        console.toggle();
    }

    // The character stays 0 for keys that act through their key code, such as Return, Tab and the
    // arrows.
    void press(i32 key, u16 character = 0) { console.keyEvent(key, character, true); }
    void type(const std::string& text) {
        // Going through unsigned char keeps a character above 127 from turning into a negative key
        // code where char is signed.
        for (const char c : text)
            press(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
    }
    // The output lines the line added (all of them after a clear).
    Lines run(const std::string& line) {
        const std::size_t before = console.getOutput().size();
        type(line);
        press(Console::KeyReturn);
        const Lines output = console.getOutput();
        // After a clear the output is shorter than before: with 5 lines before and 0 after, kept
        // is 0, so the iterator stays in range.
        const std::size_t kept = std::min(before, output.size());
        return {output.begin() + static_cast<std::ptrdiff_t>(kept), output.end()};
    }

    Console console;
    bool quit = false;
    bool showFps = false;
    f32 ambient[3] = {0.2f, 0.2f, 0.2f};
};

TEST_F(ConsoleTest, LogTextEntersTheOutputLineByLine) {
    Log::getInstance().addSink(&console);
    // Text is held back until its line end: "a" and "b\n" become the one line "ab", and "pending"
    // does not show yet.
    Log::getInstance().writeText("a").writeText("b\nc\n").writeText("pending");
    Log::getInstance().removeSink(&console);
    EXPECT_EQ(console.getOutput(), (Lines{"ab", "c"}));

    console.writeText(""); // nothing
    // The held "pending" takes up " more", the double line end gives an empty line, and "last" is
    // held in its turn.
    console.writeText(" more\nnext\n\nlast");
    EXPECT_EQ(console.getOutput(), (Lines{"ab", "c", "pending more", "next", ""}));
    // The echo is a line of its own; the result joins the pending text.
    EXPECT_EQ(run("q"), (Lines{"# q", "lastq = true"}));
}

TEST_F(ConsoleTest, ExecutesTypedLines) {
    // The rows run in order on one console and build on each other. "showFps" alone prints the
    // value set by the row before it, and "ambient 0 0", one number short, leaves the values as
    // they were and prints 1 0.5 0.
    const struct {
        const char* line;
        Lines output;
    } cases[] = {
        {"", {"# "}},
        {"showFps true", {"# showFps true", "showFps = true"}},
        {"showFps", {"# showFps", "showFps = true"}},
        {"showFps 0", {"# showFps 0", "showFps = false"}},
        {"  showFps 1  ", {"#   showFps 1  ", "showFps = true"}},
        {"exit", {"# exit", "exit = true"}},
        {"ambient 1 0.5 0", {"# ambient 1 0.5 0", "ambient = 1 0.5 0"}},
        {"ambient 0 0", {"# ambient 0 0", "ambient = 1 0.5 0"}},
        {"ambient 0 2.25 -3", {"# ambient 0 2.25 -3", "ambient = 0 2.25 -3"}},
        {"framerateLimitFPS 30", {"# framerateLimitFPS 30", "framerateLimitFPS = 30"}},
        {"nothing here", {"# nothing here", "nothing here: command not found"}},
        {"   ", {"#    ", "   : command not found"}},
        {"help showFps", {"# help showFps", "Show frames per second"}},
        {"man nothing", {"# man nothing", "Command nothing not found."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.output) << c.line;
        EXPECT_EQ(console.getInput(), "") << c.line;
    }
    EXPECT_TRUE(showFps);
    EXPECT_TRUE(quit);
    EXPECT_EQ(ambient[1], 2.25f);
    EXPECT_EQ(EngineManager::getInstance().framerateLimitFPS, 30.0f);
    // The limit lives in the shared engine manager, so the 30 typed above is replaced before other
    // tests run.
    EngineManager::getInstance().setFramerateLimiter(true, 60.0f);
    // Every line but the empty one, as typed.
    EXPECT_EQ(console.getHistory().size(), std::size(cases) - 1);
    // The oldest entry is at the front; the empty first row was not kept, so it is the second one.
    EXPECT_EQ(console.getHistory().front(), "showFps true");
}

TEST_F(ConsoleTest, HelpListsEveryCommandAndClearEmptiesTheOutput) {
    // A separate console holds just these two commands, so the whole help text can be compared.
    // They are added as b, a and listed by name as a, b.
    Console small;
    small.addCommand(new ConsoleCommand("b", "second", &quit, true));
    small.addCommand(new ConsoleCommand("a", "first\nline two", &quit, true));
    small.toggle();
    small.toggle();
    small.keyEvent('h', 'h', true);
    small.keyEvent('e', 'e', true);
    small.keyEvent('l', 'l', true);
    small.keyEvent('p', 'p', true);
    small.keyEvent(Console::KeyReturn, 13, true);
    // Each command gives its name, its description and an empty line. Of the two empty strings at
    // the end, the first closes the entry of b and the second is the line end that follows the
    // whole result.
    EXPECT_EQ(small.getOutput(),
              (Lines{"# help", "a", "first", "line two", "", "b", "second", "", ""}));

    for (const char* clear : {"clear", "cls"}) {
        run("q");
        EXPECT_EQ(run(clear), Lines{}) << clear;
        EXPECT_TRUE(console.getOutput().empty()) << clear;
    }
    // A command named "clear" runs, then the output is cleared all the same.
    bool ran = false;
    console.addCommand(new ConsoleCommand("clear", "", [&](const auto&, std::string& out) {
        ran = true;
        out = "cleared";
    }));
    run("clear");
    EXPECT_TRUE(ran);
    EXPECT_TRUE(console.getOutput().empty());
}

TEST_F(ConsoleTest, CommandsAreOwnedByName) {
    RecordingLogSink log;
    bool other = false;
    // The console takes ownership even of a command it refuses, so the test must not delete it.
    console.addCommand(new ConsoleCommand("showFps", "taken", &other, true));
    EXPECT_EQ(log.joined(), "Error: failed to add command showFps. Another command with the "
                            "same name already exists\n");
    EXPECT_EQ(run("help showFps").back(), "Show frames per second");

    EXPECT_TRUE(console.hasCommand("q"));
    console.removeCommand("q");
    // Removing a name that is not there has no effect.
    console.removeCommand("never added");
    EXPECT_FALSE(console.hasCommand("q"));
    // A command that removes itself while it runs finishes first.
    console.addCommand(new ConsoleCommand("once", "", [&](const auto&, std::string& out) {
        console.removeCommand("once");
        out = "gone";
    }));
    EXPECT_EQ(run("once").back(), "gone");
    EXPECT_FALSE(console.hasCommand("once"));
    console.removeAllCommands();
    EXPECT_FALSE(console.hasCommand("exit"));
}

TEST_F(ConsoleTest, HistoryBrowsing) {
    press(Console::KeyUp);
    EXPECT_EQ(console.getInput(), "") << "empty history";
    run("first");
    run("second");
    run("second");
    // Text not yet sent is set aside while browsing and comes back after the newest entry.
    type("typing");
    // The history is first, second, second. Repeats are kept, so Up gives "second" twice before
    // "first" and then stays at the oldest entry; Down takes the same way back and stops at the
    // unsent text.
    const struct {
        i32 key;
        const char* input;
    } steps[] = {
        {Console::KeyUp, "second"},   {Console::KeyUp, "second"},   {Console::KeyUp, "first"},
        {Console::KeyUp, "first"},    {Console::KeyDown, "second"}, {Console::KeyDown, "second"},
        {Console::KeyDown, "typing"}, {Console::KeyDown, "typing"},
    };
    for (const auto& step : steps) {
        press(step.key);
        EXPECT_EQ(console.getInput(), step.input);
    }
    press(Console::KeyUp);
    press(Console::KeyBackspace);
    EXPECT_EQ(console.getInput(), "secon");
    // run with an empty text only presses Return, which sends the edited line; it enters the
    // history as the newest entry.
    EXPECT_EQ(run("").front(), "# secon");
    EXPECT_EQ(console.getHistory().back(), "secon");
}

TEST_F(ConsoleTest, TabCyclesThroughMatchingNames) {
    // Matches come in name order with a space after each. When the cycle wraps round to the first
    // match, that name comes without the space, so "e" gives "enableFramerateLimit " on the first
    // Tab and "enableFramerateLimit" on the third. An unmatched prefix stays as typed, and an
    // empty one matches from the first command on.
    const struct {
        const char* typed;
        Lines inputs; // after each Tab
    } cases[] = {
        {"e",
         {"enableFramerateLimit ", "exit ", "enableFramerateLimit", "exit ",
          "enableFramerateLimit"}},
        {"list", {"listEntities ", "listResources ", "listEntities"}},
        {"showFps", {"showFps ", "showFps"}},
        {"z", {"z", "z"}},
        {"", {"ambient ", "enableFramerateLimit "}},
    };
    for (const auto& c : cases) {
        type(c.typed);
        for (const std::string& expected : c.inputs) {
            press(Console::KeyTab);
            EXPECT_EQ(console.getInput(), expected) << c.typed;
        }
        // Return runs whatever the last Tab left in the input, which empties it for the next row.
        run("");
    }
    // Typing after a completion keeps it.
    type("sh");
    press(Console::KeyTab);
    // The completed name already ends in a space, so the 1 becomes the command's argument.
    type("1");
    EXPECT_EQ(run("").front(), "# showFps 1");
}

TEST_F(ConsoleTest, KeysAreMaskedAndFiltered) {
    console.keyEvent('a', 'a', false); // a release
    press(0x1B, 0x1B);                 // escape: no printable character
    // The text comes from the character, so the key code 'x' leaves no trace in the input.
    press('x', 0xE9);                  // bit 7 set: 0xE9 & 0x7F is 'i'
    press('~', '~');
    press(' ', 0x7F); // delete
    EXPECT_EQ(console.getInput(), "i~");
    press(Console::KeyBackspace);
    press(Console::KeyBackspace);
    // Only two characters were entered; this third Backspace meets an empty input and changes
    // nothing.
    press(Console::KeyBackspace);
    EXPECT_EQ(console.getInput(), "");

    console.toggle(); // closing: keys are ignored
    // The flag turns false at once, while the fade still runs over the following draws.
    EXPECT_FALSE(console.open);
    press('a', 'a');
    EXPECT_EQ(console.getInput(), "");
}

TEST_F(ConsoleTest, PageUpStopsAtTheOldestLine) {
    for (int i = 0; i < 23; ++i)
        console.writeText("line\n");
    press(Console::KeyPageUp);
    EXPECT_EQ(console.getScroll(), 0) << "23 lines fit";
    for (int i = 0; i < 7; ++i)
        console.writeText("line\n");
    for (int i = 0; i < 10; ++i)
        press(Console::KeyPageUp);
    EXPECT_EQ(console.getScroll(), 7);
    press(Console::KeyPageDown);
    EXPECT_EQ(console.getScroll(), 6);
    // Typing jumps back to the newest lines, so the input line is in view again.
    press('a', 'a');
    EXPECT_EQ(console.getScroll(), 0);
    press(Console::KeyPageDown);
    EXPECT_EQ(console.getScroll(), 0);
}

// The console drawn through a recording device and the ASCII test font.
class ConsoleDrawTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // The register checks below rely on these indices: the matrix rows are read from 4 onwards
        // and the colour from 7.
        device.shaderParameters = {{"other", 3}, {"modelViewProj", 4}, {"color", 7}};
        font = AsciiTestFont::make(device);
        // The manager gets a plain pointer to a member of this fixture, so TearDown has to clear
        // it before the device goes.
        EngineManager::getInstance().renderDevice = &device;
    }
    void TearDown() override {
        // The device is a member of this derived fixture and is destroyed before the console in
        // the base, so the console must release its objects here.
        console.releaseRenderObjects();
        EngineManager::getInstance().renderDevice = nullptr;
        FrameTimer::getInstance() = savedTimer; // other tests expect a timer not yet started
    }

    // Draws one frame of frameTime milliseconds; the text drawn, or "" when none was.
    std::string drawFrame(f32 frameTime) {
        setFrameTime(frameTime);
        device.draws.clear();
        console.draw(font.get());
        font->render();
        // The background quad has a count of 6; when it is the last draw, the font has added no
        // text.
        if (device.draws.empty() || device.draws.back().count == 6) return "";
        return AsciiTestFont::readText(AsciiTestFont::drawnVertices(device.draws.back()), 0.955f,
                                       0.02f);
    }

    // Copied while the fixture is constructed, before a test sets its first frame time.
    const FrameTimer savedTimer = FrameTimer::getInstance();
    RecordingRenderDevice device;
    std::unique_ptr<TextureFont> font;
};

TEST_F(ConsoleDrawTest, DrawsBackgroundThenText) {
    for (int i = 1; i <= 30; ++i)
        console.writeText("line " + std::to_string(i) + "\n");
    type("abc");
    // Calls made while the font was created are dropped, so the order checked below starts with
    // the console's own drawing.
    device.calls.clear();
    std::string text = drawFrame(100.0f);

    ASSERT_EQ(device.compiles.size(), 4u); // the font's two, then the console's
    EXPECT_EQ(device.compiles[2].entryPoint, "main_vp");
    EXPECT_FALSE(device.compiles[2].fragment);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(device.compiles[2].source.rfind(
                  device.caps.shaderPreamble + "float4x4 modelViewProj; \n", 0),
              0u);
    EXPECT_EQ(device.compiles[3].entryPoint, "main_fp");
    EXPECT_TRUE(device.compiles[3].fragment);
    EXPECT_EQ(device.compiles[3].source,
              device.caps.shaderPreamble +
                  "float4 color; \nvoid main_fp( \n    out float4 oColor : COLOR)\n{ \n    "
                  "oColor = color; \n}");

    ASSERT_EQ(device.draws.size(), 2u);
    const RecordedDraw& quad = device.draws[0];
    EXPECT_EQ(quad.count, 6u);
    EXPECT_EQ(quad.type, PrimitiveTriangleList);
    EXPECT_EQ(quad.state.blendSource, BlendSrcAlpha);
    EXPECT_EQ(quad.state.blendDestination, BlendInvSrcAlpha);
    EXPECT_FALSE(quad.state.depthTest);
    const auto* buffer = dynamic_cast<const RecordingVertexBuffer*>(quad.state.streams.at(0));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->storage.usage, 5u);
    // Two triangles make up the unit square, (0,0) (1,0) (1,1) and (1,1) (0,1) (0,0). Their 18
    // floats take 72 bytes, and the matrix alone stretches them over the screen.
    const std::vector<f32> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(buffer->storage.bytes.size(), 72u);
    EXPECT_EQ(std::memcmp(buffer->storage.bytes.data(), square.data(), 72), 0);
    const auto* declaration =
        dynamic_cast<const RecordingVertexDeclaration*>(quad.state.declaration);
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(declaration->desc.elements[VertexSlotPosition].type, VertexElementFloat3);
    EXPECT_EQ(declaration->getVertexSizeInBytes(0), 12u);

    // The quad covers the full width and the top h = 24 x 0.022 + 0.03 of the screen: row 1
    // of the matrix maps y 0..1 to clip -1 + 2 (1 - h) .. 1.
    const f32 h = 24 * 0.02f * 1.1f + 0.03f;
    const auto row0 = device.getRegister(false, 4);
    const auto row1 = device.getRegister(false, 5);
    // Row 0 maps x 0..1 to 2x - 1, which is -1..1, the full width.
    EXPECT_FLOAT_EQ(row0[0], 2.0f);
    EXPECT_FLOAT_EQ(row0[3], -1.0f);
    EXPECT_FLOAT_EQ(row1[1], 2.0f * h);
    EXPECT_NEAR(row1[3], 1.0f - 2.0f * h, 1e-6f);
    const auto color = device.getRegister(true, 7);
    EXPECT_FLOAT_EQ(color[0], 0.3f);
    // Full opacity is 0.4 and a fade takes 750 ms, so 100 ms into it the alpha is about 0.053.
    EXPECT_NEAR(color[3], 0.4f * 100.0f / 750.0f, 1e-6f); // fading in

    // The background takes the first twelve calls. Once the quad is drawn, the declaration is
    // unset and the depth test switched on again, so the text does not inherit either.
    const std::vector<std::string> order(device.calls.begin(), device.calls.begin() + 12);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "setVertexProgram", "setFragmentProgram", "setShaderMatrixParameter",
                         "setShaderParameter", "disableDepthTest", "setBlendFunc",
                         "setVertexBuffer", "setIndexBuffer", "setVertexDeclaration",
                         "drawIndexedPrimitive", "unsetVertexDeclaration", "enableDepthTest"}));
    EXPECT_EQ(device.calls[12], "setBlendFunc");

    // The newest 23 lines, the prompt and the input; the cursor in the second half second.
    std::string expected;
    for (int i = 8; i <= 30; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(text, expected + "# abc");
    // Frame times add up: 100 ms shows no cursor, 550 ms shows it, and 1050 ms still does but
    // starts the count over, so another 100 ms falls in the first half again.
    EXPECT_EQ(drawFrame(450.0f), expected + "# abc_");
    EXPECT_EQ(drawFrame(500.0f), expected + "# abc_") << "past one second, then restarted";
    EXPECT_EQ(drawFrame(100.0f), expected + "# abc");
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(ConsoleDrawTest, ScrolledOrOutputOnlyShowsNoInputLine) {
    for (int i = 1; i <= 30; ++i)
        console.writeText(std::to_string(i) + "\n");
    press(Console::KeyPageUp);
    press(Console::KeyPageUp);
    std::string expected;
    for (int i = 6; i <= 29; ++i) // 24 lines while scrolled, from 2 lines back
        expected += std::to_string(i) + "\n";
    expected.pop_back(); // the last line end draws nothing
    EXPECT_EQ(drawFrame(10.0f), expected);

    Console outputOnly;
    for (int i = 1; i <= 30; ++i)
        outputOnly.writeText(std::to_string(i) + "\n");
    // A single toggle leaves the input line out.
    outputOnly.toggle();
    setFrameTime(10.0f);
    device.draws.clear();
    outputOnly.draw(font.get());
    font->render();
    expected.clear();
    // There is no prompt here, yet still 23 lines are drawn and not 24.
    for (int i = 8; i <= 30; ++i)
        expected += std::to_string(i) + "\n";
    expected.pop_back();
    EXPECT_EQ(
        AsciiTestFont::readText(AsciiTestFont::drawnVertices(device.draws.back()), 0.955f, 0.02f),
        expected);
    // The teardown releases only the fixture's console, so this one has to give back its own
    // objects while the device exists.
    outputOnly.releaseRenderObjects();
}

TEST_F(ConsoleDrawTest, FadesInAndOut) {
    // Reads the alpha byte of the first text vertex in the latest draw, so the font must have
    // rendered before this is called.
    const auto alpha = [&] {
        return AsciiTestFont::drawnVertices(device.draws.back())[0].color[3];
    };
    Console fresh;
    fresh.writeText("x\n");
    setFrameTime(300.0f);
    device.draws.clear();
    fresh.draw(font.get());
    EXPECT_TRUE(device.draws.empty()) << "closed: nothing drawn";

    fresh.toggle();
    // Each frame adds its time over 750 ms: 375 gives 0.5, 300 more gives 0.9, and the next 300
    // would pass 1, so the fade is capped there and ends.
    const struct {
        f32 frameTime;
        f32 fade;
        bool fading;
    } steps[] = {
        {375.0f, 0.5f, true}, {300.0f, 0.9f, true}, {300.0f, 1.0f, false}, {300.0f, 1.0f, false}};
    for (const auto& step : steps) {
        setFrameTime(step.frameTime);
        fresh.draw(font.get());
        EXPECT_NEAR(fresh.getFade(), step.fade, 1e-4f);
        EXPECT_EQ(fresh.isFading(), step.fading);
        font->render();
        // The cast cuts off the fraction: a fade of 0.5 gives 127.5 and so an alpha of 127.
        EXPECT_EQ(alpha(), static_cast<u8>(step.fade * 255.0f));
    }
    // Only one toggle came before, so this one adds the input line and the next one closes.
    fresh.toggle();
    fresh.toggle(); // closing
    setFrameTime(600.0f);
    fresh.draw(font.get());
    font->render();
    // 600 of 750 ms take away 0.8 of the full fade.
    EXPECT_NEAR(fresh.getFade(), 0.2f, 1e-4f);
    setFrameTime(600.0f);
    // Another 600 ms would go below zero; the fade ends instead, and this frame must draw nothing
    // at all.
    device.draws.clear();
    fresh.draw(font.get());
    font->render();
    EXPECT_FALSE(fresh.isFading());
    EXPECT_TRUE(device.draws.empty()) << "faded out";

    const u32 live = device.liveObjects;
    fresh.releaseRenderObjects();
    // Four objects fit what the background quad uses: two programs, a vertex buffer and a vertex
    // declaration.
    EXPECT_EQ(device.liveObjects, live - 4);
}

} // namespace
