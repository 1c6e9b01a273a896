// Start-up, display modes, capabilities, the adapter report, the window's presentation
// parameters and the device-loss protocol of the Direct3D 9 device over the fake.

#include "D3D9Fixture.h"
#include "base/app/DeviceFactory.h"

#include <SDL/SDL.h>

namespace {

using d3d9test::fatalExitCodes;
using d3d9test::windowedDesc;

// The arguments follow the field order of D3DDISPLAYMODE: width, height, refresh rate, format. The
// format inside the mode is separate from the key under which a test files it in script.modes, so
// a test of another format has to give both.
D3DDISPLAYMODE mode(u32 width, u32 height, u32 rate, D3DFORMAT format = D3DFMT_X8R8G8B8) {
    return {width, height, rate, format};
}

// Records the order in which the window calls its listeners.
class OrderListener : public ID3D9DeviceLostListener {
public:
    // The vector is held by reference and must outlive the listener, so the tests declare events
    // first. A false resets makes the listener report that it could not recreate its resource.
    OrderListener(std::string name, std::vector<std::string>& events, bool resets = true)
        : name(std::move(name)), events(events), resets(resets) {}
    void onDeviceLost() override { events.push_back(name + " lost"); }
    bool onDeviceReset() override {
        // The event is stored before the result is returned, so a reset that fails still shows up
        // in the list.
        events.push_back(name + " reset");
        return resets;
    }

    std::string name;
    // Several listeners share one vector, which is what gives a single order across all of them.
    std::vector<std::string>& events;
    bool resets;
};

} // namespace

TEST_F(D3D9Test, WithoutDirect3DInitFails) {
    // Without the fake there is nothing to hand out a Direct3D object, so init has to fail on its
    // own path instead of using a null object.
    RecordingD3D9::uninstall();
    D3D9RenderDevice bare;
    EXPECT_FALSE(bare.init(false));
    EXPECT_EQ(bare.getLastError(), 8u);
    // The searched text stops at the opening bracket, so what the log prints after the file name
    // does not matter.
    EXPECT_NE(log.joined().find("Error: Could not create Direct3D Object\n"
                                "  src/base/3d/d3d9/D3D9RenderDevice("),
              std::string::npos);
}

// Of the five modes, 512 x 384 is below the minimum and 1024 x 1280 is taller than wide. Three
// remain, and 1280 x 1024 stays in the list twice because its 60 and 75 Hz entries are not merged.
TEST_F(D3D9Test, DisplayModesKeepLandscapeModesFrom640x480InEnumerationOrder) {
    hub().script.modes[D3DFMT_X8R8G8B8] = {mode(512, 384, 60), mode(800, 600, 60),
                                           mode(1280, 1024, 60), mode(1024, 1280, 60),
                                           mode(1280, 1024, 75)};
    hub().script.desktop = mode(1280, 1024, 60);
    // The device is created after the script is filled in, so it cannot have picked up earlier
    // modes.
    device = std::make_unique<D3D9RenderDevice>();
    ASSERT_TRUE(device->init(false));
    ASSERT_EQ(device->getNumDisplayModes(), 3u);
    const u32 expected[3][2] = {{800, 600}, {1280, 1024}, {1280, 1024}};
    for (u32 i = 0; i < 3; ++i) {
        // Starting from 1 instead of 0 tells a value that was written from one that was left
        // alone.
        u32 width = 1, height = 1;
        device->getDisplayMode(i, width, height);
        EXPECT_EQ(width, expected[i][0]);
        EXPECT_EQ(height, expected[i][1]);
    }
    // Index 3 is one past the last mode. Both outputs must be set to 0, and the starting value 7
    // would show if they were left untouched.
    u32 width = 7, height = 7;
    device->getDisplayMode(3, width, height);
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    device->getDesktopDisplayMode(width, height);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 1024u);
}

TEST_F(D3D9Test, FullscreenTakesTheFirstLargeEnoughModeAndTheHighestRefreshOfThatSize) {
    hub().script.modes[D3DFMT_X8R8G8B8] = {mode(800, 600, 60), mode(1024, 768, 60),
                                           mode(1024, 768, 75), mode(1024, 768, 85),
                                           mode(1280, 1024, 60)};
    // A desc with only a size asks for fullscreen, as the Windowed check below confirms.
    RenderWindowDesc desc;
    desc.width = 1000;
    desc.height = 700;
    D3DPRESENT_PARAMETERS parameters;
    // The object is reference counted and created with one reference, which the Release at the end
    // gives back. No device or window is needed, since buildPresentParameters is static.
    RecordingDirect3D9* const direct3D = new RecordingDirect3D9();
    ASSERT_TRUE(D3D9RenderWindow::buildPresentParameters(direct3D, desc, nullptr, parameters));
    // 800 x 600 is too small for 1000 x 700, so the next entry, 1024 x 768 at 60 Hz, is the first
    // that is large enough on both sides.
    EXPECT_EQ(parameters.BackBufferWidth, 1024u);
    EXPECT_EQ(parameters.BackBufferHeight, 768u);
    EXPECT_EQ(parameters.FullScreen_RefreshRateInHz, 60u); // 1000 x 700 is not listed itself
    EXPECT_FALSE(parameters.Windowed);

    desc.width = 1024;
    desc.height = 768;
    desc.refreshRate = 60;
    ASSERT_TRUE(D3D9RenderWindow::buildPresentParameters(direct3D, desc, nullptr, parameters));
    // 1024 x 768 is listed at 60, 75 and 85 Hz. The highest of them wins, although the desc asks
    // for 60.
    EXPECT_EQ(parameters.FullScreen_RefreshRateInHz, 85u);
    EXPECT_EQ(parameters.BackBufferCount, 2u);
    EXPECT_EQ(parameters.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(parameters.PresentationInterval, D3DPRESENT_INTERVAL_ONE);
    // The adapter mode is X8R8G8B8, while the back buffer takes the format of the same layout with
    // alpha.
    EXPECT_EQ(parameters.BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_TRUE(parameters.EnableAutoDepthStencil);
    EXPECT_EQ(parameters.AutoDepthStencilFormat, D3DFMT_D24X8);

    // No listed mode reaches 1600 x 1200. The call returns false and also takes the fatal exit
    // path, whose code is collected in fatalExitCodes while the test goes on.
    desc.width = 1600;
    desc.height = 1200;
    EXPECT_FALSE(D3D9RenderWindow::buildPresentParameters(direct3D, desc, nullptr, parameters));
    EXPECT_EQ(fatalExitCodes(), std::vector<int>{1});
    EXPECT_NE(log.joined().find("Selected fullscreen Resolution is not available"),
              std::string::npos);
    direct3D->Release();
}

TEST_F(D3D9Test, AFullscreenWindowOpensAtTheModeTheAdapterOffers) {
    hub().script.modes[D3DFMT_X8R8G8B8] = {mode(800, 600, 60), mode(1024, 768, 60)};
    hub().script.desktop = mode(1024, 768, 60);
    RenderWindowDesc desc;
    desc.width = 1000;
    desc.height = 700;
    ASSERT_TRUE(start(desc));
    // The window reports the size of the mode it got, 1024 x 768, and not the 1000 x 700 it was
    // asked for, so code that lays out by window size matches the back buffer.
    EXPECT_EQ(window->getWidth(), 1024u);
    EXPECT_EQ(window->getHeight(), 768u);
    EXPECT_TRUE(window->isFullscreen());
    // These are the parameters that reached the fake device, which shows that the window and the
    // device agree on the size.
    EXPECT_EQ(fake().parameters.BackBufferWidth, 1024u);
    EXPECT_EQ(fake().parameters.BackBufferHeight, 768u);
}

// The first case has only R5G6B5 and uses it unchanged, as that format has no alpha twin. The
// second has both 16-bit formats and takes X1R5G5B5, with A1R5G5B5 as back buffer. The third has
// neither and falls back to 32 bits instead of failing.
TEST_F(D3D9Test, SixteenBitColourPrefersX1R5G5B5ThenR5G6B5) {
    const struct {
        std::vector<D3DFORMAT> adapterFormats;
        D3DFORMAT backBuffer;
    } cases[] = {
        {{D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}, D3DFMT_R5G6B5},
        {{D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, D3DFMT_A1R5G5B5},
        {{D3DFMT_X8R8G8B8}, D3DFMT_A8R8G8B8},
    };
    RecordingDirect3D9* const direct3D = new RecordingDirect3D9();
    for (const auto& c : cases) {
        // The fake's modes last from one case to the next, so the formats of the previous case
        // have to go first.
        hub().script.modes.clear();
        for (D3DFORMAT format : c.adapterFormats)
            hub().script.modes[format] = {mode(800, 600, 60, format)};
        RenderWindowDesc desc = windowedDesc();
        desc.colorBits = 16;
        D3DPRESENT_PARAMETERS parameters;
        ASSERT_TRUE(D3D9RenderWindow::buildPresentParameters(direct3D, desc, nullptr, parameters));
        EXPECT_EQ(parameters.BackBufferFormat, c.backBuffer);
        EXPECT_TRUE(parameters.Windowed);
        // A back buffer size of 0 in windowed mode makes Direct3D use the client area of the
        // window.
        EXPECT_EQ(parameters.BackBufferWidth, 0u);
    }
    // With no modes in any format even a windowed request fails, because a display format is
    // needed there too.
    hub().script.modes.clear();
    D3DPRESENT_PARAMETERS parameters;
    EXPECT_FALSE(D3D9RenderWindow::buildPresentParameters(direct3D, windowedDesc(), nullptr,
                                                          parameters));
    EXPECT_NE(log.joined().find("Could not find any D3D9 display formats"), std::string::npos);
    direct3D->Release();
}

TEST_F(D3D9Test, DepthStencilSearchStartsAtTheRequestedIndex) {
    RecordingDirect3D9* const direct3D = new RecordingDirect3D9();
    // The adapter and colour formats stay fixed, so the results differ only by start index, usage
    // and what the script refuses.
    const auto choose = [&](u32 start, u32 usage) {
        return D3D9RenderDeviceUtil::chooseDepthStencilFormat(direct3D, start, D3DFMT_X8R8G8B8,
                                                              D3DFMT_A8R8G8B8, usage);
    };
    EXPECT_EQ(choose(0, D3DUSAGE_RENDERTARGET), D3DFMT_D24X8);
    EXPECT_EQ(choose(1, D3DUSAGE_RENDERTARGET), D3DFMT_D16);
    EXPECT_EQ(choose(3, D3DUSAGE_RENDERTARGET), D3DFMT_D32);
    // With usage 0 the same start index gives back the colour format that was passed in, not a
    // depth format.
    EXPECT_EQ(choose(3, 0), D3DFMT_A8R8G8B8);
    // The search moves on past refused formats: start 0 gave D24X8 before and now ends at D32.
    hub().script.refusedDepthFormats = {D3DFMT_D24X8, D3DFMT_D16};
    EXPECT_EQ(choose(0, D3DUSAGE_RENDERTARGET), D3DFMT_D32);
    // D32 is still accepted as a depth format here, yet the result is D3DFMT_UNKNOWN, so the
    // colour format has to pass its check as well.
    hub().script.refusedFormats = {D3DFMT_A8R8G8B8};
    EXPECT_EQ(choose(0, D3DUSAGE_RENDERTARGET), D3DFMT_UNKNOWN);
    direct3D->Release();
}

TEST_F(D3D9Test, CapabilitiesComeFromTheCapsAndFormatChecks) {
    // This is a reference into the script, so the assignments change what the fake reports. They
    // have to come before start, which creates the device.
    D3DCAPS9& caps = hub().script.caps;
    caps.TextureCaps = D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    caps.MaxTextureWidth = 8192;
    caps.MaxTextureHeight = 2048;
    caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    hub().script.refusedFormats = {D3DFMT_A32B32G32R32F};
    ASSERT_TRUE(start());
    EXPECT_TRUE(device->supportsScissorTest());
    EXPECT_TRUE(device->supportsAutoMipmaps());
    EXPECT_FALSE(device->supportsFloatTextures());
    EXPECT_TRUE(device->supportsDxtCompression());
    // The caps carry the conditional flag, and that limited support is not reported as support for
    // sizes that are not powers of two.
    EXPECT_FALSE(device->supportsNonPowerOfTwo());
    // The smaller of the two limits counts: 8192 wide and 2048 high gives 2048.
    EXPECT_EQ(device->getMaxTextureSize(), 2048u);
    // Both shader versions in the caps are 2.0, but the device reports 2 for vertex and 1 for
    // fragment programs. The two numbers are on different scales and cannot be compared with each
    // other.
    EXPECT_EQ(device->getVertexShaderVersion(), 2u);
    EXPECT_EQ(device->getFragmentShaderVersion(), 1u);
    EXPECT_EQ(device->getMaxFragmentShaderConstants(), 32u);
    EXPECT_EQ(device->getMaxRenderTargets(), 4u);
    EXPECT_TRUE(device->supportsRenderTextures());
    EXPECT_EQ(device->getMaxTextureUnits(), 16u);
    // Direct3D 9 places pixel centres on whole coordinates and texel centres half a texel in,
    // hence the shift of minus one half.
    EXPECT_FLOAT_EQ(device->getTexelOffsetX(), -0.5f);
}

TEST_F(D3D9Test, VendorIdsGiveTheirCodeAndTheReportNamesThem) {
    const struct {
        u32 id;
        GpuVendor code;
        const char* name;
    } cases[] = {{0x10DE, GpuVendorNvidia, "NVIDIA Corporation"}, {0x1002, GpuVendorAti, "AMD/ATI"},
                 {0x1022, GpuVendorAti, "AMD/ATI"},      {0x8086, GpuVendorIntel, "Intel Corporation"},
                 {0x5333, GpuVendorS3, "S3 Graphics"},   {0x1234, GpuVendorOther, "Unknown"}};
    for (const auto& c : cases) {
        // Each case starts with a newly installed fake, so the vendor id must be set after this
        // line and before start.
        RecordingD3D9::install();
        hub().script.identifier.VendorId = c.id;
        // Reports of earlier cases would otherwise satisfy the search in the log.
        log.pieces.clear();
        ASSERT_TRUE(start(windowedDesc(), true));
        EXPECT_EQ(device->getVendor(), c.code) << c.id;
        EXPECT_STREQ(device->getRendererName(), "Recording Direct3D 9 adapter");
        EXPECT_NE(log.joined().find(std::string("Render System\n  Driver: Direct 3D 9.0c\n"
                                                "  Card Vendor: ") +
                                    c.name +
                                    "\n  Renderer: Recording Direct3D 9 adapter\n"
                                    "  Version: 6.14.10.9745\n"),
                  std::string::npos)
            << log.joined();
        // The window goes before its device, and both go before the next round installs another
        // fake.
        window.reset();
        device.reset();
    }
}

TEST_F(D3D9Test, TheFactoryMakesTheDirect3DDeviceForType1) {
    IRenderDevice* const made = createRenderDevice(RenderDeviceDirect3D9);
    // The cast gives null for a null pointer as well as for another device class, so one check
    // covers both.
    EXPECT_NE(dynamic_cast<D3D9RenderDevice*>(made), nullptr);
    EXPECT_EQ(getCurrentRenderDeviceType(), 1u);
    // The factory owns the device. It is released through this call and not by deleting the
    // pointer, which must not be used afterwards.
    deleteRenderDevice();
}

TEST_F(D3D9Test, TheWindowIsAnSdlWindowWithCaptionAndSize) {
    RenderWindowDesc desc = windowedDesc(400, 300);
    desc.caption = "harrow";
    ASSERT_TRUE(start(desc));
    char* title = nullptr;
    // SDL hands out a pointer to its own string, so the test does not free it. The null argument
    // skips the icon title.
    SDL_WM_GetCaption(&title, nullptr);
    EXPECT_STREQ(title, "harrow");
    EXPECT_EQ(window->getWidth(), 400u);
    EXPECT_FALSE(window->isFullscreen());
    EXPECT_EQ(window->getPositionX(), -1);
    window->resize(640, 480);
    EXPECT_EQ(window->getWidth(), 640u);
    EXPECT_EQ(window->getHeight(), 480u);
    // After the resize a scene is open again, so drawing can go on without a further call.
    EXPECT_TRUE(fake().inScene);
    // The flags 66 are 64 for hardware vertex processing plus 2 for keeping the FPU state. A count
    // of 1 after the resize also shows that no second device was created.
    EXPECT_EQ(hub().countCalls("CreateDevice(0, 1, 66)"), 1u); // HAL, hardware vertex, FPU kept
}

TEST_F(D3D9Test, ReadPixelsDeliversTheBackBufferAsRgbRows) {
    ASSERT_TRUE(start());
    IDirect3DSurface9* backBuffer = nullptr;
    // GetRenderTarget adds a reference, which is released once the bytes have been written through
    // the fake's own surface type.
    fake().GetRenderTarget(0, &backBuffer);
    auto* const surface = static_cast<RecordingD3D9Surface*>(backBuffer);
    // Two BGRA pixels at the start of the first row: red, then green.
    const u8 bgra[8] = {0x00, 0x00, 0xFF, 0x7F, 0x00, 0xFF, 0x00, 0x7F};
    std::copy(bgra, bgra + 8, surface->bytes.begin());
    backBuffer->Release();
    // The buffer is sized for four bytes per pixel although only three are delivered: 1920000
    // bytes are reserved and 1440000 are filled.
    ASSERT_EQ(window->getReadbackSize(), 800u * 600u * 4u);
    // The fill value 0xAA marks bytes that readPixels did not touch.
    std::vector<u8> pixels(window->getReadbackSize(), 0xAA);
    ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    const std::vector<u8> expected = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(std::vector<u8>(pixels.begin(), pixels.begin() + 6), expected);
    EXPECT_EQ(pixels[800 * 600 * 3 - 1], 0x00); // every pixel of the window was written
    EXPECT_EQ(pixels[800 * 600 * 3], 0xAA);
}

TEST_F(D3D9Test, TwoLostFramesReportTheLossOnceAndDrawNothing) {
    ASSERT_TRUE(start());
    // Results are scripted per call. The cooperative level stays lost for two frames and then asks
    // for a reset, which is the third swap below.
    hub().script.presentResults = {D3DERR_DEVICELOST, D3DERR_DEVICELOST};
    hub().script.cooperativeResults = {D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET};
    clearCalls();
    window->swapBuffers();
    window->swapBuffers();
    EXPECT_FALSE(fake().inScene);
    // Equal first and last positions mean there is no second message. They would also be equal if
    // there were none, so the next check is needed too.
    EXPECT_EQ(log.joined().find("Direct3D Device Lost!\n"), log.joined().rfind("Direct3D Device Lost!\n"));
    EXPECT_NE(log.joined().find("Direct3D Device Lost!\n"), std::string::npos);
    EXPECT_EQ(hub().countCalls("Reset"), 0u);
    window->swapBuffers(); // not reset yet: the reset happens now
    EXPECT_EQ(hub().countCalls("Reset"), 1u);
    EXPECT_TRUE(fake().inScene);
    EXPECT_FALSE(D3D9RenderWindow::isDeviceLost());
}

TEST_F(D3D9Test, ALostDeviceIsResetWithListenersCalledInOrder) {
    ASSERT_TRUE(start());
    auto& d3dWindow = static_cast<D3D9RenderWindow&>(*window);
    std::vector<std::string> events;
    OrderListener first("first", events), second("second", events);
    d3dWindow.addDeviceLostListener(&first);
    d3dWindow.addDeviceLostListener(&second);
    // A depth function set through the device before the loss makes it visible later whether the
    // cached state is applied again.
    device->setDepthFunc(CompareGreater);
    loseDevice();
    hub().script.resetResults = {D3DERR_DEVICELOST};
    clearCalls();
    window->swapBuffers(); // the reset fails: tried again next frame
    EXPECT_TRUE(D3D9RenderWindow::isDeviceLost());
    // No reset events appear, because listeners may recreate their resources only after the device
    // itself was reset.
    EXPECT_EQ(events, (std::vector<std::string>{"first lost", "second lost"}));
    EXPECT_TRUE(fake().inScene);

    events.clear();
    hub().script.cooperativeResults = {D3DERR_DEVICENOTRESET};
    window->swapBuffers();
    // The second attempt succeeds, and the events below show that onDeviceLost ran again before
    // it. A listener must therefore cope with two losses in a row without a reset in between.
    EXPECT_FALSE(D3D9RenderWindow::isDeviceLost());
    // The device's own listener comes first: it was registered when the window opened.
    EXPECT_EQ(events, (std::vector<std::string>{"first lost", "second lost", "first reset",
                                                "second reset"}));
    EXPECT_EQ(fake().renderState(D3DRS_ZFUNC), u32{D3DCMP_GREATER}); // the cache came back
    IDirect3DSurface9* backBuffer = nullptr;
    fake().GetRenderTarget(0, &backBuffer);
    EXPECT_EQ(d3dWindow.getDefaultColorSurface(), backBuffer); // defaults taken again
    backBuffer->Release();
    EXPECT_TRUE(fatalExitCodes().empty());
}

TEST_F(D3D9Test, AListenerThatCannotRecreateEndsTheProgram) {
    ASSERT_TRUE(start());
    std::vector<std::string> events;
    // The failing listener is registered first, so the other one would show a reset event if the
    // walk went on.
    OrderListener failing("failing", events, false), after("after", events);
    static_cast<D3D9RenderWindow&>(*window).addDeviceLostListener(&failing);
    static_cast<D3D9RenderWindow&>(*window).addDeviceLostListener(&after);
    loseDevice();
    window->swapBuffers();
    EXPECT_EQ(fatalExitCodes(), std::vector<int>{1});
    EXPECT_NE(log.joined().find("Error: Could not recreate Direct3D resource.\n"),
              std::string::npos);
    EXPECT_EQ(events.back(), "failing reset"); // the first failure stops the walk
}

TEST_F(D3D9Test, UnrecoverablePresentErrorsEndTheProgram) {
    ASSERT_TRUE(start());
    for (HRESULT error : {D3DERR_DRIVERINTERNALERROR, D3DERR_DEVICEREMOVED, D3DERR_DEVICEHUNG}) {
        // Clearing the codes in each round shows that every one of the three errors ends the
        // program exactly once.
        fatalExitCodes().clear();
        hub().script.presentResults = {error};
        window->swapBuffers();
        EXPECT_EQ(fatalExitCodes(), std::vector<int>{1});
        // The program would have ended here. Since the test continues, it opens the scene by hand
        // so that the next swap starts inside one again.
        fake().BeginScene();
    }
    EXPECT_NE(log.joined().find("Unrecoverable Direct3D error occured. Exiting..."),
              std::string::npos);
}

TEST_F(D3D9Test, DeviceCreationFailureEndsTheProgram) {
    hub().script.failCreateDevice = true;
    // Creation fails in two ways at once: start returns false and the fatal exit code is recorded.
    EXPECT_FALSE(start());
    EXPECT_EQ(fatalExitCodes(), std::vector<int>{1});
    EXPECT_NE(log.joined().find("Failed to create Direct3D9 Device"), std::string::npos);
}

TEST_F(D3D9Test, DestroyedListenersLeaveTheWindowsList) {
    ASSERT_TRUE(start());
    auto& d3dWindow = static_cast<D3D9RenderWindow&>(*window);
    // The list is not empty at this point, since the device registered its own listener, so the
    // test compares against the count it finds.
    const size_t before = d3dWindow.getDeviceLostListenerCount();
    {
        std::vector<std::string> events;
        OrderListener listener("twice", events);
        d3dWindow.addDeviceLostListener(&listener);
        // The list does not filter duplicates. Adding one listener twice makes two entries, and
        // its destruction has to remove both, or a dangling pointer would stay behind.
        d3dWindow.addDeviceLostListener(&listener);
        EXPECT_EQ(d3dWindow.getDeviceLostListenerCount(), before + 2);
    }
    EXPECT_EQ(d3dWindow.getDeviceLostListenerCount(), before);
}
