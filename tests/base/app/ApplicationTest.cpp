/*
 * Checks the functions that turn the game's XML settings into input, audio and window
 * descriptions, and then the console commands and the signal handlers. The settings tests wrap a
 * fragment in a root element, pass it to a reader and compare the values and, where a file name is
 * given, the messages. The console tests bind commands to local variables, run lines of text and
 * compare both the reply and the variable. The frame limiter belongs to a process-wide
 * EngineManager, so tests that check it first put it into a known state.
 */
#include "base/app/Application.h"
#include "base/3d/RenderWindowDesc.h"
#include "base/app/ConsoleCommand.h"
#include "base/app/DeviceFactory.h"
#include "base/app/DeviceSettings.h"
#include "base/app/EngineManager.h"
#include "base/app/ProcessSignals.h"
#include "base/app/SDLInputDevice.h"
#include "base/core/DomXMLFile.h"
#include "support/ConsoleLine.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The body goes inside a game element because the readers look up keys such as
// game.graphic.display.width. Callers may pass the result's get() directly to a reader: the
// temporary lives until that call's full expression ends.
std::unique_ptr<DomXMLFile> settings(const std::string& body) {
    auto file = std::make_unique<DomXMLFile>("ConfigFile", "game.xml", "game");
    file->parseText(("<game>" + body + "</game>").c_str(), "game.xml", true, false);
    return file;
}

} // namespace

// Follows the flags and the joystick dead zone through enabled, disabled and unreadable input.
TEST(ApplicationTest, InputSettings) {
    // Keyboard and mouse together give 3, a joystick gives 4, and vibration adds 8 to make 12.
    // With enable false the flags are 0 whatever the XML says. An absent dead zone is 0.1, while
    // the text "soft" reads as 0. A value of "yes" does not enable the joystick, so its vibration
    // and dead zone are passed over and 0.1 remains.
    const struct {
        const char* xml;
        bool enable;
        u32 flags;
        f32 deadzone;
    } cases[] = {
        {"<input><keyboard enable=\"TRUE\"/><mouse enable=\"true\"/></input>", true, 3, 0.1f},
        {"<input><keyboard enable=\"true\"/><mouse enable=\"true\"/></input>", false, 0, 0.1f},
        {"<input><joystick enable=\"true\" vibration=\"true\" deadzone=\"0.3\"/></input>", true, 12,
         0.3f},
        {"<input><joystick enable=\"true\" deadzone=\"soft\"/></input>", true, 4, 0.0f},
        {"<input><joystick enable=\"yes\" vibration=\"true\" deadzone=\"0.3\"/></input>", true, 0,
         0.1f},
        {"<input><joystick enable=\"true\"/></input>", true, 4, 0.1f},
    };
    for (const auto& c : cases) {
        const InputSettings input = readInputSettings(settings(c.xml).get(), c.enable);
        EXPECT_EQ(c.flags, input.flags) << c.xml;
        EXPECT_FLOAT_EQ(c.deadzone, input.deadzone) << c.xml;
    }
}

TEST(ApplicationTest, AudioSettings) {
    // The gain is limited to the range 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0. The volume is
    // read even when the device is disabled, as the 0.25 case shows, and an absent volume gives 0.
    // The device needs both the argument and the XML to enable it.
    const struct {
        const char* xml;
        bool enable;
        u32 type;
        f32 gain;
    } cases[] = {
        {"<audio enable=\"true\" volume=\"1.5\"/>", true, AudioDeviceDefault, 1.0f},
        {"<audio enable=\"true\" volume=\"-0.2\"/>", true, AudioDeviceDefault, 0.0f},
        // The number parser reads this as 0 times infinity, which is no gain.
        {"<audio enable=\"true\" volume=\"0e99\"/>", true, AudioDeviceDefault, 0.0f},
        {"<audio enable=\"True\" volume=\"0.25\"/>", false, AudioDeviceDisabled, 0.25f},
        {"<audio enable=\"false\"/>", true, AudioDeviceDisabled, 0.0f},
        {"", true, AudioDeviceDisabled, 0.0f},
    };
    for (const auto& c : cases) {
        const AudioSettings audio = readAudioSettings(settings(c.xml).get(), c.enable);
        EXPECT_EQ(c.type, audio.deviceType) << c.xml;
        EXPECT_FLOAT_EQ(c.gain, audio.masterGain) << c.xml;
    }
}

TEST(ApplicationTest, RenderWindowSettings) {
    // A size of 0 or one that is not a number falls back to 800 by 600, and an absent depth to 32
    // bits. Without an msaa key the sample count is 2 with multisampling off. A count that is
    // given is kept as it is, but multisampling is switched on only above 1: 4 turns it on, 1 and
    // 0 do not.
    const struct {
        const char* display;
        u32 width, height, bits;
        bool multisample;
        u32 samples;
    } cases[] = {
        {"<width>1680</width><height>1050</height><bpp>16</bpp>", 1680, 1050, 16, false, 2},
        {"<width>0</width><height>wide</height>", 800, 600, 32, false, 2},
        {"<filter><msaa>4</msaa></filter>", 800, 600, 32, true, 4},
        {"<filter><msaa>1</msaa></filter>", 800, 600, 32, false, 1},
        {"<filter><msaa>0</msaa></filter>", 800, 600, 32, false, 0},
    };
    for (const auto& c : cases) {
        // A fresh description per case, so a value left by an earlier case cannot satisfy a check.
        RenderWindowDesc desc;
        const std::string xml =
            std::string("<graphic><display>") + c.display + "</display></graphic>";
        readRenderWindowSettings(settings(xml).get(), "Farm", desc);
        EXPECT_EQ(c.width, desc.width) << c.display;
        EXPECT_EQ(c.height, desc.height) << c.display;
        EXPECT_EQ(c.bits, desc.colorBits) << c.display;
        EXPECT_EQ(c.multisample, desc.multisample) << c.display;
        EXPECT_EQ(c.samples, desc.sampleCount) << c.display;
        // Absent keys read as off and a gamma of 0, unlike the description's own defaults.
        EXPECT_FALSE(desc.fullscreen);
        EXPECT_FALSE(desc.vsync);
        EXPECT_FALSE(desc.stereo);
        EXPECT_EQ(0.0f, desc.gammaGreen);
        EXPECT_EQ(u32(WindowStyleFixed), desc.windowStyle);
        EXPECT_EQ("Farm", desc.caption);
    }
    // The opposite of the loop above: the switches are turned on, and the single gamma value has
    // to reach the separate colour channels.
    RenderWindowDesc desc;
    readRenderWindowSettings(settings("<graphic><display><fullscreen>TRUE</fullscreen><vsync>true"
                                      "</vsync><gamma>1.2</gamma><quadBuffer>true</quadBuffer>"
                                      "</display></graphic>")
                                 .get(),
                             "", desc);
    EXPECT_TRUE(desc.fullscreen);
    EXPECT_TRUE(desc.vsync);
    EXPECT_TRUE(desc.stereo);
    EXPECT_FLOAT_EQ(1.2f, desc.gammaRed);
    EXPECT_FLOAT_EQ(1.2f, desc.gammaBlue);
}

TEST(ApplicationTest, WindowSizeSettingsAreCheckedBeforeAWindowIsOpened) {
    // Sizes from 1 to 16384 are accepted, both ends included. A number outside that range, such as
    // -5 or 99999, is refused, and one bad dimension is enough to refuse the window. Text with a
    // leading number, such as "480px", uses that number and warns; "abc" reads as 0 and so takes
    // the default.
    const struct {
        const char* display;
        bool accepted;
        u32 width, height;
        const char* message; // the error, or the warning of an accepted size ("" for none)
    } cases[] = {
        {"<width>1024</width><height>768</height>", true, 1024, 768, ""},
        {"<width>16384</width>", true, 16384, 600, ""},
        // Text that is no number reads as 0, the default size.
        {"<width>abc</width>", true, 800, 600,
         "Warning: game.graphic.display.width in 'my/game.xml' is 'abc', not a number: the "
         "window size 800 is used\n"},
        {"<height>480px</height>", true, 800, 480,
         "Warning: game.graphic.display.height in 'my/game.xml' is '480px', not a number: the "
         "window size 480 is used\n"},
        {"<width>-5</width>", false, 0, 0,
         "Error: game.graphic.display.width in 'my/game.xml' is '-5': a window size is a number "
         "of pixels from 1 to 16384\n"},
        {"<width>640</width><height>99999</height>", false, 0, 0,
         "Error: game.graphic.display.height in 'my/game.xml' is '99999': a window size is a "
         "number of pixels from 1 to 16384\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        // Created before the reader runs and anew for each case, so it holds the messages of this
        // case alone.
        const RecordingLogSink log;
        RenderWindowDesc desc;
        std::string problem;
        const std::string xml =
            std::string("<graphic><display>") + c.display + "</display></graphic>";
        const bool accepted =
            readRenderWindowSettings(settings(xml).get(), "Farm", desc, "my/game.xml", &problem);
        EXPECT_EQ(c.accepted, accepted);
        // An accepted size may leave a warning in the log, while the reason for a refusal comes
        // back through the problem argument.
        EXPECT_EQ(c.message, accepted ? log.joined() : problem);
        // The sizes in the refused rows are fillers and are not compared.
        if (accepted) {
            EXPECT_EQ(c.width, desc.width);
            EXPECT_EQ(c.height, desc.height);
        }
    }
}

// A setting whose text cannot be read gives one warning naming the key, the file and what is
// used in its place; readable settings give none.
TEST(ApplicationTest, UnreadableSettingsAreNamedWithTheValueUsed) {
    const std::string display = "<graphic><display>";
    // The values must hold whether or not there is a warning. A depth of 0 quietly means the
    // default of 32, but 13 is reported; a volume of 1.5 is limited without a message. The text
    // "1" is not accepted as true here, although the console commands do accept it. For the
    // performance class, an absent key and "auto" both give no forced class, "very high" gives 3
    // in any letter case, and an unknown word gives 1 with a warning.
    const struct {
        std::string xml;
        const char* warning;
        bool fullscreen;
        u32 bits;
        f32 gain;
        std::optional<u32> performanceClass;
    } cases[] = {
        {display + "<fullscreen>maybe</fullscreen></display></graphic>",
         "Warning: game.graphic.display.fullscreen in 'my/game.xml' is 'maybe', not true or "
         "false: false is used\n",
         false, 32, 0.0f, std::nullopt},
        {display + "<fullscreen>FALSE</fullscreen><bpp>16</bpp></display></graphic>", "", false,
         16, 0.0f, std::nullopt},
        {display + "<vsync>1</vsync><fullscreen>True</fullscreen></display></graphic>",
         "Warning: game.graphic.display.vsync in 'my/game.xml' is '1', not true or false: false "
         "is used\n",
         true, 32, 0.0f, std::nullopt},
        {display + "<bpp>13</bpp></display></graphic>",
         "Warning: game.graphic.display.bpp in 'my/game.xml' is '13', not 16, 24 or 32 bits per "
         "pixel: 32 is used\n",
         false, 32, 0.0f, std::nullopt},
        {display + "<bpp>deep</bpp></display></graphic>",
         "Warning: game.graphic.display.bpp in 'my/game.xml' is 'deep', not 16, 24 or 32 bits "
         "per pixel: 32 is used\n",
         false, 32, 0.0f, std::nullopt},
        {display + "<bpp>0</bpp></display></graphic><audio volume=\"1.5\"/>", "", false, 32,
         1.0f, std::nullopt},
        {"<audio volume=\"loud\"/>",
         "Warning: game.audio#volume in 'my/game.xml' is 'loud', not a number: the volume 0 is "
         "used\n",
         false, 32, 0.0f, std::nullopt},
        {"<audio volume=\"0.5 please\"/>",
         "Warning: game.audio#volume in 'my/game.xml' is '0.5 please', not a number: the volume "
         "0.5 is used\n",
         false, 32, 0.5f, std::nullopt},
        {"<graphic><scalability><gpuPerformanceClass>ultra</gpuPerformanceClass></scalability>"
         "</graphic>",
         "Warning: game.graphic.scalability.gpuPerformanceClass in 'my/game.xml' is 'ultra', not "
         "low, medium, high, very high or auto: the level Medium is used\n",
         false, 32, 0.0f, 1u},
        {"<graphic><scalability><gpuPerformanceClass>very HIGH</gpuPerformanceClass>"
         "</scalability></graphic>",
         "", false, 32, 0.0f, 3u},
        {"<graphic><scalability><gpuPerformanceClass>AUTO</gpuPerformanceClass></scalability>"
         "</graphic>",
         "", false, 32, 0.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const RecordingLogSink log;
        // Kept in a variable because three readers use the same file in turn.
        const auto config = settings(c.xml);
        RenderWindowDesc desc;
        EXPECT_TRUE(readRenderWindowSettings(config.get(), "Farm", desc, "my/game.xml"));
        // The audio device is switched off by the argument; the volume is still read, and so is
        // its warning.
        const AudioSettings audio = readAudioSettings(config.get(), false, "my/game.xml");
        EXPECT_EQ(c.performanceClass, readForcedGpuPerformanceClass(config.get(), "my/game.xml"));
        // One log spans all three readers, so this also proves that the two readers not concerned
        // stay silent.
        EXPECT_EQ(c.warning, log.joined());
        EXPECT_EQ(c.fullscreen, desc.fullscreen);
        EXPECT_EQ(c.bits, desc.colorBits);
        EXPECT_FLOAT_EQ(c.gain, audio.masterGain);
    }
}

// Runs the built-in commands in sequence; many of the expected replies depend on the state left by
// the line before.
TEST(ApplicationTest, ConsoleCommands) {
    Console console;
    bool quit = false;
    bool showFps = false;
    // The commands write straight into these two local variables, which is why the checks below
    // can read them.
    addApplicationConsoleCommands(console, quit, showFps);
    EngineManager& engine = EngineManager::getInstance();

    // The commands exit, q and quit share one variable and flip it when given no argument: exit
    // turns false into true, then q turns it back. An argument sets the value directly.
    EXPECT_EQ("exit = true", runConsoleLine(console, "exit"));
    EXPECT_TRUE(quit);
    EXPECT_EQ("q = false", runConsoleLine(console, "q"));
    EXPECT_EQ("quit = true", runConsoleLine(console, "quit 1"));

    EXPECT_EQ("showFps = false", runConsoleLine(console, "showFps")); // no toggling
    EXPECT_EQ("showFps = true", runConsoleLine(console, "showFps TRUE"));
    EXPECT_EQ("showFps = false", runConsoleLine(console, "showFps 0"));
    EXPECT_FALSE(showFps);

    // Gives the shared engine a known starting point, since another test may have changed it.
    engine.setFramerateLimiter(true, 60.0f);
    // The rows build on each other and must stay in this order. A limit below 1 is raised to 1, a
    // command without an argument only reports its value, and switching the limiter off leaves the
    // stored limit of 30 in place.
    const struct {
        const char* line;
        const char* output;
        bool enabled;
        f32 limit;
    } cases[] = {
        {"framerateLimitFPS 0.5", "framerateLimitFPS = 1", true, 1.0f},
        {"framerateLimitFPS 30", "framerateLimitFPS = 30", true, 30.0f},
        {"framerateLimitFPS", "framerateLimitFPS = 30", true, 30.0f},
        {"enableFramerateLimit false", "enableFramerateLimit = false", false, 30.0f},
        {"enableFramerateLimit", "enableFramerateLimit = false", false, 30.0f},
        {"enableFramerateLimit TRUE", "enableFramerateLimit = true", true, 30.0f},
        {"enableFramerateLimit 0", "enableFramerateLimit = false", false, 30.0f},
        {"enableFramerateLimit 1", "enableFramerateLimit = true", true, 30.0f},
        {"framerateLimitFPS 72.5", "framerateLimitFPS = 72.5", true, 72.5f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.output, runConsoleLine(console, c.line)) << c.line;
        EXPECT_EQ(c.enabled, engine.frameLimiterEnabled) << c.line;
        EXPECT_EQ(c.limit, engine.framerateLimitFPS) << c.line;
    }
    // Puts the shared limiter back to the values it had before the table.
    engine.setFramerateLimiter(true, 60.0f);
    // A find result of 0 means that the output starts with the heading; the entries after it vary
    // with what is registered.
    EXPECT_EQ(0u, runConsoleLine(console, "listResources").find("Resource List\n"));
    EXPECT_EQ(0u, runConsoleLine(console, "listEntities").find("Registered Entity List\n\n"));
    EXPECT_EQ("noSuchCommand: command not found", runConsoleLine(console, "noSuchCommand"));
}

// Text a variable command cannot read leaves the variable as it was and says so.
TEST(ApplicationTest, ConsoleVariablesKeepTheirValueOnTextTheyCannotRead) {
    Console console;
    bool quit = false;
    // Starts as true so that a wrong reading as false would show up in the checks at the end.
    bool showFps = true;
    addApplicationConsoleCommands(console, quit, showFps);
    // These fractions are exact in binary floating point, so the comparisons below can ask for
    // equality.
    f32 ambient[3] = {0.25f, 0.5f, 0.75f};
    console.addCommand(new ConsoleCommand(ambient));
    EngineManager& engine = EngineManager::getInstance();
    engine.setFramerateLimiter(true, 60.0f);

    // The whole argument has to be a number: "30fps" is refused here, whereas the XML settings use
    // the leading digits of "480px". A lone sign or point has no digits, and 1e99 is too large for
    // an f32.
    const struct {
        const char* line;
        const char* output;
    } cases[] = {
        {"framerateLimitFPS abc", "Error: framerateLimitFPS takes a number, not 'abc'"},
        {"framerateLimitFPS 30fps", "Error: framerateLimitFPS takes a number, not '30fps'"},
        {"framerateLimitFPS -", "Error: framerateLimitFPS takes a number, not '-'"},
        {"framerateLimitFPS .", "Error: framerateLimitFPS takes a number, not '.'"},
        {"framerateLimitFPS 1e99", "Error: framerateLimitFPS takes a number, not '1e99'"},
        {"enableFramerateLimit yes", "Error: enableFramerateLimit takes true or false, not 'yes'"},
        {"showFps yes", "Error: showFps takes true or false, not 'yes'"},
        {"exit maybe", "Error: exit takes true or false, not 'maybe'"},
        {"ambient 1 x 0", "Error: ambient takes three numbers, not 'x'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.output, runConsoleLine(console, c.line)) << c.line;
    EXPECT_TRUE(engine.frameLimiterEnabled);
    EXPECT_EQ(60.0f, engine.framerateLimitFPS);
    EXPECT_TRUE(showFps);
    EXPECT_FALSE(quit);
    // The first of the three numbers in "1 x 0" was readable, yet nothing was stored: either all
    // three components change or none does.
    EXPECT_EQ(0.25f, ambient[0]);
    EXPECT_EQ(0.5f, ambient[1]);
    EXPECT_EQ(0.75f, ambient[2]);
    // Readable input still works after the failures, and the reply prints -.5 in its normal form,
    // -0.5.
    EXPECT_EQ("ambient = 1 -0.5 0.125", runConsoleLine(console, "ambient 1 -.5 0.125"));
}

TEST(ApplicationTest, ListEntitiesFiltersByClassName) {
    Console console;
    bool quit = false;
    bool showFps = false;
    addApplicationConsoleCommands(console, quit, showFps);
    // Not used by name below, but it has to stay alive: the listing is expected to show this
    // object while it exists.
    const auto config = settings("");
    const std::string all = runConsoleLine(console, "listEntities");
    EXPECT_NE(std::string::npos, all.find("ConfigFile (class=")) << all;
    const std::string none = runConsoleLine(console, "listEntities NoSuchClass");
    // A class name that matches nothing leaves the heading alone, not an error.
    EXPECT_EQ("Registered Entity List\n\n", none);
}

// The cycle runs from closed to open for output, then open for input, then closed again.
TEST(ApplicationTest, ConsoleTogglesThroughItsThreeStates) {
    Console console;
    EXPECT_FALSE(console.open);
    console.toggle();
    EXPECT_TRUE(console.open);
    EXPECT_FALSE(console.inputMode); // output only first
    console.toggle();
    EXPECT_TRUE(console.open);
    EXPECT_TRUE(console.inputMode);
    console.toggle();
    EXPECT_FALSE(console.open);
}

TEST(ApplicationTest, DuplicateConsoleCommandIsRefused) {
    Console console;
    // Two separate variables show which of the two commands is the one that runs.
    bool first = false;
    bool second = false;
    console.addCommand(new ConsoleCommand("flag", "", &first, true));
    // Created after the first command was added, so the log holds only what the second attempt
    // reports.
    RecordingLogSink log;
    console.addCommand(new ConsoleCommand("flag", "", &second, true));
    EXPECT_EQ("Error: failed to add command flag. Another command with the same name already "
              "exists\n",
              log.joined());
    // With no argument the command flips its variable, so the first one becomes true if the
    // original registration is still in force.
    runConsoleLine(console, "flag");
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    console.removeCommand("flag");
    EXPECT_FALSE(console.hasCommand("flag"));
}

// Uses real signals in the test process, so the handlers must be installed before the first one is
// caused.
TEST(ApplicationTest, SignalsAskForAQuitAndBrokenPipesDoNotKill) {
    installProcessSignalHandlers();
    // Clears a request that may be left from before, so the checks below see only signals raised
    // here.
    clearQuitSignal();
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    // With the reading end closed, a write to the other end raises SIGPIPE and fails with EPIPE.
    close(pipeEnds[0]);
    const char byte = 'x';
    // Reset so that an EPIPE left by an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(-1, write(pipeEnds[1], &byte, 1)); // SIGPIPE would end the test program
    EXPECT_EQ(EPIPE, errno);
    close(pipeEnds[1]);
    // A broken pipe must not be taken for a request to quit.
    EXPECT_FALSE(isQuitSignalPending());
    // raise returns only after the handler has run, so the flag can be checked at once.
    raise(SIGTERM);
    EXPECT_TRUE(isQuitSignalPending());
    // Cleared between the two signals so that SIGINT has to set the flag by itself.
    clearQuitSignal();
    raise(SIGINT);
    EXPECT_TRUE(isQuitSignalPending());
    // Leaves no pending request behind for tests that run later in the same process.
    clearQuitSignal();
}
