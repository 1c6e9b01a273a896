/*
 * Plays a window in memory. Size and position are plain numbers that resize and setPosition
 * overwrite, while desc keeps the values given at creation. Queued events reach the registered
 * listeners through processEvents.
 */
#include "support/RecordingRenderWindow.h"

#include "base/3d/IRenderWindowEventListener.h"
#include "support/RecordingRenderDevice.h"

#include <cstring>

RecordingRenderWindow::RecordingRenderWindow(RecordingRenderDevice& device,
                                             const RenderWindowDesc& desc)
    : desc(desc), width(desc.width), height(desc.height), positionX(desc.positionX),
      positionY(desc.positionY), device(device) {
    device.objectCreated();
}

RecordingRenderWindow::~RecordingRenderWindow() {
    device.objectDestroyed();
}

bool RecordingRenderWindow::readPixels(void* destination, IRenderDevice*) {
    // Keeps the bytes a test has set, padding with zeros or cutting to three per pixel: a 2 x 2
    // window needs 12.
    pixels.resize(getReadbackSize());
    std::memcpy(destination, pixels.data(), pixels.size());
    return true;
}

void RecordingRenderWindow::resize(u32 newWidth, u32 newHeight) {
    width = newWidth;
    height = newHeight;
}

void RecordingRenderWindow::setPosition(i32 x, i32 y) {
    positionX = x;
    positionY = y;
}

void RecordingRenderWindow::addEventListener(IRenderWindowEventListener* listener) {
    listeners.push_back(listener);
}

void RecordingRenderWindow::processEvents() {
    ++processEventsCount;
    // Taking the queue first means that an event queued by a listener during delivery waits for
    // the next call.
    const std::vector<Event> events = std::move(pendingEvents);
    pendingEvents.clear();
    for (const Event event : events)
        for (IRenderWindowEventListener* listener : listeners) {
            if (event == Event::CloseRequested)
                listener->onCloseRequested();
            else
                listener->onActiveStateChanged(event == Event::Activated);
        }
}
