#pragma once

// Counts the drawings that land on a window of the test display, as the X server itself
// reports them through its DAMAGE extension: each frame a game puts on its window is one
// drawing. A test that waits for frames this way waits as long as a slow or starved game
// needs, where a fixed time would be too short on a busy machine.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

class WindowPresents {
public:
    explicit WindowPresents(std::uint32_t window) : connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection)) return;
        const xcb_query_extension_reply_t* const extension =
            xcb_get_extension_data(connection, &xcb_damage_id);
        if (extension == nullptr || !extension->present) return;
        notifyEvent = extension->first_event + XCB_DAMAGE_NOTIFY;
        // The version must be asked for before the extension's other requests.
        std::free(xcb_damage_query_version_reply(
            connection, xcb_damage_query_version(connection, 1, 1), nullptr));
        // Every drawing is reported with its rectangles, without being asked again.
        xcb_generic_error_t* const error = xcb_request_check(
            connection, xcb_damage_create_checked(connection, xcb_generate_id(connection), window,
                                                  XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES));
        usable = error == nullptr;
        std::free(error);
    }
    ~WindowPresents() { xcb_disconnect(connection); }
    WindowPresents(const WindowPresents&) = delete;
    WindowPresents& operator=(const WindowPresents&) = delete;

    // False when the display, its DAMAGE extension or the window could not be reached.
    bool isUsable() const { return usable; }

    // The drawings reported since the start.
    unsigned long count() {
        while (xcb_generic_event_t* const event = xcb_poll_for_event(connection)) {
            // The top bit of the level says that more rectangles of the same drawing follow.
            if ((event->response_type & 0x7F) == notifyEvent &&
                (reinterpret_cast<const xcb_damage_notify_event_t*>(event)->level & 0x80) == 0)
                ++drawings;
            std::free(event);
        }
        return drawings;
    }

private:
    xcb_connection_t* connection;
    std::uint8_t notifyEvent = 0;
    unsigned long drawings = 0;
    bool usable = false;
};
