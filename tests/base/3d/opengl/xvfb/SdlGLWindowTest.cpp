// The SDL OpenGL window and the device's start-up on Mesa, under a private Xvfb display:
// window styles and caption as the X tools see them, the event pump, read-back.

#include "base/3d/FatalExit.h"
#include "base/3d/IRenderWindowEventListener.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/3d/opengl/SdlGLRenderWindow.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>
// After gtest: the X11 headers define None and Bool as macros.
#include <SDL/SDL_syswm.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test gets its own SDL session, device and log. A test opens the window through open() and
// reads results from the device, the window, the log or the X tools.
class SdlGLWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here only leaves SetUp. gtest then leaves out the test body but still runs
        // TearDown, which therefore has to cope with null pointers.
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        // Zero starts no subsystem, so bringing up video is left to the device's own init.
        ASSERT_EQ(SDL_Init(0), 0);
        device = std::make_unique<SdlGLRenderDevice>();
    }
    void TearDown() override {
        // The window goes first because its end changes the device: getRenderWindow() answers null
        // afterwards. SDL is shut down last, when neither object can need it any more.
        window.reset();
        device.reset();
        SDL_Quit();
    }

    // Returns null both when the device fails to start and when it makes no window. The fixture
    // owns the window; callers only borrow the pointer.
    IRenderWindow* open(RenderWindowDesc desc) {
        if (!device->init(verbose)) return nullptr;
        window.reset(device->createRenderWindow(desc));
        return window.get();
    }

    static RenderWindowDesc smallWindow(u32 style) {
        RenderWindowDesc desc;
        desc.width = 160;
        desc.height = 120;
        desc.fullscreen = false;
        desc.windowStyle = style;
        desc.caption = "Brennick test";
        return desc;
    }

    // SDL fills the info in only if the version field is set first. The answer is the window that
    // the window manager handles, as a decimal id, or an empty string if SDL has none to give.
    static std::string windowId() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWMInfo(&info) != 1) return "";
        return std::to_string(info.info.x11.wmwindow);
    }

    // The error stream is folded in, so a complaint of the tool appears in the message of the
    // failed comparison.
    static std::string xprop(const std::string& property) {
        return runCommand("xprop -id " + windowId() + " " + property + " 2>&1").text();
    }

    // Read by open(), so a test that wants the start-up report sets it before that call.
    bool verbose = false;
    RecordingLogSink log;
    std::unique_ptr<SdlGLRenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
};

TEST_F(SdlGLWindowTest, StartsOnMesaAndReportsWhatTheDriverAnswers) {
    verbose = true;
    ASSERT_NE(open(smallWindow(WindowStyleFixed)), nullptr) << log.joined();
    EXPECT_EQ(device->getRenderWindow(), window.get());
    const std::string text = log.joined();
    // A second source for the renderer's name. If the tool is missing, its complaint is thrown
    // away, the text is empty and the comparison below is left out.
    const std::string glxinfo = runCommand("glxinfo -B 2>/dev/null").text();
    const std::string renderer = device->getRendererName();
    EXPECT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
    if (!glxinfo.empty()) {
        EXPECT_NE(glxinfo.find(renderer), std::string::npos) << glxinfo;
    }
    EXPECT_NE(text.find("  Driver: OpenGL\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Renderer: " + renderer + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  OpenGL initialization successful\n"), std::string::npos) << text;
    EXPECT_TRUE(device->supportsRenderTextures());
    EXPECT_TRUE(device->supportsDxtCompression());
    EXPECT_GE(device->getMaxVertexShaderConstants(), 256u);
    EXPECT_EQ(device->getMaxTextureUnits(), 8u);
    EXPECT_EQ(device->getVendor(), GpuVendorOther); // "Mesa" names no vendor of the table
    // A second call hands back the same window.
    RenderWindowDesc again = smallWindow(WindowStyleFixed);
    // The pointer must equal the one the fixture already owns; a second object here would have no
    // owner.
    EXPECT_EQ(device->createRenderWindow(again), window.get());
}

TEST_F(SdlGLWindowTest, WindowStylesAndCaptionAsTheXToolsSeeThem) {
    const struct {
        u32 style;
        bool framed;
        bool resizable;
    } cases[] = {
        {WindowStyleBorderless, false, false},
        {WindowStyleFixed, true, false},
        {WindowStyleResizable, true, true},
    };
    // SDL hides the frame through the Motif hints when a window manager made the atom.
    runCommand("xprop -root -f _MOTIF_WM_HINTS 32c -set _MOTIF_WM_HINTS 0");
    // The last round's window stays open after the loop and serves the caption check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        // A device hands back its existing window for a second request, so a new style needs a new
        // device and a new SDL session.
        TearDown();
        SetUp();
        ASSERT_NE(open(smallWindow(c.style)), nullptr) << log.joined();
        EXPECT_EQ(xprop("WM_NAME"), "WM_NAME(STRING) = \"Brennick test\"\n");
        // SDL asks the window manager for no decorations through the Motif hints.
        const std::string motif = xprop("_MOTIF_WM_HINTS");
        // The left side is true when the property exists. Only the borderless case expects it:
        // framed is false there, so both sides are true.
        EXPECT_EQ(motif.find("not found") == std::string::npos, !c.framed) << motif;
        // A fixed size shows as equal minimum and maximum sizes.
        const std::string hints = xprop("WM_NORMAL_HINTS");
        // The left side is true when no such maximum is set, which only the resizable case
        // expects. The borderless window must also be fixed at 160 by 120.
        EXPECT_EQ(hints.find("program specified maximum size: 160 by 120") == std::string::npos,
                  c.resizable)
            << hints;
        const std::string info = runCommand("xwininfo -id " + windowId()).text();
        EXPECT_NE(info.find("Width: 160"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: 120"), std::string::npos) << info;
    }
    window->setCaption("Renamed");
    EXPECT_EQ(xprop("WM_NAME"), "WM_NAME(STRING) = \"Renamed\"\n");
}

// Listeners write into one shared string, so the text shows the order of calls across them as well
// as the calls themselves. The string is held by reference and must outlive the listener.
struct OrderListener : IRenderWindowEventListener {
    OrderListener(std::string id, std::string& sink) : name(std::move(id)), events(sink) {}
    void onActiveStateChanged(bool active) override {
        events += name + (active ? " active;" : " inactive;");
    }
    void onCloseRequested() override { events += name + " close;"; }
    std::string name;
    std::string& events;
};

TEST_F(SdlGLWindowTest, PumpDeliversActiveAndQuitEventsAndLeavesTheRest) {
    ASSERT_NE(open(smallWindow(WindowStyleFixed)), nullptr);
    // Emptying the queue before any listener is added keeps the real opening events out of the
    // recorded text.
    window->processEvents(); // what the window system sent on opening
    std::string events;
    OrderListener first("a", events), second("b", events);
    window->addEventListener(&first);
    window->addEventListener(&second);
    // The log is later compared as a whole, so whatever opening the window wrote has to go.
    log.pieces.clear();

    SDL_Event event{};
    event.type = SDL_ACTIVEEVENT;
    event.active.gain = 1;
    event.active.state = SDL_APPMOUSEFOCUS;
    // SDL copies the event into its queue, so the same variable can be changed and pushed again.
    SDL_PushEvent(&event);
    event.active.gain = 0;
    event.active.state = SDL_APPINPUTFOCUS;
    SDL_PushEvent(&event);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_a;
    SDL_PushEvent(&key);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    window->processEvents();

    // Gaining mouse focus leaves no trace; only the loss of input focus is passed on. Each event
    // reaches both listeners, in the order they were added, before the next event is handled.
    EXPECT_EQ(events, "a inactive;b inactive;a close;b close;");
    EXPECT_EQ(log.joined(), "Application exit request forced.\n");
    SDL_Event left{};
    // The pump must leave the key press in the queue for other readers. The mask selects key
    // presses only, and SDL_GETEVENT takes the event out.
    ASSERT_EQ(SDL_PeepEvents(&left, 1, SDL_GETEVENT, SDL_KEYDOWNMASK), 1);
    EXPECT_EQ(left.key.keysym.sym, SDLK_a);
}

TEST_F(SdlGLWindowTest, ReadsBackTheClearedWindowAndResizes) {
    ASSERT_NE(open(smallWindow(WindowStyleFixed)), nullptr);
    const f32 color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    device->beginRenderWindow(0, 0, 160, 120, ClearColor | ClearDepth, color, 1.0f, false);
    device->endRenderWindow();
    // The read binds the window itself when no target is current.
    std::vector<u8> pixels(window->getReadbackSize());
    // Three bytes a pixel with no padding at the row ends: 160 x 120 x 3 = 57600.
    ASSERT_EQ(pixels.size(), 160u * 120u * 3u);
    ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    for (size_t i = 0; i < pixels.size(); i += 3) {
        ASSERT_EQ(pixels[i], 255) << i;
        // Half intensity is 0.5 x 255 = 127.5, which a driver may store as 127 or 128, hence the
        // tolerance of 1.
        ASSERT_NEAR(pixels[i + 1], 128, 1) << i;
        ASSERT_EQ(pixels[i + 2], 0) << i;
    }
    window->resize(1024, 768);
    EXPECT_EQ(window->getWidth(), 1024u);
    // The read-back size follows the new size at once: 1024 x 768 x 3 = 2359296.
    EXPECT_EQ(window->getReadbackSize(), 2359296u);
}

TEST_F(SdlGLWindowTest, DeletingTheWindowLeavesTheDeviceWithoutOne) {
    ASSERT_NE(open(smallWindow(WindowStyleFixed)), nullptr);
    window.reset();
    EXPECT_EQ(device->getRenderWindow(), nullptr);
    device->setViewport(0, 0, 10, 10); // no current target any more: nothing happens
}

TEST_F(SdlGLWindowTest, ScratchLockWritesExactlyItsRangeIntoMesasBuffer) {
    ASSERT_NE(open(smallWindow(WindowStyleFixed)), nullptr);
    std::vector<u8> initial(512);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<u8>(i);
    VertexBufferDesc desc;
    desc.data = initial.data();
    desc.size = 512;
    desc.usage = UsageDynamic | UsageWriteOnly;
    std::unique_ptr<IVertexBuffer> buffer(device->createVertexBuffer(desc));
    // Offset 64 and length 128, so bytes 64 to 191 are open for writing. The pointer addresses the
    // first of them, not the start of the buffer.
    auto* const bytes = static_cast<u8*>(buffer->lock(64, 128, LockNormal));
    ASSERT_NE(bytes, nullptr);
    std::fill(bytes, bytes + 128, u8{0xAB});
    buffer->unlock();
    std::vector<u8> expected = initial;
    std::fill(expected.begin() + 64, expected.begin() + 192, u8{0xAB});
    std::vector<u8> stored(512);
    // The contents are read through GL itself, past the buffer class, so data that only reached a
    // scratch copy would fail the comparison. Bytes 0 to 63 and 192 to 511 must still hold the
    // initial pattern.
    const GLFunctions& gl = device->functions();
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLVertexBuffer*>(buffer.get())->getName());
    gl.glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, 512, stored.data());
    EXPECT_EQ(stored, expected);
}

// The multisample counts of the display's visuals, as glxinfo lists them (the "ns" column,
// the fourth from the end of a visual's row).
std::vector<u32> offeredSampleCounts() {
    // Without the tool the text is empty and so is the result, which the caller reports as a
    // failure.
    std::istringstream rows(runCommand("glxinfo 2>/dev/null").text());
    std::vector<u32> counts;
    for (std::string row; std::getline(rows, row);) {
        // Searching backwards from position 0 can match only at the start, so this keeps the rows
        // that begin with a hexadecimal id and drops headings.
        if (row.rfind("0x", 0) != 0) continue;
        std::istringstream fields(row);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        if (words.size() > 4)
            counts.push_back(static_cast<u32>(std::stoul(words[words.size() - 4])));
    }
    return counts;
}

// A count the display offers no visual for: the nearest multisampled one it offers is taken,
// and one warning names the setting and the count used.
TEST_F(SdlGLWindowTest, AnOfferedSampleCountNearestTheAskedOneIsUsed) {
    const std::vector<u32> offered = offeredSampleCounts();
    ASSERT_FALSE(offered.empty()) << "glxinfo lists no visuals";
    u32 nearest = 0;
    for (const u32 count : offered) {
        // The counts are unsigned, so the smaller is always taken from the larger: 4 gives 3 and 8
        // gives 1, and 8 wins. On a tie, such as 6 and 8, the smaller count is taken.
        const auto distance = [](u32 count) { return count > 7 ? count - 7 : 7 - count; };
        if (count > 1 && (nearest == 0 || distance(count) < distance(nearest) ||
                          (distance(count) == distance(nearest) && count < nearest)))
            nearest = count;
    }
    // The test needs a count the display lacks; if 7 were offered, no warning would be due.
    ASSERT_EQ(std::count(offered.begin(), offered.end(), 7u), 0) << "the display offers 7";
    RenderWindowDesc desc = smallWindow(WindowStyleFixed);
    desc.multisample = true;
    desc.sampleCount = 7;
    ASSERT_NE(open(desc), nullptr) << log.joined();
    const std::string used =
        nearest > 1 ? std::to_string(nearest) + " samples are used" : "multisampling is off";
    // The whole log is compared, so a second warning or any other line fails the test.
    EXPECT_EQ(log.joined(), "Warning: The display offers no multisampling with 7 samples "
                            "(game.graphic.display.filter.msaa): " +
                                used + "\n");
    // Starts at a value no count can equal, so a query that writes nothing is noticed.
    int samples = -1;
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
    EXPECT_EQ(samples, static_cast<int>(nearest));
}

// The handler below captures nothing, so it leaves what it was told in these two variables.
std::string fatalMessage;
int fatalCode = 0;

TEST_F(SdlGLWindowTest, AVideoModeSDLCannotSetEndsTheProgram) {
    // This handler returns instead of ending the process, so execution goes on and open() must
    // still come back with null.
    setFatalExitHandler([](const char* message, int code) {
        fatalMessage = message;
        fatalCode = code;
    });
    RenderWindowDesc desc = smallWindow(WindowStyleFixed);
    desc.width = 100000; // beyond what X accepts
    desc.height = 100000;
    EXPECT_EQ(open(desc), nullptr);
    // The handler is taken out before the checks, so it does not stay in place for later tests.
    setFatalExitHandler(nullptr);
    EXPECT_EQ(fatalCode, 1);
    EXPECT_EQ(fatalMessage.rfind("Error: Failed to create SDL screen surface: ", 0), 0u)
        << fatalMessage;
}

} // namespace
