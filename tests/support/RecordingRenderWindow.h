#pragma once

#include "base/3d/IRenderWindow.h"
#include "base/3d/RenderWindowDesc.h"

#include <string>
#include <vector>

class RecordingRenderDevice;

// A window without a screen: it keeps its description and captions, counts its buffer swaps,
// delivers the events a test queues, and reads back the pixels a test puts in pixels
// (zeros until then).
class RecordingRenderWindow : public IRenderWindow {
public:
    RecordingRenderWindow(RecordingRenderDevice& device, const RenderWindowDesc& desc);
    ~RecordingRenderWindow() override;

    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    bool readPixels(void* destination, IRenderDevice* device) override;
    u32 getReadbackSize() const override { return width * height * 3; }
    bool invertsFaceCulling() const override { return false; }

    i32 getPositionX() const override { return positionX; }
    i32 getPositionY() const override { return positionY; }
    void setCaption(const char* caption) override { captions.emplace_back(caption); }
    bool isFullscreen() const override { return desc.fullscreen; }
    void resize(u32 newWidth, u32 newHeight) override;
    void setPosition(i32 x, i32 y) override;
    void swapBuffers() override { ++swapCount; }
    void addEventListener(IRenderWindowEventListener* listener) override;
    void processEvents() override;

    // Events that the next processEvents delivers, in order.
    enum class Event { Activated, Deactivated, CloseRequested };
    std::vector<Event> pendingEvents;

    const RenderWindowDesc desc;
    u32 width;
    u32 height;
    i32 positionX;
    i32 positionY;
    std::vector<std::string> captions;
    u32 swapCount = 0;
    u32 processEventsCount = 0;
    std::vector<IRenderWindowEventListener*> listeners;
    std::vector<u8> pixels; // PF_BYTE_RGB24, bottom row first

private:
    RecordingRenderDevice& device;
};
